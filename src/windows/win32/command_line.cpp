#include "windows/command_line.h"

#include "windows/win32/win32_api.h"

#include <shellapi.h>

namespace lumivane {

// argv is in the ANSI code page, which cannot hold every file name: split the UTF-16 command line.
std::optional<std::filesystem::path> project_file_argument(int, char**) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) return std::nullopt;
    std::optional<std::filesystem::path> file;
    if (count >= 2 && arguments[1][0] != L'\0') file = std::filesystem::path(arguments[1]);
    LocalFree(arguments);
    return file;
}

}  // namespace lumivane
