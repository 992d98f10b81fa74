#pragma once
// A Windows error code as the one-line text the operator sees. Header-only, so that every
// library with Windows code (the project files too) shares this one helper without a link
// dependency.

#include <algorithm>
#include <string>

#include "platform/win32/win32_api.h"

namespace lumivane::win32 {

// The system's message for a Windows error code (FormatMessageW) on one line, without the
// trailing line break; "Windows error {code}" when the system has no text for it.
inline std::string windows_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr,
                                              0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(std::max(bytes, 0)));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), bytes,
                            nullptr, nullptr);
    }
    if (buffer != nullptr)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    if (text.empty())
        text = "Windows error " + std::to_string(code);
    return text;
}

// windows_error_text of GetLastError().
inline std::string last_error_text() {
    return windows_error_text(GetLastError());
}

}  // namespace lumivane::win32
