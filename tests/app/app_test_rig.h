#pragma once
// The App driven frame by frame against the fake desktop: a manual clock, a renderer that records
// uploads, and a frame that opens a fake native window for every requested output window and
// closes every window a frame did not request, as the toolkit does.

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "windows/fake/fake_desktop.h"

namespace lumivane::testing_app {

struct RecordingRenderer final : RenderPort {
    struct Upload {
        SourceSlot slot;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    std::vector<Upload> uploads;
    std::vector<std::uint64_t> removed_outputs;
    std::uint32_t limit = 16384;

    Status upload_source(const SourceSlot& slot, const SourceFrame& frame) override {
        if (frame.width > limit || frame.height > limit) return make_error(texture_limit_message(limit));
        uploads.push_back({slot, frame.width, frame.height});
        return ok_status();
    }
    std::uint32_t max_texture_size() const override { return limit; }
    void remove_output(std::uint64_t output_id) override { removed_outputs.push_back(output_id); }
};

struct ManualHost final : AppHost {
    Clock::time_point time = Clock::time_point{} + std::chrono::hours(1);
    std::vector<std::chrono::milliseconds> repaints;

    Clock::time_point now() const override { return time; }
    void request_repaint(std::chrono::milliseconds delay) override { repaints.push_back(delay); }
};

struct FakeHotkeys final : HotkeyListener {
    bool toggle = true;
    bool stop = true;
    std::vector<Hotkey> pending;
    bool toggle_registered() const override { return toggle; }
    bool stop_registered() const override { return stop; }
    std::vector<Hotkey> drain() override { return std::exchange(pending, {}); }
};

class RecordingFrame final : public Frame {
public:
    explicit RecordingFrame(FakeDesktop& desktop) : desktop_(desktop) {}

    framework::Input& input() override { return input_; }
    bool close_requested() const override { return close_requested_; }
    void cancel_close() override { close_cancelled = true; }
    void draw_console() override { ++console_draws; }
    void draw_help() override { ++help_draws; }
    void show_output_window(const OutputWindowRequest& request) override {
        requests.push_back(request);
        auto& window = open_windows_[request.title];
        if (!window.value) window = desktop_.add_window(request.title, {}, frames_until_shown);
    }

    // Ends the frame as the toolkit would: unrequested windows close, the rest age by a frame.
    void finish() {
        for (auto it = open_windows_.begin(); it != open_windows_.end();) {
            const bool requested = std::any_of(requests.begin(), requests.end(),
                                               [&](const OutputWindowRequest& r) { return r.title == it->first; });
            if (requested) {
                ++it;
            } else {
                desktop_.close_window(it->second);
                it = open_windows_.erase(it);
            }
        }
        desktop_.advance_frame();
    }
    void begin(bool close = false) {
        requests.clear();
        input_.clear_presses();
        close_requested_ = close;
        close_cancelled = false;
    }
    std::vector<std::string> open_titles() const {
        std::vector<std::string> titles;
        for (const auto& [title, window] : open_windows_) titles.push_back(title);
        return titles;
    }

    int frames_until_shown = 1;  // the toolkit creates a window one frame after the first request
    std::vector<OutputWindowRequest> requests;
    bool close_cancelled = false;
    int console_draws = 0;
    int help_draws = 0;

private:
    FakeDesktop& desktop_;
    framework::Input input_;
    bool close_requested_ = false;
    std::map<std::string, NativeWindow> open_windows_;
};

inline DisplayInfo display(std::string id, std::int32_t left, std::int32_t width, std::int32_t height,
                           bool primary, std::uintptr_t monitor) {
    return {id, "Display " + id, MonitorHandle{monitor}, left, 0, width, height, primary};
}

// Primary "A" 1920 x 1080 at the origin with the console on it, then "B" 1280 x 720 and "C" 800 x 600.
inline std::vector<DisplayInfo> three_displays() {
    return {display("A", 0, 1920, 1080, true, 1), display("B", 1920, 1280, 720, false, 2),
            display("C", 3200, 800, 600, false, 3)};
}

struct Rig {
    FakeDesktop desktop;
    RecordingRenderer renderer;
    ManualHost host;
    FakeHotkeys* hotkeys = nullptr;
    NativeWindow console;
    std::unique_ptr<App> app;
    RecordingFrame frame{desktop};

    explicit Rig(std::vector<DisplayInfo> displays = three_displays(), bool stop_shortcut = true, CaptureService* capture = nullptr) {
        for (auto& d : displays) desktop.add_display(d);
        console = desktop.add_window("Lumivane", {100, 100, 1060, 680});
        auto keys = std::make_unique<FakeHotkeys>();
        keys->stop = stop_shortcut;
        hotkeys = keys.get();
        app = std::make_unique<App>(AppServices{desktop, renderer, host, console, std::move(keys), capture});
        app->start_up();
    }

    // One frame of the App; `close` presses the console's close button.
    void run_frame(bool close = false) {
        frame.begin(close);
        app->update(frame);
        frame.finish();
    }
    void press(framework::Key key, framework::Modifiers modifiers = {}) {
        frame.begin();
        frame.input().add_press({key, modifiers, false});
        app->update(frame);
        frame.finish();
    }
    void advance(std::chrono::milliseconds by) { host.time += by; }
};

}  // namespace lumivane::testing_app
