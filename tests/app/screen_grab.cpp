#include "screen_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumivane::testing_app {

std::optional<Screenshot> grab_screen(int left, int top, int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    XImage* image = XGetImage(display, DefaultRootWindow(display), left, top, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::optional<Screenshot> shot;
    if (image) {
        shot = Screenshot{left, top, width, height, {}};
        shot->rgb.reserve(static_cast<std::size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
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

}  // namespace lumivane::testing_app
