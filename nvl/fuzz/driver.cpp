// libFuzzer harness for libnvl: the driver.
//
// Each input is read as a sequence of library calls, in the byte language
// of ops.hpp (make_seeds.cpp writes the seed corpus in it); the harness
// (harness.hpp) makes each call, checked (checks.hpp) against its model of
// what the library should hold (model.hpp): a call the model calls a misuse
// must be reported exactly once and return its failure value, any other call
// must not be reported and must return what the model predicts. At the end
// of an input everything is destroyed and the library must hold no more
// objects than before.
//
// libFuzzer's own output and the sanitizers' reports go to a copy of the
// original standard error, which -close_fd_mask=2 sets up (the harness adds
// the flag when it is missing): the library's default reports are captured
// from fd 2 during each call.
//
// A mismatch prints what went wrong and the last calls made, then traps.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "burst.hpp"
#include "diagnostics.hpp"
#include "harness.hpp"
#include "input.hpp"
#include "ops.hpp"

namespace nvl_fuzz {
namespace {

constexpr int kMaxHandlerDepth = 3;  // nested reports inside the procedure
constexpr size_t kMaxOps = 400;

class Driver {
public:
    void init() {
        h_.whileReported = [this](ErrorHandle e) { procedure(e); };
        h_.init();
    }

    void run(const uint8_t* data, size_t size) {
        Input in(data, size);
        in_ = &in;
        session().recent.clear();
        if (session().verbose) writeOut("nvl-fuzz: ---- input of " + std::to_string(size) + " bytes\n");
        ++session().inputs;
        h_.startInput();
        for (size_t n = 0; n < kMaxOps && !in.done(); ++n) step(0);
        burst_.join();
        h_.endInput();
        in_ = nullptr;
    }

private:
    const Model& model() const { return h_.model(); }

    // The error procedure: forwards the error, and makes more steps (which
    // may fail again) while it is live, as the input says.
    void procedure(ErrorHandle e) {
        if (handlerDepth_ >= kMaxHandlerDepth || !in_) return;
        ++handlerDepth_;
        uint8_t b = in_->byte();
        if (b & kProcForward) h_.forwardError(e);
        for (int n = (b >> kProcStepsShift) % kProcStepsLimit; n > 0 && !in_->done(); --n) step(handlerDepth_);
        --handlerDepth_;
    }

    // -------------------------------------------------------- one step

    // One step: an opcode, then what its operation reads. Every operation of
    // the list has its step (the table does not compile without).
    void step(int depth) {
        using Step = void (Driver::*)(uint8_t op, int depth);
        static constexpr Step kSteps[] = {
#define NVL_OPERATION(name, ...) &Driver::step##name,
#include "operations.def"
#undef NVL_OPERATION
            &Driver::stepFormatCreate, &Driver::stepSurfaceCreate, &Driver::stepInjectKey, &Driver::stepShownFrame,
            &Driver::stepWriteAgain,   &Driver::stepTypical,       &Driver::stepBurst,
        };
        static_assert(std::size(kSteps) == kOpCount);
        uint8_t op = in_->byte();
        if (depth == 0 && burst_.running() && --burstSteps_ <= 0) burst_.join();
        (this->*kSteps[(op & kOpMask) % kOpCount])(op, depth);
    }

    void stepConsoleCreate(uint8_t, int) { h_.consoleCreate(); }
    void stepConsoleDestroy(uint8_t, int) { h_.consoleDestroy(pickHandle(Kind::Console)); }
    void stepConsoleOption(uint8_t, int) {
        ConsoleHandle c = pickHandle(Kind::Console);
        std::string storage;
        h_.consoleOption(c, pickOption(storage));
    }
    void stepConsoleMode(uint8_t op, int) {
        ConsoleHandle c = pickHandle(Kind::Console);
        h_.consoleMode(c, (op & kFlagRawIndex) ? in_->i32() : in_->pick(kModeIndexes));
    }
    void stepConsoleOpen(uint8_t, int) {
        ConsoleHandle c = pickHandle(Kind::Console);
        std::string title;
        const char* t = pickTitle(title);
        FormatHandle f = pickHandle(Kind::Format);
        h_.consoleOpen(c, t, f, in_->pick(kPages));
    }
    void stepConsoleClose(uint8_t, int) { h_.consoleClose(pickHandle(Kind::Console)); }
    void stepConsoleUpdate(uint8_t, int) { h_.consoleUpdate(pickHandle(Kind::Console)); }
    void stepConsoleKey(uint8_t, int) { h_.consoleKey(pickHandle(Kind::Console)); }
    void stepConsoleRead(uint8_t, int) { h_.consoleRead(pickHandle(Kind::Console)); }
    void stepConsoleWidth(uint8_t, int) { h_.consoleSize(pickHandle(Kind::Console), true); }
    void stepConsoleHeight(uint8_t, int) { h_.consoleSize(pickHandle(Kind::Console), false); }
    void stepErrorForward(uint8_t, int) { h_.forwardError(pickHandle(Kind::Error)); }
    void stepErrorText(uint8_t, int) { h_.errorText(pickHandle(Kind::Error)); }
    void stepErrorSetHandler(uint8_t op, int) { h_.setHandler((op & kFlagDefaultRoute) == 0); }
    void stepFormatCreate(uint8_t, int) { randomFormat(); }
    void stepFormatDestroy(uint8_t, int) { h_.formatDestroy(pickHandle(Kind::Format)); }
    void stepFormatRedMask(uint8_t, int) { h_.formatQuery(pickHandle(Kind::Format), Query::Red); }
    void stepFormatGreenMask(uint8_t, int) { h_.formatQuery(pickHandle(Kind::Format), Query::Green); }
    void stepFormatBlueMask(uint8_t, int) { h_.formatQuery(pickHandle(Kind::Format), Query::Blue); }
    void stepFormatAlphaMask(uint8_t, int) { h_.formatQuery(pickHandle(Kind::Format), Query::Alpha); }
    void stepFormatBits(uint8_t, int) { h_.formatQuery(pickHandle(Kind::Format), Query::Bits); }
    void stepFormatDirect(uint8_t, int) { h_.formatQuery(pickHandle(Kind::Format), Query::Direct); }
    void stepModeValid(uint8_t, int) { h_.modeValid(pickHandle(Kind::Mode)); }
    void stepModeFormat(uint8_t, int) { h_.modeFormat(pickHandle(Kind::Mode)); }
    void stepSurfaceCreate(uint8_t, int) {
        int32_t w = pickSize(), h = pickSize();
        h_.surfaceCreate(w, h, pickHandle(Kind::Format));
    }
    void stepSurfaceDestroy(uint8_t, int) { h_.surfaceDestroy(pickHandle(Kind::Surface)); }
    void stepSurfaceCopy(uint8_t, int) {
        SurfaceHandle s = pickHandle(Kind::Surface);
        h_.surfaceCopy(s, pickHandle(Kind::Console));
    }
    void stepSurfaceLock(uint8_t, int) {
        SurfaceHandle s = pickHandle(Kind::Surface);
        h_.surfaceLock(s, in_->byte());
    }
    void stepSurfaceUnlock(uint8_t, int) { h_.surfaceUnlock(pickHandle(Kind::Surface)); }
    void stepSurfaceWidth(uint8_t, int) { h_.surfaceSize(pickHandle(Kind::Surface), true); }
    void stepSurfaceHeight(uint8_t, int) { h_.surfaceSize(pickHandle(Kind::Surface), false); }
    void stepLibraryVersion(uint8_t, int) { h_.libraryVersion(); }

    void stepInjectKey(uint8_t, int) {
        ConsoleHandle c = pickHandle(Kind::Console);
        h_.injectKey(c, in_->pick(kKeyCodes));
    }
    void stepShownFrame(uint8_t op, int) {
        ConsoleHandle c = pickHandle(Kind::Console);
        int32_t cap = 0;
        if (model().isOpen(c)) {
            int32_t px = model().consoles.at(c).width * model().consoles.at(c).height;
            cap = (in_->byte() & 3) ? px + in_->pick(kShownDelta) : in_->byte();
        } else {
            cap = in_->byte() % 2 ? 0 : kShownClosedRoom;
        }
        h_.shownFrame(c, (op & kFlagNoRoom) ? -1 : std::max(cap, 0));
    }
    void stepWriteAgain(uint8_t, int) {  // write again into a surface that is locked
        const uint8_t pick = in_->byte();
        if (std::none_of(model().surfaces.begin(), model().surfaces.end(),
                         [](const auto& s) { return s.second.locked; }))
            return;
        h_.writeLocked(pick, in_->byte());
    }
    void stepTypical(uint8_t, int depth) {
        if (depth == 0) typicalRun();
    }
    void stepBurst(uint8_t, int depth) {  // a second thread, for the next few steps
        if (depth > 0 || session().trace || burst_.running()) return;  // its trace lines would mix with ours
        std::vector<uint8_t> script(1 + in_->byte() % kBurstScriptLimit);
        for (uint8_t& b : script) b = in_->byte();
        burstSteps_ = 1 + in_->byte() % kBurstStepsLimit;
        burst_.start(std::move(script));
    }

    // -------------------------------------------------------- arguments

    // A handle argument: zero, live of the wanted kind, destroyed, live of
    // another kind, a neighbour of a live one (other kind tag, next counter)
    // or any value.
    //
    // Raw values are left out where a value might name an object the model
    // cannot know of: while the second thread runs, and for modes (a library
    // may make the handles of all of a console's modes at its first
    // ConsoleMode() call, before the caller asks for them).
    uint32_t pickHandle(Kind want) {
        Input& in = *in_;
        const bool knownOnly = burst_.running() || want == Kind::Mode;
        uint8_t sel = in.byte() % kPickCount;
        if (sel == kPickZero) return 0;
        if (sel < kPickStale) {
            std::vector<uint32_t> c = model().liveOf(want);
            if (!c.empty()) return c[in.byte() % c.size()];
            sel = kPickAnyLive;
        }
        if (knownOnly && (sel == kPickValue || sel == kPickNeighbour)) sel = kPickStale;
        if (sel < kPickAnyLive) {
            if (!model().stale.empty()) return model().stale[in.byte() % model().stale.size()];
            if (knownOnly) return 0;
            sel = kPickValue;
        }
        if (sel < kPickValue || sel == kPickNeighbour) {
            if (model().live.empty()) return knownOnly ? 0 : in.u32();
            auto it = model().live.begin();
            std::advance(it, in.byte() % model().live.size());
            uint32_t h = it->first;
            if (sel < kPickValue) return h;
            switch (in.byte() % kNearCount) {
            case kNearNext: return h + 1;
            case kNearPrevious: return h - 1;
            case kNearFlipLow: return h ^ (1u + in.byte() % 7);
            case kNearCounter: return h + 8;
            default: return h ^ 0x80000000u;  // kNearFlipTop
            }
        }
        if (sel == kPickValue) return in.u32();
        // kPickReported: an error being reported, or a mode.
        if (!model().errors.empty()) return model().errors[in.byte() % model().errors.size()].handle;
        std::vector<uint32_t> modes = model().liveOf(Kind::Mode);
        if (modes.empty()) return knownOnly ? 0 : in.u32();
        return modes[in.byte() % modes.size()];
    }

    int32_t pickSize() {
        Input& in = *in_;
        uint8_t b = in.byte();
        if (b < kSizeTableBelow) return in.pick(kSizes, b);
        if (b < kSizeSmallBelow) return 1 + in.byte();
        return in.i32();
    }

    const char* pickOption(std::string& storage) {
        Input& in = *in_;
        uint8_t b = in.byte();
        const bool alt = b & kOptionAlt;
        const char* size = alt ? "default width " : "default height ";
        uint8_t sel = b % kOptionPickCount;
        if (sel < uint8_t(OptionPick::Word)) sel = uint8_t(OptionPick::Fixed);
        switch (OptionPick(sel)) {
        case OptionPick::Fixed: return in.pick(kOptionTexts);
        case OptionPick::Word:  // a size, usually small enough to open
            storage = std::string(size) + in.pick(kOptionWords);
            return storage.c_str();
        case OptionPick::Number:
            storage = std::string(size) + std::to_string(1 + in.byte() % kOptionNumberLimit);
            return storage.c_str();
        case OptionPick::Long:  // very long
            storage = alt ? "default width " + std::string(2000 + in.byte() * 16, '9')
                          : std::string(4000 + in.byte() * 16, 'w');
            return storage.c_str();
        case OptionPick::Text:
            if (alt) return nullptr;
            storage = in.text(40);
            // Free text that happens to name a size beyond the caps stays unopened anyway.
            return storage.c_str();
        default: return alt ? "windowed output" : "default width 32";  // OptionPick::Common
        }
    }

    const char* pickTitle(std::string& storage) {
        Input& in = *in_;
        switch (TitlePick(in.byte() % kTitlePickCount)) {
        case TitlePick::Null: return nullptr;
        case TitlePick::Fixed: return in.pick(kTitles);
        case TitlePick::Long: storage = std::string(1000 + in.byte() * 16, 'T'); return storage.c_str();
        default: storage = in.text(24); return storage.c_str();  // TitlePick::Text
        }
    }

    uint32_t mutateMask(uint32_t m) {
        Input& in = *in_;
        switch (MaskChange(in.byte() % kMaskChangeCount)) {
        case MaskChange::Value: return in.u32();
        case MaskChange::Up: return m << 1;
        case MaskChange::Down: return m >> 1;
        case MaskChange::Invert: return ~m;
        case MaskChange::Clear: return 0;
        default: {  // MaskChange::Run: one run of bits anywhere
            uint32_t len = 1 + in.byte() % 32, pos = in.byte() % 32;
            uint64_t run = ((uint64_t(1) << len) - 1) << pos;
            return uint32_t(run);
        }
        }
    }

    void randomFormat() {
        Input& in = *in_;
        FormatMasks m = in.pick(kFormats);
        uint8_t change = in.byte();
        if (change & kMutate) {
            if (change & kMutateBits) m.bits = in.pick(kFormatBits);
            if (change & kMutateRed) m.red = mutateMask(m.red);
            if (change & kMutateGreen) m.green = mutateMask(m.green);
            if (change & kMutateBlue) m.blue = mutateMask(m.blue);
            if (change & kMutateAlpha) m.alpha = mutateMask(m.alpha);
        }
        h_.formatCreate(m.bits, m.red, m.green, m.blue, m.alpha);
    }

    // The tester's usual walk: console, options, format, open, a surface of
    // the console's size filled and shown.
    void typicalRun() {
        Input& in = *in_;
        ConsoleHandle c = h_.consoleCreate();
        if (!c) {
            std::vector<uint32_t> cs = model().liveOf(Kind::Console);
            if (cs.empty()) return;
            c = cs[in.byte() % cs.size()];
        }
        uint8_t b = in.byte();
        if (!(b & kTypicalFullscreen)) h_.consoleOption(c, "windowed output");
        std::string w = "default width " + std::to_string(1 + in.byte() % kTypicalWidthLimit);
        std::string h = "default height " + std::to_string(1 + in.byte() % kTypicalHeightLimit);
        h_.consoleOption(c, w.c_str());
        h_.consoleOption(c, h.c_str());
        if (b & kTypicalMode) h_.consoleMode(c, in.byte() % 4);
        FormatHandle f = h_.formatCreate(32, 0xFF0000, 0xFF00, 0xFF, 0);
        if (!f) {
            std::vector<uint32_t> fs = model().liveOf(Kind::Format);
            if (fs.empty()) return;
            f = fs[in.byte() % fs.size()];
        }
        h_.consoleOpen(c, "Orvane example", f, 0);
        if (!model().consoles.count(c) || !model().consoles.at(c).open) return;
        h_.consoleSize(c, true);
        h_.consoleSize(c, false);
        const ConsoleInfo& ci = model().consoles.at(c);
        SurfaceHandle s = h_.surfaceCreate(ci.width, ci.height, f);
        if (!s) return;
        h_.surfaceLock(s, in.byte());
        h_.surfaceSize(s, true);
        h_.surfaceUnlock(s);
        h_.surfaceCopy(s, c);
        h_.consoleUpdate(c);
        if ((b & kTypicalShown) && model().consoles.count(c))
            h_.shownFrame(c, model().consoles.at(c).width * model().consoles.at(c).height);
    }

    Harness h_;
    Burst burst_;
    Input* in_ = nullptr;
    int burstSteps_ = 0;
    int handlerDepth_ = 0;
};

Driver* g_driver = nullptr;

}  // namespace
}  // namespace nvl_fuzz

using namespace nvl_fuzz;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);  // an outer setting wins
    Session& s = session();
    const char* trace = std::getenv("NVL_TRACE");
    s.trace = trace && std::strcmp(trace, "1") == 0;
    s.verbose = std::getenv("NVL_FUZZ_VERBOSE") != nullptr;
    s.out = fcntl(2, F_DUPFD_CLOEXEC, 10);
    if (s.out < 0) s.out = 2;
    __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(s.out)));

    // The library's default reports go to fd 2, which the harness points at
    // its capture during each call; libFuzzer must write elsewhere.
    bool hasMask = false;
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0) hasMask = true;
    if (!hasMask) {
        static std::vector<char*> args;
        static char flag[] = "-close_fd_mask=2";
        args.assign(*argv, *argv + *argc);
        args.insert(args.begin() + 1, flag);
        args.push_back(nullptr);
        *argc += 1;
        *argv = args.data();
    }

    static Driver driver;
    g_driver = &driver;
    driver.init();
    std::atexit(printTotals);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_driver->run(data, size);
    return 0;
}
