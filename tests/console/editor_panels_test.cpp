// The side panels and the floating alignment window's panels in a headless ImGui context: every
// page draws with stale and unusual editor state and, without input, changes nothing; no two
// widgets of a drawn frame share an ImGui id.

#include "console/editor_panels.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <imgui.h>
#include <imgui_internal.h>

#include "../app/app_test_rig.h"
#include "console/console.h"
#include "console/widgets.h"
#include "project/blend_map.h"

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

    // One frame of the panel, its edits applied as the App applies them; `before` runs inside the
    // window first.
    template <typename Before>
    bool frame(EditorState& state, Project& project, std::size_t selected, Before before,
               const RememberWidget& remember = {}) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize({600.0f, 900.0f});
        ImGui::Begin("Editor");
        before();
        EditorEdits edits;
        draw_editor_panel(state, project, selected, edits, remember);
        ImGui::End();
        ImGui::Render();
        EXPECT_EQ(widget::duplicate_item_ids(), std::vector<std::string>{});
        return edits.apply(state, project);
    }
    bool frame(EditorState& state, Project& project, std::size_t selected) {
        return frame(state, project, selected, [] {});
    }

    // Opens the text field of an image-area field as a double-click would.
    static void open_crop_text(const char* label) {
        ImGui::PushOverrideID(ImGui::GetID("##page columns"));  // the page's table
        ImGui::PushID("crop");
        ImGui::PushID(label);
        ImGui::GetStateStorage()->SetBool(ImGui::GetID("typing"), true);
        ImGui::GetStateStorage()->SetBool(ImGui::GetID("focus"), true);
        ImGui::PopID();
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
        app.show_page(page);
        for (int i = 0; i < 2; ++i) {
            ImGui::NewFrame();
            ImGui::SetNextWindowPos({0.0f, 0.0f});
            ImGui::SetNextWindowSize({800.0f, 900.0f});
            ImGui::Begin("Configure alignment");
            AppRequests asks;
            draw_floating_window_panels(app, asks, fonts, memory);
            ImGui::End();
            ImGui::Render();
            app.apply(asks);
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

namespace lumivane {
namespace {

// The Blending page names the size of an output's blend map and removes it at a click (the edit
// the App records as one undo step, as every panel edit); without a map there is nothing to click.
TEST_F(Panels, BlendingPageShowsAndRemovesTheBlendMap) {
    Project project = new_project();
    project.outputs[0].blend_map =
        make_blend_map(37, 29, std::vector<std::uint16_t>(37 * 29, 30000));
    EditorState state;
    state.editor_page = EditorPage::Blending;
    std::map<std::string, std::pair<ImVec2, ImVec2>> rects;
    const RememberWidget remember = [&](const char* name) {
        rects[name] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    };
    const auto draw = [&] {
        return frame(
            state, project, 0, [] {}, remember);
    };
    EXPECT_FALSE(draw());
    EXPECT_TRUE(rects.contains("Blend map size"));
    ASSERT_TRUE(rects.contains("Remove blend map"));
    const auto [min, max] = rects["Remove blend map"];
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = {(min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f};
    EXPECT_FALSE(draw());  // the pointer arrives
    io.MouseDown[0] = true;
    EXPECT_FALSE(draw());
    io.MouseDown[0] = false;
    EXPECT_TRUE(draw());
    EXPECT_FALSE(project.outputs[0].blend_map);
    rects.clear();
    EXPECT_FALSE(draw());
    EXPECT_FALSE(rects.contains("Remove blend map"));
    EXPECT_FALSE(rects.contains("Blend map size"));
}

// The floating window as C fits it on a 1280 x 720 projector (800 x 720 with its title bar):
// the page tabs stay where they are on every page, and every page's controls fit without
// scrolling.
TEST_F(Panels, FloatingWindowKeepsThePageTabsInPlaceAndFitsEveryPagesControls) {
    testing_app::Rig rig;
    App& app = *rig.app;
    app.enter_alignment();
    ASSERT_TRUE(app.alignment.alignment_active);
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const Fonts fonts{font, font, font, font};
    ConsoleMemory memory;
    const std::vector<std::string> tabs{"page Geometry", "page Blending", "page Masking",
                                        "page Help"};
    std::map<std::string, WidgetRect> first_tabs;
    for (const EditorPage page :
         {EditorPage::Geometry, EditorPage::Blending, EditorPage::Masking}) {
        SCOPED_TRACE(mode_name(page));
        app.show_page(page);
        RectF preview;
        AppRequests asks;
        for (int i = 0; i < 3; ++i) {  // the panel takes its page's height from the frame before
            ImGui::NewFrame();
            ImGui::SetNextWindowPos({0.0f, 0.0f});
            ImGui::SetNextWindowSize({800.0f, 720.0f});
            ImGui::Begin("Configure alignment", nullptr, ImGuiWindowFlags_NoScrollbar);
            preview = draw_floating_window_panels(app, asks, fonts, memory);
            ImGui::End();
            ImGui::Render();
            app.apply(asks);
        }
        for (const std::string& tab : tabs) {
            ASSERT_TRUE(memory.floating_rects.contains(tab)) << tab;
            const WidgetRect& rect = memory.floating_rects[tab];
            const auto [first, added] = first_tabs.emplace(tab, rect);
            EXPECT_EQ(first->second.min.x, rect.min.x) << tab;
            EXPECT_EQ(first->second.min.y, rect.min.y) << tab;
        }
        const auto index = static_cast<std::size_t>(page);
        ASSERT_TRUE(memory.editor_panel_content_heights[index]);
        const WidgetRect& panel = memory.floating_rects["editor panel"];
        EXPECT_LE(*memory.editor_panel_content_heights[index], panel.max.y - panel.min.y + 0.5f);
        EXPECT_LE(panel.max.y, 720.0f);
        EXPECT_GE(preview.height(), 120.0f);
    }
}

}  // namespace
}  // namespace lumivane
