// Console windows on the engine thread: their SDL objects, texture format,
// read-back, and opening them.
#include "native.hpp"

#include "convert.hpp"
#include "trace.hpp"
#include "x11_frames.hpp"
#include "x11_placement.hpp"

#include <bit>
#include <cstring>

namespace nvl::display::detail {

// Converts a frame in a window's layout to XRGB8888 by the library's own rule
// (convert.hpp: narrow channels widened by repeating their bits). SDL widens
// them its own way (565 white would show as 0xFFFEFF), so every layout whose
// colour channels are not all 8 bits wide is converted here.
void toXrgb(const PixelFormat& layout, int32_t width, int32_t height, const uint8_t* src, void* dst) {
    convertScaled({reinterpret_cast<const std::byte*>(src), width, height, layout}, static_cast<std::byte*>(dst),
                  width, height, PixelFormat{});  // XRGB8888
}

namespace {

// Whether SDL may take a layout's frames as they are: each colour channel is
// 8 bits wide, so no widening rule of SDL's is involved.
bool eightBitChannels(const PixelFormat& layout) {
    return std::popcount(layout.red) == 8 && std::popcount(layout.green) == 8 && std::popcount(layout.blue) == 8;
}

// The SDL pixel format that matches a layout exactly, or UNKNOWN.
Uint32 sdlFormatOf(const PixelFormat& layout) {
    const Uint32 format = SDL_MasksToPixelFormatEnum(layout.bits, layout.red, layout.green, layout.blue, layout.alpha);
    if (format == SDL_PIXELFORMAT_UNKNOWN || SDL_ISPIXELFORMAT_INDEXED(format) || SDL_ISPIXELFORMAT_FOURCC(format))
        return SDL_PIXELFORMAT_UNKNOWN;
    int bpp = 0;
    Uint32 r = 0, g = 0, b = 0, a = 0;
    if (!SDL_PixelFormatEnumToMasks(format, &bpp, &r, &g, &b, &a)) return SDL_PIXELFORMAT_UNKNOWN;
    if (r != layout.red || g != layout.green || b != layout.blue || a != layout.alpha ||
        int(SDL_BYTESPERPIXEL(format)) != layout.bytesPerPixel())
        return SDL_PIXELFORMAT_UNKNOWN;
    return format;
}

}  // namespace

size_t fittingTitleLength(const std::string& title) {
    if (title.size() <= kMaxTitleBytes) return title.size();
    size_t n = kMaxTitleBytes;  // title[n] is the first byte left out
    for (int back = 0; back < 3 && n > 0 && (uint8_t(title[n]) & 0xC0) == 0x80; ++back) --n;
    return n;
}

bool Native::makeTexture() {
    texture.reset(SDL_CreateTexture(renderer.get(), textureFormat, SDL_TEXTUREACCESS_STREAMING, options.width,
                                    options.height));
    if (!texture) return false;
    // The console shows colour only: an alpha channel must not blend.
    SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_NONE);
    return true;
}

bool Native::chooseTexture() {
    textureFormat =
        eightBitChannels(options.layout) ? sdlFormatOf(options.layout) : Uint32(SDL_PIXELFORMAT_UNKNOWN);
    if (textureFormat != SDL_PIXELFORMAT_UNKNOWN && makeTexture()) return true;
    convert = true;
    textureFormat = SDL_PIXELFORMAT_XRGB8888;
    return makeTexture();
}

bool Native::readBack(std::vector<uint32_t>& out) {
    if (!haveFrame) return false;
    const int w = options.width, h = options.height;
    out.assign(pixelCount(), 0);
    const SDL_Rect dst = destination();
    bool ok = false;
    if (dst.w >= w && dst.h >= h) {
        // The window shows the frame at least 1:1: read the shown area and
        // sample each console pixel at its centre.
        std::vector<uint32_t> shown(size_t(dst.w) * size_t(dst.h));
        draw([] {});
        ok = SDL_RenderReadPixels(renderer.get(), &dst, SDL_PIXELFORMAT_XRGB8888, shown.data(), dst.w * 4) == 0;
        SDL_RenderPresent(renderer.get());  // a read-back must not leave the window half drawn
        if (ok) {
            for (int y = 0; y < h; ++y) {
                const size_t sy = (size_t(2 * y + 1) * size_t(dst.h)) / size_t(2 * h);
                for (int x = 0; x < w; ++x) {
                    const size_t sx = (size_t(2 * x + 1) * size_t(dst.w)) / size_t(2 * w);
                    out[size_t(y) * w + x] = shown[sy * size_t(dst.w) + sx] & 0x00FFFFFFu;
                }
            }
        }
    }
    if (!ok) {
        // Window smaller than the console (or read-back unsupported):
        // render the frame 1:1 into a target texture and read that.
        SdlPtr<SDL_Texture> target(
            SDL_CreateTexture(renderer.get(), SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_TARGET, w, h));
        if (target && SDL_SetRenderTarget(renderer.get(), target.get()) == 0) {
            SDL_RenderCopy(renderer.get(), texture.get(), nullptr, nullptr);
            ok = SDL_RenderReadPixels(renderer.get(), nullptr, SDL_PIXELFORMAT_XRGB8888, out.data(), w * 4) == 0;
            SDL_SetRenderTarget(renderer.get(), nullptr);
            for (auto& p : out) p &= 0x00FFFFFFu;
        }
    }
    if (!ok) {
        // Last resort: the frame itself, converted.
        if (convert) {
            std::memcpy(out.data(), frame.get(), pixelCount() * 4);
        } else {
            toXrgb(options.layout, options.width, options.height, frame.get(), out.data());
        }
    }
    return true;
}

std::unique_ptr<Native> openNative(const WindowOptions& options, Shared& shared, Failure& fail) {
    auto native = std::make_unique<Native>();
    native->options = options;
    // A windowed console goes where the window manager places it (clear of
    // the windows already there, where it can) unless it asks for the
    // screen's centre; it is shown once the manager may place it.
    const bool managerPlaces = !options.fullscreen && !options.centred;
    Uint32 flags = managerPlaces ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    const int anywhere = options.centred ? int(SDL_WINDOWPOS_CENTERED) : int(SDL_WINDOWPOS_UNDEFINED);
    SDL_Rect place{anywhere, anywhere, options.width, options.height};
    if (options.fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        // On X11 the window manager makes a window fullscreen; where there is
        // none (a bare X server), the window keeps the geometry it was made
        // with, so it is made covering the desktop from the start.
        SDL_Rect desktop;
        if (SDL_GetDisplayBounds(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0) place = desktop;
    } else {
        flags |= SDL_WINDOW_RESIZABLE;
    }
    native->window.reset(SDL_CreateWindow(options.title.c_str(), place.x, place.y, place.w, place.h, flags));
    if (!native->window) {
        return fail("cannot create the window: %s", sdlReason().c_str());
    }
    if (managerPlaces) {
        letWindowManagerPlace(native->window.get());
        SDL_ShowWindow(native->window.get());
    }
    // SDL's software renderer where the video driver gives windows a
    // framebuffer in plain memory (X11: shared memory; offscreen): no GL stack
    // and its threads in the process, and the console scales only by nearest
    // neighbour. SDL 2.26's Wayland driver has none, so there SDL's first
    // accelerated renderer draws (OpenGL: a GPU's, or Mesa's llvmpipe on the
    // CPU). SDL_RENDER_DRIVER names another renderer for either.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool framebuffer = !driver || std::strcmp(driver, "wayland") != 0;
    native->onWayland = !framebuffer;
    // Where the software renderer failed for want of memory, no other is
    // tried: on X11 that would load a GL driver, with less memory still.
    std::string softwareFailed;
    if (framebuffer) {
        // The framebuffer first, on its own (where no other renderer is
        // named): when it cannot be made, the software renderer says only
        // "Couldn't find matching render driver", not why.
        const char* named = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
        if ((!named || !*named || SDL_strcasecmp(named, "software") == 0) && !SDL_GetWindowSurface(native->window.get()))
            softwareFailed = sdlReason();
        else
            native->renderer.reset(SDL_CreateRenderer(native->window.get(), -1, SDL_RENDERER_SOFTWARE));
        if (!native->renderer && softwareFailed.empty()) softwareFailed = sdlReason();
    }
    if (!native->renderer && !sdlOutOfMemory(softwareFailed))
        native->renderer.reset(SDL_CreateRenderer(native->window.get(), -1, 0));
    if (!native->renderer) {
        return fail("cannot create a renderer: %s",
                    softwareFailed.empty() ? sdlReason().c_str() : softwareFailed.c_str());
    }
    SDL_RendererInfo info{};
    native->software = SDL_GetRendererInfo(native->renderer.get(), &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
    if (trace::enabled())
        trace::writeLine({"nvl trace: ConsoleOpen: video driver ", driver ? driver : "?", ", renderer ",
                          info.name ? info.name : "?"});
    if (!native->chooseTexture()) {
        return fail("cannot create the console's texture: %s", sdlReason().c_str());
    }
    // Vsync from the renderer where it has it. Not from the software
    // renderer: SDL would sleep in its presents, on the thread that serves
    // the events; the console paces its updates at the refresh rate instead.
    if (options.vsync && !native->software && SDL_RenderSetVSync(native->renderer.get(), 1) == 0 &&
        SDL_GetRendererInfo(native->renderer.get(), &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC))
        shared.vsync = true;
    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(native->window.get());
    if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0 && mode.refresh_rate > 0)
        shared.refreshRate = mode.refresh_rate;
    // Three frames circulate (see Shared); their contents are written before
    // they are read, so they are not cleared.
    shared.layout = options.layout;
    shared.width = options.width;
    shared.height = options.height;
    shared.convert = native->convert;
    shared.frameBytes = native->pixelCount() * size_t(native->convert ? 4 : options.layout.bytesPerPixel());
    // On X11 with the software renderer they are shared with the X server
    // where its visual takes the frames as they are: a frame that fills the
    // window 1:1 is then shown from where the caller wrote it, with no copy.
    if (native->software && !native->convert && framebuffer)
        native->x11 = X11Frames::make(native->window.get(), native->textureFormat, options.width, options.height,
                                      shared.frameBytes);
    if (native->x11) {
        const auto& memory = native->x11->memory();
        shared.frameMemory = memory;
        native->frame = borrowedFrame(memory->data[0]);
        shared.mailbox = borrowedFrame(memory->data[1]);
        shared.spare = borrowedFrame(memory->data[2]);
    } else {
        native->frame = ownedFrame(shared.frameBytes);
        shared.mailbox = ownedFrame(shared.frameBytes);
        shared.spare = ownedFrame(shared.frameBytes);
    }
    native->dirty = true;  // black until the first frame
    return native;
}

}  // namespace nvl::display::detail
