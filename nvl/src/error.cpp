// ErrorSetHandler, ErrorText, ErrorForward and the report itself.
#include "error.hpp"

#include <cstdio>

namespace nvl {

void defaultReport(const std::string& message) {
    std::string text = "nvl: " + message + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void reportWithoutMemory(const char* operation) noexcept {
    std::fputs("nvl: ", stderr);
    std::fputs(operation, stderr);
    std::fputs(": out of memory\n", stderr);
}

void report(const std::string& message) {
    Registry& reg = registry();
    uint32_t handle;
    {
        auto lock = reg.lock();
        handle = reg.errors.add(std::make_unique<Error>(Error{message}));
    }
    if (handle == 0) {
        // Four billion reports later there is no handle left to hand a
        // procedure; the report still reaches standard error.
        defaultReport(message + " (" + Registry::exhaustedReason(Kind::Error) + ")");
        return;
    }
    // The error dies when the procedure returns, however it returns.
    struct Release {
        Registry& reg;
        uint32_t handle;
        ~Release() {
            auto lock = reg.lock();
            reg.errors.erase(handle);
        }
    } release{reg, handle};
    if (ErrorProcedure procedure = reg.procedure.load())
        procedure(handle);
    else
        defaultReport(message);
}

}  // namespace nvl

using namespace nvl;

extern "C" NVL_API int32_t ErrorSetHandler(ErrorProcedure procedure) {
    return call<int32_t>(
        "ErrorSetHandler",
        [&](Failure&) {
            registry().procedure.store(procedure);
            return 1;
        },
        procedure);
}

extern "C" NVL_API const char* ErrorText(ErrorHandle error) {
    // The text lives in the error, which lives until its procedure returns.
    return withLive<Error, const char*>("ErrorText", [](const Error& e) { return e.message.c_str(); }, error);
}

extern "C" NVL_API int32_t ErrorForward(ErrorHandle error) {
    return call<int32_t>(
        "ErrorForward",
        [&](Failure& fail) -> int32_t {
            // Written out after the lock is released.
            std::string message;
            {
                Registry& reg = registry();
                auto lock = reg.lock();
                Error* e = reg.find<Error>(error, fail);
                if (!e) return 0;
                message = e->message;
            }
            defaultReport(message);
            return 1;
        },
        error);
}
