#pragma once
// The GUI framework's window frames as the App and the editors see them: input, size, projection
// draws through the OpenGL renderer, and the recorded overlays drawn with Dear ImGui.

#include <imgui.h>

#include "console/gl_render_port.h"
#include "framework/framework.h"
#include "ui/window_frame.h"

namespace lumivane {

// One framework window during its frame, with its ImGui context current. The projection draws go
// into the current ImGui window's draw list at once; the overlays follow on `finish`.
class FrameworkWindowFrame final : public WindowFrame {
  public:
    // Esc while a popup, combo list or menu of the window is open closes it and goes no further.
    FrameworkWindowFrame(framework::Context& context, GlRenderPort& renderer)
        : context_(context), renderer_(renderer) {
        close_popups_on_escape();
    }

    WindowInput& input() override { return context_.input(); }
    PointF size() const override;
    float pixels_per_point() const override { return context_.window().pixels_per_point; }
    void draw_projection(RectF rect, const ProjectionDraw& draw) override;
    OverlayList& overlay() override { return overlay_; }
    PointF measure_text(std::string_view text, float size) const override;
    bool claim_pointer(RectF rect) override;
    void set_pointer_shape(PointerShape shape) override;
    bool text_focus() const override { return ImGui::GetIO().WantTextInput; }

    // Draws the recorded overlays on top of everything drawn so far in the current ImGui window.
    void finish();

  private:
    void close_popups_on_escape();

    framework::Context& context_;
    GlRenderPort& renderer_;
    OverlayList overlay_;
    int claims_ = 0;
};

}  // namespace lumivane
