/*
 * Adds a camera that films the desktop's displays to a platform by wrapping it, so every camera
 * request passes through SimulatedCameras. Listing returns the wrapped platform's cameras plus one
 * simulated device whose single mode comes from the world file. Opening reads the world, applies
 * the manual controls, starts one display capture per projector and hands a SimulatedStream to
 * start_camera_stream. The stream's run loop paces frames by the world's frame rate, renders the
 * newest display pictures into a ring of buffers and delivers each frame latency_frames frames
 * after it was rendered. Controls set from another thread wait in a mutex-guarded slot until the
 * next frame takes them.
 */
#include "camera/simulated_camera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

#include "camera/simulated_camera_renderer.h"
#include "platform/capture_thread.h"
#include "platform/forwarding_platform.h"

namespace lumivane {
namespace {

using Clock = std::chrono::steady_clock;
// A one-second frame period at 1 frame per second is waited out as about twenty sleeps, with a
// halt check before each.
constexpr auto LONGEST_SLEEP = std::chrono::milliseconds(50);  // how soon a halt is noticed

CameraMode mode_of(const SimulatedCameraModel& camera) {
    // The rate is given in thousandths, rounded: 29.97 frames per second becomes 29970 over 1000.
    return {camera.width, camera.height,
            static_cast<std::uint32_t>(std::lround(camera.frame_rate * 1000.0)), 1000,
            CameraPixelFormat::Bgra};
}

// Manual controls replace the world's own values: exposure in milliseconds against 10 ms as 1.
// The simulated camera has no white balance to set: it films in the projectors' own colours.
void apply_controls(const CameraControls& controls, const SimulatedCameraModel& world_camera,
                    SimulatedCameraModel& camera) {
    // Each value is recomputed from the world's camera, so a control left unset returns to the
    // world's value. An exposure of 20 ms gives 2.0; a gain of 0.5 gives 1 + 15 × 0.5 = 8.5, and
    // any gain is clamped into 1 to 16.
    camera.exposure = controls.exposure_ms ? *controls.exposure_ms / 10.0 : world_camera.exposure;
    camera.gain =
        controls.gain ? 1.0 + 15.0 * std::clamp(*controls.gain, 0.0, 1.0) : world_camera.gain;
}

// The capture thread's state: the display captures it films, their newest pictures, the renderer
// and the frames in flight for the latency. Everything is allocated before the first frame.
class SimulatedStream {
  public:
    // pictures_ gets one empty slot per display capture, in the world's projector order.
    SimulatedStream(SimulatedWorld world, SimulatedCameraModel world_camera,
                    std::vector<std::unique_ptr<CaptureSession>> displays)
        : renderer_(std::move(world)),
          world_camera_(world_camera),
          displays_(std::move(displays)),
          pictures_(displays_.size()) {
        const SimulatedCameraModel& camera = renderer_.camera();
        // A latency of 2 at 640 × 480 gives three buffers of 1,228,800 bytes each.
        frames_.resize(
            camera.latency_frames + 1,
            std::vector<std::uint8_t>(static_cast<std::size_t>(camera.width) * camera.height * 4));
    }

    // Returns the end error of the first display capture found finished, or nothing once the
    // channel is halted.
    std::optional<std::string> run(CaptureChannel& channel) {
        const SimulatedCameraModel& camera = renderer_.camera();
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / camera.frame_rate));
        std::vector<ProjectorPicture> views(displays_.size());
        auto next = Clock::now();
        for (std::uint64_t frame = 0; !channel.halted(); ++frame) {
            if (!wait_until(next, channel))
                break;
            // next advances by whole periods from the start rather than from now, so an
            // overrunning frame makes the following waits return at once until the schedule is
            // caught up.
            next += period;
            take_changed_controls();
            for (std::size_t d = 0; d < displays_.size(); ++d) {
                if (displays_[d]->finished())
                    return displays_[d]->end_error();
                // With no newer picture the previous one is rendered again. A replaced picture's
                // buffer goes back to its capture session only after the new one has been taken.
                if (auto picture = displays_[d]->take_latest_frame()) {
                    if (pictures_[d])
                        displays_[d]->return_buffer(std::move(pictures_[d]->pixels));
                    pictures_[d] = std::move(picture);
                }
                // The views point into pictures_, so they stay valid until that display's picture
                // is next replaced.
                views[d] = pictures_[d]
                               ? ProjectorPicture{pictures_[d]->pixels.data(), pictures_[d]->width,
                                                  pictures_[d]->height, pictures_[d]->row_pitch}
                               : ProjectorPicture{};
            }
            const std::size_t slots = frames_.size();
            // Frame n renders into slot n % slots and delivers slot (n + 1) % slots, the frame
            // rendered slots - 1 frames earlier. With latency 2 and three slots, frame 2 renders
            // slot 2 and delivers slot 0, frame 0; frames 0 and 1 deliver nothing. With latency 0
            // the frame just rendered is delivered.
            renderer_.render(views, {frames_[frame % slots].data(), camera.width, camera.height,
                                     camera.width * 4});
            if (frame + 1 >= slots)
                channel.deliver(frames_[(frame + 1) % slots].data(), camera.width, camera.height,
                                camera.width * 4);
        }
        return std::nullopt;
    }

    // From the interface thread: the capture thread takes the change before its next frame.
    Status set_controls(const CameraControls& controls) {
        const std::lock_guard lock(controls_mutex_);
        changed_controls_ = controls;
        return ok_status();
    }

  private:
    void take_changed_controls() {
        std::optional<CameraControls> changed;
        {
            const std::lock_guard lock(controls_mutex_);
            // The exchange empties the slot so each change is applied once; the lock covers only
            // this copy, not the renderer update.
            changed = std::exchange(changed_controls_, std::nullopt);
        }
        if (!changed)
            return;
        // Starts from the current camera but apply_controls takes its fallback values from
        // world_camera_, not from earlier manual values.
        SimulatedCameraModel camera = renderer_.camera();
        apply_controls(*changed, world_camera_, camera);
        renderer_.set_exposure_and_gain(camera.exposure, camera.gain);
    }

    static bool wait_until(Clock::time_point when, const CaptureChannel& channel) {
        for (auto now = Clock::now(); now < when; now = Clock::now()) {
            if (channel.halted())
                return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(when - now, LONGEST_SLEEP));
        }
        // The final check catches a halt that arrived during the last sleep.
        return !channel.halted();
    }

    SimulatedCameraRenderer renderer_;
    SimulatedCameraModel world_camera_;  // as the world file has it, before manual controls
    std::mutex controls_mutex_;
    // Guarded by controls_mutex_; written by set_controls, emptied by take_changed_controls.
    std::optional<CameraControls> changed_controls_;
    std::vector<std::unique_ptr<CaptureSession>> displays_;
    // Keeps each display's picture alive while it is rendered from; empty until its first frame
    // arrives.
    std::vector<std::optional<CapturedFrame>> pictures_;
    std::vector<std::vector<std::uint8_t>> frames_;
};

// Serves the simulated camera itself and forwards every other camera id to the wrapped platform's
// camera service, when it has one.
class SimulatedCameras final : public CameraService {
  public:
    SimulatedCameras(Platform& platform, std::filesystem::path world_file)
        : platform_(platform), world_file_(std::move(world_file)) {}

    Result<std::vector<CameraDevice>> list_cameras() override {
        std::vector<CameraDevice> devices;
        if (CameraService* real = platform_.cameras()) {
            auto listed = real->list_cameras();
            // An error from the wrapped platform is returned as is, and the simulated camera is
            // then not listed either.
            if (!listed)
                return listed;
            devices = std::move(listed).value();
        }
        // An unreadable world still lists the camera, without modes: opening it tells why.
        CameraDevice simulated{SIMULATED_CAMERA_ID, SIMULATED_CAMERA_NAME, {}};
        // The world file is read on every listing, so edits to it show in the next list.
        if (const auto world = read_simulated_world(world_file_))
            simulated.modes.push_back(mode_of(world.value().camera));
        devices.push_back(std::move(simulated));
        return devices;
    }

    Result<std::unique_ptr<CameraSession>> open_camera(const std::string& id,
                                                       const CameraMode& mode,
                                                       const CameraControls& controls,
                                                       Waker wake) override {
        if (id != SIMULATED_CAMERA_ID) {
            if (CameraService* real = platform_.cameras())
                return real->open_camera(id, mode, controls, std::move(wake));
            // Without a camera service on the wrapped platform, only the simulated camera can be
            // opened.
            return make_error("The camera is not connected.");
        }
        auto world = read_simulated_world(world_file_);
        if (!world)
            return make_error(world.error());
        // The camera is copied before the controls change it, so later control changes can fall
        // back to the world's values.
        const SimulatedCameraModel world_camera = world.value().camera;
        apply_controls(controls, world_camera, world.value().camera);
        auto displays = start_display_captures(world.value());
        if (!displays)
            return make_error(displays.error());
        // The stream is built only after every display capture has started; any failure returns
        // before it exists.
        auto stream = std::make_shared<SimulatedStream>(std::move(world).value(), world_camera,
                                                        std::move(displays).value());
        return start_camera_stream(std::move(stream), std::move(wake), platform_.threads());
    }

  private:
    // The display captures wake nobody: the camera's thread looks at them at its own rate.
    Result<std::vector<std::unique_ptr<CaptureSession>>> start_display_captures(
        const SimulatedWorld& world) {
        CaptureService* capture = platform_.capture();
        if (!capture)
            return make_error(
                "The simulated camera needs display capture, which this build lacks.");
        auto displays = platform_.desktop().enumerate_displays();
        if (!displays)
            return make_error(displays.error());
        const CaptureSettings settings{
            static_cast<std::uint32_t>(std::ceil(world.camera.frame_rate)), false, true};
        std::vector<std::unique_ptr<CaptureSession>> sessions;
        for (const SimulatedProjector& projector : world.projectors) {
            const auto& list = displays.value();
            const auto display = std::find_if(list.begin(), list.end(), [&](const DisplayInfo& d) {
                // A projector may name its display either by id or by label.
                return d.id == projector.display || d.label == projector.display;
            });
            if (display == list.end())
                return make_error("The simulated camera's projector display " + projector.display +
                                  " is not connected.");
            auto started = capture->start_display_capture(*display, settings, Waker());
            if (!started)
                return make_error(started.error());
            sessions.push_back(std::move(started).value());
        }
        return sessions;
    }

    // The wrapped platform, whose cameras() is the real camera service and not this one's.
    Platform& platform_;
    std::filesystem::path world_file_;
};

// The platform as it was, with its cameras seen through the simulated camera's service.
class PlatformWithSimulatedCamera final : public ForwardingPlatform {
  public:
    PlatformWithSimulatedCamera(std::unique_ptr<Platform> platform,
                                std::filesystem::path world_file)
        : ForwardingPlatform(std::move(platform)), cameras_(real(), std::move(world_file)) {}

    // Returned even when the wrapped platform has no camera service, so the simulated camera is
    // always offered.
    CameraService* cameras() override { return &cameras_; }

  private:
    SimulatedCameras cameras_;
};

}  // namespace

// Ownership of `platform` passes to the returned wrapper.
std::unique_ptr<Platform> add_simulated_camera(std::unique_ptr<Platform> platform,
                                               std::filesystem::path world_file) {
    return std::make_unique<PlatformWithSimulatedCamera>(std::move(platform),
                                                         std::move(world_file));
}

}  // namespace lumivane
