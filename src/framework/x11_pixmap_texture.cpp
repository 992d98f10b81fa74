// GLX_EXT_texture_from_pixmap: an X pixmap wrapped in a GLX pixmap and bound to a texture. The
// binding is checked at run time on the display of the current context.

#include <GL/glew.h>
#include <GL/glx.h>

#include <algorithm>
#include <string_view>

#include "framework/pixmap_texture.h"
#include "framework/x11_error_trap.h"

namespace lumivane {

namespace {

using framework::survives_x_errors;

bool offers_binding(Display* display) {
    const char* list = glXQueryExtensionsString(display, DefaultScreen(display));
    if (!list)
        return false;
    constexpr std::string_view NAME = "GLX_EXT_texture_from_pixmap";
    for (std::string_view rest(list); !rest.empty();) {
        const std::size_t end = std::min(rest.find(' '), rest.size());
        if (rest.substr(0, end) == NAME)
            return true;
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return false;
}

struct BindFunctions {
    PFNGLXBINDTEXIMAGEEXTPROC bind = nullptr;
    PFNGLXRELEASETEXIMAGEEXTPROC release = nullptr;
};

BindFunctions load_bind_functions() {
    return {reinterpret_cast<PFNGLXBINDTEXIMAGEEXTPROC>(
                glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXBindTexImageEXT"))),
            reinterpret_cast<PFNGLXRELEASETEXIMAGEEXTPROC>(
                glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXReleaseTexImageEXT")))};
}

// A configuration that binds pixmaps of `depth` to 2D textures, as compositors choose one.
struct PixmapConfig {
    GLXFBConfig config = nullptr;
    bool alpha = false;
    bool top_row_first = false;
};

PixmapConfig config_for_depth(Display* display, int depth) {
    const bool alpha = depth == 32;
    const int wanted[] = {alpha ? GLX_BIND_TO_TEXTURE_RGBA_EXT : GLX_BIND_TO_TEXTURE_RGB_EXT,
                          True,
                          GLX_DRAWABLE_TYPE,
                          GLX_PIXMAP_BIT,
                          GLX_BIND_TO_TEXTURE_TARGETS_EXT,
                          GLX_TEXTURE_2D_BIT_EXT,
                          None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &count);
    PixmapConfig found;
    for (int i = 0; i < count && !found.config; ++i) {
        XVisualInfo* visual = glXGetVisualFromFBConfig(display, configs[i]);
        if (visual && visual->depth == depth) {
            // Mesa's software driver says "don't care" and hands the rows over top first, as
            // they lie in the pixmap; only an explicit False puts the bottom row first.
            int inverted = GLX_DONT_CARE;
            glXGetFBConfigAttrib(display, configs[i], GLX_Y_INVERTED_EXT, &inverted);
            found = {configs[i], alpha, inverted != False};
        }
        if (visual)
            XFree(visual);
    }
    if (configs)
        XFree(configs);
    return found;
}

class GlxPixmapTexture final : public PixmapTexture {
  public:
    GlxPixmapTexture(Display* display, GLXPixmap pixmap, BindFunctions functions,
                     bool top_row_first)
        : display_(display), pixmap_(pixmap), functions_(functions), top_row_first_(top_row_first) {
        glGenTextures(1, &texture_);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        functions_.bind(display_, pixmap_, GLX_FRONT_LEFT_EXT, nullptr);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    }
    ~GlxPixmapTexture() override {
        functions_.release(display_, pixmap_, GLX_FRONT_LEFT_EXT);
        glDeleteTextures(1, &texture_);
        glXDestroyPixmap(display_, pixmap_);
    }
    GlxPixmapTexture(const GlxPixmapTexture&) = delete;
    GlxPixmapTexture& operator=(const GlxPixmapTexture&) = delete;

    unsigned texture() const override { return texture_; }
    bool top_row_first() const override { return top_row_first_; }

    // A binding may show the pixels as they were when bound: binding anew takes the present ones.
    void refresh() override {
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, texture_);
        functions_.release(display_, pixmap_, GLX_FRONT_LEFT_EXT);
        functions_.bind(display_, pixmap_, GLX_FRONT_LEFT_EXT, nullptr);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    }

  private:
    Display* display_;
    GLXPixmap pixmap_;
    BindFunctions functions_;
    bool top_row_first_;
    GLuint texture_ = 0;
};

}  // namespace

std::unique_ptr<PixmapTexture> bind_pixmap_texture(std::uint64_t pixmap, int depth) {
    Display* display = glXGetCurrentDisplay();
    if (!display || !offers_binding(display) || (depth != 24 && depth != 32))
        return nullptr;
    const BindFunctions functions = load_bind_functions();
    const PixmapConfig config = config_for_depth(display, depth);
    if (!functions.bind || !functions.release || !config.config)
        return nullptr;
    const int attributes[] = {
        GLX_TEXTURE_TARGET_EXT, GLX_TEXTURE_2D_EXT, GLX_TEXTURE_FORMAT_EXT,
        config.alpha ? GLX_TEXTURE_FORMAT_RGBA_EXT : GLX_TEXTURE_FORMAT_RGB_EXT, None};
    GLXPixmap wrapped = 0;
    if (!survives_x_errors(display,
                           [&] {
                               wrapped = glXCreatePixmap(display, config.config,
                                                         static_cast<Pixmap>(pixmap), attributes);
                           }) ||
        !wrapped)
        return nullptr;
    return std::make_unique<GlxPixmapTexture>(display, wrapped, functions, config.top_row_first);
}

}  // namespace lumivane
