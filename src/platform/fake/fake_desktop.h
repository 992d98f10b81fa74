#pragma once
// A scripted desktop for tests of the application logic: displays that come, go, move and
// change resolution; windows that appear after some frames; placements and capture exclusion
// that fail on request. Every effect on a window is recorded for the test to read back.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace lumivane {

struct FakeWindow {
    std::string title;
    std::uint32_t owner_process = 0;
    PixelRect rect;
    int frames_until_shown = 0;  // the window is not found until this reaches 0
    bool topmost = false;
    bool click_through = false;
    bool shown = true;
    bool overlay = false;                       // made an overlay by `make_overlay`
    std::optional<NativeWindow> stacked_below;  // the partner of the last `show_overlay`
    bool fail_overlay = false;  // `make_overlay` reports that the style did not take
    DisplayAffinity affinity = DisplayAffinity::Visible;
    bool fail_placement = false;  // set_window_rect and show_overlay refuse
    int placements = 0;           // successful set_window_rect and show_overlay calls
    std::optional<NativeWindow> owner;
    int owner_changes = 0;
};

class FakeDesktop final : public Desktop {
  public:
    explicit FakeDesktop(std::uint32_t process_id = 4242) : process_id_(process_id) {}

    // Displays, in the order the system would enumerate them (the list handed out is sorted).
    void add_display(DisplayInfo display);
    // Each returns false when no display has that id.
    bool remove_display(std::string_view id);
    bool move_display(std::string_view id, std::int32_t left, std::int32_t top);
    bool resize_display(std::string_view id, std::int32_t width, std::int32_t height);
    // While set, enumeration fails with this text.
    void fail_enumeration(std::optional<std::string> error) {
        enumeration_error_ = std::move(error);
    }

    // A window of this process (or of `owner_process`) that becomes findable after
    // `frames_until_shown` calls of `advance_frame`.
    NativeWindow add_window(std::string title, PixelRect rect = {}, int frames_until_shown = 0,
                            std::optional<std::uint32_t> owner_process = std::nullopt);
    void close_window(NativeWindow window) { windows_.erase(window.value); }
    void advance_frame();
    // The window's record; nothing once it is closed.
    FakeWindow* window(NativeWindow window);

    // The work area of a display's monitor: the whole display unless set; set to nothing, it
    // cannot be read.
    void set_work_area(MonitorHandle monitor, std::optional<PixelRect> area);

    // Whether capture exclusion is available (it is by default).
    void set_capture_exclusion_supported(bool supported) {
        capture_exclusion_supported_ = supported;
    }

    Result<std::vector<DisplayInfo>> enumerate_displays() override;
    std::uint32_t process_id() const override { return process_id_; }
    std::optional<NativeWindow> find_own_window(std::string_view title) override;
    Result<PixelRect> window_rect(NativeWindow window) override;
    Status set_window_rect(NativeWindow window, const PixelRect& rect, bool topmost) override;
    Result<MonitorHandle> window_monitor(NativeWindow window) override;
    Status set_click_through(NativeWindow window) override;
    Result<bool> window_shown(NativeWindow window) override;
    Status make_overlay(NativeWindow window) override;
    Status show_overlay(NativeWindow window, const PixelRect& rect,
                        std::optional<NativeWindow> below) override;
    Result<DisplayAffinity> display_affinity(NativeWindow window) override;
    Status set_display_affinity(NativeWindow window, DisplayAffinity affinity) override;
    Result<PixelRect> work_area(MonitorHandle monitor) override;
    Status set_owner(NativeWindow window, NativeWindow owner) override;
    // The Windows texts unless set otherwise.
    const SystemTexts& texts() const override { return texts_; }
    void set_texts(const SystemTexts& texts) { texts_ = texts; }

  private:
    DisplayInfo* display(std::string_view id);

    std::uint32_t process_id_;
    std::vector<DisplayInfo> displays_;
    std::optional<std::string> enumeration_error_;
    std::map<std::uintptr_t, FakeWindow> windows_;
    std::uintptr_t next_window_ = 1;
    bool capture_exclusion_supported_ = true;
    SystemTexts texts_ = WINDOWS_TEXTS;
    std::map<std::uintptr_t, std::optional<PixelRect>> work_areas_;
};

}  // namespace lumivane
