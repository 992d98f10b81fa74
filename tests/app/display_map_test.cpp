// The display map's geometry and the texts of its cards.

#include <gtest/gtest.h>

#include "console/console.h"
#include "app_test_rig.h"

namespace lumivane {
namespace {

using testing_app::display;

TEST(DisplayMap, CardsFollowTheDesktopLayoutToScaleCentredInTheArea) {
    // A 1920 x 1080 primary with a 1280 x 720 display to its right, tops aligned.
    const std::vector<DisplayInfo> displays{display("A", 0, 1920, 1080, true, 1),
                                            display("B", 1920, 1280, 720, false, 2)};
    const auto cards = display_map_cards(displays, {100.0f, 50.0f}, {900.0f, 650.0f});
    ASSERT_EQ(cards.size(), 2u);
    const float scale = 800.0f / 3200.0f;  // width-bound: 800 / 3200 < 600 / 1080
    EXPECT_FLOAT_EQ(cards[0].max.x - cards[0].min.x, 1920 * scale - 4);
    EXPECT_FLOAT_EQ(cards[1].max.y - cards[1].min.y, 720 * scale - 4);
    // Same top edge, side by side with the 2-point shrink on each card, and centred vertically.
    EXPECT_FLOAT_EQ(cards[0].min.y, cards[1].min.y);
    EXPECT_FLOAT_EQ(cards[1].min.x - cards[0].max.x, 4.0f);
    EXPECT_FLOAT_EQ(cards[0].min.x, 102.0f);
    EXPECT_FLOAT_EQ(cards[0].min.y - 2 - 50.0f, 650.0f - (cards[0].max.y + 2));

    // A display left of the primary (negative left) lands on the left.
    const auto left = display_map_cards(
        {display("P", 0, 1920, 1080, true, 1), display("L", -1280, 1280, 720, false, 2)},
        {0.0f, 0.0f}, {800.0f, 600.0f});
    EXPECT_LT(left[1].max.x, left[0].min.x);
    EXPECT_TRUE(display_map_cards({}, {0.0f, 0.0f}, {800.0f, 600.0f}).empty());
}

TEST(DisplayMap, CardTextsNameTheDisplayAndItsProjector) {
    DisplayInfo primary = display("A", 0, 1920, 1080, true, 1);
    primary.label = "1 \xc2\xb7 Studio";
    EXPECT_EQ(display_card_text(primary),
              "1 \xc2\xb7 Studio (Primary)\nPosition  0, 0\nResolution  1920 \xc3\x97 1080");
    DisplayInfo side = display("B", -1280, 1280, 720, false, 2);
    side.top = -40;
    EXPECT_EQ(display_card_text(side),
              "Display B\nPosition  -1280, -40\nResolution  1280 \xc3\x97 720");

    testing_app::Rig rig;
    App& app = *rig.app;
    const DisplayInfo b = app.displays.displays[1];
    const DisplayInfo c = app.displays.displays[2];
    EXPECT_EQ(display_card_projector_line(app, b), "Projector 1");
    EXPECT_EQ(display_card_projector_line(app, c), "No projector");
    app.project.outputs.front().enabled = false;
    EXPECT_EQ(display_card_projector_line(app, b), "Projector disabled");
}

}  // namespace
}  // namespace lumivane
