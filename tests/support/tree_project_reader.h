#pragma once
// The earlier project reader, which builds a tree of the whole document before decoding it: the
// reference for the tests, the fuzz target and the benchmark. Not part of the program.

#include <string_view>

#include "base/result.h"
#include "project/project.h"

namespace lumivane {

// Parses, fixes up and validates a project document exactly as parse_project does, through a
// tree of every value in the document; errors are the same one-line texts.
Result<Project> parse_project_with_tree(std::string_view document);

}  // namespace lumivane
