#pragma once
// The project file: validation, a strict reader and the writer's layout (the platform layer
// replaces files atomically).

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "project/project.h"

namespace lumivane {

// Checks every limit of a project in a fixed order; the first failure is returned as its message.
Status validate_project(const Project& project);

// True when some colour-correction value differs from its default (each is then written, version
// 3).
bool has_colour_correction(const Output& output);

// True when the black lift is what version 2 can say: one "black_offset" of at most
// V2_MAX_BLACK_LIFT on every channel, with a hard border.
bool has_plain_black_offset(const Output& output);

// True when every output's black lift is what version 2 can say (a version 2 file keeps its limit).
bool version_2_lift_valid(const Project& project);

// The format version a file of this project is written with: EXTENDED_PROJECT_VERSION when some
// output uses what only that version knows, otherwise PROJECT_VERSION.
std::uint32_t file_version(const Project& project);

// Version 2 knows none of version 3's keys: a version 2 document's values for them are dropped, as
// unknown keys always were.
void drop_extended_keys(Project& project);

// Parses a project document, gives empty boundary lists the full-frame boundary and validates it.
// Parse failures name the problem and its line and column.
Result<Project> parse_project(std::string_view document);

// `problem` followed by the line and column of `offset` in `document`.
std::string at_position(std::string_view document, std::size_t offset, const std::string& problem);

// The JSON parser's failure text without its tag, the token it quotes cut short: a string or number
// it stopped in may be megabytes long.
std::string parser_failure_text(std::string_view what);

// The document as the writer stores it: two-space pretty layout, no final line break.
// The project must be valid (non-finite floats are written as null).
std::string format_project(const Project& project);

// Reads, fixes up and validates a project file of at most MAX_FILE_BYTES bytes.
Result<Project> read_project_file(const std::filesystem::path& path);

}  // namespace lumivane
