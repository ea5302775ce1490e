// Pixel formats: FormatCreate, FormatDestroy and the queries.
#include "format.hpp"

#include <bit>

#include "error.hpp"

namespace nvl {
namespace {

// Shifting out the trailing zeros leaves a solid run of ones exactly when adding 1 shares no bit
// with it: 0xF800 becomes 0x1F, and 0x1F & 0x20 is 0, while 0x0A00 becomes 5, and 5 & 6 is 4. The
// mask must not be 0, as the shift would then be by 32, which is undefined.
bool contiguous(uint32_t mask) {
    uint32_t low = mask >> std::countr_zero(mask);
    return (low & (low + 1)) == 0;
}

}  // namespace

// Stops at the first rule broken, with the reason set and `format` left untouched; `format` is
// written only just before returning true.
bool makeFormat(int32_t bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha,
                PixelFormat& format, std::string& reason) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        reason = "bits must be 8, 16, 24 or 32, not " + std::to_string(bits);
        return false;
    }
    // Four zero masks ask for an indexed format, so this case is settled before the loop below,
    // which would reject the zero red mask.
    if (red == 0 && green == 0 && blue == 0 && alpha == 0) {
        if (bits != 8) {
            reason = "a " + std::to_string(bits) +
                     "-bit format needs red, green and blue masks (only an 8-bit format can be indexed)";
            return false;
        }
        format = {8, 0, 0, 0, 0, false};
        return true;
    }
    struct Channel {
        const char* name;
        uint32_t mask;
    };
    const Channel channels[] = {{"red", red}, {"green", green}, {"blue", blue}, {"alpha", alpha}};
    // Computed in 64 bits because shifting a 32-bit 1 by 32 is undefined: 16 bits give 0xFFFF, 32
    // bits give 0xFFFFFFFF.
    const uint64_t fits = (uint64_t(1) << bits) - 1;
    for (const Channel& c : channels) {
        if (c.mask == 0) {
            // Only "alpha" starts with an a. Skipping here also keeps a zero mask away from
            // contiguous().
            if (c.name[0] == 'a') continue;  // alpha is optional
            reason = std::string(c.name) + " mask is 0 (a direct format needs red, green and blue)";
            return false;
        }
        if (c.mask & ~fits) {
            reason = std::string(c.name) + " mask " + hex(c.mask) + " does not fit in " +
                     std::to_string(bits) + " bits";
            return false;
        }
        if (!contiguous(c.mask)) {
            reason = std::string(c.name) + " mask " + hex(c.mask) + " is not contiguous";
            return false;
        }
    }
    // Compares each pair once. Red 0xF800 with green 0x0FE0 fails, as both hold bit 0x0800; an
    // absent alpha is 0 and overlaps nothing.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (channels[i].mask & channels[j].mask) {
                reason = std::string(channels[i].name) + " mask " + hex(channels[i].mask) + " overlaps " +
                         channels[j].name + " mask " + hex(channels[j].mask);
                return false;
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
            std::string reason;
            if (!makeFormat(bits, red, green, blue, alpha, format, reason)) {
                fail.set(reason);
                return 0;
            }
            // Validation and allocation are done before the lock is taken, so it is held only
            // while the format is added.
            Registry& reg = registry();
            auto object = std::make_shared<Format>(Format{format, 0});
            auto lock = reg.lock();
            FormatHandle handle = reg.formats.add(std::move(object));
            if (!handle) fail.set(Registry::exhaustedReason(Kind::Format));
            return handle;
        },
        bits, red, green, blue, alpha);
}

extern "C" NVL_API int32_t FormatDestroy(FormatHandle format) {
    return call<int32_t>(
        "FormatDestroy",
        [&](Failure& fail) -> int32_t {
            Registry& reg = registry();
            // Must stay declared above the lock: locals are destroyed in reverse order, so the
            // lock goes first.
            std::shared_ptr<Format> dead;  // freed after the lock is released
            auto lock = reg.lock();
            Format* f = reg.find<Format>(format, fail);
            if (!f) return 0;
            // Checked under the same lock that covers the removal below, so the answer still holds
            // when the format is taken out.
            if (f->ownerMode)
                return fail("format %s belongs to display mode %s and cannot be destroyed",
                            hex(format).c_str(), hex(f->ownerMode).c_str());
            dead = reg.formats.take(format);
            return 1;
        },
        format);
}

namespace {

// Runs a query on a live format.
template <class R, class Get>
R query(const char* operation, FormatHandle format, Get get) {
    // Unwraps the registry's Format so that the getters below see only its PixelFormat.
    return queryLive<Format, R>(operation, format, [&](const Format& f) { return get(f.format); });
}

}  // namespace

extern "C" NVL_API uint32_t FormatRedMask(FormatHandle format) {
    return query<uint32_t>("FormatRedMask", format, [](const PixelFormat& f) { return f.red; });
}
extern "C" NVL_API uint32_t FormatGreenMask(FormatHandle format) {
    return query<uint32_t>("FormatGreenMask", format, [](const PixelFormat& f) { return f.green; });
}
extern "C" NVL_API uint32_t FormatBlueMask(FormatHandle format) {
    return query<uint32_t>("FormatBlueMask", format, [](const PixelFormat& f) { return f.blue; });
}
// A 0 may mean an indexed format or a direct one made without alpha; FormatDirect tells them
// apart.
extern "C" NVL_API uint32_t FormatAlphaMask(FormatHandle format) {
    return query<uint32_t>("FormatAlphaMask", format, [](const PixelFormat& f) { return f.alpha; });
}
extern "C" NVL_API int32_t FormatBits(FormatHandle format) {
    return query<int32_t>("FormatBits", format, [](const PixelFormat& f) { return f.bits; });
}
extern "C" NVL_API int32_t FormatDirect(FormatHandle format) {
    return query<int32_t>("FormatDirect", format, [](const PixelFormat& f) { return f.direct ? 1 : 0; });
}
