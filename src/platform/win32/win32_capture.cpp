// Live capture on Windows. The app window list follows the system's own notion of a capturable
// top-level window; a capture starts from a GraphicsCaptureItem made through the documented interop
// interface of its activation factory.

#include "platform/win32/win32_capture.h"

#include <asyncinfo.h>
#include <d3d11.h>
#include <dxgi.h>
#include <eventtoken.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/capture_thread.h"
#include "platform/frame_slot.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_text.h"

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

// Windows.Graphics.Capture and its Direct3D 11 interop, declared from their documentation (the
// ABI of each interface: IInspectable's six methods, then its own in documented order).
struct SizeInt32 {
    INT32 Width;
    INT32 Height;
};
struct IDirect3D11CaptureFrame;
struct IGraphicsCaptureSession;
struct IDirect3D11CaptureFramePool : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Recreate(IInspectable* device, INT32 pixel_format,
                                               INT32 buffers, SizeInt32 size) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown* handler,
                                                       EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IInspectable* item,
                                                           IGraphicsCaptureSession** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** value) = 0;
};
struct IDirect3D11CaptureFramePoolStatics2 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IInspectable* device, INT32 pixel_format,
                                                         INT32 buffers, SizeInt32 size,
                                                         IDirect3D11CaptureFramePool** result) = 0;
};
struct IDirect3D11CaptureFrame : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Surface(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};
struct IGraphicsCaptureSession : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};
struct IGraphicsCaptureSession2 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
};
struct IGraphicsCaptureSession3 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) = 0;
};
struct IGraphicsCaptureItem : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Closed(IUnknown* handler,
                                                 EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken token) = 0;
};
struct IClosable : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};
struct IDirect3DDxgiInterfaceAccess : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** result) = 0;
};
struct IApiInformationStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE IsTypePresent(HSTRING type, boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING type, HSTRING method,
                                                      boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsMethodPresentWithArity(HSTRING type, HSTRING method,
                                                               UINT32 arity, boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEventPresent(HSTRING type, HSTRING event,
                                                     boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPropertyPresent(HSTRING type, HSTRING property,
                                                        boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsReadOnlyPropertyPresent(HSTRING type, HSTRING property,
                                                                boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsWriteablePropertyPresent(HSTRING type, HSTRING property,
                                                                 boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEnumNamedValuePresent(HSTRING type, HSTRING value_name,
                                                              boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajor(HSTRING contract, UINT16 major,
                                                                  boolean* value) = 0;
};
struct IGraphicsCaptureSessionStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* value) = 0;
};
struct IGraphicsCaptureAccessStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE RequestAccessAsync(INT32 kind, IInspectable** operation) = 0;
};
using CreateDeviceFromDxgi = HRESULT(WINAPI*)(IDXGIDevice* device, IInspectable** result);

constexpr IID IID_FRAME_POOL_STATICS2{
    0x589B103F, 0x6BBC, 0x5DF5, {0xA9, 0x91, 0x02, 0xE2, 0x8B, 0x3B, 0x66, 0xD5}};
constexpr IID IID_SESSION2{
    0x2C39AE40, 0x7D2E, 0x5044, {0x80, 0x4E, 0x8B, 0x67, 0x99, 0xD4, 0xCF, 0x9E}};
constexpr IID IID_SESSION3{
    0xF2CDD966, 0x22AE, 0x5EA1, {0x95, 0x96, 0x3A, 0x28, 0x93, 0x44, 0xC3, 0xBE}};
constexpr IID IID_CLOSABLE{
    0x30D5A829, 0x7FA4, 0x4026, {0x83, 0xBB, 0xD7, 0x5B, 0xAE, 0x4E, 0xA9, 0x9E}};
constexpr IID IID_DXGI_INTERFACE_ACCESS{
    0xA9B3D012, 0x3DF2, 0x4EE3, {0xB8, 0xD1, 0x86, 0x95, 0xF4, 0x57, 0xD3, 0xC1}};
constexpr IID IID_API_INFORMATION_STATICS{
    0x997439FE, 0xF681, 0x4A11, {0xB4, 0x16, 0xC1, 0x3A, 0x47, 0xE8, 0xBA, 0x36}};
constexpr IID IID_SESSION_STATICS{
    0x2224A540, 0x5974, 0x49AA, {0xB2, 0x32, 0x08, 0x82, 0x53, 0x6F, 0x4C, 0xB5}};
constexpr IID IID_ACCESS_STATICS{
    0x743ED370, 0x06EC, 0x5040, {0xA5, 0x8A, 0x90, 0x1F, 0x0F, 0x75, 0x70, 0x95}};
constexpr IID IID_AGILE_OBJECT{
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
// TypedEventHandler<Direct3D11CaptureFramePool, Object> and <GraphicsCaptureItem, Object>.
constexpr IID IID_FRAME_ARRIVED_HANDLER{
    0x51A947F7, 0x79CF, 0x5A3E, {0xA3, 0xA5, 0x12, 0x89, 0xCF, 0xA6, 0xDF, 0xE8}};
constexpr IID IID_ITEM_CLOSED_HANDLER{
    0xE9C610C0, 0xA68C, 0x5BD9, {0x80, 0x21, 0x85, 0x89, 0x34, 0x6E, 0xEE, 0xE2}};

constexpr wchar_t FRAME_POOL_CLASS[] = L"Windows.Graphics.Capture.Direct3D11CaptureFramePool";
constexpr wchar_t API_INFORMATION_CLASS[] = L"Windows.Foundation.Metadata.ApiInformation";
constexpr wchar_t SESSION_CLASS[] = L"Windows.Graphics.Capture.GraphicsCaptureSession";
constexpr wchar_t ACCESS_CLASS[] = L"Windows.Graphics.Capture.GraphicsCaptureAccess";
constexpr wchar_t UNIVERSAL_CONTRACT[] = L"Windows.Foundation.UniversalApiContract";
constexpr wchar_t BORDER_PROPERTY[] = L"IsBorderRequired";
constexpr INT32 ACCESS_KIND_BORDERLESS = 0;
constexpr INT32 PIXEL_FORMAT_B8G8R8A8 = 87;
constexpr INT32 FRAME_POOL_BUFFERS = 2;

constexpr wchar_t CAPTURE_ITEM_CLASS[] = L"Windows.Graphics.Capture.GraphicsCaptureItem";

std::string hresult_text(HRESULT result) {
    return windows_error_text(static_cast<unsigned long>(result));
}

// The calling thread joins the multithreaded apartment for its life; a thread already in a COM
// apartment (the dialogs use one) reports RPC_E_CHANGED_MODE and works as it is.
Status initialise_runtime() {
    const HRESULT result = RoInitialize(RO_INIT_MULTITHREADED);
    if (FAILED(result) && result != RPC_E_CHANGED_MODE)
        return make_error(hresult_text(result));
    return ok_status();
}

// Releases a COM pointer at the end of its scope.
template <typename T>
struct ComRef {
    T* pointer = nullptr;
    ComRef() = default;
    ComRef(ComRef&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        std::swap(pointer, other.pointer);
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (pointer)
            pointer->Release();
    }
    T** put() { return &pointer; }
    T* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
    // The same object through another of its interfaces; empty when it has none.
    template <typename U>
    ComRef<U> query(REFIID iid) const {
        ComRef<U> other;
        if (pointer)
            pointer->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }
};

// An activation factory of a runtime class, asked for one of its interfaces.
template <typename T, std::size_t N>
Result<ComRef<T>> activation_factory(const wchar_t (&class_name)[N], REFIID iid) {
    HSTRING name = nullptr;
    HRESULT result = WindowsCreateString(class_name, static_cast<UINT32>(N - 1), &name);
    if (FAILED(result))
        return make_error(hresult_text(result));
    ComRef<T> factory;
    result = RoGetActivationFactory(name, iid, reinterpret_cast<void**>(factory.put()));
    WindowsDeleteString(name);
    if (FAILED(result))
        return make_error("Windows.Graphics.Capture is not available. " + hresult_text(result));
    return factory;
}

// The capture item of a monitor or a window; an error text where Windows.Graphics.Capture is
// missing (Windows before 10 1803, Wine) or refuses the handle.
// The capture item of a monitor or a window; an error text where Windows.Graphics.Capture is
// missing (Windows before 10 1803, Wine) or refuses the handle.
template <typename Handle>
Result<ComRef<IGraphicsCaptureItem>> make_capture_item(Handle handle) {
    auto interop = activation_factory<IGraphicsCaptureItemInterop>(
        CAPTURE_ITEM_CLASS, IID_GRAPHICS_CAPTURE_ITEM_INTEROP);
    if (!interop)
        return make_error(interop.error());
    ComRef<IGraphicsCaptureItem> item;
    HRESULT result;
    if constexpr (std::is_same_v<Handle, HWND>)
        result = interop.value()->CreateForWindow(handle, IID_GRAPHICS_CAPTURE_ITEM,
                                                  reinterpret_cast<void**>(item.put()));
    else
        result = interop.value()->CreateForMonitor(handle, IID_GRAPHICS_CAPTURE_ITEM,
                                                   reinterpret_cast<void**>(item.put()));
    if (FAILED(result))
        return make_error(hresult_text(result));
    return item;
}

// A delegate for a TypedEventHandler: IUnknown, agile, and Invoke calling `on_event`.
class EventHandler final : public IUnknown {
  public:
    EventHandler(const IID& iid, std::function<void(IInspectable* sender)> on_event)
        : iid_(iid), on_event_(std::move(on_event)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
        if (!result)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == iid_ || iid == IID_AGILE_OBJECT) {
            *result = this;
            AddRef();
            return S_OK;
        }
        *result = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    // The delegate's own method, next in its vtable after IUnknown's.
    virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IInspectable*) {
        on_event_(sender);
        return S_OK;
    }

  private:
    ~EventHandler() = default;
    IID iid_;
    std::function<void(IInspectable*)> on_event_;
    std::atomic<ULONG> references_{1};
};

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

// An HSTRING for the length of one call.
class RuntimeString {
  public:
    template <std::size_t N>
    explicit RuntimeString(const wchar_t (&text)[N]) {
        if (FAILED(WindowsCreateString(text, static_cast<UINT32>(N - 1), &string_)))
            string_ = nullptr;
    }
    ~RuntimeString() { WindowsDeleteString(string_); }
    RuntimeString(const RuntimeString&) = delete;
    RuntimeString& operator=(const RuntimeString&) = delete;
    HSTRING get() const { return string_; }

  private:
    HSTRING string_ = nullptr;
};

// Whether this Windows lets a capture switch its border off; any failure counts as no.
bool border_can_be_hidden() {
    if (!initialise_runtime())
        return false;
    auto information = activation_factory<IApiInformationStatics>(API_INFORMATION_CLASS,
                                                                  IID_API_INFORMATION_STATICS);
    if (!information)
        return false;
    const RuntimeString session_class(SESSION_CLASS), property(BORDER_PROPERTY),
        contract(UNIVERSAL_CONTRACT);
    boolean has_property = false, has_contract = false, supported = false;
    if (FAILED(information.value()->IsPropertyPresent(session_class.get(), property.get(),
                                                      &has_property)) ||
        !has_property)
        return false;
    if (FAILED(
            information.value()->IsApiContractPresentByMajor(contract.get(), 8, &has_contract)) ||
        !has_contract)
        return false;
    auto session =
        activation_factory<IGraphicsCaptureSessionStatics>(SESSION_CLASS, IID_SESSION_STATICS);
    return session && SUCCEEDED(session.value()->IsSupported(&supported)) && supported;
}

// Asks Windows once for borderless capture access and waits for the answer on its own thread.
void request_borderless_access() {
    std::thread([] {
        if (!initialise_runtime())
            return;
        auto access =
            activation_factory<IGraphicsCaptureAccessStatics>(ACCESS_CLASS, IID_ACCESS_STATICS);
        ComRef<IInspectable> operation;
        if (!access ||
            FAILED(access.value()->RequestAccessAsync(ACCESS_KIND_BORDERLESS, operation.put())))
            return;
        auto info = operation.query<IAsyncInfo>(__uuidof(IAsyncInfo));
        AsyncStatus status = AsyncStatus::Started;
        while (info && SUCCEEDED(info->get_Status(&status)) && status == AsyncStatus::Started)
            Sleep(10);
        RoUninitialize();
    }).detach();
}

// One capture on its own thread: a Direct3D 11 device, a free-threaded frame pool and the session,
// a message loop until WM_QUIT, and the frame handler on the pool's worker thread.
class WgcCapture {
  public:
    WgcCapture(const CaptureSettings& settings,
               std::function<Result<ComRef<IGraphicsCaptureItem>>()> make_item)
        : settings_(settings), cap_(settings.rate), make_item_(std::move(make_item)) {}

    // The capture thread's body; `started` receives the start's outcome before frames flow.
    std::optional<std::string> run(CaptureChannel& channel, std::promise<Status>& started);

    // Ends the message loop; retried while the thread has no message queue yet.
    void quit() {
        while (!finished_.load()) {
            const DWORD thread = thread_id_.load();
            if (thread != 0 && PostThreadMessageW(thread, WM_QUIT, 0, 0))
                return;
            Sleep(1);
        }
    }

  private:
    Status set_up(CaptureChannel& channel);
    void on_frame(CaptureChannel& channel);
    void fail(std::string error) {
        {
            std::lock_guard lock(error_mutex_);
            if (!error_)
                error_ = std::move(error);
        }
        PostThreadMessageW(thread_id_.load(), WM_QUIT, 0, 0);
    }
    void tear_down();

    CaptureSettings settings_;
    RateCap cap_;
    std::function<Result<ComRef<IGraphicsCaptureItem>>()> make_item_;
    std::atomic<DWORD> thread_id_{0};
    std::atomic<bool> finished_{false};
    std::mutex frame_mutex_;  // the frame handler runs on the pool's worker thread
    std::mutex error_mutex_;
    std::optional<std::string> error_;
    ComRef<ID3D11Device> device_;
    ComRef<ID3D11DeviceContext> context_;
    ComRef<IInspectable> runtime_device_;
    ComRef<IGraphicsCaptureItem> item_;
    ComRef<IDirect3D11CaptureFramePool> pool_;
    ComRef<IGraphicsCaptureSession> session_;
    EventRegistrationToken frame_token_{};
    EventRegistrationToken closed_token_{};
    SizeInt32 size_{};
};

Status WgcCapture::set_up(CaptureChannel& channel) {
    if (auto initialised = initialise_runtime(); !initialised)
        return initialised;
    auto item = make_item_();
    if (!item)
        return make_error(item.error());
    item_ = std::move(item).value();
    HRESULT result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                       D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                       D3D11_SDK_VERSION, device_.put(), nullptr, context_.put());
    if (FAILED(result))
        result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr,
                                   D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                                   device_.put(), nullptr, context_.put());
    if (FAILED(result))
        return make_error(hresult_text(result));
    const auto create = reinterpret_cast<CreateDeviceFromDxgi>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"d3d11.dll"), "CreateDirect3D11DeviceFromDXGIDevice")));
    if (!create)
        return make_error("Direct3D 11 offers no device for Windows.Graphics.Capture.");
    auto dxgi = device_.query<IDXGIDevice>(__uuidof(IDXGIDevice));
    if (!dxgi)
        return make_error("The Direct3D 11 device has no DXGI device.");
    if (FAILED(result = create(dxgi.pointer, runtime_device_.put())))
        return make_error(hresult_text(result));
    if (FAILED(result = item_->get_Size(&size_)))
        return make_error(hresult_text(result));
    auto statics = activation_factory<IDirect3D11CaptureFramePoolStatics2>(FRAME_POOL_CLASS,
                                                                           IID_FRAME_POOL_STATICS2);
    if (!statics)
        return make_error(statics.error());
    result = statics.value()->CreateFreeThreaded(runtime_device_.pointer, PIXEL_FORMAT_B8G8R8A8,
                                                 FRAME_POOL_BUFFERS, size_, pool_.put());
    if (FAILED(result))
        return make_error(hresult_text(result));
    if (FAILED(result = pool_->CreateCaptureSession(item_.pointer, session_.put())))
        return make_error(hresult_text(result));
    if (!settings_.cursor) {
        if (auto session2 = session_.query<IGraphicsCaptureSession2>(IID_SESSION2))
            session2->put_IsCursorCaptureEnabled(false);
    }
    if (settings_.hide_border) {
        if (auto session3 = session_.query<IGraphicsCaptureSession3>(IID_SESSION3))
            session3->put_IsBorderRequired(false);
    }
    auto* frames = new EventHandler(IID_FRAME_ARRIVED_HANDLER,
                                    [this, &channel](IInspectable*) { on_frame(channel); });
    result = pool_->add_FrameArrived(frames, &frame_token_);
    frames->Release();
    if (FAILED(result))
        return make_error(hresult_text(result));
    auto* closed = new EventHandler(IID_ITEM_CLOSED_HANDLER, [this, &channel](IInspectable*) {
        channel.halt();
        PostThreadMessageW(thread_id_.load(), WM_QUIT, 0, 0);
    });
    result = item_->add_Closed(closed, &closed_token_);
    closed->Release();
    if (FAILED(result))
        return make_error(hresult_text(result));
    if (FAILED(result = session_->StartCapture()))
        return make_error(hresult_text(result));
    return ok_status();
}

void WgcCapture::on_frame(CaptureChannel& channel) {
    std::lock_guard lock(frame_mutex_);
    if (!pool_)
        return;  // torn down while this call was on its way
    ComRef<IDirect3D11CaptureFrame> frame;
    if (FAILED(pool_->TryGetNextFrame(frame.put())) || !frame)
        return;
    SizeInt32 size{};
    frame->get_ContentSize(&size);
    if (size.Width != size_.Width || size.Height != size_.Height) {
        size_ = size;
        pool_->Recreate(runtime_device_.pointer, PIXEL_FORMAT_B8G8R8A8, FRAME_POOL_BUFFERS, size_);
        return;  // the frame of the old pool size is dropped
    }
    if (!cap_.accept(RateCap::Clock::now()))
        return;
    ComRef<IInspectable> surface;
    if (FAILED(frame->get_Surface(surface.put())))
        return fail("The captured frame has no surface.");
    auto access = surface.query<IDirect3DDxgiInterfaceAccess>(IID_DXGI_INTERFACE_ACCESS);
    ComRef<ID3D11Texture2D> texture;
    if (!access || FAILED(access->GetInterface(__uuidof(ID3D11Texture2D),
                                               reinterpret_cast<void**>(texture.put()))))
        return fail("The captured frame is not a Direct3D 11 texture.");
    D3D11_TEXTURE2D_DESC description{};
    texture->GetDesc(&description);
    description.MipLevels = 1;
    description.ArraySize = 1;
    description.SampleDesc = {1, 0};
    description.Usage = D3D11_USAGE_STAGING;
    description.BindFlags = 0;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    description.MiscFlags = 0;
    ComRef<ID3D11Texture2D> staging;
    HRESULT result = device_->CreateTexture2D(&description, nullptr, staging.put());
    if (FAILED(result))
        return fail(hresult_text(result));
    context_->CopyResource(staging.pointer, texture.pointer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(result = context_->Map(staging.pointer, 0, D3D11_MAP_READ_WRITE, 0, &mapped)))
        return fail(hresult_text(result));
    channel.deliver(static_cast<const std::uint8_t*>(mapped.pData), description.Width,
                    description.Height, mapped.RowPitch);
    context_->Unmap(staging.pointer, 0);
}

// Releases everything on the capture thread, which holds the runtime.
void WgcCapture::tear_down() {
    std::lock_guard lock(frame_mutex_);
    if (pool_)
        pool_->remove_FrameArrived(frame_token_);
    if (item_)
        item_->remove_Closed(closed_token_);
    if (auto closable = session_.query<IClosable>(IID_CLOSABLE))
        closable->Close();
    if (auto closable = pool_.query<IClosable>(IID_CLOSABLE))
        closable->Close();
    session_ = {};
    pool_ = {};
    item_ = {};
    runtime_device_ = {};
    context_ = {};
    device_ = {};
}

std::optional<std::string> WgcCapture::run(CaptureChannel& channel, std::promise<Status>& started) {
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // creates this thread's queue
    thread_id_ = GetCurrentThreadId();
    Status set_up_status = set_up(channel);
    const bool running = set_up_status.ok();
    std::optional<std::string> result;
    if (!running)
        result = set_up_status.error();
    started.set_value(std::move(set_up_status));
    while (running && !channel.halted() && GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    tear_down();
    finished_ = true;
    std::lock_guard lock(error_mutex_);
    return result ? result : error_;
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

    bool can_hide_capture_border() override {
        const bool hideable = border_can_be_hidden();
        if (hideable && !access_requested_) {
            access_requested_ = true;
            request_borderless_access();  // the capture start does not wait for the answer
        }
        return hideable;
    }

    Result<std::unique_ptr<CaptureSession>> start_display_capture(const DisplayInfo& display,
                                                                  const CaptureSettings& settings,
                                                                  Waker wake) override {
        const auto monitor = reinterpret_cast<HMONITOR>(display.monitor.value);
        return start(settings, std::move(wake), [monitor] { return make_capture_item(monitor); });
    }

    Result<std::unique_ptr<CaptureSession>> start_window_capture(NativeWindow window,
                                                                 const CaptureSettings& settings,
                                                                 Waker wake) override {
        const auto handle = reinterpret_cast<HWND>(window.value);
        return start(settings, std::move(wake), [handle] { return make_capture_item(handle); });
    }

  private:
    // Starts the capture thread and waits for its start report, so a capture that cannot start
    // reports at once.
    static Result<std::unique_ptr<CaptureSession>> start(
        const CaptureSettings& settings, Waker wake,
        std::function<Result<ComRef<IGraphicsCaptureItem>>()> make_item) {
        auto capture = std::make_shared<WgcCapture>(settings, std::move(make_item));
        auto started = std::make_shared<std::promise<Status>>();
        std::future<Status> report = started->get_future();
        auto session = std::make_unique<ThreadedCapture>(
            CaptureThreadBody{[capture, started](CaptureChannel& channel) {
                                  return capture->run(channel, *started);
                              },
                              [capture] { capture->quit(); }},
            std::move(wake));
        const Status status = report.get();
        if (!status)
            return make_error(status.error());  // the session's stop joins the ended thread
        return std::unique_ptr<CaptureSession>(std::move(session));
    }

    bool access_requested_ = false;
};

}  // namespace

std::unique_ptr<CaptureService> open_win32_capture() {
    return std::make_unique<Win32Capture>();
}

}  // namespace lumivane::win32
