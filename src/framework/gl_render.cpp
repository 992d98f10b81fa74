#include "framework/gl_render.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <backends/imgui_impl_opengl3.h>

namespace lumivane::framework {

namespace {

constexpr const char* GLSL_VERSION = "#version 330 core";

ImTextureID texture_id(GLuint texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));
}

// Runs one custom draw inside the GL render pass of its window.
void run_paint(const ImDrawList*, const ImDrawCmd* command) {
    const auto* record = static_cast<const PaintRecord*>(command->UserCallbackData);
    SDL_Window* sdl = record->window->sdl;
    int window_width = 0, window_height = 0, framebuffer_width = 0, framebuffer_height = 0;
    SDL_GetWindowSize(sdl, &window_width, &window_height);
    SDL_GL_GetDrawableSize(sdl, &framebuffer_width, &framebuffer_height);
    // Framebuffer pixels per ImGui point.
    const float interface_scale = record->window->info.interface_scale;
    float scale_x =
        window_width > 0 ? float(framebuffer_width) / float(window_width) * interface_scale : 1.0f;
    float scale_y = window_height > 0
                        ? float(framebuffer_height) / float(window_height) * interface_scale
                        : 1.0f;

    const Rect& rect = record->rect;
    int left = int(std::lround(rect.min.x * scale_x));
    int right = int(std::lround(rect.max.x * scale_x));
    int top = int(std::lround(rect.min.y * scale_y));
    int bottom = int(std::lround(rect.max.y * scale_y));
    PaintArea area{rect,
                   left,
                   framebuffer_height - bottom,
                   right - left,
                   bottom - top,
                   framebuffer_width,
                   framebuffer_height,
                   scale_x};
    if (area.width <= 0 || area.height <= 0)
        return;

    const ImVec4& clip = command->ClipRect;
    int clip_left = std::max(left, int(std::floor(clip.x * scale_x)));
    int clip_right = std::min(right, int(std::ceil(clip.z * scale_x)));
    int clip_top = std::max(top, int(std::floor(clip.y * scale_y)));
    int clip_bottom = std::min(bottom, int(std::ceil(clip.w * scale_y)));
    if (clip_right <= clip_left || clip_bottom <= clip_top)
        return;

    glViewport(area.x, area.y, area.width, area.height);
    glEnable(GL_SCISSOR_TEST);
    glScissor(clip_left, framebuffer_height - clip_bottom, clip_right - clip_left,
              clip_bottom - clip_top);
    record->paint(area);
}

// Appends the bytes of plain values; fields are written one by one so padding never counts.
class FrameDescription {
  public:
    template <typename T>
    void add(const T& value) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T));
    }
    template <typename T>
    void add_all(const ImVector<T>& values) {
        add(values.Size);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.Data);
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T) * std::size_t(values.Size));
    }
    void add(ImVec2 value) { add(value.x), add(value.y); }
    void add(const ImVec4& value) { add(value.x), add(value.y), add(value.z), add(value.w); }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

void GlRenderer::open_root(Window& root) {
    root_ = &root;
    root.gl = SDL_GL_CreateContext(root.sdl);
    if (root.gl == nullptr) {
        failure_ = std::string("no OpenGL 3.3 context: ") + SDL_GetError();
        return;
    }
    SDL_GL_MakeCurrent(root.sdl, root.gl);
    glewExperimental = GL_TRUE;
    GLenum glew = glewInit();
    // GLEW reports a missing GLX display when SDL uses EGL although the GL functions loaded.
    if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY) {
        failure_ = std::string("the OpenGL functions could not be loaded: ") +
                   reinterpret_cast<const char*>(glewGetErrorString(glew));
        return;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    GpuInfo info;
    glGetIntegerv(GL_MAJOR_VERSION, &info.gl_major);
    glGetIntegerv(GL_MINOR_VERSION, &info.gl_minor);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &info.max_texture_size);
    if (const GLubyte* renderer = glGetString(GL_RENDERER))
        info.renderer = reinterpret_cast<const char*>(renderer);
    if (info.gl_major * 10 + info.gl_minor < 33) {
        failure_ = "OpenGL " + std::to_string(info.gl_major) + "." + std::to_string(info.gl_minor) +
                   " is older than 3.3";
        return;
    }
    SDL_GL_SetSwapInterval(1);
    gpu_ = info;
}

bool GlRenderer::create_shared_context(Window& window) {
    make_root_current();
    // The new context shares textures and buffers with the root's, which is current here.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    window.gl = SDL_GL_CreateContext(window.sdl);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (window.gl == nullptr) {
        make_root_current();
        return false;
    }
    // One vertical-sync wait per frame is enough: the root's swap provides it.
    SDL_GL_SetSwapInterval(0);
    make_root_current();
    return true;
}

void GlRenderer::make_root_current() {
    if (root_ != nullptr && root_->gl != nullptr)
        SDL_GL_MakeCurrent(root_->sdl, root_->gl);
}

void GlRenderer::close_window(Window& window) {
    if (window.gl == nullptr)
        return;
    SDL_GL_MakeCurrent(window.sdl, window.gl);
    if (window.backend_ready)
        ImGui_ImplOpenGL3_Shutdown();
    window.backend_ready = false;
    if (&window == root_) {
        // The font texture lives with the root's objects; the root closes last.
        if (font_texture_ != 0)
            glDeleteTextures(1, &font_texture_);
        font_texture_ = 0;
        root_ = nullptr;
    }
    SDL_GL_DeleteContext(window.gl);
    window.gl = nullptr;
    make_root_current();
}

void GlRenderer::ensure_font_texture(ImFontAtlas& atlas) {
    if (atlas.IsBuilt() && font_texture_ != 0)
        return;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    if (!gpu_)
        return;
    if (font_texture_ == 0)
        glGenTextures(1, &font_texture_);
    glBindTexture(GL_TEXTURE_2D, font_texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    ++font_uploads_;
    glBindTexture(GL_TEXTURE_2D, 0);
    // Other contexts see the upload only after it was flushed.
    glFlush();
    atlas.SetTexID(texture_id(font_texture_));
}

std::optional<std::vector<std::uint8_t>> GlRenderer::describe_frame(const Window& window) const {
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr || !data->Valid)
        return std::nullopt;
    FrameDescription frame;
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window.sdl, &width, &height);
    frame.add(width), frame.add(height);
    frame.add(clear_colour_);
    frame.add(font_texture_), frame.add(font_uploads_);
    frame.add(data->DisplayPos), frame.add(data->DisplaySize), frame.add(data->FramebufferScale);
    frame.add(data->CmdListsCount);
    const ImTextureID font = texture_id(font_texture_);
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        frame.add_all(list->VtxBuffer);
        frame.add_all(list->IdxBuffer);
        frame.add(list->CmdBuffer.Size);
        for (const ImDrawCmd& command : list->CmdBuffer) {
            frame.add(command.ClipRect);
            frame.add(command.VtxOffset), frame.add(command.IdxOffset);
            frame.add(command.ElemCount);
            if (command.UserCallback == &run_paint) {
                const auto* record = static_cast<const PaintRecord*>(command.UserCallbackData);
                if (!record->content_key)
                    return std::nullopt;
                frame.add(record->rect.min), frame.add(record->rect.max);
                frame.add(*record->content_key);
            } else if (command.UserCallback == ImDrawCallback_ResetRenderState) {
                frame.add(std::uint8_t{1});
            } else if (command.UserCallback != nullptr) {
                return std::nullopt;  // someone else's callback: what it draws is unknown
            } else if (command.TextureId != font) {
                return std::nullopt;  // another texture's pixels may change under the same name
            } else {
                frame.add(std::uint8_t{0});
            }
        }
    }
    return frame.take();
}

bool GlRenderer::render(Window& window, ImFontAtlas& atlas) {
    if (!gpu_ || window.gl == nullptr)
        return false;
    ImGui::SetCurrentContext(window.imgui);
    std::optional<std::vector<std::uint8_t>> frame = describe_frame(window);
    // The same picture is still on screen: drawing and swapping it again would only cost time.
    if (!window.needs_render && frame && *frame == window.shown_frame)
        return false;
    window.needs_render = !frame;
    window.shown_frame = frame ? std::move(*frame) : std::vector<std::uint8_t>{};
    SDL_GL_MakeCurrent(window.sdl, window.gl);
    if (!window.backend_ready) {
        // The back end makes a font texture per context and resets the shared atlas's texture
        // id; drop that copy and keep the one texture the framework owns.
        ImGui_ImplOpenGL3_Init(GLSL_VERSION);
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        window.backend_ready = true;
    }
    atlas.SetTexID(texture_id(font_texture_));
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window.sdl, &width, &height);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(clear_colour_.x, clear_colour_.y, clear_colour_.z, clear_colour_.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window.sdl);
    return true;
}

void add_paint_record(Window& window, ImDrawList* list, Rect rect, PaintCallback paint,
                      std::optional<std::uint64_t> content_key) {
    window.paints.push_back(PaintRecord{&window, rect, std::move(paint), content_key});
    list->AddCallback(&run_paint, &window.paints.back());
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace lumivane::framework
