// Consoles: creating, options, opening, updates, keys, what the window shows.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "harness.hpp"
#include "nvl_internal.h"

namespace nvl_fuzz {

// Like the other operations here, this fixes the expected verdict from the model before the call
// and changes the model only after it. With three consoles already live it makes no call and
// returns 0, so callers must cope with a zero handle.
ConsoleHandle Harness::consoleCreate() {
    if (int(model_.liveOf(Kind::Console).size()) >= kMaxConsoles) return 0;
    bool reported;
    ConsoleHandle c = calls_.call<uint32_t>("ConsoleCreate", Expect::Ok, "", [] { return ConsoleCreate(); }, reported);
    model_.addLive(c, Kind::Console, "ConsoleCreate");
    model_.consoles[c] = ConsoleInfo{};
    return c;
}

// Valid for a live console, open or closed. It erases from model_.consoles, which is why cleanup()
// walks a copy of that map.
void Harness::consoleDestroy(ConsoleHandle c) {
    bool ok = model_.liveAs(c, Kind::Console), reported;
    int32_t r = calls_.call<int32_t>("ConsoleDestroy", ok ? Expect::Ok : Expect::Misuse, hex(c),
                              [&] { return ConsoleDestroy(c); }, reported);
    // A reported call changed nothing, so the model stays as it was. Going on would also look up a
    // console that may not exist.
    if (reported) return;
    if (r != 1) mismatch("ConsoleDestroy returned %d", r);
    // Its modes and their formats die with it.
    for (auto it = model_.modes.begin(); it != model_.modes.end();) {
        // The iterator steps by hand because erase() below already returns the next entry; a
        // second increment would skip a mode.
        if (it->second.console != c) {
            ++it;
            continue;
        }
        // A format made for a mode is held both in formats and among the live handles, so both
        // records go. Otherwise cleanup() would find leftover handles.
        if (it->second.format) {
            model_.formats.erase(it->second.format);
            model_.kill(it->second.format);
        }
        model_.kill(it->first);
        it = model_.modes.erase(it);
    }
    model_.consoles.erase(c);
    model_.kill(c);
}

void Harness::consoleOption(ConsoleHandle c, const char* text) {
    OptionVerdict v = optionVerdict(text);
    // A console that isn't live makes the call a misuse whatever the text says; for a live one the
    // text alone decides.
    Expect e = model_.liveAs(c, Kind::Console) ? v.expect : Expect::Misuse;
    bool reported;
    int32_t r = calls_.call<int32_t>("ConsoleOption", e, hex(c) + ", " + quoted(text),
                              [&] { return ConsoleOption(c, text); }, reported);
    if (reported) return;
    if (r != 1) mismatch("ConsoleOption returned %d", r);
    ConsoleInfo& ci = model_.consoles.at(c);
    switch (v.what) {
    case OptionVerdict::Windowed: ci.fullscreen = false; break;
    case OptionVerdict::Fullscreen: ci.fullscreen = true; break;
    // Sizes stay pending until consoleOpen() takes them over, so an open console keeps the width
    // and height it opened with.
    case OptionVerdict::Width: ci.pendingWidth = v.value; break;
    case OptionVerdict::Height: ci.pendingHeight = v.value; break;
    case OptionVerdict::Centred: case OptionVerdict::Vsync: case OptionVerdict::NoVsync: break;
    case OptionVerdict::FrameRate:
        // Paced updates sleep for their slots: keep inputs within the
        // fuzzer's time limit (at most 2 ms an update).
        if (v.value > 0 && v.value < 500) {
            // A rate of 60 would sleep about 16.7 ms an update, while 500 gives 1000 / 500 = 2 ms.
            // Rates of 500 and above, and values of 0 or less, are left as they are.
            r = calls_.call<int32_t>("ConsoleOption", Expect::Ok, hex(c) + ", \"frame rate 500\"",
                                     [&] { return ConsoleOption(c, "frame rate 500"); }, reported);
            if (r != 1) mismatch("ConsoleOption(\"frame rate 500\") returned %d", r);
        }
        break;
    case OptionVerdict::None: mismatch("ConsoleOption accepted %s", quoted(text).c_str());
    }
}

// A call expected to be a misuse is always made, since it should open nothing. One that may open a
// window must first pass the caps.
void Harness::consoleOpen(ConsoleHandle c, const char* title, FormatHandle f, int32_t pages) {
    bool consoleOk = model_.liveAs(c, Kind::Console) && !model_.consoles.at(c).open;
    Expect e = consoleOk && pages >= 0 ? model_.directVerdict(f) : Expect::Misuse;
    if (e != Expect::Misuse) {
        // Keep inputs cheap: skip opens the caps rule out (the call would be valid).
        int open = 0;
        for (auto& [h, ci] : model_.consoles) open += ci.open;
        const ConsoleInfo& ci = model_.consoles.at(c);
        // 512 x 512 is exactly 1 << 18 pixels and passes; 513 x 512 is skipped. The product is
        // taken in 64 bits so that large pending sizes can't overflow.
        if (open >= kMaxOpenAtOnce || opensThisInput_ >= kMaxOpensPerInput || ci.pendingWidth > 16384 ||
            ci.pendingHeight > 16384 || int64_t(ci.pendingWidth) * ci.pendingHeight > kMaxConsolePixels)
            return;
        // Counted before the call, so an open that fails uses up the allowance too. Closing a
        // console doesn't give it back; startInput() does.
        ++opensThisInput_;
    }
    bool reported;
    int32_t r = calls_.call<int32_t>("ConsoleOpen", e,
                              hex(c) + ", " + quoted(title) + ", " + hex(f) + ", " + std::to_string(pages),
                              [&] { return ConsoleOpen(c, title, f, pages); }, reported);
    if (reported) return;
    if (r != 1) mismatch("ConsoleOpen returned %d", r);
    ConsoleInfo& ci = model_.consoles.at(c);
    ci.open = true;
    ci.width = ci.pendingWidth;
    ci.height = ci.pendingHeight;
    // No earlier picture carries over into a new open: until something is known about the
    // contents, pixel checks must not expect black, white or exact values.
    ci.back = ci.shown = Fill::Unknown;
    ci.backPixels = ci.shownPixels = nullptr;
    ci.updated = false;
    // Both counters restart together, because checkFramesShown() requires framesSeen <= frames <=
    // updates, counted from this open.
    ci.updates = ci.framesSeen = 0;
    // Kept with the console so that pixel checks need not look up f again.
    ci.format = model_.formats.at(f);
}

void Harness::consoleClose(ConsoleHandle c) {
    bool ok = model_.liveAs(c, Kind::Console) && model_.consoles.at(c).open, reported;
    int32_t r = calls_.call<int32_t>("ConsoleClose", ok ? Expect::Ok : Expect::Misuse, hex(c),
                              [&] { return ConsoleClose(c); }, reported);
    if (reported) return;
    if (r != 1) mismatch("ConsoleClose returned %d", r);
    ConsoleInfo& ci = model_.consoles.at(c);
    ci.open = false;
    // Whether keys survive a close is the library's choice.
    if (!ci.keys.empty()) ci.keysKnown = false;
    // An empty queue that was known stays known across the close. If keys were queued, the model
    // forgets them and waits for a 0 from ConsoleKey or ConsoleRead to be sure again.
    ci.keys.clear();
}

void Harness::consoleUpdate(ConsoleHandle c) {
    bool ok = model_.liveAs(c, Kind::Console) && model_.consoles.at(c).open, reported;
    int32_t r = calls_.call<int32_t>("ConsoleUpdate", ok ? Expect::Ok : Expect::Misuse, hex(c),
                              [&] { return ConsoleUpdate(c); }, reported);
    if (reported) return;
    if (r != 1) mismatch("ConsoleUpdate returned %d", r);
    ConsoleInfo& ci = model_.consoles.at(c);
    // The back picture stays in place, so a second update without new drawing must show the same
    // picture.
    ci.shown = ci.back;
    ci.shownPixels = ci.backPixels;
    ci.updated = true;
    ++ci.updates;
}

// Only looks: the modelled queue keeps its keys, and just zero or nonzero is compared with whether
// it is empty.
void Harness::consoleKey(ConsoleHandle c) {
    bool reported;
    int32_t r = calls_.call<int32_t>("ConsoleKey", model_.keyVerdict(c), hex(c),
                              [&] { return ConsoleKey(c); }, reported);
    if (reported) return;
    ConsoleInfo& ci = model_.consoles.at(c);
    if (ci.keysKnown) {
        if ((r != 0) != !ci.keys.empty())
            mismatch("ConsoleKey(%s) gave %d with %zu keys queued", hex(c).c_str(), r, ci.keys.size());
    } else if (r == 0) {
        // A 0 is taken to mean an empty queue, which brings the model back in step. A nonzero
        // answer doesn't tell which keys remain, so the state stays unknown.
        ci.keysKnown = true;
        ci.keys.clear();
    }
}

// Takes keys in the order they were injected: with 65 and 66 queued, reads must give 65, then 66,
// then 0.
void Harness::consoleRead(ConsoleHandle c) {
    bool reported;
    int32_t r = calls_.call<int32_t>("ConsoleRead", model_.keyVerdict(c), hex(c),
                              [&] { return ConsoleRead(c); }, reported);
    if (reported) return;
    ConsoleInfo& ci = model_.consoles.at(c);
    if (ci.keysKnown) {
        int32_t want = ci.keys.empty() ? 0 : ci.keys.front();
        if (r != want) mismatch("ConsoleRead(%s) gave %d, the oldest key is %d", hex(c).c_str(), r, want);
        if (!ci.keys.empty()) ci.keys.pop_front();
    } else if (r == 0) {
        ci.keysKnown = true;
        ci.keys.clear();
    }
}

// Compared with the size at opening: after opening at 320 and then setting the width option to
// 400, the answer must still be 320.
void Harness::consoleSize(ConsoleHandle c, bool width) {
    bool ok = model_.liveAs(c, Kind::Console) && model_.consoles.at(c).open, reported;
    const char* op = width ? "ConsoleWidth" : "ConsoleHeight";
    int32_t r = calls_.call<int32_t>(op, ok ? Expect::Ok : Expect::Misuse, hex(c),
                              [&] { return width ? ConsoleWidth(c) : ConsoleHeight(c); }, reported);
    if (reported) return;
    const ConsoleInfo& ci = model_.consoles.at(c);
    int32_t want = width ? ci.width : ci.height;
    if (r != want) mismatch("%s(%s) gave %d, the console opened at %d", op, hex(c).c_str(), r, want);
}

// Expected to run without a report even for a dead or closed console; refusal shows as a return of
// 0, and the model's queue is then untouched.
void Harness::injectKey(ConsoleHandle c, int32_t code) {
    bool open = model_.liveAs(c, Kind::Console) && model_.consoles.at(c).open, reported;
    int32_t r = calls_.call<int32_t>("NvlInternal_InjectKey", Expect::Ok, hex(c) + ", " + std::to_string(code),
                              [&] { return NvlInternal_InjectKey(c, code); }, reported);
    if (r != int32_t(open)) mismatch("NvlInternal_InjectKey gave %d for a %s console", r, open ? "open" : "non-open");
    if (!open) return;
    ConsoleInfo& ci = model_.consoles.at(c);
    // With eight keys modelled, a ninth makes the queue unknown, and later codes aren't recorded
    // until it is known again.
    if (ci.keys.size() >= kMaxKeysModelled) ci.keysKnown = false;  // past what the model assumes of the bound
    if (ci.keysKnown) ci.keys.push_back(code);
}

void Harness::shownFrame(ConsoleHandle c, int32_t capacity) {
    bool open = model_.isOpen(c), reported;
    // A negative capacity gets an empty buffer and a null pointer, but is still passed on
    // unchanged to test the call.
    std::vector<uint32_t> out(size_t(std::max(capacity, 0)));
    uint32_t* data = out.empty() ? nullptr : out.data();
    int32_t r = calls_.call<int32_t>("NvlInternal_ShownFrame", Expect::Ok, hex(c) + ", " + std::to_string(capacity),
                                     [&] { return NvlInternal_ShownFrame(c, data, capacity); }, reported);
    if (!open) {
        if (r != 0) mismatch("NvlInternal_ShownFrame gave %d for a console that is not open", r);
        return;
    }
    const ConsoleInfo& ci = model_.consoles.at(c);
    int64_t pixels = int64_t(ci.width) * ci.height;
    if (r < 0 || r > std::max(capacity, 0)) mismatch("NvlInternal_ShownFrame gave %d for room of %d", r, capacity);
    // Done before the early returns, so the frame counter is checked even when the buffer is too
    // small for a picture.
    checkFramesShown(c, r);
    if (capacity < pixels) return;
    // Before the first update, either nothing or a whole frame is accepted, and its pixels aren't
    // compared.
    if (!ci.updated) {
        if (r != 0 && r != pixels) mismatch("NvlInternal_ShownFrame gave %d, the console has %" PRId64, r, pixels);
        return;
    }
    if (r != pixels) mismatch("NvlInternal_ShownFrame gave %d after an update of %" PRId64 " pixels", r, pixels);
    checkShownPixels(c, out);
}

// Frames shown: never more than the updates since the open (a replaced
// frame does not count), at least one once a frame was read back.
void Harness::checkFramesShown(ConsoleHandle c, int32_t shown) {
    ConsoleInfo& ci = model_.consoles.at(c);
    bool reported;
    uint64_t frames = calls_.call<uint64_t>("NvlInternal_FramesShown", Expect::Ok, hex(c),
                                            [&] { return NvlInternal_FramesShown(c); }, reported);
    // After 3 updates with 1 frame seen earlier, 1 to 3 are allowed. A falling counter fails, and
    // so does 0 once an update's pixels were read back.
    if (frames < ci.framesSeen || frames > ci.updates || (shown > 0 && ci.updated && frames == 0))
        mismatch("NvlInternal_FramesShown(%s) gave %" PRIu64 " after %" PRIu64 " updates (earlier %" PRIu64 ")",
                 hex(c).c_str(), frames, ci.updates, ci.framesSeen);
    ci.framesSeen = frames;
}

// Uniform pictures survive any conversion: black stays black, every bit set
// stays white. Others are compared where the model can tell.
void Harness::checkShownPixels(ConsoleHandle c, const std::vector<uint32_t>& out) {
    const ConsoleInfo& ci = model_.consoles.at(c);
    const int64_t pixels = int64_t(ci.width) * ci.height;
    // Null when the model has no exact pixels; then just the fill test below applies.
    const std::vector<uint32_t>* want = ci.shownPixels.get();
    const uint32_t mask = shownMask(ci.format);
    ++session().framesCompared;
    session().framesExact += want != nullptr;
    for (int64_t i = 0; i < pixels; ++i) {
        uint32_t p = out[size_t(i)];
        if (want && (p & mask) != ((*want)[size_t(i)] & mask))
            mismatch("shown pixel (%" PRId64 ", %" PRId64 ") of console %s (%dx%d) is %08X, the copy makes %08X"
                     " (bits %08X compared)", i % ci.width, i / ci.width, hex(c).c_str(), ci.width, ci.height, p,
                     (*want)[size_t(i)], mask);
        // Black must be 0 in all 32 bits. For all bits set, with a mask of 00F8FCF8, both 00F8FCF8
        // and 00FFFFFF pass, but FFFFFFFF fails on its top byte. Other pictures need just a clear
        // top byte.
        bool good = ci.shown == Fill::Zero   ? p == 0
                    : ci.shown == Fill::Ones ? (p & (mask | 0xFF000000u)) == mask
                                             : (p >> 24) == 0;
        if (!good)
            mismatch("shown pixel %" PRId64 " of console %s is %08X; the picture shown was %s", i, hex(c).c_str(),
                     p, ci.shown == Fill::Zero ? "black" : ci.shown == Fill::Ones ? "all bits set" : "mixed");
    }
}

}  // namespace nvl_fuzz
