/*
 * Sets up, once per process, a hidden SDL window with an OpenGL 3.3 core context and GLEW for
 * render tests. It also wraps a texture-backed framebuffer that tests draw into and read back.
 * ensure_context has to succeed before any Framebuffer is built, because the constructor calls GL
 * entry points directly. Readbacks flip OpenGL's bottom-up rows so that pixel coordinates count
 * from the top-left.
 */
#include "gl_test_context.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace lumivane::testing_gl {

std::string ensure_context() {
    // The static lambda runs once, on the first call, under C++'s thread-safe static
    // initialisation. Every later call returns the same text, so a failed setup is never retried.
    // The window and context are never destroyed.
    static const std::string error = []() -> std::string {
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
            return std::string("SDL_Init: ") + SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_Window* window =
            SDL_CreateWindow("render test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window == nullptr)
            return std::string("SDL_CreateWindow: ") + SDL_GetError();
        if (SDL_GL_CreateContext(window) == nullptr)
            return std::string("SDL_GL_CreateContext: ") + SDL_GetError();
        // With glewExperimental set, GLEW loads entry points even when a core context does not
        // list them as extensions.
        glewExperimental = GL_TRUE;
        if (const GLenum status = glewInit(); status != GLEW_OK)
            return "glewInit failed with " + std::to_string(status);
        glGetError();  // GLEW's probing may leave an error behind
        // Debug output is turned on only when LUMIVANE_GL_DEBUG is set and the driver offers
        // KHR_debug. Synchronous mode makes each message print from inside the GL call that caused
        // it.
        if (std::getenv("LUMIVANE_GL_DEBUG") != nullptr && GLEW_KHR_debug) {
            glEnable(GL_DEBUG_OUTPUT);
            glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
            glDebugMessageCallback(
                [](GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar* message, const void*) {
                    std::fprintf(stderr, "GL: %s\n", message);
                },
                nullptr);
        }
        return "";
    }();
    return error;
}

// The texture gets storage but no pixel data. The framebuffer is left bound when construction
// ends, so drawing goes into it straight away.
Framebuffer::Framebuffer(int width, int height, GLenum internal_format)
    : width_(width), height_(height) {
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal_format), width, height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
}

Framebuffer::~Framebuffer() {
    // Rebinding the default framebuffer first keeps later drawing from targeting a deleted object.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &texture_);
}

void Framebuffer::bind() const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
}

void Framebuffer::clear(float r, float g, float b) const {
    bind();
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

std::vector<std::uint8_t> Framebuffer::pixels() const {
    bind();
    std::vector<std::uint8_t> bottom_up(static_cast<std::size_t>(4 * width_ * height_));
    // Pack alignment 1 makes each row read back as exactly 4 × width bytes, with no padding
    // between rows.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    std::vector<std::uint8_t> top_down(bottom_up.size());
    const std::size_t row = static_cast<std::size_t>(4 * width_);
    // With 3 rows, top-down row 0 is copied from bottom-up row 2, and row 2 from row 0.
    for (int y = 0; y < height_; ++y)
        std::copy_n(bottom_up.begin() + static_cast<std::ptrdiff_t>((height_ - 1 - y) * row), row,
                    top_down.begin() + static_cast<std::ptrdiff_t>(y * row));
    return top_down;
}

std::array<std::uint8_t, 4> Framebuffer::pixel(int x, int y) const {
    bind();
    std::array<std::uint8_t, 4> rgba{};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The y value is flipped into GL's bottom-up rows: in a 64-high buffer, y = 0 reads GL row 63.
    glReadPixels(x, height_ - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

}  // namespace lumivane::testing_gl
