// The V4L2 camera back end against a scripted device layer: listing, the streaming ioctl sequence,
// a device that refuses a mode or a control, one that vanishes mid-stream, and a short buffer.

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/x11/x11_v4l2_camera.h"

namespace lumivane::x11 {
namespace {

using namespace std::chrono_literals;

// One scripted device node.
struct ScriptedNode {
    // The card name becomes the listed camera's name, and the bus string becomes its id, which the
    // fixture passes to open_camera.
    std::string card = "Desk Camera";
    std::string bus = "usb-0000:00:14.0-1";
    // When false, QUERYCAP reports only metadata capture in the device caps, and the listing test
    // expects such a node to be left out.
    bool streams = true;
    // ENUM_FMT enumerates these in this order; the defaults give the single 4 × 2 YUYV mode at 30
    // fps that the fixture's mode asks for.
    std::vector<std::uint32_t> formats{V4L2_PIX_FMT_YUYV};
    // Width and height pairs, each reported as a discrete frame size.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes{{4, 2}};
    // Frame times as fractions: {1, 30} is a thirtieth of a second, or 30 fps, and {1001, 30000}
    // is listed as 29.97 fps.
    std::vector<v4l2_fract> intervals{{1, 30}};
    // The size S_FMT answers with whatever was asked: a device that cannot deliver adjusts.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> only_size;
    // QUERYCTRL and S_CTRL accept only ids in this list and answer EINVAL for any other; the
    // refusal cases shrink it so that manual exposure or gain is unavailable.
    std::vector<std::uint32_t> controls{V4L2_CID_EXPOSURE_AUTO, V4L2_CID_EXPOSURE_ABSOLUTE,
                                        V4L2_CID_GAIN, V4L2_CID_AUTO_WHITE_BALANCE,
                                        V4L2_CID_WHITE_BALANCE_TEMPERATURE};
};

// A device layer playing scripted nodes. Every call is logged by name; frames and the device's
// disappearance are pushed by the test while the capture thread waits.
class ScriptedV4l2 final : public V4l2System {
  public:
    // Maps path to node; device_paths lists the keys in sorted order, so /dev/video2 is listed
    // before /dev/video3, which decides which of them gets the "#2" id.
    std::map<std::string, ScriptedNode> nodes;

    std::vector<std::string> device_paths() override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> paths;
        for (const auto& [path, node] : nodes)
            paths.push_back(path);
        return paths;
    }
    // Fails with -ENOENT for an unknown path or once vanish was called; otherwise it hands out
    // descriptors from 3 upward, never reused, and records each descriptor's node so ioctl can
    // find it.
    int open(const std::string& path) override {
        std::lock_guard lock(mutex_);
        if (!nodes.count(path) || gone_)
            return -ENOENT;
        open_fds_[next_fd_] = path;
        log_.push_back("open");
        return next_fd_++;
    }
    // Each close is logged, so the streaming test can match every open with a close.
    void close(int fd) override {
        std::lock_guard lock(mutex_);
        open_fds_.erase(fd);
        log_.push_back("close");
    }
    // QUERYBUF hands out index × 0x1000 as the offset, so dividing by 0x1000 picks the same slot
    // DQBUF fills later; the slot is resized to the requested length and zeroed, and each map
    // counts towards mapped_, which released() needs back at zero.
    void* map(int, std::size_t length, std::uint32_t offset) override {
        std::lock_guard lock(mutex_);
        auto& memory = buffers_[offset / 0x1000];
        memory.assign(length, 0);
        ++mapped_;
        return memory.data();
    }
    // Only the count is undone; the slot's memory stays in buffers_.
    void unmap(void*, std::size_t) override {
        std::lock_guard lock(mutex_);
        --mapped_;
    }
    // Blocks until a frame is pushed, the device vanishes or the timeout passes, and answers
    // -ENODEV, 1 or 0 in that order of precedence, so a vanished device wins over queued frames.
    int wait_for_frame(int, int timeout_ms) override {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [&] { return gone_ || !frames_.empty(); });
        if (gone_)
            return -ENODEV;
        return frames_.empty() ? 0 : 1;
    }

    // Answers each request from the descriptor's node while holding the lock, so pushed frames and
    // vanish cannot interleave with a call; failures come back as positive errno values, unknown
    // requests as ENOTTY, and a descriptor not opened here makes the at() lookups throw
    // std::out_of_range.
    int ioctl(int fd, unsigned long request, void* arg) override {
        std::lock_guard lock(mutex_);
        const ScriptedNode& node = nodes.at(open_fds_.at(fd));
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* caps = static_cast<v4l2_capability*>(arg);
                // At most sizeof − 1 bytes are copied, so a zeroed struct keeps a terminating NUL
                // even for an overlong name.
                std::memcpy(caps->card, node.card.c_str(),
                            std::min(node.card.size(), sizeof caps->card - 1));
                std::memcpy(caps->bus_info, node.bus.c_str(),
                            std::min(node.bus.size(), sizeof caps->bus_info - 1));
                caps->capabilities =
                    V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
                // Only device_caps tell a streaming node from a metadata one, because the
                // whole-device capabilities claim streaming for every node.
                caps->device_caps = node.streams ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING
                                                 : V4L2_CAP_META_CAPTURE;
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* description = static_cast<v4l2_fmtdesc*>(arg);
                // An index past the list answers EINVAL, which ends a V4L2 enumeration; the size
                // and interval cases below do the same.
                if (description->index >= node.formats.size())
                    return EINVAL;
                description->pixelformat = node.formats[description->index];
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto* size = static_cast<v4l2_frmsizeenum*>(arg);
                if (size->index >= node.sizes.size())
                    return EINVAL;
                size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                size->discrete = {node.sizes[size->index].first, node.sizes[size->index].second};
                return 0;
            }
            case VIDIOC_ENUM_FRAMEINTERVALS: {
                auto* interval = static_cast<v4l2_frmivalenum*>(arg);
                if (interval->index >= node.intervals.size())
                    return EINVAL;
                interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                interval->discrete = node.intervals[interval->index];
                return 0;
            }
            case VIDIOC_S_FMT: {
                log_.push_back("S_FMT");
                auto& pix = static_cast<v4l2_format*>(arg)->fmt.pix;
                // With only_size set, the request is overwritten the way an adjusting driver would
                // answer: the refusal case asks for 1920 × 1080 and gets 640 × 480 back.
                if (node.only_size)
                    std::tie(pix.width, pix.height) = *node.only_size;
                // Two bytes per YUYV pixel plus PADDING, so a 4-pixel row is 4 × 2 + 4 = 12 bytes,
                // the row length white_black_frame builds.
                pix.bytesperline = pix.width * 2 + PADDING;
                // Kept so QUERYBUF can size buffers from the last format set.
                format_ = pix;
                return 0;
            }
            case VIDIOC_S_PARM:
                log_.push_back("S_PARM");
                return 0;
            case VIDIOC_QUERYCTRL: {
                auto* range = static_cast<v4l2_queryctrl*>(arg);
                range->minimum = 0;
                range->maximum = 200;
                // The range 0..200 is reported even for a refused control; the gain tests rely on
                // it, with 0.25 mapping to 50 and 0.5 to 100.
                return std::count(node.controls.begin(), node.controls.end(), range->id) ? 0
                                                                                         : EINVAL;
            }
            case VIDIOC_S_CTRL: {
                const auto* control = static_cast<v4l2_control*>(arg);
                if (!std::count(node.controls.begin(), node.controls.end(), control->id))
                    return EINVAL;
                // Accepted values are remembered by id and never cleared, so a later set_controls
                // shows up as overwrites on top of the earlier values.
                controls_set[control->id] = control->value;
                return 0;
            }
            case VIDIOC_REQBUFS: {
                log_.push_back("REQBUFS");
                auto* request = static_cast<v4l2_requestbuffers*>(arg);
                // Grants at most three buffers, which is why the streaming log holds three
                // QUERYBUF and QBUF pairs.
                request->count = std::min(request->count, 3u);
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                log_.push_back("QUERYBUF");
                auto* buffer = static_cast<v4l2_buffer*>(arg);
                // For the 4 × 2 mode this is 12 × 2 = 24 bytes, exactly one padded frame.
                buffer->length = format_.bytesperline * format_.height;
                buffer->m.offset = buffer->index * 0x1000;
                return 0;
            }
            case VIDIOC_QBUF:
                log_.push_back("QBUF");
                // Queuing again after vanish fails with ENODEV.
                return gone_ ? ENODEV : 0;
            case VIDIOC_STREAMON:
                log_.push_back("STREAMON");
                return 0;
            case VIDIOC_STREAMOFF:
                log_.push_back("STREAMOFF");
                return 0;
            case VIDIOC_DQBUF: {
                if (gone_)
                    return ENODEV;
                // EAGAIN when no frame is waiting, as a non-blocking dequeue reports it.
                if (frames_.empty())
                    return EAGAIN;
                auto* buffer = static_cast<v4l2_buffer*>(arg);
                // Buffers come back round-robin (0, 1, 2, 0, …) whichever ones were queued.
                buffer->index = dequeued_++ % 3;
                auto& memory = buffers_[buffer->index];
                const auto& frame = frames_.front();
                // A frame longer than the buffer is cut; a shorter one, such as a 23-byte frame in
                // a 24-byte buffer, shows up as a smaller bytesused.
                std::copy_n(frame.begin(), std::min(frame.size(), memory.size()), memory.begin());
                buffer->bytesused =
                    static_cast<std::uint32_t>(std::min(frame.size(), memory.size()));
                frames_.pop_front();
                return 0;
            }
            default:
                return ENOTTY;
        }
    }

    // Queues a frame for the next DQBUF and wakes a waiting wait_for_frame.
    void push_frame(std::vector<std::uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(bytes));
        changed_.notify_all();
    }
    // Marks the device gone for good: open, wait_for_frame, QBUF and DQBUF fail from then on, and
    // a waiter wakes at once.
    void vanish() {
        std::lock_guard lock(mutex_);
        gone_ = true;
        changed_.notify_all();
    }
    // Opening, closing and the streaming calls, without the queries and without DQBUF.
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // True once every descriptor was closed and every mapping undone; the tests poll it because
    // the capture thread releases the device on its own schedule.
    bool released() {
        std::lock_guard lock(mutex_);
        return open_fds_.empty() && mapped_ == 0;
    }
    // Control id mapped to the last value S_CTRL accepted.
    std::map<std::uint32_t, std::int32_t> controls_set;
    // Extra bytes at the end of every row, so a conversion must step by bytesperline and not by
    // width × 2.
    static constexpr std::uint32_t PADDING = 4;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, std::string> open_fds_;
    int next_fd_ = 3;
    std::map<std::uint32_t, std::vector<std::uint8_t>> buffers_;
    int mapped_ = 0;
    v4l2_pix_format format_{};
    std::deque<std::vector<std::uint8_t>> frames_;
    std::uint32_t dequeued_ = 0;
    bool gone_ = false;
    std::vector<std::string> log_;
};

// Polls the condition every 2 ms for up to five seconds and reports whether it ever held, which
// lets tests wait for the capture thread.
template <typename Condition>
bool eventually(Condition condition) {
    for (auto until = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(2ms))
        if (condition())
            return true;
    return false;
}

// A 4 × 2 YUYV frame with rows padded like the scripted device's: the left pair white, the right
// pair black, in both rows.
std::vector<std::uint8_t> white_black_frame() {
    // Each 12-byte row holds a white pair (luma 235, neutral chroma 128), a black pair (luma 16),
    // and then the four padding bytes the device declares.
    const std::uint8_t row[] = {235, 128, 235, 128, 16, 128, 16, 128, 0, 0, 0, 0};
    std::vector<std::uint8_t> frame(2 * sizeof row);
    std::memcpy(frame.data(), row, sizeof row);
    std::memcpy(frame.data() + sizeof row, row, sizeof row);
    return frame;
}

// Sets only the exposure and leaves every other control at its default.
CameraControls exposure(double ms) {
    CameraControls controls;
    controls.exposure_ms = ms;
    return controls;
}
CameraControls gain(double fraction) {
    CameraControls controls;
    controls.gain = fraction;
    return controls;
}

class V4l2Camera : public testing::Test {
  protected:
    // Each test starts with one default node at /dev/video0 and edits it through the public nodes
    // map before opening.
    V4l2Camera() : system(std::make_shared<ScriptedV4l2>()) { system->nodes["/dev/video0"] = {}; }

    // Opens the default node's bus id through a fresh back end; a failure is recorded with its
    // message and yields nullptr, so the caller's ASSERT stops the test.
    std::unique_ptr<CameraSession> open(const CameraMode& mode,
                                        const CameraControls& controls = {}) {
        auto cameras = open_v4l2_cameras(system, std::make_shared<ThreadKeeper>());
        auto opened = cameras->open_camera("usb-0000:00:14.0-1", mode, controls, Waker());
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        return opened ? std::move(opened).value() : nullptr;
    }

    std::shared_ptr<ScriptedV4l2> system;
    // Matches the default node's only mode: 4 × 2 YUYV at 30 fps.
    const CameraMode mode{4, 2, 30, 1, CameraPixelFormat::Yuyv};
};

TEST_F(V4l2Camera, ListsStreamingNodesWithTheirSupportedModes) {
    ScriptedNode& camera = system->nodes["/dev/video0"];
    // GREY is missing from the expected labels, so only MJPEG and YUYV modes are listed; each
    // format lists every size, and each size lists every interval.
    camera.formats = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_GREY, V4L2_PIX_FMT_YUYV};
    camera.sizes = {{1920, 1080}, {640, 480}};
    camera.intervals = {{1, 30}, {1001, 30000}};
    system->nodes["/dev/video1"].streams = false;  // the same camera's metadata node
    // Two streaming nodes that share one bus string.
    for (const char* path : {"/dev/video2", "/dev/video3"}) {
        system->nodes[path].card = "HDMI Capture";
        system->nodes[path].bus = "usb-0000:00:14.0-2";
    }

    const auto listed = open_v4l2_cameras(system, std::make_shared<ThreadKeeper>())->list_cameras();
    ASSERT_TRUE(listed);
    const auto& devices = listed.value();
    // Four nodes give three cameras, because the metadata node is not listed.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].id, "usb-0000:00:14.0-1");
    EXPECT_EQ(devices[0].name, "Desk Camera");
    std::vector<std::string> labels;
    for (const auto& m : devices[0].modes)
        labels.push_back(camera_mode_label(m));
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "1920 × 1080 · 30 fps · MJPEG", "1920 × 1080 · 29.97 fps · MJPEG",
                          "640 × 480 · 30 fps · MJPEG", "640 × 480 · 29.97 fps · MJPEG",
                          "1920 × 1080 · 30 fps · YUYV", "1920 × 1080 · 29.97 fps · YUYV",
                          "640 × 480 · 30 fps · YUYV", "640 × 480 · 29.97 fps · YUYV"}));
    // Two streaming nodes of one device on one port stay apart, by their order.
    EXPECT_EQ(devices[1].id, "usb-0000:00:14.0-2");
    // The second node on the same bus, in path order, gets "#2" appended.
    EXPECT_EQ(devices[2].id, "usb-0000:00:14.0-2#2");
    // Listing leaves no descriptor open and nothing mapped.
    EXPECT_TRUE(system->released());
}

TEST_F(V4l2Camera, StreamsConvertedFramesAndReleasesTheDeviceOnStop) {
    auto session = open(mode);
    ASSERT_TRUE(session);
    system->push_frame(white_black_frame());
    std::optional<CapturedFrame> frame;
    ASSERT_TRUE(eventually([&] { return (frame = session->take_latest_frame()).has_value(); }));
    EXPECT_EQ(frame->width, 4u);
    EXPECT_EQ(frame->height, 2u);
    // Four bytes per output pixel, so 4 × 4 = 16, without the device's row padding.
    EXPECT_EQ(frame->row_pitch, 16u);
    // Luma 235 becomes 255 and luma 16 becomes 0, with the fourth byte 255 in both.
    const std::vector<std::uint8_t> row{255, 255, 255, 255, 255, 255, 255, 255,
                                        0,   0,   0,   255, 0,   0,   0,   255};
    EXPECT_EQ(std::vector<std::uint8_t>(frame->pixels.begin(), frame->pixels.begin() + 16), row);
    EXPECT_EQ(std::vector<std::uint8_t>(frame->pixels.begin() + 16, frame->pixels.end()), row);

    session->stop();
    ASSERT_TRUE(eventually([&] { return system->released(); }));
    // The node is opened once to find it by its id, then for streaming.
    const std::vector<std::string> expected{
        "open",     "close", "open",     "S_FMT", "S_PARM",   "REQBUFS", "QUERYBUF",  "QBUF",
        "QUERYBUF", "QBUF",  "QUERYBUF", "QBUF",  "STREAMON", "QBUF",    "STREAMOFF", "close"};
    // After the one frame was dequeued, the extra QBUF hands its buffer back before STREAMOFF.
    EXPECT_EQ(system->log(), expected);
}

TEST_F(V4l2Camera, AShortBufferIsDroppedAndTheNextFrameArrives) {
    auto session = open(mode);
    ASSERT_TRUE(session);
    auto short_frame = white_black_frame();
    // One byte short of the 24-byte buffer, so bytesused is 23.
    short_frame.resize(short_frame.size() - 1);
    system->push_frame(short_frame);
    auto black = white_black_frame();
    // Every byte is 16, so the first output byte is 0, while a frame built from the short one
    // would begin with 255.
    std::fill(black.begin(), black.end(), 16);
    system->push_frame(black);
    std::optional<CapturedFrame> frame;
    ASSERT_TRUE(eventually([&] { return (frame = session->take_latest_frame()).has_value(); }));
    EXPECT_EQ(frame->pixels[0], 0) << "the short frame was delivered";
    // A short buffer does not end the session.
    EXPECT_FALSE(session->finished());
}

TEST_F(V4l2Camera, ADeviceThatVanishesEndsTheSessionAsClosed) {
    auto session = open(mode);
    ASSERT_TRUE(session);
    system->push_frame(white_black_frame());
    ASSERT_TRUE(eventually([&] { return session->take_latest_frame().has_value(); }));
    // From here on, wait_for_frame answers -ENODEV.
    system->vanish();
    ASSERT_TRUE(eventually([&] { return session->finished(); }));
    // A removed device ends the session without an error text.
    EXPECT_EQ(session->end_error(), std::nullopt);
    // stop is still needed to close and unmap the device.
    session->stop();
    EXPECT_TRUE(eventually([&] { return system->released(); }));
}

TEST_F(V4l2Camera, RefusalsAreOneLineErrorsAndLeaveNothingOpen) {
    struct Case {
        const char* what;
        std::function<void(ScriptedNode&)> script;
        CameraMode mode;
        CameraControls controls;
        std::string error;
    };
    const CameraMode large{1920, 1080, 30, 1, CameraPixelFormat::Yuyv};
    // Each case scripts the default node, opens it, and expects the exact one-line message.
    const std::vector<Case> cases{
        {"adjusted size",
         [](ScriptedNode& n) {
             n.only_size = std::pair{640u, 480u};
         },
         large,
         {},
         "The camera refused the mode 1920 × 1080 · 30 fps · YUYV."},
        {"no manual exposure", [](ScriptedNode& n) { n.controls = {V4L2_CID_GAIN}; }, mode,
         exposure(10.0), "This camera does not allow a manual exposure."},
        {"no gain", [](ScriptedNode& n) { n.controls = {}; }, mode, gain(0.5),
         "This camera does not allow a manual gain."},
        {"unplugged",
         [&](ScriptedNode&) { system->nodes.clear(); },
         mode,
         {},
         "The camera is not connected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The node is reset before each case, since the previous script changed it and "unplugged"
        // removed it.
        system->nodes = {{"/dev/video0", {}}};
        c.script(system->nodes["/dev/video0"]);
        const auto opened = open_v4l2_cameras(system, std::make_shared<ThreadKeeper>())
                                ->open_camera("usb-0000:00:14.0-1", c.mode, c.controls, Waker());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
        // A refusal that comes after the node was opened must still close it and undo every
        // mapping.
        EXPECT_TRUE(system->released());
    }
}

TEST_F(V4l2Camera, ManualControlsReachTheDeviceInItsUnits) {
    CameraControls controls = exposure(12.5);
    controls.gain = 0.25;
    controls.white_balance_kelvin = 5000;
    auto session = open(mode, controls);
    ASSERT_TRUE(session);
    const std::map<std::uint32_t, std::int32_t> expected{
        {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
        {V4L2_CID_EXPOSURE_ABSOLUTE, 125},  // 100 µs steps
        {V4L2_CID_GAIN, 50},                // a quarter of 0..200
        {V4L2_CID_AUTO_WHITE_BALANCE, 0},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5000}};
    // Both automatic modes are switched off alongside the manual values, and nothing else is set.
    EXPECT_EQ(system->controls_set, expected);
}

TEST_F(V4l2Camera, ControlsChangeWhileStreamingAndEmptyOnesTurnAutomaticBack) {
    auto session = open(mode, exposure(12.5));
    ASSERT_TRUE(session);
    system->push_frame(white_black_frame());
    ASSERT_TRUE(eventually([&] { return session->take_latest_frame().has_value(); }));

    // Exposure is empty here, so it goes back to automatic; gain 0.5 of 0..200 is 100.
    ASSERT_TRUE(session->set_controls(gain(0.5)));
    const std::map<std::uint32_t, std::int32_t> expected{
        {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY},
        {V4L2_CID_EXPOSURE_ABSOLUTE, 125},  // left as it was: the device's automatic rules
        {V4L2_CID_GAIN, 100},
        {V4L2_CID_AUTO_WHITE_BALANCE, 1}};
    // The temperature is absent because it was never set, and the absolute exposure keeps 125 from
    // the opening controls.
    EXPECT_EQ(system->controls_set, expected);
    system->push_frame(white_black_frame());
    EXPECT_TRUE(eventually([&] { return session->take_latest_frame().has_value(); }))
        << "the stream goes on";

    // Once stopped, the device is released although the session is still held.
    session->stop();
    ASSERT_TRUE(eventually([&] { return system->released(); }));
    // After stop, controls are refused instead of being sent to a closed device.
    const auto refused = session->set_controls(gain(0.75));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The camera is not running.");
}

}  // namespace
}  // namespace lumivane::x11
