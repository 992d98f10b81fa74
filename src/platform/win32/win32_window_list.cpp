/*
 * Lists the top-level windows a capture may choose from. EnumWindows calls collect for each
 * window. collect keeps a window that capturable accepts and whose title is valid UTF-16 and not
 * only white space, pairing it with a lower-cased copy of that title. list_app_windows then sorts
 * the entries by that copy and drops it.
 */
#include "platform/win32/win32_window_list.h"

#include <algorithm>
#include <utility>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_text.h"

namespace lumivane::win32 {

namespace {

// The units that Unicode counts as white space within the basic plane; a title made only of these
// counts as blank.
bool unicode_space(wchar_t unit) {
    return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0x85 || unit == 0xA0 ||
           unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 ||
           unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000;
}

// A window's title in UTF-16; nothing when it cannot be read.
std::wstring wide_title(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // One unit more than the reported length, because GetWindowTextW counts the terminating NUL in
    // the buffer size; a length of 0 still gives a buffer of one unit.
    std::wstring title(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    const int copied = GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
    // Trimmed to what was actually copied, which may be shorter than the earlier length if the
    // title changed between the two calls; a failed copy leaves the title empty.
    title.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return title;
}

struct Listed {
    AppWindow window;
    std::wstring key;  // the lower-cased title
};

BOOL CALLBACK collect(HWND window, LPARAM context) {
    auto& listed = *reinterpret_cast<std::vector<Listed>*>(context);
    if (!capturable(window))
        return TRUE;
    const std::wstring title = wide_title(window);
    auto text = strict_utf8_from_wide(title);
    if (!text || std::all_of(title.begin(), title.end(), unicode_space))
        return TRUE;
    std::wstring key = title;
    if (!key.empty())
        CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
    listed.push_back({{NativeWindow{reinterpret_cast<std::uintptr_t>(window)}, std::move(*text)},
                      std::move(key)});
    return TRUE;
}

}  // namespace

bool capturable(HWND window) {
    RECT client{};
    if (!IsWindowVisible(window) || !GetClientRect(window, &client))
        return false;
    if (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD)
        return false;
    if (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)
        return false;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process != GetCurrentProcessId();
}

Result<std::vector<AppWindow>> list_app_windows() {
    std::vector<Listed> listed;
    if (!EnumWindows(collect, reinterpret_cast<LPARAM>(&listed)))
        return make_error(last_error_text());
    // A stable sort keeps windows with equal lower-cased titles in the order EnumWindows gave
    // them.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed& a, const Listed& b) { return a.key < b.key; });
    std::vector<AppWindow> windows;
    for (Listed& entry : listed)
        windows.push_back(std::move(entry.window));
    return windows;
}

std::optional<std::string> window_title(HWND window) {
    return strict_utf8_from_wide(wide_title(window));
}

}  // namespace lumivane::win32
