// Live capture on Windows. The app window list follows the system's own notion of a capturable
// top-level window; a capture starts from a GraphicsCaptureItem made through the documented interop
// interface of its activation factory.

#include "platform/win32/win32_capture.h"

#include <asyncinfo.h>
#include <d3d11.h>
#include <dxgi.h>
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
#include "platform/win32/win32_capture_abi.h"
#include "platform/win32/win32_com.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_window_list.h"

namespace lumivane::win32 {

namespace {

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

// Whether this Windows lets a capture switch its border off; any failure counts as no. Runs in
// the multithreaded apartment.
bool probe_border() {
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

// The probe joins the multithreaded apartment, which the interface thread must never do (the
// shell's file dialogs need it single-threaded): it runs on a short-lived thread of its own.
bool border_can_be_hidden() {
    bool hideable = false;
    std::thread([&hideable] {
        if (!initialise_runtime())
            return;
        hideable = probe_border();
        RoUninitialize();
    }).join();
    return hideable;
}

// How long the access request waits for the system's answer (the operator may be asked).
constexpr DWORD ACCESS_ANSWER_LIMIT_MS = 60000;
constexpr DWORD ACCESS_POLL_MS = 10;

// Asks Windows once for borderless capture access and waits for the answer, at most
// ACCESS_ANSWER_LIMIT_MS and only until `stopping` is set.
void request_borderless_access(const std::atomic<bool>& stopping) {
    auto access =
        activation_factory<IGraphicsCaptureAccessStatics>(ACCESS_CLASS, IID_ACCESS_STATICS);
    ComRef<IInspectable> operation;
    if (!access ||
        FAILED(access.value()->RequestAccessAsync(ACCESS_KIND_BORDERLESS, operation.put())))
        return;
    auto info = operation.query<IAsyncInfo>(__uuidof(IAsyncInfo));
    AsyncStatus status = AsyncStatus::Started;
    for (DWORD waited = 0; waited < ACCESS_ANSWER_LIMIT_MS && !stopping.load() && info &&
                           SUCCEEDED(info->get_Status(&status)) && status == AsyncStatus::Started;
         waited += ACCESS_POLL_MS)
        Sleep(ACCESS_POLL_MS);
}

// How often `WgcCapture::quit` tries to post its message, a millisecond apart.
constexpr int QUIT_ATTEMPTS = 100;

// One capture on its own thread: a Direct3D 11 device, a free-threaded frame pool and the session,
// a message loop until WM_QUIT, and the frame handler on the pool's worker thread.
class WgcCapture {
  public:
    WgcCapture(const CaptureSettings& settings,
               std::function<Result<ComRef<IGraphicsCaptureItem>>()> make_item)
        : settings_(settings), cap_(settings.rate), make_item_(std::move(make_item)) {}

    // The capture thread's body; `started` receives the start's outcome before frames flow.
    std::optional<std::string> run(CaptureChannel& channel, std::promise<Status>& started);

    // Ends the message loop. The session is handed out only after the start report, when the
    // thread's queue exists, so one post normally does; a failed post is retried a few times and
    // then left to the halt flag, which the loop reads after its next message.
    void quit() {
        for (int attempt = 0; attempt < QUIT_ATTEMPTS && !finished_.load(); ++attempt) {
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
    ComRef<ID3D11Texture2D> staging_;  // the CPU-readable copy of the newest frame
    UINT staging_width_ = 0;
    UINT staging_height_ = 0;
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
    HRESULT result = S_OK;
    // One staging texture per frame size, as the frame pool keeps one set of buffers per size.
    if (!staging_ || staging_width_ != description.Width || staging_height_ != description.Height) {
        staging_ = {};
        if (FAILED(result = device_->CreateTexture2D(&description, nullptr, staging_.put())))
            return fail(hresult_text(result));
        staging_width_ = description.Width;
        staging_height_ = description.Height;
    }
    context_->CopyResource(staging_.pointer, texture.pointer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(result = context_->Map(staging_.pointer, 0, D3D11_MAP_READ_WRITE, 0, &mapped)))
        return fail(hresult_text(result));
    channel.deliver(static_cast<const std::uint8_t*>(mapped.pData), description.Width,
                    description.Height, mapped.RowPitch);
    context_->Unmap(staging_.pointer, 0);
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
    staging_ = {};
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
    explicit Win32Capture(std::shared_ptr<ThreadKeeper> threads) : threads_(std::move(threads)) {}

    Result<std::vector<AppWindow>> list_app_windows() override { return win32::list_app_windows(); }

    bool is_capturable(NativeWindow window) override {
        return capturable(reinterpret_cast<HWND>(window.value));
    }

    std::optional<std::string> window_title(NativeWindow window) override {
        return win32::window_title(reinterpret_cast<HWND>(window.value));
    }

    ~Win32Capture() override {
        stopping_ = true;
        if (access_thread_.joinable())
            access_thread_.join();
    }

    bool can_hide_capture_border() override {
        const bool hideable = border_can_be_hidden();
        if (hideable && !access_thread_.joinable()) {
            // The capture start does not wait for the answer.
            access_thread_ = std::thread([this] {
                if (!initialise_runtime())
                    return;
                request_borderless_access(stopping_);
                RoUninitialize();
            });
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
    Result<std::unique_ptr<CaptureSession>> start(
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
            std::move(wake), threads_);
        const Status status = report.get();
        if (!status)
            return make_error(status.error());  // the session's stop joins the ended thread
        return std::unique_ptr<CaptureSession>(std::move(session));
    }

    std::shared_ptr<ThreadKeeper> threads_;
    std::atomic<bool> stopping_{false};
    std::thread access_thread_;  // asks for borderless access once per process
};

}  // namespace

std::unique_ptr<CaptureService> open_win32_capture(std::shared_ptr<ThreadKeeper> threads) {
    return std::make_unique<Win32Capture>(std::move(threads));
}

}  // namespace lumivane::win32
