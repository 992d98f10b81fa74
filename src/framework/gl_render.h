#pragma once
// The OpenGL side of the framework: the root's GL 3.3 context and the contexts of extra windows
// that share its objects, the one font texture every window draws with, custom paints, and the
// render of a window's ImGui draw data, skipped while the window already shows the same picture.
// Only the framework's own sources include this.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <imgui.h>

#include "framework/window.h"

namespace lumivane::framework {

// What a window's picture depends on: the draw data with the paints' places (`layout`), and
// each paint's content key in draw order.
struct FrameDescription {
    std::vector<std::uint8_t> layout;
    std::vector<std::uint64_t> paint_keys;
    std::vector<const PaintRecord*> paints;
};

class GlRenderer {
  public:
    explicit GlRenderer(ImVec4 clear_colour) : clear_colour_(clear_colour) {}

    // Creates the root window's context and loads the GL functions; afterwards either `gpu`
    // holds the device's facts or `failure` says why it is unusable.
    void open_root(Window& root);
    const std::optional<GpuInfo>& gpu() const { return gpu_; }
    // Why the GL 3.3 device is missing; empty while it works.
    const std::string& failure() const { return failure_; }

    // Gives `window` a context sharing objects with the root's; false when it cannot be made.
    bool create_shared_context(Window& window);
    // Makes the root's context current (for creating objects every window can use).
    void make_root_current();
    // Ends the GL use of `window`, whose ImGui context must be current: its ImGui back end, then
    // its context (for the root also the font texture, so the root must close last). The root's
    // context becomes current again while it exists.
    void close_window(Window& window);

    // Uploads the atlas's pixels once (again after the atlas was rebuilt).
    void ensure_font_texture(ImFontAtlas& atlas);
    // Draws the current ImGui context's draw data into `window` unless it already shows that
    // picture. True when it drew (the picture changed, could not be described or was lost).
    bool render(Window& window, ImFontAtlas& atlas);

  private:
    // Everything the window's next picture depends on, or nothing when that cannot be known.
    std::optional<FrameDescription> describe_frame(const Window& window) const;
    // The framebuffer pixels (origin top-left) where `frame`, which differs from the shown one
    // only in paints' content keys, may differ from it.
    DamageRegion changed_pixels(const Window& window, const FrameDescription& frame) const;
    // Draws the whole picture and shows it.
    void draw_whole(Window& window);
    // Draws again only the `changed` pixels over the kept back buffer and shows just those.
    void draw_parts(Window& window, const DamageRegion& changed);

    ImVec4 clear_colour_;
    Window* root_ = nullptr;
    std::optional<GpuInfo> gpu_;
    std::string failure_;
    GLuint font_texture_ = 0;
    std::uint64_t font_uploads_ = 0;
};

// Records a custom draw of `rect` in `window`'s `list`, run inside the window's render pass.
void add_paint_record(Window& window, ImDrawList* list, Rect rect, PaintCallback paint,
                      std::optional<std::uint64_t> content_key, PaintChanges changes);

}  // namespace lumivane::framework
