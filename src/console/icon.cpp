/*
 * Decodes the PNG built into the program into an RGBA icon for the framework, once per run;
 * app_icon keeps the result and ends the program if the PNG cannot be decoded.
 */
#include "console/icon.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "render/image_decode.h"

namespace lumivane {

namespace embedded {
extern const unsigned char icon_png[];
extern const std::size_t icon_png_size;
}  // namespace embedded

// Copies the width and height into int fields and moves the decoded pixels rather than copying
// them.
Result<framework::Icon> decode_icon(const unsigned char* png, std::size_t size) {
    // Built into the program, so only the decoder's memory limit bounds its size.
    constexpr std::uint32_t ANY_SIZE = std::numeric_limits<std::uint32_t>::max();
    Result<Image> decoded = decode_image(std::span(png, size), "icon.png", ANY_SIZE);
    if (!decoded)
        return make_error("The embedded Lumivane icon must be a valid PNG: " + decoded.error());
    auto icon = std::make_shared<framework::IconImage>();
    icon->width = static_cast<int>(decoded.value().width);
    icon->height = static_cast<int>(decoded.value().height);
    icon->rgba = std::move(decoded.value().pixels);
    return framework::Icon(std::move(icon));
}

const framework::Icon& app_icon() {
    // A function-local static, so decoding happens on the first call only, and later calls return
    // the same icon.
    static const framework::Icon icon = [] {
        Result<framework::Icon> decoded = decode_icon(embedded::icon_png, embedded::icon_png_size);
        if (!decoded) {
            // A defect of the build, never of operator input.
            std::fprintf(stderr, "%s\n", decoded.error().c_str());
            std::abort();
        }
        return decoded.value();
    }();
    return icon;
}

}  // namespace lumivane
