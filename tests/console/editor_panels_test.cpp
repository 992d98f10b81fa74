// The side panels and the floating alignment window's panels in a headless ImGui context: every
// page draws with stale and unusual editor state and, without input, changes nothing; no two
// widgets of a drawn frame share an ImGui id.

#include "console/editor_panels.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <imgui.h>

#include "../app/app_test_rig.h"
#include "console/console.h"
#include "console/widgets.h"

namespace lumivane {
namespace {

class Panels : public testing::Test {
  protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {800.0f, 900.0f};
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.KeyMap[ImGuiKey_Enter] = ENTER_KEY;
    }
    void TearDown() override { ImGui::DestroyContext(); }

    static constexpr int ENTER_KEY = 13;

    // One frame of the panel; `before` runs inside the window first.
    template <typename Before>
    bool frame(EditorState& state, Project& project, std::size_t selected, Before before) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize({600.0f, 900.0f});
        ImGui::Begin("Editor");
        before();
        const bool changed = draw_editor_panel(state, project, selected);
        ImGui::End();
        ImGui::Render();
        EXPECT_EQ(widget::duplicate_item_ids(), std::vector<std::string>{});
        return changed;
    }
    bool frame(EditorState& state, Project& project, std::size_t selected) {
        return frame(state, project, selected, [] {});
    }

    // Opens the text field of an image-area field as a double-click would.
    static void open_crop_text(const char* label) {
        ImGui::PushID("crop");
        ImGui::PushID(label);
        ImGui::GetStateStorage()->SetBool(ImGui::GetID("typing"), true);
        ImGui::GetStateStorage()->SetBool(ImGui::GetID("focus"), true);
        ImGui::PopID();
        ImGui::PopID();
    }

    // Types `text` into the focused field and presses Enter; true when a frame reported a change.
    bool type(EditorState& state, Project& project, const char* label, const char* text) {
        frame(state, project, 0, [label] { open_crop_text(label); });
        ImGuiIO& io = ImGui::GetIO();
        bool changed = frame(state, project, 0);  // the field takes the keyboard focus
        io.AddInputCharactersUTF8(text);
        changed = frame(state, project, 0) || changed;
        io.KeysDown[ENTER_KEY] = true;
        changed = frame(state, project, 0) || changed;
        io.KeysDown[ENTER_KEY] = false;
        return frame(state, project, 0) || changed;
    }
};

TEST_F(Panels, EveryPageDrawsStaleSelectionsWithoutChangingAnything) {
    struct Case {
        EditorPage mode;
        Selection selection;
        bool adding;
        bool drawing;
    };
    const Case cases[] = {
        {EditorPage::Geometry, {HandleKind::ControlPoint, 999, 0}, true, false},
        {EditorPage::Geometry, {HandleKind::MaskPoint, 3, 4}, false, false},
        {EditorPage::Blending, {HandleKind::EdgeFade, 7, 0}, false, false},
        {EditorPage::Masking, {HandleKind::MaskPoint, 5, 200}, true, false},
        {EditorPage::Masking, {HandleKind::MaskPoint, 0, 2}, false, true},
    };
    for (const Case& c : cases) {
        Project project = new_project();
        project.outputs[0].mesh.interpolation = Interpolation::Curved;
        const Project before = project;
        EditorState state;
        state.editor_page = c.mode;
        state.selection = c.selection;
        state.adding = c.adding;
        if (c.drawing)
            state.new_boundary = std::vector<Vec2>{{0.1f, 0.1f}};
        for (int i = 0; i < 2; ++i)
            EXPECT_FALSE(frame(state, project, 0));
        EXPECT_FALSE(frame(state, project, 5));  // an output index that does not exist
        EXPECT_EQ(project, before);
    }
}

}  // namespace
}  // namespace lumivane

namespace lumivane {
namespace {

TEST_F(Panels, TypedImageAreaValuesReadAsThePercentShownAndIgnoreText) {
    Project project = new_project();
    EditorState state;
    EXPECT_TRUE(type(state, project, "Width", "55.6"));
    EXPECT_FLOAT_EQ(project.outputs[0].crop[2], 0.556f);
    EXPECT_TRUE(type(state, project, "X", "44.4%"));
    EXPECT_FLOAT_EQ(project.outputs[0].crop[0], 0.444f);
    EXPECT_FALSE(state.notice);                    // the width fits beside it
    EXPECT_TRUE(type(state, project, "X", "80"));  // the width gives way, and says so
    EXPECT_FLOAT_EQ(project.outputs[0].crop[0], 0.8f);
    EXPECT_NEAR(project.outputs[0].crop[2], 0.2f, 1e-6f);
    EXPECT_EQ(state.notice.value_or(""),
              "Width reduced to 20.0% so the image area stays inside the source.");
    const Project before = project;
    EXPECT_FALSE(type(state, project, "Height", "tall"));
    EXPECT_EQ(project, before);
}

}  // namespace
}  // namespace lumivane

namespace lumivane {
namespace {

TEST_F(Panels, FloatingWindowWidgetsHaveOwnIdsOnEveryPage) {
    testing_app::Rig rig;
    App& app = *rig.app;
    app.enter_alignment();
    ASSERT_TRUE(app.alignment.alignment_active);
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const Fonts fonts{font, font, font, font};
    ConsoleMemory memory;
    for (const EditorPage page :
         {EditorPage::Geometry, EditorPage::Blending, EditorPage::Masking}) {
        set_editor_page(app.alignment.editor, page);
        for (int i = 0; i < 2; ++i) {
            ImGui::NewFrame();
            ImGui::SetNextWindowPos({0.0f, 0.0f});
            ImGui::SetNextWindowSize({800.0f, 900.0f});
            ImGui::Begin("Configure alignment");
            draw_floating_window_panels(app, fonts, memory);
            ImGui::End();
            ImGui::Render();
            EXPECT_EQ(widget::duplicate_item_ids(), std::vector<std::string>{})
                << "on the " << mode_name(page) << " page";
        }
    }
    // The page tabs and the view toggles were drawn, each remembered apart.
    EXPECT_TRUE(memory.floating_rects.contains("page Blending"));
    EXPECT_TRUE(memory.floating_rects.contains("toggle Blending"));
}

}  // namespace
}  // namespace lumivane
