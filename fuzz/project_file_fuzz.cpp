// Fuzz target for the project-file reader: any input must give a project or a one-line error, and a
// project that was read must come back unchanged through the writer and the reader.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "project/project_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    const lumivane::Result<lumivane::Project> read = lumivane::parse_project(document);
    if (!read) {
        if (read.error().empty() || read.error().find('\n') != std::string::npos) std::abort();
        return 0;
    }
    const std::string written = lumivane::format_project(read.value());
    const lumivane::Result<lumivane::Project> again = lumivane::parse_project(written);
    if (!again || !(again.value() == read.value())) std::abort();
    return 0;
}
