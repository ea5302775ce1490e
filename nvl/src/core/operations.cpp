// nvl.h's declarations against operations.def: an operation whose result or
// arguments differ from the list's kinds does not compile.
#include "operations.hpp"

#define NVL_OPERATION(name, number, ...)                                                           \
    static_assert(std::is_same_v<decltype(::name), nvl::kind::Signature<NVL_FOR_ARGS(NVL_KIND, __VA_ARGS__)>>, \
                  #name " in nvl.h does not match operations.def");
#include "operations.def"
