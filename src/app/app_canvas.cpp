// The content canvas: the picture the outputs' crops cut from, and how the source fills it.

#include <algorithm>

#include "app/app.h"

namespace lumivane {

// Overlay slots keep the params they were given. Every other slot takes the project's content
// canvas and fit mode, so the capture and calibration sources are placed on the same canvas.
DrawParams App::placed(DrawParams params) const {
    if (params.source.kind == SourceSlot::Kind::Overlay)
        return params;
    params.canvas = project.layout.canvas;
    params.fit = project.layout.fit;
    return params;
}

std::optional<FrameSize> App::source_size() const {
    // A calibration image always reports its stored size. A live capture reports a size only once
    // its width is above zero, and until then the size is unknown.
    if (sources.source_kind == SourceKind::CalibrationImage)
        return sources.calibration_size;
    if (sources.live_capture && sources.live_capture->width > 0)
        return FrameSize{sources.live_capture->width, sources.live_capture->height};
    return std::nullopt;
}

void App::set_fit_mode(FitMode fit) {
    project.layout.fit = fit;
    // Only a non-Stretch fit needs a canvas. If there is none yet, one is made at the source's
    // size. A canvas that already exists is kept as it is.
    if (fit != FitMode::Stretch && !project.layout.canvas)
        canvas_from_source();
}

void App::set_canvas(std::optional<ContentCanvas> canvas) {
    if (canvas) {
        // Each side is clamped to 1..MAX_CANVAS_SIDE, so a requested width of 0 becomes 1.
        canvas->width = std::clamp(canvas->width, 1u, MAX_CANVAS_SIDE);
        canvas->height = std::clamp(canvas->height, 1u, MAX_CANVAS_SIDE);
    }
    project.layout.canvas = canvas;
}

void App::canvas_from_source() {
    const std::optional<FrameSize> size = source_size();
    // With no size known, the canvas stays unset and the message is shown as a notice, not an
    // error.
    if (!size) {
        set_status("The content canvas takes the source's size once its first picture arrives.",
                   false);
        return;
    }
    set_canvas(ContentCanvas{size->width, size->height});
}

}  // namespace lumivane
