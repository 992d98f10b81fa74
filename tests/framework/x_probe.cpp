/*
 * Queries an X server over a connection the probe opens itself: it finds a window by title
 * anywhere under the root, reads its root-relative position and size, its map state, its
 * minimum-size hint and single pixels, and briefly covers it to force a repaint. Each query sets
 * up an IgnoreErrors guard for the length of the call, so errors from windows that vanish mid-call
 * are swallowed and show up as zeroed or empty results. The display is held as void* and cast back
 * by as_display. The queries use it without a null check, so callers test ok() first.
 */
#include "x_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

Display* as_display(void* display) {
    return static_cast<Display*>(display);
}

// Other processes' windows may vanish while we look at them: such errors are ignored for the
// duration of one probe call instead of ending the process.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

class IgnoreErrors {
  public:
    explicit IgnoreErrors(void* display)
        : display_(as_display(display)), previous_(XSetErrorHandler(&ignore_error)) {}
    // Syncing before restoring makes the server answer every request sent under the guard, so
    // their errors still reach ignore_error rather than the previous handler.
    ~IgnoreErrors() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }

  private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
};

// Depth-first search in the order XQueryTree lists the children. Each child's own name is checked
// before its subtree, so the first match in that order wins, at any depth below the root. A failed
// XQueryTree, as for a parent that has just been destroyed, counts as no match.
std::optional<Window> find_titled(Display* display, Window parent, const std::string& title) {
    Window root_return = 0, parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr) {
            if (title == name)
                found = children[i];
            XFree(name);
        }
        if (!found)
            found = find_titled(display, children[i], title);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

}  // namespace

XProbe::XProbe() : display_(XOpenDisplay(nullptr)) {}

XProbe::~XProbe() {
    if (display_ != nullptr)
        XCloseDisplay(as_display(display_));
}

std::optional<unsigned long> XProbe::window_titled(const std::string& title) const {
    IgnoreErrors guard(display_);
    Display* display = as_display(display_);
    // Flushes this connection's queued requests and waits for the server before the tree is read.
    XSync(display, False);
    return find_titled(display, DefaultRootWindow(display), title);
}

XProbe::Geometry XProbe::geometry(unsigned long window) const {
    IgnoreErrors guard(display_);
    Display* display = as_display(display_);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    Window child = 0;
    int x = 0, y = 0;
    // Translating the window's origin (0, 0) into root coordinates adds the offsets of all its
    // ancestors. A failed call leaves x and y at 0, and failed attributes give width and height 0.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return Geometry{x, y, attributes.width, attributes.height};
}

bool XProbe::is_mapped(unsigned long window) const {
    IgnoreErrors guard(display_);
    XWindowAttributes attributes{};
    XGetWindowAttributes(as_display(display_), window, &attributes);
    // IsViewable and IsUnviewable both count as mapped. The zeroed attributes left by a vanished
    // window read as IsUnmapped, so that window reports false.
    return attributes.map_state != IsUnmapped;
}

XProbe::Geometry XProbe::minimum_size(unsigned long window) const {
    IgnoreErrors guard(display_);
    XSizeHints hints{};
    long supplied = 0;
    // With no normal hints, or hints without PMinSize, the result is the all-zero Geometry.
    if (!XGetWMNormalHints(as_display(display_), window, &hints, &supplied) ||
        !(hints.flags & PMinSize))
        return {};
    return Geometry{0, 0, hints.min_width, hints.min_height};
}

std::uint32_t XProbe::pixel(unsigned long window, int x, int y) const {
    IgnoreErrors guard(display_);
    XImage* image = XGetImage(as_display(display_), window, x, y, 1, 1, AllPlanes, ZPixmap);
    // 0xffffffff can never come from a real pixel, because real values are masked to 24 bits
    // below, so it marks a failed read.
    if (image == nullptr)
        return 0xffffffffu;
    // The mask keeps only the low 24 bits, the 0xRRGGBB part.
    std::uint32_t value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xffffffu;
    XDestroyImage(image);
    return value;
}

void XProbe::cover_briefly(unsigned long window) const {
    // This is read before the guard below is set, because geometry installs and restores a guard
    // of its own.
    const Geometry area = geometry(window);
    IgnoreErrors guard(display_);
    Display* display = as_display(display_);
    XSetWindowAttributes attributes{};
    // Override-redirect keeps the window manager from framing or moving the cover, so it lands
    // exactly at the window's root position and size.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    const Window cover = XCreateWindow(
        display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
        static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput, CopyFromParent,
        CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, cover);
    // Waiting here lets the server map and paint the white cover before it is removed. Unmapping
    // it then exposes the window beneath.
    XSync(display, False);
    XUnmapWindow(display, cover);
    XDestroyWindow(display, cover);
    // Returns only after the server has handled the unmap and the destroy.
    XSync(display, False);
}
