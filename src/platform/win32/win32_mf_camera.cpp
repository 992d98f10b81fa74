/*
 * Lists and streams video capture devices through Media Foundation, loaded at run time so that the
 * service still starts where its libraries are missing. MfCameras checks the loaded entry points
 * and the startup result on every call; listing runs on the calling thread and opens each device
 * briefly to read its native modes. Opening hands a capture body to ThreadedCamera and waits for
 * MfStream::start to report; MfStream then reads samples in a loop, turns each into BGRA and
 * passes it to the channel. DeviceControls is shared by both threads under its mutex: the
 * interface thread sets controls through it and ends a blocked read by shutting the source down.
 */
#include "platform/win32/win32_mf_camera.h"

#include "platform/win32/win32_api.h"

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <strmif.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <span>
#include <utility>

#include "platform/capture_thread.h"
#include "platform/win32/win32_com.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_text.h"

namespace lumivane::win32 {
namespace {

// The reader's index for whichever stream is its first video stream; every read, native type query
// and type change here uses it.
constexpr DWORD VIDEO_STREAM = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
// How long opening waits for the capture thread to start the device.
constexpr auto START_PATIENCE = std::chrono::seconds(10);

// An HRESULT goes through the same system message lookup as a Win32 code, reinterpreted as
// unsigned.
std::string hresult_text(HRESULT result) {
    return windows_error_text(static_cast<unsigned long>(result));
}

// Media Foundation's entry points, loaded when the service starts rather than linked: Windows
// editions without the media features lack its libraries, and the program must start there all
// the same. The libraries stay loaded for the life of the process.
struct MfApi {
    decltype(&::MFStartup) startup = nullptr;
    decltype(&::MFCreateAttributes) create_attributes = nullptr;
    decltype(&::MFCreateMediaType) create_media_type = nullptr;
    decltype(&::MFEnumDeviceSources) enum_device_sources = nullptr;
    decltype(&::MFCreateSourceReaderFromMediaSource) create_source_reader = nullptr;

    // All five must be found: check_usable refuses every call otherwise, and the constructor then
    // never calls MFStartup.
    bool complete() const {
        return startup && create_attributes && create_media_type && enum_device_sources &&
               create_source_reader;
    }
};

// Each call loads the library again, which only adds to its reference count, and nothing here
// frees it, so the pointers stay valid; a missing library or export leaves the pointer null.
template <typename Function>
void find_function(const wchar_t* library, const char* name, Function& function) {
    const HMODULE module = LoadLibraryW(library);
    function =
        module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)))
               : nullptr;
}

MfApi load_media_foundation() {
    MfApi api;
    find_function(L"mfplat.dll", "MFStartup", api.startup);
    find_function(L"mfplat.dll", "MFCreateAttributes", api.create_attributes);
    find_function(L"mfplat.dll", "MFCreateMediaType", api.create_media_type);
    find_function(L"mf.dll", "MFEnumDeviceSources", api.enum_device_sources);
    find_function(L"mfreadwrite.dll", "MFCreateSourceReaderFromMediaSource",
                  api.create_source_reader);
    return api;
}

// COM for the calling thread in the multi-threaded apartment, where Media Foundation's objects
// live; a thread already in a single-threaded apartment keeps it.
class MtaScope {
  public:
    // S_FALSE, for a thread already in the MTA, counts as success and is balanced by
    // CoUninitialize; a thread already in a single-threaded apartment gets a failure, so the
    // destructor leaves COM alone.
    MtaScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~MtaScope() {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    MtaScope(const MtaScope&) = delete;
    MtaScope& operator=(const MtaScope&) = delete;

  private:
    HRESULT result_;
};

// The video capture devices as the system lists them, released at the end of the scope.
class DeviceList {
  public:
    DeviceList() = default;
    // Releases each activation object and frees the array MFEnumDeviceSources allocated; with
    // nothing enumerated the count is zero and the pointer null, so nothing is released.
    ~DeviceList() {
        for (UINT32 i = 0; i < count_; ++i)
            devices_[i]->Release();
        CoTaskMemFree(devices_);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    HRESULT enumerate(const MfApi& api) {
        ComRef<IMFAttributes> attributes;
        // The 1 is only the attribute store's initial capacity; the one attribute limits the
        // enumeration to video capture sources.
        HRESULT result = api.create_attributes(attributes.put(), 1);
        if (SUCCEEDED(result))
            result = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                                         MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
        if (SUCCEEDED(result))
            result = api.enum_device_sources(attributes.pointer, &devices_, &count_);
        return result;
    }

    // Empty when enumeration failed or never ran, whatever count_ holds.
    std::span<IMFActivate*> devices() const { return {devices_, devices_ ? count_ : 0}; }

  private:
    IMFActivate** devices_ = nullptr;
    UINT32 count_ = 0;
};

// An empty string when the device lacks the attribute; the text the system allocated is freed once
// converted.
std::string string_attribute(IMFActivate* device, REFGUID key) {
    WCHAR* value = nullptr;
    UINT32 length = 0;
    if (FAILED(device->GetAllocatedString(key, &value, &length)))
        return {};
    std::string text = utf8_from_wide({value, length});
    CoTaskMemFree(value);
    return text;
}

// The symbolic link names the device the same way while it stays on the same port.
std::string id_of(IMFActivate* device) {
    return string_attribute(device, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK);
}

// Only these four subtypes are usable; mode_of drops any other. RGB32 is stored blue byte first in
// memory, hence Bgra.
std::optional<CameraPixelFormat> pixel_format_of(const GUID& subtype) {
    if (subtype == MFVideoFormat_YUY2)
        return CameraPixelFormat::Yuyv;
    if (subtype == MFVideoFormat_NV12)
        return CameraPixelFormat::Nv12;
    if (subtype == MFVideoFormat_MJPG)
        return CameraPixelFormat::Mjpeg;
    if (subtype == MFVideoFormat_RGB32)
        return CameraPixelFormat::Bgra;
    return std::nullopt;
}

// Nothing for a non-video type, an unknown subtype or a frame rate with a zero part, so every mode
// returned has a nonzero numerator and denominator.
std::optional<CameraMode> mode_of(IMFMediaType* type) {
    GUID major{}, subtype{};
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return std::nullopt;
    const auto format = pixel_format_of(subtype);
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    if (!format || FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) ||
        FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator)) ||
        numerator == 0 || denominator == 0)
        return std::nullopt;
    return CameraMode{width, height, numerator, denominator, *format};
}

// A device's media source, shut down at the end of its owner's life.
struct MediaSource {
    ComRef<IMFMediaSource> source;

    MediaSource() = default;
    MediaSource(MediaSource&&) = default;
    MediaSource& operator=(MediaSource&&) = default;
    // Moved-from owners hold no source and skip the shutdown.
    ~MediaSource() {
        if (source)
            source->Shutdown();
    }
};

// Each call activates the device anew; the returned owner shuts the source down when it goes.
Result<MediaSource> activate(IMFActivate* device) {
    MediaSource media;
    if (const HRESULT result = device->ActivateObject(IID_IMFMediaSource,
                                                      reinterpret_cast<void**>(media.source.put()));
        FAILED(result))
        return make_error("Could not open the camera: " + hresult_text(result));
    return media;
}

// A source reader over `source`; `convert` lets it load the system's decoders and converters.
Result<ComRef<IMFSourceReader>> open_reader(const MfApi& api, IMFMediaSource* source,
                                            bool convert) {
    ComRef<IMFAttributes> attributes;
    // The 2 is the attribute store's initial capacity.
    HRESULT result = api.create_attributes(attributes.put(), 2);
    // The source is shut down by its owner, after the reader is gone.
    if (SUCCEEDED(result))
        result = attributes->SetUINT32(MF_SOURCE_READER_DISCONNECT_MEDIASOURCE_ON_SHUTDOWN, TRUE);
    // Advanced video processing is what lets choose_mode ask for RGB32; list_modes opens without
    // it, as it only reads native types.
    if (SUCCEEDED(result) && convert)
        result = attributes->SetUINT32(MF_SOURCE_READER_ENABLE_ADVANCED_VIDEO_PROCESSING, TRUE);
    ComRef<IMFSourceReader> reader;
    if (SUCCEEDED(result))
        result = api.create_source_reader(source, attributes.pointer, reader.put());
    if (FAILED(result))
        return make_error("Could not read from the camera: " + hresult_text(result));
    return reader;
}

// The native media type of each mode, in the device's order, each mode once.
std::vector<std::pair<CameraMode, ComRef<IMFMediaType>>> native_modes(IMFSourceReader* reader) {
    std::vector<std::pair<CameraMode, ComRef<IMFMediaType>>> modes;
    // GetNativeMediaType fails once the index passes the last type, which ends the loop; of
    // several types with the same mode only the first is kept.
    for (DWORD index = 0;; ++index) {
        ComRef<IMFMediaType> type;
        if (FAILED(reader->GetNativeMediaType(VIDEO_STREAM, index, type.put())))
            break;
        const auto mode = mode_of(type.pointer);
        if (mode && std::none_of(modes.begin(), modes.end(),
                                 [&](const auto& known) { return known.first == *mode; }))
            modes.emplace_back(*mode, std::move(type));
    }
    return modes;
}

std::vector<CameraMode> list_modes(const MfApi& api, IMFActivate* device) {
    std::vector<CameraMode> modes;
    // Listing modes opens the device; a camera that fails to activate or to give a reader yields
    // an empty list.
    auto media = activate(device);
    if (!media)
        return modes;
    // The reader lives only inside this statement, so it is gone before `media` shuts the source
    // down at return.
    if (auto reader = open_reader(api, media.value().source.pointer, false))
        for (auto& [mode, type] : native_modes(reader.value().pointer))
            modes.push_back(mode);
    return modes;
}

// Results that mean the device or its source is gone; run ends quietly on them, MF_E_SHUTDOWN
// included, which DeviceControls::shut_down causes.
bool device_went_away(HRESULT result) {
    return result == MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED ||
           result == MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED || result == MF_E_SHUTDOWN ||
           result == HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) ||
           result == HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED);
}

// One property of IAMCameraControl or IAMVideoProcAmp, which share GetRange, Get and Set: set to
// `to_value(minimum, maximum)` as a manual value, or back to automatic when `manual` is false.
template <typename Control, typename ToValue>
Status set_property(Control* control, LONG property, bool manual, ToValue to_value,
                    const char* what) {
    constexpr LONG AUTOMATIC = 0x1, MANUAL = 0x2;  // the same in both interfaces' flags
    LONG minimum = 0, maximum = 0, step = 0, standard = 0, capabilities = 0;
    // A null control, as from a device without the interface, or a failed GetRange counts as no
    // range at all.
    const bool ranged = control && SUCCEEDED(control->GetRange(property, &minimum, &maximum, &step,
                                                               &standard, &capabilities));
    // Back to automatic keeps the current value and changes only the flag; the results of Get and
    // Set are ignored, and a device that cannot go automatic is left as it is while success is
    // still reported.
    if (!manual) {
        LONG value = standard, flags = 0;
        if (ranged && (capabilities & AUTOMATIC)) {
            (void)control->Get(property, &value, &flags);
            (void)control->Set(property, value, AUTOMATIC);
        }
        return ok_status();
    }
    if (!ranged || !(capabilities & MANUAL))
        return make_error(std::string("This camera does not allow a manual ") + what + ".");
    // The value is clamped into the device's range: a 1 ms exposure, log2(0.001) rounded to -10,
    // on a range of -8 to 0 is sent as -8.
    const LONG value = std::clamp<LONG>(to_value(minimum, maximum), minimum, maximum);
    if (const HRESULT result = control->Set(property, value, MANUAL); FAILED(result))
        return make_error(std::string("Could not set the camera's ") + what + ": " +
                          hresult_text(result));
    return ok_status();
}

// The device's picture controls, shared by the capture thread that owns them and the interface
// thread that sets them; emptied by the capture thread as it ends.
class DeviceControls {
  public:
    // The AddRef gives source_ its own reference, since ComRef releases what it holds; a missing
    // control interface leaves its ComRef empty, which set_property treats as unrangeable.
    void attach(IMFMediaSource* source) {
        const std::lock_guard lock(mutex_);
        source->AddRef();
        source_.pointer = source;
        camera_ = source_.query<IAMCameraControl>(IID_IAMCameraControl);
        amplifier_ = source_.query<IAMVideoProcAmp>(IID_IAMVideoProcAmp);
    }

    // Called by MfStream's destructor on the capture thread; the lock makes a concurrent apply or
    // shut_down either finish first or find nothing.
    void detach() {
        const std::lock_guard lock(mutex_);
        camera_ = {};
        amplifier_ = {};
        source_ = {};
    }

    // Ends a waiting read: a shut-down source answers it at once.
    void shut_down() {
        const std::lock_guard lock(mutex_);
        if (source_)
            source_->Shutdown();
    }

    Status apply(const CameraControls& controls) {
        // The whole apply holds the lock, so detach cannot release the interfaces midway.
        const std::lock_guard lock(mutex_);
        // Exposure counts in powers of two of a second: -5 is 1/32 s.
        const auto exposure = [&](LONG, LONG) {
            // The request is floored at 0.01 ms before the log: 31.25 ms gives log2(0.03125) = -5,
            // and 0 ms gives log2(0.00001), rounded to -17.
            return static_cast<LONG>(
                std::lround(std::log2(std::max(*controls.exposure_ms, 0.01) / 1000.0)));
        };
        // Stops at the first failure: a refused exposure leaves gain and white balance as they
        // were.
        if (auto set = set_property(camera_.pointer, CameraControl_Exposure,
                                    controls.exposure_ms.has_value(), exposure, "exposure");
            !set)
            return set;
        // Gain is a fraction of the device's range, clamped to 0..1 first: 0.5 on 0..255 gives
        // lround(127.5) = 128.
        const auto gain = [&](LONG minimum, LONG maximum) {
            return static_cast<LONG>(std::lround(minimum + std::clamp(*controls.gain, 0.0, 1.0) *
                                                               double(maximum - minimum)));
        };
        if (auto set = set_property(amplifier_.pointer, VideoProcAmp_Gain,
                                    controls.gain.has_value(), gain, "gain");
            !set)
            return set;
        // The kelvin value goes through unscaled; set_property clamps it into the device's range.
        const auto kelvin = [&](LONG, LONG) {
            return static_cast<LONG>(*controls.white_balance_kelvin);
        };
        return set_property(amplifier_.pointer, VideoProcAmp_WhiteBalance,
                            controls.white_balance_kelvin.has_value(), kelvin, "white balance");
    }

  private:
    std::mutex mutex_;
    ComRef<IMFMediaSource> source_;
    ComRef<IAMCameraControl> camera_;
    ComRef<IAMVideoProcAmp> amplifier_;
};

// The capture thread's stream: every Media Foundation object it makes is made, used and released
// on that thread.
class MfStream {
  public:
    // api is held by reference; the capture body's shared MfApi keeps it alive for the stream's
    // life.
    MfStream(const MfApi& api, std::shared_ptr<DeviceControls> controls, CameraMode mode)
        : api_(api), controls_(std::move(controls)), mode_(mode) {}
    // Detaching comes before any member is destroyed, so the interface thread loses the controls
    // before reader_ goes and then media_ shuts the source down, members going in reverse order.
    ~MfStream() { controls_->detach(); }
    MfStream(const MfStream&) = delete;
    MfStream& operator=(const MfStream&) = delete;

    // Device, reader, mode, controls: everything that can fail before the first frame.
    Status start(const std::string& id, const CameraControls& controls) {
        // A fresh enumeration on the capture thread, matched by symbolic link; a device unplugged
        // since listing reads as not connected.
        DeviceList list;
        if (const HRESULT result = list.enumerate(api_); FAILED(result))
            return make_error("Could not list video inputs: " + hresult_text(result));
        const auto devices = list.devices();
        const auto device = std::find_if(devices.begin(), devices.end(),
                                         [&](IMFActivate* d) { return id_of(d) == id; });
        if (device == devices.end())
            return make_error("The camera is not connected.");
        auto media = activate(*device);
        if (!media)
            return make_error(media.error());
        media_ = std::move(media).value();
        auto reader = open_reader(api_, media_.source.pointer, true);
        if (!reader)
            return make_error(reader.error());
        reader_ = std::move(reader).value();
        if (auto chosen = choose_mode(); !chosen)
            return chosen;
        // Controls are attached only once the mode is set: until then a manual setting from the
        // interface thread fails as unsupported, and a refused control here fails the whole start.
        controls_->attach(media_.source.pointer);
        return controls_->apply(controls);
    }

    // The capture thread's body after `start`: nothing when the device went away or the stream
    // was halted.
    std::optional<std::string> run(CaptureChannel& channel) {
        // ReadSample is synchronous here: it blocks until a frame, an error, or a shutdown of the
        // source from another thread.
        while (!channel.halted()) {
            DWORD flags = 0;
            LONGLONG time = 0;
            ComRef<IMFSample> sample;
            const HRESULT result =
                reader_->ReadSample(VIDEO_STREAM, 0, nullptr, &flags, &time, sample.put());
            // A failure after halting is the shutdown that ended the read, not an error to report.
            if (FAILED(result))
                return device_went_away(result) || channel.halted()
                           ? std::nullopt
                           : std::optional<std::string>("The camera failed: " +
                                                        hresult_text(result));
            // A stream error or its end: the device is gone.
            if (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM))
                return std::nullopt;
            // A read can succeed without a sample; that iteration just loops.
            if (sample)
                deliver(sample.pointer, channel);
        }
        return std::nullopt;
    }

  private:
    // Streams the device in `mode_`, as RGB32 where the system converts, else as it comes.
    Status choose_mode() {
        auto modes = native_modes(reader_.pointer);
        const auto native = std::find_if(modes.begin(), modes.end(),
                                         [&](const auto& known) { return known.first == mode_; });
        const Error refused{"The camera refused the mode " + camera_mode_label(mode_) + "."};
        // The native type goes first so the device streams in the chosen mode; the RGB32 request
        // then only adds a conversion on top of it.
        if (native == modes.end() ||
            FAILED(reader_->SetCurrentMediaType(VIDEO_STREAM, nullptr, native->second.pointer)))
            return refused;
        // Asks for RGB32 at the mode's frame size.
        ComRef<IMFMediaType> rgb;
        HRESULT result = api_.create_media_type(rgb.put());
        if (SUCCEEDED(result))
            result = rgb->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        if (SUCCEEDED(result))
            result = rgb->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
        if (SUCCEEDED(result))
            result = MFSetAttributeSize(rgb.pointer, MF_MT_FRAME_SIZE, mode_.width, mode_.height);
        if (SUCCEEDED(result))
            result = reader_->SetCurrentMediaType(VIDEO_STREAM, nullptr, rgb.pointer);
        // When any step failed, frames are taken in the native format and converter_ turns them
        // into BGRA.
        system_converts_ = SUCCEEDED(result);
        // Without the system's conversion this build decodes YUYV and NV12 itself, not MJPEG.
        if (!system_converts_ && mode_.format == CameraPixelFormat::Mjpeg)
            return make_error(
                "The system offers no conversion for the camera's MJPEG mode. "
                "Choose a YUYV or NV12 mode.");
        // The shortest row of one frame: YUYV packs two pixels into four bytes, rounding odd
        // widths up (641 pixels: 321 × 4 = 1284 bytes); BGRA takes four bytes a pixel; NV12 counts
        // its one-byte-a-pixel luma row.
        const std::uint32_t minimum_pitch =
            mode_.format == CameraPixelFormat::Yuyv   ? (mode_.width + 1) / 2 * 4
            : mode_.format == CameraPixelFormat::Bgra ? mode_.width * 4
                                                      : mode_.width;
        layout_ = {mode_.format, mode_.width, mode_.height, minimum_pitch};
        // One BGRA frame, reused for every sample: 640 × 480 gives 1,228,800 bytes.
        target_.assign(static_cast<std::size_t>(mode_.width) * 4 * mode_.height, 0);
        return ok_status();
    }

    // A sample that does not lock or convert is dropped: cameras send one now and then.
    void deliver(IMFSample* sample, CaptureChannel& channel) {
        // Only the sample's first buffer is read.
        ComRef<IMFMediaBuffer> buffer;
        if (FAILED(sample->GetBufferByIndex(0, buffer.put())))
            return;
        // Tightly packed: the row pitch is exactly four bytes a pixel.
        const BgraTarget target{target_.data(), mode_.width, mode_.height, mode_.width * 4};
        const bool converted =
            system_converts_ ? copy_rgb32(buffer, target) : convert_native(buffer, target);
        if (converted)
            channel.deliver(target.pixels, target.width, target.height, target.row_pitch);
    }

    // RGB32 rows, top row first whichever way the buffer stores them; the unused fourth byte
    // becomes an opaque alpha.
    static bool copy_rgb32(const ComRef<IMFMediaBuffer>& buffer, const BgraTarget& target) {
        // A 2D buffer's Lock2D gives the top row and a pitch that is negative for bottom-up
        // images, so stepping by pitch always starts at the top.
        const auto two_d = buffer.query<IMF2DBuffer>(IID_IMF2DBuffer);
        BYTE* first_row = nullptr;
        LONG pitch = 0;
        DWORD length = 0;
        if (two_d && FAILED(two_d->Lock2D(&first_row, &pitch)))
            return false;
        if (!two_d) {
            // A plain buffer is read as top-down and tightly packed.
            if (FAILED(buffer->Lock(&first_row, nullptr, &length)))
                return false;
            pitch = static_cast<LONG>(target.width * 4);
        }
        // A plain buffer shorter than one whole frame is dropped unread; a 2D buffer's length is
        // not checked.
        const bool whole = two_d || length >= std::size_t(target.width) * 4 * target.height;
        if (whole)
            for (std::uint32_t y = 0; y < target.height; ++y) {
                const BYTE* in = first_row + std::ptrdiff_t(y) * pitch;
                std::uint8_t* out = target.pixels + std::size_t(y) * target.row_pitch;
                for (std::uint32_t x = 0; x < target.width; ++x) {
                    out[4 * x] = in[4 * x];
                    out[4 * x + 1] = in[4 * x + 1];
                    out[4 * x + 2] = in[4 * x + 2];
                    out[4 * x + 3] = 255;
                }
            }
        // Unlocks the way it was locked, also when the frame was too short.
        if (two_d)
            two_d->Unlock2D();
        else
            buffer->Unlock();
        return whole;
    }

    bool convert_native(const ComRef<IMFMediaBuffer>& buffer, const BgraTarget& target) {
        BYTE* data = nullptr;
        DWORD length = 0;
        // The locked bytes go to converter_ with layout_ giving format, size and minimum pitch;
        // the buffer is unlocked whether or not the conversion succeeds.
        if (FAILED(buffer->Lock(&data, nullptr, &length)))
            return false;
        const bool converted = bool(converter_.convert(layout_, {data, length}, target));
        buffer->Unlock();
        return converted;
    }

    const MfApi& api_;
    std::shared_ptr<DeviceControls> controls_;
    CameraMode mode_;
    MediaSource media_;
    ComRef<IMFSourceReader> reader_;
    bool system_converts_ = false;
    CameraFrameLayout layout_;
    std::vector<std::uint8_t> target_;
    CameraFrameConverter converter_;
};

// Media Foundation stays started for the life of the process: a stopping capture thread may still
// be reading when the service goes.
class MfCameras final : public CameraService {
  public:
    // MFSTARTUP_LITE starts Media Foundation without socket support; an incomplete api records
    // E_NOTIMPL, which check_usable never reports because it tests completeness first.
    explicit MfCameras(std::shared_ptr<ThreadKeeper> threads)
        : threads_(std::move(threads)),
          api_(std::make_shared<const MfApi>(load_media_foundation())),
          started_(api_->complete() ? api_->startup(MF_VERSION, MFSTARTUP_LITE) : E_NOTIMPL) {}

    Result<std::vector<CameraDevice>> list_cameras() override {
        if (auto usable = check_usable(); !usable)
            return make_error(usable.error());
        // COM on the calling thread only for the listing; enumeration and mode probing all happen
        // on this thread.
        const MtaScope com;
        DeviceList list;
        if (const HRESULT result = list.enumerate(*api_); FAILED(result))
            return make_error(hresult_text(result));
        std::vector<CameraDevice> devices;
        // Each device gets its symbolic link as id, its friendly name (empty if absent) and the
        // modes read by opening it.
        for (IMFActivate* device : list.devices())
            devices.push_back({id_of(device),
                               string_attribute(device, MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME),
                               list_modes(*api_, device)});
        return devices;
    }

    Result<std::unique_ptr<CameraSession>> open_camera(const std::string& id,
                                                       const CameraMode& mode,
                                                       const CameraControls& controls,
                                                       Waker wake) override {
        if (auto usable = check_usable(); !usable)
            return make_error(usable.error());
        // device_controls, started and the MfApi are shared with the body, so they outlive this
        // call if the body runs on after a timeout.
        auto device_controls = std::make_shared<DeviceControls>();
        auto started = std::make_shared<std::promise<Status>>();
        auto start_result = started->get_future();
        CaptureThreadBody body{
            [api = api_, device_controls, started, id, mode, controls](CaptureChannel& channel) {
                const MtaScope com;
                MfStream stream(*api, device_controls, mode);
                Status start = stream.start(id, controls);
                const bool ok = start.ok();
                // Reported before streaming begins; a failed start returns nothing at once, and
                // the stream's destructor detaches the controls.
                started->set_value(std::move(start));
                return ok ? stream.run(channel) : std::nullopt;
            },
            [device_controls] { device_controls->shut_down(); }};
        auto session =
            std::make_unique<ThreadedCamera>(std::move(body), std::move(wake), threads_,
                                             [device_controls](const CameraControls& changed) {
                                                 return device_controls->apply(changed);
                                             });
        // On a timeout or a failed start, `session` is destroyed on return; the shared promise
        // stays valid for a body that reports late.
        if (start_result.wait_for(START_PATIENCE) != std::future_status::ready)
            return make_error("The camera did not start.");
        if (Status start = start_result.get(); !start)
            return make_error(start.error());
        return std::unique_ptr<CameraSession>(std::move(session));
    }

  private:
    Status check_usable() const {
        if (!api_->complete())
            return make_error("This Windows has no Media Foundation; install its media features.");
        if (FAILED(started_))
            return make_error("Media Foundation did not start: " + hresult_text(started_));
        return ok_status();
    }

    std::shared_ptr<ThreadKeeper> threads_;
    std::shared_ptr<const MfApi> api_;  // shared with capture threads, which may outlive this
    HRESULT started_;
};

}  // namespace

std::unique_ptr<CameraService> open_mf_cameras(std::shared_ptr<ThreadKeeper> threads) {
    return std::make_unique<MfCameras>(std::move(threads));
}

}  // namespace lumivane::win32
