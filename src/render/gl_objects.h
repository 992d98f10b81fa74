#pragma once
// Owned OpenGL object names, deleted with the object. Internal to the renderer.

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "render/renderer.h"
#include "render/source.h"

namespace lumivane {

// One OpenGL object name of a given kind; deleting needs the owning (or a sharing) context current.
class GlObject {
  public:
    enum class Kind : std::uint8_t { Texture, Buffer, Sampler, Program, Shader };

    GlObject(Kind kind, GLuint name) : kind_(kind), name_(name) {}
    GlObject(GlObject&& other) noexcept
        : kind_(other.kind_), name_(std::exchange(other.name_, 0)) {}
    GlObject& operator=(GlObject&&) = delete;
    GlObject(const GlObject&) = delete;
    GlObject& operator=(const GlObject&) = delete;
    ~GlObject();

    GLuint name() const { return name_; }

  private:
    Kind kind_;
    GLuint name_;
};

// The program variants and the fixed objects every draw shares. Each kind of program is indexed by
// the ProgramStep bits it is built for; the others stay empty.
struct GlPipeline {
    std::array<std::optional<GlObject>, PROGRAM_VARIANTS> direct;  // through the mesh in one draw
    std::array<std::optional<GlObject>, PROGRAM_VARIANTS> correction;  // writes a correction map
    std::array<std::optional<GlObject>, PROGRAM_VARIANTS> mapped;  // draws through a correction map
    GlObject sampler;
};

// A source picture in an sRGB texture.
struct GlSourceTexture {
    GlObject texture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelOrder pixel_order = PixelOrder::Rgba;
};

// The vertex and index buffers of one drawn mesh.
struct GlMeshBuffers {
    GlObject vertices;
    GlObject indices;
    GlObject clip_weights;  // one float per point: the clip-space w of perspective cells, else 1
    std::uint32_t index_count = 0;
};

}  // namespace lumivane
