#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "framework/native_services.h"
#include "framework/x11_error_trap.h"

namespace lumivane::framework::native {

namespace {

// The dots per inch of an unscaled desktop; Xft.dpi is measured against it.
constexpr float BASE_DPI = 96.0f;

// Xft.dpi from the resource string the X server held when the program connected (set by the
// desktop's scaling setting, or `xrdb`); nothing when absent or not a positive number.
float xft_dpi(const char* resources) {
    if (resources == nullptr)
        return 0.0f;
    constexpr std::string_view KEY = "Xft.dpi:";
    std::string_view text(resources);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.starts_with(KEY)) {
            std::string value(line.substr(KEY.size()));
            float dpi = std::strtof(value.c_str(), nullptr);
            return dpi > 0.0f ? dpi : 0.0f;
        }
        start = end + 1;
    }
    return 0.0f;
}

// GLX entry points, looked up at run time so the program links without the GLX headers' names.
using GlxGetCurrentContext = void* (*)();
using GlxQueryExtensionsString = const char* (*)(Display*, int);
using GlxCopySubBuffer = void (*)(Display*, XID, int, int, int, int);

template <typename Function>
Function glx_function(const char* name) {
    return reinterpret_cast<Function>(SDL_GL_GetProcAddress(name));
}

bool has_extension(const char* extensions, std::string_view name) {
    if (extensions == nullptr)
        return false;
    const std::string_view list(extensions);
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find(' ', start);
        if (end == std::string_view::npos)
            end = list.size();
        if (list.substr(start, end - start) == name)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

NativeWindow handle_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
        return {};
    return NativeWindow{static_cast<std::uintptr_t>(info.info.x11.window)};
}

float display_scale(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
        return 1.0f;
    float dpi = xft_dpi(XResourceManagerString(info.info.x11.display));
    return dpi > 0.0f ? dpi / BASE_DPI : 1.0f;
}

void set_title(SDL_Window* window, const char* title) {
    SDL_SetWindowTitle(window, title);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
        return;
    Display* display = info.info.x11.display;
    const Window x_window = info.info.x11.window;
    const auto* bytes = reinterpret_cast<const unsigned char*>(title);
    const std::size_t length = std::strlen(title);
    XChangeProperty(display, x_window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace, bytes,
                    static_cast<int>(length));
    XFlush(display);
}

PartPresenter part_presenter(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
        return {};
    // SDL may drive GL through EGL instead, where the window is no GLX drawable.
    const auto current_context = glx_function<GlxGetCurrentContext>("glXGetCurrentContext");
    const auto extensions = glx_function<GlxQueryExtensionsString>("glXQueryExtensionsString");
    const auto copy = glx_function<GlxCopySubBuffer>("glXCopySubBufferMESA");
    Display* display = info.info.x11.display;
    if (!current_context || !extensions || !copy || current_context() == nullptr ||
        !has_extension(extensions(display, DefaultScreen(display)), "GLX_MESA_copy_sub_buffer"))
        return {};
    // SDL makes its GLX contexts current on the window itself.
    const XID drawable = info.info.x11.window;
    // The driver refuses a copy reaching past the back buffer it has, as it may for a moment
    // after the window was resized.
    return [copy, display, drawable](int x, int y, int width, int height) {
        return survives_x_errors(display, [&] { copy(display, drawable, x, y, width, height); });
    };
}

const char* missing_handle_message() {
    return "Could not find the Lumivane X11 window";
}

void choose_video_driver() {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
}

}  // namespace lumivane::framework::native
