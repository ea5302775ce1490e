/*
 * Predicts how library calls should end and what a copied picture should look like, and checks
 * findings about handles and modes against earlier ones. The verdict functions depend on their
 * arguments alone, while the Model methods read and update maps shared between calls. A handle's
 * kind lives in `live` and its details in a map per kind, so both must be filled before a method
 * reaches the details with at(), which throws on a missing key. For pixels, expectedCopy rebuilds
 * the surface from byteAt, and shownMask tells which bits of the result count.
 */
#include "model.hpp"

#include <algorithm>
#include <utility>

#include "diagnostics.hpp"

namespace nvl_fuzz {

const char* kindName(Kind k) {
    // Indexed by the enumerator's value, so the order must follow Kind's.
    static const char* names[] = {"console", "format", "surface", "mode", "error"};
    return names[int(k)];
}

// Is the mask one run of set bits?
bool contiguous(uint32_t m) {
    // __builtin_ctz is undefined for 0, so this test has to come first.
    if (m == 0) return false;
    uint32_t low = m >> __builtin_ctz(m);
    // A single run moved down to bit 0 shares no bit with its successor: 0x7E0 gives 0x3F & 0x40 =
    // 0, but 0xF0F000 gives 0xF0F & 0xF10 = 0xF00.
    return (low & (low + 1)) == 0;
}

// Needs bits >= 0, as a negative shift is undefined; formatVerdict rejects other sizes before it
// asks.
bool fits(uint32_t m, int32_t bits) { return bits >= 32 || (uint64_t(m) >> bits) == 0; }

namespace {

// A channel's place in a pixel value (masks are one run of bits).
struct Channel {
    int shift = 0, width = 0;
};
Channel channelOf(uint32_t mask) { return mask ? Channel{__builtin_ctz(mask), __builtin_popcount(mask)} : Channel{}; }

// Narrows a channel by dropping its low bits, widens it by repeating its bits.
uint32_t resizeChannel(uint32_t v, int from, int to) {
    // With `from` 0 the loop below would never advance.
    if (from == 0 || to == 0) return 0;
    if (to <= from) return v >> (from - to);
    uint64_t r = 0;
    // Copies are laid from the top bit down, the last one cut off. From 5 to 8 bits, 10110 is
    // placed at shifts 3 and -2: 10110000 | 101 = 10110101.
    for (int shift = to - from; shift > -from; shift -= from) r |= shift >= 0 ? uint64_t(v) << shift : uint64_t(v) >> -shift;
    return uint32_t(r & ((uint64_t(1) << to) - 1));
}

}  // namespace

// What FormatCreate must do with these arguments.
Expect formatVerdict(int32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return Expect::Misuse;
    // No masks at all is a format of its own, good at 8 bits only; the next test would reject it,
    // so it is settled here.
    if (r == 0 && g == 0 && b == 0 && a == 0) return bits == 8 ? Expect::Ok : Expect::Misuse;
    if (r == 0 || g == 0 || b == 0) return Expect::Misuse;
    for (uint32_t m : {r, g, b})
        if (!contiguous(m) || !fits(m, bits)) return Expect::Misuse;
    if ((r & g) || (r & b) || (g & b)) return Expect::Misuse;
    if (a) {
        // Overlap is a definite misuse even when the alpha mask is also split or too wide, so it
        // is tested before the open case.
        if (a & (r | g | b)) return Expect::Misuse;
        // The alpha mask is only required not to overlap; whether it must also
        // be one run and fit in the bits is the library's choice.
        if (!contiguous(a) || !fits(a, bits)) return Expect::Either;
    }
    return Expect::Ok;
}

OptionVerdict optionVerdict(const char* text) {
    // Starts as Misuse with no option, which is what null and every unmatched text return.
    OptionVerdict v;
    if (!text) return v;
    std::string s = text;
    if (s == "windowed output") return {Expect::Ok, OptionVerdict::Windowed, 0};
    if (s == "fullscreen output") return {Expect::Ok, OptionVerdict::Fullscreen, 0};
    if (s == "centred window") return {Expect::Ok, OptionVerdict::Centred, 0};
    if (s == "vsync") return {Expect::Ok, OptionVerdict::Vsync, 0};
    if (s == "no vsync") return {Expect::Ok, OptionVerdict::NoVsync, 0};
    for (auto [prefix, what] : {std::pair{"default width ", OptionVerdict::Width},
                                std::pair{"default height ", OptionVerdict::Height},
                                std::pair{"frame rate ", OptionVerdict::FrameRate}}) {
        std::string p = prefix;
        if (s.compare(0, p.size(), p) != 0) continue;
        std::string digits = s.substr(p.size());
        // Digits only (no sign, no blanks), 1 to 16384; leading zeros are digits too.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return v;
        int64_t value = 0;
        // Capping at 2^40 keeps value * 10 within 64 bits however many digits follow, and is still
        // far above both limits, so a huge number stays rejected.
        for (char c : digits) value = std::min<int64_t>(value * 10 + (c - '0'), INT64_C(1) << 40);
        // A frame rate may be 0 to 1000; the 1 to 16384 range is for width and height.
        if (what == OptionVerdict::FrameRate ? value > 1000 : value < 1 || value > 16384) return v;
        return {Expect::Ok, what, int32_t(value)};
    }
    return v;
}

uint32_t shownMask(const FormatInfo& cf) {
    uint32_t mask = 0;
    int i = 0;
    for (uint32_t m : {cf.red, cf.green, cf.blue}) {
        int w = std::min(channelOf(m).width, 8);
        // Keeps the top w bits of each byte, red highest. RGB565 has widths 5, 6 and 5, giving
        // 0xF8FCF8; a missing channel adds nothing.
        mask |= ((0xFFu << (8 - w)) & 0xFFu) << (16 - 8 * i++);
    }
    return mask;
}

std::shared_ptr<const std::vector<uint32_t>> expectedCopy(const SurfaceInfo& si, const ConsoleInfo& ci) {
    const FormatInfo& sf = si.format;
    const FormatInfo& cf = ci.format;
    if (!si.bytesPerPixel) return nullptr;
    // An empty mask is not contiguous either, so formats without masks also end here.
    for (uint32_t m : {sf.red, sf.green, sf.blue, cf.red, cf.green, cf.blue})
        if (!contiguous(m)) return nullptr;
    Channel from[3] = {channelOf(sf.red), channelOf(sf.green), channelOf(sf.blue)};
    Channel to[3] = {channelOf(cf.red), channelOf(cf.green), channelOf(cf.blue)};
    // A wider channel would also make the shift by 8 - width below negative.
    for (const Channel& ch : to)
        if (ch.width > 8) return nullptr;
    auto out = std::make_shared<std::vector<uint32_t>>(size_t(ci.width) * size_t(ci.height));
    const size_t bpp = size_t(si.bytesPerPixel);
    for (int64_t y = 0; y < ci.height; ++y) {
        // Nearest pixel, rounded down: a surface 2 wide in a console 4 wide is read at columns 0,
        // 0, 1, 1. The result stays below the surface's size because y is below the console's.
        const int64_t sy = y * si.height / ci.height;
        for (int64_t x = 0; x < ci.width; ++x) {
            const int64_t sx = x * si.width / ci.width;
            // Rows are taken as packed, without padding, which agrees with SurfaceInfo::extent().
            const size_t at = size_t(sy * si.width + sx) * bpp;
            uint32_t value = 0;  // pixels are little-endian values of their bytes
            for (size_t k = 0; k < bpp; ++k) value |= uint32_t(byteAt(si, at + k)) << (8 * k);
            uint32_t xrgb = 0;
            for (int i = 0; i < 3; ++i) {
                uint32_t v = uint32_t((uint64_t(value) >> from[i].shift) & ((uint64_t(1) << from[i].width) - 1));
                // Left-aligned in its byte, with the low bits zero. An 8-bit 0xB7 going to 5 bits
                // becomes 0x16, then 0xB0; only the bits in shownMask can be compared.
                v = resizeChannel(v, from[i].width, to[i].width) << (8 - to[i].width);
                xrgb |= v << (16 - 8 * i);
            }
            (*out)[size_t(y * ci.width + x)] = xrgb;
        }
    }
    return out;
}

uint8_t byteAt(const SurfaceInfo& si, size_t i) {
    // Fill::Unknown takes the pattern branch too, so the byte means something only when the fill
    // is known.
    return si.fill == Fill::Zero ? 0 : si.fill == Fill::Ones ? 0xFF : patternByte(i, si.seed);
}

// i * 131 alone repeats every 256 bytes; i >> 9 adds one per 512, so with seed 0 byte 512 is 1
// where byte 0 is 0.
uint8_t patternByte(size_t i, uint8_t seed) { return uint8_t(i * 131u + seed + (i >> 9)); }

bool Model::liveAs(uint32_t h, Kind k) const {
    auto it = live.find(h);
    return it != live.end() && it->second == k;
}
std::vector<uint32_t> Model::liveOf(Kind k) const {
    std::vector<uint32_t> out;
    // The map is sorted, so handles come out in ascending order, not in order of creation.
    for (auto [h, kind] : live)
        if (kind == k) out.push_back(h);
    return out;
}
void Model::addLive(uint32_t h, Kind k, const char* op) {
    if (h == 0) mismatch("%s returned handle 0 without a report", op);
    // Must precede the assignment below, which overwrites the old kind this message names.
    if (live.count(h)) mismatch("%s returned %s, already live as a %s", op, hex(h).c_str(), kindName(live[h]));
    live[h] = k;
}
// Leaves the handle's entry in the per-kind maps. Only the first 64 destroyed handles are
// remembered until clearInput().
void Model::kill(uint32_t h) {
    live.erase(h);
    if (stale.size() < 64) stale.push_back(h);
}

void Model::noteValidity(ModeHandle m, bool valid) {
    // The mode and its console must already be in their maps. A validity of -1 means no earlier
    // finding, so there is nothing to contradict.
    ModeInfo& mi = modes.at(m);
    if (mi.valid != -1 && mi.valid != int(valid))
        mismatch("mode %s changed from %s to %s", hex(m).c_str(), mi.valid ? "valid" : "invalid",
                 valid ? "valid" : "invalid");
    mi.valid = valid;
    // Several indexes may share one handle only while it is invalid.
    if (valid && mi.indexes.size() > 1)
        mismatch("mode %s is valid but was given for %zu indexes", hex(m).c_str(), mi.indexes.size());
    ConsoleInfo& ci = consoles.at(mi.console);
    for (int32_t i : mi.indexes) {
        // Every console lists the same display's modes.
        auto [seen, fresh] = displayModeValid.emplace(i, valid);
        if (!fresh && seen->second != valid)
            mismatch("mode %d is %s for console %s but was %s for another console", i, valid ? "valid" : "invalid",
                     hex(mi.console).c_str(), seen->second ? "valid" : "invalid");
        // Valid indexes must all come before invalid ones. Once index 2 is found invalid,
        // firstInvalid is 2 and a valid index 3 is a mismatch; lastValid catches the same
        // contradiction found in the other order.
        if (valid) {
            if (i >= ci.firstInvalid)
                mismatch("mode %d of console %s is valid but mode %d was not", i, hex(mi.console).c_str(),
                         ci.firstInvalid);
            ci.lastValid = std::max(ci.lastValid, i);
        } else {
            if (i <= ci.lastValid)
                mismatch("mode %d of console %s is not valid but mode %d was", i, hex(mi.console).c_str(),
                         ci.lastValid);
            ci.firstInvalid = std::min(ci.firstInvalid, i);
        }
    }
}

// Whether a format handle may make a surface or open a console.
Expect Model::directVerdict(FormatHandle f) const {
    // Also guards the at() below, since a dead handle or one of another kind returns here.
    if (!liveAs(f, Kind::Format)) return Expect::Misuse;
    const FormatInfo& fi = formats.at(f);
    if (!fi.direct) return Expect::Misuse;
    if (fi.bits % 8 == 0) return Expect::Ok;
    return Expect::Either;  // a mode's odd-sized pixels: the library decides
}

// Keys are asked of open consoles only.
Expect Model::keyVerdict(ConsoleHandle c) const {
    // A closed console counts as misuse just like a dead handle.
    return liveAs(c, Kind::Console) && consoles.at(c).open ? Expect::Ok : Expect::Misuse;
}

const LiveError* Model::liveError(ErrorHandle e) const {
    const LiveError* found = nullptr;
    // Runs to the end so that the innermost report wins if a handle appears twice. The pointer
    // goes into `errors` and does not outlive a change to that vector; null means the error is not
    // being reported.
    for (const LiveError& le : errors)
        if (le.handle == e) found = &le;
    return found;
}

}  // namespace nvl_fuzz
