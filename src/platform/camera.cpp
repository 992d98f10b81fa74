/*
 * Formats a camera mode as its size, its frame rate and the name of its pixel format.
 */
#include "platform/camera.h"

#include <cmath>

namespace lumivane {

std::string camera_mode_label(const CameraMode& mode) {
    // A zero denominator shows as 0 fps instead of dividing by zero.
    const double rate =
        mode.rate_denominator ? double(mode.rate_numerator) / mode.rate_denominator : 0.0;
    const long whole = std::lround(rate);
    // A rate within 0.005 of a whole number prints without decimals; any other rate prints with
    // two, e.g. 7.05 gives hundredths 705, printed "7" "." "0" "5".
    std::string fps = std::abs(rate - double(whole)) < 0.005 ? std::to_string(whole) : [&] {
        const long hundredths = std::lround(rate * 100);
        return std::to_string(hundredths / 100) + "." + (hundredths % 100 < 10 ? "0" : "") +
               std::to_string(hundredths % 100);
    }();
    return std::to_string(mode.width) + " × " + std::to_string(mode.height) + " · " + fps +
           " fps · " + std::string(pixel_format_name(mode.format));
}

}  // namespace lumivane
