// Live capture on Windows. The app window list follows the system's own notion of a capturable
// top-level window; a capture starts from a GraphicsCaptureItem made through the documented interop
// interface of its activation factory.

#include "windows/win32/win32_capture.h"

#include <roapi.h>
#include <winstring.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "windows/win32/win32_api.h"
#include "windows/win32/win32_error.h"
#include "windows/win32/win32_text.h"

namespace lumivane::win32 {

namespace {

// Windows.Graphics.Capture.Interop: makes capture items from window and monitor handles.
// IID 3628E81B-3CAC-4C60-B7F4-23CE0E0C3356.
struct IGraphicsCaptureItemInterop : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID riid, void** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID riid,
                                                       void** result) = 0;
};
constexpr IID IID_GRAPHICS_CAPTURE_ITEM_INTEROP{
    0x3628E81B, 0x3CAC, 0x4C60, {0xB7, 0xF4, 0x23, 0xCE, 0x0E, 0x0C, 0x33, 0x56}};
// Windows.Graphics.Capture.IGraphicsCaptureItem.
constexpr IID IID_GRAPHICS_CAPTURE_ITEM{
    0x79C3F95B, 0x31F7, 0x4EC2, {0xA4, 0x64, 0x63, 0x2E, 0xF5, 0xD3, 0x07, 0x60}};

constexpr wchar_t CAPTURE_ITEM_CLASS[] = L"Windows.Graphics.Capture.GraphicsCaptureItem";

std::string hresult_text(HRESULT result) {
    return windows_error_text(static_cast<unsigned long>(result));
}

// Releases a COM pointer at the end of its scope.
template <typename T>
struct ComRef {
    T* pointer = nullptr;
    ~ComRef() {
        if (pointer)
            pointer->Release();
    }
    T** put() { return &pointer; }
};

// The capture item of a monitor or a window; an error text where Windows.Graphics.Capture is
// missing (Windows before 10 1803, Wine) or refuses the handle.
template <typename Handle>
Result<ComRef<IUnknown>> make_capture_item(Handle handle) {
    // The calling thread keeps the runtime for the process's life; a thread already in a COM
    // apartment (the dialogs use one) reports RPC_E_CHANGED_MODE and works as it is.
    const HRESULT initialised = RoInitialize(RO_INIT_MULTITHREADED);
    if (FAILED(initialised) && initialised != RPC_E_CHANGED_MODE)
        return make_error(hresult_text(initialised));
    HSTRING name = nullptr;
    HRESULT result = WindowsCreateString(
        CAPTURE_ITEM_CLASS, static_cast<UINT32>(std::size(CAPTURE_ITEM_CLASS) - 1), &name);
    if (FAILED(result))
        return make_error(hresult_text(result));
    ComRef<IGraphicsCaptureItemInterop> interop;
    result = RoGetActivationFactory(name, IID_GRAPHICS_CAPTURE_ITEM_INTEROP,
                                    reinterpret_cast<void**>(interop.put()));
    WindowsDeleteString(name);
    if (FAILED(result))
        return make_error("Windows.Graphics.Capture is not available. " + hresult_text(result));
    ComRef<IUnknown> item;
    if constexpr (std::is_same_v<Handle, HWND>)
        result = interop.pointer->CreateForWindow(handle, IID_GRAPHICS_CAPTURE_ITEM,
                                                  reinterpret_cast<void**>(item.put()));
    else
        result = interop.pointer->CreateForMonitor(handle, IID_GRAPHICS_CAPTURE_ITEM,
                                                   reinterpret_cast<void**>(item.put()));
    if (FAILED(result))
        return make_error(hresult_text(result));
    ComRef<IUnknown> kept;
    std::swap(kept.pointer, item.pointer);
    return kept;
}

bool unicode_space(wchar_t unit) {
    return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0x85 || unit == 0xA0 ||
           unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 ||
           unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000;
}

// A window's title in UTF-16; nothing when it cannot be read.
std::wstring wide_title(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring title(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    const int copied = GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
    title.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return title;
}

// Visible, with a client rectangle, neither a child nor a tool window, of another process.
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

class Win32Capture final : public CaptureService {
  public:
    Result<std::vector<AppWindow>> list_app_windows() override {
        std::vector<Listed> listed;
        if (!EnumWindows(collect, reinterpret_cast<LPARAM>(&listed)))
            return make_error(last_error_text());
        std::stable_sort(listed.begin(), listed.end(),
                         [](const Listed& a, const Listed& b) { return a.key < b.key; });
        std::vector<AppWindow> windows;
        for (Listed& entry : listed)
            windows.push_back(std::move(entry.window));
        return windows;
    }

    bool is_capturable(NativeWindow window) override {
        return capturable(reinterpret_cast<HWND>(window.value));
    }

    std::optional<std::string> window_title(NativeWindow window) override {
        return strict_utf8_from_wide(wide_title(reinterpret_cast<HWND>(window.value)));
    }

    // The border switch needs the ApiInformation checks, which are not wired up yet: the border is
    // left at the system default.
    bool can_hide_capture_border() override { return false; }

    Result<std::unique_ptr<CaptureSession>> start_display_capture(const DisplayInfo& display,
                                                                  const CaptureSettings& settings,
                                                                  Waker wake) override {
        auto item = make_capture_item(reinterpret_cast<HMONITOR>(display.monitor.value));
        if (!item)
            return make_error(item.error());
        return start(settings, std::move(wake));
    }

    Result<std::unique_ptr<CaptureSession>> start_window_capture(NativeWindow window,
                                                                 const CaptureSettings& settings,
                                                                 Waker wake) override {
        auto item = make_capture_item(reinterpret_cast<HWND>(window.value));
        if (!item)
            return make_error(item.error());
        return start(settings, std::move(wake));
    }

  private:
    Result<std::unique_ptr<CaptureSession>> start(const CaptureSettings&, Waker) {
        return make_error(
            "Frame delivery through Windows.Graphics.Capture is not in this build yet.");
    }
};

}  // namespace

std::unique_ptr<CaptureService> open_win32_capture() {
    return std::make_unique<Win32Capture>();
}

}  // namespace lumivane::win32
