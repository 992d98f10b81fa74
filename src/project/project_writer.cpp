// Writing a project document directly into text, in the file's key order and pretty layout,
// without building a JSON tree of the whole project first.

#include <charconv>
#include <cmath>
#include <string>

#include "project/blend_map.h"
#include "project/project_file.h"

namespace lumivane {
namespace {

// Linear, and any unlisted value, fall through to "Linear".
const char* interpolation_name(Interpolation interpolation) {
    switch (interpolation) {
        case Interpolation::Curved:
            return "Curved";
        case Interpolation::Perspective:
            return "Perspective";
        case Interpolation::Linear:
            break;
    }
    return "Linear";
}

// Streams JSON text with two spaces of indentation per open container. Callers must pair each
// begin with its end, and put key() before every object member. first_ keeps one flag per open
// container, and element() uses it to decide on commas and line breaks.
class PrettyWriter {
  public:
    explicit PrettyWriter(std::size_t expected_bytes) { out_.reserve(expected_bytes); }

    // Moves the text out, so it belongs after the last end call.
    std::string take() { return std::move(out_); }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // Names are written without escaping, so they must be plain literals. after_key_ makes the
    // next value follow on the same line after ": ".
    void key(const char* name) {
        element();
        out_ += '"';
        out_ += name;
        out_ += "\": ";
        after_key_ = true;
    }

    void value(std::uint64_t number) {
        element();
        // 24 bytes cover the 20 digits of the largest 64-bit value.
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, number);
        out_.append(digits, result.ptr);
    }

    void value(float number) {
        element();
        // JSON has no NaN or infinity, so these are written as null.
        if (!std::isfinite(number)) {
            out_ += "null";
            return;
        }
        char digits[32];
        const auto result = std::to_chars(digits, digits + sizeof digits, number);
        const std::string_view text(digits, static_cast<std::size_t>(result.ptr - digits));
        out_ += text;
        // Whole values get ".0" so they read back as non-integer numbers: 1.0f prints "1" and is
        // written "1.0". Forms with an exponent or a point are left as they are.
        if (text.find_first_of(".e") == std::string_view::npos)
            out_ += ".0";
    }

    // Shortest text that reads back as the same double.
    void value(double number) {
        // Unlike the float overload, no ".0" is appended, so 2.0 is written as "2".
        element();
        char digits[32];
        const auto result = std::to_chars(digits, digits + sizeof digits, number);
        out_.append(digits, result.ptr);
    }

    void value(bool flag) {
        element();
        out_ += flag ? "true" : "false";
    }

    void null() {
        element();
        out_ += "null";
    }

    // Escaped one byte at a time. Bytes of 0x80 and above pass unchanged, so UTF-8 text is kept as
    // it is.
    void value(const std::string& text) {
        element();
        out_ += '"';
        for (char c : text)
            escape(c);
        out_ += '"';
    }

    void value(Interpolation interpolation) {
        // Written as the name string, such as "Curved".
        value(std::string(interpolation_name(interpolation)));
    }

    // A point becomes a two-element array [x, y] that opens and closes like any other container.
    void value(Vec2 point) {
        begin_array();
        value(point.x);
        value(point.y);
        end_array();
    }

  private:
    // Starts a member or element: a comma after its predecessor, then a new indented line.
    void element() {
        // A value straight after a key stays on the key's line. At top level, with no open
        // container, nothing is added. A second member at depth 1 gets ",\n  ".
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!first_.empty()) {
            if (!first_.back())
                out_ += ',';
            first_.back() = false;
            new_line(first_.size());
        }
    }

    // element() runs before the push, so the bracket is placed as an element of its parent
    // container.
    void open(char bracket) {
        element();
        out_ += bracket;
        first_.push_back(true);
    }

    // Must follow a matching open. An empty container closes on its own line as "[]" or "{}";
    // otherwise the bracket goes on a new line at the parent's depth.
    void close(char bracket) {
        const bool empty = first_.back();
        first_.pop_back();
        if (!empty)
            new_line(first_.size());
        out_ += bracket;
    }

    void new_line(std::size_t depth) {
        out_ += '\n';
        out_.append(2 * depth, ' ');
    }

    void escape(char c) {
        switch (c) {
            case '"':
                out_ += "\\\"";
                return;
            case '\\':
                out_ += "\\\\";
                return;
            case '\b':
                out_ += "\\b";
                return;
            case '\f':
                out_ += "\\f";
                return;
            case '\n':
                out_ += "\\n";
                return;
            case '\r':
                out_ += "\\r";
                return;
            case '\t':
                out_ += "\\t";
                return;
            default:
                break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            static constexpr char HEX[] = "0123456789abcdef";
            out_ += "\\u00";
            out_ += HEX[byte >> 4];
            out_ += HEX[byte & 0xF];
            return;
        }
        out_ += c;
    }

    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written into it yet
    // Set by key() and cleared by the next element().
    bool after_key_ = false;
};

// Keys are written in the order points, triangles, grid, interpolation; each vertex is an object
// holding a position and a uv pair.
void write_mesh(PrettyWriter& w, const Mesh& mesh) {
    w.begin_object();
    w.key("points");
    w.begin_array();
    for (const Vertex& vertex : mesh.points) {
        w.begin_object();
        w.key("position");
        w.value(vertex.position);
        w.key("uv");
        w.value(vertex.uv);
        w.end_object();
    }
    w.end_array();
    w.key("triangles");
    w.begin_array();
    for (const Triangle& triangle : mesh.triangles) {
        w.begin_array();
        for (std::uint32_t index : triangle)
            w.value(std::uint64_t{index});
        w.end_array();
    }
    w.end_array();
    w.key("grid");
    w.begin_array();
    w.value(mesh.grid[0]);
    w.value(mesh.grid[1]);
    w.end_array();
    w.key("interpolation");
    w.value(mesh.interpolation);
    w.end_object();
}

// Each value goes through the float overload, so whole values gain ".0" and non-finite ones become
// null.
void write_floats(PrettyWriter& w, const std::array<float, 4>& values) {
    w.begin_array();
    for (float value : values)
        w.value(value);
    w.end_array();
}

void write_floats(PrettyWriter& w, const std::array<float, 3>& values) {
    w.begin_array();
    for (float value : values)
        w.value(value);
    w.end_array();
}

// Only a project that corrects colour writes these keys, so one that does not stays version 2.
void write_colour(PrettyWriter& w, const Output& output) {
    if (!has_colour_correction(output))
        return;
    w.key("gain");
    w.value(output.gain);
    w.key("gamma");
    w.value(output.gamma);
    w.key("channel_gain");
    write_floats(w, output.channel_gain);
    w.key("channel_black");
    write_floats(w, output.channel_black);
}

// A lift version 2 can say is its "black_offset"; any other is written per channel (version 3).
void write_black_lift(PrettyWriter& w, const Output& output) {
    if (has_plain_black_offset(output)) {
        w.key("black_offset");
        w.value(output.black_lift[0]);
        return;
    }
    w.key("black_lift");
    write_floats(w, output.black_lift);
    // A softness of zero or less is left out; it is only written together with the per-channel
    // lift.
    if (output.black_lift_softness > 0.0f) {
        w.key("black_lift_softness");
        w.value(output.black_lift_softness);
    }
}

// Only an output with a feathered or inverted boundary writes its styles (version 3).
void write_boundary_styles(PrettyWriter& w, const Output& output) {
    if (has_plain_boundaries(output))
        return;
    w.key("boundary_styles");
    w.begin_array();
    for (const BoundaryStyle& style : output.boundary_styles) {
        w.begin_object();
        w.key("feather");
        w.value(style.feather);
        w.key("invert");
        w.value(style.invert);
        w.end_object();
    }
    w.end_array();
}

// Only an output with a blend map writes this key, so one without stays version 2.
void write_blend_map(PrettyWriter& w, const Output& output) {
    if (!output.blend_map)
        return;
    w.key("blend_map");
    w.begin_object();
    w.key("width");
    w.value(std::uint64_t{output.blend_map->width});
    w.key("height");
    w.value(std::uint64_t{output.blend_map->height});
    w.key("values");
    // The map's values are written as one string produced by encode_blend_values.
    w.value(encode_blend_values(*output.blend_map));
    w.end_object();
}

// The call order here fixes the file's key order. Black lift and colour come after "curve", and
// the optional styles and blend map come last.
void write_output(PrettyWriter& w, const Output& output) {
    w.begin_object();
    w.key("id");
    w.value(output.id);
    w.key("name");
    w.value(output.name);
    w.key("display");
    // The "display" key is always present, holding null when no display is set.
    if (output.display) {
        w.value(*output.display);
    } else {
        w.null();
    }
    w.key("enabled");
    w.value(output.enabled);
    w.key("mesh");
    write_mesh(w, output.mesh);
    w.key("crop");
    write_floats(w, output.crop);
    w.key("edges");
    write_floats(w, output.edges);
    w.key("curve");
    w.value(output.curve);
    write_black_lift(w, output);
    write_colour(w, output);
    w.key("mask_enabled");
    w.value(output.mask_enabled);
    w.key("mask_interpolation");
    w.value(output.mask_interpolation);
    w.key("boundaries");
    w.begin_array();
    for (const Polygon& polygon : output.boundaries) {
        w.begin_array();
        for (const Vec2& point : polygon)
            w.value(point);
        w.end_array();
    }
    w.end_array();
    write_boundary_styles(w, output);
    write_blend_map(w, output);
    w.end_object();
}

// Stretch and unlisted values give "Stretch"; write_layout never writes Stretch, because it is the
// default.
const char* fit_name(FitMode fit) {
    switch (fit) {
        case FitMode::FitInside:
            return "FitInside";
        case FitMode::FillAndCrop:
            return "FillAndCrop";
        case FitMode::Stretch:
            break;
    }
    return "Stretch";
}

// Only what differs from the defaults is written, so a project without a canvas, fit or link
// stays version 2.
void write_layout(PrettyWriter& w, const ContentLayout& layout) {
    // The canvas is written as [width, height].
    if (layout.canvas) {
        w.key("canvas");
        w.begin_array();
        w.value(std::uint64_t{layout.canvas->width});
        w.value(std::uint64_t{layout.canvas->height});
        w.end_array();
    }
    if (layout.fit != FitMode::Stretch) {
        w.key("fit");
        w.value(std::string(fit_name(layout.fit)));
    }
    if (layout.links.empty())
        return;
    w.key("links");
    w.begin_array();
    for (const OverlapLink& link : layout.links) {
        w.begin_object();
        w.key("first");
        w.value(link.first);
        w.key("second");
        w.value(link.second);
        w.key("vertical");
        w.value(link.vertical);
        w.end_object();
    }
    w.end_array();
}

// An empty optional writes neither key nor value.
void write_optional(PrettyWriter& w, const char* key, const std::optional<double>& value) {
    if (!value)
        return;
    w.key(key);
    w.value(*value);
}

// Written in the form SourceReader's mode() and controls() accept: the rate as [numerator,
// denominator], and only the controls that are set.
void write_video_input(PrettyWriter& w, const ProjectSource& source) {
    if (const auto& mode = source.mode) {
        w.key("mode");
        w.begin_object();
        w.key("width");
        w.value(std::uint64_t{mode->width});
        w.key("height");
        w.value(std::uint64_t{mode->height});
        w.key("rate");
        w.begin_array();
        w.value(std::uint64_t{mode->rate_numerator});
        w.value(std::uint64_t{mode->rate_denominator});
        w.end_array();
        w.key("format");
        w.value(mode->format);
        w.end_object();
    }
    const VideoInputControls& controls = source.controls;
    // Controls with all three members empty mean automatic, which the reader also assumes when
    // "controls" is absent, so the key is omitted.
    if (controls == VideoInputControls{})
        return;
    w.key("controls");
    w.begin_object();
    write_optional(w, "exposure_ms", controls.exposure_ms);
    write_optional(w, "gain", controls.gain);
    if (controls.white_balance_kelvin) {
        w.key("white_balance_kelvin");
        w.value(std::uint64_t{*controls.white_balance_kelvin});
    }
    w.end_object();
}

// Only a project that keeps its source writes this key, so one that does not stays version 2.
void write_source(PrettyWriter& w, const Project& project) {
    if (!project.source)
        return;
    const ProjectSource& source = *project.source;
    w.key("source");
    w.begin_object();
    w.key("kind");
    w.value(std::string(source_choice_key(source.choice)));
    w.key(source_name_key(source.choice));
    w.value(source.name);
    if (source.choice == SourceChoice::VideoInput)
        write_video_input(w, source);
    w.key("capture_rate");
    w.value(std::uint64_t{source.capture_rate});
    w.key("capture_cursor");
    w.value(source.capture_cursor);
    w.end_object();
}

// Roughly what the pretty layout spends per item, so the text is allocated once.
std::size_t expected_bytes(const Project& project) {
    // A low estimate only costs extra reallocations. One output with an empty name, 4 points, 2
    // triangles and nothing else comes to 64 + 1024 + 960 + 192 = 2240 bytes.
    std::size_t bytes = 64 + project.layout.links.size() * 96;
    for (const Output& output : project.outputs) {
        bytes += 1024 + output.name.size() + output.mesh.points.size() * 240 +
                 output.mesh.triangles.size() * 96;
        for (const Polygon& polygon : output.boundaries)
            bytes += 16 + polygon.size() * 72;
        if (output.blend_map)
            bytes += 128 + output.blend_map->values->size();
    }
    return bytes;
}

}  // namespace

// The top-level keys are version, outputs, then any layout keys and source. The text ends at the
// closing brace, with no trailing newline.
std::string format_project(const Project& project) {
    PrettyWriter w(expected_bytes(project));
    w.begin_object();
    w.key("version");
    w.value(std::uint64_t{file_version(project)});
    w.key("outputs");
    w.begin_array();
    for (const Output& output : project.outputs)
        write_output(w, output);
    w.end_array();
    write_layout(w, project.layout);
    write_source(w, project);
    w.end_object();
    return w.take();
}

}  // namespace lumivane
