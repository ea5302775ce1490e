// One console window as the engine thread holds it: SDL window, renderer,
// texture and the frame last taken, and how it is drawn. Touched only on the
// engine thread. Internal to the display folder.
#pragma once

#include "common.hpp"
#include "x11_frames.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace nvl::display::detail {

// One window as the engine thread holds it. Members are destroyed in reverse:
// texture, then renderer, then window.
struct Native {
    std::shared_ptr<Shared> shared;
    WindowOptions options;
    SdlPtr<SDL_Window> window;
    SdlPtr<SDL_Renderer> renderer;
    SdlPtr<SDL_Texture> texture;
    Uint32 textureFormat = SDL_PIXELFORMAT_UNKNOWN;
    bool convert = false;  // the texture is XRGB8888, fed converted frames
    Bytes frame;           // the frame last taken from the mailbox, in the texture's format
    bool haveFrame = false;
    // Set by the event pump, acted on when the thread next serves the
    // window: events may arrive in the middle of an upload or a render.
    bool dirty = false;  // exposed or resized: draw it again
    bool lost = false;   // the render device was reset: make the texture again
    // SDL 2.26 on Wayland: presents made before the compositor has mapped the
    // window can be lost (it shows black and asks for nothing more), so the
    // window is drawn again when it is placed and when it gains focus.
    bool onWayland = false;
    // SDL's software renderer draws into the window's framebuffer in plain
    // memory; a frame that fills the window 1:1 in the framebuffer's format
    // is copied straight there (showDirect), and the texture is brought up to
    // date only when something draws from it again (stale).
    bool software = false;
    bool stale = false;
    // The frame buffers shared with the X server (x11_frames.hpp), or null.
    // Destroyed first of all, while the window and the connection are up.
    std::unique_ptr<X11Frames> x11;

    size_t pixelCount() const { return size_t(options.width) * size_t(options.height); }
    int pitch() const { return options.width * (convert ? 4 : options.layout.bytesPerPixel()); }

    // Where the console's pixels go in the output: scaled to fit, aspect kept,
    // centred between black bars.
    SDL_Rect destination(int& ow, int& oh) const {
        ow = oh = 0;
        SDL_GetRendererOutputSize(renderer.get(), &ow, &oh);
        const int w = options.width, h = options.height;
        if (ow <= 0 || oh <= 0) return {0, 0, w, h};
        SDL_Rect r;
        if (int64_t(ow) * h <= int64_t(oh) * w) {  // width limits
            r.w = ow;
            r.h = int(std::max<int64_t>(1, (int64_t(ow) * h + w / 2) / w));
        } else {
            r.h = oh;
            r.w = int(std::max<int64_t>(1, (int64_t(oh) * w + h / 2) / h));
        }
        r.x = (ow - r.w) / 2;
        r.y = (oh - r.h) / 2;
        return r;
    }
    SDL_Rect destination() const {
        int ow, oh;
        return destination(ow, oh);
    }

    // Draws the window's contents, calling before() ahead of each full pass
    // over the output (the bars, the frame), which SDL is made to do then.
    template <class Before>
    void draw(Before before) {
        int ow, oh;
        const SDL_Rect dst = destination(ow, oh);
        if (!haveFrame || dst.x > 0 || dst.y > 0 || dst.w < ow || dst.h < oh) {
            before();
            SDL_SetRenderDrawColor(renderer.get(), 0, 0, 0, 255);
            SDL_RenderClear(renderer.get());
            SDL_RenderFlush(renderer.get());
        }
        if (haveFrame) {
            before();
            SDL_RenderCopy(renderer.get(), texture.get(), nullptr, &dst);
            SDL_RenderFlush(renderer.get());
        }
    }

    // The texture in the format chosen when the window opened.
    bool makeTexture();

    // A streaming texture in the layout's own SDL format where its channels
    // are 8 bits wide and SDL has that format, or else in XRGB8888 fed by
    // toXrgb.
    bool chooseTexture();

    // Reads back what the window shows, at the console's size.
    bool readBack(std::vector<uint32_t>& out);
};

// How many bytes of a title fit kMaxTitleBytes, cut before a character
// (UTF-8) rather than inside one.
size_t fittingTitleLength(const std::string& title);

// Opens a window on the engine thread, with its frame buffers; null, with the
// reason in `fail`, on failure.
std::unique_ptr<Native> openNative(const WindowOptions& options, Shared& shared, Failure& fail);

}  // namespace nvl::display::detail
