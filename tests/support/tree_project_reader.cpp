// The project reader as it was before it read in one pass: nlohmann-json parses the document into a
// compact tree that remembers where each value ended, then the tree is decoded into a Project. Kept
// for the tests, the fuzz target and the benchmark as the reference the one-pass reader must match.

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "support/tree_project_reader.h"
#include "base/quoted.h"

#include "project/blend_map.h"
#include "project/json_lexer_hooks.h"
#include "project/project_file.h"

namespace lumivane {
namespace {

// Parses a project document in two stages. nlohmann's SAX parser drives TreeBuilder, which records
// every value as a Node in one flat vector in document order. Decoder then walks that tree to fill
// a Project, throwing DecodeError at the first bad value. Each node keeps the byte offsets where
// it began and ended, so every message can point at its place in the document. The builder and the
// iterators share one pointer to the furthest byte read, and that pointer is where the offsets
// come from. parse_project_with_tree then applies the version rules, fills default boundaries and
// validates the result.
constexpr std::size_t MAX_NESTING = 128;
// Marks a node that has no member name or no string; it must never be used to index Tree::strings.
constexpr std::uint32_t NO_STRING = std::numeric_limits<std::uint32_t>::max();

using json_hooks::CountingIterator;

// Unsigned and Signed stay apart as the parser reports them; number() and unsigned_integer()
// accept both kinds wherever the value allows.
enum class Kind : std::uint8_t { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

// One value; a container's children follow it directly and `end` is one past its last descendant.
// Indices and offsets fit 32 bits because a document is at most MAX_FILE_BYTES long.
struct Node {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint32_t key = NO_STRING;  // the member name, for values inside an object
    // Index one past the last descendant. For a leaf it is the leaf's own index plus one; for a
    // container it is set when the container closes.
    std::uint32_t end = 0;
    std::uint32_t offset = 0;        // bytes read when the value was complete
    std::uint32_t begin = 0;         // bytes read when the value began (a container's opening)
    std::uint32_t text = NO_STRING;  // the string, for strings
    union {                          // the number, as `kind` says
        std::uint64_t unsigned_value = 0;
        std::int64_t signed_value;
        double number;
    };
};

// Pretty documents spend well over this many bytes per value; reserving for it avoids regrowing.
constexpr std::size_t BYTES_PER_NODE_ESTIMATE = 16;

// index 0 of nodes is the top-level value, and strings holds both member names and string values,
// referred to by index from Node::key and Node::text.
struct Tree {
    std::vector<Node> nodes;
    std::vector<std::string> strings;
};

// Builds the tree from parser events; refuses duplicate keys and nesting deeper than MAX_NESTING.
class TreeBuilder {
  public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    // furthest points at the pointer that the CountingIterators advance; each event measures its
    // offset from begin to wherever that pointer is at the time.
    TreeBuilder(Tree& tree, const char* begin, const char* const* furthest)
        : tree_(tree), begin_(begin), furthest_(furthest) {}

    // Empty unless an event refused the document; parse_project_with_tree substitutes a generic
    // text when parsing failed and this is empty.
    const std::string& error() const { return error_; }

    // Every value event appends a leaf through add() and then fills the field its kind uses;
    // returning false from any event stops the parse.
    bool null() { return add(Kind::Null); }
    bool boolean(bool value) {
        if (!add(Kind::Boolean))
            return false;
        tree_.nodes.back().boolean = value;
        return true;
    }
    bool number_integer(number_integer_t value) {
        if (!add(Kind::Signed))
            return false;
        tree_.nodes.back().signed_value = value;
        return true;
    }
    bool number_unsigned(number_unsigned_t value) {
        if (!add(Kind::Unsigned))
            return false;
        tree_.nodes.back().unsigned_value = value;
        return true;
    }
    bool number_float(number_float_t value, const string_t&) {
        if (!add(Kind::Float))
            return false;
        tree_.nodes.back().number = value;
        return true;
    }
    bool string(string_t& value) {
        if (!add(Kind::String))
            return false;
        tree_.nodes.back().text = store(std::move(value));
        return true;
    }
    // Binary values are refused with a positioned message, which keeps the tree to JSON kinds.
    bool binary(binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(Kind::Object); }
    bool start_array(std::size_t) { return open(Kind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Names are checked against the set of the innermost open container, so the same name may
    // appear in sibling or nested objects. The stored index waits in pending_key_ until the
    // member's value is added.
    bool key(string_t& name) {
        if (!keys_.back().insert(name).second)
            return fail("duplicate key " + quoted_in_message(name));
        pending_key_ = store(std::move(name));
        return true;
    }
    // Replaces any earlier message with the parser's own text and stops the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) {
        error_ = parser_failure_text(failure.what());
        return false;
    }

  private:
    // Bytes consumed so far, as the shared pointer says at the moment of the call.
    std::size_t offset() const { return static_cast<std::size_t>(*furthest_ - begin_); }

    // Builds the message from the text read so far and its length, then returns false so the
    // parser stops.
    bool fail(const std::string& problem) {
        error_ = at_position(std::string_view(begin_, offset()), offset(), problem);
        return false;
    }

    // Returns the new string's index; equal strings are stored again, not shared.
    std::uint32_t store(std::string text) {
        tree_.strings.push_back(std::move(text));
        return static_cast<std::uint32_t>(tree_.strings.size() - 1);
    }

    // A new node starts as a leaf: end is its own index plus one, and begin and offset are both
    // the current position. The pending key is consumed here, so a following array element gets
    // NO_STRING.
    bool add(Kind kind) {
        Node node;
        node.kind = kind;
        node.key = pending_key_;
        node.offset = static_cast<std::uint32_t>(offset());
        node.begin = node.offset;
        node.end = static_cast<std::uint32_t>(tree_.nodes.size() + 1);
        pending_key_ = NO_STRING;
        tree_.nodes.push_back(node);
        return true;
    }

    // Depth is checked before the node is added: with 128 containers already open, the 129th
    // fails. Arrays get a key set too, so that open_ and keys_ stay in step for close().
    bool open(Kind kind) {
        if (open_.size() >= MAX_NESTING)
            return fail("nesting deeper than " + std::to_string(MAX_NESTING) + " levels");
        add(kind);
        open_.push_back(tree_.nodes.size() - 1);
        keys_.emplace_back();
        return true;
    }

    // Finishes the innermost container. end becomes the node count, which covers all descendants,
    // and offset moves to the closing position while begin keeps the opening.
    bool close() {
        Node& node = tree_.nodes[open_.back()];
        node.end = static_cast<std::uint32_t>(tree_.nodes.size());
        node.offset = static_cast<std::uint32_t>(offset());
        open_.pop_back();
        keys_.pop_back();
        return true;
    }

    Tree& tree_;
    const char* begin_;
    const char* const* furthest_;
    // Indices of the containers still open, innermost last.
    std::vector<std::size_t> open_;
    // Member names seen so far in each open container, parallel to open_.
    std::vector<std::unordered_set<std::string>> keys_;
    // Key index awaiting the next value's node, or NO_STRING.
    std::uint32_t pending_key_ = NO_STRING;
    std::string error_;
};

// Thrown inside the decoder only, caught in parse_project: carries a finished one-line message.
struct DecodeError {
    std::string message;
};

// Reads typed values out of the tree for one document. Failed checks throw DecodeError, so
// decoding stops at the first problem. It also keeps the project version and where format version
// 3 values first appear.
class Decoder {
  public:
    Decoder(const Tree& tree, std::string_view document) : tree_(tree), document_(document) {}

    // The version is read first and kept in version_ because output() and mesh() use it to decide
    // what to keep. source is read only for EXTENDED_PROJECT_VERSION and is otherwise skipped
    // without any check. The root must be an object so that member() can read its keys.
    Project project(std::size_t root) {
        expect(root, Kind::Object, "the project", " must be an object");
        Project project;
        project.version = narrow_u32(required(root, "version"), "\"version\"");
        version_ = project.version;
        const std::size_t outputs = required(root, "outputs");
        expect(outputs, Kind::Array, "\"outputs\"", " must be an array of outputs");
        for (std::size_t child : children(outputs))
            project.outputs.push_back(output(child));
        project.layout = layout(root);
        if (const auto found = member(root, "source");
            found && version_ == EXTENDED_PROJECT_VERSION)
            project.source = source(*found);
        return project;
    }

  private:
    // A range over a container's direct children; the iterator hops by each child's end and so
    // skips grandchildren. For [1,[2,3]] the nodes are 0 outer, 1, 2 inner, 3 and 4. children(0)
    // visits 1, then goes to nodes[1].end = 2, then to nodes[2].end = 5, which equals stop.
    struct Children {
        const Tree* tree;
        std::size_t first;
        std::size_t stop;
        struct Iterator {
            const Tree* tree;
            std::size_t at;
            std::size_t operator*() const { return at; }
            Iterator& operator++() {
                at = tree->nodes[at].end;
                return *this;
            }
            bool operator!=(const Iterator& other) const { return at != other.at; }
        };
        Iterator begin() const { return {tree, first}; }
        Iterator end() const { return {tree, stop}; }
    };

    // The first child sits right after the container and the range stops at its end; for a leaf
    // the range is empty.
    Children children(std::size_t node) const { return {&tree_, node + 1, tree_.nodes[node].end}; }

    // Walks the children once; used only to reserve vectors before they are filled.
    std::size_t count(std::size_t node) const {
        std::size_t n = 0;
        for (std::size_t child : children(node)) {
            (void)child;
            ++n;
        }
        return n;
    }

    // Containers report at their closing offset, because close() overwrote offset.
    [[noreturn]] void fail(std::size_t node, std::string_view what,
                           std::string_view problem) const {
        throw DecodeError{at_position(document_, tree_.nodes[node].offset,
                                      std::string(what) + std::string(problem))};
    }

    // Messages are put together only on failure: decoding a large project checks many values.
    void expect(std::size_t node, Kind kind, std::string_view what,
                std::string_view requirement) const {
        if (tree_.nodes[node].kind != kind)
            fail(node, what, requirement);
    }

    // A linear search of direct children. The node must be an Object, since array elements have
    // key NO_STRING and would index strings out of range. Duplicate names were refused while
    // building, so the first match is the only one.
    std::optional<std::size_t> member(std::size_t object, std::string_view name) const {
        for (std::size_t child : children(object)) {
            if (tree_.strings[tree_.nodes[child].key] == name)
                return child;
        }
        return std::nullopt;
    }

    // A missing key is reported at the object's position; fail() never returns, so control never
    // runs off the end.
    std::size_t required(std::size_t object, std::string_view name) const {
        if (std::optional<std::size_t> found = member(object, name))
            return *found;
        fail(object, "missing key \"" + std::string(name), "\"");
    }

    // Accepts non-negative integers whether they arrived as Unsigned or Signed; floats such as
    // 1.0, and negative integers, fail.
    std::uint64_t unsigned_integer(std::size_t node, std::string_view what) const {
        const Node& value = tree_.nodes[node];
        if (value.kind == Kind::Unsigned)
            return value.unsigned_value;
        if (value.kind == Kind::Signed && value.signed_value >= 0)
            return static_cast<std::uint64_t>(value.signed_value);
        fail(node, what, " must be a non-negative integer");
    }

    // Example: 4294967295 passes, 4294967296 fails as out of range, and -1 already fails in
    // unsigned_integer.
    std::uint32_t narrow_u32(std::size_t node, std::string_view what) const {
        const std::uint64_t value = unsigned_integer(node, what);
        if (value > std::numeric_limits<std::uint32_t>::max())
            fail(node, what, " is out of range");
        return static_cast<std::uint32_t>(value);
    }

    // Integers are widened to double before narrowing. For example, 1e39 becomes +infinity and
    // -1e39 becomes -infinity.
    float number(std::size_t node, std::string_view what) const {
        const Node& value = tree_.nodes[node];
        double wide = 0.0;
        if (value.kind == Kind::Float) {
            wide = value.number;
        } else if (value.kind == Kind::Unsigned) {
            wide = static_cast<double>(value.unsigned_value);
        } else if (value.kind == Kind::Signed) {
            wide = static_cast<double>(value.signed_value);
        } else {
            fail(node, what, " must be a number");
        }
        // Beyond the float32 range the value becomes infinite (and fails validation) rather than
        // undefined.
        if (std::fabs(wide) > static_cast<double>(std::numeric_limits<float>::max())) {
            return wide < 0 ? -std::numeric_limits<float>::infinity()
                            : std::numeric_limits<float>::infinity();
        }
        return static_cast<float>(wide);
    }

    bool boolean(std::size_t node, std::string_view what) const {
        expect(node, Kind::Boolean, what, " must be true or false");
        return tree_.nodes[node].boolean;
    }

    // The returned reference points into the tree, so it is valid only while the tree lives.
    const std::string& text(std::size_t node, std::string_view what) const {
        expect(node, Kind::String, what, " must be a string");
        return tree_.strings[tree_.nodes[node].text];
    }

    // perspective_allowed is true only for a mesh's interpolation. A "Perspective" there is
    // accepted but noted, so that parse_project_with_tree can reject it in version 2 documents.
    Interpolation interpolation(std::size_t node, std::string_view what,
                                bool perspective_allowed = false) {
        const std::string& name = text(node, what);
        if (name == "Linear")
            return Interpolation::Linear;
        if (name == "Curved")
            return Interpolation::Curved;
        if (perspective_allowed && name == "Perspective") {
            note_extended(node);
            return Interpolation::Perspective;
        }
        if (perspective_allowed)
            fail(node, what, " must be \"Linear\", \"Curved\" or \"Perspective\"");
        fail(node, what, " must be \"Linear\" or \"Curved\"");
    }

    // Remembers the earliest value in the document that only format version 3 knows.
    void note_extended(std::size_t node) {
        // Offsets are document positions, so the smallest is the earliest whatever order the
        // outputs are decoded in.
        const std::size_t offset = tree_.nodes[node].offset;
        if (!first_extended_ || offset < *first_extended_)
            first_extended_ = offset;
    }

  public:
    // Empty when no value needed version 3.
    std::optional<std::size_t> first_extended() const { return first_extended_; }

  private:
    // The elements of an array that must have exactly N entries.
    template <std::size_t N>
    std::array<std::size_t, N> fixed_array(std::size_t node, std::string_view what,
                                           std::string_view requirement) const {
        expect(node, Kind::Array, what, requirement);
        std::array<std::size_t, N> elements{};
        std::size_t found = 0;
        for (std::size_t child : children(node)) {
            if (found == N)
                fail(node, what, requirement);
            elements[found++] = child;
        }
        if (found != N)
            fail(node, what, requirement);
        return elements;
    }

    // Each element goes through number(), so integers are allowed, and an element that is not a
    // number fails under the array's name.
    template <std::size_t N>
    std::array<float, N> numbers(std::size_t node, std::string_view what,
                                 std::string_view requirement) const {
        const std::array<std::size_t, N> elements = fixed_array<N>(node, what, requirement);
        std::array<float, N> values{};
        for (std::size_t i = 0; i < N; ++i)
            values[i] = number(elements[i], what);
        return values;
    }

    Vec2 point(std::size_t node, std::string_view what) const {
        const std::array<float, 2> xy = numbers<2>(node, what, " must be an array of 2 numbers");
        return {xy[0], xy[1]};
    }

    // position is read before uv, so a point missing both keys reports position.
    Vertex vertex(std::size_t node) const {
        expect(node, Kind::Object, "a mesh point", " must be an object");
        return {point(required(node, "position"), "\"position\""),
                point(required(node, "uv"), "\"uv\"")};
    }

    // grid values stay 64-bit while triangle corners are narrowed to 32 bits; corners are not
    // checked against the point count here. interpolation is the only place where "Perspective" is
    // allowed.
    Mesh mesh(std::size_t node) {
        expect(node, Kind::Object, "\"mesh\"", " must be an object");
        Mesh mesh;
        const std::size_t points = required(node, "points");
        expect(points, Kind::Array, "\"points\"", " must be an array of points");
        mesh.points.reserve(count(points));
        for (std::size_t child : children(points))
            mesh.points.push_back(vertex(child));

        const std::size_t triangles = required(node, "triangles");
        expect(triangles, Kind::Array, "\"triangles\"", " must be an array of triangles");
        mesh.triangles.reserve(count(triangles));
        for (std::size_t child : children(triangles)) {
            const std::array<std::size_t, 3> corners =
                fixed_array<3>(child, "a triangle", " must be an array of 3 point indices");
            mesh.triangles.push_back({narrow_u32(corners[0], "a point index"),
                                      narrow_u32(corners[1], "a point index"),
                                      narrow_u32(corners[2], "a point index")});
        }

        if (std::optional<std::size_t> grid = member(node, "grid")) {
            const std::array<std::size_t, 2> size =
                fixed_array<2>(*grid, "\"grid\"", " must be an array of 2 integers");
            mesh.grid = {unsigned_integer(size[0], "\"grid\""),
                         unsigned_integer(size[1], "\"grid\"")};
        }
        if (std::optional<std::size_t> found = member(node, "interpolation")) {
            mesh.interpolation = interpolation(*found, "\"interpolation\"", true);
        }
        return mesh;
    }

    // Absent keys leave the defaults. "Stretch" keeps whatever ContentLayout starts with, and any
    // other fit name fails.
    ContentLayout layout(std::size_t root) const {
        ContentLayout layout;
        if (std::optional<std::size_t> found = member(root, "canvas")) {
            const std::array<std::size_t, 2> size =
                fixed_array<2>(*found, "\"canvas\"", " must be an array of 2 integers");
            layout.canvas =
                ContentCanvas{narrow_u32(size[0], "\"canvas\""), narrow_u32(size[1], "\"canvas\"")};
        }
        if (std::optional<std::size_t> found = member(root, "fit")) {
            const std::string& name = text(*found, "\"fit\"");
            if (name == "FitInside")
                layout.fit = FitMode::FitInside;
            else if (name == "FillAndCrop")
                layout.fit = FitMode::FillAndCrop;
            else if (name != "Stretch")
                fail(*found, "\"fit\"", " must be \"Stretch\", \"FitInside\" or \"FillAndCrop\"");
        }
        if (std::optional<std::size_t> found = member(root, "links")) {
            // Each link needs first and second; vertical is optional.
            expect(*found, Kind::Array, "\"links\"", " must be an array of overlap links");
            for (std::size_t child : children(*found)) {
                expect(child, Kind::Object, "an overlap link", " must be an object");
                OverlapLink link;
                link.first = unsigned_integer(required(child, "first"), "the link's \"first\"");
                link.second = unsigned_integer(required(child, "second"), "the link's \"second\"");
                if (std::optional<std::size_t> vertical = member(child, "vertical"))
                    link.vertical = boolean(*vertical, "the link's \"vertical\"");
                layout.links.push_back(link);
            }
        }
        return layout;
    }

    // what names the outer key in messages, so "boundaries" and "masks" share this code; each
    // polygon point must be a pair of numbers.
    std::vector<Polygon> boundaries(std::size_t node, std::string_view what) const {
        expect(node, Kind::Array, what, " must be an array of polygons");
        std::vector<Polygon> polygons;
        polygons.reserve(count(node));
        for (std::size_t polygon_node : children(node)) {
            expect(polygon_node, Kind::Array, "a mask polygon", " must be an array of points");
            Polygon polygon;
            polygon.reserve(count(polygon_node));
            for (std::size_t point_node : children(polygon_node))
                polygon.push_back(point(point_node, "a mask point"));
            polygons.push_back(std::move(polygon));
        }
        return polygons;
    }

    Output output(std::size_t node) {
        expect(node, Kind::Object, "an output", " must be an object");
        Output output;
        output.id = unsigned_integer(required(node, "id"), "\"id\"");
        output.name = text(required(node, "name"), "\"name\"");
        // A null display counts as absent; any other non-string fails.
        if (std::optional<std::size_t> display = member(node, "display")) {
            if (tree_.nodes[*display].kind != Kind::Null)
                output.display = text(*display, "\"display\"");
        }
        output.enabled = boolean(required(node, "enabled"), "\"enabled\"");
        output.mesh = mesh(required(node, "mesh"));
        output.crop =
            numbers<4>(required(node, "crop"), "\"crop\"", " must be an array of 4 numbers");
        output.edges =
            numbers<4>(required(node, "edges"), "\"edges\"", " must be an array of 4 numbers");
        output.curve = number(required(node, "curve"), "\"curve\"");
        // black_offset sets all three channels to one value; a black_lift given as well then
        // overrides it.
        if (std::optional<std::size_t> found = member(node, "black_offset")) {
            output.black_lift.fill(number(*found, "\"black_offset\""));
        }
        // Version 2 never knew the per-channel lift.
        if (std::optional<std::size_t> found = member(node, "black_lift")) {
            // The array is read, and so must be well formed, even in version 2, where its values
            // are then dropped.
            const auto values =
                numbers<3>(*found, "\"black_lift\"", " must be an array of 3 numbers");
            if (version_ != PROJECT_VERSION)
                output.black_lift = {values[0], values[1], values[2]};
        }
        if (std::optional<std::size_t> found = member(node, "black_lift_softness"))
            output.black_lift_softness = number(*found, "\"black_lift_softness\"");
        if (std::optional<std::size_t> found = member(node, "gain"))
            output.gain = number(*found, "\"gain\"");
        if (std::optional<std::size_t> found = member(node, "gamma"))
            output.gamma = number(*found, "\"gamma\"");
        if (std::optional<std::size_t> found = member(node, "channel_gain")) {
            const auto values =
                numbers<3>(*found, "\"channel_gain\"", " must be an array of 3 numbers");
            output.channel_gain = {values[0], values[1], values[2]};
        }
        if (std::optional<std::size_t> found = member(node, "channel_black")) {
            const auto values =
                numbers<3>(*found, "\"channel_black\"", " must be an array of 3 numbers");
            output.channel_black = {values[0], values[1], values[2]};
        }
        if (std::optional<std::size_t> found = member(node, "mask_enabled")) {
            output.mask_enabled = boolean(*found, "\"mask_enabled\"");
        }
        if (std::optional<std::size_t> found = member(node, "mask_interpolation")) {
            output.mask_interpolation = interpolation(*found, "\"mask_interpolation\"");
        }
        const std::optional<std::size_t> boundaries_node = member(node, "boundaries");
        const std::optional<std::size_t> masks_node = member(node, "masks");
        // The two keys are alternative names for the same list; giving both fails at the masks
        // value.
        if (boundaries_node && masks_node)
            fail(*masks_node, "\"boundaries\" and \"masks\"", " both given");
        if (boundaries_node)
            output.boundaries = boundaries(*boundaries_node, "\"boundaries\"");
        if (masks_node)
            output.boundaries = boundaries(*masks_node, "\"masks\"");
        if (std::optional<std::size_t> found = member(node, "boundary_styles"))
            output.boundary_styles = boundary_styles(*found);
        // Version 2 ignores blend maps, as it did every key it did not know.
        if (std::optional<std::size_t> found = member(node, "blend_map");
            found && version_ != PROJECT_VERSION)
            output.blend_map = blend_map(*found);
        return output;
    }

    // feather and invert are optional, and other keys in a style are not looked at.
    std::vector<BoundaryStyle> boundary_styles(std::size_t node) {
        expect(node, Kind::Array, "\"boundary_styles\"", " must be an array of styles");
        std::vector<BoundaryStyle> styles;
        for (std::size_t style_node : children(node)) {
            expect(style_node, Kind::Object, "a boundary style", " must be an object");
            BoundaryStyle style;
            if (std::optional<std::size_t> found = member(style_node, "feather"))
                style.feather = number(*found, "\"feather\"");
            if (std::optional<std::size_t> found = member(style_node, "invert"))
                style.invert = boolean(*found, "\"invert\"");
            styles.push_back(style);
        }
        return styles;
    }

    // For an object, the text from the nearest '{' at or before begin up to the recorded end
    // offset is passed to parse_source with that offset; other kinds pass only the offset.
    // parse_source's error is thrown unchanged, as a finished message.
    ProjectSource source(std::size_t node) const {
        const Node& value = tree_.nodes[node];
        SourceValue where{value.offset, {}};
        if (value.kind == Kind::Object) {
            where.offset = document_.find_last_of('{', value.begin);
            where.object = document_.substr(where.offset, value.offset - where.offset);
        }
        Result<ProjectSource> read = parse_source(document_, where);
        if (!read)
            throw DecodeError{read.error()};
        return std::move(read).value();
    }

    // values must be present and a string before the sides are range checked, so a missing values
    // is reported ahead of a bad width. A failure in decode_blend_values is placed at the
    // blend_map object.
    BlendMap blend_map(std::size_t node) const {
        expect(node, Kind::Object, "\"blend_map\"", " must be an object");
        const std::size_t width_node = required(node, "width");
        const std::uint32_t width = narrow_u32(width_node, "the blend map's \"width\"");
        const std::size_t height_node = required(node, "height");
        const std::uint32_t height = narrow_u32(height_node, "the blend map's \"height\"");
        const std::string& values = text(required(node, "values"), "the blend map's \"values\"");
        const std::string sides = " must be " + std::to_string(MIN_BLEND_MAP_SIDE) + " to " +
                                  std::to_string(MAX_BLEND_MAP_SIDE);
        if (width < MIN_BLEND_MAP_SIDE || width > MAX_BLEND_MAP_SIDE)
            fail(width_node, "the blend map's \"width\"", sides);
        if (height < MIN_BLEND_MAP_SIDE || height > MAX_BLEND_MAP_SIDE)
            fail(height_node, "the blend map's \"height\"", sides);
        Result<BlendMap> map = decode_blend_values(values, width, height);
        if (!map)
            fail(node, "the blend map's \"values\" ", map.error());
        return std::move(map).value();
    }

    const Tree& tree_;
    std::string_view document_;
    std::optional<std::size_t> first_extended_;
    // Holds PROJECT_VERSION until project() reads the real version.
    std::uint32_t version_ = PROJECT_VERSION;
};

}  // namespace

Result<Project> parse_project_with_tree(std::string_view document) {
    // The size is checked before parsing, which keeps the 32-bit offsets in Node from overflowing.
    if (document.size() > MAX_FILE_BYTES)
        return make_error("Project file exceeds 8 MB");
    Tree tree;
    // One node per estimated 16 bytes, plus one so an empty document still reserves a node.
    tree.nodes.reserve(document.size() / BYTES_PER_NODE_ESTIMATE + 1);
    // Starts at the document's first byte and is advanced by both CountingIterators; the builder
    // reads it to stamp offsets.
    const char* furthest = document.data();
    TreeBuilder builder(tree, document.data(), &furthest);
    const bool parsed = nlohmann::json::sax_parse(
        CountingIterator(document.data(), &furthest),
        CountingIterator(document.data() + document.size(), &furthest), &builder);
    if (!parsed)
        return make_error(builder.error().empty() ? "the document could not be parsed"
                                                  : builder.error());

    Project project;
    Decoder decoder(tree, document);
    try {
        // Node 0 is the top-level value.
        project = decoder.project(0);
    } catch (const DecodeError& error) {
        return make_error(error.message);
    }
    // A version 2 document that used "Perspective" fails at the earliest such value, as found by
    // note_extended.
    if (project.version == PROJECT_VERSION && decoder.first_extended())
        return make_error(at_position(document, *decoder.first_extended(),
                                      "\"Perspective\" needs project format version 3"));
    // Captured before the version is rewritten below, since after that rewrite version 3 documents
    // would also read as PROJECT_VERSION.
    const bool version_2 = project.version == PROJECT_VERSION;
    if (version_2)
        drop_extended_keys(project);
    // From here on, version 3 projects carry PROJECT_VERSION like version 2 ones.
    if (project.version == EXTENDED_PROJECT_VERSION)
        project.version = PROJECT_VERSION;
    for (Output& output : project.outputs) {
        // An output with no boundaries gets the full frame boundary, so validation never sees an
        // empty list.
        if (output.boundaries.empty())
            output.boundaries.push_back(full_frame_boundary());
    }
    if (Status status = validate_project(project); !status)
        return make_error(status.error());
    // The version 2 lift check runs only for version 2 documents, and only after general
    // validation has passed.
    if (version_2 && !version_2_lift_valid(project))
        return make_error("Invalid black offset");
    return project;
}

}  // namespace lumivane
