/*
 * Returns the program's arguments as paths, split from the wide command line that Windows keeps,
 * not from the narrow argv.
 */
#include "platform/command_line.h"

#include "platform/win32/win32_api.h"

#include <shellapi.h>

namespace lumivane {

std::vector<std::filesystem::path> command_line_arguments(int, char**) {
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!split)
        return {};
    std::vector<std::filesystem::path> arguments;
    // Entry 0 is the program itself, so arguments start at index 1.
    for (int i = 1; i < count; ++i)
        arguments.emplace_back(split[i]);
    LocalFree(split);
    return arguments;
}

}  // namespace lumivane
