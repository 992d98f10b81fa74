// The error box on X11: SDL's simple message box, which talks to the X server directly.

#include <string>

#include <SDL.h>

#include "windows/dialogs.h"

namespace lumivane {

void show_error_box(std::string_view caption, std::string_view text) {
    const std::string caption_text(caption);
    const std::string body(text);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption_text.c_str(), body.c_str(), nullptr);
}

}  // namespace lumivane
