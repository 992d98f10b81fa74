/*
 * Pure helpers for the camera measurement. They decide what each projector shows for the current
 * shot, count the shots and time the rest, judge whether a camera frame already shows a shot's
 * pictures, and derive an exposure factor from the white and black frames. They also build the
 * tinted footprint preview and the report lines. None keeps state: each reads only the measurement
 * or images passed in. shows_expected_change depends on m.expected_change being filled for the
 * current shot, and on previous, white and black having the new frame's size.
 */
#include "app/auto_align.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumivane {

// Black and Dark both show black; Footprints lights only footprint_projector. In Patterns, only
// members of the current group show the current pattern frame and the rest show black, so every
// path returns a picture.
std::optional<ShotPicture> shot_picture(const AutoAlignMeasurement& measuring,
                                        std::size_t projector) {
    using Step = AutoAlignMeasurement::Step;
    using Kind = ShotPicture::Kind;
    switch (measuring.step) {
        case Step::Black:
        case Step::Dark:
            return ShotPicture{Kind::Black};
        case Step::White:
            return ShotPicture{Kind::White};
        case Step::Footprints:
            return ShotPicture{projector == measuring.footprint_projector ? Kind::White
                                                                          : Kind::Black};
        case Step::Patterns:
            break;
    }
    // measuring.group is read without a bounds check, so in the Patterns step it must index an
    // existing group.
    const auto& group = measuring.groups[measuring.group];
    if (std::find(group.begin(), group.end(), projector) == group.end())
        return ShotPicture{Kind::Black};
    return ShotPicture{Kind::Pattern, measuring.pattern_frame};
}

// The 3 counts the Black, White and Dark shots. Each exposure retake adds one, each projector adds
// one footprint shot, and each group adds one shot per frame of the sequence, whose length is
// taken from the first projector.
std::size_t total_shots(const AutoAlignMeasurement& measuring) {
    const std::size_t projectors = measuring.projectors.size();
    // Until the footprints are known, every projector is counted as its own group.
    const std::size_t groups = measuring.step == AutoAlignMeasurement::Step::Patterns
                                   ? measuring.groups.size()
                                   : projectors;
    const std::size_t sequence =
        projectors ? measuring.projectors.front().sequence.size() : std::size_t{0};
    // Example with 3 projectors and 20 pattern frames: before grouping this is 3 + 0 + 3 + 3·20 =
    // 66, and once they form 2 groups it becomes 3 + 0 + 3 + 2·20 = 46.
    return 3 + measuring.exposure_rounds + projectors + groups * sequence;
}

namespace {

// Builds the full projector picture at display resolution: the pattern frame from the sequence, or
// a uniform image of 255 (white) or 0 (black).
calibration::GreyImage grey_picture(const AutoAlignProjector& projector,
                                    const ShotPicture& picture) {
    if (picture.kind == ShotPicture::Kind::Pattern)
        return projector.sequence.picture(picture.frame);
    const auto width = static_cast<std::uint32_t>(projector.display.width);
    const auto height = static_cast<std::uint32_t>(projector.display.height);
    const std::uint8_t level = picture.kind == ShotPicture::Kind::White ? 255 : 0;
    return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height, level)};
}

}  // namespace

double picture_change(const AutoAlignProjector& projector, const ShotPicture& before,
                      const ShotPicture& after) {
    // Identical pictures short-circuit to 0 without building any image.
    if (before.kind == after.kind && before.frame == after.frame)
        return 0.0;
    const calibration::GreyImage a = grey_picture(projector, before);
    const calibration::GreyImage b = grey_picture(projector, after);
    const std::size_t count = std::min(a.pixels.size(), b.pixels.size());
    if (count == 0)
        return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        sum += std::abs(int{a.pixels[i]} - int{b.pixels[i]});
    // Mean absolute difference scaled to 0–1: black against white gives exactly 1.0. When the
    // sizes differ, only the shorter length is compared.
    return sum / (255.0 * static_cast<double>(count));
}

bool shows_expected_change(const AutoAlignMeasurement& m, const calibration::GreyImage& frame) {
    const std::size_t count = frame.pixels.size();
    const auto fits = [count](const calibration::GreyImage& image) {
        return image.pixels.size() == count;
    };
    // If any reference image is missing or has another size than the frame, the check cannot be
    // made and the frame is accepted.
    if (!fits(m.previous) || !fits(m.white) || !fits(m.black))
        return true;
    // A projector is judged only if its expected change reached AUTO_ALIGN_NO_CHANGE and its
    // footprint was measured at the camera's size.
    const auto changing = [&](std::size_t p) {
        return p < m.expected_change.size() && m.expected_change[p] >= AUTO_ALIGN_NO_CHANGE &&
               fits(m.projectors[p].footprint);
    };
    for (std::size_t p = 0; p < m.projectors.size(); ++p) {
        if (!changing(p))
            continue;
        // Judged where only this projector's picture changed: where another's changes too, the
        // other's new picture alone could make the difference.
        const auto alone = [&](std::size_t i) {
            for (std::size_t q = 0; q < m.projectors.size(); ++q)
                if (q != p && changing(q) && m.projectors[q].footprint.pixels[i])
                    return false;
            return true;
        };
        double moved = 0.0;
        double contrast = 0.0;
        const auto& footprint = m.projectors[p].footprint.pixels;
        for (std::size_t i = 0; i < count; ++i)
            if (footprint[i] && alone(i)) {
                moved += std::abs(int{frame.pixels[i]} - int{m.previous.pixels[i]});
                contrast += std::max(0, int{m.white.pixels[i]} - int{m.black.pixels[i]});
            }
        // Example: expected change 1.0 over 500 lone pixels with 100 levels of contrast each gives
        // 0.3·1.0·50000 = 15000, so the frame must move by a mean of 30 levels. With no lone
        // pixels both sums are 0 and the projector passes.
        if (moved < AUTO_ALIGN_CHANGE_SHARE * m.expected_change[p] * contrast)
            return false;
    }
    return true;
}

AutoAlignProgress measurement_progress(const AutoAlignMeasurement& measuring,
                                       Clock::time_point now) {
    const std::size_t total = total_shots(measuring);
    AutoAlignProgress progress;
    progress.fraction =
        total ? static_cast<double>(measuring.shots_done) / static_cast<double>(total) : 0.0;
    // The first shots wait for the camera's latency: the pace is told once patterns run.
    if (measuring.step == AutoAlignMeasurement::Step::Patterns && measuring.shots_done > 0) {
        // Average time per shot so far, times the shots left, rounded up. Example: 40 s for 20 of
        // 66 shots gives 2 s each and 92 s left.
        const auto per_shot = (now - measuring.started) / measuring.shots_done;
        progress.time_left = std::chrono::ceil<std::chrono::seconds>(
            per_shot * static_cast<long>(total - measuring.shots_done));
    }
    return progress;
}

std::optional<double> exposure_correction(const calibration::GreyImage& white,
                                          const calibration::GreyImage& black) {
    // A camera pixel counts as lit when the white frame is at least 16 levels brighter than the
    // black there.
    constexpr int LIT_CONTRAST = 16;
    if (white.pixels.size() != black.pixels.size())
        return std::nullopt;
    std::vector<std::uint8_t> lit;
    for (std::size_t i = 0; i < white.pixels.size(); ++i)
        if (int{white.pixels[i]} - int{black.pixels[i]} >= LIT_CONTRAST)
            lit.push_back(white.pixels[i]);
    if (lit.size() < AUTO_ALIGN_MIN_FOOTPRINT)
        return std::nullopt;
    // nth_element only partly orders the values, which is enough to find the median; with an even
    // count it takes the upper middle value.
    const auto median = lit.begin() + static_cast<std::ptrdiff_t>(lit.size() / 2);
    std::nth_element(lit.begin(), median, lit.end());
    // Flooring the level at 1 keeps the division below finite when every lit pixel reads 0.
    const double level = std::max(1.0, static_cast<double>(*median));
    if (level >= AUTO_ALIGN_WHITE_LOW && level <= AUTO_ALIGN_WHITE_HIGH)
        return std::nullopt;
    // A clipped white hides how much too bright it is: step down further.
    const double clipped = level >= 254.0 ? 0.5 : 1.0;
    // Example: median 60 gives (170/60)^2.2 ≈ 9.9, so the exposure grows about tenfold. Median 255
    // gives 0.5·(170/255)^2.2 ≈ 0.2.
    return clipped * std::pow(AUTO_ALIGN_WHITE_TARGET / level, AUTO_ALIGN_CAMERA_GAMMA);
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
    // The index wraps around the six entries, so the seventh projector reuses the first colour.
    return COLOURS[projector % COLOURS.size()];
}

// Each camera pixel averages the colours of the footprints covering it and mixes that 45% into its
// grey. Uncovered pixels keep their grey. Example: grey 100 and channel value 230 give 100·0.55 +
// 230·0.45 = 158.5, stored as 158.
std::vector<std::uint8_t> footprint_preview(const calibration::GreyImage& camera,
                                            const std::vector<AutoAlignProjector>& projectors) {
    constexpr float TINT = 0.45f;
    std::vector<std::uint8_t> bgra(camera.pixels.size() * 4);
    for (std::size_t i = 0; i < camera.pixels.size(); ++i) {
        std::array<float, 3> tint{0.0f, 0.0f, 0.0f};
        int covering = 0;
        for (std::size_t p = 0; p < projectors.size(); ++p) {
            const auto& footprint = projectors[p].footprint.pixels;
            // A footprint shorter than the camera image simply covers nothing past its end.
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
        // Alpha is always opaque.
        bgra[i * 4 + 3] = 255;
    }
    return bgra;
}

std::string report_line(const std::string& name, const calibration::ProjectorSolution& solution,
                        const std::vector<AutoAlignProjector>& projectors) {
    // snprintf truncates rather than overflows if the figures outgrow the 96-byte buffer.
    char figures[96];
    std::snprintf(figures, sizeof figures, ": residual %.2f px RMS, %.2f px worst",
                  solution.residual_rms, solution.residual_worst);
    std::string line = name + figures;
    for (const calibration::Overlap& overlap : solution.overlaps) {
        // An overlap index outside the list is named by its one-based number instead.
        const std::string other = overlap.projector < projectors.size()
                                      ? projectors[overlap.projector].name
                                      : "projector " + std::to_string(overlap.projector + 1);
        std::snprintf(figures, sizeof figures, "%.0f px", overlap.width);
        line += "; overlap with " + other + " " + figures;
    }
    return line;
}

}  // namespace lumivane
