#pragma once
// The App driven frame by frame against the fake platform: a manual clock, a renderer that records
// uploads, and a frame that opens a fake native window for every requested window, runs its
// content against scripted input, and closes every window a frame did not request, as the
// toolkit does.

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_dialogs.h"

namespace lumivane::testing_app {

struct RecordingRenderer final : RenderPort {
    struct Upload {
        SourceSlot slot;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    std::vector<Upload> uploads;
    std::vector<std::uint64_t> removed_outputs;
    std::vector<SourceSlot> removed_sources;
    std::uint32_t limit = 16384;
    // With `keep_pixels`, each slot's last picture (rows packed), for tests that film them.
    bool keep_pixels = false;
    std::map<SourceSlot, std::vector<std::uint8_t>> pixels;

    Status upload_source(const SourceSlot& slot, const SourceFrame& frame) override {
        if (frame.width > limit || frame.height > limit)
            return make_error(texture_limit_message(limit));
        uploads.push_back({slot, frame.width, frame.height});
        if (keep_pixels) {
            auto& kept = pixels[slot];
            kept.resize(std::size_t{frame.width} * frame.height * 4);
            for (std::uint32_t y = 0; y < frame.height; ++y)
                std::copy_n(frame.pixels.begin() + std::ptrdiff_t{y} * frame.bytes_per_row,
                            frame.width * 4, kept.begin() + std::ptrdiff_t{y} * frame.width * 4);
        }
        return ok_status();
    }
    std::uint32_t max_texture_size() const override { return limit; }
    void remove_output(std::uint64_t output_id) override { removed_outputs.push_back(output_id); }
    void remove_source(const SourceSlot& slot) override {
        removed_sources.push_back(slot);
        pixels.erase(slot);
    }
};

struct ManualHost final : AppHost {
    Clock::time_point time = Clock::time_point{} + std::chrono::hours(1);
    std::vector<std::chrono::milliseconds> repaints;
    std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);

    Clock::time_point now() const override { return time; }
    // The calendar follows the scripted clock from a fixed start.
    std::chrono::system_clock::time_point calendar_now() const override {
        return calendar_start +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(time - start);
    }
    Clock::time_point start = time;
    std::chrono::system_clock::time_point calendar_start =
        std::chrono::system_clock::from_time_t(1797000000);
    void request_repaint(std::chrono::milliseconds delay) override { repaints.push_back(delay); }
    Waker waker() const override {
        return Waker([wakes = wakes] { ++*wakes; });
    }
};

// One window's frame: scripted input, a size, and everything the content drew into it.
class ScriptedWindow final : public WindowFrame {
  public:
    WindowInput& input() override { return input_; }
    PointF size() const override { return size_; }
    float pixels_per_point() const override { return 1.0f; }
    void draw_projection(RectF rect, const ProjectionDraw& draw) override {
        draws.push_back({rect, draw});
    }
    OverlayList& overlay() override { return overlay_; }
    // Every character 7 points wide and a line `size` high: enough to place text predictably.
    PointF measure_text(std::string_view text, float size) const override {
        return {7.0f * float(text.size()) * size / 13.0f, size};
    }
    bool claim_pointer(RectF rect) override {
        const auto at = input_.pointer.position();
        return at && rect.contains(*at);
    }
    void set_pointer_shape(PointerShape shape) override { pointer_shape = shape; }
    bool text_focus() const override { return typing; }

    // Before the content runs: what was drawn last frame is forgotten.
    void begin(PointF size) {
        size_ = size;
        draws.clear();
        overlay_.clear();
        pointer_shape = PointerShape::Arrow;
    }

    struct Draw {
        RectF rect;
        ProjectionDraw draw;
    };
    std::vector<Draw> draws;
    PointerShape pointer_shape = PointerShape::Arrow;
    bool typing = false;  // a text field has the keyboard

  private:
    WindowInput input_;
    PointF size_;
    OverlayList overlay_;
};

// What the App asked for one window this frame, and what its content drew.
struct ShownWindow : WindowRequest {
    std::optional<ProjectionDraw> draw;  // the window's last projection draw
    std::optional<RectF> draw_rect;      // and where it went
    PointerShape pointer_shape = PointerShape::Arrow;
    std::vector<OverlayItem> overlay;
};

class RecordingFrame final : public FrameServices {
  public:
    explicit RecordingFrame(FakeDesktop& desktop) : desktop_(desktop) {}

    WindowFrame& console() override { return console_; }
    void cancel_close() override { close_cancelled = true; }
    void draw_console(AppRequests&) override { ++console_draws; }
    void draw_help(AppRequests&) override { ++help_draws; }
    // The floating window's panels take the top 40 points and the bottom 300.
    RectF draw_alignment_panels(WindowFrame& window, AppRequests&) override {
        ++panel_draws;
        if (on_panels)
            on_panels();
        return {{0.0f, 40.0f}, {window.size().x, window.size().y - 300.0f}};
    }
    bool widget_held() const override { return widget_is_held; }
    void show_window(const WindowRequest& request, const WindowContent& content) override {
        auto& open = open_windows_[request.title];
        if (!open.native.value) {
            const PixelRect created =
                request.placed ? request.rect
                               : PixelRect{0, 0, request.rect.width, request.rect.height};
            open.native = desktop_.add_window(
                request.title, request.decorated ? created : PixelRect{}, frames_until_shown);
            desktop_.window(open.native)->shown = request.visible;
        }
        open.frame.begin({float(request.rect.width), float(request.rect.height)});
        content(open.frame);
        ShownWindow shown{request, std::nullopt, std::nullopt, open.frame.pointer_shape,
                          open.frame.overlay().items()};
        if (!open.frame.draws.empty()) {
            shown.draw = open.frame.draws.back().draw;
            shown.draw_rect = open.frame.draws.back().rect;
        }
        requests.push_back(std::move(shown));
    }
    // The window's frame (its scripted input and what it drew), created on first use.
    ScriptedWindow& window_frame(const std::string& title) { return open_windows_[title].frame; }
    // What the App asked for the window with this title this frame.
    const ShownWindow* shown(const std::string& title) const {
        const auto found = std::find_if(requests.begin(), requests.end(),
                                        [&](const ShownWindow& r) { return r.title == title; });
        return found == requests.end() ? nullptr : &*found;
    }

    // The scripted input of the window with this title (created on first use, kept while open).
    WindowInput& window_input(const std::string& title) {
        return open_windows_[title].frame.input();
    }

    // Ends the frame as the toolkit would: unrequested windows close, the rest age by a frame and
    // their input of this frame is consumed.
    void finish() {
        for (auto it = open_windows_.begin(); it != open_windows_.end();) {
            const bool requested =
                std::any_of(requests.begin(), requests.end(),
                            [&](const ShownWindow& r) { return r.title == it->first; });
            if (requested || !it->second.native.value) {
                it->second.frame.input().end_frame();
                ++it;
            } else {
                desktop_.close_window(it->second.native);
                it = open_windows_.erase(it);
            }
        }
        console_.input().end_frame();
        desktop_.advance_frame();
    }
    void begin(bool close = false) {
        requests.clear();
        console_.begin({1060.0f, 680.0f});
        console_.input().close_requested = close;
        close_cancelled = false;
    }
    std::vector<std::string> open_titles() const {
        std::vector<std::string> titles;
        for (const auto& [title, window] : open_windows_)
            if (window.native.value)
                titles.push_back(title);
        return titles;
    }

    int frames_until_shown = 1;  // the toolkit creates a window one frame after the first request
    std::vector<ShownWindow> requests;
    bool close_cancelled = false;
    int console_draws = 0;
    int help_draws = 0;
    int panel_draws = 0;
    bool widget_is_held = false;
    std::function<void()> on_panels;  // runs where the floating window's panels would draw

  private:
    struct OpenWindow {
        NativeWindow native;
        ScriptedWindow frame;
    };
    FakeDesktop& desktop_;
    ScriptedWindow console_;
    std::map<std::string, OpenWindow> open_windows_;
};

inline DisplayInfo display(std::string id, std::int32_t left, std::int32_t width,
                           std::int32_t height, bool primary, std::uintptr_t monitor) {
    return {id, "Display " + id, MonitorHandle{monitor}, left, 0, width, height, primary};
}

// Primary "A" 1920 x 1080 at the origin with the console on it, then "B" 1280 x 720 and "C" 800 x
// 600.
inline std::vector<DisplayInfo> three_displays() {
    return {display("A", 0, 1920, 1080, true, 1), display("B", 1920, 1280, 720, false, 2),
            display("C", 3200, 800, 600, false, 3)};
}

// An output with the id on the display (none: unassigned).
inline Output projector(std::uint64_t id, std::optional<std::string> display_id,
                        bool enabled = true) {
    Output output = new_output(id);
    output.display = std::move(display_id);
    output.enabled = enabled;
    return output;
}

struct Rig {
    FakePlatform platform;
    FakeDesktop& desktop = platform.fake_desktop;
    ScriptedDialogs dialogs;
    RecordingRenderer renderer;
    ManualHost host;
    FakeHotkeys* hotkeys = nullptr;
    ScriptedDisplayWatch* display_watch = nullptr;
    NativeWindow console;
    std::unique_ptr<App> app;
    RecordingFrame frame{desktop};

    explicit Rig(std::vector<DisplayInfo> displays = three_displays(), bool stop_shortcut = true,
                 CaptureService* capture = nullptr, CameraService* cameras = nullptr) {
        for (auto& d : displays)
            desktop.add_display(d);
        console = desktop.add_window("Lumivane", {100, 100, 1060, 680});
        platform.capture_service = capture;
        platform.camera_service = cameras;
        platform.dialog_service = &dialogs;
        // Another program holds the stop shortcut when the test wants it unregistered.
        if (!stop_shortcut)
            platform.shortcuts->holders[Hotkey::StopEverything] = nullptr;
        platform.hotkeys = [this](Waker wake) {
            auto keys = std::make_unique<FakeHotkeys>(std::move(wake), platform.shortcuts);
            hotkeys = keys.get();
            return keys;
        };
        platform.display_watch = [this](Waker wake) {
            auto watch = std::make_unique<ScriptedDisplayWatch>(std::move(wake));
            display_watch = watch.get();
            return watch;
        };
        app = std::make_unique<App>(AppServices{platform, renderer, host, console});
        app->start_up();
    }

    // One frame of the App; `close` presses the console's close button.
    void run_frame(bool close = false) {
        frame.begin(close);
        app->update(frame);
        frame.finish();
    }
    void press(Key key, Modifiers modifiers = {}) {
        frame.begin();
        frame.console().input().keys.add_press({key, modifiers, false});
        app->update(frame);
        frame.finish();
    }
    void advance(std::chrono::milliseconds by) { host.time += by; }
};

}  // namespace lumivane::testing_app
