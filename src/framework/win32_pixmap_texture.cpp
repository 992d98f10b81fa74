// Windows has no server-side pixmaps to bind: captures are read and uploaded.

#include "framework/pixmap_texture.h"

namespace lumivane {

std::unique_ptr<PixmapTexture> bind_pixmap_texture(std::uint64_t, int) {
    return nullptr;
}

}  // namespace lumivane
