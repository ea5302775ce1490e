// Display modes: ConsoleMode, ModeValid, ModeFormat. A console lists its
// display's modes once, at its first ConsoleMode(), and keeps one handle per
// mode plus one "end" handle past the last; all of them, and the formats
// they own, die with the console.
#include "console.hpp"
#include "error.hpp"

namespace nvl {

void dropModes(Registry& reg, Console& console) noexcept {
    // Erased under the lock: a mode and its format are small, and moving
    // them out to free them later would need memory of its own, which a
    // destroy must never need.
    auto dropOne = [&](uint32_t handle) {
        if (const Mode* mode = reg.modes.get(handle); mode && mode->format) reg.formats.erase(mode->format);
        reg.modes.erase(handle);
    };
    for (uint32_t handle : console.modeHandles) dropOne(handle);
    if (console.endMode) dropOne(console.endMode);
    console.modeHandles.clear();
    console.endMode = 0;
    console.modesListed = false;
}

}  // namespace nvl

using namespace nvl;

namespace {

ModeHandle modeAt(const Console& c, int32_t index) {
    return size_t(index) < c.modeHandles.size() ? c.modeHandles[size_t(index)] : c.endMode;
}

}  // namespace

extern "C" NVL_API ModeHandle ConsoleMode(ConsoleHandle console, int32_t index) {
    return call<ModeHandle>(
        "ConsoleMode",
        [&](Failure& fail) -> ModeHandle {
            Registry& reg = registry();
            {
                auto lock = reg.lock();
                Console* c = reg.find<Console>(console, fail);
                if (!c) return 0;
                if (index < 0) return fail("index must be 0 or more, not %d", index);
                if (c->modesListed) return modeAt(*c, index);
            }
            // The first listing may start the display engine: not under the lock.
            std::vector<display::Mode> listed;
            Failure why;
            if (!display::listModes(listed, why)) {
                fail.set(why.reason());  // the display's reason names what failed
                return 0;
            }

            auto lock = reg.lock();
            Console* c = reg.find<Console>(console, fail);  // destroyed meanwhile?
            if (!c) return 0;
            if (!c->modesListed) {  // another call may have listed them meanwhile
                // Every allocation first: the console lists all its modes or none.
                std::vector<std::shared_ptr<Mode>> objects;
                objects.reserve(listed.size() + 1);
                for (const display::Mode& m : listed) objects.push_back(std::make_shared<Mode>(Mode{console, true, m, 0}));
                objects.push_back(std::make_shared<Mode>(Mode{console, false, {}, 0}));
                std::vector<uint32_t> handles = reg.modes.addAll(objects);
                if (handles.empty()) {
                    fail.set(Registry::exhaustedReason(Kind::Mode));
                    return 0;
                }
                c->endMode = handles.back();
                handles.pop_back();
                c->modeHandles = std::move(handles);
                c->modesListed = true;
            }
            return modeAt(*c, index);
        },
        console, index);
}

extern "C" NVL_API int32_t ModeValid(ModeHandle mode) {
    if (mode == 0) {  // "no mode" is an answer here, not a misuse
        if (trace::enabled()) trace::line("ModeValid", "0x00000000", "0", nullptr);
        return 0;
    }
    return withLive<Mode, int32_t>("ModeValid", [](const Mode& m) { return m.valid ? 1 : 0; }, mode);
}

extern "C" NVL_API FormatHandle ModeFormat(ModeHandle mode) {
    return withLive<Mode, FormatHandle>(
        "ModeFormat",
        [&](Mode& m, Failure& fail) -> FormatHandle {
            if (!m.valid) return fail("mode %s is past the last display mode", hex(mode).c_str());
            if (m.format) return m.format;
            m.format = registry().formats.add(std::make_shared<Format>(Format{m.mode.format, mode}));
            if (!m.format) fail.set(Registry::exhaustedReason(Kind::Format));
            return m.format;
        },
        mode);
}
