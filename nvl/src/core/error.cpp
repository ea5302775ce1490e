// ErrorSetHandler, ErrorText, ErrorForward and the report itself.
#include "error.hpp"

#include <cstdio>

#include <cxxabi.h>

namespace nvl {

void defaultReport(const std::string& message) noexcept { trace::writeLine({"nvl: ", message}); }

void reportWithoutMemory(const char* operation) noexcept {
    trace::writeLine({"nvl: ", operation, ": out of memory"});
}

namespace {

// Hands the error to the procedure; what the procedure throws stops here.
void deliver(ErrorProcedure procedure, uint32_t handle) {
    try {
        procedure(handle);
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must go on unwinding
    } catch (...) {
    }
}

}  // namespace

void report(const std::string& message) {
    Registry& reg = registry();
    auto error = std::make_shared<Error>(Error{message});
    uint32_t handle;
    {
        auto lock = reg.lock();
        handle = reg.errors.add(std::move(error));
    }
    // From here on nothing throws: the report is made exactly once.
    if (handle == 0) {
        // Every error number is live (reports nested half a billion deep):
        // there is none to hand a procedure, so the default report it is.
        defaultReport(message);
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
        deliver(procedure, handle);
    else
        defaultReport(message);
}

void reportFailure(const char* operation, const std::string& reason) {
    try {
        report(std::string(operation) + ": " + reason);
        return;
    } catch (const std::bad_alloc&) {
    }
    try {
        report(std::string(operation) + ": out of memory");
        return;
    } catch (const std::bad_alloc&) {
    }
    reportWithoutMemory(operation);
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
