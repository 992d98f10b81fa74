#pragma once
// The operator-facing texts that name the system doing the work, in the words of each back end:
// a build says only what the system it runs on does.

#include <string>
#include <string_view>

namespace lumivane {

struct SystemTexts {
    // Starting a desktop capture could not exclude the console from capture.
    std::string_view editor_not_excluded;
    // Enabling desktop warping could not exclude the console from capture.
    std::string_view console_not_excluded;
    // An overlay could not be excluded from capture; "{display}" stands for the display's label.
    std::string_view overlay_not_excluded;
    // A capture the system ended without an error.
    std::string_view capture_closed;
};

inline constexpr SystemTexts WINDOWS_TEXTS{
    "Windows could not exclude this editor from desktop capture.",
    "Windows could not exclude the Lumivane console from desktop capture.",
    "Windows could not exclude the desktop overlay on {display} from capture.",
    "Windows closed the capture.",
};

inline constexpr SystemTexts X11_TEXTS{
    "The X server could not exclude this editor from desktop capture.",
    "The X server could not exclude the Lumivane console from desktop capture.",
    "The X server could not exclude the desktop overlay on {display} from capture.",
    "The X server closed the capture.",
};

// `text` with its "{display}" replaced by `label`.
inline std::string with_display(std::string_view text, std::string_view label) {
    std::string filled(text);
    if (const auto at = filled.find("{display}"); at != std::string::npos)
        filled.replace(at, 9, label);
    return filled;
}

}  // namespace lumivane
