// Asks the X window with a given title to close, as a window manager's close
// button does: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. The
// window stays; what happens next is up to its program.
// Usage: wm_delete_window TITLE   (exit 0: sent, 1: no such window, 2: usage)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

bool hasTitle(Display* display, Window window, const char* title)
{
  XTextProperty name;
  if (!XGetWMName(display, window, &name) || !name.value) return false;
  const bool same = name.format == 8 && std::strlen(reinterpret_cast<const char*>(name.value)) == name.nitems &&
                    std::strcmp(reinterpret_cast<const char*>(name.value), title) == 0;
  XFree(name.value);
  return same;
}

Window find(Display* display, Window under, const char* title)
{
  if (hasTitle(display, under, title)) return under;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = find(display, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char* argv[])
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TITLE\n", argv[0]);
    return 2;
  }
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "wm_delete_window: cannot open the display\n");
    return 1;
  }
  Display* d = display.get();
  const Window window = find(d, DefaultRootWindow(d), argv[1]);
  if (!window) {
    std::fprintf(stderr, "wm_delete_window: no window titled \"%s\"\n", argv[1]);
    return 1;
  }
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  if (!XSendEvent(d, window, False, NoEventMask, &event)) return 1;
  XSync(d, False);
  std::printf("0x%lx\n", window);
  return 0;
}
