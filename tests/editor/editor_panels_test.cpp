// The side panels in a headless ImGui context: every page draws with stale and unusual editor state
// and, without input, changes nothing.

#include "editor/panels/editor_panels.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace lumivane {
namespace {

// Each test gets a fresh ImGui context with no renderer, destroyed again in TearDown, so no ImGui
// state carries from one test to the next.
class Panels : public testing::Test {
  protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // With no ini file, ImGui neither reads nor writes window settings, so earlier runs cannot
        // move or resize the panel.
        io.IniFilename = nullptr;
        io.DisplaySize = {800.0f, 900.0f};
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // The font atlas pixels must be built before the first NewFrame. They are thrown away
        // because nothing uploads them.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // Runs one whole ImGui frame with the panel inside a fixed 600 by 900 window at the origin,
    // and returns what draw_editor_panel reported for that frame.
    bool frame(EditorState& state, Project& project, std::size_t selected) {
        // NewFrame requires a positive time step.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize({600.0f, 900.0f});
        ImGui::Begin("Editor");
        const bool changed = draw_editor_panel(state, project, selected);
        ImGui::End();
        ImGui::Render();
        return changed;
    }
};

TEST_F(Panels, EveryPageDrawsStaleSelectionsWithoutChangingAnything) {
    struct Case {
        EditorMode mode;
        Selection selection;
        bool adding;
        bool drawing;
    };
    // Each case pairs a page with a selection that page may not expect, such as very large indices
    // or a handle kind from another page (a mask point on Geometry), combined with the adding flag
    // or a one-point boundary in progress.
    const Case cases[] = {
        {EditorMode::Geometry, {HandleKind::ControlPoint, 999, 0}, true, false},
        {EditorMode::Geometry, {HandleKind::MaskPoint, 3, 4}, false, false},
        {EditorMode::Blending, {HandleKind::EdgeFade, 7, 0}, false, false},
        {EditorMode::Masking, {HandleKind::MaskPoint, 5, 200}, true, false},
        {EditorMode::Masking, {HandleKind::MaskPoint, 0, 2}, false, true},
    };
    for (const Case& c : cases) {
        Project project = new_project();
        project.outputs[0].mesh.interpolation = Interpolation::Curved;
        // Copied after the interpolation change, so the final comparison covers the whole edited
        // project.
        const Project before = project;
        EditorState state;
        state.editor_page = c.mode;
        state.selection = c.selection;
        state.adding = c.adding;
        if (c.drawing)
            state.new_boundary = std::vector<Vec2>{{0.1f, 0.1f}};
        // Two frames with the same index, so any state ImGui keeps from the first frame is in
        // effect during the second.
        for (int i = 0; i < 2; ++i)
            EXPECT_FALSE(frame(state, project, 0));
        EXPECT_FALSE(frame(state, project, 5));  // an output index that does not exist
        // Any edit made by drawing alone, to any field that Project's equality compares, fails
        // here.
        EXPECT_EQ(project, before);
    }
}

}  // namespace
}  // namespace lumivane
