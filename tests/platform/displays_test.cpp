/*
 * Tests the display helpers (ordering, labels, nearest display, output choice, refresh timing) and
 * EDID parsing. A FakeDesktop is used only where refresh needs something to enumerate. The
 * fixture's edid_block builds valid base blocks that the rejection test then damages one byte at a
 * time.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "edid_fixture.h"
#include "platform/displays.h"
#include "platform/edid.h"
#include "platform/fake/fake_desktop.h"

namespace lumivane {
namespace {

// Builds a display, 1920x1080 unless given, whose label repeats its id.
DisplayInfo display(std::string id, std::int32_t left, std::int32_t top, bool primary = false,
                    std::int32_t width = 1920, std::int32_t height = 1080) {
    DisplayInfo d;
    d.id = std::move(id);
    d.label = d.id;
    d.left = left;
    d.top = top;
    d.width = width;
    d.height = height;
    d.primary = primary;
    return d;
}

std::vector<std::string> ids(const std::vector<DisplayInfo>& displays) {
    std::vector<std::string> out;
    for (const auto& d : displays)
        out.push_back(d.id);
    return out;
}

struct SortCase {
    const char* name;
    std::vector<DisplayInfo> enumerated;
    std::vector<std::string> expected;
};

// Order is the primary first, then ascending left, then ascending top, and the sort must be
// stable. Trace of the second case: primary moves to the front, then a at -3840 comes before b at
// 1920. With no primary, y at -500 precedes x at 500.
TEST(SortDisplays, PrimaryFirstThenLeftThenTop) {
    const std::vector<SortCase> cases = {
        {"projector left of the primary",
         {display("primary", 0, 0, true), display("left", -1280, 0), display("right", 1920, 0)},
         {"primary", "left", "right"}},
        {"primary not enumerated first",
         {display("b", 1920, 0), display("a", -3840, 0), display("primary", 0, 0, true)},
         {"primary", "a", "b"}},
        {"vertical stack with equal left",
         {display("below", 0, 1080), display("above", 0, -720), display("primary", 1920, 0, true)},
         {"primary", "above", "below"}},
        {"equal keys keep enumeration order",
         {display("first", 100, 0), display("second", 100, 0), display("third", 100, 0)},
         {"first", "second", "third"}},
        {"no primary reported", {display("x", 500, 0), display("y", -500, 10)}, {"y", "x"}},
    };
    for (const auto& c : cases) {
        // Each case sorts a copy, so the table keeps its enumeration order.
        auto displays = c.enumerated;
        sort_displays(displays);
        EXPECT_EQ(ids(displays), c.expected) << c.name;
    }
}

TEST(DisplayLabel, NumberDotAndNameWithDisplayAsFallback) {
    // The label is the number, a space, a middle dot (U+00B7), a space and the name; an empty name
    // becomes Display.
    EXPECT_EQ(display_label("2", "DELL U2720Q"), "2 \u00B7 DELL U2720Q");
    EXPECT_EQ(display_label("12", ""), "12 \u00B7 Display");
}

TEST(NearestDisplay, LargestOverlapElseNearestEdge) {
    const std::vector<DisplayInfo> displays = {display("primary", 0, 0, true),
                                               display("right", 1920, 0, false, 1280, 720)};
    struct Case {
        PixelRect rect;
        std::optional<std::size_t> expected;
    };
    // The second case overlaps the primary by 20x400 and the right display by 380x400, so it picks
    // index 1. The third overlaps 120x200 against 80x200, so it picks 0. The fourth overlaps
    // neither; it lies 180 rows below the right display and 580 columns right of the primary, so
    // it picks 1.
    const std::array<Case, 5> cases = {{
        {{100, 100, 200, 200}, 0},
        {{1900, 0, 400, 400}, 1},    // mostly on the right display
        {{1800, 0, 200, 200}, 0},    // mostly on the primary
        {{2500, 900, 50, 50}, 1},    // below the right display, on none
        {{-400, 200, 100, 100}, 0},  // left of everything
    }};
    for (const auto& c : cases) {
        EXPECT_EQ(nearest_display(c.rect, displays), c.expected)
            << c.rect.left << "," << c.rect.top << " " << c.rect.width << "x" << c.rect.height;
    }
    // With no displays the result is empty rather than index 0.
    EXPECT_EQ(nearest_display({0, 0, 10, 10}, {}), std::nullopt);
}

// Lookup is by exact, case-sensitive id, and an empty id matches nothing. The optional third
// argument names the captured display, which may not be picked as the output.
TEST(ResolveOutputDisplay, ByExactIdSkippingTheCapturedDisplay) {
    const std::vector<DisplayInfo> displays = {display("A", 0, 0, true), display("B", 1920, 0)};
    EXPECT_EQ(resolve_output_display(displays, "B")->left, 1920);
    EXPECT_FALSE(resolve_output_display(displays, ""));
    EXPECT_FALSE(resolve_output_display(displays, "b")) << "ids compare case-sensitively";
    EXPECT_FALSE(resolve_output_display(displays, "C"));
    EXPECT_FALSE(resolve_output_display(displays, "A", std::string_view("A")))
        << "A is being captured";
    EXPECT_TRUE(resolve_output_display(displays, "B", std::string_view("A")));
}

TEST(RefreshDisplays, ReplacesOnSuccessKeepsOnFailureAndAlwaysRecordsTheTime) {
    FakeDesktop desktop;
    desktop.add_display(display("side", 1920, 0));
    desktop.add_display(display("main", 0, 0, true));
    DisplayList list;
    // One hour past the zero time point, so it differs from a default-constructed time.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

    ASSERT_TRUE(refresh_displays(desktop, list, t0));
    EXPECT_EQ(ids(list.displays), (std::vector<std::string>{"main", "side"}));
    EXPECT_EQ(list.last_refresh, t0);
    // A refresh is due one second after the last: at 999 ms it is not due, at exactly 1 s it is.
    EXPECT_FALSE(display_refresh_due(list, t0 + std::chrono::milliseconds(999)));
    EXPECT_TRUE(display_refresh_due(list, t0 + std::chrono::seconds(1)));

    desktop.fail_enumeration("Access is denied.");
    const auto t1 = t0 + std::chrono::seconds(2);
    // A failure puts a fixed sentence before the back end's text and keeps the old list. It still
    // stamps t1, so the next retry is timed from the failure.
    const Status failed = refresh_displays(desktop, list, t1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not list displays. Access is denied.");
    EXPECT_EQ(ids(list.displays), (std::vector<std::string>{"main", "side"}));
    EXPECT_EQ(list.last_refresh, t1);

    // Clearing the scripted failure and removing a display shows that the list is replaced, not
    // merged.
    desktop.fail_enumeration(std::nullopt);
    desktop.remove_display("side");
    ASSERT_TRUE(refresh_displays(desktop, list, t1));
    EXPECT_EQ(ids(list.displays), (std::vector<std::string>{"main"}));
}

using testing::edid_block;

TEST(ParseEdid, ReadsIdentityAndNameDescriptors) {
    // The fixture writes product 0xA0B1 and serial 12345678 low byte first; they must come back as
    // given, with the numeric serial turned into decimal text.
    const auto numeric = parse_edid(edid_block("DEL", 0xA0B1, 12345678, "DELL U2720Q"));
    ASSERT_TRUE(numeric);
    EXPECT_EQ(numeric->manufacturer, "DEL");
    EXPECT_EQ(numeric->product, 0xA0B1);
    EXPECT_EQ(numeric->serial, "12345678");
    EXPECT_EQ(numeric->name, "DELL U2720Q");

    const auto text_serial = parse_edid(edid_block("ACR", 7, 1, nullptr, "LX1234ABC"));
    ASSERT_TRUE(text_serial);
    EXPECT_EQ(text_serial->serial, "LX1234ABC") << "the serial descriptor wins over the number";
    EXPECT_EQ(text_serial->name, "");

    // Thirteen characters fill the text field exactly, so parsing must stop at the field's end,
    // not only at a line feed.
    const auto long_name = parse_edid(edid_block("BNQ", 1, 0, "ABCDEFGHIJKLM"));
    ASSERT_TRUE(long_name);
    EXPECT_EQ(long_name->name, "ABCDEFGHIJKLM")
        << "13 characters fill the descriptor without a line feed";
    EXPECT_EQ(long_name->serial, "");
}

TEST(ParseEdid, RejectsShortBrokenOrCorruptedBlocks) {
    auto good = edid_block("DEL", 1, 2, "X");
    // 127 bytes is one short of a base block.
    EXPECT_FALSE(parse_edid(std::span(good).first(127)));
    auto bad_header = good;
    // Clearing byte 1 lowers the byte sum by 0xFF, and adding 0xFF to the checksum byte restores a
    // zero total mod 256, so only the header check can reject this block.
    bad_header[1] = 0x00;
    bad_header[127] = static_cast<std::uint8_t>(bad_header[127] + 0xFF);  // keep the checksum right
    EXPECT_FALSE(parse_edid(bad_header));
    auto bad_checksum = good;
    // Flipping one bit at byte 20 leaves the header intact, so only the checksum catches it.
    bad_checksum[20] ^= 0x01;
    EXPECT_FALSE(parse_edid(bad_checksum));
}

// The id is manufacturer, hex product and serial joined by hyphens. "@connector" is added when the
// caller says the identity repeats, or when the serial is empty.
TEST(EdidDisplayId, ConnectorOnlyWhereIdentityIsNotUnique) {
    EdidIdentity edid{"DEL", 0xA0B1, "12345678", "DELL"};
    EXPECT_EQ(edid_display_id(edid, "HDMI-1", false), "DEL-A0B1-12345678");
    EXPECT_EQ(edid_display_id(edid, "HDMI-1", true), "DEL-A0B1-12345678@HDMI-1");
    edid.serial.clear();
    EXPECT_EQ(edid_display_id(edid, "DP-2", false), "DEL-A0B1-@DP-2");
}

}  // namespace
}  // namespace lumivane
