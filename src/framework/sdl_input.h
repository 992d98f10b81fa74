#pragma once
// The input glue between SDL and the framework's windows: SDL events become each window's
// WindowInput, and that input alone feeds the window's ImGui IO, so the program and its widgets
// see the same keys and pointer. Also the cursor shapes ImGui asks for and the mouse capture
// during a drag. Only the framework's own sources include this.

#include <array>
#include <string>

#include <SDL.h>
#include <imgui.h>

#include "framework/window.h"

namespace lumivane::framework {

// The SDL id of the window an input or window event is addressed to; zero for other events.
Uint32 event_window_id(const SDL_Event& event);

// Records an input or window event addressed to `window`: keys, typed text, pointer motion,
// buttons and wheel, pointer leave, focus changes (losing the focus releases held keys and
// buttons). Other events change nothing.
void record_input(Window& window, const SDL_Event& event);

// The system clipboard as ImGui reads it: the text stays valid until the next read.
struct Clipboard {
    std::string text;
};

// Prepares a fresh ImGui IO: no saved settings, the program's key map, the system clipboard
// (read through `clipboard`, which must outlive the IO) and cursor shapes.
void set_up_imgui_io(ImGuiIO& io, Clipboard& clipboard);

// Feeds the window's input since its previous frame into ImGui's IO before its NewFrame: a
// press released within the frame still shows as down for this one frame. Consumes the typed
// text.
void feed_imgui_io(ImGuiIO& io, Window& window);

// The cursor shape and mouse capture of the window under the pointer.
class CursorGlue {
  public:
    CursorGlue() = default;
    ~CursorGlue();
    CursorGlue(const CursorGlue&) = delete;
    CursorGlue& operator=(const CursorGlue&) = delete;

    // After the window's frame: shows the cursor its ImGui context asks for (none when the
    // window hides it) and captures the mouse while a button is held so a drag may leave it.
    void update(Window& window);

  private:
    std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT> cursors_{};
    SDL_Cursor* crosshair_ = nullptr;
    bool mouse_captured_ = false;
};

}  // namespace lumivane::framework
