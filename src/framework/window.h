#pragma once
// One native window of the framework: its SDL window, GL context, ImGui context, the input it
// received since its previous frame and what its screen shows. Only the framework's own sources
// include this.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <SDL.h>

#include "framework/framework.h"
#include "framework/native_services.h"

namespace lumivane::framework {

using Clock = std::chrono::steady_clock;

// A custom draw recorded during a frame; lives until the window's next frame starts.
struct PaintRecord {
    struct Window* window = nullptr;
    Rect rect;
    PaintCallback paint;
    std::optional<std::uint64_t> content_key;
    PaintChanges changes;
};

struct Window {
    SDL_Window* sdl = nullptr;
    SDL_GLContext gl = nullptr;
    ImGuiContext* imgui = nullptr;
    Uint32 sdl_id = 0;
    bool backend_ready = false;
    Clock::time_point last_frame = Clock::now();

    WindowInfo info;
    // Keys, pointer, focus and close request since the previous frame; ImGui's IO is fed from it.
    WindowInput input;
    std::string text;  // UTF-8 typed since the previous frame
    // A cursor this frame's content chose beyond what ImGui offers; none: ImGui's own.
    enum class CursorOverride { None, Hidden, Crosshair } cursor_override = CursorOverride::None;
    std::deque<PaintRecord> paints;
    // Whether the picture on screen may be gone or stale (new, exposed, resized, shown), and
    // the description of the frame it shows, to skip drawing the same picture again.
    bool needs_render = true;
    std::vector<std::uint8_t> shown_frame;  // all but the paints' content keys
    std::vector<std::uint64_t> shown_paint_keys;
    // Shows parts of the back buffer, which then keeps the picture on screen; looked up on the
    // window's first render, none where every frame is swapped whole.
    native::PartPresenter present_part;
    bool present_part_looked_up = false;
    // The back buffer holds the picture on screen, so a frame may redraw only what changed.
    bool back_buffer_kept = false;

    // Extra windows only.
    ViewportId id;
    ViewportOptions options;
    bool requested = false;
};

}  // namespace lumivane::framework
