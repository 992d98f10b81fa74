#pragma once
// The OpenGL projection renderer behind the App's render port, and the paint callback that draws
// one output inside its window.

#include <memory>

#include "app/render_port.h"
#include "base/result.h"
#include "framework/framework.h"
#include "project/project.h"

namespace lumivane {

class GlRenderPort final : public RenderPort {
  public:
    // Creates the renderer on the GL context current now (the console's).
    static Result<std::unique_ptr<GlRenderPort>> create();
    ~GlRenderPort() override;

    Status upload_source(const SourceSlot& slot, const SourceFrame& frame) override;
    std::uint32_t max_texture_size() const override;
    void remove_output(std::uint64_t output_id) override;
    void remove_source(const SourceSlot& slot) override;
    // The GL name of the slot's texture, for the console's previews.
    std::optional<std::uint32_t> source_texture(const SourceSlot& slot) const;

    // The draw of one output and the key that changes whenever what it draws changes.
    struct PreparedPaint {
        framework::PaintCallback paint;
        std::uint64_t content_key = 0;
        framework::PaintChanges changes;  // valid while this port lives
    };

    // Brings the output's GPU resources up to date for a target of width × height pixels and
    // returns the draw for the window's paint callback.
    PreparedPaint prepare_paint(const Output& output, std::uint32_t width, std::uint32_t height,
                                const DrawParams& params);

  private:
    struct Impl;
    explicit GlRenderPort(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumivane
