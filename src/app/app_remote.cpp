// Remote control: the address space under /lumivane/, each request applied through the same
// operations as the console, and the life of the server.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <span>
#include <utility>

#include "app/app.h"
#include "editor/editor.h"
#include "render/pattern.h"

namespace lumivane {

// ---------------------------------------------------------------------------------------------
// Texts

std::string describe_message(const osc::Message& message) {
    // Shows one argument by its type. Strings are quoted, a blob appears only as its byte count,
    // booleans become T or F, and nil becomes N.
    struct Text {
        std::string operator()(std::int32_t v) const { return std::to_string(v); }
        std::string operator()(float v) const { return number(v); }
        std::string operator()(const std::string& v) const { return "\"" + v + "\""; }
        std::string operator()(const osc::Blob& v) const {
            return "blob(" + std::to_string(v.bytes.size()) + ")";
        }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(osc::TimeTag v) const { return "time " + std::to_string(v.value); }
        std::string operator()(double v) const { return number(v); }
        std::string operator()(bool v) const { return v ? "T" : "F"; }
        std::string operator()(osc::Nil) const { return "N"; }
        // std::to_chars with no format writes the shortest text that reads back as the same value.
        // For example, 0.5 gives "0.5".
        static std::string number(double v) {
            char text[32];
            const auto written = std::to_chars(text, text + sizeof text, v);
            return std::string(text, written.ptr);
        }
    };
    // Each argument follows the address after one space. For example, a switch request reads
    // "/lumivane/outputs T".
    std::string line = message.address;
    for (const osc::Argument& argument : message.arguments)
        line += " " + std::visit(Text{}, argument);
    return line;
}

// The discovery part appears only when query_port is not zero. configure_remote sets it only once
// the discovery server has started.
std::string remote_status_line(const RemoteControl& remote) {
    std::string line = "Remote control on " +
                       net::endpoint_text({remote.options.settings.listen_address, remote.port});
    if (remote.query_port != 0)
        line += " \xc2\xb7 discovery on port " + std::to_string(remote.query_port);
    line += remote.last_sender ? " \xc2\xb7 last sender " + *remote.last_sender
                               : " \xc2\xb7 no requests yet";
    return line;
}

// ---------------------------------------------------------------------------------------------
// The address space

namespace {

using Arguments = std::span<const osc::Argument>;
using Range = std::pair<float, float>;
// A checked request, ready to apply; applying reports what the state refuses.
using Change = std::function<Status(App&)>;

// A row of the address table. `type` is the argument type text shown to discovery. `edits_project`
// decides whether applying the row counts toward an undo step. A null `value` means the address
// has no current value to report.
struct Command {
    std::string_view path;  // under /lumivane/, or under /lumivane/output/{id}/ when per output
    bool per_output = false;
    std::string_view type;
    bool edits_project = false;
    std::optional<Range> range;
    std::string_view description;
    // Checks the arguments against the App as it is; `output` is the output's id.
    Result<Change> (*bind)(const App& app, std::uint64_t output, Arguments arguments) = nullptr;
    std::vector<osc::Argument> (*value)(const App& app, const Output* output) = nullptr;
};

// Formats each end as a one-argument message with an empty address and drops the leading space. So
// the range {0, 1} reads "0 to 1".
std::string range_text(Range range) {
    return describe_message({"", {range.first}}).substr(1) + " to " +
           describe_message({"", {range.second}}).substr(1);
}

// A failed operation usually leaves its reason in the console status. That text becomes the error,
// and `fallback` is used only when the status is absent or empty.
Status outcome(const App& app, bool done, std::string_view fallback) {
    if (done)
        return ok_status();
    return make_error(app.console.status && !app.console.status->empty() ? *app.console.status
                                                                         : std::string(fallback));
}

Result<bool> switch_argument(Arguments arguments) {
    if (arguments.size() == 1)
        if (const auto on = osc::as_switch(arguments[0]))
            return *on;
    return make_error("Expects one switch: T, F or a number.");
}

// Non-finite values are refused before the range check. Both ends of the range are allowed. For
// example, 1.5 against 0 to 1 gives "1.5 is outside 0 to 1."
Result<float> number_argument(const osc::Argument& argument, Range range) {
    const auto number = osc::as_number(argument);
    if (!number || !std::isfinite(*number))
        return make_error("Expects a number.");
    const auto value = static_cast<float>(*number);
    if (value < range.first || value > range.second)
        return make_error(describe_message({"", {value}}).substr(1) + " is outside " +
                          range_text(range) + ".");
    return value;
}

Result<float> one_number(Arguments arguments, Range range) {
    if (arguments.size() != 1)
        return make_error("Expects one number.");
    return number_argument(arguments[0], range);
}

Status no_arguments(Arguments arguments) {
    if (!arguments.empty())
        return make_error("Takes no arguments.");
    return ok_status();
}

// The pointer points into project.outputs and is only good until that vector changes.
Output* output_with_id(App& app, std::uint64_t id) {
    const auto found = std::find_if(app.project.outputs.begin(), app.project.outputs.end(),
                                    [&](const Output& o) { return o.id == id; });
    return found == app.project.outputs.end() ? nullptr : &*found;
}

// A change to one output, refused when the output has gone meanwhile (another request of the
// same bundle opened a project).
template <typename Edit>
Change output_change(std::uint64_t id, Edit edit) {
    // The id is captured rather than an Output pointer, and it is looked up again when the change
    // is applied. By then an earlier message of the same bundle may have replaced the outputs.
    return [id, edit](App& app) -> Status {
        Output* output = output_with_id(app, id);
        if (!output)
            return make_error("Projector " + std::to_string(id) + " is no longer in the project.");
        edit(app, *output);
        return ok_status();
    };
}

// While desktop warping runs, the correction switch acts on the desktop capture's entry, whatever
// source kind is selected.
SourceKind corrected_kind(const App& app) {
    return app.run.desktop_warping ? SourceKind::DesktopCapture : app.sources.source_kind;
}

// The label named by a request, in any letter case and with "_" for spaces, or by its number.
template <std::size_t N>
std::optional<std::size_t> label_named(const std::array<std::string_view, N>& labels,
                                       Arguments arguments) {
    // Takes exactly one argument. A string matches a label in any letter case, with "_" read as a
    // space, so "Some_Label" matches "some label". A number must be whole and below N: with three
    // labels, 2 is taken, while 2.5 and 3 are refused.
    if (arguments.size() != 1)
        return std::nullopt;
    const auto lower = [](std::string_view text) {
        std::string lowered(text);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
            return c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        });
        return lowered;
    };
    if (const auto* name = std::get_if<std::string>(&arguments[0])) {
        for (std::size_t k = 0; k < N; ++k)
            if (lower(labels[k]) == lower(*name))
                return k;
        return std::nullopt;
    }
    if (const auto n = osc::as_number(arguments[0]);
        n && *n >= 0 && *n < double(N) && *n == std::floor(*n))
        return static_cast<std::size_t>(*n);
    return std::nullopt;
}

// The project file named by a request, refused unless it lies inside the folder the operator named.
Result<std::filesystem::path> project_inside_folder(const App& app, const std::string& named) {
    // Both paths are made canonical, so ".." steps and links in existing parts are resolved before
    // the check. An absolute `named` replaces `root` when joined, and is then accepted only if it
    // lies inside the folder.
    const auto& folder = app.remote.options.project_folder;
    if (!folder)
        return make_error("Opening projects remotely is off: no project folder was named for it.");
    std::error_code error;
    const std::filesystem::path root = std::filesystem::weakly_canonical(*folder, error);
    if (error)
        return make_error("The remote project folder cannot be read.");
    const std::filesystem::path path =
        std::filesystem::weakly_canonical(root / std::filesystem::path(named), error);
    if (error)
        return make_error("The path cannot be read.");
    // A relative path that starts with ".." leaves the folder, for example "../show.lumivane". An
    // empty one means the two paths share no root. "." is the folder itself, which is no file.
    const std::filesystem::path inside = path.lexically_relative(root);
    if (named.empty() || inside.empty() || *inside.begin() == ".." || inside == ".")
        return make_error("The path lies outside the remote project folder.");
    return path;
}

constexpr Range FADE_RANGE{0.0f, MAX_FADE};
constexpr Range CURVE_RANGE{MIN_CURVE, MAX_CURVE};
constexpr Range BLACK_LIFT_RANGE{0.0f, MAX_BLACK_LIFT};
constexpr Range UNIT_RANGE{0.0f, 1.0f};

// The width is checked when the request is bound. The change then sets the fade on the side fixed
// by the template argument.
template <FadeSide side>
Result<Change> bind_fade(const App&, std::uint64_t id, Arguments arguments) {
    const auto width = one_number(arguments, FADE_RANGE);
    if (!width)
        return make_error(width.error());
    return output_change(id,
                         [w = width.value()](App&, Output& output) { set_fade(output, side, w); });
}

template <FadeSide side>
std::vector<osc::Argument> fade_value(const App&, const Output* output) {
    return {output->edges[static_cast<std::size_t>(side)]};
}

// The position takes 0 to 1 and each size at least MIN_CROP_SIZE. The crop must also end on the
// source: x 0.6 with width 0.5 reaches 1.1 and is refused.
Result<Change> bind_crop(const App&, std::uint64_t id, Arguments arguments) {
    if (arguments.size() != 4)
        return make_error("Expects four numbers: x, y, width, height.");
    std::array<float, 4> crop{};
    for (std::size_t k = 0; k < 4; ++k) {
        const auto value =
            number_argument(arguments[k], k < 2 ? UNIT_RANGE : Range{MIN_CROP_SIZE, 1.0f});
        if (!value)
            return make_error(value.error());
        crop[k] = value.value();
    }
    if (crop[0] + crop[2] > 1.0f || crop[1] + crop[3] > 1.0f)
        return make_error("The crop reaches past the source.");
    return output_change(id, [crop](App&, Output& output) { output.crop = crop; });
}

constexpr std::string_view CANVAS_ARGUMENTS_TEXT =
    "Expects two whole numbers: width, height (0 0 for the source's own size).";
constexpr Range CANVAS_RANGE{1.0f, float(MAX_CANVAS_SIDE)};

// Whole numbers are checked first. Only "0 0" clears the canvas to the source's own size.
// Otherwise both sides must lie in 1 to MAX_CANVAS_SIDE, so "0 720" is refused as outside that
// range.
Result<Change> bind_canvas(const App&, std::uint64_t, Arguments arguments) {
    if (arguments.size() != 2)
        return make_error(std::string(CANVAS_ARGUMENTS_TEXT));
    std::array<double, 2> sides{};
    for (std::size_t k = 0; k < 2; ++k) {
        const auto number = osc::as_number(arguments[k]);
        if (!number || !std::isfinite(*number) || *number != std::floor(*number))
            return make_error(std::string(CANVAS_ARGUMENTS_TEXT));
        sides[k] = *number;
    }
    if (sides[0] == 0.0 && sides[1] == 0.0)
        return Change([](App& app) {
            app.set_canvas(std::nullopt);
            return ok_status();
        });
    for (const osc::Argument& side : arguments)
        if (const auto checked = number_argument(side, CANVAS_RANGE); !checked)
            return make_error(checked.error());
    return Change([canvas = ContentCanvas{static_cast<std::uint32_t>(sides[0]),
                                          static_cast<std::uint32_t>(sides[1])}](App& app) {
        app.set_canvas(canvas);
        return ok_status();
    });
}

// A project with no canvas reports a value-initialised ContentCanvas.
std::vector<osc::Argument> canvas_value(const App& app, const Output*) {
    const ContentCanvas canvas = app.project.layout.canvas.value_or(ContentCanvas{});
    return {static_cast<std::int32_t>(canvas.width), static_cast<std::int32_t>(canvas.height)};
}

// The overlap the output begins, on its right (side by side) or below it (stacked).
std::optional<Overlap> overlap_after(const Project& project, std::uint64_t id, bool vertical) {
    // `overlap.first` and `overlap.second` index project.outputs. The output must be the first of
    // the pair, the one on the left or on top.
    for (const Overlap& overlap : find_overlaps(project))
        if (project.outputs[overlap.first].id == id && overlap.vertical == vertical)
            return overlap;
    return std::nullopt;
}

std::string no_overlap_text(std::uint64_t id, bool vertical) {
    return "Projector " + std::to_string(id) + " overlaps no enabled projector " +
           (vertical ? "below it." : "on its right.");
}

// Moves the overlap's facing crop edges about its middle until it is `width` wide (canvas units);
// the crops must stay on the source and the overlap inside both.
Status set_overlap_width(Project& project, const Overlap& overlap, float width) {
    // The outer edges stay where they are, and the inner edges move about the middle of the
    // overlap. For example, the first crop is x 0 with width 0.6 and the second is x 0.4 with
    // width 0.6, so the middle is (0 + 0.6 + 0.4) / 2 = 0.5. A width of 0.3 then makes the first
    // crop's width 0.65 and the second's x 0.35 and width 0.65.
    Output& first = project.outputs[overlap.first];
    Output& second = project.outputs[overlap.second];
    const std::size_t axis = overlap.vertical ? 1 : 0;
    const float first_start = first.crop[axis];
    const float second_end = second.crop[axis] + second.crop[axis + 2];
    const float middle = (first_start + first.crop[axis + 2] + second.crop[axis]) / 2.0f;
    const float first_end = middle + width / 2.0f;
    const float second_start = middle - width / 2.0f;
    if (first_end > 1.0f || second_start < 0.0f)
        return make_error("The overlap would reach past the source.");
    // Each crop must keep at least MIN_CROP_SIZE outside the overlap, measured from its outer edge
    // to the overlap's far edge.
    if (second_start - first_start < MIN_CROP_SIZE || second_end - first_end < MIN_CROP_SIZE)
        return make_error("The overlap would cover a whole crop.");
    first.crop[axis + 2] = first_end - first_start;
    second.crop[axis] = second_start;
    second.crop[axis + 2] = second_end - second_start;
    return ok_status();
}

template <bool vertical>
Result<Change> bind_overlap_link(const App& app, std::uint64_t id, Arguments arguments) {
    // The overlap is checked at binding so that a missing one refuses the whole bundle. It is
    // found again when applied, because earlier messages may have changed the crops.
    const auto on = switch_argument(arguments);
    if (!on)
        return make_error(on.error());
    if (!overlap_after(app.project, id, vertical))
        return make_error(no_overlap_text(id, vertical));
    return Change([id, on = on.value()](App& app) -> Status {
        const auto overlap = overlap_after(app.project, id, vertical);
        if (!overlap)
            return make_error(no_overlap_text(id, vertical));
        set_linked(app.project, *overlap, on);
        return ok_status();
    });
}

template <bool vertical>
std::vector<osc::Argument> overlap_linked_value(const App& app, const Output* output) {
    const auto overlap = overlap_after(app.project, output->id, vertical);
    return {overlap && find_link(app.project, *overlap)};
}

constexpr Range OVERLAP_RANGE{0.0f, 1.0f};

template <bool vertical>
Result<Change> bind_overlap_width(const App& app, std::uint64_t id, Arguments arguments) {
    const auto width = one_number(arguments, OVERLAP_RANGE);
    if (!width)
        return make_error(width.error());
    if (width.value() <= 0.0f)
        return make_error("The overlap width must be above 0.");
    const auto overlap = overlap_after(app.project, id, vertical);
    if (!overlap)
        return make_error(no_overlap_text(id, vertical));
    Project trial = app.project;
    if (const Status fits = set_overlap_width(trial, *overlap, width.value()); !fits)
        return make_error(fits.error());
    return Change([id, w = width.value()](App& app) -> Status {
        const auto now = overlap_after(app.project, id, vertical);
        if (!now)
            return make_error(no_overlap_text(id, vertical));
        return set_overlap_width(app.project, *now, w);
    });
}

template <bool vertical>
std::vector<osc::Argument> overlap_width_value(const App& app, const Output* output) {
    const auto overlap = overlap_after(app.project, output->id, vertical);
    if (!overlap)
        return {};
    return {overlap->width};
}

const std::vector<Command>& commands() {
    // The table is built once and never changed. Target and Bound can therefore keep pointers to
    // its rows. Its order is the order the addresses reach discovery.
    static const std::vector<Command> table = {
        {"outputs", false, "T", false, std::nullopt, "Projector outputs running (T) or stopped (F)",
         [](const App&, std::uint64_t, Arguments a) -> Result<Change> {
             const auto on = switch_argument(a);
             if (!on)
                 return make_error(on.error());
             return Change([on = on.value()](App& app) {
                 // Toggles only when the state differs. The state read afterwards decides the
                 // outcome, so a start that failed returns the console's reason.
                 if (app.run.outputs_active != on)
                     app.toggle_outputs();
                 return outcome(app, app.run.outputs_active == on,
                                "The outputs could not be started.");
             });
         },
         [](const App& app, const Output*) {
             return std::vector<osc::Argument>{app.run.outputs_active};
         }},
        {"blackout", false, "T", false, std::nullopt, "Blackout of the running outputs",
         [](const App&, std::uint64_t, Arguments a) -> Result<Change> {
             const auto on = switch_argument(a);
             if (!on)
                 return make_error(on.error());
             return Change([on = on.value()](App& app) -> Status {
                 // Blackout is refused while the outputs are stopped, whichever way it was asked.
                 if (!app.run.outputs_active)
                     return make_error("The outputs are not running.");
                 if (app.run.blackout != on)
                     app.toggle_blackout();
                 return ok_status();
             });
         },
         [](const App& app, const Output*) {
             return std::vector<osc::Argument>{app.run.blackout};
         }},
        {"correction", false, "T", false, std::nullopt,
         "Correction of the current source on (T) or bypassed (F)",
         [](const App&, std::uint64_t, Arguments a) -> Result<Change> {
             const auto on = switch_argument(a);
             if (!on)
                 return make_error(on.error());
             return Change([on = on.value()](App& app) {
                 app.set_correction(corrected_kind(app), on);
                 return ok_status();
             });
         },
         [](const App& app, const Output*) {
             return std::vector<osc::Argument>{
                 app.run.correction_on[static_cast<std::size_t>(corrected_kind(app))]};
         }},
        {"pattern", false, "i", false, Range{0.0f, float(pattern_labels.size() - 1)},
         "Calibration pattern shown while the source is the calibration image",
         [](const App&, std::uint64_t, Arguments a) -> Result<Change> {
             // Checked against the pattern range first, then for being whole. So 1.5 is refused as
             // "not whole" and 99 as out of range.
             const auto index = one_number(a, {0.0f, float(pattern_labels.size() - 1)});
             if (!index)
                 return make_error(index.error());
             if (index.value() != std::floor(index.value()))
                 return make_error("Expects a whole pattern number.");
             return Change([index = static_cast<std::size_t>(index.value())](App& app) -> Status {
                 if (app.sources.source_kind != SourceKind::CalibrationImage)
                     return make_error("The source is not the calibration image.");
                 app.show_pattern(index);
                 return ok_status();
             });
         },
         [](const App& app, const Output*) {
             // A calibration label that is not a pattern label reports no value.
             const auto found = std::find(pattern_labels.begin(), pattern_labels.end(),
                                          app.sources.calibration_label);
             if (found == pattern_labels.end())
                 return std::vector<osc::Argument>{};
             return std::vector<osc::Argument>{
                 static_cast<std::int32_t>(found - pattern_labels.begin())};
         }},
        {"source", false, "s", false, std::nullopt, "The source kind, by name or number",
         [](const App&, std::uint64_t, Arguments a) -> Result<Change> {
             const std::optional<std::size_t> kind = label_named(source_kind_labels, a);
             if (!kind)
                 return make_error("Expects a source kind name or number.");
             return Change([kind = *kind](App& app) {
                 app.set_source_kind(static_cast<SourceKind>(kind));
                 return ok_status();
             });
         },
         [](const App& app, const Output*) {
             return std::vector<osc::Argument>{std::string(
                 source_kind_labels[static_cast<std::size_t>(app.sources.source_kind)])};
         }},
        {"desktop_warping", false, "T", false, std::nullopt, "Desktop warping on (T) or off (F)",
         [](const App&, std::uint64_t, Arguments a) -> Result<Change> {
             const auto on = switch_argument(a);
             if (!on)
                 return make_error(on.error());
             return Change([on = on.value()](App& app) {
                 // Desktop warping counts as on while `desktop_warping` holds a value.
                 if (app.run.desktop_warping.has_value() != on)
                     app.toggle_desktop_warping();
                 return outcome(app, app.run.desktop_warping.has_value() == on,
                                "Desktop warping could not be started.");
             });
         },
         [](const App& app, const Output*) {
             return std::vector<osc::Argument>{app.run.desktop_warping.has_value()};
         }},
        {"canvas", false, "ii", true, CANVAS_RANGE,
         "Content canvas width and height in pixels; 0 0: the source's own size", bind_canvas,
         canvas_value},
        {"fit", false, "s", true, std::nullopt,
         "How the source fills the content canvas, by name or number",
         [](const App&, std::uint64_t, Arguments a) -> Result<Change> {
             const std::optional<std::size_t> fit = label_named(fit_mode_labels, a);
             if (!fit)
                 return make_error("Expects a fit mode name or number.");
             return Change([fit = *fit](App& app) {
                 app.set_fit_mode(static_cast<FitMode>(fit));
                 return ok_status();
             });
         },
         [](const App& app, const Output*) {
             return std::vector<osc::Argument>{
                 std::string(fit_mode_labels[static_cast<std::size_t>(app.project.layout.fit)])};
         }},
        {"identify", false, "T", false, std::nullopt,
         "Each projector's number and name, large, in a corner of its output",
         [](const App&, std::uint64_t, Arguments a) -> Result<Change> {
             const auto on = switch_argument(a);
             if (!on)
                 return make_error(on.error());
             return Change([on = on.value()](App& app) {
                 app.alignment.editor.identify_projectors = on;
                 return ok_status();
             });
         },
         [](const App& app, const Output*) {
             return std::vector<osc::Argument>{app.alignment.editor.identify_projectors};
         }},
        {"open", false, "s", false, std::nullopt,
         "Opens a project file inside the remote project folder",
         [](const App& app, std::uint64_t, Arguments a) -> Result<Change> {
             // The path is confined to the remote project folder when bound. The change then opens
             // it through the same path as a dropped file.
             const auto* named = a.size() == 1 ? std::get_if<std::string>(&a[0]) : nullptr;
             if (!named)
                 return make_error("Expects one path.");
             auto path = project_inside_folder(app, *named);
             if (!path)
                 return make_error(path.error());
             return Change([path = std::move(path).value()](App& app) -> Status {
                 // The discard question cannot be asked over the network.
                 if (app.unsaved())
                     return make_error("The project has unsaved changes.");
                 // The project has no unsaved changes here, so the discard question in
                 // open_project_file passes at once.
                 app.open_project_file(path);
                 return outcome(app, !app.console.status_is_error,
                                "The project could not be opened.");
             });
         },
         nullptr},
        {"save", false, "", false, std::nullopt, "Saves the project to its file",
         [](const App&, std::uint64_t, Arguments a) -> Result<Change> {
             if (const Status none = no_arguments(a); !none)
                 return make_error(none.error());
             return Change([](App& app) -> Status {
                 // Only a project that already has a file can be saved, because choosing a file
                 // needs the console's dialog.
                 if (!app.project_path)
                     return make_error(
                         "The project has no file yet; save it once from the console.");
                 app.save_project_file(*app.project_path);
                 return outcome(app, !app.console.status_is_error,
                                "The project could not be saved.");
             });
         },
         nullptr},
        {"undo", false, "", false, std::nullopt, "Undoes the last project edit",
         [](const App&, std::uint64_t, Arguments a) -> Result<Change> {
             if (const Status none = no_arguments(a); !none)
                 return make_error(none.error());
             return Change([](App& app) -> Status {
                 if (!app.can_undo())
                     return make_error("Nothing to undo.");
                 app.undo();
                 return ok_status();
             });
         },
         nullptr},
        {"redo", false, "", false, std::nullopt, "Redoes the last undone project edit",
         [](const App&, std::uint64_t, Arguments a) -> Result<Change> {
             if (const Status none = no_arguments(a); !none)
                 return make_error(none.error());
             return Change([](App& app) -> Status {
                 if (!app.can_redo())
                     return make_error("Nothing to redo.");
                 app.redo();
                 return ok_status();
             });
         },
         nullptr},
        {"status", false, "", false, std::nullopt,
         "Answers /lumivane/status: state, project, unsaved, outputs running, projectors, status "
         "text; an int "
         "argument names the UDP port to answer to",
         [](const App&, std::uint64_t, Arguments a) -> Result<Change> {
             // A single int argument is allowed as the port to answer to. The change itself does
             // nothing: the reply is built in apply_remote_request once the earlier messages have
             // been applied.
             if (a.size() > 1 || (a.size() == 1 && !std::holds_alternative<std::int32_t>(a[0])))
                 return make_error("Takes no arguments, or the port to answer to.");
             return Change([](App&) { return ok_status(); });
         },
         nullptr},
        {"enabled", true, "T", true, std::nullopt, "Projector enabled",
         [](const App&, std::uint64_t id, Arguments a) -> Result<Change> {
             const auto on = switch_argument(a);
             if (!on)
                 return make_error(on.error());
             // set_output_enabled takes an index, which is recovered as the output's offset in
             // project.outputs.
             return output_change(id, [on = on.value()](App& app, Output& output) {
                 app.set_output_enabled(
                     static_cast<std::size_t>(&output - app.project.outputs.data()), on);
             });
         },
         [](const App&, const Output* output) {
             return std::vector<osc::Argument>{output->enabled};
         }},
        {"fade/left", true, "f", true, FADE_RANGE, "Left fade width", bind_fade<FadeSide::Left>,
         fade_value<FadeSide::Left>},
        {"fade/right", true, "f", true, FADE_RANGE, "Right fade width", bind_fade<FadeSide::Right>,
         fade_value<FadeSide::Right>},
        {"fade/top", true, "f", true, FADE_RANGE, "Top fade width", bind_fade<FadeSide::Top>,
         fade_value<FadeSide::Top>},
        {"fade/bottom", true, "f", true, FADE_RANGE, "Bottom fade width",
         bind_fade<FadeSide::Bottom>, fade_value<FadeSide::Bottom>},
        {"curve", true, "f", true, CURVE_RANGE, "Fade curve",
         [](const App&, std::uint64_t id, Arguments a) -> Result<Change> {
             const auto curve = one_number(a, CURVE_RANGE);
             if (!curve)
                 return make_error(curve.error());
             return output_change(
                 id, [c = curve.value()](App&, Output& output) { set_curve(output, c); });
         },
         [](const App&, const Output* output) {
             return std::vector<osc::Argument>{output->curve};
         }},
        {"black_lift", true, "f", true, BLACK_LIFT_RANGE, "Black level lift",
         [](const App&, std::uint64_t id, Arguments a) -> Result<Change> {
             const auto lift = one_number(a, BLACK_LIFT_RANGE);
             if (!lift)
                 return make_error(lift.error());
             return output_change(
                 id, [l = lift.value()](App&, Output& output) { set_black_offset(output, l); });
         },
         [](const App&, const Output* output) {
             // Reports the largest lift the output has, as largest_black_lift gives it.
             return std::vector<osc::Argument>{largest_black_lift(*output)};
         }},
        {"crop", true, "ffff", true, UNIT_RANGE, "Source crop: x, y, width, height", bind_crop,
         [](const App&, const Output* output) {
             return std::vector<osc::Argument>{output->crop[0], output->crop[1], output->crop[2],
                                               output->crop[3]};
         }},
        {"overlap/right/linked", true, "T", true, std::nullopt,
         "The overlap with the projector on the right linked: one fade, curve and black lift",
         bind_overlap_link<false>, overlap_linked_value<false>},
        {"overlap/right/width", true, "f", true, OVERLAP_RANGE,
         "Width of the overlap with the projector on the right, of the canvas width",
         bind_overlap_width<false>, overlap_width_value<false>},
        {"overlap/bottom/linked", true, "T", true, std::nullopt,
         "The overlap with the projector below linked: one fade, curve and black lift",
         bind_overlap_link<true>, overlap_linked_value<true>},
        {"overlap/bottom/width", true, "f", true, OVERLAP_RANGE,
         "Height of the overlap with the projector below, of the canvas height",
         bind_overlap_width<true>, overlap_width_value<true>},
    };
    return table;
}

// For example, id 3 gives the root followed by "/output/3/".
std::string output_prefix(std::uint64_t id) {
    return std::string(REMOTE_ROOT) + "/output/" + std::to_string(id) + "/";
}

// The command an address names, and the output's id for per-output commands (0 otherwise).
struct Target {
    const Command* command = nullptr;
    std::uint64_t output = 0;
};

// Every address the space holds now, with what it names.
std::vector<std::pair<std::string, Target>> every_address(const App& app) {
    // Per-output commands are listed once for each output in the project, so the addresses follow
    // the outputs as they are now.
    std::vector<std::pair<std::string, Target>> all;
    for (const Command& command : commands()) {
        if (!command.per_output) {
            all.push_back(
                {std::string(REMOTE_ROOT) + "/" + std::string(command.path), {&command, 0}});
            continue;
        }
        for (const Output& output : app.project.outputs)
            all.push_back(
                {output_prefix(output.id) + std::string(command.path), {&command, output.id}});
    }
    return all;
}

// What an address or address pattern names; none when it names nothing.
std::vector<Target> targets(const App& app, std::string_view address) {
    std::vector<Target> found;
    // A pattern is matched against every current address and may name several targets. A plain
    // address is parsed directly instead.
    if (osc::is_pattern(address)) {
        for (const auto& [path, target] : every_address(app))
            if (osc::pattern_matches(address, path))
                found.push_back(target);
        return found;
    }
    const std::string root = std::string(REMOTE_ROOT) + "/";
    if (!address.starts_with(root))
        return found;
    address.remove_prefix(root.size());
    std::uint64_t output = 0;
    // "output/" has 7 characters. Then come the id's digits and a "/": "output/12/curve" names
    // output 12 and "curve", while "output/x/curve" names nothing.
    const bool per_output = address.starts_with("output/");
    if (per_output) {
        address.remove_prefix(7);
        const auto parsed =
            std::from_chars(address.data(), address.data() + address.size(), output);
        if (parsed.ec != std::errc() || parsed.ptr == address.data() || *parsed.ptr != '/')
            return found;
        address.remove_prefix(static_cast<std::size_t>(parsed.ptr - address.data()) + 1);
        // An id that no output has names nothing, and the request is answered "No such address."
        if (!std::any_of(app.project.outputs.begin(), app.project.outputs.end(),
                         [&](const Output& o) { return o.id == output; }))
            return found;
    }
    // A per-output path is only found under an output, and a global one only at the root. So
    // "/lumivane/curve" names nothing.
    for (const Command& command : commands())
        if (command.per_output == per_output && command.path == address)
            found.push_back({&command, output});
    return found;
}

// The fields are: the output state's banner text, project name, unsaved, outputs running,
// projector count and status text (empty when none).
osc::Message status_reply(const App& app) {
    return {std::string(REMOTE_ROOT) + "/status",
            {std::string(banner_text(app.output_state())), app.project_name(), app.unsaved(),
             app.run.outputs_active, static_cast<std::int32_t>(app.project.outputs.size()),
             app.console.status.value_or("")}};
}

// Where the status goes: the sender, or the UDP port the request names at the sender's address.
RemoteSender status_destination(const RemoteSender& sender, const osc::Message& request) {
    // Only a UDP sender can be redirected, and only to a port from 1 to 65535 at its own address.
    // For example, "status 9000" from port 50000 is answered on port 9000. Any other argument
    // leaves the reply going to the sender.
    RemoteSender to = sender;
    if (to.transport == RemoteTransport::Udp && request.arguments.size() == 1)
        if (const auto* port = std::get_if<std::int32_t>(&request.arguments[0]);
            port && *port > 0 && *port <= 65535)
            to.endpoint.port = static_cast<std::uint16_t>(*port);
    return to;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Requests

std::vector<RemoteReply> App::apply_remote_request(const RemoteRequest& request) {
    std::vector<RemoteReply> replies;
    const std::string sender = net::endpoint_text(request.sender.endpoint);
    remote.last_sender = sender;
    // Keeps only the newest REMOTE_LOG_LIMIT entries and drops the oldest first.
    const auto log = [&](std::string text, std::optional<std::string> error) {
        remote.recent.push_back({sender, std::move(text), std::move(error)});
        while (remote.recent.size() > REMOTE_LOG_LIMIT)
            remote.recent.pop_front();
    };
    // The error reply goes back to the sender and carries the refused message's address and the
    // reason.
    const auto refuse = [&](const osc::Message& message, const std::string& reason) {
        replies.push_back(
            {request.sender, {std::string(ERROR_REPLY_ADDRESS), {message.address, reason}}});
        log(describe_message(message), reason);
    };
    if (request.refused) {
        log("(malformed packet)", *request.refused);  // the server has answered it
        return replies;
    }

    // Every message is checked before any is applied: a bundle with one bad message changes
    // nothing.
    struct Bound {
        const osc::Message* message;
        const Command* command;
        Change change;
    };
    std::vector<Bound> bound;
    bool refused = false;
    // Each target of a message is bound on its own, and every one of them is checked. One refused
    // target refuses the message, and so the whole bundle.
    for (const osc::Message& message : request.messages) {
        const std::vector<Target> named = targets(*this, message.address);
        if (named.empty()) {
            refuse(message, "No such address.");
            refused = true;
        }
        for (const Target& target : named) {
            auto change = target.command->bind(*this, target.output, message.arguments);
            if (!change) {
                refuse(message, change.error());
                refused = true;
                continue;
            }
            bound.push_back({&message, target.command, std::move(change).value()});
        }
    }
    // Nothing is applied. The messages that did bind are logged, so the log shows why they had no
    // effect.
    if (refused) {
        for (const Bound& b : bound)
            log(describe_message(*b.message),
                "Not applied: another message of its bundle was refused.");
        return replies;
    }

    bool edited = false;
    // Changes run in message order and each sees the state the earlier ones left. A change refused
    // at this point is answered, but the others still apply.
    for (const Bound& b : bound) {
        const Status done = b.change(*this);
        if (!done) {
            refuse(*b.message, done.error());
            continue;
        }
        ++remote.applied_messages;
        edited = edited || b.command->edits_project;
        log(describe_message(*b.message), std::nullopt);
        // Built after the earlier messages of the bundle have run, so the reply reflects them.
        if (b.command->path == "status")
            replies.push_back(
                {status_destination(request.sender, *b.message), status_reply(*this)});
    }
    // Each request that edits the project is one undo step of its own, the other side of a
    // linked overlap included.
    if (edited) {
        // Recorded once per request, however many of its messages edited the project.
        linked_shapes_ = keep_links(project, linked_shapes_);
        edit_history_.record(project);
    }
    // A frame is asked for even when nothing changed, so the console shows the new log entries.
    host_.request_repaint(std::chrono::milliseconds{0});
    return replies;
}

std::vector<RemoteNode> App::remote_nodes() const {
    std::vector<RemoteNode> nodes;
    // Every node takes requests. A node is readable when its row has a value function, and for the
    // source and fit addresses its choices are the label lists.
    const auto node = [](std::string path, const Command& command,
                         std::vector<osc::Argument> value) {
        RemoteNode n{std::move(path),
                     std::string(command.type),
                     command.value != nullptr,
                     true,  // every address takes requests
                     command.range,
                     {},
                     std::move(value),
                     std::string(command.description)};
        if (command.path == "source")
            n.choices.assign(source_kind_labels.begin(), source_kind_labels.end());
        if (command.path == "fit")
            n.choices.assign(fit_mode_labels.begin(), fit_mode_labels.end());
        return n;
    };
    // The per-output expansion matches every_address, so discovery lists the same addresses that
    // requests resolve.
    for (const Command& command : commands()) {
        if (!command.per_output) {
            nodes.push_back(
                node(std::string(REMOTE_ROOT) + "/" + std::string(command.path), command,
                     command.value ? command.value(*this, nullptr) : std::vector<osc::Argument>{}));
            continue;
        }
        for (const Output& output : project.outputs)
            nodes.push_back(
                node(output_prefix(output.id) + std::string(command.path), command,
                     command.value ? command.value(*this, &output) : std::vector<osc::Argument>{}));
    }
    return nodes;
}

void App::handle_remote_requests() {
    if (!remote_server_)
        return;
    // Each request's replies go out before the next request is applied.
    for (const RemoteRequest& request : remote_server_->take_requests())
        for (RemoteReply& reply : apply_remote_request(request))
            remote_server_->reply(std::move(reply));
    // The console changes values too: discovery gets the space as it is at every frame.
    if (query_server_)
        query_server_->publish(remote_nodes());
}

// Both servers are stopped and the remote state cleared first, so calling again restarts with the
// new options. Disabled options leave everything off.
void App::configure_remote(RemoteOptions options) {
    query_server_.reset();
    remote_server_.reset();
    remote.running = false;
    remote.query_port = 0;
    remote.error.reset();
    remote.options = std::move(options);
    if (!remote.options.enabled)
        return;
    auto started = RemoteServer::start(remote.options.settings, host_.waker());
    if (!started) {
        remote.error = started.error();
        return set_status("Remote control could not start. " + started.error(), true);
    }
    remote_server_ = std::move(started).value();
    remote.running = true;
    remote.port = remote_server_->port();
    // Discovery listens on the next port (any free one when the OSC port was chosen freely);
    // remote control works without it.
    const std::uint16_t query_port =
        remote.options.settings.port == 0 ? 0 : static_cast<std::uint16_t>(remote.port + 1);
    auto query =
        OscQueryServer::start(remote.options.settings.listen_address, query_port, remote.port);
    // A discovery failure is reported as a plain status, and remote control keeps running.
    if (!query)
        return set_status("Remote control runs without discovery. " + query.error(), false);
    query_server_ = std::move(query).value();
    // The space is published at once, so discovery has it before the first frame runs
    // handle_remote_requests.
    query_server_->publish(remote_nodes());
    remote.query_port = query_server_->port();
}

}  // namespace lumivane
