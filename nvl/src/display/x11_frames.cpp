#include "x11_frames.hpp"

#include <SDL_syswm.h>

#include <bit>
#include <cstring>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <sys/ipc.h>
#include <sys/shm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#endif

namespace nvl::display::detail {

ShmMemory::~ShmMemory() {
#if defined(SDL_VIDEO_DRIVER_X11)
    for (uint8_t* p : data)
        if (p) shmdt(p);
#endif
}

#if defined(SDL_VIDEO_DRIVER_X11)

struct X11Frames::Impl {
    Display* display = nullptr;
    ::Window window = 0;
    GC gc = nullptr;
    int width = 0, height = 0;
    std::array<XShmSegmentInfo, ShmMemory::kFrames> segments{};
    std::array<XImage*, ShmMemory::kFrames> images{};
    std::array<bool, ShmMemory::kFrames> attached{};

    ~Impl() {
        bool any = false;
        for (size_t i = 0; i < images.size(); ++i) {
            if (attached[i]) {
                XShmDetach(display, &segments[i]);
                any = true;
            }
            if (images[i]) {
                images[i]->data = nullptr;  // the memory is ShmMemory's
                XDestroyImage(images[i]);
            }
        }
        if (gc) XFreeGC(display, gc);
        // The server lets go of the segments before the memory may go.
        if (any || gc) XSync(display, False);
    }
};

namespace {

// XShmAttach fails with an X error, not a result, where the server cannot
// reach this process's memory: caught here for the attach alone, as SDL does
// for its own framebuffer, instead of Xlib's default handler ending the
// process. Set and read on the engine thread only.
bool attachFailed = false;
int onAttachError(Display*, XErrorEvent*) {
    attachFailed = true;
    return 0;
}

// A server on this machine (":0", "unix:0"), which can read its clients'
// shared memory; a remote one cannot.
bool localServer(Display* display) {
    const char* name = DisplayString(display);
    return name && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
}

}  // namespace

X11Frames::X11Frames(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Frames::~X11Frames() = default;

std::unique_ptr<X11Frames> X11Frames::make(SDL_Window* window, Uint32 sdlFormat, int width, int height,
                                           size_t frameBytes) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    Display* display = info.info.x11.display;
    if (!display || !localServer(display) || !XShmQueryExtension(display)) return nullptr;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, info.info.x11.window, &attributes) || !attributes.visual) return nullptr;
    // The visual must take the frame's pixels as they are.
    int bpp = 0;
    Uint32 red = 0, green = 0, blue = 0, alpha = 0;
    if (!SDL_PixelFormatEnumToMasks(sdlFormat, &bpp, &red, &green, &blue, &alpha)) return nullptr;
    const Visual* visual = attributes.visual;
    if (visual->red_mask != red || visual->green_mask != green || visual->blue_mask != blue) return nullptr;
    // No alpha in the window (a 32-bit visual would take the frame's unused
    // byte as its alpha, and a compositor would show the window through).
    if (attributes.depth != std::popcount(red | green | blue)) return nullptr;

    auto impl = std::make_unique<Impl>();
    impl->display = display;
    impl->window = info.info.x11.window;
    impl->width = width;
    impl->height = height;
    auto memory = std::make_shared<ShmMemory>();
    const size_t rowBytes = frameBytes / size_t(height);
    for (size_t i = 0; i < ShmMemory::kFrames; ++i) {
        XShmSegmentInfo& segment = impl->segments[i];
        XImage* image = XShmCreateImage(display, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr,
                                        &segment, unsigned(width), unsigned(height));
        if (!image) return nullptr;
        impl->images[i] = image;
        // The image must lay pixels out as the frame does: same size per
        // pixel, rows exactly one frame row apart, this machine's byte order.
        const int native = SDL_BYTEORDER == SDL_LIL_ENDIAN ? LSBFirst : MSBFirst;
        if (image->bits_per_pixel != int(SDL_BYTESPERPIXEL(sdlFormat)) * 8 ||
            size_t(image->bytes_per_line) != rowBytes || image->byte_order != native)
            return nullptr;
        memory->ids[i] = shmget(IPC_PRIVATE, frameBytes, IPC_CREAT | 0600);
        if (memory->ids[i] < 0) return nullptr;
        void* at = shmat(memory->ids[i], nullptr, 0);
        // Removed now: it goes when both sides have detached, even if this
        // process ends without detaching.
        shmctl(memory->ids[i], IPC_RMID, nullptr);
        if (at == reinterpret_cast<void*>(-1)) return nullptr;
        memory->data[i] = static_cast<uint8_t*>(at);
        segment.shmid = memory->ids[i];
        segment.shmaddr = image->data = static_cast<char*>(at);
        segment.readOnly = True;
        attachFailed = false;
        XSync(display, False);
        const auto previous = XSetErrorHandler(onAttachError);
        XShmAttach(display, &segment);
        XSync(display, False);
        XSetErrorHandler(previous);
        if (attachFailed) return nullptr;
        impl->attached[i] = true;
    }
    impl->gc = XCreateGC(display, impl->window, 0, nullptr);
    if (!impl->gc) return nullptr;
    auto frames = std::make_unique<X11Frames>(std::move(impl));
    frames->memory_ = std::move(memory);
    return frames;
}

bool X11Frames::put(const uint8_t* frame) noexcept {
    Impl& x = *impl_;
    for (size_t i = 0; i < x.images.size(); ++i) {
        if (memory_->data[i] != frame) continue;
        XShmPutImage(x.display, x.window, x.gc, x.images[i], 0, 0, 0, 0, unsigned(x.width), unsigned(x.height),
                     False);
        // Until the server has read the segment, it must not be written.
        XSync(x.display, False);
        return true;
    }
    return false;
}

#else  // no X11 in this SDL

struct X11Frames::Impl {};
X11Frames::X11Frames(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Frames::~X11Frames() = default;
std::unique_ptr<X11Frames> X11Frames::make(SDL_Window*, Uint32, int, int, size_t) { return nullptr; }
bool X11Frames::put(const uint8_t*) noexcept { return false; }

#endif

}  // namespace nvl::display::detail
