// Window placement on X11, kept apart from the engine: Xlib's macros (None,
// Bool, Window) clash with the engine's names.
#pragma once

struct SDL_Window;

namespace nvl::display {

// SDL tells an X window manager that the user chose a new window's position
// (USPosition), even for SDL_WINDOWPOS_UNDEFINED, so the manager places
// nothing. This takes the claim back from a window not yet shown, so that the
// manager places it as it places any new window. Does nothing elsewhere than
// on X11.
void letWindowManagerPlace(SDL_Window* window);

}  // namespace nvl::display
