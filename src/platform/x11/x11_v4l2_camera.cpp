/*
 * Finds Video4Linux2 capture nodes, lists the modes each one offers and streams frames from one
 * node through memory-mapped buffers, converting each frame to BGRA. Every system call goes
 * through a `V4l2System`; its Linux form wraps open, ioctl, mmap and poll and turns failures into
 * errno values. `V4l2Cameras` rescans the nodes on each listing or opening and gives each node an
 * id based on its bus. Opening builds a `V4l2Stream`, whose `start` must succeed before the stream
 * is passed to `start_camera_stream`. The stream owns its `DeviceFile`, so dropping it stops
 * streaming, unmaps the buffers and closes the node, in that order.
 */
#include "platform/x11/x11_v4l2_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

#include "platform/capture_thread.h"

namespace lumivane::x11 {
namespace {

// This is the number asked of the driver, which may grant a different count; `map_buffers` rejects
// fewer than two and maps and queues every buffer granted.
constexpr std::uint32_t BUFFER_COUNT = 4;
constexpr int FRAME_WAIT_MS = 200;  // how often an idle capture thread looks at the halt flag

// Takes a positive errno value, which is what the ioctl wrapper returns and what `open` returns
// negated.
std::string errno_text(int error) {
    return std::strerror(error);
}

// `end_for` turns these errors into no message, so an unplugged camera ends its stream without
// reporting a failure.
bool device_went_away(int error) {
    return error == ENODEV || error == ENXIO || error == EIO;
}

// Only these four formats become modes; `list_modes` skips every other format the device offers.
// V4L2's ABGR32 stores its bytes in B, G, R, A order, hence Bgra.
std::optional<CameraPixelFormat> pixel_format_of(std::uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_YUYV:
            return CameraPixelFormat::Yuyv;
        case V4L2_PIX_FMT_NV12:
            return CameraPixelFormat::Nv12;
        case V4L2_PIX_FMT_MJPEG:
            return CameraPixelFormat::Mjpeg;
        case V4L2_PIX_FMT_ABGR32:
            return CameraPixelFormat::Bgra;
        default:
            return std::nullopt;
    }
}

// Inverse of `pixel_format_of`; the trailing 0 is reached only for a value outside the enum's
// four.
std::uint32_t fourcc_of(CameraPixelFormat format) {
    switch (format) {
        case CameraPixelFormat::Yuyv:
            return V4L2_PIX_FMT_YUYV;
        case CameraPixelFormat::Nv12:
            return V4L2_PIX_FMT_NV12;
        case CameraPixelFormat::Mjpeg:
            return V4L2_PIX_FMT_MJPEG;
        case CameraPixelFormat::Bgra:
            return V4L2_PIX_FMT_ABGR32;
    }
    return 0;
}

// V4L2 text fields have a fixed size and need not end in a NUL, so strnlen stops at the field's
// size.
std::string text_of(const __u8* field, std::size_t size) {
    const char* chars = reinterpret_cast<const char*>(field);
    return std::string(chars, strnlen(chars, size));
}

// An open device node, closed when dropped.
class DeviceFile {
  public:
    // Takes ownership of `fd` even when it is negative, which marks a failed open; in that case
    // the destructor closes nothing.
    DeviceFile(std::shared_ptr<V4l2System> system, int fd) : system_(std::move(system)), fd_(fd) {}
    ~DeviceFile() {
        if (fd_ >= 0)
            system_->close(fd_);
    }
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    int fd() const { return fd_; }
    int ioctl(unsigned long request, void* arg) const { return system_->ioctl(fd_, request, arg); }
    V4l2System& system() const { return *system_; }

  private:
    // Shared, so the system stays alive as long as any file opened through it does.
    std::shared_ptr<V4l2System> system_;
    int fd_;
};

// What listing a node found: its identity and whether it captures video by streaming.
struct NodeIdentity {
    std::string bus;
    std::string name;
    bool streams_video = false;
};

// A failed VIDIOC_QUERYCAP yields empty names and `streams_video` false, so callers skip the node.
NodeIdentity identify(const DeviceFile& file) {
    v4l2_capability caps{};
    if (file.ioctl(VIDIOC_QUERYCAP, &caps) != 0)
        return {};
    // When the driver reports per-node capabilities, those describe this node alone; otherwise
    // only the device-wide set is available.
    const std::uint32_t node_caps =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return {text_of(caps.bus_info, sizeof caps.bus_info), text_of(caps.card, sizeof caps.card),
            (node_caps & V4L2_CAP_VIDEO_CAPTURE) && (node_caps & V4L2_CAP_STREAMING)};
}

// Appends one mode per frame interval, swapping the period's parts into a rate: a period of 1/30 s
// becomes a rate of 30/1 frames a second.
void add_rates(const DeviceFile& file, std::uint32_t fourcc, CameraPixelFormat format,
               std::uint32_t width, std::uint32_t height, std::vector<CameraMode>& modes) {
    v4l2_frmivalenum interval{};
    interval.pixel_format = fourcc;
    interval.width = width;
    interval.height = height;
    for (interval.index = 0; file.ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0;
         ++interval.index) {
        // Stepwise ranges offer their fastest rate.
        const v4l2_fract& period =
            interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
        // A period with a zero numerator would mean an unbounded rate, so it is skipped.
        if (period.numerator == 0)
            continue;
        modes.push_back({width, height, period.denominator, period.numerator, format});
        // A non-discrete range is reported as a single entry, so enumeration stops after it.
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE)
            break;
    }
}

// Walks formats, then the sizes of each format, then the intervals of each size. Each loop ends at
// the first failing ioctl, which is how V4L2 marks the end of a list. A size that has no intervals
// adds no mode.
std::vector<CameraMode> list_modes(const DeviceFile& file) {
    std::vector<CameraMode> modes;
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (description.index = 0; file.ioctl(VIDIOC_ENUM_FMT, &description) == 0;
         ++description.index) {
        const auto format = pixel_format_of(description.pixelformat);
        if (!format)
            continue;
        v4l2_frmsizeenum size{};
        size.pixel_format = description.pixelformat;
        for (size.index = 0; file.ioctl(VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            // Stepwise sizes offer their largest.
            const bool discrete = size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
            const std::uint32_t width = discrete ? size.discrete.width : size.stepwise.max_width;
            const std::uint32_t height = discrete ? size.discrete.height : size.stepwise.max_height;
            add_rates(file, description.pixelformat, *format, width, height, modes);
            if (!discrete)
                break;
        }
    }
    return modes;
}

// Sets one control; an error text naming what the device does not allow.
Status set_control(const DeviceFile& file, std::uint32_t id, std::int32_t value, const char* what) {
    v4l2_control control{id, value};
    const int error = file.ioctl(VIDIOC_S_CTRL, &control);
    if (error == 0)
        return ok_status();
    // These errors mean the control is missing, out of range or not writable, so the message
    // blames the camera instead of quoting errno.
    if (error == EINVAL || error == ERANGE || error == EACCES)
        return make_error(std::string("This camera does not allow a manual ") + what + ".");
    return make_error(std::string("Could not set the camera's ") + what + ": " + errno_text(error));
}

Status apply_controls(const DeviceFile& file, const CameraControls& controls) {
    if (controls.exposure_ms) {
        // Auto exposure is switched to manual first, since the absolute value applies only in
        // manual mode. Any failure returns at once and leaves the controls already set in place.
        if (auto set = set_control(file, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL, "exposure");
            !set)
            return set;
        // The absolute exposure counts 100 µs steps.
        const auto steps =
            static_cast<std::int32_t>(std::max(1L, std::lround(*controls.exposure_ms * 10.0)));
        // For 16.7 ms the value is 167 steps; anything under 0.05 ms rounds to 0 and is raised to
        // 1.
        if (auto set = set_control(file, V4L2_CID_EXPOSURE_ABSOLUTE, steps, "exposure"); !set)
            return set;
    }
    if (controls.gain) {
        v4l2_queryctrl range{};
        range.id = V4L2_CID_GAIN;
        // Gain is given as a fraction of the device's own range, so the limits are queried first;
        // a disabled control counts as absent.
        if (file.ioctl(VIDIOC_QUERYCTRL, &range) != 0 || (range.flags & V4L2_CTRL_FLAG_DISABLED))
            return make_error("This camera does not allow a manual gain.");
        // The fraction is clamped to 0..1 and mapped linearly: for a range of 0 to 255, 0.5 gives
        // lround(127.5) = 128.
        const double fraction = std::clamp(*controls.gain, 0.0, 1.0);
        const auto value = static_cast<std::int32_t>(
            std::lround(range.minimum + fraction * (range.maximum - range.minimum)));
        if (auto set = set_control(file, V4L2_CID_GAIN, value, "gain"); !set)
            return set;
    }
    if (controls.white_balance_kelvin) {
        // Automatic white balance is switched off first so the temperature takes effect.
        if (auto set = set_control(file, V4L2_CID_AUTO_WHITE_BALANCE, 0, "white balance"); !set)
            return set;
        if (auto set = set_control(file, V4L2_CID_WHITE_BALANCE_TEMPERATURE,
                                   static_cast<std::int32_t>(*controls.white_balance_kelvin),
                                   "white balance");
            !set)
            return set;
    }
    return ok_status();
}

// Turns the automatic exposure and white balance back on for the controls left empty; devices
// without them keep what they have.
void restore_automatic(const DeviceFile& file, const CameraControls& controls) {
    if (!controls.exposure_ms) {
        // Aperture priority lets the device choose the exposure time itself.
        v4l2_control control{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY};
        (void)file.ioctl(VIDIOC_S_CTRL, &control);
    }
    if (!controls.white_balance_kelvin) {
        v4l2_control control{V4L2_CID_AUTO_WHITE_BALANCE, 1};
        (void)file.ioctl(VIDIOC_S_CTRL, &control);
    }
}

// A streaming device: its mapped buffers, the layout of its frames and the BGRA frame the capture
// thread converts into. Unmapped, stopped and closed when dropped.
class V4l2Stream {
  public:
    // Takes ownership of `fd` at once, so the node is closed when the stream is dropped even if
    // `start` fails.
    V4l2Stream(std::shared_ptr<V4l2System> system, int fd, CameraMode mode)
        : file_(std::move(system), fd), mode_(mode) {}

    ~V4l2Stream() {
        // Only a stream whose STREAMON succeeded is turned off.
        if (streaming_) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            (void)file_.ioctl(VIDIOC_STREAMOFF, &type);
        }
        for (const auto& buffer : buffers_)
            file_.system().unmap(buffer.data(), buffer.size());
    }
    V4l2Stream(const V4l2Stream&) = delete;
    V4l2Stream& operator=(const V4l2Stream&) = delete;

    // Format, rate, controls, buffers, stream on: everything that can fail before the first frame.
    Status start(const CameraControls& controls) {
        // The format fixes the frame size on which the buffers depend, so it comes before buffers
        // are requested, and buffers must be queued before STREAMON. After a failure, whatever was
        // already mapped is left for the destructor.
        if (auto set = set_format(); !set)
            return set;
        set_rate();
        if (auto set = apply_controls(file_, controls); !set)
            return set;
        if (auto mapped = map_buffers(); !mapped)
            return mapped;
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (const int error = file_.ioctl(VIDIOC_STREAMON, &type); error != 0)
            return make_error("The camera did not start streaming: " + errno_text(error));
        streaming_ = true;
        return ok_status();
    }

    // The capture thread's body: nothing when the device went away or the stream was halted.
    std::optional<std::string> run(CaptureChannel& channel) {
        // Each wait lasts at most FRAME_WAIT_MS, so a halt is noticed within about 200 ms even
        // when no frames arrive.
        while (!channel.halted()) {
            const int ready = file_.system().wait_for_frame(file_.fd(), FRAME_WAIT_MS);
            if (ready == 0)
                continue;
            // A negative value carries minus the errno, so `end_for` receives it positive.
            if (ready < 0)
                return end_for(-ready);
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (const int error = file_.ioctl(VIDIOC_DQBUF, &buffer); error != 0) {
                // The node is non-blocking, so a buffer reported ready may still be unavailable;
                // EAGAIN just waits again.
                if (error == EAGAIN || error == EINTR)
                    continue;
                return end_for(error);
            }
            // Skips buffers with an out-of-range index or the error flag, and trims `bytesused` to
            // the mapped size. Every dequeued buffer is requeued below whether or not it was
            // delivered.
            if (buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR))
                deliver(buffers_[buffer.index].first(
                            std::min<std::size_t>(buffer.bytesused, buffers_[buffer.index].size())),
                        channel);
            // Requeueing hands the buffer back to the driver; otherwise the driver would run out
            // of buffers to fill.
            if (const int error = file_.ioctl(VIDIOC_QBUF, &buffer); error != 0)
                return end_for(error);
        }
        return std::nullopt;
    }

    // From the interface thread while `run` streams: the driver serialises the two.
    Status set_controls(const CameraControls& controls) {
        // Controls left empty go back to automatic before the others are applied, so clearing a
        // value undoes an earlier manual setting.
        restore_automatic(file_, controls);
        return apply_controls(file_, controls);
    }

  private:
    Status set_format() {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = mode_.width;
        format.fmt.pix.height = mode_.height;
        format.fmt.pix.pixelformat = fourcc_of(mode_.format);
        format.fmt.pix.field = V4L2_FIELD_NONE;
        const int error = file_.ioctl(VIDIOC_S_FMT, &format);
        if (error == EBUSY)
            return make_error("The camera is in use by another program.");
        // Drivers adjust a format they cannot deliver instead of failing: compare what came back.
        if (error != 0 || format.fmt.pix.width != mode_.width ||
            format.fmt.pix.height != mode_.height ||
            format.fmt.pix.pixelformat != fourcc_of(mode_.format))
            return make_error("The camera refused the mode " + camera_mode_label(mode_) + ".");
        // The pitch is never taken below the tightest row the format needs. YUYV packs two pixels
        // into four bytes, so a width of 641 needs (641 + 1) / 2 × 4 = 1284 bytes. BGRA needs four
        // bytes a pixel, and the other formats take the width in bytes.
        const std::uint32_t minimum_pitch =
            mode_.format == CameraPixelFormat::Yuyv   ? (mode_.width + 1) / 2 * 4
            : mode_.format == CameraPixelFormat::Bgra ? mode_.width * 4
                                                      : mode_.width;
        layout_ = {mode_.format, mode_.width, mode_.height,
                   std::max(format.fmt.pix.bytesperline, minimum_pitch)};
        // The BGRA frame is sized once here, at four bytes a pixel with no row padding, and reused
        // for every frame.
        target_.assign(static_cast<std::size_t>(mode_.width) * 4 * mode_.height, 0);
        return ok_status();
    }

    // Some devices have a fixed rate and refuse to be asked; they then stream at that rate.
    void set_rate() {
        v4l2_streamparm parameters{};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The time per frame is the inverse of the mode's rate, so a rate of 30/1 asks for 1/30 s.
        parameters.parm.capture.timeperframe = {mode_.rate_denominator, mode_.rate_numerator};
        (void)file_.ioctl(VIDIOC_S_PARM, &parameters);
    }

    Status map_buffers() {
        v4l2_requestbuffers request{};
        request.count = BUFFER_COUNT;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        // The driver may grant fewer buffers than asked; with fewer than two, none could be filled
        // while another is being read.
        if (const int error = file_.ioctl(VIDIOC_REQBUFS, &request);
            error != 0 || request.count < 2)
            return make_error("The camera offers no memory-mapped streaming" +
                              (error ? ": " + errno_text(error) : std::string()) + ".");
        for (std::uint32_t index = 0; index < request.count; ++index) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = index;
            if (const int error = file_.ioctl(VIDIOC_QUERYBUF, &buffer); error != 0)
                return make_error("Could not prepare the camera's buffers: " + errno_text(error));
            // The driver's offset from VIDIOC_QUERYBUF selects which buffer this mapping reaches.
            void* address = file_.system().map(file_.fd(), buffer.length, buffer.m.offset);
            if (!address)
                return make_error("Could not map the camera's buffers.");
            // Each buffer is recorded as soon as it is mapped, so the destructor unmaps it even if
            // a later step fails.
            buffers_.emplace_back(static_cast<std::uint8_t*>(address), buffer.length);
            // Queued empty so the driver can fill it once streaming starts.
            if (const int error = file_.ioctl(VIDIOC_QBUF, &buffer); error != 0)
                return make_error("Could not queue the camera's buffers: " + errno_text(error));
        }
        return ok_status();
    }

    // A frame that is short or does not decode is dropped: cameras send one now and then.
    void deliver(std::span<const std::uint8_t> data, CaptureChannel& channel) {
        // The row pitch of width × 4 matches how `set_format` sized `target_`.
        const BgraTarget target{target_.data(), mode_.width, mode_.height, mode_.width * 4};
        if (!converter_.convert(layout_, data, target))
            return;
        channel.deliver(target.pixels, target.width, target.height, target.row_pitch);
    }

    static std::optional<std::string> end_for(int error) {
        if (device_went_away(error))
            return std::nullopt;
        return "The camera failed: " + errno_text(error);
    }

    DeviceFile file_;
    CameraMode mode_;
    CameraFrameLayout layout_;
    std::vector<std::span<std::uint8_t>> buffers_;
    std::vector<std::uint8_t> target_;
    CameraFrameConverter converter_;
    bool streaming_ = false;
};

class V4l2Cameras final : public CameraService {
  public:
    V4l2Cameras(std::shared_ptr<V4l2System> system, std::shared_ptr<ThreadKeeper> threads)
        : system_(std::move(system)), threads_(std::move(threads)) {}

    Result<std::vector<CameraDevice>> list_cameras() override {
        std::vector<CameraDevice> devices;
        for (const auto& node : streaming_nodes()) {
            // A node that cannot be opened is left out of the list instead of failing the whole
            // listing.
            const DeviceFile file(system_, system_->open(node.path));
            if (file.fd() < 0)
                continue;
            devices.push_back({node.id, node.name, list_modes(file)});
        }
        return devices;
    }

    Result<std::unique_ptr<CameraSession>> open_camera(const std::string& id,
                                                       const CameraMode& mode,
                                                       const CameraControls& controls,
                                                       Waker wake) override {
        // Rescanning on every open lets an id, taken from the bus, find its camera after the node
        // number changes.
        const auto nodes = streaming_nodes();
        const auto node =
            std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == id; });
        if (node == nodes.end())
            return make_error("The camera is not connected.");
        const int fd = system_->open(node->path);
        // `open` returns minus the errno, hence the negation.
        if (fd < 0)
            return make_error("Could not open the camera: " + errno_text(-fd));
        auto stream = std::make_shared<V4l2Stream>(system_, fd, mode);
        // On failure the stream is dropped here, which closes the node.
        if (auto started = stream->start(controls); !started)
            return make_error(started.error());
        return start_camera_stream(std::move(stream), std::move(wake), threads_);
    }

  private:
    struct Node {
        std::string path;
        std::string id;
        std::string name;
    };

    // The nodes that stream video. The id is the device's bus position, which outlives the node's
    // number; a second streaming node on the same bus gets "#2" and so on.
    std::vector<Node> streaming_nodes() {
        std::vector<Node> nodes;
        for (const auto& path : system_->device_paths()) {
            const DeviceFile file(system_, system_->open(path));
            if (file.fd() < 0)
                continue;
            const NodeIdentity identity = identify(file);
            if (!identity.streams_video)
                continue;
            // Counts the earlier nodes whose id is this bus, or this bus followed by '#'. For bus
            // "usb-1", a second node gets "usb-1#2" and a third "usb-1#3"; an id like "usb-1.2"
            // does not match.
            const auto same_bus = std::count_if(nodes.begin(), nodes.end(), [&](const Node& n) {
                return n.id.starts_with(identity.bus) &&
                       (n.id.size() == identity.bus.size() || n.id[identity.bus.size()] == '#');
            });
            nodes.push_back(
                {path, same_bus ? identity.bus + "#" + std::to_string(same_bus + 1) : identity.bus,
                 identity.name});
        }
        return nodes;
    }

    std::shared_ptr<V4l2System> system_;
    std::shared_ptr<ThreadKeeper> threads_;
};

class LinuxV4l2System final : public V4l2System {
  public:
    std::vector<std::string> device_paths() override {
        std::vector<std::string> paths;
        std::error_code error;
        // The error_code overload means a missing or unreadable /dev yields an empty list instead
        // of an exception.
        for (const auto& entry : std::filesystem::directory_iterator("/dev", error))
            if (entry.path().filename().string().starts_with("video"))
                paths.push_back(entry.path().string());
        // /dev/video10 after /dev/video9.
        std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        return paths;
    }
    int open(const std::string& path) override {
        // Non-blocking, so VIDIOC_DQBUF returns EAGAIN instead of sleeping and `wait_for_frame`
        // stays the only place the capture thread blocks. Close-on-exec keeps the node out of
        // child processes.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    void close(int fd) override { ::close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override {
        int result;
        // Interrupted calls are retried, so EINTR never comes back from this wrapper.
        do
            result = ::ioctl(fd, request, arg);
        while (result < 0 && errno == EINTR);
        return result < 0 ? errno : 0;
    }
    void* map(int fd, std::size_t length, std::uint32_t offset) override {
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        return address == MAP_FAILED ? nullptr : address;
    }
    void unmap(void* address, std::size_t length) override { ::munmap(address, length); }
    int wait_for_frame(int fd, int timeout_ms) override {
        pollfd waiting{fd, POLLIN, 0};
        const int result = ::poll(&waiting, 1, timeout_ms);
        if (result < 0)
            return errno == EINTR ? 0 : -errno;
        if (result == 0)
            return 0;
        // An error or hang-up on the node is reported as ENODEV, which `end_for` treats as the
        // device going away.
        if (waiting.revents & (POLLERR | POLLHUP | POLLNVAL))
            return -ENODEV;
        return 1;
    }
};

}  // namespace

std::shared_ptr<V4l2System> linux_v4l2_system() {
    return std::make_shared<LinuxV4l2System>();
}

std::unique_ptr<CameraService> open_v4l2_cameras(std::shared_ptr<V4l2System> system,
                                                 std::shared_ptr<ThreadKeeper> threads) {
    return std::make_unique<V4l2Cameras>(std::move(system), std::move(threads));
}

}  // namespace lumivane::x11
