/*
 * Turns a window's ImGui draw data into GL draws and skips them when nothing visible changed.
 * `render` first asks `describe_frame` for a byte layout of everything the picture depends on,
 * plus each custom paint's content key. If the layout matches what the window shows and only keys
 * differ, `changed_pixels` asks those paints which pixels moved, and `draw_parts` redraws and
 * presents just those over the kept back buffer; otherwise `draw_whole` clears, draws and shows
 * everything. Custom paints enter the draw lists through `add_paint_record` as ImGui callbacks
 * that `run_paint` executes during the render pass. The root's context and the one font texture
 * must outlive every extra window.
 */
#include "framework/gl_render.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <backends/imgui_impl_opengl3.h>

namespace lumivane::framework {

namespace {

// Given to the ImGui OpenGL back end when a window's back end is first set up.
constexpr const char* GLSL_VERSION = "#version 330 core";

// Casts through intptr_t so a GL texture name can serve as an ImGui texture id.
ImTextureID texture_id(GLuint texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));
}

// Where a custom draw lands in its window's framebuffer (pixels, origin top-left).
struct PaintPixels {
    // Framebuffer pixels, top-left origin, rounded from the paint's rectangle in points.
    int left = 0, top = 0, right = 0, bottom = 0;
    int framebuffer_width = 0, framebuffer_height = 0;
    // Framebuffer pixels per ImGui point.
    float scale_x = 1.0f, scale_y = 1.0f;  // framebuffer pixels per ImGui point
};

// Converts a paint's point rectangle into framebuffer pixels of its window.
PaintPixels paint_pixels(const PaintRecord& record) {
    SDL_Window* sdl = record.window->sdl;
    int window_width = 0, window_height = 0;
    PaintPixels pixels;
    SDL_GetWindowSize(sdl, &window_width, &window_height);
    SDL_GL_GetDrawableSize(sdl, &pixels.framebuffer_width, &pixels.framebuffer_height);
    const float interface_scale = record.window->info.interface_scale;
    // Guards against a zero-sized window, where the scale stays 1. For a 800-unit-wide window with
    // a 1600-pixel drawable and interface scale 1.25, scale_x is 2.5, so a rect starting at 10
    // points begins at pixel 25.
    if (window_width > 0)
        pixels.scale_x = float(pixels.framebuffer_width) / float(window_width) * interface_scale;
    if (window_height > 0)
        pixels.scale_y = float(pixels.framebuffer_height) / float(window_height) * interface_scale;
    const Rect& rect = record.rect;
    pixels.left = int(std::lround(rect.min.x * pixels.scale_x));
    pixels.right = int(std::lround(rect.max.x * pixels.scale_x));
    pixels.top = int(std::lround(rect.min.y * pixels.scale_y));
    pixels.bottom = int(std::lround(rect.max.y * pixels.scale_y));
    return pixels;
}

// Runs one custom draw inside the GL render pass of its window.
void run_paint(const ImDrawList*, const ImDrawCmd* command) {
    // The record is the one `add_paint_record` stored as this callback's data.
    const auto* record = static_cast<const PaintRecord*>(command->UserCallbackData);
    const PaintPixels pixels = paint_pixels(*record);
    // GL counts rows from the bottom. With framebuffer height 1000 and a paint from row 100 to row
    // 300, y is 700 and height is 200.
    PaintArea area{record->rect,
                   pixels.left,
                   pixels.framebuffer_height - pixels.bottom,
                   pixels.right - pixels.left,
                   pixels.bottom - pixels.top,
                   pixels.framebuffer_width,
                   pixels.framebuffer_height,
                   pixels.scale_x};
    // An empty or inverted area gets no call to the paint.
    if (area.width <= 0 || area.height <= 0)
        return;

    // ImGui's clip rectangle may cut the paint (e.g. a scrolled child window). floor/ceil widen it
    // to whole pixels before it is intersected with the paint's own pixels.
    const ImVec4& clip = command->ClipRect;
    int clip_left = std::max(pixels.left, int(std::floor(clip.x * pixels.scale_x)));
    int clip_right = std::min(pixels.right, int(std::ceil(clip.z * pixels.scale_x)));
    int clip_top = std::max(pixels.top, int(std::floor(clip.y * pixels.scale_y)));
    int clip_bottom = std::min(pixels.bottom, int(std::ceil(clip.w * pixels.scale_y)));
    if (clip_right <= clip_left || clip_bottom <= clip_top)
        return;

    // The viewport maps the paint's own coordinates onto its whole rectangle. The scissor then
    // limits drawing to its visible part.
    glViewport(area.x, area.y, area.width, area.height);
    glEnable(GL_SCISSOR_TEST);
    glScissor(clip_left, pixels.framebuffer_height - clip_bottom, clip_right - clip_left,
              clip_bottom - clip_top);
    record->paint(area);
}

// Renders the draw data as a whole render would, but only inside `part` (framebuffer pixels,
// origin top-left): every command's clip rectangle is narrowed to it for this render.
void render_inside(ImDrawData& data, const DamageRect& part) {
    // Clip rectangles are in display coordinates offset by DisplayPos. `part` is in pixels, and
    // these equal points here because `changed_pixels` gives up unless FramebufferScale is 1.
    const ImVec4 limit{data.DisplayPos.x + float(part.x), data.DisplayPos.y + float(part.y),
                       data.DisplayPos.x + float(part.right()),
                       data.DisplayPos.y + float(part.bottom())};
    // The original clip rectangles are kept so each later part narrows from them and not from an
    // earlier part's narrowed (possibly empty) rectangle.
    std::vector<ImVec4> kept;
    for (int i = 0; i < data.CmdListsCount; ++i)
        for (ImDrawCmd& command : data.CmdLists[i]->CmdBuffer) {
            kept.push_back(command.ClipRect);
            ImVec4& clip = command.ClipRect;
            clip = {std::max(clip.x, limit.x), std::max(clip.y, limit.y), std::min(clip.z, limit.z),
                    std::min(clip.w, limit.w)};
        }
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    // Restores the draw data in the same traversal order as the narrowing loop.
    auto next = kept.begin();
    for (int i = 0; i < data.CmdListsCount; ++i)
        for (ImDrawCmd& command : data.CmdLists[i]->CmdBuffer)
            command.ClipRect = *next++;
}

// Appends the bytes of plain values; fields are written one by one so padding never counts.
class FrameBytes {
  public:
    // Copies the raw bytes of `value`, so only types without padding should reach it.
    template <typename T>
    void add(const T& value) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T));
    }
    // Writes the element count before the elements, so two lists that concatenate to the same
    // bytes still describe differently.
    template <typename T>
    void add_all(const ImVector<T>& values) {
        add(values.Size);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.Data);
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T) * std::size_t(values.Size));
    }
    // These overloads beat the template for ImVec2 and ImVec4 and write the components one at a
    // time.
    void add(ImVec2 value) { add(value.x), add(value.y); }
    void add(const ImVec4& value) { add(value.x), add(value.y), add(value.z), add(value.w); }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

// `gpu_` is set only at the end, so any early return leaves it empty with `failure_` explaining
// why.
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
    // Clears any error flags raised while loading the functions.
    while (glGetError() != GL_NO_ERROR) {
    }
    GpuInfo info;
    glGetIntegerv(GL_MAJOR_VERSION, &info.gl_major);
    glGetIntegerv(GL_MINOR_VERSION, &info.gl_minor);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &info.max_texture_size);
    if (const GLubyte* renderer = glGetString(GL_RENDERER))
        info.renderer = reinterpret_cast<const char*>(renderer);
    // Compares major and minor as one number: 3.3 gives 33 and 4.1 gives 41.
    if (info.gl_major * 10 + info.gl_minor < 33) {
        failure_ = "OpenGL " + std::to_string(info.gl_major) + "." + std::to_string(info.gl_minor) +
                   " is older than 3.3";
        return;
    }
    // The root waits for vertical sync on each swap.
    SDL_GL_SetSwapInterval(1);
    gpu_ = info;
}

// Returns with the root's context current again, whether or not the new one was made.
bool GlRenderer::create_shared_context(Window& window) {
    make_root_current();
    // The new context shares textures and buffers with the root's, which is current here.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    window.gl = SDL_GL_CreateContext(window.sdl);
    // Resetting the attribute limits sharing to this creation.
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

// Skips windows whose context was never created.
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
        // With `root_` cleared, the final `make_root_current` does nothing.
        root_ = nullptr;
    }
    SDL_GL_DeleteContext(window.gl);
    window.gl = nullptr;
    make_root_current();
}

// Skips the work while the atlas is built and already uploaded. A rebuilt (cleared) atlas reports
// not built, so it is uploaded again into the same texture name.
void GlRenderer::ensure_font_texture(ImFontAtlas& atlas) {
    if (atlas.IsBuilt() && font_texture_ != 0)
        return;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Builds the atlas pixels even without a GPU; only the upload depends on it.
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    if (!gpu_)
        return;
    if (font_texture_ == 0)
        glGenTextures(1, &font_texture_);
    glBindTexture(GL_TEXTURE_2D, font_texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // A row length of 0 means the rows are tightly packed.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // The count enters each frame's description, so a re-upload under the same texture name still
    // counts as a changed picture.
    ++font_uploads_;
    glBindTexture(GL_TEXTURE_2D, 0);
    // Other contexts see the upload only after it was flushed.
    glFlush();
    atlas.SetTexID(texture_id(font_texture_));
}

// Returns nothing whenever some part of the picture cannot be captured in bytes, which forces a
// full render.
std::optional<FrameDescription> GlRenderer::describe_frame(const Window& window) const {
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr || !data->Valid)
        return std::nullopt;
    FrameBytes frame;
    FrameDescription description;
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window.sdl, &width, &height);
    // Drawable size, clear colour and font texture state go first, because a change in any of them
    // changes every pixel.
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
            // A paint contributes its rectangle to the layout but its key only to `paint_keys`. A
            // key-only change thus keeps the layout equal and lets `render` consider a partial
            // redraw.
            if (command.UserCallback == &run_paint) {
                const auto* record = static_cast<const PaintRecord*>(command.UserCallbackData);
                if (!record->content_key)
                    return std::nullopt;
                frame.add(record->rect.min), frame.add(record->rect.max);
                description.paints.push_back(record);
                description.paint_keys.push_back(*record->content_key);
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
    description.layout = frame.take();
    return description;
}

// Expects a frame whose layout matches the shown one with as many paint keys, so
// `shown_paint_keys[i]` belongs to the same paint.
DamageRegion GlRenderer::changed_pixels(const Window& window, const FrameDescription& frame) const {
    const ImDrawData* data = ImGui::GetDrawData();
    // Clip rectangles are narrowed in points, which must be whole framebuffer pixels.
    if (data->FramebufferScale.x != 1.0f || data->FramebufferScale.y != 1.0f)
        return DamageRegion::whole_picture();
    DamageRegion changed;
    for (std::size_t i = 0; i < frame.paints.size(); ++i) {
        const std::uint64_t shown_key = window.shown_paint_keys[i];
        if (frame.paint_keys[i] == shown_key)
            continue;
        const PaintRecord& record = *frame.paints[i];
        // A changed paint that cannot say which pixels moved forces the whole picture.
        if (!record.changes)
            return DamageRegion::whole_picture();
        const PaintPixels pixels = paint_pixels(record);
        const DamageRect area{0, 0, pixels.right - pixels.left, pixels.bottom - pixels.top};
        const DamageRegion region = record.changes(shown_key, area.width, area.height);
        if (region.whole())
            return region;
        // Regions are relative to the paint's top-left and are clipped to its area first. For a
        // 300×200 paint at (100, 50), a rect {280, 190, 40, 40} becomes {380, 240, 20, 10}.
        for (const DamageRect& rect : region.rects()) {
            const DamageRect inside = intersection(rect, area);
            changed.add(
                {pixels.left + inside.x, pixels.top + inside.y, inside.width, inside.height});
        }
    }
    return changed;
}

bool GlRenderer::render(Window& window, ImFontAtlas& atlas) {
    if (!gpu_ || window.gl == nullptr)
        return false;
    ImGui::SetCurrentContext(window.imgui);
    std::optional<FrameDescription> frame = describe_frame(window);
    // A window flagged `needs_render`, or whose previous frame could not be described, never
    // counts as unchanged.
    const bool same_layout = !window.needs_render && frame && frame->layout == window.shown_frame &&
                             frame->paint_keys.size() == window.shown_paint_keys.size();
    // The same picture is still on screen: drawing and swapping it again would only cost time.
    if (same_layout && frame->paint_keys == window.shown_paint_keys)
        return false;
    // A partial redraw needs the previous picture still in the back buffer, which only a
    // successful `present_part` leaves there.
    const DamageRegion changed = same_layout && window.back_buffer_kept
                                     ? changed_pixels(window, *frame)
                                     : DamageRegion::whole_picture();
    // An undescribable frame also forces a render on the next frame, since nothing can be compared
    // with it.
    window.needs_render = !frame;
    window.shown_frame = frame ? std::move(frame->layout) : std::vector<std::uint8_t>{};
    window.shown_paint_keys = frame ? std::move(frame->paint_keys) : std::vector<std::uint64_t>{};
    SDL_GL_MakeCurrent(window.sdl, window.gl);
    if (!window.backend_ready) {
        // The back end makes a font texture per context and resets the shared atlas's texture
        // id; drop that copy and keep the one texture the framework owns.
        ImGui_ImplOpenGL3_Init(GLSL_VERSION);
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        window.backend_ready = true;
    }
    // The lookup runs once per window; a window without a part presenter keeps an empty
    // `present_part`.
    if (!window.present_part_looked_up && &window != root_) {
        // The root keeps swapping whole frames: its swap waits for the vertical sync that paces
        // the loop.
        window.present_part = native::part_presenter(window.sdl);
        window.present_part_looked_up = true;
    }
    // Restores the framework's texture id, which a back-end setup in any window may have reset.
    atlas.SetTexID(texture_id(font_texture_));
    if (changed.whole())
        draw_whole(window);
    else
        draw_parts(window, changed);
    return true;
}

void GlRenderer::draw_whole(Window& window) {
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window.sdl, &width, &height);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(clear_colour_.x, clear_colour_.y, clear_colour_.z, clear_colour_.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Root windows never get a part presenter, so they always swap. After a swap the back buffer's
    // contents are not relied on.
    window.back_buffer_kept = window.present_part && window.present_part(0, 0, width, height);
    if (!window.back_buffer_kept)
        SDL_GL_SwapWindow(window.sdl);
}

// Runs only when `back_buffer_kept` is true, so `present_part` exists here.
void GlRenderer::draw_parts(Window& window, const DamageRegion& changed) {
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window.sdl, &width, &height);
    const DamageRect framebuffer{0, 0, width, height};
    ImDrawData& data = *ImGui::GetDrawData();
    for (const DamageRect& rect : changed.rects()) {
        const DamageRect part = intersection(rect, framebuffer);
        if (part.empty())
            continue;
        // Each part is cleared to the background and drawn with clip rectangles narrowed to it,
        // leaving the other pixels of the kept back buffer untouched.
        glViewport(0, 0, width, height);
        glEnable(GL_SCISSOR_TEST);
        glScissor(part.x, height - part.bottom(), part.width, part.height);
        glClearColor(clear_colour_.x, clear_colour_.y, clear_colour_.z, clear_colour_.w);
        glClear(GL_COLOR_BUFFER_BIT);
        render_inside(data, part);
    }
    glDisable(GL_SCISSOR_TEST);
    // Presents each drawn part. `back_buffer_kept` stays true only when every part was presented.
    for (const DamageRect& rect : changed.rects()) {
        const DamageRect part = intersection(rect, framebuffer);
        if (!part.empty() &&
            !window.present_part(part.x, height - part.bottom(), part.width, part.height)) {
            // The back buffer holds the whole new picture: show it whole, keep nothing.
            window.back_buffer_kept = false;
            SDL_GL_SwapWindow(window.sdl);
            return;
        }
    }
}

void add_paint_record(Window& window, ImDrawList* list, Rect rect, PaintCallback paint,
                      std::optional<std::uint64_t> content_key, PaintChanges changes) {
    // The callback receives a pointer to the stored record, which `run_paint` and `describe_frame`
    // read back.
    window.paints.push_back(
        PaintRecord{&window, rect, std::move(paint), content_key, std::move(changes)});
    list->AddCallback(&run_paint, &window.paints.back());
    // Lets the ImGui back end restore its GL state after the paint changed it. It also adds the
    // marker byte that `describe_frame` records.
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace lumivane::framework
