// Pixel formats: FormatCreate, FormatDestroy and the queries.
#include "format.hpp"

#include <bit>

#include "error.hpp"

namespace nvl {
namespace {

// Shifts the mask down until its lowest set bit is bit 0. An unbroken run of ones then shares no
// bit with itself plus one: 0xF800 becomes 0x1F, and 0x1F & 0x20 is 0, while 0xF0F & 0xF10 leaves
// 0xF00. The mask must not be 0, since the shift would then be by 32, which is undefined for a
// 32-bit value.
bool contiguous(uint32_t mask) {
    uint32_t low = mask >> std::countr_zero(mask);
    return (low & (low + 1)) == 0;
}

}  // namespace

// Writes `format` only on success; on failure it is left as it was and `fail` holds the reason.
// The first broken rule is the one reported.
bool makeFormat(int32_t bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha,
                PixelFormat& format, Failure& fail) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return fail("bits must be 8, 16, 24 or 32, not %d", bits);
    }
    // Four zero masks ask for an indexed format. With only alpha set, this is skipped and the red
    // check below fails.
    if (red == 0 && green == 0 && blue == 0 && alpha == 0) {
        if (bits != 8) {
            return fail("a %d-bit format needs red, green and blue masks (only an 8-bit format can be indexed)", bits);
        }
        format = {8, 0, 0, 0, 0, false};
        return true;
    }
    struct Channel {
        const char* name;
        uint32_t mask;
    };
    const Channel channels[] = {{"red", red}, {"green", green}, {"blue", blue}, {"alpha", alpha}};
    // Computed in 64 bits because `bits` may be 32, a shift too wide for a uint32_t; 16 bits give
    // 0xFFFF.
    const uint64_t fits = (uint64_t(1) << bits) - 1;
    for (const Channel& c : channels) {
        // Zero masks must be dealt with before contiguous(), which cannot take them.
        if (c.mask == 0) {
            if (c.name[0] == 'a') continue;  // alpha is optional
            return fail("%s mask is 0 (a direct format needs red, green and blue)", c.name);
        }
        if (c.mask & ~fits) {
            return fail("%s mask %s does not fit in %d bits", c.name, hex(c.mask).c_str(), bits);
        }
        if (!contiguous(c.mask)) {
            return fail("%s mask %s is not contiguous", c.name, hex(c.mask).c_str());
        }
    }
    // Compares each pair once. Red 0xF800 and green 0x0FE0 fail, sharing 0x0800; an absent alpha
    // of 0 overlaps nothing.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (channels[i].mask & channels[j].mask) {
                return fail("%s mask %s overlaps %s mask %s", channels[i].name, hex(channels[i].mask).c_str(),
                            channels[j].name, hex(channels[j].mask).c_str());
            }
    format = {bits, red, green, blue, alpha, true};
    return true;
}

}  // namespace nvl

using namespace nvl;

extern "C" NVL_API FormatHandle FormatCreate(int32_t bits, uint32_t red, uint32_t green, uint32_t blue,
                                             uint32_t alpha) {
    return call<FormatHandle>(
        "FormatCreate",
        [&](Failure& fail) -> FormatHandle {
            PixelFormat format;
            if (!makeFormat(bits, red, green, blue, alpha, format, fail)) return 0;
            Registry& reg = registry();
            // Allocated before the lock is taken, so the registry's mutex is not held for it.
            auto object = std::make_shared<Format>(Format{format, 0});
            auto lock = reg.lock();
            FormatHandle handle = reg.formats.add(std::move(object));
            if (!handle) fail.set(Registry::exhaustedReason(Kind::Format));
            return handle;
        },
        bits, red, green, blue, alpha);
}

extern "C" NVL_API int32_t FormatDestroy(FormatHandle format) {
    // Declared outside the lambda so that it outlives the withLive() call.
    std::shared_ptr<Format> dead;  // freed after the lock is released
    return withLive<Format, int32_t>(
        "FormatDestroy",
        [&](Format& f, Failure& fail) -> int32_t {
            // A nonzero `ownerMode` is the handle of the display mode that owns this format; such
            // formats leave the registry with their mode, through dropModes().
            if (f.ownerMode)
                return fail("format %s belongs to display mode %s and cannot be destroyed", hex(format).c_str(),
                            hex(f.ownerMode).c_str());
            dead = registry().formats.take(format);
            return 1;
        },
        format);
}

namespace {

// Runs a query on a live format.
template <class R, class Get>
R query(const char* operation, FormatHandle format, Get get) {
    return withLive<Format, R>(operation, [&](const Format& f) { return get(f.format); }, format);
}

}  // namespace

// 0 for an indexed format, whose masks are all 0.
extern "C" NVL_API uint32_t FormatRedMask(FormatHandle format) {
    return query<uint32_t>("FormatRedMask", format, [](const PixelFormat& f) { return f.red; });
}
extern "C" NVL_API uint32_t FormatGreenMask(FormatHandle format) {
    return query<uint32_t>("FormatGreenMask", format, [](const PixelFormat& f) { return f.green; });
}
extern "C" NVL_API uint32_t FormatBlueMask(FormatHandle format) {
    return query<uint32_t>("FormatBlueMask", format, [](const PixelFormat& f) { return f.blue; });
}
// 0 also for a direct format made without alpha.
extern "C" NVL_API uint32_t FormatAlphaMask(FormatHandle format) {
    return query<uint32_t>("FormatAlphaMask", format, [](const PixelFormat& f) { return f.alpha; });
}
extern "C" NVL_API int32_t FormatBits(FormatHandle format) {
    return query<int32_t>("FormatBits", format, [](const PixelFormat& f) { return f.bits; });
}
extern "C" NVL_API int32_t FormatDirect(FormatHandle format) {
    return query<int32_t>("FormatDirect", format, [](const PixelFormat& f) { return f.direct ? 1 : 0; });
}
