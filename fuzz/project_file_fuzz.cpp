// Fuzz target for the project-file reader: any input must give a project or a one-line error, the
// same as the reference reader that builds the whole tree first, and a project that was read must
// come back unchanged through the writer and the reader.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "project/project_file.h"
#include "support/tree_project_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    const lumivane::Result<lumivane::Project> read = lumivane::parse_project(document);
    const lumivane::Result<lumivane::Project> reference =
        lumivane::parse_project_with_tree(document);
    if (read.ok() != reference.ok())
        std::abort();
    if (!read) {
        if (read.error() != reference.error())
            std::abort();
        if (read.error().empty() || read.error().find('\n') != std::string::npos)
            std::abort();
        return 0;
    }
    if (!(read.value() == reference.value()))
        std::abort();
    const std::string written = lumivane::format_project(read.value());
    const lumivane::Result<lumivane::Project> again = lumivane::parse_project(written);
    if (!again || !(again.value() == read.value()))
        std::abort();
    return 0;
}
