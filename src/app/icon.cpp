/*
 * Decodes a PNG built into the program into an RGBA icon the first time it is asked for, then
 * hands that same icon to every later caller.
 */
#include "app/icon.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

namespace lumivane {

namespace embedded {
extern const unsigned char icon_png[];
extern const std::size_t icon_png_size;
}  // namespace embedded

Result<framework::Icon> decode_icon(const unsigned char* png, std::size_t size) {
    int width = 0, height = 0, channels = 0;
    // Asking for four channels makes the buffer width × height × 4 bytes whatever the file's own
    // channel count; the size is narrowed to int for the decoder.
    stbi_uc* pixels = stbi_load_from_memory(png, int(size), &width, &height, &channels, 4);
    if (pixels == nullptr)
        return make_error(std::string("The embedded Lumivane icon must be a valid PNG: ") + stbi_failure_reason());
    auto icon = std::make_shared<framework::IconImage>();
    icon->width = width;
    icon->height = height;
    // The pixels are copied into the icon and the decoder's buffer is freed, so the icon owns its
    // own bytes.
    icon->rgba.assign(pixels, pixels + std::size_t(width) * std::size_t(height) * 4);
    stbi_image_free(pixels);
    return framework::Icon(std::move(icon));
}

const framework::Icon& app_icon() {
    // Decoded once on the first call; a decode failure prints the reason and aborts instead of
    // returning.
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
