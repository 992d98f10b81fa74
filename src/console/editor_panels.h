#pragma once
// The side panels of the editor pages (Dear ImGui). They only draw and call the editor operations.

#include <cstddef>
#include <map>
#include <string>

#include "console/console.h"
#include "editor/editor.h"
#include "project/project.h"

namespace lumivane {

// Draws the panel of the current page for output `selected` of the project, remembering its combo
// boxes in `rects` by label; true when the project changed.
bool draw_editor_panel(EditorState& state, Project& project, std::size_t selected,
                       std::map<std::string, WidgetRect>& rects);

}  // namespace lumivane
