// Desktop warping in the whole program on a private desktop: the console on a primary display and
// two 1920 x 1080 projector displays, each covered by a client window of ours, both warped.
//
// Baseline: the same program idle with the outputs off, in the same run. Then:
// - idle warping (nothing changes on the desktop): CPU as % of a core, of this process and of the
//   X server, against the baseline, and what the stretch cost in program frames, pictures the
//   captures composed and read, uploads and overlay draws;
// - single changes by the client on the first projector display, a second or so apart: the delay
//   from each change to the overlay's swap that shows it;
// - a bar animated by the client on the first projector display at the client rate (second
//   argument 0), or the whole picture changing colour at that rate, as a video would (1): the
//   overlay's frames per second, the delay from the client's change to its upload and to the
//   overlay's swap (ms and program frames), and the time spent in the parts: composing and reading
//   a picture (waited for in the XShm read), the upload, the overlay's draw and swap.
//
// The work is counted by link-time wrappers (--wrap, see CMakeLists.txt) around the calls that do
// it: SDL_GL_SwapWindow, glTexSubImage2D and xcb_shm_get_image_reply, and SDL_GL_GetProcAddress,
// which hands out a counting stand-in for glXCopySubBufferMESA, the call that shows the parts of
// a window that changed (all of a window's calls in one program frame count as one overlay frame).

#include <GL/gl.h>
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/create_app.h"
#include "test_desktop.h"
#include "app/output_windows.h"
#include "x11_client.h"

namespace lumivane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
constexpr PixelRect ANIMATED_DISPLAY{WIDTH, 0, WIDTH, HEIGHT};
constexpr PixelRect STILL_DISPLAY{2 * WIDTH, 0, WIDTH, HEIGHT};
// The client writes its frame number into this square, so an upload tells which change it carries.
constexpr int STAMP_SIZE = 16;
constexpr int STAMP_PIXEL = 8;
constexpr int BAR_WIDTH = 64;
constexpr int BAR_STEP = 6;
// Picture colours stay above every frame number, so no picture reads as a stamp.
constexpr std::uint32_t BACKGROUND = 0x203040;
constexpr std::uint32_t BAR = 0xe0c050;
constexpr std::uint32_t SPARSE_FIRST_STAMP = 1;
constexpr std::uint32_t ANIMATION_FIRST_STAMP = 1000;
// Single changes on a still desktop, at a period out of step with the program's own timers
// (500 ms capture poll, 1 s display tick), so that they meet them at varied phases.
constexpr auto SPARSE_PERIOD = 1370ms;
constexpr auto SPARSE_STRETCH = 9s;
constexpr int MAX_CAPTURE_THREADS = 4;

constexpr auto SETTLE = 2s;
constexpr auto STRETCH = 10s;
constexpr auto DEADLINE = 120s;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}
double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double clock_seconds(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User and system time of another process (the X server), from /proc.
double other_process_cpu_seconds(long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(after_name + 2));
    std::string field;
    double ticks = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int number = 3; number <= 15 && fields >> field; ++number)
        if (number >= 14)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Calls of one kind since the last reset, from whichever thread made them.
struct Tally {
    std::atomic<long> count{0};
    std::atomic<long long> nanoseconds{0};

    void add(Clock::duration took) {
        count.fetch_add(1, std::memory_order_relaxed);
        nanoseconds.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count(),
                              std::memory_order_relaxed);
    }
    // More time for the latest call counted.
    void extend(Clock::duration took) {
        nanoseconds.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count(),
                              std::memory_order_relaxed);
    }
    void reset() {
        count = 0;
        nanoseconds = 0;
    }
    double mean_ms() const {
        return count > 0 ? static_cast<double>(nanoseconds) / 1e6 / static_cast<double>(count) : 0;
    }
};

// One client change: when the server had done it and how many program frames had run by then.
struct Change {
    Clock::time_point at;
    long frame = 0;
};

// How long one change took to reach the overlay.
struct Delay {
    double upload_ms = 0;
    double shown_ms = 0;
    long frames = 0;
};

// What the wrapped calls observed. The wrappers are plain functions called from inside the
// program, so the one instance is reached through `probe()`.
struct Probe {
    std::atomic<long> frames{0};  // program frames (frame hook calls)
    Tally uploads;
    Tally animated_overlay_swaps;
    Tally still_overlay_swaps;
    Tally other_swaps;                             // console and any other window
    std::array<Tally, MAX_CAPTURE_THREADS> reads;  // per capture thread, in order of first read
    std::array<clockid_t, MAX_CAPTURE_THREADS> capture_clocks{};
    std::array<std::atomic<bool>, MAX_CAPTURE_THREADS> capture_clock_ready{};
    std::atomic<int> capture_threads{0};
    std::string animated_overlay_title;  // set before the program starts
    std::string still_overlay_title;
    // The driver's glXCopySubBufferMESA, and per window title the program frame of its last call.
    std::atomic<void (*)(void*, unsigned long, int, int, int, int)> copy_sub_buffer{nullptr};
    std::map<std::string, long> copied_in_frame;  // UI thread only

    std::mutex mutex;  // guards the animation records below
    std::map<std::uint32_t, Change> changes;
    std::vector<std::pair<std::uint32_t, Clock::time_point>> uploaded_not_shown;
    std::uint32_t last_uploaded = 0;
    std::vector<Delay> delays;

    std::vector<Delay> delays_so_far() {
        std::lock_guard lock(mutex);
        return delays;
    }
    void reset() {
        uploads.reset();
        animated_overlay_swaps.reset();
        still_overlay_swaps.reset();
        other_swaps.reset();
        for (Tally& tally : reads)
            tally.reset();
        std::lock_guard lock(mutex);
        changes.clear();
        uploaded_not_shown.clear();
        delays.clear();
    }
    // A new run starts new capture threads.
    void forget_capture_threads() {
        for (auto& ready : capture_clock_ready)
            ready = false;
        capture_threads = 0;
    }
    long all_reads() const {
        long total = 0;
        for (const Tally& tally : reads)
            total += tally.count;
        return total;
    }
    long all_overlay_swaps() const {
        return animated_overlay_swaps.count + still_overlay_swaps.count;
    }
    double capture_threads_cpu_seconds() const {
        double total = 0;
        for (std::size_t i = 0; i < capture_clocks.size(); ++i)
            if (capture_clock_ready[i])
                total += clock_seconds(capture_clocks[i]);
        return total;
    }

    void changed(std::uint32_t stamp, Clock::time_point at) {
        std::lock_guard lock(mutex);
        changes[stamp] = {at, frames.load()};
    }
    void uploaded(std::uint32_t stamp, Clock::time_point at) {
        std::lock_guard lock(mutex);
        if (stamp == last_uploaded || !changes.contains(stamp))
            return;
        last_uploaded = stamp;
        uploaded_not_shown.emplace_back(stamp, at);
    }
    void animated_overlay_shown(Clock::time_point at) {
        std::lock_guard lock(mutex);
        for (const auto& [stamp, upload] : uploaded_not_shown) {
            const Change& change = changes[stamp];
            delays.push_back({milliseconds(upload - change.at), milliseconds(at - change.at),
                              frames.load() - change.frame});
        }
        uploaded_not_shown.clear();
    }
};

Probe& probe() {
    static Probe instance;
    return instance;
}

// The frame number the client wrote into an uploaded capture picture (bytes B, G, R, unused).
// The stamp of an upload of the rectangle at x, y whose rows are `row_length` pixels apart;
// nothing when the rectangle does not hold the stamp's pixel.
std::optional<std::uint32_t> read_stamp(const std::uint8_t* pixels, int x, int y, int width,
                                        int height, int row_length) {
    if (STAMP_PIXEL < x || STAMP_PIXEL >= x + width || STAMP_PIXEL < y || STAMP_PIXEL >= y + height)
        return std::nullopt;
    const std::uint8_t* pixel =
        pixels + (static_cast<std::size_t>(STAMP_PIXEL - y) * static_cast<std::size_t>(row_length) +
                  static_cast<std::size_t>(STAMP_PIXEL - x)) *
                     4;
    return std::uint32_t{pixel[2]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[0];
}

}  // namespace
}  // namespace lumivane

// The wrapped calls (the linker sends the program's calls here and `__real_` to the originals).
extern "C" {
void __real_SDL_GL_SwapWindow(SDL_Window* window);
void __real_glTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width,
                            GLsizei height, GLenum format, GLenum type, const void* pixels);
xcb_shm_get_image_reply_t* __real_xcb_shm_get_image_reply(xcb_connection_t* connection,
                                                          xcb_shm_get_image_cookie_t cookie,
                                                          xcb_generic_error_t** error);

void* __real_SDL_GL_GetProcAddress(const char* name);

namespace {

// A window showed a new picture, whole or a first part of it (`new_frame`), or one more part.
void shown(SDL_Window* window, lumivane::Clock::time_point started,
           lumivane::Clock::time_point finished, bool new_frame) {
    auto& probe = lumivane::probe();
    const char* title = SDL_GetWindowTitle(window);
    lumivane::Tally& tally = title == probe.animated_overlay_title ? probe.animated_overlay_swaps
                             : title == probe.still_overlay_title  ? probe.still_overlay_swaps
                                                                   : probe.other_swaps;
    if (new_frame)
        tally.add(finished - started);
    else
        tally.extend(finished - started);
    if (title == probe.animated_overlay_title)
        probe.animated_overlay_shown(finished);
}

void counted_copy_sub_buffer(void* display, unsigned long drawable, int x, int y, int width,
                             int height) {
    using lumivane::Clock;
    auto& probe = lumivane::probe();
    const auto started = Clock::now();
    probe.copy_sub_buffer.load()(display, drawable, x, y, width, height);
    const auto finished = Clock::now();
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    const long frame = probe.frames.load();
    auto [last, first_time] = probe.copied_in_frame.try_emplace(SDL_GetWindowTitle(window), frame);
    const bool new_frame = first_time || last->second != frame;
    last->second = frame;
    shown(window, started, finished, new_frame);
}

}  // namespace

void* __wrap_SDL_GL_GetProcAddress(const char* name) {
    void* real = __real_SDL_GL_GetProcAddress(name);
    if (real == nullptr || std::strcmp(name, "glXCopySubBufferMESA") != 0)
        return real;
    lumivane::probe().copy_sub_buffer =
        reinterpret_cast<void (*)(void*, unsigned long, int, int, int, int)>(real);
    return reinterpret_cast<void*>(&counted_copy_sub_buffer);
}

void __wrap_SDL_GL_SwapWindow(SDL_Window* window) {
    using lumivane::Clock;
    const auto started = Clock::now();
    __real_SDL_GL_SwapWindow(window);
    shown(window, started, Clock::now(), true);
}

void __wrap_glTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width,
                            GLsizei height, GLenum format, GLenum type, const void* pixels) {
    using lumivane::Clock;
    auto& probe = lumivane::probe();
    const auto started = Clock::now();
    __real_glTexSubImage2D(target, level, x, y, width, height, format, type, pixels);
    probe.uploads.add(Clock::now() - started);
    // Capture pictures arrive whole or as changed rectangles of rows `GL_UNPACK_ROW_LENGTH` apart.
    GLint row_length = 0;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    if (pixels != nullptr && format == GL_BGRA && width > 1 && height > 1) {
        if (const auto stamp =
                lumivane::read_stamp(static_cast<const std::uint8_t*>(pixels), x, y, width, height,
                                     row_length > 0 ? row_length : width))
            probe.uploaded(*stamp, started);
    }
}

xcb_shm_get_image_reply_t* __wrap_xcb_shm_get_image_reply(xcb_connection_t* connection,
                                                          xcb_shm_get_image_cookie_t cookie,
                                                          xcb_generic_error_t** error) {
    using lumivane::Clock;
    auto& probe = lumivane::probe();
    // Only capture threads read pictures: each gets its own tally and CPU clock.
    thread_local const int index = [&probe] {
        const int next = probe.capture_threads.fetch_add(1);
        if (next < lumivane::MAX_CAPTURE_THREADS) {
            const auto slot = static_cast<std::size_t>(next);
            probe.capture_clock_ready[slot] =
                pthread_getcpuclockid(pthread_self(), &probe.capture_clocks[slot]) == 0;
        }
        return std::min(next, lumivane::MAX_CAPTURE_THREADS - 1);
    }();
    const auto started = Clock::now();
    xcb_shm_get_image_reply_t* reply = __real_xcb_shm_get_image_reply(connection, cookie, error);
    probe.reads[static_cast<std::size_t>(index)].add(Clock::now() - started);
    return reply;
}
}

namespace lumivane {
namespace {

// CPU clocks and work tallies at the start of a stretch.
struct Mark {
    Clock::time_point wall;
    double process_cpu = 0;
    double ui_thread_cpu = 0;
    double capture_threads_cpu = 0;
    double server_cpu = 0;
    long frames = 0;
};

Mark mark(long server_pid) {
    return {Clock::now(),
            process_cpu_seconds(),
            clock_seconds(CLOCK_THREAD_CPUTIME_ID),
            probe().capture_threads_cpu_seconds(),
            other_process_cpu_seconds(server_pid),
            probe().frames.load()};
}

// What one stretch cost, per second of it.
struct Stretch {
    double wall = 0;
    double cpu_percent = 0;
    double ui_thread_cpu_percent = 0;
    double capture_threads_cpu_percent = 0;
    double server_cpu_percent = 0;
    long frames = 0;
};

Stretch measure(const Mark& from, const Mark& to) {
    const double wall = seconds(to.wall - from.wall);
    return {wall,
            100.0 * (to.process_cpu - from.process_cpu) / wall,
            100.0 * (to.ui_thread_cpu - from.ui_thread_cpu) / wall,
            100.0 * (to.capture_threads_cpu - from.capture_threads_cpu) / wall,
            100.0 * (to.server_cpu - from.server_cpu) / wall,
            to.frames - from.frames};
}

// A client window covering a display, painted with a still picture.
xcb_window_t cover_display(testing::X11Client& client, const std::string& title, PixelRect rect) {
    const xcb_window_t window = client.create_window(title, 1, rect);
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline && !(client.viewable(window) && client.rect(window) == rect))
        std::this_thread::sleep_for(20ms);
    client.fill(window, {0, 0, rect.width, rect.height}, BACKGROUND);
    for (int x = 0; x < rect.width; x += 240)
        client.fill(window, {x, 200, 120, rect.height - 400},
                    0x40a060u + static_cast<std::uint32_t>(x));
    return window;
}

// What the client changes each frame.
enum class Animation { Bar, WholePicture };

// Moves a bar across the window, or repaints all of it in the other colour, once per `period` on
// its own X connection, writing each client frame's number into the stamp square, until
// destroyed.
class Animator {
  public:
    Animator(xcb_window_t window, Clock::duration period, std::uint32_t first_stamp,
             Animation animation = Animation::Bar)
        : window_(window),
          period_(period),
          stamp_(first_stamp),
          animation_(animation),
          thread_([this] { run(); }) {}
    ~Animator() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }
    Animator(const Animator&) = delete;
    Animator& operator=(const Animator&) = delete;

    long frames() const { return frames_; }

  private:
    void run() {
        testing::X11Client client;
        int x = STAMP_SIZE;
        auto next = Clock::now();
        std::unique_lock lock(mutex_);
        while (!stop_) {
            lock.unlock();
            if (animation_ == Animation::WholePicture) {
                client.fill(window_, {0, 0, WIDTH, HEIGHT}, stamp_ % 2 == 0 ? BACKGROUND : BAR);
            } else {
                client.fill(window_, {x, 0, BAR_WIDTH, HEIGHT}, BACKGROUND);
                x = STAMP_SIZE + (x - STAMP_SIZE + BAR_STEP) % (WIDTH - STAMP_SIZE - BAR_WIDTH);
                client.fill(window_, {x, 0, BAR_WIDTH, HEIGHT}, BAR);
            }
            client.fill(window_, {0, 0, STAMP_SIZE, STAMP_SIZE},
                        stamp_);  // returns once the server drew it
            probe().changed(stamp_++, Clock::now());
            ++frames_;
            next += period_;
            lock.lock();
            stopped_.wait_until(lock, next, [this] { return stop_; });
        }
    }

    xcb_window_t window_;
    Clock::duration period_;
    std::uint32_t stamp_;
    Animation animation_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::atomic<long> frames_{0};
    std::thread thread_;
};

Output warped_output(std::uint64_t id, const std::string& display) {
    Output output = new_output(id);
    output.display = display;
    output.mesh.points[4].position = {0.56f, 0.43f};
    output.edges = {0.2f, 0.0f, 0.0f, 0.0f};
    return output;
}

std::optional<std::string> display_at(const App& app, std::int32_t left) {
    for (const DisplayInfo& display : app.displays.displays)
        if (display.left == left)
            return display.id;
    return std::nullopt;
}

bool overlay_shown(App& app, const std::string& title) {
    const auto window = app.desktop().find_own_window(title);
    if (!window)
        return false;
    const auto shown = app.desktop().window_shown(*window);
    return shown && shown.value();
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at =
        static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

// Nothing else wakes an idle console: the frame that ends a stretch with the outputs off comes
// from here, a little after its end, so that it never falls short of it.
void wake_at_end(framework::Context& context, Clock::time_point start, Clock::duration length) {
    const auto remaining =
        std::chrono::ceil<std::chrono::milliseconds>(start + length - Clock::now());
    context.request_repaint_after(std::max(remaining, std::chrono::milliseconds{0}) + 20ms);
}

enum class Phase {
    Settle,
    Baseline,
    Starting,
    IdleSettle,
    Idle,
    Sparse,
    AnimationSettle,
    Animation,
    Done
};

void BM_DesktopWarping(benchmark::State& state) {
    testing::TestDesktop desktop({"1920x1080+0+0*", "1920x1080+1920+0", "1920x1080+3840+0"});
    if (!desktop.started())
        return state.SkipWithError("no test desktop (Xorg)");
    const long server = desktop.server_pid();
    testing::X11Client client;
    const xcb_window_t animated = cover_display(client, "Animated picture", ANIMATED_DISPLAY);
    cover_display(client, "Still picture", STILL_DISPLAY);
    const auto client_period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / static_cast<double>(state.range(0))));
    const Animation animated_change =
        state.range(1) == 0 ? Animation::Bar : Animation::WholePicture;

    for (auto _ : state) {
        Probe& seen = probe();
        seen.forget_capture_threads();
        seen.animated_overlay_title = output_window_title(OutputWindowKind::DesktopWarp, 1,
                                                          static_cast<std::uint32_t>(getpid()));
        seen.still_overlay_title = output_window_title(OutputWindowKind::DesktopWarp, 2,
                                                       static_cast<std::uint32_t>(getpid()));
        Phase phase = Phase::Settle;
        bool configured = false;
        Mark phase_start = mark(server);
        Stretch baseline, idle, animation;
        long idle_reads = 0, idle_uploads = 0, idle_overlay_swaps = 0;
        std::string failure;
        std::unique_ptr<Animator> animator;
        long animation_client_frames = 0;
        std::vector<Delay> sparse;  // the delays of single changes on a still desktop
        const auto deadline = Clock::now() + DEADLINE;

        const auto factory = [&](framework::CreationContext& creation)
            -> Result<std::unique_ptr<framework::Application>> {
            auto application = create_app(creation);
            if (!application)
                return make_error(application.error());
            static_cast<ConsoleApplication&>(*application.value())
                .set_frame_hook([&](App& app, framework::Context& context) {
                    ++seen.frames;
                    const auto now = Clock::now();
                    const double in_phase = seconds(now - phase_start.wall);
                    const auto finish = [&](std::string why) {
                        failure = std::move(why);
                        phase = Phase::Done;
                        app.saved_project =
                            app.project;  // closes without the unsaved-changes question
                        context.send_close();
                    };
                    if (phase != Phase::Done && now > deadline)
                        return finish("timed out");
                    if (phase >= Phase::IdleSettle && phase < Phase::Done &&
                        !app.run.desktop_warping)
                        return finish("desktop warping stopped: " +
                                      app.console.status.value_or(""));
                    switch (phase) {
                        case Phase::Settle:
                            if (!configured) {
                                const auto animated_display =
                                    display_at(app, ANIMATED_DISPLAY.left);
                                const auto still_display = display_at(app, STILL_DISPLAY.left);
                                if (!animated_display || !still_display)
                                    return finish("the projector displays are missing");
                                app.project.outputs = {warped_output(1, *animated_display),
                                                       warped_output(2, *still_display)};
                                configured = true;
                                phase_start = mark(server);
                            } else if (in_phase >= seconds(SETTLE)) {
                                seen.reset();
                                phase_start = mark(server);
                                phase = Phase::Baseline;
                            }
                            wake_at_end(context, phase_start.wall,
                                        phase == Phase::Settle ? SETTLE : STRETCH);
                            break;
                        case Phase::Baseline:
                            if (in_phase < seconds(STRETCH))
                                return wake_at_end(context, phase_start.wall, STRETCH);
                            baseline = measure(phase_start, mark(server));
                            app.toggle_desktop_warping();
                            phase_start = mark(server);
                            phase = Phase::Starting;
                            break;
                        case Phase::Starting:
                            if (in_phase > 10)
                                return finish("the overlays did not show: " +
                                              app.console.status.value_or(""));
                            if (app.run.desktop_warping &&
                                app.run.desktop_warping->all_have_frames() &&
                                overlay_shown(app, seen.animated_overlay_title) &&
                                overlay_shown(app, seen.still_overlay_title)) {
                                phase_start = mark(server);
                                phase = Phase::IdleSettle;
                            }
                            break;
                        case Phase::IdleSettle:
                            if (in_phase < seconds(SETTLE))
                                break;
                            seen.reset();
                            phase_start = mark(server);
                            phase = Phase::Idle;
                            break;
                        case Phase::Idle:
                            // The program's own repaints (the capture poll) bring the frame that
                            // ends it.
                            if (in_phase < seconds(STRETCH))
                                break;
                            idle = measure(phase_start, mark(server));
                            idle_reads = seen.all_reads();
                            idle_uploads = seen.uploads.count;
                            idle_overlay_swaps = seen.all_overlay_swaps();
                            seen.reset();
                            animator = std::make_unique<Animator>(animated, SPARSE_PERIOD,
                                                                  SPARSE_FIRST_STAMP);
                            phase_start = mark(server);
                            phase = Phase::Sparse;
                            break;
                        case Phase::Sparse:
                            if (in_phase < seconds(SPARSE_STRETCH))
                                break;
                            animator.reset();
                            sparse = seen.delays_so_far();
                            animator = std::make_unique<Animator>(
                                animated, client_period, ANIMATION_FIRST_STAMP, animated_change);
                            phase_start = mark(server);
                            phase = Phase::AnimationSettle;
                            break;
                        case Phase::AnimationSettle:
                            if (in_phase < seconds(SETTLE))
                                break;
                            seen.reset();
                            animation_client_frames = animator->frames();
                            phase_start = mark(server);
                            phase = Phase::Animation;
                            break;
                        case Phase::Animation:
                            if (in_phase < seconds(STRETCH))
                                break;
                            animation = measure(phase_start, mark(server));
                            animation_client_frames = animator->frames() - animation_client_frames;
                            animator.reset();
                            finish("");
                            break;
                        case Phase::Done:
                            break;
                    }
                });
            return std::move(application).value();
        };
        const Status ran = framework::run(console_options(), factory);
        animator.reset();
        if (!ran)
            return state.SkipWithError(ran.error().c_str());
        if (!failure.empty())
            return state.SkipWithError(failure.c_str());

        std::vector<double> upload_delays, shown_delays, frame_delays;
        for (const Delay& delay : seen.delays) {
            upload_delays.push_back(delay.upload_ms);
            shown_delays.push_back(delay.shown_ms);
            frame_delays.push_back(static_cast<double>(delay.frames));
        }
        long busiest_reads = 0, quietest_reads = 0;
        double read_ms = 0;
        const int capture_threads = std::min(seen.capture_threads.load(), MAX_CAPTURE_THREADS);
        for (int i = 0; i < capture_threads; ++i) {
            const Tally& reads = seen.reads[static_cast<std::size_t>(i)];
            if (reads.count > busiest_reads) {
                busiest_reads = reads.count;
                read_ms = reads.mean_ms();
            }
            quietest_reads =
                i == 0 ? reads.count.load() : std::min(quietest_reads, reads.count.load());
        }

        auto& c = state.counters;
        c["load_average_1min"] = [] {
            double load[1] = {0};
            return getloadavg(load, 1) == 1 ? load[0] : 0.0;
        }();
        c["baseline_cpu_percent"] = baseline.cpu_percent;
        c["baseline_server_cpu_percent"] = baseline.server_cpu_percent;
        c["baseline_frames"] = static_cast<double>(baseline.frames);
        c["idle_cpu_percent"] = idle.cpu_percent;
        c["idle_over_baseline_cpu"] =
            baseline.cpu_percent > 0 ? idle.cpu_percent / baseline.cpu_percent : 0;
        c["idle_server_cpu_percent"] = idle.server_cpu_percent;
        c["idle_frames"] = static_cast<double>(idle.frames);
        c["idle_capture_reads"] = static_cast<double>(idle_reads);
        c["idle_uploads"] = static_cast<double>(idle_uploads);
        c["idle_overlay_draws"] = static_cast<double>(idle_overlay_swaps);
        c["anim_client_fps"] = static_cast<double>(animation_client_frames) / animation.wall;
        c["anim_overlay_fps"] =
            static_cast<double>(seen.animated_overlay_swaps.count) / animation.wall;
        c["anim_program_fps"] = static_cast<double>(animation.frames) / animation.wall;
        c["anim_changes_shown_percent"] = animation_client_frames > 0
                                              ? 100.0 * static_cast<double>(seen.delays.size()) /
                                                    static_cast<double>(animation_client_frames)
                                              : 0;
        std::vector<double> sparse_delays, sparse_frames;
        for (const Delay& delay : sparse) {
            sparse_delays.push_back(delay.shown_ms);
            sparse_frames.push_back(static_cast<double>(delay.frames));
        }
        c["sparse_changes_shown"] = static_cast<double>(sparse.size());
        c["sparse_delay_to_overlay_ms_median"] = percentile(sparse_delays, 0.5);
        c["sparse_delay_to_overlay_ms_max"] = percentile(sparse_delays, 1.0);
        c["sparse_delay_program_frames_max"] = percentile(sparse_frames, 1.0);
        c["anim_delay_to_upload_ms_median"] = percentile(upload_delays, 0.5);
        c["anim_delay_to_overlay_ms_median"] = percentile(shown_delays, 0.5);
        c["anim_delay_to_overlay_ms_p90"] = percentile(shown_delays, 0.9);
        c["anim_delay_program_frames_median"] = percentile(frame_delays, 0.5);
        c["anim_delay_program_frames_max"] = percentile(frame_delays, 1.0);
        c["anim_reads_per_s_busiest_capture"] = static_cast<double>(busiest_reads) / animation.wall;
        c["anim_reads_per_s_quietest_capture"] =
            static_cast<double>(quietest_reads) / animation.wall;
        c["anim_compose_read_ms"] = read_ms;
        c["anim_uploads_per_s"] = static_cast<double>(seen.uploads.count) / animation.wall;
        c["anim_upload_ms"] = seen.uploads.mean_ms();
        c["anim_overlay_swap_ms"] = seen.animated_overlay_swaps.mean_ms();
        c["anim_still_overlay_draws"] = static_cast<double>(seen.still_overlay_swaps.count);
        c["anim_other_swaps_per_s"] = static_cast<double>(seen.other_swaps.count) / animation.wall;
        c["anim_cpu_percent"] = animation.cpu_percent;
        c["anim_ui_thread_cpu_percent"] = animation.ui_thread_cpu_percent;
        c["anim_capture_threads_cpu_percent"] = animation.capture_threads_cpu_percent;
        c["anim_server_cpu_percent"] = animation.server_cpu_percent;
    }
}

BENCHMARK(BM_DesktopWarping)
    ->Args({60, 0})
    ->Args({30, 0})
    ->Args({60, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace lumivane

BENCHMARK_MAIN();
