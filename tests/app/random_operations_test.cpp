// Long seeded runs of random operator actions against the fake desktop. After every step the
// project validates, the selected output exists, and the unsaved marker agrees with a comparison
// against the file last saved or opened (read back from the bytes the App wrote). A failure names
// its seed and step; LUMIVANE_RANDOM_SEED, LUMIVANE_RANDOM_STEPS and LUMIVANE_RANDOM_RUNS replay
// or lengthen a run (seeds SEED, SEED + 1, ... for RUNS runs of STEPS steps each).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "app_test_rig.h"
#include "editor/editor.h"
#include "project/project_file.h"
#include "support/file_bytes.h"

namespace lumivane {
namespace {

using testing_app::Rig;

constexpr std::uint64_t DEFAULT_SEED = 1;
constexpr std::uint64_t DEFAULT_STEPS = 1000;
constexpr std::uint64_t DEFAULT_RUNS = 4;
constexpr std::size_t TRACE_LENGTH = 12;  // actions shown before a failing step
// The canvas handed to the mask edits; `canvas_point` picks whole pixels inside it.
const RectF CANVAS{{0.0f, 0.0f}, {1600.0f, 900.0f}};

// An unset or empty variable gives the fallback. `strtoull` returns 0 for text that is not a
// number, so such a value asks for zero steps or runs.
std::uint64_t environment_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// What a capture thread would do, decided by the run: a frame arrives, or the capture ends.
struct SessionControl {
    // A one-shot flag: each time it is set, exactly one frame is delivered.
    bool frame_waiting = false;
    bool finished = false;
    // Reported by the session once it has finished.
    std::optional<std::string> error;
};

class RandomSession final : public CaptureSession {
  public:
    explicit RandomSession(std::shared_ptr<SessionControl> control)
        : control_(std::move(control)) {}
    std::optional<CapturedFrame> take_latest_frame() override {
        // `exchange` reads and clears the flag in one step, so the next call returns nothing until
        // `drive_capture` sets it again.
        if (!std::exchange(control_->frame_waiting, false))
            return std::nullopt;
        // A black 64 x 36 frame of 4-byte pixels, with rows of 64 * 4 = 256 bytes.
        return CapturedFrame{std::vector<std::uint8_t>(64 * 36 * 4), 64, 36, 64 * 4};
    }
    void return_buffer(std::vector<std::uint8_t>) override {}
    bool finished() const override { return control_->finished; }
    std::optional<std::string> end_error() override { return control_->error; }
    void stop() override {}

  private:
    std::shared_ptr<SessionControl> control_;
};

class RandomCapture final : public CaptureService {
  public:
    // Set by `drive_capture` before each capture action; while it is set, every start fails with
    // this message.
    std::optional<std::string> start_error;
    // Starts with a control object so `drive_capture` has something to write to before any session
    // was started.
    std::shared_ptr<SessionControl> last = std::make_shared<SessionControl>();

    Result<std::vector<AppWindow>> list_app_windows() override {
        // Windows 900 and 901 exist; `choose_window_source` also tries 902, which `is_capturable`
        // rejects.
        return std::vector<AppWindow>{{NativeWindow{900}, "Slides"}, {NativeWindow{901}, "Notes"}};
    }
    bool is_capturable(NativeWindow window) override {
        return window.value == 900 || window.value == 901;
    }
    std::optional<std::string> window_title(NativeWindow) override { return "Slides"; }
    bool can_hide_capture_border() override { return true; }
    Result<std::unique_ptr<CaptureSession>> start_display_capture(const DisplayInfo&,
                                                                  const CaptureSettings&,
                                                                  Waker) override {
        return start();
    }
    Result<std::unique_ptr<CaptureSession>> start_window_capture(NativeWindow,
                                                                 const CaptureSettings&,
                                                                 Waker) override {
        return start();
    }

  private:
    // Each successful start replaces `last`, so the run steers only the newest session. Older
    // sessions keep their own control object.
    Result<std::unique_ptr<CaptureSession>> start() {
        if (start_error)
            return make_error(*start_error);
        last = std::make_shared<SessionControl>();
        return std::unique_ptr<CaptureSession>(std::make_unique<RandomSession>(last));
    }
};

// One run: the rig, the random source, the files the dialogs offer and what the last saved or
// opened file holds.
class RandomRun {
  public:
    // `capture_` is declared before `rig_`, so it exists when the rig is given its address.
    RandomRun(std::uint64_t seed, std::filesystem::path directory)
        : seed_(seed),
          random_(seed),
          directory_(std::move(directory)),
          rig_(testing_app::three_displays(), true, &capture_) {
        // The fresh project counts as the last saved state, so the unsaved marker is expected to
        // start off.
        reference_ = app().project;
    }

    // Runs `steps` actions; the first broken invariant is returned with the seed, the step and the
    // actions before it.
    std::optional<std::string> run(std::uint64_t steps) {
        for (std::uint64_t step = 0; step < steps; ++step) {
            const std::string action = act();
            trace_.push_back(action);
            // Keeps only the last `TRACE_LENGTH` actions for the failure message.
            if (trace_.size() > TRACE_LENGTH)
                trace_.pop_front();
            // Checked after every action, so a failure points at the first step that broke
            // something.
            if (auto broken = broken_invariant())
                return failure(step, *broken);
        }
        return std::nullopt;
    }

  private:
    App& app() { return *rig_.app; }
    // Indexes without a bounds check; every step before this one passed the check that the
    // selection exists.
    Output& selected() { return app().project.outputs[app().alignment.selected_output]; }
    EditorState& editor() { return app().alignment.editor; }

    std::uint64_t pick(std::uint64_t count) {
        // Uniform over 0 to count - 1; for example, pick(4) gives 0 to 3.
        return std::uniform_int_distribution<std::uint64_t>(0, count - 1)(random_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
    // Mostly inside [low, high], sometimes past it, now and then not a number at all.
    float value(float low, float high) {
        if (chance(0.02))
            return std::numeric_limits<float>::quiet_NaN();
        // The range widens by a fifth of its span on each side, so value(0, 0.5) draws from -0.1
        // to 0.6.
        const float span = high - low;
        return std::uniform_real_distribution<float>(low - 0.2f * span,
                                                     high + 0.2f * span)(random_);
    }
    Vec2 point(float low, float high) { return {value(low, high), value(low, high)}; }
    PointF canvas_point() { return {float(pick(1600)), float(pick(900))}; }
    std::string display_id() {
        // 'A' + pick(4) gives A to D; only A, B and C are ever plugged in.
        return std::string(1, char('A' + pick(4)));
    }  // "D" is never plugged in

    std::string act() {
        // Draws 0 to 39: cases 0 to 38 are listed and 39 runs a frame. Geometry, blending and mask
        // edits each have two cases, so they come up twice as often.
        switch (pick(40)) {
            case 0:
                rig_.run_frame();
                return "frame";
            case 1:
                // Moves the clock by up to 2499 ms before a frame, so timed work in the App gets a
                // chance to run.
                rig_.advance(std::chrono::milliseconds(pick(2500)));
                rig_.run_frame();
                return "advance clock";
            case 2:
                app().set_source_kind(SourceKind(pick(3)));
                return "set_source_kind";
            case 3:
                app().toggle_outputs();
                return "toggle_outputs";
            case 4:
                // Blackout is only toggled while outputs run.
                if (app().run.outputs_active)
                    app().toggle_blackout();
                return "toggle_blackout";
            case 5:
                app().toggle_correction();
                return "toggle_correction";
            case 6:
                app().stop_everything();
                return "stop_everything";
            case 7:
                app().toggle_window_warping();
                return "toggle_window_warping";
            case 8:
                app().toggle_desktop_warping();
                return "toggle_desktop_warping";
            case 9:
                app().start_live_capture();
                return "start_live_capture";
            case 10:
                app().stop_live_capture();
                return "stop_live_capture";
            case 11:
                return choose_source();
            case 12:
                return drive_capture();
            case 13:
                app().ensure_output_for_display(display_id());
                return "ensure_output_for_display";
            case 14:
                app().move_output_to_display(pick(app().project.outputs.size()), display_id());
                return "move_output_to_display";
            case 15:
                // The index can equal the count, so an index past the last output is tried as
                // well; selection and history picks below do the same.
                app().remove_projector(pick(app().project.outputs.size() + 1));
                return "remove_projector";
            case 16:
                app().set_output_enabled(pick(app().project.outputs.size()), chance(0.5));
                return "set_output_enabled";
            case 17:
                app().select_output(pick(app().project.outputs.size() + 1));
                return "select_output";
            case 18:
                app().select_next_projector();
                return "select_next_projector";
            case 19:
            case 20:
                return edit_geometry();
            case 21:
            case 22:
                return edit_blending();
            case 23:
            case 24:
                return edit_masks();
            case 25:
                return edit_crop();
            case 26:
                app().enter_alignment();
                return "enter_alignment";
            case 27:
                app().exit_alignment();
                return "exit_alignment";
            case 28:
                return press_key();
            case 29:
                app().undo();
                return "undo";
            case 30:
                app().redo();
                return "redo";
            case 31:
                app().add_to_history();
                return "add_to_history";
            case 32:
                // Picks a history entry, or one past the last.
                app().restore_history(pick(app().alignment.alignment_history.size() + 1));
                return "restore_history";
            case 33:
                return save();
            case 34:
                return open();
            case 35:
                return change_displays();
            case 36:
                app().refresh_displays();
                return "refresh_displays";
            case 37:
                app().show_pattern(pick(5));
                return "show_pattern";
            case 38:
                set_editor_page(editor(), EditorPage(pick(3)));
                return "set_editor_page";
            default:
                rig_.run_frame();
                return "frame";
        }
    }

    std::string choose_source() {
        if (chance(0.5)) {
            app().choose_desktop_source(display_id());
            return "choose_desktop_source";
        }
        // 900, 901 or 902; the last one is not capturable.
        app().choose_window_source(NativeWindow{900 + pick(3)});
        return "choose_window_source";
    }

    std::string drive_capture() {
        // One capture action in ten makes the following session starts fail.
        capture_.start_error =
            chance(0.1) ? std::optional<std::string>("The source is gone.") : std::nullopt;
        // 85% of the time a frame waits. Otherwise the newest session ends, with an error half the
        // time.
        if (chance(0.85)) {
            capture_.last->frame_waiting = true;
            return "capture frame";
        }
        capture_.last->finished = true;
        if (chance(0.5))
            capture_.last->error = "The capture device was lost.";
        return "capture ends";
    }

    std::string edit_geometry() {
        Output& output = selected();
        switch (pick(7)) {
            case 0:
                // The point index can be one past the last point; the position may lie outside 0
                // to 1 or be NaN.
                move_control_point(editor(), output, pick(output.mesh.points.size() + 1),
                                   point(-1.0f, 2.0f), Movement(pick(4)), Axis(pick(3)));
                return "move_control_point";
            case 1:
                set_interpolation(editor(), output, Interpolation(pick(2)));
                return "set_interpolation";
            case 2:
                step_density(editor(), output, chance(0.5), chance(0.5));
                return "step_density";
            case 3:
                // Each axis gets 0 to 18, so zero densities are tried too.
                set_density(editor(), output, pick(19), pick(19));
                return "set_density";
            case 4:
                add_control_point(editor(), output, point(0.0f, 1.0f));
                return "add_control_point";
            case 5:
                toggle_adding_point(editor(), output);
                return "toggle_adding_point";
            default:
                reset_geometry(output);
                return "reset_geometry";
        }
    }

    std::string edit_blending() {
        Output& output = selected();
        switch (pick(7)) {
            case 0:
                set_fade(output, FadeSide(pick(4)), value(0.0f, 0.5f));
                return "set_fade";
            case 1:
                set_curve(output, value(0.25f, 4.0f));
                return "set_curve";
            case 2:
                set_black_offset(output, value(0.0f, 0.05f));
                return "set_black_offset";
            case 3:
                scroll_curve(output, value(-40.0f, 40.0f));
                return "scroll_curve";
            case 4:
                // Splits the whole project, not only the selected output, using the editor's
                // overlap.
                auto_split(app().project, chance(0.5), editor().overlap);
                return "auto_split";
            case 5:
                set_overlap(editor(), value(0.0f, 0.5f));
                return "set_overlap";
            default:
                reset_fades(output);
                return "reset_fades";
        }
    }

    std::string edit_masks() {
        Output& output = selected();
        // Counted before the edit, so the picks below refer to the polygons as they stood.
        const std::size_t polygons = output.boundaries.size();
        switch (pick(10)) {
            case 0:
                insert_edge_point(editor(), output, CANVAS, canvas_point());
                return "insert_edge_point";
            case 1:
                toggle_adding_edge_point(editor(), output);
                return "toggle_adding_edge_point";
            case 2:
                // Draws 0 to 5 vertices, sometimes takes the last one back, then finishes 80% of
                // the time and cancels otherwise. Too few vertices for a polygon are therefore
                // also finished.
                start_boundary(editor());
                for (std::uint64_t n = pick(6); n > 0; --n)
                    add_boundary_vertex(editor(), CANVAS, canvas_point());
                if (chance(0.2))
                    undo_boundary_vertex(editor());
                if (chance(0.8))
                    finish_boundary(editor(), output);
                else
                    cancel_boundary(editor());
                return "draw boundary";
            case 3:
                set_mask_enabled(output, chance(0.5));
                return "set_mask_enabled";
            case 4:
                set_mask_interpolation(output, Interpolation(pick(2)));
                return "set_mask_interpolation";
            case 5: {
                const std::size_t polygon = pick(polygons + 1);
                // For the polygon one past the end, point indices 0 to 3 are tried.
                const std::size_t size = polygon < polygons ? output.boundaries[polygon].size() : 3;
                set_mask_point(output, polygon, pick(size + 1), point(0.0f, 1.0f));
                return "set_mask_point";
            }
            case 6:
                // Selects a random existing mask point first. With no polygons, removal runs with
                // whatever is selected.
                if (polygons > 0) {
                    const std::size_t polygon = pick(polygons);
                    editor().selection = {HandleKind::MaskPoint, polygon,
                                          pick(output.boundaries[polygon].size())};
                }
                remove_mask_point(editor(), output);
                return "remove_mask_point";
            case 7:
                reset_to_full_frame(editor(), output);
                return "reset_to_full_frame";
            case 8:
                set_mask_interpolation(output, Interpolation::Curved);
                return "curved mask";
            default:
                reset_to_full_frame(editor(), output);
                return "reset_to_full_frame";
        }
    }

    std::string edit_crop() {
        Output& output = selected();
        switch (pick(3)) {
            case 0:
                set_crop_field(output, CropField(pick(4)), value(0.0f, 1.0f));
                return "set_crop_field";
            case 1: {
                // Plain numbers, a percentage, out-of-range values, junk, empty text, a huge value
                // and "nan".
                static const char* texts[] = {"0.25", "40%", "1",    "-3", "abc",
                                              "",     "1e9", "0.5%", "nan"};
                set_crop_field_text(output, CropField(pick(4)), texts[pick(std::size(texts))]);
                return "set_crop_field_text";
            }
            default:
                reset_crop(output);
                return "reset_crop";
        }
    }

    std::string press_key() {
        static const Key keys[] = {Key::F3,  Key::F8,    Key::F9,     Key::F10,    Key::F12,
                                   Key::M,   Key::N,     Key::I,      Key::F5,     Key::F6,
                                   Key::F7,  Key::Left,  Key::Right,  Key::Up,     Key::Down,
                                   Key::Tab, Key::Enter, Key::Escape, Key::Delete, Key::Z,
                                   Key::Y,   Key::S,     Key::O};
        const Key key = keys[pick(std::size(keys))];
        // Each of the first two modifier flags is on 30% of the time; the third is always off.
        rig_.press(key, {chance(0.3), chance(0.3), false});
        // The action is named by the key's numeric value.
        return "press key " + std::to_string(int(key));
    }

    std::filesystem::path file_name() {
        // Only three names, so saves and opens keep landing on the same files.
        return directory_ / ("show" + std::to_string(pick(3)) + ".lumivane");
    }

    std::string save() {
        // One save in ten fails when the file is replaced; one in ten has its dialog cancelled.
        rig_.platform.replace_failure =
            chance(0.1) ? std::optional<std::string>("The disk is full.") : std::nullopt;
        rig_.dialogs.files = {chance(0.1) ? std::nullopt : std::optional(file_name())};
        app().save_project(chance(0.4));
        // Cleared so a leftover answer cannot satisfy a later dialog.
        rig_.dialogs.files.clear();
        return "save_project";
    }

    // Offers a file the App saved (copied to disk, where the reader looks), a damaged copy, a
    // project that fails validation, or a cancel.
    std::string open() {
        const std::filesystem::path path = file_name();
        const auto saved = written_.find(path);
        // Uses the bytes last saved to that path, or a freshly formatted new project.
        std::string text = saved == written_.end() ? format_project(new_project()) : saved->second;
        // The marker is 12 characters long, so index 11 is the digit that case 1 overwrites.
        const std::size_t version = text.find("\"version\": 2");
        switch (pick(4)) {
            case 0:
                // Case 0 cuts the text in half, case 1 changes the version, and cases 2 and 3
                // leave it intact.
                text.resize(text.size() / 2);
                break;
            case 1:
                if (version != std::string::npos)
                    text[version + 11] = '1';
                break;
            default:
                break;
        }
        // Written to disk because the reader reads the file system, not the platform's in-memory
        // files.
        testing_support::write_bytes(path, text);
        const bool chosen = !chance(0.1);
        const bool discard = chance(0.5);
        rig_.dialogs.files = {chosen ? std::optional(path) : std::nullopt};
        rig_.dialogs.answers = {discard ? UnsavedAnswer::DontSave : UnsavedAnswer::Cancel};
        // Read before opening, since opening with unsaved changes asks the scripted question and
        // can be cancelled.
        const bool unsaved = app().unsaved();
        app().open_project();
        rig_.dialogs.files.clear();
        rig_.dialogs.answers.clear();
        // The same parser as the App's. Text that does not parse leaves the reference unchanged.
        Result<Project> parsed = parse_project(text);
        // The reference moves only when a file was chosen, it parses, and either nothing was
        // unsaved or the answer discarded the changes.
        if (chosen && parsed && (!unsaved || discard))
            reference_ = std::move(parsed).value();
        return "open_project";
    }

    std::string change_displays() {
        FakeDesktop& desktop = rig_.desktop;
        const std::string id = display_id();
        switch (pick(5)) {
            case 0:
                // A display is marked unplugged only when the desktop actually removed it.
                if (desktop.remove_display(id))
                    plugged_.erase(id);
                return "unplug display " + id;
            case 1:
                // `insert(...).second` is true only for a display not already plugged, so none is
                // added twice; A maps to `three_displays()[0]`.
                if (id != "D" && plugged_.insert(id).second)
                    desktop.add_display(testing_app::three_displays()[std::size_t(id[0] - 'A')]);
                return "plug display " + id;
            case 2:
                // Positions from -1000 to 4999 across and -500 to 1499 down.
                desktop.move_display(id, std::int32_t(pick(6000)) - 1000,
                                     std::int32_t(pick(2000)) - 500);
                return "move display " + id;
            case 3:
                // Sizes from 1 x 1 to 3000 x 2000, never zero.
                desktop.resize_display(id, std::int32_t(pick(3000)) + 1,
                                       std::int32_t(pick(2000)) + 1);
                return "resize display " + id;
            default:
                // Enumeration fails 30% of the time and recovers otherwise.
                desktop.fail_enumeration(
                    chance(0.3) ? std::optional<std::string>("The display driver is busy.")
                                : std::nullopt);
                return "display enumeration fails or recovers";
        }
    }

    // A file the App wrote during the step becomes the saved reference, read back from its bytes;
    // it moves out of the platform's files, so the next write is seen even with the same bytes.
    // Recovery copies in the state folder are the App's own and are not saves.
    std::optional<std::string> take_written_file() {
        std::optional<std::string> broken;
        for (auto& [path, text] : rig_.platform.files) {
            // Skips the App's recovery copies in the state folder.
            if (path.parent_path() == rig_.platform.state_directory)
                continue;
            // Each written file that parses becomes the reference; when several were written, the
            // last one in iteration order wins.
            Result<Project> read = parse_project(text);
            if (!read)
                broken = "the saved file does not read back: " + read.error();
            else
                reference_ = std::move(read).value();
            // Kept so `open` can offer these bytes again later.
            written_[path] = std::move(text);
        }
        rig_.platform.files.clear();
        return broken;
    }

    std::optional<std::string> broken_invariant() {
        // Runs first, so the reference matches any file written in this step before the
        // comparison.
        if (auto unreadable = take_written_file())
            return unreadable;
        if (Status valid = validate_project(app().project); !valid)
            return "the project does not validate: " + valid.error();
        if (app().alignment.selected_output >= app().project.outputs.size())
            return "the selected output does not exist";
        // The file keeps the source beside the project: a changed source is unsaved too.
        Project shown = app().project;
        // Uses an empty path when the project was never saved or opened.
        shown.source = app().project_source(app().project_path.value_or(std::filesystem::path()));
        const bool differs = !(shown == reference_);
        // The marker must be on exactly when the shown project differs from the reference.
        if (app().unsaved() != differs)
            return std::string("the unsaved marker is ") + (app().unsaved() ? "on" : "off") +
                   " but the project " + (differs ? "differs from" : "equals") +
                   " the last saved or opened file";
        return std::nullopt;
    }

    std::string failure(std::uint64_t step, const std::string& what) const {
        std::ostringstream text;
        text << "seed " << seed_ << " failed at step " << step << ": " << what << "\nlast actions:";
        for (const std::string& action : trace_)
            text << " " << action << ";";
        // Steps count from 0, so a failure at step 5 replays with 6 steps.
        text << "\nreplay with LUMIVANE_RANDOM_SEED=" << seed_
             << " LUMIVANE_RANDOM_STEPS=" << step + 1 << " LUMIVANE_RANDOM_RUNS=1";
        return text.str();
    }

    std::uint64_t seed_;
    // Seeded per run, so the same seed and step count repeat the same actions.
    std::mt19937_64 random_;
    std::filesystem::path directory_;
    RandomCapture capture_;
    Rig rig_;
    // What the last saved or opened file holds, compared after every step.
    Project reference_;
    std::map<std::filesystem::path, std::string> written_;  // every file the App saved, by path
    // Starts as A, B and C, the displays the rig is built with.
    std::set<std::string> plugged_{"A", "B", "C"};
    std::deque<std::string> trace_;
};

TEST(AppRandomOperations, ProjectStaysValidAndTheUnsavedMarkerFollowsTheSavedFile) {
    const std::uint64_t first_seed = environment_number("LUMIVANE_RANDOM_SEED", DEFAULT_SEED);
    const std::uint64_t steps = environment_number("LUMIVANE_RANDOM_STEPS", DEFAULT_STEPS);
    const std::uint64_t runs = environment_number("LUMIVANE_RANDOM_RUNS", DEFAULT_RUNS);
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("lumivane-random-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    // Runs seeds first_seed to first_seed + runs - 1 and stops at the first run that fails.
    for (std::uint64_t seed = first_seed; seed < first_seed + runs; ++seed) {
        const std::optional<std::string> failure = RandomRun(seed, directory).run(steps);
        if (failure) {
            ADD_FAILURE() << *failure;
            break;
        }
    }
    std::filesystem::remove_all(directory);
    // Printed so a long run shows what it covered, even on success.
    std::printf("random operations: %llu runs of %llu steps from seed %llu\n",
                (unsigned long long)runs, (unsigned long long)steps,
                (unsigned long long)first_seed);
}

}  // namespace
}  // namespace lumivane
