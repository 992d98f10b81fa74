#pragma once
// Reads part of the X screen back from the root window and clicks into windows (kept apart:
// Xlib's macros clash with ours).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::testing_app {

struct Screenshot {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows from the top, 3 bytes per pixel

    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Sends a left click at (x, y) of the window (client coordinates) as the X server would deliver it.
bool click_window(std::uint64_t window, int x, int y);

// Where the window's client area lies on the screen, without the window manager's frame (which
// the Desktop's window rectangle includes); nothing when the window is gone.
struct ClientArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};
std::optional<ClientArea> client_area(std::uint64_t window);

// The title the window manager shows: the window's UTF-8 _NET_WM_NAME; nothing when unset.
std::optional<std::string> shown_title(std::uint64_t window);

// The screen's pixels in the rectangle, from the display named by DISPLAY; nothing on failure.
std::optional<Screenshot> grab_screen(int left, int top, int width, int height);

// Keeps a screenshot for a person to look at: `folder`/`name`.png, the folder created when
// missing; false when it could not be written.
bool save_png(const Screenshot& shot, const std::filesystem::path& folder, const std::string& name);

// What the window's client area shows on the screen; nothing when the window is gone.
std::optional<Screenshot> grab_window(std::uint64_t window);

}  // namespace lumivane::testing_app
