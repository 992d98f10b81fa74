#pragma once
// The side panels of the editor pages (Dear ImGui). They only draw and call the editor operations.

#include <cstddef>
#include <functional>

#include "editor/editor.h"
#include "project/project.h"

namespace lumivane {

// Called right after some widgets of the panels ("Add point", "movement", "axis", "point X",
// "point Y", "crop X" ... "crop Height") with their name, so the caller may note where they are.
using RememberWidget = std::function<void(const char* name)>;

// Draws the panel of the current page for output `selected` of the project, in two columns; true
// when the project changed.
bool draw_editor_panel(EditorState& state, Project& project, std::size_t selected,
                       const RememberWidget& remember = {});

}  // namespace lumivane
