#include "render/calibration_chooser.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>

#include "render/pattern.h"

namespace lumivane {
namespace {

// Accepts every frame and remembers the last slot written.
class CountingSink : public SourceSink {
public:
    Status upload_source(const SourceSlot& slot, const SourceFrame& frame) override {
        if (Status valid = check_source_frame(frame, 16384); !valid) return valid;
        last_slot = slot;
        ++uploads;
        return ok_status();
    }
    std::uint32_t max_texture_size() const override { return 16384; }

    std::optional<SourceSlot> last_slot;
    int uploads = 0;
};

// Drives the chooser through a headless ImGui context, one frame at a time.
class Chooser : public testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {800.0f, 600.0f};
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame with the mouse at `mouse`, the button held or not; returns what the chooser returned.
    bool frame(ImVec2 mouse, bool held) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = held;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize({600.0f, 400.0f});
        ImGui::Begin("Settings");
        combo_min_ = ImGui::GetCursorScreenPos();
        const bool pressed = draw_calibration_chooser(sink_, calibration_);
        button_centre_ = {(ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                          (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2};
        ImGui::End();
        ImGui::Render();
        return pressed;
    }

    // Hover, press and release at `at`; true when any of these frames reported the button.
    bool click(ImVec2 at) {
        const bool hover = frame(at, false);
        const bool down = frame(at, true);
        const bool up = frame(at, false);
        return hover || down || up;
    }

    CountingSink sink_;
    CalibrationStatus calibration_{"Alignment pattern", "", false};
    ImVec2 combo_min_;
    ImVec2 button_centre_;
};

TEST_F(Chooser, PickingAnEntryShowsThatPatternAndTheButtonAsksForAFile) {
    frame({-1.0f, -1.0f}, false);
    const float row = ImGui::GetFrameHeight();
    const ImVec2 combo{combo_min_.x + 20.0f, combo_min_.y + row / 2};
    EXPECT_LT(combo_min_.x + 178.0f, button_centre_.x);  // the button sits beside a 178-wide combo
    EXPECT_FALSE(click(combo));
    EXPECT_EQ(sink_.uploads, 0);

    // The open list shows the four labels one text line apart below the combo; pick the last.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float entry = ImGui::GetTextLineHeightWithSpacing();
    const ImVec2 colour_bars{combo.x, combo_min_.y + row + style.WindowPadding.y + 3 * entry + entry / 2};
    click(colour_bars);
    EXPECT_EQ(sink_.uploads, 1);
    EXPECT_EQ(sink_.last_slot, SourceSlot::calibration());
    EXPECT_EQ(calibration_.label, "Color bars");

    frame({-1.0f, -1.0f}, false);
    EXPECT_TRUE(click(button_centre_));
    EXPECT_EQ(sink_.uploads, 1);
}

}  // namespace
}  // namespace lumivane
