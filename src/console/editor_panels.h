#pragma once
// The side panels of the editor pages (Dear ImGui). They only draw, and queue the editor
// operations the operator asked for.

#include <cstddef>
#include <functional>

#include "app/app_requests.h"
#include "editor/editor.h"
#include "project/project.h"

namespace lumivane {

// Called right after some widgets of the panels ("Add point", "movement", "axis", "point X",
// "point Y", "crop X" ... "crop Height") with their name, so the caller may note where they are.
using RememberWidget = std::function<void(const char* name)>;

// Draws the panel of the current page for output `selected` of the project, in two columns, and
// queues the operator's edits of that output in `edits`.
void draw_editor_panel(const EditorState& state, const Project& project, std::size_t selected,
                       EditorEdits& edits, const RememberWidget& remember = {});

}  // namespace lumivane
