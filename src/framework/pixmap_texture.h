#pragma once
// A source texture bound straight to pixels the display server keeps (a captured window's
// pixmap), where the graphics stack offers that: the picture reaches the GPU without being read
// back and uploaded by us. Where it is not offered, the caller reads and uploads as before.

#include <cstdint>
#include <memory>

namespace lumivane {

class PixmapTexture {
  public:
    virtual ~PixmapTexture() = default;

    // The OpenGL texture name, valid in the context current at binding and those sharing it.
    virtual unsigned texture() const = 0;
    // True when the texture's first row is the pixmap's top row; otherwise it is the bottom one.
    virtual bool top_row_first() const = 0;
    // Takes the pixmap's present pixels into the texture (the pixmap changed since).
    virtual void refresh() = 0;
};

// Binds the server-side pixmap `pixmap` of `depth` bits (24: no alpha, 32: alpha) as a texture in
// the current OpenGL context; nothing when the driver lacks the binding or refuses this pixmap.
std::unique_ptr<PixmapTexture> bind_pixmap_texture(std::uint64_t pixmap, int depth);

}  // namespace lumivane
