/*
 * Edits the size hints already stored on an X11 window: it reads them, clears both position flags
 * and writes them back, so the other hints survive. Without stored hints nothing is written.
 */
#include "x11_placement.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace nvl::display {

void letWindowManagerPlace(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    if (XGetWMNormalHints(info.info.x11.display, info.info.x11.window, hints, &supplied)) {
        hints->flags &= ~(USPosition | PPosition);
        XSetWMNormalHints(info.info.x11.display, info.info.x11.window, hints);
        // Xlib only queues the change; the flush sends it without waiting for a reply.
        XFlush(info.info.x11.display);
    }
    XFree(hints);
#else
    (void)window;
#endif
}

}  // namespace nvl::display
