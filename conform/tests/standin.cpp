// A small stand-in libnvl for nvl-conform's own tests: nvl.h's contract on
// plain memory (a console is a back and a front buffer, no window), built
// once per fault with one of these switches (or none, for a sound build):
//   STANDIN_SILENT_STALE      a destroyed handle fails without a report
//   STANDIN_DOUBLE_REPORT     a handle of another kind is reported twice
//   STANDIN_REPORT_ELSEWHERE  a zero handle is reported from another thread,
//                             after the call returned
//   STANDIN_CRASH_STALE       SurfaceLock of a destroyed surface crashes
//   STANDIN_HANG_OPEN         ConsoleOpen of a good console never returns
//   STANDIN_WIDE_ROWS         a locked surface's rows are width + 16 apart
//   STANDIN_NO_OFFSCREEN      no console opens under SDL_VIDEODRIVER=offscreen
//                             (a library without SDL's offscreen driver)
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "nvl.h"

namespace {

enum Kind : uint32_t { kConsole = 1, kFormat, kSurface, kMode, kError };
const char* const kKindNames[] = {"", "console", "format", "surface", "mode", "error"};

#ifdef STANDIN_WIDE_ROWS
constexpr int32_t kRowPadding = 16;
#else
constexpr int32_t kRowPadding = 0;
#endif

struct Format {
  int32_t bits;
  uint32_t masks[4];  // red, green, blue, alpha
  bool owned = false;  // a mode's: cannot be destroyed
  bool direct() const { return masks[0] != 0; }
};

struct Surface {
  int32_t width, height, pitch;  // pitch in pixels
  Format format;
  std::unique_ptr<uint32_t, decltype(&std::free)> pixels{nullptr, &std::free};
  bool locked = false;
};

struct Mode {
  uint32_t console;
  bool valid;
  uint32_t format;  // 0 past the last mode
};

struct Console {
  bool windowed = false, open = false;
  int32_t width = 640, height = 480;
  std::vector<uint32_t> back, front;  // XRGB8888
  std::map<int32_t, uint32_t> modes;  // index -> mode handle
};

struct Error {
  std::string message;
};

using Object = std::variant<std::monostate, Console, Format, Surface, Mode, Error>;

std::mutex mutex;
std::map<uint32_t, Object> objects;
std::set<uint32_t> dead;
uint32_t counter = 0;
ErrorProcedure procedure = nullptr;

uint32_t add(Kind kind, Object object)
{
  const uint32_t handle = kind << 24 | ++counter;
  objects.emplace(handle, std::move(object));
  return handle;
}

void release(uint32_t handle)
{
  objects.erase(handle);
  dead.insert(handle);
}

void defaultReport(const std::string& message) { std::fprintf(stderr, "nvl: %s\n", message.c_str()); }

// Delivers one report from inside the failing call; never under the lock.
void deliver(const std::string& message)
{
  ErrorProcedure p;
  uint32_t handle;
  {
    std::lock_guard lock(mutex);
    p = procedure;
    handle = add(kError, Error{message});
  }
  if (p)
    p(handle);
  else
    defaultReport(message);
  std::lock_guard lock(mutex);
  release(handle);
}

// What went wrong in one call, reported once the lock is released.
struct Call {
  const char* operation;
  std::string reason;
  int reports = 1;
  bool elsewhere = false;
  bool silent = false;

  explicit Call(const char* op) : operation(op) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call()
  {
    if (reason.empty() || silent) return;
    const std::string message = std::string(operation) + ": " + reason;
    if (elsewhere) {
      std::thread([message] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        deliver(message);
      }).detach();
      return;
    }
    for (int i = 0; i < reports; ++i) deliver(message);
  }
  template <class R>
  R fail(std::string why, R result = R{})
  {
    reason = std::move(why);
    return result;
  }
};

std::string hex(uint32_t v)
{
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

// The live object of `kind` named by `handle`, or null with the reason.
template <class T>
T* find(Call& call, uint32_t handle, Kind kind)
{
  const std::string name = kKindNames[kind];
  if (handle == 0) {
#ifdef STANDIN_REPORT_ELSEWHERE
    call.elsewhere = true;
#endif
    call.reason = "no " + name + " (handle 0)";
    return nullptr;
  }
  if (dead.count(handle)) {
#ifdef STANDIN_SILENT_STALE
    call.silent = true;
#endif
    call.reason = name + " " + hex(handle) + " was destroyed";
    return nullptr;
  }
  const auto it = objects.find(handle);
  if (it == objects.end()) {
    call.reason = hex(handle) + " is not a handle";
    return nullptr;
  }
  if (T* object = std::get_if<T>(&it->second)) return object;
#ifdef STANDIN_DOUBLE_REPORT
  call.reports = 2;
#endif
  call.reason = hex(handle) + " is a " + kKindNames[handle >> 24] + ", not a " + name;
  return nullptr;
}

#define LOCKED(op)   \
  Call call(op);     \
  std::lock_guard lock(mutex)

bool contiguous(uint32_t m) { return m && (((m >> __builtin_ctz(m)) + 1) & (m >> __builtin_ctz(m))) == 0; }

std::string formatProblem(int32_t bits, const uint32_t (&m)[4])
{
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::to_string(bits) + " bits";
  if (bits == 8 && !m[0] && !m[1] && !m[2] && !m[3]) return {};
  const uint64_t fits = bits == 32 ? 0xFFFFFFFFull : (1ull << bits) - 1;
  for (int i = 0; i < 3; ++i)
    if (!contiguous(m[i])) return "a colour mask is zero or not contiguous";
  if ((m[0] & m[1]) || (m[0] & m[2]) || (m[1] & m[2]) || (m[3] & (m[0] | m[1] | m[2])) || (m[3] && !contiguous(m[3])))
    return "masks overlap";
  if (((uint64_t(m[0]) | m[1] | m[2] | m[3]) & ~fits) != 0) return "masks do not fit the bits";
  return {};
}

// One channel of a pixel widened to 8 bits by repeating its bits.
uint32_t channel(uint32_t pixel, uint32_t mask)
{
  if (!mask) return 0;
  const int shift = __builtin_ctz(mask), width = __builtin_popcount(mask);
  uint32_t v = (pixel & mask) >> shift;
  if (width >= 8) return v >> (width - 8);
  uint32_t out = 0;
  for (int filled = 0; filled < 8; filled += width) out = out << width | v;
  return out >> ((8 + width - 1) / width * width - 8);
}

bool parseSize(const char* text, int32_t& out)
{
  if (!*text || std::strlen(text) > 5) return false;
  int32_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  if (v < 1 || v > 16384) return false;
  out = v;
  return true;
}

}  // namespace

extern "C" {

NVL_API ConsoleHandle ConsoleCreate(void)
{
  LOCKED("ConsoleCreate");
  return add(kConsole, Console{});
}

NVL_API int32_t ConsoleDestroy(ConsoleHandle console)
{
  LOCKED("ConsoleDestroy");
  Console* c = find<Console>(call, console, kConsole);
  if (!c) return 0;
  for (const auto& [index, mode] : c->modes) {
    if (const uint32_t format = std::get<Mode>(objects.at(mode)).format) release(format);
    release(mode);
  }
  release(console);
  return 1;
}

NVL_API int32_t ConsoleOption(ConsoleHandle console, const char* option)
{
  LOCKED("ConsoleOption");
  Console* c = find<Console>(call, console, kConsole);
  if (!c) return 0;
  const std::string text = option ? option : "";
  int32_t n = 0;
  if (text == "windowed output")
    c->windowed = true;
  else if (text == "fullscreen output")
    c->windowed = false;
  else if (text.rfind("default width ", 0) == 0 && parseSize(option + 14, n))
    c->width = n;
  else if (text.rfind("default height ", 0) == 0 && parseSize(option + 15, n))
    c->height = n;
  else
    return call.fail<int32_t>("unknown or malformed option \"" + text + "\"");
  return 1;
}

NVL_API ModeHandle ConsoleMode(ConsoleHandle console, int32_t index)
{
  LOCKED("ConsoleMode");
  Console* c = find<Console>(call, console, kConsole);
  if (!c) return 0;
  if (index < 0) return call.fail<ModeHandle>("negative index");
  if (const auto it = c->modes.find(index); it != c->modes.end()) return it->second;
  // Two modes: XRGB8888 and RGB565.
  uint32_t format = 0;
  if (index == 0) format = add(kFormat, Format{32, {0xFF0000, 0xFF00, 0xFF, 0}, true});
  if (index == 1) format = add(kFormat, Format{16, {0xF800, 0x7E0, 0x1F, 0}, true});
  const uint32_t mode = add(kMode, Mode{console, index < 2, format});
  std::get<Console>(objects.at(console)).modes[index] = mode;
  return mode;
}

NVL_API int32_t ConsoleOpen(ConsoleHandle console, const char* /*title*/, FormatHandle format, int32_t pages)
{
  LOCKED("ConsoleOpen");
  Console* c = find<Console>(call, console, kConsole);
  if (!c) return 0;
  if (c->open) return call.fail<int32_t>("the console is open");
  if (pages < 0) return call.fail<int32_t>("negative pages");
  const Format* f = find<Format>(call, format, kFormat);
  if (!f) return 0;
  if (!f->direct()) return call.fail<int32_t>("the format is not direct");
#ifdef STANDIN_HANG_OPEN
  for (;;) pause();
#endif
#ifdef STANDIN_NO_OFFSCREEN
  if (const char* driver = std::getenv("SDL_VIDEODRIVER"); driver && std::strcmp(driver, "offscreen") == 0)
    return call.fail<int32_t>("no display");
#endif
  c->open = true;
  c->back.assign(size_t(c->width) * size_t(c->height), 0);
  c->front = c->back;
  return 1;
}

NVL_API int32_t ConsoleClose(ConsoleHandle console)
{
  LOCKED("ConsoleClose");
  Console* c = find<Console>(call, console, kConsole);
  if (!c) return 0;
  if (!c->open) return call.fail<int32_t>("the console is closed");
  c->open = false;
  return 1;
}

// The live, open console, or null with the reason.
static Console* openConsole(Call& call, ConsoleHandle console)
{
  Console* c = find<Console>(call, console, kConsole);
  if (c && !c->open) return call.fail<Console*>("the console is closed");
  return c;
}

NVL_API int32_t ConsoleUpdate(ConsoleHandle console)
{
  LOCKED("ConsoleUpdate");
  Console* c = openConsole(call, console);
  if (!c) return 0;
  c->front = c->back;
  return 1;
}

NVL_API int32_t ConsoleKey(ConsoleHandle console)
{
  LOCKED("ConsoleKey");
  openConsole(call, console);
  return 0;
}

NVL_API int32_t ConsoleRead(ConsoleHandle console)
{
  LOCKED("ConsoleRead");
  openConsole(call, console);
  return 0;
}

NVL_API int32_t ConsoleWidth(ConsoleHandle console)
{
  LOCKED("ConsoleWidth");
  const Console* c = openConsole(call, console);
  return c ? c->width : 0;
}

NVL_API int32_t ConsoleHeight(ConsoleHandle console)
{
  LOCKED("ConsoleHeight");
  const Console* c = openConsole(call, console);
  return c ? c->height : 0;
}

NVL_API int32_t ErrorForward(ErrorHandle error)
{
  std::string message;
  {
    LOCKED("ErrorForward");
    const Error* e = find<Error>(call, error, kError);
    if (!e) return 0;
    message = e->message;
  }
  defaultReport(message);
  return 1;
}

NVL_API const char* ErrorText(ErrorHandle error)
{
  LOCKED("ErrorText");
  const Error* e = find<Error>(call, error, kError);
  return e ? e->message.c_str() : nullptr;
}

NVL_API int32_t ErrorSetHandler(ErrorProcedure p)
{
  std::lock_guard lock(mutex);
  procedure = p;
  return 1;
}

NVL_API FormatHandle FormatCreate(int32_t bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
  LOCKED("FormatCreate");
  const uint32_t masks[4] = {red, green, blue, alpha};
  if (const std::string problem = formatProblem(bits, masks); !problem.empty())
    return call.fail<FormatHandle>(problem);
  return add(kFormat, Format{bits, {red, green, blue, alpha}});
}

NVL_API int32_t FormatDestroy(FormatHandle format)
{
  LOCKED("FormatDestroy");
  const Format* f = find<Format>(call, format, kFormat);
  if (!f) return 0;
  if (f->owned) return call.fail<int32_t>("the format belongs to a display mode");
  release(format);
  return 1;
}

#define FORMAT_QUERY(R, op, expr)              \
  NVL_API R op(FormatHandle format)            \
  {                                            \
    LOCKED(#op);                               \
    const Format* f = find<Format>(call, format, kFormat); \
    return f ? R(expr) : R(0);                 \
  }
FORMAT_QUERY(uint32_t, FormatRedMask, f->masks[0])
FORMAT_QUERY(uint32_t, FormatGreenMask, f->masks[1])
FORMAT_QUERY(uint32_t, FormatBlueMask, f->masks[2])
FORMAT_QUERY(uint32_t, FormatAlphaMask, f->masks[3])
FORMAT_QUERY(int32_t, FormatBits, f->bits)
FORMAT_QUERY(int32_t, FormatDirect, f->direct() ? 1 : 0)

NVL_API int32_t ModeValid(ModeHandle mode)
{
  if (mode == 0) return 0;
  LOCKED("ModeValid");
  const Mode* m = find<Mode>(call, mode, kMode);
  return m && m->valid ? 1 : 0;
}

NVL_API FormatHandle ModeFormat(ModeHandle mode)
{
  LOCKED("ModeFormat");
  const Mode* m = find<Mode>(call, mode, kMode);
  if (!m) return 0;
  if (!m->valid) return call.fail<FormatHandle>("past the last mode");
  return m->format;
}

NVL_API SurfaceHandle SurfaceCreate(int32_t width, int32_t height, FormatHandle format)
{
  LOCKED("SurfaceCreate");
  if (width < 1 || width > 16384 || height < 1 || height > 16384) return call.fail<SurfaceHandle>("bad size");
  const Format* f = find<Format>(call, format, kFormat);
  if (!f) return 0;
  if (!f->direct() || f->bits != 32) return call.fail<SurfaceHandle>("only 32-bit direct formats");
  Surface s{width, height, width + kRowPadding, *f};
  const size_t bytes = (size_t(s.pitch) * size_t(height) * 4 + 63) / 64 * 64;
  s.pixels.reset(static_cast<uint32_t*>(std::aligned_alloc(64, bytes)));
  if (!s.pixels) return call.fail<SurfaceHandle>("out of memory");
  std::memset(s.pixels.get(), 0, bytes);
  s.format.owned = false;
  return add(kSurface, std::move(s));
}

NVL_API int32_t SurfaceDestroy(SurfaceHandle surface)
{
  LOCKED("SurfaceDestroy");
  const Surface* s = find<Surface>(call, surface, kSurface);
  if (!s) return 0;
  if (s->locked) return call.fail<int32_t>("the surface is locked");
  release(surface);
  return 1;
}

NVL_API int32_t SurfaceCopy(SurfaceHandle surface, ConsoleHandle console)
{
  LOCKED("SurfaceCopy");
  const Surface* s = find<Surface>(call, surface, kSurface);
  if (!s) return 0;
  if (s->locked) return call.fail<int32_t>("the surface is locked");
  Console* c = openConsole(call, console);
  if (!c) return 0;
  const uint32_t* m = s->format.masks;
  for (int32_t y = 0; y < c->height; ++y)
    for (int32_t x = 0; x < c->width; ++x) {
      const int64_t sx = int64_t(x) * s->width / c->width, sy = int64_t(y) * s->height / c->height;
      const uint32_t p = s->pixels.get()[sy * s->pitch + sx];
      c->back[size_t(y) * size_t(c->width) + size_t(x)] =
          channel(p, m[0]) << 16 | channel(p, m[1]) << 8 | channel(p, m[2]);
    }
  return 1;
}

NVL_API void* SurfaceLock(SurfaceHandle surface)
{
#ifdef STANDIN_CRASH_STALE
  {
    std::lock_guard lock(mutex);
    if (dead.count(surface) && surface >> 24 == kSurface) std::raise(SIGSEGV);
  }
#endif
  LOCKED("SurfaceLock");
  Surface* s = find<Surface>(call, surface, kSurface);
  if (!s) return nullptr;
  if (s->locked) return call.fail<void*>("the surface is locked");
  s->locked = true;
  return s->pixels.get();
}

NVL_API int32_t SurfaceUnlock(SurfaceHandle surface)
{
  LOCKED("SurfaceUnlock");
  Surface* s = find<Surface>(call, surface, kSurface);
  if (!s) return 0;
  if (!s->locked) return call.fail<int32_t>("the surface is not locked");
  s->locked = false;
  return 1;
}

NVL_API int32_t SurfaceWidth(SurfaceHandle surface)
{
  LOCKED("SurfaceWidth");
  const Surface* s = find<Surface>(call, surface, kSurface);
  return s ? s->width : 0;
}

NVL_API int32_t SurfaceHeight(SurfaceHandle surface)
{
  LOCKED("SurfaceHeight");
  const Surface* s = find<Surface>(call, surface, kSurface);
  return s ? s->height : 0;
}

// The read-back that nvl-conform looks for: the last frame shown.
NVL_API int32_t NvlInternal_ShownFrame(ConsoleHandle console, uint32_t* out, int32_t capacity)
{
  std::lock_guard lock(mutex);
  const auto it = objects.find(console);
  const Console* c = it == objects.end() ? nullptr : std::get_if<Console>(&it->second);
  if (!c || !c->open || !out) return 0;
  const auto n = int32_t(std::min<size_t>(c->front.size(), size_t(std::max(capacity, 0))));
  std::memcpy(out, c->front.data(), size_t(n) * 4);
  return n;
}

}  // extern "C"
