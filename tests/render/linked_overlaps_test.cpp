// Linked overlaps: which crops overlap, what keeps or breaks a link, and that the two linked fades
// sum to one in linear light across the overlap whatever the curve.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "project/overlaps.h"
#include "render/pixel_math.h"
#include "support/output_oracle.h"

namespace lumivane {
namespace {

// Two 1280-pixel projectors over a 2304-pixel canvas, 256 pixels shared (or stacked the same way).
Project two_projectors(bool vertical = false) {
    Project project = new_project();
    project.outputs.push_back(new_output(2));
    const std::size_t axis = vertical ? 1 : 0;
    // The crop holds a start per axis and then a size per axis, so index axis + 2 is the extent
    // along the split axis; 1280 / 2304 makes each output 1280 canvas pixels long.
    project.outputs[0].crop[axis + 2] = 1280.0f / 2304.0f;
    // The second output starts at canvas pixel 1024 and, at 1280 pixels long, ends at 2304, the
    // far edge; if the first keeps its start at 0, pixels 1024 to 1279 are shared.
    project.outputs[1].crop[axis] = 1024.0f / 2304.0f;
    project.outputs[1].crop[axis + 2] = 1280.0f / 2304.0f;
    return project;
}

// White as each output shows it at canvas position `at` along the axis, in linear light.
float light_at(const Output& output, float at, bool vertical) {
    const std::size_t axis = vertical ? 1 : 0;
    // Maps the canvas position into the output's own 0..1 span. For example, at = 1152 / 2304 on
    // the second output gives (1152 - 1024) / 1280 = 0.1.
    const float u = (at - output.crop[axis]) / output.crop[axis + 2];
    // Outside its crop an output adds no light, so each sum over the overlap counts only the
    // outputs that cover that point.
    if (u < 0.0f || u > 1.0f)
        return 0.0f;
    const Settings settings = output_oracle_settings(output);
    // The cross coordinate is held at 0.5, the middle of the output, so only the fade along the
    // split axis changes the result.
    const std::array<float, 2> uv =
        vertical ? std::array<float, 2>{0.5f, u} : std::array<float, 2>{u, 0.5f};
    return shade_linear(settings, uv, LinearRgba{1.0f, 1.0f, 1.0f, 1.0f}, 1.0f).r;
}

TEST(LinkedOverlaps, FindsSideBySideAndStackedPairsButNotCornersOrDisabledOutputs) {
    // Side by side, exactly one pair is found, ordered first then second, with its width as a
    // canvas fraction: 256 / 2304.
    const auto found = find_overlaps(two_projectors());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, 0u);
    EXPECT_EQ(found[0].second, 1u);
    EXPECT_FALSE(found[0].vertical);
    EXPECT_NEAR(found[0].width, 256.0f / 2304.0f, 1e-6f);

    const auto stacked = find_overlaps(two_projectors(true));
    ASSERT_EQ(stacked.size(), 1u);
    EXPECT_TRUE(stacked[0].vertical);

    Project corner = two_projectors();
    // After these edits the crops share a patch in both x and y rather than a strip on one side,
    // and that patch is not reported as an overlap.
    corner.outputs[0].crop[3] = 0.55f;  // top-left and bottom-right quarters touch at a corner
    corner.outputs[1].crop[1] = 0.45f;
    corner.outputs[1].crop[3] = 0.55f;
    EXPECT_TRUE(find_overlaps(corner).empty());

    Project off = two_projectors();
    // A disabled output takes no part in overlaps, so the only pair goes.
    off.outputs[1].enabled = false;
    EXPECT_TRUE(find_overlaps(off).empty());
}

TEST(LinkedOverlaps, LinkedFadesSumToOneAcrossTheOverlapInLinearLight) {
    for (const bool vertical : {false, true}) {
        for (const float curve : {1.0f, 0.4f, 2.7f}) {
            SCOPED_TRACE(testing::Message()
                         << (vertical ? "stacked" : "side by side") << ", curve " << curve);
            Project project = two_projectors(vertical);
            project.outputs[1].curve = curve;  // the second side's edit, linked afterwards
            // Only the first output gets a black lift, so the equality check below shows that the
            // link carries the lift across.
            project.outputs[0].black_lift = {0.03f, 0.03f, 0.03f};
            set_linked(project, find_overlaps(project).at(0), true);
            // Called with an empty map, keep_links gives back the shapes as they stand at linking;
            // these become the baseline for the next call.
            std::map<std::uint64_t, FadeShape> shapes = keep_links(project, {});
            // The first output gave its shape at linking; now the second changes its curve.
            project.outputs[1].curve = curve;
            // Given the earlier shapes, keep_links can tell which side changed and copies that
            // side's curve and lift to its partner, as the two checks below expect.
            shapes = keep_links(project, shapes);
            EXPECT_EQ(project.outputs[0].curve, curve);
            EXPECT_EQ(project.outputs[0].black_lift, project.outputs[1].black_lift);
            // Walks the 256 shared pixels, sampling each at its centre; pixel 1024 gives at =
            // 1024.5 / 2304.
            for (int pixel = 1024; pixel < 1280; ++pixel) {
                const float at = (pixel + 0.5f) / 2304.0f;
                const float sum = light_at(project.outputs[0], at, vertical) +
                                  light_at(project.outputs[1], at, vertical);
                // The two fades must add up to full white within 1e-4 at every pixel, whichever
                // curve is set and with the lift present.
                ASSERT_NEAR(sum, 1.0f, 1e-4f) << "pixel " << pixel;
            }
        }
    }
}

TEST(LinkedOverlaps, ALinkFollowsItsCropsAndBreaksWhenTheyStopOverlapping) {
    struct Case {
        const char* what;
        std::function<void(Project&)> edit;
        bool kept;
        float first_fade;  // the first output's right fade afterwards
    };
    const Case cases[] = {
        {"nothing changes", [](Project&) {}, true, 256.0f / 1280.0f},
        {"the overlap grows", [](Project& p) { p.outputs[1].crop[0] = 768.0f / 2304.0f; }, true,
         512.0f / 1280.0f},
        {"an output is switched off", [](Project& p) { p.outputs[1].enabled = false; }, true,
         256.0f / 1280.0f},
        {"the crops move apart", [](Project& p) { p.outputs[1].crop[0] = 0.6f; }, false,
         256.0f / 1280.0f},
        {"the second crop swallows the first",
         [](Project& p) {
             // The second crop now covers the whole canvas.
             p.outputs[1].crop = {0.0f, 0.0f, 1.0f, 1.0f};
         },
         false, 256.0f / 1280.0f},
        {"an output is removed", [](Project& p) { p.outputs.pop_back(); }, false, 256.0f / 1280.0f},
    };
    for (const Case& c : cases) {
        Project project = two_projectors();
        set_linked(project, find_overlaps(project).at(0), true);
        // The shapes are taken before the edit so that keep_links can compare against them.
        const auto shapes = keep_links(project, {});
        c.edit(project);
        keep_links(project, shapes);
        // Switching an output off keeps the link. Once a link breaks, the first output's fade
        // stays at 256 / 1280 rather than being reset.
        EXPECT_EQ(project.layout.links.size(), c.kept ? 1u : 0u) << c.what;
        EXPECT_NEAR(project.outputs[0].edges[1], c.first_fade, 1e-6f) << c.what;
    }
}

TEST(LinkedOverlaps, UnlinkingFreesBothSides) {
    Project project = two_projectors();
    const Overlap overlap = find_overlaps(project).at(0);
    set_linked(project, overlap, true);
    // Linking the same overlap twice leaves a single link.
    set_linked(project, overlap, true);
    EXPECT_EQ(project.layout.links.size(), 1u);
    EXPECT_TRUE(side_linked(project, 0, 1));
    EXPECT_TRUE(side_linked(project, 1, 0));
    // side_linked holds in both orders for the linked pair, and is false when an output is paired
    // with itself.
    EXPECT_FALSE(side_linked(project, 0, 0));
    set_linked(project, overlap, false);
    EXPECT_TRUE(project.layout.links.empty());
    EXPECT_FALSE(side_linked(project, 1, 0));
}

}  // namespace
}  // namespace lumivane
