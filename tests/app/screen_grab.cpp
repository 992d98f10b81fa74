/*
 * Each function opens its own connection to the X display named by DISPLAY and closes it before
 * returning, so calls share no state and may come in any order. grab_window chains client_area and
 * grab_screen: it translates the window's origin to root coordinates, takes its size from its
 * attributes, then reads the root window's pixels in that rectangle back as packed RGB rows.
 * click_window sends synthetic pointer events straight to one window, shown_title reads its UTF-8
 * name property, and save_png writes a screenshot with stb_image_write.
 */
#include "screen_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stb_image_write.h>

#include <system_error>

namespace lumivane::testing_app {

bool click_window(std::uint64_t window, int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window target = static_cast<Window>(window);
    XEvent event{};
    event.xmotion.type = MotionNotify;
    event.xmotion.display = display;
    event.xmotion.window = target;
    event.xmotion.root = DefaultRootWindow(display);
    event.xmotion.x = x;
    event.xmotion.y = y;
    event.xmotion.same_screen = True;
    // `sent` ends false if any of the three sends fails.
    bool sent = XSendEvent(display, target, True, PointerMotionMask, &event) != 0;
    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent button{};
        button.xbutton.type = type;
        button.xbutton.display = display;
        button.xbutton.window = target;
        button.xbutton.root = DefaultRootWindow(display);
        button.xbutton.x = x;
        button.xbutton.y = y;
        button.xbutton.button = Button1;
        // A release reports Button1 as still held in its state, since the button was down until
        // this event.
        button.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        button.xbutton.same_screen = True;
        // The send comes before `&& sent`, so the release is still sent when an earlier send
        // failed.
        sent =
            XSendEvent(display, target, True,
                       type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &button) != 0 &&
            sent;
        XFlush(display);
    }
    XCloseDisplay(display);
    return sent;
}

std::optional<Screenshot> grab_screen(int left, int top, int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), left, top, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::optional<Screenshot> shot;
    if (image) {
        shot = Screenshot{left, top, width, height, {}};
        // The cast to size_t comes before the multiplication so the product cannot overflow int:
        // 1280x720 reserves 2,764,800 bytes.
        shot->rgb.reserve(static_cast<std::size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Red comes from bits 16–23, green from bits 8–15 and blue from bits 0–7, so
                // 0x00ff8000 gives 255, 128, 0.
                const unsigned long pixel = XGetPixel(image, x, y);
                shot->rgb.push_back(static_cast<std::uint8_t>((pixel >> 16) & 0xff));
                shot->rgb.push_back(static_cast<std::uint8_t>((pixel >> 8) & 0xff));
                shot->rgb.push_back(static_cast<std::uint8_t>(pixel & 0xff));
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return shot;
}

std::optional<ClientArea> client_area(std::uint64_t window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    XWindowAttributes attributes{};
    // Translating the window's point (0, 0) gives its client area's top-left on the root, without
    // the frame; the attributes give the inside size.
    const bool found =
        XTranslateCoordinates(display, static_cast<Window>(window), DefaultRootWindow(display), 0,
                              0, &x, &y, &child) != 0 &&
        XGetWindowAttributes(display, static_cast<Window>(window), &attributes) != 0;
    // The connection can close before the result is built, because only plain ints are kept.
    XCloseDisplay(display);
    if (!found)
        return std::nullopt;
    return ClientArea{x, y, attributes.width, attributes.height};
}

std::optional<std::string> shown_title(std::uint64_t window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* bytes = nullptr;
    std::optional<std::string> title;
    // The length counts 32-bit units, so at most 4096 bytes are read and a longer title is cut
    // short; with format 8, `items` is the byte count.
    if (XGetWindowProperty(display, static_cast<Window>(window),
                           XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &items,
                           &left, &bytes) == Success &&
        bytes != nullptr && format == 8)
        title = std::string(reinterpret_cast<const char*>(bytes), items);
    // The buffer is freed whenever one was returned, even when its format did not match.
    if (bytes != nullptr)
        XFree(bytes);
    XCloseDisplay(display);
    return title;
}

std::optional<Screenshot> grab_window(std::uint64_t window) {
    const auto area = client_area(window);
    if (!area)
        return std::nullopt;
    return grab_screen(area->left, area->top, area->width, area->height);
}

bool save_png(const Screenshot& shot, const std::filesystem::path& folder,
              const std::string& name) {
    std::error_code failed;
    // Errors are ignored here; a folder that cannot be made shows up as the write below failing.
    std::filesystem::create_directories(folder, failed);
    const std::string path = (folder / (name + ".png")).string();
    // The stride is width × 3 because rows are packed without padding.
    return stbi_write_png(path.c_str(), shot.width, shot.height, 3, shot.rgb.data(),
                          shot.width * 3) != 0;
}

}  // namespace lumivane::testing_app
