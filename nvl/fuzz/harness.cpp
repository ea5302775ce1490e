// The harness's error procedure, errors, and an input's start and end.
#include <map>
#include <string>

#include "harness.hpp"
#include "nvl_internal.h"

namespace nvl_fuzz {

namespace {

Harness* g_harness = nullptr;  // the error procedure is a plain C function

extern "C" void harnessProcedure(ErrorHandle error) { g_harness->handleError(error); }

}  // namespace

void Harness::init() {
    g_harness = this;
    calls_.init();
    mainThread_ = std::this_thread::get_id();
    bool reported;
    calls_.call<int32_t>("ErrorSetHandler", Expect::Ok, "harness", [] { return ErrorSetHandler(harnessProcedure); },
                         reported);
    calls_.procedureInstalled = true;
}

void Harness::startInput() {
    opensThisInput_ = 0;
    model_.clearInput();
    liveAtStart_ = liveObjects();
}

void Harness::endInput() {
    cleanup();
    int32_t after = liveObjects();
    if (after != liveAtStart_)
        mismatch("NvlInternal_LiveObjects() is %d after destroying everything, %d at the start", after, liveAtStart_);
}

// A report: once, from inside the failing call of the main thread, with a
// live error whose text names the operation and stays as it is while the
// error is live.
void Harness::handleError(ErrorHandle e) {
    if (std::this_thread::get_id() != mainThread_) {
        const char* t = ErrorText(e);
        mismatch("a valid call of the second thread was reported: %s", t ? t : "(no text)");
    }
    Frame* current = calls_.current();
    if (!current) mismatch("the error procedure ran outside any library call (error %s)", hex(e).c_str());
    Frame& f = *current;
    if (!calls_.procedureInstalled) mismatch("%s called the procedure although the default report is installed", f.op);
    ++f.reports;
    if (f.expect == Expect::Ok) {
        const char* t = ErrorText(e);  // outside the frames: we are about to stop anyway
        mismatch("%s reported a valid call: %s", f.op, t ? t : "(no text)");
    }
    if (f.reports > 1) mismatch("%s reported more than once", f.op);
    if (e == 0) mismatch("%s reported with error handle 0", f.op);
    if (model_.live.count(e)) mismatch("%s's error handle %s is already live", f.op, hex(e).c_str());
    model_.live[e] = Kind::Error;
    const char* text = reportText(f, e);
    const std::string copy = text;
    model_.errors.push_back({e, copy});
    // What the procedure does is part of the input: forward, and make more
    // calls (which may fail again) while the error is live.
    if (whileReported) whileReported(e);
    if (copy != text) mismatch("the text of error %s changed while it was live", hex(e).c_str());
    model_.errors.pop_back();
    model_.kill(e);
}

// The error's text, as ErrorText gives it while it is reported.
const char* Harness::reportText(const Frame& f, ErrorHandle e) {
    bool reported;
    const char* text = calls_.call<const char*>("ErrorText", Expect::Ok, hex(e), [&] { return ErrorText(e); }, reported);
    if (!text) mismatch("ErrorText gave NULL for the error being reported");
    std::string copy = text;
    std::string prefix = std::string(f.op) + ": ";
    if (copy.rfind(prefix, 0) != 0 || copy.size() == prefix.size())
        mismatch("%s reported \"%s\": the message must be \"%s<reason>\"", f.op, copy.c_str(), prefix.c_str());
    if (copy.find('\n') != std::string::npos) mismatch("%s's message spans lines: %s", f.op, copy.c_str());
    return text;
}

void Harness::forwardError(ErrorHandle e) {
    bool ok = false;
    std::string line;
    if (const LiveError* le = model_.liveError(e)) ok = true, line = "nvl: " + le->text;
    bool reported;
    int32_t r = calls_.call<int32_t>("ErrorForward", ok ? Expect::Ok : Expect::Misuse, hex(e),
                              [&] { return ErrorForward(e); }, reported, line);
    if (!reported && r != 1) mismatch("ErrorForward returned %d", r);
}

void Harness::errorText(ErrorHandle e) {
    const LiveError* le = model_.liveError(e);
    std::string want = le ? le->text : "";
    bool reported;
    const char* t = calls_.call<const char*>("ErrorText", le ? Expect::Ok : Expect::Misuse, hex(e),
                                      [&] { return ErrorText(e); }, reported);
    if (reported) return;
    if (!t || want != t) mismatch("ErrorText(%s) gave %s, reported as \"%s\"", hex(e).c_str(), quoted(t).c_str(),
                                  want.c_str());
}

void Harness::setHandler(bool install) {
    bool reported;
    int32_t r = calls_.call<int32_t>("ErrorSetHandler", Expect::Ok, install ? "harness" : "NULL",
                              [&] { return ErrorSetHandler(install ? harnessProcedure : nullptr); }, reported);
    if (r != 1) mismatch("ErrorSetHandler returned %d", r);
    calls_.procedureInstalled = install;
}

// Never fails, and always the header's version (the library is built with it).
void Harness::libraryVersion() {
    bool reported;
    int32_t r = calls_.call<int32_t>("LibraryVersion", Expect::Ok, "", [] { return LibraryVersion(); }, reported);
    if (r != NVL_VERSION) mismatch("LibraryVersion returned %d, the header says %d", r, NVL_VERSION);
}

int32_t Harness::liveObjects() {
    bool reported;
    return calls_.call<int32_t>("NvlInternal_LiveObjects", Expect::Ok, "", [] { return NvlInternal_LiveObjects(); },
                         reported);
}

// Destroys everything the input left behind; every call must work.
void Harness::cleanup() {
    if (!calls_.procedureInstalled) setHandler(true);
    for (auto& [s, si] : std::map(model_.surfaces))
        if (si.locked) surfaceUnlock(s);
    for (auto& [s, si] : std::map(model_.surfaces)) surfaceDestroy(s);
    for (auto& [f, fi] : std::map(model_.formats))
        if (!fi.ownerMode) formatDestroy(f);
    for (auto& [c, ci] : std::map(model_.consoles)) consoleDestroy(c);
    if (!model_.live.empty())
        mismatch("the model still holds %zu handles after cleanup (first %s)", model_.live.size(),
                 hex(model_.live.begin()->first).c_str());
}

}  // namespace nvl_fuzz
