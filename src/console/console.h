#pragma once
// The console window: menu bar, tab bar, status bar, alignment bar and the tab contents, drawn
// every frame from the App's fields with Dear ImGui.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/app.h"
#include "console/theme.h"
#include "console/widgets.h"
#include "framework/framework.h"

namespace lumivane {

// Where the console drew a widget last frame, in points of the console window.
struct WidgetRect {
    ImVec2 min;
    ImVec2 max;
};

// What the console remembers between frames besides the App: where its main buttons were drawn
// (by label), so a test can press them as an operator would.
// The remote-control settings as the operator edits them, before "Apply".
struct RemoteDraft {
    bool filled = false;  // taken from the App's options once
    bool enabled = false;
    std::array<char, 64> address{};
    std::array<char, 8> port{};
    std::array<char, 256> allowed{};
    std::array<char, 1024> folder{};
};

struct ConsoleMemory {
    std::map<std::string, WidgetRect> widget_rects;
    // The floating alignment window: the editor panel's height per page once the operator
    // dragged it, the height each page's controls took when last drawn, and its widgets by label
    // (the editor panel's visible area as "editor panel"), in points of that window.
    std::array<std::optional<float>, 3> editor_panel_heights;
    std::array<std::optional<float>, 3> editor_panel_content_heights;
    std::map<std::string, WidgetRect> floating_rects;
    std::array<char, 64> history_name{};  // the name typed for the next "Add to history"
    RemoteDraft remote;
    // This frame's texture of the live source, for the video input's preview; 0 when none.
    std::uint32_t live_source_texture = 0;
    // This frame's texture of the auto-align panel's camera preview; 0 when none.
    std::uint32_t auto_align_texture = 0;
    // The content corner being dragged in that preview.
    std::optional<std::size_t> dragged_corner;
};

// The Settings tab's remote-control section: listen switch, address, port, allowed senders and the
// project folder for this session, applied together.
void draw_remote_settings(const App& app, AppRequests& asks, RemoteDraft& draft);
// The Info tab's remote-control lines: where it listens and the last requests, newest first.
void draw_remote_requests(const App& app);

// Starts one of the console's panels: a child region of the given fill and inner margin. Always
// pair with `end_panel`.
bool begin_panel(const char* id, ImVec2 size, ImU32 fill, ImVec2 margin,
                 ImGuiWindowFlags flags = 0);
void end_panel();

// Remembers where the last widget was drawn, under its label.
void remember_widget(ConsoleMemory& memory, const char* label);
// Remembers where the next framed widget goes (its item width and a frame's height), under its
// label: for a combo box, whose last item is inside its list while that is open.
void remember_next_frame(std::map<std::string, WidgetRect>& rects, const char* label);

// The combo box of the built-in calibration patterns, remembered in `rects` as "calibration image".
void calibration_pattern_combo(const App& app, AppRequests& asks,
                               std::map<std::string, WidgetRect>& rects);

// The panels of the floating alignment window, drawn into the current window: top bar, the two
// bottom rows, the editor panel and the help window. Returns the central area left for the
// preview (points).
RectF draw_floating_window_panels(const App& app, AppRequests& asks, const Fonts& fonts,
                                  ConsoleMemory& memory);

enum class TabIcon { Info, Displays, Settings, Help, Exit, Minimize, LoadSave };

// A small amber line-art icon inside the square `min`..`max`.
void draw_tab_icon(ImDrawList& list, TabIcon icon, ImVec2 min, ImVec2 max);

void draw_console(const App& app, AppRequests& asks, framework::Context& context,
                  const Fonts& fonts, ConsoleMemory& memory);

// The "Controls and shortcuts" window.
void draw_help_window(const App& app, AppRequests& asks);

// The Displays tab below its header row: the display map with its context menu.
void draw_displays_tab(const App& app, AppRequests& asks, const Fonts& fonts);

// The display or app-window picker of the Settings tab, with the capture settings row (its
// rate combo box remembered as "fps").
void draw_source_picker(const App& app, AppRequests& asks, ConsoleMemory& memory);

// The video input picker of the Settings tab: the device, its mode and "Refresh devices", the
// manual picture controls and the running camera's preview.
void draw_video_input_picker(const App& app, AppRequests& asks, const ConsoleMemory& memory);
// A camera chooser: LABEL, then the combo box `id` of the cameras with the one whose id is
// `current` shown (`prompt` when none is); the id the operator picked, if any.
std::optional<std::string> camera_combo(const char* label, const char* id, const char* prompt,
                                        const std::vector<CameraDevice>& cameras,
                                        const std::optional<std::string>& current);
// The manual exposure, gain and white balance of a camera; true when the operator changed one.
bool edit_camera_controls(CameraControls& controls);
// The panel "Auto-align with camera…" while it is open.
void draw_auto_align_panel(const App& app, AppRequests& asks, ConsoleMemory& memory);

// Where the display map draws each display's card inside the area (points): the desktop layout
// to scale, centred in the area, each card shrunk by 2 points on every side.
struct CardRect {
    ImVec2 min;
    ImVec2 max;
};
std::vector<CardRect> display_map_cards(const std::vector<DisplayInfo>& displays, ImVec2 area_min,
                                        ImVec2 area_max);

// Text of a display card: "{label}{primary}\nPosition  {left}, {top}\nResolution  {width} ×
// {height}".
std::string display_card_text(const DisplayInfo& display);

// The projector line of a display card.
std::string display_card_projector_line(const App& app, const DisplayInfo& display);

}  // namespace lumivane
