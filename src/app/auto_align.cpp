#include "app/auto_align.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumivane {

std::optional<ShotPicture> shot_picture(const AutoAlignMeasurement& measuring,
                                        std::size_t projector) {
    using Step = AutoAlignMeasurement::Step;
    using Kind = ShotPicture::Kind;
    switch (measuring.step) {
        case Step::Black:
            return ShotPicture{Kind::Black};
        case Step::White:
            return ShotPicture{Kind::White};
        case Step::Footprints:
            return ShotPicture{projector == measuring.footprint_projector ? Kind::White
                                                                          : Kind::Black};
        case Step::Patterns:
            break;
    }
    const auto& group = measuring.groups[measuring.group];
    if (std::find(group.begin(), group.end(), projector) == group.end())
        return ShotPicture{Kind::Black};
    return ShotPicture{Kind::Pattern, measuring.pattern_frame};
}

std::size_t total_shots(const AutoAlignMeasurement& measuring) {
    const std::size_t projectors = measuring.projectors.size();
    // Until the footprints are known, every projector is counted as its own group.
    const std::size_t groups = measuring.step == AutoAlignMeasurement::Step::Patterns
                                   ? measuring.groups.size()
                                   : projectors;
    const std::size_t sequence =
        projectors ? measuring.projectors.front().sequence.size() : std::size_t{0};
    return 2 + projectors + groups * sequence;
}

AutoAlignProgress measurement_progress(const AutoAlignMeasurement& measuring,
                                       Clock::time_point now) {
    const std::size_t total = total_shots(measuring);
    AutoAlignProgress progress;
    progress.fraction =
        total ? static_cast<double>(measuring.shots_done) / static_cast<double>(total) : 0.0;
    // The first shots wait for the camera's latency: the pace is told once patterns run.
    if (measuring.step == AutoAlignMeasurement::Step::Patterns && measuring.shots_done > 0) {
        const auto per_shot = (now - measuring.started) / measuring.shots_done;
        progress.time_left = std::chrono::ceil<std::chrono::seconds>(
            per_shot * static_cast<long>(total - measuring.shots_done));
    }
    return progress;
}

std::array<std::uint8_t, 3> footprint_colour(std::size_t projector) {
    static constexpr std::array<std::array<std::uint8_t, 3>, 6> COLOURS{{
        {60, 90, 230},   // red
        {70, 200, 60},   // green
        {230, 140, 40},  // blue
        {40, 200, 230},  // yellow
        {210, 70, 200},  // magenta
        {210, 200, 50},  // cyan
    }};
    return COLOURS[projector % COLOURS.size()];
}

std::vector<std::uint8_t> footprint_preview(const calibration::GreyImage& camera,
                                            const std::vector<AutoAlignProjector>& projectors) {
    constexpr float TINT = 0.45f;
    std::vector<std::uint8_t> bgra(camera.pixels.size() * 4);
    for (std::size_t i = 0; i < camera.pixels.size(); ++i) {
        std::array<float, 3> tint{0.0f, 0.0f, 0.0f};
        int covering = 0;
        for (std::size_t p = 0; p < projectors.size(); ++p) {
            const auto& footprint = projectors[p].footprint.pixels;
            if (i < footprint.size() && footprint[i]) {
                const auto colour = footprint_colour(p);
                for (int c = 0; c < 3; ++c)
                    tint[c] += colour[c];
                ++covering;
            }
        }
        const float grey = camera.pixels[i];
        for (int c = 0; c < 3; ++c) {
            const float tinted = covering ? tint[c] / static_cast<float>(covering) : grey;
            // Overlaps show brighter, so the bands the blend works on stand out.
            const float lift = covering > 1 ? 1.25f : 1.0f;
            bgra[i * 4 + c] = static_cast<std::uint8_t>(
                std::clamp((grey * (1.0f - TINT) + tinted * TINT) * lift, 0.0f, 255.0f));
        }
        bgra[i * 4 + 3] = 255;
    }
    return bgra;
}

std::string report_line(const std::string& name, const calibration::ProjectorSolution& solution,
                        const std::vector<AutoAlignProjector>& projectors) {
    char figures[96];
    std::snprintf(figures, sizeof figures, ": residual %.2f px RMS, %.2f px worst",
                  solution.residual_rms, solution.residual_worst);
    std::string line = name + figures;
    for (const calibration::Overlap& overlap : solution.overlaps) {
        const std::string other = overlap.projector < projectors.size()
                                      ? projectors[overlap.projector].name
                                      : "projector " + std::to_string(overlap.projector + 1);
        std::snprintf(figures, sizeof figures, "%.0f px", overlap.width);
        line += "; overlap with " + other + " " + figures;
    }
    return line;
}

}  // namespace lumivane
