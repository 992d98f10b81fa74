#pragma once
// The application root: the open project, the display list, the run states of the projector
// outputs and every operation that starts, stops, blanks or bypasses them. Driven once per frame
// through `update`; everything runs on the interface thread. Free of the GUI toolkit: the frame's
// services come through the ports of app_ports.h.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_ports.h"
#include "app/app_requests.h"
#include "app/auto_align.h"
#include "app/edit_history.h"
#include "app/recovery.h"
#include "app/remote_control.h"
#include "base/result.h"
#include "editor/editor.h"
#include "mpcdi/mpcdi.h"
#include "project/overlaps.h"
#include "project/project.h"
#include "platform/displays.h"
#include "platform/platform.h"

namespace lumivane {

// The projection source; the value indexes `OutputRun::correction_on`.
enum class SourceKind : std::uint8_t {
    CalibrationImage = 0,
    DesktopCapture = 1,
    WindowCapture = 2,
    VideoInput = 3
};

inline constexpr std::array<std::string_view, 4> source_kind_labels{
    "Calibration image", "Desktop capture", "Window capture", "Video input"};

// The fit modes as the operator reads them; the value indexes them.
inline constexpr std::array<std::string_view, 3> fit_mode_labels{"Stretch", "Fit inside",
                                                                 "Fill and crop"};

// Derived every frame, first match wins; drives the status banner.
enum class OutputState : std::uint8_t {
    Alignment,
    Blackout,
    DesktopWarpingStarting,
    DesktopWarpingActive,
    DesktopWarpingBypassed,
    OutputsActive,
    OutputsOff
};

std::string_view banner_text(OutputState state);

enum class WarpingStatus : std::uint8_t { Disabled, Starting, Bypassed, Enabled };

std::string_view warping_status_text(WarpingStatus status);

enum class ConsoleTab : std::uint8_t { Displays = 0, Settings = 1, Info = 2 };

// One validated enabled output with its display.
struct OutputPlanEntry {
    std::size_t output_index = 0;
    DisplayInfo display;
};

// A running live capture and the size of its newest uploaded frame.
struct LiveCapture {
    std::unique_ptr<CaptureSession> session;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The capture of one warped display: a copy of the display as it was when the capture started,
// and when it started until its first frame has been uploaded.
struct DesktopWarpCapture {
    DisplayInfo display;
    std::unique_ptr<CaptureSession> capture;
    std::optional<Clock::time_point> first_frame_wait;
};

// Desktop warping: one capture per active projector, keyed by output id.
struct DesktopWarping {
    std::map<std::uint64_t, DesktopWarpCapture> captures;

    // Whether the output's capture has delivered its first frame.
    bool has_frames(std::uint64_t output_id) const;
    // Whether there is a capture and every capture has delivered its first frame.
    bool all_have_frames() const;
};

// The run state of the projector outputs.
struct OutputRun {
    bool outputs_active = false;
    bool blackout = false;
    std::array<bool, 4> correction_on{true, true, true, true};  // indexed by SourceKind
    std::optional<DesktopWarping> desktop_warping;
    // The source the outputs show: a new source takes over at its first picture, so the outputs
    // keep the old one until then; nothing before the first source had a picture.
    std::optional<SourceKind> projected;
    // Outputs of a project opened while the outputs ran whose displays were missing: left dark
    // while their displays stay missing, where any other missing display stops the outputs.
    std::set<std::uint64_t> unshown_outputs;
};

// What the outputs project and the live capture behind it.
struct Sources {
    SourceKind source_kind = SourceKind::CalibrationImage;
    std::string calibration_label;
    std::optional<FrameSize> calibration_size;  // the calibration picture's, once one is shown
    std::optional<std::filesystem::path> calibration_image;  // the image shown; none: a pattern
    std::vector<std::filesystem::path> calibration_images;   // every image loaded, in order
    // The opened project's source that could not be found; kept for the file until the operator
    // chooses another source (an image path absolute).
    std::optional<ProjectSource> missing_source;
    std::optional<NativeWindow> window_source;
    std::optional<std::string> desktop_source;
    std::string source_label;
    std::vector<AppWindow> app_windows;
    std::vector<CameraDevice> cameras;  // the video inputs as last listed
    std::optional<std::string> camera_source;
    std::optional<CameraMode> camera_mode;
    CameraControls camera_controls;  // manual values for the chosen device; empty: automatic
    std::optional<LiveCapture> live_capture;
    std::optional<Clock::time_point> first_frame_wait;
    std::uint32_t capture_rate = 60;
    bool capture_cursor = true;
};

// One snapshot of "Add to history": the project, when it was taken and the operator's name for it
// (may be empty).
struct HistorySnapshot {
    Project project;
    std::chrono::system_clock::time_point taken;
    std::string name;
};

// How a snapshot is listed: its local time of day to the second, then its name.
std::string history_label(const HistorySnapshot& snapshot);

// Alignment mode, the output it edits, the editor and the snapshots of "Add to history".
struct Alignment {
    bool alignment_active = false;
    bool centre_alignment_window = false;
    std::size_t selected_output = 0;
    EditorState editor;
    std::vector<HistorySnapshot> alignment_history;  // oldest first
};

inline constexpr std::size_t ALIGNMENT_HISTORY_LIMIT = 12;

// Repaint delays and patience of the running states: a live capture or desktop warping polls its
// frames every CAPTURE_POLL_DELAY; outputs and alignment mode refresh the displays once a
// DISPLAY_TICK_DELAY; a capture without a first frame for FIRST_FRAME_PATIENCE is reported.
inline constexpr std::chrono::milliseconds CAPTURE_POLL_DELAY{500};
inline constexpr std::chrono::milliseconds DISPLAY_TICK_DELAY{1000};
inline constexpr std::chrono::seconds FIRST_FRAME_PATIENCE{5};
inline constexpr std::string_view FLOATING_WINDOW_TITLE = "Configure alignment - Lumivane";

// The floating alignment window's inner rectangle in points; without a position the system
// places it.
struct FloatingPlacement {
    PointF size;
    std::optional<PointF> position;
};

// Size and position of the floating alignment window from the console monitor's work area and
// the console's outer rectangle (points; either may be unknown).
FloatingPlacement floating_window_placement(const std::optional<RectF>& work_area,
                                            const std::optional<RectF>& console);

// The window centred on `display` (pixels), shrunk to the display where it is larger, so that all
// of it stays on that display and within reach.
PixelRect centred_on(const PixelRect& window, const PixelRect& display);

// What the console shows besides the project: its tab, the help window, the selected display
// and the status line.
struct ConsoleView {
    ConsoleTab console_tab = ConsoleTab::Displays;
    bool help_open = false;
    std::optional<std::string> selected_display;
    std::optional<std::string> status;
    bool status_is_error = false;
    // The status tells the saved state ("Project saved"): it goes once the project changes, so
    // it never stands beside the unsaved marker.
    bool status_tells_saved_state = false;
};

// Whether each system-wide shortcut could be registered, and the keys that trigger it.
struct Shortcuts {
    bool bypass_shortcut_registered = false;
    bool stop_shortcut_registered = false;
    std::string bypass_keys;
    std::string stop_keys;
};

// The help window's texts for the bypass and stop rows: the system-wide keys when registered,
// else the console key.
std::pair<std::string, std::string> shortcut_labels(const Shortcuts& shortcuts);

// The recovery copy this process keeps of unsaved work (see recovery.h).
struct RecoveryKeeping {
    std::optional<RecoveryFiles> files;  // this process's, once the state folder is known
    std::optional<Project> written;  // what the copy holds, its source included; nothing while none
    std::optional<Clock::time_point> last_write;
    bool failure_reported = false;  // a failed write was told; told again after a success
    bool closing = false;           // the program ends: the copy stays as it is
};

// Whatever the App talks to; the references must outlive it.
struct AppServices {
    Platform& platform;
    RenderPort& renderer;
    AppHost& host;
    NativeWindow console_window;
};

// The texts the App shows when a facility of the program is not built in yet.
inline constexpr std::string_view VIDEO_INPUT_UNAVAILABLE =
    "Video input is not available in this build yet.";
inline constexpr std::string_view FILE_DIALOGS_UNAVAILABLE =
    "The system's file dialogs are not available.";

// The file dialogs and the unsaved-changes question.
inline constexpr std::string_view PROJECT_EXTENSION = "lumivane";
inline constexpr std::string_view PROJECT_FILTER_NAME = "Lumivane project";
inline constexpr std::string_view UNTITLED_FILE_NAME = "Untitled.lumivane";
inline constexpr std::string_view CALIBRATION_FILTER_NAME = "Calibration images";
inline constexpr std::string_view UNSAVED_TITLE = "Unsaved projector settings";
inline constexpr std::string_view DROP_HINT =
    "Drop a Lumivane project, or an image file while the source is the calibration image.";

// MPCDI files.
inline constexpr std::string_view MPCDI_EXTENSION = "mpcdi";
inline constexpr std::string_view MPCDI_FILTER_NAME = "MPCDI file";

// The file name the operator chose with "." and `extension` added when its name has no full stop
// after its first character.
std::filesystem::path with_default_extension(const std::filesystem::path& chosen,
                                             std::string_view extension);

// The file name the operator chose, with ".lumivane" added when its name has no full stop after
// its first character ("show" and ".hidden" get it, "show.v2" keeps its own).
std::filesystem::path with_project_extension(const std::filesystem::path& chosen);

class App {
  public:
    explicit App(AppServices services);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The last start-up steps: the alignment pattern as the calibration source, the display list,
    // the first output on the first non-primary display, and a fresh saved snapshot.
    void start_up();

    // The per-frame entry.
    void update(FrameServices& frame);
    // Applies what the console asked while it drew (see app_requests.h), in the order asked.
    void apply(AppRequests& requests);

    // Run states.
    OutputState output_state() const;
    WarpingStatus window_warping_status() const;
    WarpingStatus desktop_warping_status() const;
    bool window_warping_on() const;
    bool unsaved() const;

    // Operations of the outputs and their sources.
    void set_source_kind(SourceKind kind);
    void toggle_outputs();
    void toggle_blackout();
    void toggle_correction();
    void stop_everything();
    void toggle_window_warping();
    void toggle_desktop_warping();
    void start_live_capture();
    void stop_live_capture();
    Result<std::vector<OutputPlanEntry>> plan_outputs(bool for_desktop_warping);
    void refresh_displays();
    void refresh_app_windows();
    void sync_console_affinity();
    void enter_alignment();
    void exit_alignment();
    // The selected output's display while it can be aligned on; nothing otherwise.
    std::optional<DisplayInfo> alignment_target() const;
    // The target first, then every other enabled output on a display not yet listed.
    std::vector<OutputPlanEntry> alignment_list() const;
    // The keys of alignment mode in one window (the console, an alignment window or the
    // floating window); true when the project changed.
    bool alignment_keys(WindowFrame& window);
    void select_output(std::size_t index);
    // The editor page and the view switches of alignment mode.
    void show_page(EditorPage page) { set_editor_page(alignment.editor, page); }
    void show_view(EditorView view, bool shown) {
        lumivane::show_view(alignment.editor, view, shown);
    }
    // N / F12: the next enabled output with a usable display after the selected one, wrapping.
    void select_next_projector();
    // Keeps a snapshot of the project under the calendar's time and `name`; the oldest goes once
    // ALIGNMENT_HISTORY_LIMIT are kept.
    void add_to_history(std::string name = {});
    // Makes the snapshot at `index` (oldest first) the project, one undo step; the snapshot stays.
    void restore_history(std::size_t index);
    // What the project file keeps as its source for a file at `project_file`; nothing for the
    // alignment pattern with the default capture settings.
    std::optional<ProjectSource> project_source(const std::filesystem::path& project_file) const;
    // Whether "Live source" may be switched on: a live capture or desktop warping with frames.
    bool live_source_available() const;

    // The content canvas (app_canvas.cpp). A fit mode other than Stretch on a project without a
    // canvas gives it the current source's size, so that a later source keeps its own aspect.
    void set_fit_mode(FitMode fit);
    // Sides are kept to 1 ... MAX_CANVAS_SIDE; none: the source's own size.
    void set_canvas(std::optional<ContentCanvas> canvas);
    void canvas_from_source();
    // The size of the source the outputs show now; none before its first picture.
    std::optional<FrameSize> source_size() const;

    // Undo and redo of project edits.
    void undo();
    void redo();
    bool can_undo() const { return edit_history_.can_undo(); }
    bool can_redo() const { return edit_history_.can_redo(); }
    const EditHistory& edit_history() const { return edit_history_; }

    // Project files and the dialogs around them. Every dialog blocks the interface thread until it
    // closes and is modal to `dialog_parent`: the floating alignment window while alignment mode
    // shows it, otherwise the console.
    NativeWindow dialog_parent();
    // Whether what was asked may go on: nothing is unsaved, or the operator answers the question
    // "Save changes to NAME before closing?" with Don't Save, or with Save and the save succeeds.
    // Cancel, a cancelled or failed save keep the program and the project as they are.
    bool confirm_discard();
    // "Save changes to NAME before closing?", NAME the project's as the title shows it.
    std::string unsaved_question() const;
    // Asks about unsaved changes, then for a project file, then opens it as `open_project_file`
    // does without asking again; cancel changes nothing.
    void open_project();
    // Saves to the current path, or asks for one first (always with `save_as`).
    void save_project(bool save_as);
    // Reads the file, asks about unsaved changes, stops the outputs and takes the file as the
    // project and its saved copy; a failed read or a Cancel keeps everything as it was.
    void open_project_file(const std::filesystem::path& path);
    // Writes the project to the file; on success it becomes the project path and the saved copy.
    void save_project_file(const std::filesystem::path& path);
    // A file dropped on the console: a project opens as `open_project_file` opens it, an image
    // becomes the calibration image while that is the source; anything else gets a hint.
    void open_dropped_file(const std::filesystem::path& path);

    // Crash recovery (app_recovery.cpp). At start without a project on the command line: the
    // newest recovery copy left by a process that no longer runs opens as unsaved changes to the
    // file it belongs to, which stays untouched; a damaged copy is set aside with an error status.
    void recover_unsaved_work();
    // The system asked the program to end and it has put its work in safety: it ends after this
    // frame without asking anything.
    bool ending() const { return ending_; }
    // MPCDI exchange. Export asks for a file name and writes every enabled output, each with its
    // display's resolution, in the grid and dialect of `mpcdi_options`.
    void export_mpcdi();
    void export_mpcdi_file(const std::filesystem::path& path);
    void set_mpcdi_options(const mpcdi::ExportOptions& options) { mpcdi_options = options; }
    // Import asks for a file and adds each of its regions as a new output, as `import_mpcdi_file`.
    void import_mpcdi();
    // Each region becomes an output named after it, on the next display without an output, its
    // warp fitted by a Curved mesh; one undo step. A damaged or unsupported file changes nothing.
    void import_mpcdi_file(const std::filesystem::path& path);

    // The calibration source.
    void show_pattern(std::size_t index);
    // The image file the operator chooses in the calibration-image dialog; nothing on cancel.
    std::optional<std::filesystem::path> pick_calibration_image();
    // Asks for an image file and loads it as `load_calibration_image(path)` does.
    void load_calibration_image();
    void load_calibration_image(const std::filesystem::path& path);

    // Display assignment.
    void select_display(const std::string& id);
    bool ensure_output_for_display(const std::string& id);
    void move_output_to_display(std::size_t output_index, const std::string& id);
    void remove_projector(std::size_t output_index);
    // The first output on the display, if any.
    std::optional<std::size_t> projector_of(std::string_view display_id) const;

    // The console's tab and its "Controls and shortcuts" window.
    void show_console_tab(ConsoleTab tab) { console.console_tab = tab; }
    void set_help_open(bool open) { console.help_open = open; }

    void set_status(std::string text, bool is_error);
    // A status about the saved state, dropped once the project differs from the saved one.
    void set_saved_state_status(std::string text);
    void clear_status();
    void drop_stale_saved_status();

    // The live-source line of the Settings and Info tabs.
    std::string live_source_line() const;
    // "Untitled" or the project file's name.
    std::string project_name() const;
    // The console window's title: "NAME — Lumivane", with " *" after the name while unsaved.
    std::string window_title() const;

    // Project and run-state changes the console makes.
    void set_correction(SourceKind kind, bool on);
    void set_output_enabled(std::size_t output_index, bool enabled);
    void choose_desktop_source(const std::string& display_id);
    void choose_window_source(NativeWindow window);
    // Video input: the device list, the device (with its first mode) and the mode to open.
    void refresh_cameras();
    void choose_camera(const std::string& id);
    void choose_camera_mode(const CameraMode& mode);
    // Sets the manual exposure, gain and white balance: at once on the running camera, and on
    // every later start. A value the camera refuses leaves the controls as they were.
    void set_camera_controls(const CameraControls& controls);
    // The size of the running video input's newest picture, for the Settings tab's preview;
    // nothing before its first picture or while another source runs.
    std::optional<FrameSize> video_preview() const;
    void set_capture_rate(std::uint32_t rate);
    void set_capture_cursor(bool on);

    // Automatic alignment with a camera (app_auto_align.cpp). Opening the panel lists the cameras
    // and starts the first; closing it cancels a measurement and stops the camera.
    void open_auto_align();
    void close_auto_align();
    void choose_auto_align_camera(const std::string& id);
    // The camera's manual exposure and gain for the patterns, at once on the running camera.
    void set_auto_align_controls(const CameraControls& controls);
    // Measuring sets the exposure from its white and black pictures while this is on.
    void set_auto_align_auto_exposure(bool on);
    // "Measure": every enabled projector with a display shows black, white, white alone, then
    // the pattern sequences (projectors that share no camera pixel at the same time) while the
    // others show black. Esc (or `cancel_auto_align`) ends it and the project stays as it was.
    void start_auto_align_measure();
    void cancel_auto_align();
    AutoAlignProgress auto_align_progress() const;
    // The content region: the largest rectangle of `aspect` in the footprints, or a corner
    // (0 top-left, clockwise) moved to a camera point.
    void set_auto_align_aspect(double aspect);
    void set_auto_align_corner(std::size_t corner, PointF camera_point);
    // Gives every solved output its mesh, crop, blend map and mask as one undo step.
    void apply_auto_align();

    // Remote control: starts, restarts or stops the server as `options` say; a failure to start
    // leaves it stopped with the reason in the status line and `remote.error`.
    void configure_remote(RemoteOptions options);
    // Applies one request through the operations above, as the console would, and returns the
    // answers for its sender: errors for what was refused, the status when asked.
    std::vector<RemoteReply> apply_remote_request(const RemoteRequest& request);
    // The address space under /lumivane/ with the current values.
    std::vector<RemoteNode> remote_nodes() const;

    // Fields (read by the console; changed through the operations above).
    Project project;
    Project saved_project;
    std::optional<ProjectSource> saved_source;  // as `project_source` gave it when last saved
    std::optional<std::filesystem::path> project_path;
    DisplayList displays;
    OutputRun run;
    Sources sources;
    Alignment alignment;
    ConsoleView console;
    Shortcuts shortcuts;
    RemoteControl remote;
    mpcdi::ExportOptions mpcdi_options;
    AutoAlign auto_align;

    Desktop& desktop() { return platform_.desktop(); }
    NativeWindow console_window() const { return console_window_; }
    std::uint32_t max_texture_size() const { return renderer_.max_texture_size(); }

  private:
    // `open_project_file`, asking about unsaved changes only when `ask`.
    void open_read_project(const std::filesystem::path& path, bool ask);
    bool& correction_for(SourceKind kind) {
        return run.correction_on[static_cast<std::size_t>(kind)];
    }
    bool correction_for(SourceKind kind) const {
        return run.correction_on[static_cast<std::size_t>(kind)];
    }
    void stop_outputs();
    // After a project was opened or recovered while the outputs run: its outputs whose displays
    // are missing are left dark, or the outputs stop where none can be shown; the text for the
    // status line, empty when every output shows.
    std::string keep_outputs_for_new_project();
    // Stops the live capture's session, leaving the outputs and the last picture as they are.
    void end_live_capture();
    // Whether the chosen source has a picture to show: a calibration picture or a live frame.
    bool source_ready() const;
    void enable_desktop_warping();
    void disable_desktop_warping();
    void tear_down_desktop_warping();
    // Brings the captures in line with the active outputs: keeps those whose output still resolves
    // to the same display, stops the rest and starts the missing ones.
    Status sync_desktop_captures(DesktopWarping& warping, const std::vector<OutputPlanEntry>& plan);
    // Uploads each capture's newest frame; the first capture that ended, failed or never delivered
    // a frame gives the error.
    Status poll_desktop_captures();
    // Stops the outputs and desktop warping, with the reason as the error status.
    void stop_desktop_warping(const std::string& reason);
    void show_desktop_overlays(FrameServices& frame, const std::vector<OutputPlanEntry>& plan,
                               bool tick);
    // Whether the console (and the floating window beside it) must stay out of captures: while
    // desktop warping runs or a desktop capture is live.
    bool console_excluded_from_capture() const;
    DisplayAffinity wanted_console_affinity() const;
    void handle_shortcuts();
    void handle_remote_requests();
    void handle_console_keys(FrameServices& frame);
    // Uploads the session's newest frame into `slot` and gives its buffer back: the frame's size,
    // nothing when no new frame came, the renderer's error when the upload failed.
    Result<std::optional<FrameSize>> upload_latest_frame(CaptureSession& session, SourceSlot slot);
    void poll_live_capture();
    // Whether the window lies on the display of an enabled output (which then carries its overlay).
    bool window_on_an_output_display(NativeWindow window);
    // Opens the chosen video input in the chosen mode; `label` becomes the device's name.
    Result<std::unique_ptr<CaptureSession>> open_chosen_camera(std::string& label);
    // The running camera, when the live capture is the video input's.
    CameraSession* running_camera() const;
    void output_pass(FrameServices& frame);
    void assign_first_output();
    bool is_desktop_source(const std::string& display_id) const;
    void reset_alignment_editor();
    // Ends the editor's gesture and selection (reset_editor) and forgets which canvas a pointer
    // gesture began on.
    void reset_editing();
    // Esc in alignment mode: ends the boundary being drawn or the armed "Add point" first; only
    // with nothing open does it leave the mode.
    void escape_alignment();
    void handle_edit_keys(Keyboard& keys);
    void run_window_keys(WindowFrame& window);
    void record_edits(FrameServices& frame);
    void forget_edit_history();
    void after_history_step(std::size_t outputs_before);
    DrawParams alignment_draw(const Output& output) const;
    // The draw placing the shared source on the project's content canvas; a display's own
    // picture (desktop warping) always fills its output.
    DrawParams placed(DrawParams params) const;
    void alignment_pass(FrameServices& frame);
    void show_alignment_window(FrameServices& frame, const OutputPlanEntry& entry,
                               const std::optional<MonitorHandle>& console_monitor,
                               const std::optional<MonitorHandle>& floating_monitor);
    void show_floating_window(FrameServices& frame, const std::optional<DisplayInfo>& target);
    // Where the editing canvas runs: on the selected projector or in the floating window.
    enum class CanvasSite : std::uint8_t { Projector, Preview };
    void edit_canvas(WindowFrame& window, RectF area, std::size_t index, PointF pixels,
                     CanvasSite site);
    // Takes `loaded` as the project with `saved` as its saved copy, after stopping what runs.
    void adopt_project(Project loaded, Project saved, std::optional<std::filesystem::path> path);
    // The project's source (app_show_source.cpp): the App's choice as the file keeps it, and
    // restoring a saved one, which falls back to the alignment pattern with the missing source
    // named in the status line.
    void chosen_source(ProjectSource& source) const;
    std::string window_source_title() const;
    void restore_source(const std::optional<ProjectSource>& saved,
                        const std::filesystem::path& project_file);
    bool restored(const ProjectSource& source);
    bool restored_window(const std::string& title);
    bool restored_camera(const ProjectSource& source);
    // Crash recovery (app_recovery.cpp).
    void keep_recovery();
    void write_recovery();
    // The project with the show's source as a recovery copy at `document` keeps them.
    Project recovery_document(const std::filesystem::path& document) const;
    void drop_recovery();
    std::optional<RecoveryFiles> own_recovery_files();
    void report_recovery_failure(const std::string& reason);
    void leave_normally();
    void end_on_request();

    // Automatic alignment (app_auto_align.cpp).
    void stop_auto_align_camera();
    void end_auto_align_measure();
    void poll_auto_align_camera();
    void upload_auto_align_preview(const CapturedFrame& frame);
    bool shot_seen() const;
    Clock::duration camera_frame_time() const;
    void advance_auto_align();
    bool frame_shows_shot(const calibration::GreyImage& frame) const;
    bool expose_auto_align();
    void take_auto_align_shot(const calibration::GreyImage& frame);
    void start_auto_align_patterns();
    void finish_auto_align_measure();
    void solve_auto_align(std::optional<calibration::Quad> corners);
    void auto_align_pass(FrameServices& frame);

    Platform& platform_;
    Desktop& desktop_;
    RenderPort& renderer_;
    AppHost& host_;
    NativeWindow console_window_;
    std::unique_ptr<HotkeyListener> hotkeys_;
    std::unique_ptr<DisplayWatch> display_watch_;  // nothing where the system reports no changes
    std::unique_ptr<TerminationWatch>
        termination_;  // nothing where the system's requests are not watched
    RecoveryKeeping recovery_;
    bool ending_ = false;
    std::unique_ptr<RemoteServer> remote_server_;   // while remote control runs
    std::unique_ptr<OscQueryServer> query_server_;  // its discovery, when that could start
    CaptureService* capture_;
    CameraService* cameras_;
    Dialogs* dialogs_;
    EditHistory edit_history_;
    // The linked outputs' curve and black lift as last kept, to see which side an edit changed.
    std::map<std::uint64_t, FadeShape> linked_shapes_;
    bool nudge_held_ = false;  // an arrow key is held in some alignment window this frame
    std::optional<CanvasSite> canvas_gesture_site_;  // where the pointer gesture in progress began
};

}  // namespace lumivane
