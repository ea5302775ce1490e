// A shared library with none of libnvl's operations, for nvl-conform's
// "not a libnvl".
extern "C" __attribute__((visibility("default"))) int NotALibnvl(void) { return 0; }
