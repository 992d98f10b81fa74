#pragma once
// An offscreen OpenGL 3.3 core context for tests: a hidden SDL window, and framebuffers to draw
// into.

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumivane::testing_gl {

// Creates the hidden window and context once per process; returns an error text or "".
std::string ensure_context();

// A colour framebuffer of the given internal format (GL_RGBA8 or GL_SRGB8_ALPHA8), bound for
// drawing.
class Framebuffer {
  public:
    Framebuffer(int width, int height, GLenum internal_format);
    ~Framebuffer();
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;

    void bind() const;
    void clear(float r, float g, float b) const;
    // RGBA bytes of the pixel at (x, y) counted from the top-left, as stored (no decoding).
    std::array<std::uint8_t, 4> pixel(int x, int y) const;
    // All pixels, rows from the top.
    std::vector<std::uint8_t> pixels() const;

    int width() const { return width_; }
    int height() const { return height_; }

  private:
    int width_;
    int height_;
    GLuint framebuffer_ = 0;
    GLuint texture_ = 0;
};

}  // namespace lumivane::testing_gl
