// Formats and display modes.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "harness.hpp"
#include "nvl_internal.h"

namespace nvl_fuzz {

// Runs the library's format and display mode calls against a model of what they should do. An
// operation first works out from model_ whether its call must succeed, must be reported or may do
// either, then makes it through calls_ with that verdict. Results enter the model after a call
// without a report; modeFormat also learns from a report, which tells it that a mode is invalid.
// Modes become known through consoleMode, and their formats through modeFormat, which ties each
// one to its mode.
FormatHandle Harness::formatCreate(int32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    // Formats learned from modes share this map and count towards the limit. At the limit the
    // library is not called and 0 is returned.
    if (int(model_.formats.size()) >= kMaxFormats) return 0;
    Expect e = formatVerdict(bits, r, g, b, a);
    char args[80];
    std::snprintf(args, sizeof args, "%d, %08X, %08X, %08X, %08X", bits, r, g, b, a);
    bool reported;
    FormatHandle f = calls_.call<uint32_t>("FormatCreate", e, args, [&] { return FormatCreate(bits, r, g, b, a); },
                                    reported);
    if (reported) return 0;
    model_.addLive(f, Kind::Format, "FormatCreate");
    // One nonzero mask is enough to make a format direct: 8 bits with four zero masks is indexed,
    // 16 bits with red F800 is not.
    bool indexed = r == 0 && g == 0 && b == 0 && a == 0;
    model_.formats[f] = FormatInfo{bits, r, g, b, a, !indexed, 0};
    // The queries give back what was made.
    FormatInfo got = describe(f);
    // direct and indexed are opposites, so equal values are the failure.
    if (got.bits != bits || got.red != r || got.green != g || got.blue != b || got.alpha != a ||
        got.direct == indexed)
        mismatch("format %s reads back as %d %08X %08X %08X %08X direct %d", hex(f).c_str(), got.bits, got.red,
                 got.green, got.blue, got.alpha, got.direct);
    return f;
}

void Harness::formatDestroy(FormatHandle f) {
    // liveAs comes first, so at() is reached only for a handle the model holds as a format. A
    // nonzero ownerMode, set by checkedModeFormat, means the format belongs to a mode, and
    // destroying it is misuse just as with a dead handle.
    bool ok = model_.liveAs(f, Kind::Format) && model_.formats.at(f).ownerMode == 0, reported;
    int32_t r = calls_.call<int32_t>("FormatDestroy", ok ? Expect::Ok : Expect::Misuse, hex(f),
                              [&] { return FormatDestroy(f); }, reported);
    if (reported) return;
    if (r != 1) mismatch("FormatDestroy returned %d", r);
    // Surfaces made from the format keep their own copy of its description (see surfaceCreate), so
    // dropping this entry leaves them intact.
    model_.formats.erase(f);
    model_.kill(f);
}

void Harness::formatQuery(FormatHandle f, Query which) {
    // Indexed by Query, so the names must stand in the enumerators' order. The assertion below
    // checks their number, not their order.
    static const char* names[] = {"FormatRedMask", "FormatGreenMask", "FormatBlueMask",
                                  "FormatAlphaMask", "FormatBits", "FormatDirect"};
    static_assert(std::size(names) == size_t(Query::Direct) + 1);
    const char* name = names[int(which)];
    bool ok = model_.liveAs(f, Kind::Format), reported;
    // All six queries share one call by turning their results into uint32_t. The expected bits and
    // direct values are converted the same way below, so the comparison stays fair.
    uint32_t r = calls_.call<uint32_t>(name, ok ? Expect::Ok : Expect::Misuse, hex(f), [&]() -> uint32_t {
        switch (which) {
        case Query::Red: return FormatRedMask(f);
        case Query::Green: return FormatGreenMask(f);
        case Query::Blue: return FormatBlueMask(f);
        case Query::Alpha: return FormatAlphaMask(f);
        case Query::Bits: return uint32_t(FormatBits(f));
        default: return uint32_t(FormatDirect(f));
        }
    }, reported);
    // Without a live format there is no entry for at() to find, so a misuse ends here as well.
    if (reported || !ok) return;
    const FormatInfo& fi = model_.formats.at(f);
    uint32_t want = which == Query::Red     ? fi.red
                    : which == Query::Green ? fi.green
                    : which == Query::Blue  ? fi.blue
                    : which == Query::Alpha ? fi.alpha
                    : which == Query::Bits  ? uint32_t(fi.bits)
                                            : uint32_t(fi.direct);
    // FormatDirect is compared as a truth value, so any nonzero answer means direct. The other
    // queries must match bit for bit.
    if (which == Query::Direct ? (r != 0) != fi.direct : r != want)
        mismatch("%s(%s) gave %08X, the format has %08X", name, hex(f).c_str(), r, want);
}

ModeHandle Harness::consoleMode(ConsoleHandle c, int32_t index) {
    // An index past the end of the display's modes is no misuse: from 0 up a mode is expected
    // back, and its validity is learned separately.
    bool ok = model_.liveAs(c, Kind::Console) && index >= 0, reported;
    ModeHandle m = calls_.call<uint32_t>("ConsoleMode", ok ? Expect::Ok : Expect::Misuse,
                                  hex(c) + ", " + std::to_string(index),
                                  [&] { return ConsoleMode(c, index); }, reported);
    if (reported) return 0;
    ConsoleInfo& ci = model_.consoles.at(c);
    auto known = ci.modeAt.find(index);
    // The same console and index must give the same handle again, and then there is nothing new to
    // record.
    if (known != ci.modeAt.end()) {
        if (known->second != m)
            mismatch("ConsoleMode(%s, %d) gave %s, earlier %s", hex(c).c_str(), index, hex(m).c_str(),
                     hex(known->second).c_str());
        return m;
    }
    auto mode = model_.modes.find(m);
    // Several indexes may lead to one handle, which then collects them all in its indexes. A known
    // handle is wrong only when it belongs to another console.
    if (mode == model_.modes.end()) {
        model_.addLive(m, Kind::Mode, "ConsoleMode");
        model_.modes[m] = ModeInfo{c, {}, -1, 0};
    } else if (mode->second.console != c) {
        mismatch("ConsoleMode(%s, %d) gave %s, a mode of console %s", hex(c).c_str(), index, hex(m).c_str(),
                 hex(mode->second.console).c_str());
    }
    ci.modeAt[index] = m;
    ModeInfo& mi = model_.modes.at(m);
    mi.indexes.insert(index);
    if (mi.valid != -1) model_.noteValidity(m, mi.valid);  // rechecks order with the new index
    return m;
}

void Harness::modeValid(ModeHandle m) {
    bool live = model_.liveAs(m, Kind::Mode), reported;
    // 0 is never a live mode, yet it is an accepted argument here: the answer must be 0, without a
    // report.
    int32_t r = calls_.call<int32_t>("ModeValid", live || m == 0 ? Expect::Ok : Expect::Misuse, hex(m),
                              [&] { return ModeValid(m); }, reported);
    if (reported) return;
    if (m == 0) {
        if (r != 0) mismatch("ModeValid(0) gave %d", r);
        return;
    }
    model_.noteValidity(m, r != 0);
}

// Reads a format's description back through the queries (all must work).
FormatInfo Harness::describe(FormatHandle f) {
    // The queries tell nothing about ownership, so ownerMode is left to the caller.
    FormatInfo fi;
    bool reported;
    std::string h = hex(f);
    fi.bits = calls_.call<int32_t>("FormatBits", Expect::Ok, h, [&] { return FormatBits(f); }, reported);
    fi.red = calls_.call<uint32_t>("FormatRedMask", Expect::Ok, h, [&] { return FormatRedMask(f); }, reported);
    fi.green = calls_.call<uint32_t>("FormatGreenMask", Expect::Ok, h, [&] { return FormatGreenMask(f); }, reported);
    fi.blue = calls_.call<uint32_t>("FormatBlueMask", Expect::Ok, h, [&] { return FormatBlueMask(f); }, reported);
    fi.alpha = calls_.call<uint32_t>("FormatAlphaMask", Expect::Ok, h, [&] { return FormatAlphaMask(f); }, reported);
    fi.direct = calls_.call<int32_t>("FormatDirect", Expect::Ok, h, [&] { return FormatDirect(f); }, reported) != 0;
    return fi;
}

void Harness::modeFormat(ModeHandle m) {
    Expect e = Expect::Misuse;
    if (model_.liveAs(m, Kind::Mode)) {
        int v = model_.modes.at(m).valid;
        // A valid of 1 must give a format, 0 must be reported, and -1, not yet known, allows both.
        e = v == 1 ? Expect::Ok : v == 0 ? Expect::Misuse : Expect::Either;
    }
    bool reported;
    FormatHandle f = calls_.call<uint32_t>("ModeFormat", e, hex(m), [&] { return ModeFormat(m); }, reported);
    if (e == Expect::Either) {
        // Learn the validity; the procedure may have destroyed the console meanwhile.
        if (model_.modes.count(m)) model_.noteValidity(m, !reported);
    }
    if (reported) return;
    ModeInfo& mi = model_.modes.at(m);
    // The first format is kept for the mode's life; later calls must repeat its handle and do not
    // read it back again.
    if (mi.format) {
        if (mi.format != f)
            mismatch("ModeFormat(%s) gave %s, earlier %s", hex(m).c_str(), hex(f).c_str(), hex(mi.format).c_str());
        return;
    }
    model_.addLive(f, Kind::Format, "ModeFormat");
    mi.format = f;
    model_.formats[f] = checkedModeFormat(m, f);
}

// A mode's new format, read back: the same for the same mode of every
// console, and a description of real pixels.
FormatInfo Harness::checkedModeFormat(ModeHandle m, FormatHandle f) {
    const ModeInfo& mi = model_.modes.at(m);
    FormatInfo fi = describe(f);
    // Cleared so that the record shared between consoles is not tied to one console's mode. The
    // returned copy gets its owner further down.
    fi.ownerMode = 0;
    if (mi.indexes.size() == 1) {  // the same mode of the display has the same format for every console
        // emplace keeps an entry that is already there, so later consoles are compared with the
        // first format seen for this index.
        auto [seen, fresh] = model_.displayModeFormat.emplace(*mi.indexes.begin(), fi);
        const FormatInfo& o = seen->second;
        if (!fresh && (o.bits != fi.bits || o.red != fi.red || o.green != fi.green || o.blue != fi.blue ||
                       o.alpha != fi.alpha || o.direct != fi.direct))
            mismatch("mode %d's format is %d bits %08X %08X %08X %08X, for another console %d bits %08X %08X %08X %08X",
                     *mi.indexes.begin(), fi.bits, fi.red, fi.green, fi.blue, fi.alpha, o.bits, o.red, o.green,
                     o.blue, o.alpha);
    }
    fi.ownerMode = m;
    // The mode's format describes real pixels.
    if (fi.direct) {
        // 16 bits with F800, 07E0 and 001F passes the range and overlap tests, leaving the union
        // FFFF to be held against 16 bits. Alpha may be 0, and its overlap with the colours is not
        // tested here.
        if (fi.bits < 1 || fi.bits > 32 || !fi.red || !fi.green || !fi.blue || (fi.red & fi.green) ||
            (fi.red & fi.blue) || (fi.green & fi.blue) || !fits(fi.red | fi.green | fi.blue | fi.alpha, fi.bits))
            mismatch("ModeFormat(%s): direct format %d bits %08X %08X %08X %08X is not a pixel layout",
                     hex(m).c_str(), fi.bits, fi.red, fi.green, fi.blue, fi.alpha);
    } else if (fi.bits < 1 || fi.bits > 8 || fi.red || fi.green || fi.blue || fi.alpha) {
        mismatch("ModeFormat(%s): indexed format with %d bits and masks", hex(m).c_str(), fi.bits);
    }
    return fi;
}

}  // namespace nvl_fuzz
