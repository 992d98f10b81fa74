// Kept apart from the display headers: the renderer has its own framebuffer rectangle type.
#include "console/gl_render_port.h"

#include <utility>

#include "render/renderer.h"

namespace lumivane {

// Holds the renderer by value, so it lives and dies with the port.
struct GlRenderPort::Impl {
    ProjectionRenderer renderer;
};

Result<std::unique_ptr<GlRenderPort>> GlRenderPort::create() {
    auto renderer = ProjectionRenderer::create();
    // If the renderer fails to create, its error is passed up and no port is made.
    if (!renderer)
        return make_error(renderer.error());
    // Uses new because the constructor is private and std::make_unique cannot reach it.
    return std::unique_ptr<GlRenderPort>(
        new GlRenderPort(std::make_unique<Impl>(Impl{std::move(renderer).value()})));
}

GlRenderPort::GlRenderPort(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GlRenderPort::~GlRenderPort() = default;

Status GlRenderPort::upload_source(const SourceSlot& slot, const SourceFrame& frame) {
    return impl_->renderer.upload_source(slot, frame);
}

std::uint32_t GlRenderPort::max_texture_size() const {
    return impl_->renderer.max_texture_size();
}

void GlRenderPort::remove_output(std::uint64_t output_id) {
    impl_->renderer.remove_output(output_id);
}

std::optional<std::uint32_t> GlRenderPort::source_texture(const SourceSlot& slot) const {
    return impl_->renderer.source_texture(slot);
}

void GlRenderPort::remove_source(const SourceSlot& slot) {
    impl_->renderer.remove_source(slot);
}

GlRenderPort::PreparedPaint GlRenderPort::prepare_paint(const Output& output, std::uint32_t width,
                                                        std::uint32_t height,
                                                        const DrawParams& params) {
    ProjectionPaint prepared =
        impl_->renderer.prepare_output(output, PixelSize{width, height}, params);
    const std::uint64_t generation = prepared.generation;
    const ProjectionRenderer& renderer = impl_->renderer;
    const std::uint64_t output_id = output.id;
    // Captures the renderer by reference, which is why the changes callback is valid only while
    // this port lives.
    const auto changes = [&renderer, output_id, width, height](std::uint64_t shown, int area_width,
                                                               int area_height) {
        // The change is known in the target's pixels, which the area shows one to one.
        if (area_width != static_cast<int>(width) || area_height != static_cast<int>(height))
            return DamageRegion::whole_picture();
        // Otherwise the renderer reports what changed for this output since generation `shown`.
        return renderer.change_since(output_id, shown);
    };
    // The draw owns the prepared paint, moved into it, so it can run after this call returns; it
    // draws into the area's rectangle.
    return {[prepared = std::move(prepared)](const framework::PaintArea& area) {
                paint(prepared, ViewportRect{area.x, area.y, area.width, area.height});
            },
            generation, changes};
}

}  // namespace lumivane
