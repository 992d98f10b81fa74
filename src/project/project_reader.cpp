// Reading a project document in one pass: nlohmann-json's SAX parser reports each value and the
// reader decodes it into the Project at once, keeping no tree of the document. Lists are kept only
// up to one element past their limit (the project fails validation with the same text either way),
// so memory stays a small multiple of the document whatever it holds, beside the blend maps, which
// unpack to the size they state (at most MAX_BLEND_MAP_SIDE squared 16-bit values each).
//
// The file's rules are checked in a fixed order: the project, "version", then "outputs", and within
// each value its members in the order the rules list them. A document is read in its own order, so
// a problem is not reported when found: each gets a rank (its place in the rules' order) and the
// lowest-ranked one is reported once the whole document has parsed. A syntax problem, a duplicate
// key or too deep nesting ends the parse at once and is reported instead.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fnv1a.h"
#include "base/quoted.h"
#include "project/blend_map.h"
#include "project/json_lexer_hooks.h"
#include "project/project_file.h"

namespace lumivane {
namespace {

using json_hooks::CountingIterator;
using json_hooks::decoded_string;
using json_hooks::opening_quote;
using json_hooks::ReaderJson;
using json_hooks::ReadInProgress;
using json_hooks::ReadInProgressScope;

// Opening a container at this depth ends the parse at once. The check in open() runs before the
// push, so open_values_ and rank_ never hold more than MAX_NESTING entries, however deeply a
// document nests.
constexpr std::size_t MAX_NESTING = 128;

// The member names of one object, for refusing a duplicate. Each name is kept as four bytes: its
// place in the document and eight bits of its hash (an object of a million short keys must stay
// small); a name is decoded from the document again only when those bits match, and to find its
// slot when the table grows.
class KeySet {
  public:
    // False when `name`, whose string opens at `quote`, was already added.
    bool insert(std::string_view name, std::size_t quote, std::string_view document,
                std::uint64_t seed) {
        // The table is allocated at the first key, so containers that never take a key cost only
        // an empty vector. Its size stays a power of two, which lets `& (size - 1)` pick a slot.
        if (slots_.empty())
            slots_.resize(INITIAL_SLOTS);
        // The low bits of this 32-bit hash choose the first slot to probe. Its top TAG_BITS bits
        // are stored beside the offset.
        const std::uint32_t hash = hash_of(name, seed);
        // Linear probing. The walk stops at the first FREE slot, where the name is stored, or at a
        // slot holding the same name. At least one slot is FREE whenever a name is inserted,
        // because grow runs before the table passes three quarters full.
        for (std::size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            const std::uint32_t slot = slots_[at];
            if (slot == FREE) {
                // The quote's offset goes above the tag. A key whose quote stands at offset 300
                // and whose tag is 0x5a is stored as 300 * 256 + 0x5a.
                slots_[at] = (static_cast<std::uint32_t>(quote) << TAG_BITS) | tag_of(hash);
                break;
            }
            // Different names share a tag about once in 256 pairs. A duplicate is therefore
            // confirmed only by decoding the string at the stored quote again and comparing it.
            if ((slot & TAG_MASK) == tag_of(hash) &&
                decoded_string(document, slot >> TAG_BITS) == name)
                return false;
        }
        // The count rises only when a new name was stored, so a refused duplicate never grows the
        // table. With 16 slots, the 12th name gives 48 > 48, which is false; the 13th gives 52 >
        // 48 and doubles the table to 32 slots.
        if (++used_ * 4 > slots_.size() * 3)
            grow(document, seed);
        return true;
    }

  private:
    // Must be a power of two for the masking in insert and grow.
    static constexpr std::size_t INITIAL_SLOTS = 16;
    static constexpr std::uint32_t TAG_BITS = 8;
    static constexpr std::uint32_t TAG_MASK = (1u << TAG_BITS) - 1;
    // A quote's offset shifted past the tag; the document's first byte is never a key's quote.
    static constexpr std::uint32_t FREE = 0;
    // The offset keeps the 24 bits above the tag, so every quote offset in a document that
    // parse_project accepts fits its slot.
    static_assert(MAX_FILE_BYTES <= (std::uint64_t{1} << (32 - TAG_BITS)),
                  "a key's place must fit its slot");

    // The tag takes the bits above those that pick the slot in any table this size could reach.
    static std::uint32_t tag_of(std::uint32_t hash) { return hash >> (32 - TAG_BITS); }

    // FNV-1a from a basis drawn per document, so that a document cannot be made to collide.
    static std::uint32_t hash_of(std::string_view name, std::uint64_t seed) {
        // The per-document seed is the FNV-1a basis, so slot choice differs from one read to the
        // next.
        const std::uint64_t hash = fnv1a(name, seed);
        // XORing the halves lets both halves of the 64-bit hash reach the slot index and the tag.
        return static_cast<std::uint32_t>(hash ^ (hash >> 32));
    }

    // Doubles the table and reinserts every stored name. The names are distinct, so reinsertion
    // needs no comparison, only a free slot.
    void grow(std::string_view document, std::uint64_t seed) {
        // The new, larger table is built first and then swapped in, leaving `old` holding the
        // slots to move.
        std::vector<std::uint32_t> old(slots_.size() * 2, FREE);
        old.swap(slots_);
        for (const std::uint32_t slot : old) {
            if (slot == FREE)
                continue;
            // The tag holds only the top bits, and the larger table's index takes more low bits
            // than before. Each name is therefore decoded from the document and hashed again to
            // find its new slot.
            const std::uint32_t hash = hash_of(decoded_string(document, slot >> TAG_BITS), seed);
            std::size_t at = hash & (slots_.size() - 1);
            while (slots_[at] != FREE)
                at = (at + 1) & (slots_.size() - 1);
            // The packed slot is copied unchanged: neither the offset nor the tag depends on the
            // table's size.
            slots_[at] = slot;
        }
    }

    // Each entry is FREE or a packed quote offset and tag.
    std::vector<std::uint32_t> slots_;
    // Names stored; this drives growth.
    std::size_t used_ = 0;
};

// The FNV-1a offset basis mixed with 64 random bits.
std::uint64_t drawn_seed() {
    // The device is drawn twice to fill 64 bits of seed.
    std::random_device random;
    // The first draw is shifted into the upper half and the second ORed below it. The result is
    // XORed into the standard basis.
    return FNV1A_OFFSET_BASIS ^ (std::uint64_t{random()} << 32 | random());
}

// What a value is expected to be, from where it stands.
enum class Role : std::uint8_t {
    // A value in this role is read but neither decoded nor checked. A container in it passes
    // Ignored to everything it holds and pushes no rank.
    Ignored,  // an unknown member, or inside a value that has the wrong type
    Project,
    Version,
    Outputs,
    Output,
    Id,
    Name,
    Display,
    Enabled,
    Mesh,
    Points,
    Vertex,
    Position,
    Uv,
    Triangles,
    Triangle,
    Grid,
    Interpolation,
    Crop,
    Edges,
    Curve,
    // Sets all three channels of the lift at once as it is read.
    BlackOffset,
    // Its three values are kept aside and applied after the parse, in a document that is not
    // PROJECT_VERSION.
    BlackLift,
    BlackLiftSoftness,
    Gain,
    Gamma,
    ChannelGain,
    ChannelBlack,
    MaskEnabled,
    MaskInterpolation,
    // "boundaries" and "masks" both fill the output's one boundaries list.
    Boundaries,
    Masks,
    Polygon,
    MaskPoint,
    BoundaryStyles,
    BoundaryStyle,
    Feather,
    Invert,
    BlendMap,
    BlendWidth,
    BlendHeight,
    BlendValues,
    Canvas,
    Fit,
    Links,
    Link,
    LinkFirst,
    LinkSecond,
    LinkVertical,
};

// FixedArray is an array whose element count the rule fixes. Its elements are collected raw and
// checked only when it closes. Array elements are decoded one by one as they arrive.
enum class Shape : std::uint8_t { Scalar, Object, Array, FixedArray };

struct RoleRule {
    Shape shape;
    // At most 4, the size of OpenValue::fixed.
    std::uint8_t fixed_size;  // for fixed arrays
    const char* what;
    // Messages join `what` and `requirement`, for example "\"crop\"" and " must be an array of 4
    // numbers".
    const char* requirement;  // the text when the value has the wrong type
};

// The shape decides how open() and decode_scalar judge a value's type. The strings are used only
// in problem messages.
RoleRule rule_of(Role role) {
    switch (role) {
        case Role::Ignored:
            return {Shape::Scalar, 0, "", ""};
        case Role::Project:
            return {Shape::Object, 0, "the project", " must be an object"};
        case Role::Version:
            return {Shape::Scalar, 0, "\"version\"", " must be a non-negative integer"};
        case Role::Outputs:
            return {Shape::Array, 0, "\"outputs\"", " must be an array of outputs"};
        case Role::Output:
            return {Shape::Object, 0, "an output", " must be an object"};
        case Role::Id:
            return {Shape::Scalar, 0, "\"id\"", " must be a non-negative integer"};
        case Role::Name:
            return {Shape::Scalar, 0, "\"name\"", " must be a string"};
        case Role::Display:
            return {Shape::Scalar, 0, "\"display\"", " must be a string"};
        case Role::Enabled:
            return {Shape::Scalar, 0, "\"enabled\"", " must be true or false"};
        case Role::Mesh:
            return {Shape::Object, 0, "\"mesh\"", " must be an object"};
        case Role::Points:
            return {Shape::Array, 0, "\"points\"", " must be an array of points"};
        case Role::Vertex:
            return {Shape::Object, 0, "a mesh point", " must be an object"};
        case Role::Position:
            return {Shape::FixedArray, 2, "\"position\"", " must be an array of 2 numbers"};
        case Role::Uv:
            return {Shape::FixedArray, 2, "\"uv\"", " must be an array of 2 numbers"};
        case Role::Triangles:
            return {Shape::Array, 0, "\"triangles\"", " must be an array of triangles"};
        case Role::Triangle:
            return {Shape::FixedArray, 3, "a triangle", " must be an array of 3 point indices"};
        case Role::Grid:
            return {Shape::FixedArray, 2, "\"grid\"", " must be an array of 2 integers"};
        case Role::Interpolation:
            return {Shape::Scalar, 0, "\"interpolation\"", " must be a string"};
        case Role::Crop:
            return {Shape::FixedArray, 4, "\"crop\"", " must be an array of 4 numbers"};
        case Role::Edges:
            return {Shape::FixedArray, 4, "\"edges\"", " must be an array of 4 numbers"};
        case Role::Curve:
            return {Shape::Scalar, 0, "\"curve\"", " must be a number"};
        case Role::BlackOffset:
            return {Shape::Scalar, 0, "\"black_offset\"", " must be a number"};
        case Role::BlackLift:
            return {Shape::FixedArray, 3, "\"black_lift\"", " must be an array of 3 numbers"};
        case Role::BlackLiftSoftness:
            return {Shape::Scalar, 0, "\"black_lift_softness\"", " must be a number"};
        case Role::Gain:
            return {Shape::Scalar, 0, "\"gain\"", " must be a number"};
        case Role::Gamma:
            return {Shape::Scalar, 0, "\"gamma\"", " must be a number"};
        case Role::ChannelGain:
            return {Shape::FixedArray, 3, "\"channel_gain\"", " must be an array of 3 numbers"};
        case Role::ChannelBlack:
            return {Shape::FixedArray, 3, "\"channel_black\"", " must be an array of 3 numbers"};
        case Role::MaskEnabled:
            return {Shape::Scalar, 0, "\"mask_enabled\"", " must be true or false"};
        case Role::MaskInterpolation:
            return {Shape::Scalar, 0, "\"mask_interpolation\"", " must be a string"};
        case Role::Boundaries:
            return {Shape::Array, 0, "\"boundaries\"", " must be an array of polygons"};
        case Role::Masks:
            return {Shape::Array, 0, "\"masks\"", " must be an array of polygons"};
        case Role::Polygon:
            return {Shape::Array, 0, "a mask polygon", " must be an array of points"};
        case Role::MaskPoint:
            return {Shape::FixedArray, 2, "a mask point", " must be an array of 2 numbers"};
        case Role::BoundaryStyles:
            return {Shape::Array, 0, "\"boundary_styles\"", " must be an array of styles"};
        case Role::BoundaryStyle:
            return {Shape::Object, 0, "a boundary style", " must be an object"};
        case Role::Feather:
            return {Shape::Scalar, 0, "\"feather\"", " must be a number"};
        case Role::Invert:
            return {Shape::Scalar, 0, "\"invert\"", " must be true or false"};
        case Role::BlendMap:
            return {Shape::Object, 0, "\"blend_map\"", " must be an object"};
        case Role::BlendWidth:
            return {Shape::Scalar, 0, "the blend map's \"width\"",
                    " must be a non-negative integer"};
        case Role::BlendHeight:
            return {Shape::Scalar, 0, "the blend map's \"height\"",
                    " must be a non-negative integer"};
        case Role::BlendValues:
            return {Shape::Scalar, 0, "the blend map's \"values\"", " must be a string"};
        case Role::Canvas:
            return {Shape::FixedArray, 2, "\"canvas\"", " must be an array of 2 integers"};
        case Role::Fit:
            return {Shape::Scalar, 0, "\"fit\"", " must be a string"};
        case Role::Links:
            return {Shape::Array, 0, "\"links\"", " must be an array of overlap links"};
        case Role::Link:
            return {Shape::Object, 0, "an overlap link", " must be an object"};
        case Role::LinkFirst:
            return {Shape::Scalar, 0, "the link's \"first\"", " must be a non-negative integer"};
        case Role::LinkSecond:
            return {Shape::Scalar, 0, "the link's \"second\"", " must be a non-negative integer"};
        case Role::LinkVertical:
            return {Shape::Scalar, 0, "the link's \"vertical\"", " must be true or false"};
    }
    // Reached only by a value outside the enumerators, which is treated like Ignored.
    return {Shape::Scalar, 0, "", ""};
}

// A member the rules know: its name, its value's role, its place in the order of checks and
// whether it must be present.
struct MemberRule {
    // Compared with each decoded key; the match is exact and case-sensitive.
    std::string_view name;
    Role role;
    // Lower ranks are reported first. Among the output members, 18 is skipped: it belongs to
    // BOTH_MASK_LISTS_RANK, between "mask_interpolation" and "boundaries".
    std::uint32_t rank;
    // A required member absent when its object closes is reported as a missing key at that
    // member's rank.
    bool required;
};

// Inside the project object a value's rank is its member's rank. A bad "version" (rank 1) is
// therefore reported before any problem inside "outputs" (rank 2), wherever it stands in the text.
constexpr MemberRule PROJECT_MEMBERS[] = {{"version", Role::Version, 1, true},
                                          {"outputs", Role::Outputs, 2, true},
                                          {"canvas", Role::Canvas, 3, false},
                                          {"fit", Role::Fit, 4, false},
                                          {"links", Role::Links, 5, false}};
// The order inside each table also gives the bit of each member in OpenValue::present.
constexpr MemberRule LINK_MEMBERS[] = {{"first", Role::LinkFirst, 1, true},
                                       {"second", Role::LinkSecond, 2, true},
                                       {"vertical", Role::LinkVertical, 3, false}};
// Rank 16 is the check that "boundaries" and "masks" are not both given.
constexpr std::uint32_t BOTH_MASK_LISTS_RANK = 18;
// Bit i of OpenValue::present stands for entry i. The 21 entries fit the 32-bit set.
constexpr MemberRule OUTPUT_MEMBERS[] = {
    {"id", Role::Id, 1, true},
    {"name", Role::Name, 2, true},
    {"display", Role::Display, 3, false},
    {"enabled", Role::Enabled, 4, true},
    {"mesh", Role::Mesh, 5, true},
    {"crop", Role::Crop, 6, true},
    {"edges", Role::Edges, 7, true},
    {"curve", Role::Curve, 8, true},
    {"black_offset", Role::BlackOffset, 9, false},
    {"black_lift", Role::BlackLift, 10, false},
    {"black_lift_softness", Role::BlackLiftSoftness, 11, false},
    {"gain", Role::Gain, 12, false},
    {"gamma", Role::Gamma, 13, false},
    {"channel_gain", Role::ChannelGain, 14, false},
    {"channel_black", Role::ChannelBlack, 15, false},
    {"mask_enabled", Role::MaskEnabled, 16, false},
    {"mask_interpolation", Role::MaskInterpolation, 17, false},
    {"boundaries", Role::Boundaries, 19, false},
    {"masks", Role::Masks, 20, false},
    {"boundary_styles", Role::BoundaryStyles, 21, false},
    {"blend_map", Role::BlendMap, 22, false},
};
// Both members are optional, so an empty style object passes.
constexpr MemberRule STYLE_MEMBERS[] = {{"feather", Role::Feather, 1, false},
                                        {"invert", Role::Invert, 2, false}};
// "grid" and "interpolation" may be left out; the mesh then keeps its defaults.
constexpr MemberRule MESH_MEMBERS[] = {{"points", Role::Points, 1, true},
                                       {"triangles", Role::Triangles, 2, true},
                                       {"grid", Role::Grid, 3, false},
                                       {"interpolation", Role::Interpolation, 4, false}};
// A point needs both coordinates pairs.
constexpr MemberRule VERTEX_MEMBERS[] = {{"position", Role::Position, 1, true},
                                         {"uv", Role::Uv, 2, true}};
// All three members are required, and the map is decoded only when all three are present.
constexpr MemberRule BLEND_MAP_MEMBERS[] = {{"width", Role::BlendWidth, 1, true},
                                            {"height", Role::BlendHeight, 2, true},
                                            {"values", Role::BlendValues, 3, true}};
// Rank 4 is the check of the values against the size.
constexpr std::uint32_t BLEND_VALUES_RANK = 4;

// Roles without a table get an empty span. Every key in such an object is then unknown and its
// value Ignored.
std::span<const MemberRule> members_of(Role role) {
    switch (role) {
        case Role::Project:
            return PROJECT_MEMBERS;
        case Role::Output:
            return OUTPUT_MEMBERS;
        case Role::Mesh:
            return MESH_MEMBERS;
        case Role::Vertex:
            return VERTEX_MEMBERS;
        case Role::BlendMap:
            return BLEND_MAP_MEMBERS;
        case Role::Link:
            return LINK_MEMBERS;
        case Role::BoundaryStyle:
            return STYLE_MEMBERS;
        default:
            return {};
    }
}

// The bit of the member with `role` in a set of members seen.
std::uint32_t member_bit(std::span<const MemberRule> members, Role role) {
    // The bit is the member's place in the table, the same bit take_key sets.
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].role == role)
            return 1u << i;
    }
    // An absent role contributes no bit, so ORing it into a mask changes nothing.
    return 0;
}

// The role of an array's elements.
Role element_role(Role array) {
    // Fixed arrays never ask for an element role, since their elements are stored raw. Roles with
    // no element role make their contents Ignored.
    switch (array) {
        case Role::Outputs:
            return Role::Output;
        case Role::Points:
            return Role::Vertex;
        case Role::Triangles:
            return Role::Triangle;
        case Role::Boundaries:
        case Role::Masks:
            // Both lists hold the same kind of polygon.
            return Role::Polygon;
        case Role::Polygon:
            return Role::MaskPoint;
        case Role::Links:
            return Role::Link;
        case Role::BoundaryStyles:
            return Role::BoundaryStyle;
        default:
            return Role::Ignored;
    }
}

// Signed and Unsigned are kept apart as the parser reports them. Container marks an array or
// object standing where a fixed array wants a scalar.
enum class Kind : std::uint8_t { Null, Boolean, Unsigned, Signed, Float, String, Container };

// A value as far as a check needs it.
struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double number = 0.0;
    // This value is the position given for messages about the value, for example a non-numeric
    // crop element.
    std::uint32_t offset = 0;  // bytes read when the value was complete
};

// One open array or object.
struct OpenValue {
    // Ignored for values that are not decoded. Such containers push no rank and report nothing at
    // close.
    Role role = Role::Ignored;
    // An object where an array is wanted, or an array where an object or scalar is wanted. It is
    // reported once, at its close.
    bool wrong_type = false;  // the container is not what its role needs; its contents are ignored
    // Counts every completed value, scalars and containers alike. In an array the next element's
    // rank is elements + 1. In a fixed array the count is compared with fixed_size at close, even
    // past the four stored elements.
    std::uint32_t elements = 0;    // values seen, in an array
    // At close, a required member without its bit is reported missing.
    std::uint32_t present = 0;     // bit per member rule seen, in an object
    // Reset at each key, so the value after an unknown key is Ignored.
    Role pending = Role::Ignored;  // the role of the value after the last key
    // The member's rank, pushed as the value's rank when it is decoded.
    std::uint32_t pending_rank = 0;
    // Where the "masks" value ended. This is the position of the "both given" message, wherever
    // "boundaries" stands.
    std::uint32_t masks_offset = 0;
    // Only the first four elements are kept. Any further elements are counted but not stored,
    // since a fixed-size role with more is reported on its count alone.
    std::array<Value, 4> fixed{};  // the first elements of a fixed-size array
    // Keys are checked in every object, ignored or wrong-typed too, since a duplicate ends the
    // parse.
    KeySet keys;
    // Where decoded values go; null where they are dropped.
    Output* output = nullptr;
    // Copied from the parent by open(), and set by start() for the container's own element. Nested
    // values therefore write into the same output, vertex or link.
    Vertex* vertex = nullptr;
    Polygon* polygon = nullptr;
    OverlapLink* link = nullptr;
    BoundaryStyle* style = nullptr;
};

// The problem reported when the document parses: the one with the lowest rank.
struct Problem {
    // The ranks from the project down to the problem, compared lexicographically. [0,2,1,6], a
    // first output missing "crop", comes before [0,2,2,1], a second output's bad "id". A prefix
    // comes before all its extensions.
    std::vector<std::uint32_t> rank;
    // Byte offset passed to at_position for the line and column.
    std::size_t offset = 0;
    std::string text;
};

// The SAX handler. sax_parse calls the public callbacks in document order, and any callback
// returning false stops the parse. Structural failures stop it through fail(). Rule problems only
// record a ranked Problem and let the parse go on.
class ProjectReader {
  public:
    using number_integer_t = ReaderJson::number_integer_t;
    using number_unsigned_t = ReaderJson::number_unsigned_t;
    using number_float_t = ReaderJson::number_float_t;
    using string_t = ReaderJson::string_t;
    using binary_t = ReaderJson::binary_t;

    // `furthest` is the pointer the counting iterators advance. offset() reads it to know how far
    // the parse has gone. One seed serves every KeySet of this document.
    ProjectReader(std::string_view document, const char* const* furthest)
        : document_(document), furthest_(furthest), seed_(drawn_seed()) {}

    // Empty when the parse was not stopped by a failure this reader recorded.
    const std::string& parse_error() const { return parse_error_; }
    // The lowest-ranked problem; those inside blend maps count only when `with_blend_maps` (a
    // version 2 document ignores its blend maps, as it did every key it did not know).
    std::optional<Problem> problem(bool with_blend_maps) const {
        // Blend problems compete only when they count. Then the lower rank wins, and a tie keeps
        // problem_.
        if (!with_blend_maps || !blend_problem_)
            return problem_;
        if (!problem_ || blend_problem_->rank < problem_->rank)
            return blend_problem_;
        return problem_;
    }
    Project& project() { return project_; }
    // The project's "source" value, when the document has one.
    const std::optional<SourceValue>& source() const { return source_; }
    // Where the first value only format version 3 knows stands, if any.
    std::optional<std::size_t> first_extended_value() const { return first_extended_value_; }
    // Each output's "black_lift" (by its place in the list), which overrides "black_offset" in a
    // version 3 document and is ignored by version 2, which never knew it.
    void apply_channel_lifts() {
        // Applied after the parse so that "black_lift" overrides "black_offset" whichever key
        // comes first. The index is kept instead of a pointer because the outputs list may grow
        // and move after the lift is read.
        for (const auto& [index, lift] : channel_lifts_)
            project_.outputs[index].black_lift = lift;
    }

    // Each scalar callback wraps its value in a Value and hands it to scalar(). Only string()
    // passes text.
    bool null() { return scalar(Value{Kind::Null}, nullptr); }
    bool boolean(bool value) {
        Value v{Kind::Boolean};
        v.boolean = value;
        return scalar(v, nullptr);
    }
    bool number_integer(number_integer_t value) {
        Value v{Kind::Signed};
        v.signed_value = value;
        return scalar(v, nullptr);
    }
    bool number_unsigned(number_unsigned_t value) {
        Value v{Kind::Unsigned};
        v.unsigned_value = value;
        return scalar(v, nullptr);
    }
    // The number's source text is not needed; only the parsed double is kept.
    bool number_float(number_float_t value, const std::string&) {
        Value v{Kind::Float};
        v.number = value;
        return scalar(v, nullptr);
    }
    // The text is passed mutable so decode_scalar can move long strings, such as blend values,
    // instead of copying them.
    bool string(string_t& value) { return scalar(Value{Kind::String}, &value); }
    // A JSON text yields no binary values; stopping here keeps every path through the handler
    // defined.
    bool binary(binary_t&) { return fail("binary values are not JSON"); }
    // The element-count hints are ignored: sizes are checked by counting.
    bool start_object(std::size_t) { return open(Shape::Object); }
    bool start_array(std::size_t) { return open(Shape::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& name) { return take_key(name); }

    // Keeps the parser's own text for the failure and returns false, so sax_parse reports the
    // parse as failed.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) {
        parse_error_ = parser_failure_text(failure.what());
        return false;
    }

  private:
    // Records the key and works out what its value is expected to be.
    bool take_key(const string_t& name) {
        OpenValue& innermost = open_values_.back();
        // Checked before anything else and in every object. opening_quote finds the quote of the
        // key just read from the current position, and that quote is what the KeySet stores.
        if (!innermost.keys.insert(name, opening_quote(document_, offset()), document_, seed_)) {
            return fail("duplicate key " + quoted_in_message(name));
        }
        // Cleared first, so an unknown key, or any key in a wrong-typed object, leaves the next
        // value Ignored.
        innermost.pending = Role::Ignored;
        if (innermost.wrong_type)
            return true;
        const std::span<const MemberRule> members = members_of(innermost.role);
        // No break is needed: names within a table are distinct, so at most one entry matches.
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].name != name)
                continue;
            innermost.pending = members[i].role;
            innermost.pending_rank = members[i].rank;
            innermost.present |= 1u << i;
        }
        // "source" has no member rule. The flag marks the very next value so scalar() or open()
        // can record where it stands.
        source_next_ = innermost.role == Role::Project && name == "source";
        return true;
    }

    // Bytes consumed so far. This fits 32 bits because parse_project refuses larger documents
    // first.
    std::uint32_t offset() const {
        return static_cast<std::uint32_t>(*furthest_ - document_.data());
    }

    bool fail(const std::string& problem) {
        // Only the prefix read so far is scanned for the position, which is where the failure
        // stands.
        parse_error_ = at_position(document_.substr(0, offset()), offset(), problem);
        return false;
    }

    // Records a problem with the rank of the value being decoded plus `tail`, unless a lower-ranked
    // one is known.
    void report(std::initializer_list<std::uint32_t> tail, std::size_t at, std::string_view what,
                std::string_view problem) {
        // The innermost decoded value's rank path, extended by `tail` for a finer check inside it.
        // For example, tail {1} on a fixed array's count ranks before tail {2} on its first
        // element.
        std::vector<std::uint32_t> rank = rank_;
        rank.insert(rank.end(), tail.begin(), tail.end());
        std::optional<Problem>& kept = in_blend_map() ? blend_problem_ : problem_;
        // Strictly lower only: a problem with an equal rank keeps the one found first.
        if (kept && !(rank < kept->rank))
            return;
        kept = Problem{std::move(rank), at, std::string(what) + std::string(problem)};
    }

    bool in_blend_map() const {
        // A blend map's rank is still on open_values_ during its own finish(), so the size and
        // values problems count as blend problems too.
        return decoding_blend_map_ || std::any_of(open_values_.begin(), open_values_.end(),
                                                  [](const OpenValue& innermost) {
                                                      return innermost.role == Role::BlendMap;
                                                  });
    }

    bool decoding(const OpenValue& innermost) const {
        // Contents of Ignored or wrong-typed containers are not decoded.
        return innermost.role != Role::Ignored && !innermost.wrong_type;
    }

    bool in_fixed_array() const {
        // Fixed arrays are handled raw only while they are being decoded. Inside an Ignored one,
        // values fall through to next_role, which gives Ignored.
        return !open_values_.empty() && decoding(open_values_.back()) &&
               rule_of(open_values_.back().role).shape == Shape::FixedArray;
    }

    // The role of the next value and its rank within the open container it stands in.
    std::pair<Role, std::uint32_t> next_role() const {
        // The document's root is the project, with rank 0 at the head of every path.
        if (open_values_.empty())
            return {Role::Project, 0};
        const OpenValue& innermost = open_values_.back();
        if (!decoding(innermost))
            return {Role::Ignored, 0};
        // In an object the value takes the role and rank its key chose. In an array the element's
        // role follows from the array's, ranked by its 1-based place: the third output has rank 3.
        if (rule_of(innermost.role).shape == Shape::Object)
            return {innermost.pending, innermost.pending_rank};
        return {element_role(innermost.role), innermost.elements + 1};
    }

    // Bookkeeping in the open container once one of its values is complete.
    void value_done(Kind kind, std::uint32_t at) {
        // The root value has no container to update.
        if (open_values_.empty())
            return;
        if (in_fixed_array()) {
            OpenValue& innermost = open_values_.back();
            if (innermost.elements < innermost.fixed.size()) {
                // A container element is stored as Container, so number() or unsigned_integer()
                // later reports it as the wrong type. A scalar was already stored by scalar(), and
                // only its offset is set again here.
                if (kind == Kind::Container)
                    innermost.fixed[innermost.elements] = Value{Kind::Container};
                innermost.fixed[innermost.elements].offset = at;
            }
        }
        OpenValue& innermost = open_values_.back();
        // The value that just completed in an output after the "masks" key is the masks list. Its
        // end becomes masks_offset.
        if (decoding(innermost) && innermost.role == Role::Output &&
            innermost.pending == Role::Masks)
            innermost.masks_offset = at;
        // Counts the value in its container, object or array.
        ++innermost.elements;
    }

    bool scalar(Value value, string_t* text) {
        value.offset = offset();
        // A scalar "source" is named by where it ends, with no object text.
        if (std::exchange(source_next_, false))
            source_ = SourceValue{value.offset, {}};
        // Elements of a decoded fixed array are stored, not decoded. Their checks run in
        // finish_fixed_array once the count is known.
        if (in_fixed_array()) {
            OpenValue& innermost = open_values_.back();
            if (innermost.elements < innermost.fixed.size())
                innermost.fixed[innermost.elements] = value;
        } else if (const auto [role, rank] = next_role(); role != Role::Ignored) {
            // The value's rank extends the path for any report made while it is decoded, and is
            // removed afterwards.
            rank_.push_back(rank);
            // A scalar standing where "blend_map" belongs reports its type problem as a blend
            // problem.
            decoding_blend_map_ = role == Role::BlendMap;
            decode_scalar(role, value, text);
            decoding_blend_map_ = false;
            rank_.pop_back();
        }
        // Completion runs for every scalar, decoded or not, so element counts stay right.
        value_done(value.kind, value.offset);
        return true;
    }

    bool open(Shape shape) {
        // Checked before the push, so the limit holds and the parse ends at once.
        if (open_values_.size() >= MAX_NESTING) {
            return fail("nesting deeper than " + std::to_string(MAX_NESTING) + " levels");
        }
        // The source's depth is the stack size before the push, which close() will see again after
        // popping it.
        if (std::exchange(source_next_, false)) {
            source_depth_ = open_values_.size();
            // The bracket just read is the last '{' or '[' before the current offset. For an
            // object, the text from there to the end is kept and trimmed when it closes.
            const std::size_t opening = document_.find_last_of("{[", offset());
            source_ = SourceValue{opening, shape == Shape::Object ? document_.substr(opening) : ""};
        }
        const bool in_fixed = in_fixed_array();
        // A container inside a fixed array is not decoded; value_done marks it Container so its
        // element fails its type check.
        const auto [role, rank] = in_fixed ? std::pair{Role::Ignored, 0u} : next_role();
        OpenValue innermost;
        innermost.role = role;
        // Inherited so that, for example, a vertex opened inside "points" finds the output that
        // owns the mesh.
        if (!open_values_.empty()) {
            const OpenValue& parent = open_values_.back();
            innermost.output = parent.output;
            innermost.vertex = parent.vertex;
            innermost.polygon = parent.polygon;
            innermost.link = parent.link;
            innermost.style = parent.style;
        }
        // Every decoded container pushes its rank, wrong type or not, and close() pops it.
        if (role != Role::Ignored) {
            rank_.push_back(rank);
            const Shape wanted = rule_of(role).shape;
            // An object fits only an Object role. An array fits Array and FixedArray roles.
            // "mesh": [] and "crop": {} are wrong types; "crop": [] is not, and its count is
            // judged at close.
            innermost.wrong_type = shape == Shape::Object
                                       ? wanted != Shape::Object
                                       : wanted == Shape::Object || wanted == Shape::Scalar;
            // A wrong-typed container gets no target, so its contents write nowhere.
            if (!innermost.wrong_type)
                start(innermost);
        }
        open_values_.push_back(std::move(innermost));
        return true;
    }

    // Runs the checks of the container being closed and completes it as a value of its parent.
    bool close() {
        // The offset past the closing bracket, used as the position of problems found only now,
        // such as a missing key.
        const std::uint32_t at = offset();
        OpenValue& innermost = open_values_.back();
        if (innermost.role != Role::Ignored) {
            if (innermost.wrong_type) {
                const RoleRule rule = rule_of(innermost.role);
                // Tail {0} places the type problem at the member's own rank, ahead of anything
                // inside it.
                report({0}, at, rule.what, rule.requirement);
            } else {
                finish(innermost, at);
            }
            rank_.pop_back();
        }
        open_values_.pop_back();
        // The source's container has just closed. Its object text is cut to end at the current
        // offset, counted from its opening, and a non-object source is placed at its end.
        if (source_depth_ == open_values_.size()) {
            source_depth_.reset();
            // An object is named by its opening, any other value by its end.
            if (!source_->object.empty())
                source_->object = source_->object.substr(0, at - source_->offset);
            else
                source_->offset = at;
        }
        // The container counts as one value of its parent, marked Container for fixed arrays.
        value_done(Kind::Container, at);
        return true;
    }

    // Where the values of a new container go.
    void start(OpenValue& innermost) {
        switch (innermost.role) {
            case Role::Output:
                // The `<=` check lets a list reach one element past its limit, so validation sees
                // it too long. Beyond that, elements go to a scratch output that is checked and
                // dropped, and memory stays bounded.
                if (project_.outputs.size() <= MAX_OUTPUTS) {
                    innermost.output = &project_.outputs.emplace_back();
                } else {
                    // Reset so that one dropped output's contents never carry over into the next.
                    dropped_output_ = Output{};
                    innermost.output = &dropped_output_;
                }
                break;
            case Role::Vertex: {
                // The output pointer comes from the Output through "mesh" and "points".
                std::vector<Vertex>& points = innermost.output->mesh.points;
                innermost.vertex =
                    points.size() <= MAX_MESH_POINTS ? &points.emplace_back() : &dropped_vertex_;
                break;
            }
            case Role::Boundaries:
            case Role::Masks:
                // Both lists write the same vector. Clearing it means a later list replaces an
                // earlier one, while the "both given" problem is reported at close anyway.
                innermost.output->boundaries.clear();
                break;
            case Role::BlendMap:
                // Only one blend map is read at a time, so each one starts from empty.
                blend_ = PendingBlendMap{};
                break;
            case Role::Link: {
                std::vector<OverlapLink>& links = project_.layout.links;
                innermost.link = links.size() <= MAX_LINKS ? &links.emplace_back() : &dropped_link_;
                break;
            }
            case Role::BoundaryStyles:
                innermost.output->boundary_styles.clear();
                break;
            case Role::BoundaryStyle: {
                std::vector<BoundaryStyle>& styles = innermost.output->boundary_styles;
                innermost.style =
                    styles.size() <= MAX_BOUNDARIES ? &styles.emplace_back() : &dropped_style_;
                break;
            }
            case Role::Polygon: {
                std::vector<Polygon>& polygons = innermost.output->boundaries;
                // Cleared whether or not it is used, so a dropped polygon starts empty.
                dropped_polygon_.clear();
                innermost.polygon = polygons.size() <= MAX_BOUNDARIES ? &polygons.emplace_back()
                                                                      : &dropped_polygon_;
                break;
            }
            default:
                break;
        }
    }

    // The checks made once a container is complete.
    void finish(const OpenValue& innermost, std::uint32_t at) {
        const RoleRule rule = rule_of(innermost.role);
        if (rule.shape == Shape::Object) {
            const std::span<const MemberRule> members = members_of(innermost.role);
            for (std::size_t i = 0; i < members.size(); ++i) {
                // Each missing required member is reported at its own rank and at the object's
                // close.
                if (members[i].required && !(innermost.present & (1u << i))) {
                    report({members[i].rank}, at, "missing key \"" + std::string(members[i].name),
                           "\"");
                }
            }
            const std::uint32_t both =
                member_bit(members, Role::Boundaries) | member_bit(members, Role::Masks);
            // Only an output has both lists. For other roles `both` may be 0, and the role check
            // keeps them out.
            if (innermost.role == Role::Output && (innermost.present & both) == both) {
                report({BOTH_MASK_LISTS_RANK}, innermost.masks_offset,
                       "\"boundaries\" and \"masks\"", " both given");
            }
            // With three members this is 0b111: the map is decoded only when width, height and
            // values were all seen. Otherwise a missing key was already reported.
            const std::uint32_t all = (1u << std::size(BLEND_MAP_MEMBERS)) - 1;
            if (innermost.role == Role::BlendMap && innermost.present == all)
                finish_blend_map(*innermost.output, at);
        } else if (rule.shape == Shape::FixedArray) {
            // A wrong count is reported at rank 1 and the elements are not checked. A crop of 3
            // numbers reports only its count.
            if (innermost.elements != rule.fixed_size) {
                report({1}, at, rule.what, rule.requirement);
                return;
            }
            finish_fixed_array(innermost, rule);
        }
    }

    // The map is decoded once its size is known, whatever the members' order.
    void finish_blend_map(Output& output, std::uint32_t at) {
        // Width is checked before height and values, and each failure stops the map, matching the
        // member ranks 1, 2 and 4.
        const auto side_valid = [](std::uint32_t side) {
            return side >= MIN_BLEND_MAP_SIDE && side <= MAX_BLEND_MAP_SIDE;
        };
        const std::string sides = " must be " + std::to_string(MIN_BLEND_MAP_SIDE) + " to " +
                                  std::to_string(MAX_BLEND_MAP_SIDE);
        if (!side_valid(blend_.width)) {
            report({1}, blend_.width_offset, rule_of(Role::BlendWidth).what, sides);
            return;
        }
        if (!side_valid(blend_.height)) {
            report({2}, blend_.height_offset, rule_of(Role::BlendHeight).what, sides);
            return;
        }
        // Decoding waits until here so the size is known whatever order the members came in.
        Result<BlendMap> map = decode_blend_values(blend_.values, blend_.width, blend_.height);
        if (!map) {
            // Rank 4 comes after rank 3, the type check of "values" itself.
            report({BLEND_VALUES_RANK}, at, "the blend map's \"values\" ", map.error());
            return;
        }
        output.blend_map = std::move(map).value();
        // Cleared once decoded, so the string does not stay beside the unpacked map.
        blend_.values.clear();
    }

    void finish_fixed_array(const OpenValue& innermost, const RoleRule& rule) {
        const auto& items = innermost.fixed;
        if (innermost.role == Role::Triangle) {
            Triangle triangle{};
            // Point indices rank 2, 3 and 4, after the count at rank 1, so the first bad index
            // found in order is the one reported.
            for (std::size_t i = 0; i < 3; ++i)
                triangle[i] =
                    narrow_u32(items[i], {static_cast<std::uint32_t>(2 + i)}, "a point index");
            std::vector<Triangle>& triangles = innermost.output->mesh.triangles;
            // Kept up to one past the limit, like every other list.
            if (triangles.size() <= MAX_MESH_TRIANGLES)
                triangles.push_back(triangle);
            return;
        }
        if (innermost.role == Role::Canvas) {
            ContentCanvas canvas;
            // Width ranks 2 and height 3. A bad value reports and leaves 0 in its place.
            canvas.width = narrow_u32(items[0], {2}, rule.what);
            canvas.height = narrow_u32(items[1], {3}, rule.what);
            project_.layout.canvas = canvas;
            return;
        }
        if (innermost.role == Role::Grid) {
            for (std::size_t i = 0; i < 2; ++i) {
                // Grid sizes stay 64-bit: they are not narrowed to 32 bits.
                innermost.output->mesh.grid[i] =
                    unsigned_integer(items[i], {static_cast<std::uint32_t>(2 + i)}, rule.what);
            }
            return;
        }
        // Every other fixed array holds numbers, its element i ranked 2 + i. A bad element reports
        // and reads as 0.
        std::array<float, 4> values{};
        for (std::size_t i = 0; i < rule.fixed_size; ++i)
            values[i] = number(items[i], {static_cast<std::uint32_t>(2 + i)}, rule.what);
        switch (innermost.role) {
            case Role::Position:
                innermost.vertex->position = {values[0], values[1]};
                break;
            case Role::Uv:
                innermost.vertex->uv = {values[0], values[1]};
                break;
            case Role::Crop:
                innermost.output->crop = values;
                break;
            case Role::Edges:
                innermost.output->edges = values;
                break;
            case Role::ChannelGain:
                innermost.output->channel_gain = {values[0], values[1], values[2]};
                break;
            case Role::ChannelBlack:
                innermost.output->channel_black = {values[0], values[1], values[2]};
                break;
            case Role::BlackLift:
                // Lifts of dropped outputs are discarded. A kept output is found again by its
                // place in the list.
                if (innermost.output != &dropped_output_) {
                    channel_lifts_.push_back(
                        {static_cast<std::size_t>(innermost.output - project_.outputs.data()),
                         {values[0], values[1], values[2]}});
                }
                break;
            case Role::MaskPoint:
                // Points are kept up to one past the limit; the rest are checked and dropped.
                if (innermost.polygon->size() <= MAX_BOUNDARY_POINTS)
                    innermost.polygon->push_back({values[0], values[1]});
                break;
            default:
                break;
        }
    }

    // Accepts unsigned values and non-negative signed ones. A float such as 1.0 and a negative
    // number both report the problem and give 0.
    std::uint64_t unsigned_integer(const Value& value, std::initializer_list<std::uint32_t> tail,
                                   std::string_view what) {
        if (value.kind == Kind::Unsigned)
            return value.unsigned_value;
        if (value.kind == Kind::Signed && value.signed_value >= 0)
            return static_cast<std::uint64_t>(value.signed_value);
        report(tail, value.offset, what, " must be a non-negative integer");
        return 0;
    }

    // A value that failed as an integer has already been reported and gives 0, so it is not
    // reported again. Only 4294967296 and above report "is out of range".
    std::uint32_t narrow_u32(const Value& value, std::initializer_list<std::uint32_t> tail,
                             std::string_view what) {
        const std::uint64_t wide = unsigned_integer(value, tail, what);
        if (wide <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(wide);
        report(tail, value.offset, what, " is out of range");
        return 0;
    }

    // Accepts any numeric kind. Integers become doubles, and anything else reports and reads as 0.
    float number(const Value& value, std::initializer_list<std::uint32_t> tail,
                 std::string_view what) {
        double wide = 0.0;
        if (value.kind == Kind::Float) {
            wide = value.number;
        } else if (value.kind == Kind::Unsigned) {
            wide = static_cast<double>(value.unsigned_value);
        } else if (value.kind == Kind::Signed) {
            wide = static_cast<double>(value.signed_value);
        } else {
            report(tail, value.offset, what, " must be a number");
            return 0.0f;
        }
        // Beyond the float32 range the value becomes infinite (and fails validation) rather than
        // undefined.
        if (std::fabs(wide) > static_cast<double>(std::numeric_limits<float>::max())) {
            return wide < 0 ? -std::numeric_limits<float>::infinity()
                            : std::numeric_limits<float>::infinity();
        }
        // Within range the double is rounded to the nearest float, so 0.1 is kept only to float
        // precision.
        return static_cast<float>(wide);
    }

    // "Perspective" is allowed only for the mesh's interpolation. Its first place is remembered so
    // that a PROJECT_VERSION document can be refused there after the parse.
    std::optional<Interpolation> interpolation(const Value& value, const string_t& text,
                                               std::string_view what, bool perspective_allowed) {
        if (text == "Linear")
            return Interpolation::Linear;
        if (text == "Curved")
            return Interpolation::Curved;
        if (perspective_allowed && text == "Perspective") {
            if (!first_extended_value_)
                first_extended_value_ = value.offset;
            return Interpolation::Perspective;
        }
        // The empty tail reports at the value's own rank.
        report({}, value.offset, what,
               perspective_allowed ? " must be \"Linear\", \"Curved\" or \"Perspective\""
                                   : " must be \"Linear\" or \"Curved\"");
        return std::nullopt;
    }

    // The names are matched exactly and case-sensitively. An unknown name leaves the layout's fit
    // unchanged and is reported by the caller.
    static std::optional<FitMode> fit_mode(const string_t& text) {
        if (text == "Stretch")
            return FitMode::Stretch;
        if (text == "FitInside")
            return FitMode::FitInside;
        if (text == "FillAndCrop")
            return FitMode::FillAndCrop;
        return std::nullopt;
    }

    void decode_scalar(Role role, const Value& value, string_t* text) {
        const RoleRule rule = rule_of(role);
        // A scalar where a container belongs reports with tail {0}, the same rank a wrong-typed
        // container of that role would get.
        if (rule.shape != Shape::Scalar) {
            report({0}, value.offset, rule.what, rule.requirement);
            return;
        }
        const bool is_string = value.kind == Kind::String;
        const bool is_boolean = value.kind == Kind::Boolean;
        // Null only for a scalar directly in the project, whose roles (version, fit) never use it.
        Output* output = open_values_.empty() ? nullptr : open_values_.back().output;
        switch (role) {
            case Role::Version:
                // Numeric roles report their own type problems inside the helpers, then return.
                project_.version = narrow_u32(value, {}, rule.what);
                return;
            case Role::Id:
                output->id = unsigned_integer(value, {}, rule.what);
                return;
            case Role::Curve:
                output->curve = number(value, {}, rule.what);
                return;
            case Role::BlackOffset:
                // All three channels take the one value. A later "black_lift" replaces them in a
                // version 3 document.
                output->black_lift.fill(number(value, {}, rule.what));
                return;
            case Role::BlackLiftSoftness:
                output->black_lift_softness = number(value, {}, rule.what);
                return;
            case Role::Feather:
                open_values_.back().style->feather = number(value, {}, rule.what);
                return;
            case Role::Gain:
                output->gain = number(value, {}, rule.what);
                return;
            case Role::Gamma:
                output->gamma = number(value, {}, rule.what);
                return;
            case Role::BlendWidth:
                blend_.width = narrow_u32(value, {}, rule.what);
                blend_.width_offset = value.offset;
                return;
            case Role::BlendHeight:
                blend_.height = narrow_u32(value, {}, rule.what);
                blend_.height_offset = value.offset;
                return;
            case Role::LinkFirst:
                open_values_.back().link->first = unsigned_integer(value, {}, rule.what);
                return;
            case Role::LinkSecond:
                open_values_.back().link->second = unsigned_integer(value, {}, rule.what);
                return;
            case Role::Display:
                // A null "display" is accepted and leaves the output's default; any other
                // non-string is reported below.
                if (value.kind == Kind::Null)
                    return;
                break;
            default:
                break;
        }
        // The remaining roles want a boolean or else a string. A mismatch reports and decodes
        // nothing.
        const bool wants_boolean = role == Role::Enabled || role == Role::MaskEnabled ||
                                   role == Role::LinkVertical || role == Role::Invert;
        if (wants_boolean ? !is_boolean : !is_string) {
            report({}, value.offset, rule.what, rule.requirement);
            return;
        }
        switch (role) {
            case Role::Name:
                // A name longer than the limit fails validation however long it is.
                output->name = text->substr(0, MAX_NAME_BYTES + 1);
                break;
            case Role::Display:
                // Moved instead of copied, since the parser's string is not used after this
                // callback.
                output->display = std::move(*text);
                break;
            case Role::Enabled:
                output->enabled = value.boolean;
                break;
            case Role::MaskEnabled:
                output->mask_enabled = value.boolean;
                break;
            case Role::Invert:
                open_values_.back().style->invert = value.boolean;
                break;
            case Role::Interpolation:
                if (auto found = interpolation(value, *text, rule.what, true))
                    output->mesh.interpolation = *found;
                break;
            case Role::MaskInterpolation:
                if (auto found = interpolation(value, *text, rule.what, false))
                    output->mask_interpolation = *found;
                break;
            case Role::BlendValues:
                // Kept until the map closes, because its size may come after it.
                blend_.values = std::move(*text);
                break;
            case Role::LinkVertical:
                open_values_.back().link->vertical = value.boolean;
                break;
            case Role::Fit:
                if (auto found = fit_mode(*text))
                    project_.layout.fit = *found;
                else
                    report({}, value.offset, rule.what,
                           " must be \"Stretch\", \"FitInside\" or \"FillAndCrop\"");
                break;
            default:
                break;
        }
    }

    // Every view and offset points into this one buffer, which the caller keeps alive for the
    // parse.
    std::string_view document_;
    const char* const* furthest_;
    // Shared by every object's key set in this document.
    std::uint64_t seed_;
    // The open containers, innermost last; the root's entry is at the front.
    std::vector<OpenValue> open_values_;
    std::vector<std::uint32_t> rank_;  // the rank of the innermost container being decoded
    std::optional<Problem> problem_;
    std::optional<Problem> blend_problem_;  // the lowest-ranked one inside a blend map
    bool decoding_blend_map_ = false;       // a scalar where a blend map should stand
    // Only the first place is kept, since the version 2 refusal names just one.
    std::optional<std::size_t> first_extended_value_;
    // Pairs of an output's place in the list and its three channel values, applied in order, so a
    // later entry for the same output wins.
    std::vector<std::pair<std::size_t, std::array<float, 3>>> channel_lifts_;
    // The project's "source" is read from its text once the document has parsed: a version 2
    // document ignores it, as it did every key it did not know.
    bool source_next_ = false;
    std::optional<std::size_t> source_depth_;  // while its container is open
    std::optional<SourceValue> source_;
    std::string parse_error_;
    Project project_;
    // The members of the blend map being read (one at a time: maps do not nest).
    struct PendingBlendMap {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t width_offset = 0;
        std::uint32_t height_offset = 0;
        std::string values;
    };
    // Filled while a "blend_map" object is open and consumed by finish_blend_map.
    PendingBlendMap blend_;
    // Elements past a list's limit are decoded here, checked, and dropped.
    Output dropped_output_;
    Vertex dropped_vertex_;
    Polygon dropped_polygon_;
    OverlapLink dropped_link_;
    BoundaryStyle dropped_style_;
};

}  // namespace

void drop_extended_keys(Project& project) {
    // A default-constructed output supplies every default. "black_lift" is not reset, since
    // version 2's "black_offset" sets it.
    const Output plain;
    for (Output& output : project.outputs) {
        output.gain = plain.gain;
        output.gamma = plain.gamma;
        output.channel_gain = plain.channel_gain;
        output.channel_black = plain.channel_black;
        output.black_lift_softness = plain.black_lift_softness;
        output.boundary_styles.clear();
        output.blend_map.reset();
    }
    // The canvas, fit and links are all version 3 members, so the whole layout returns to its
    // default.
    project.layout = ContentLayout{};
    project.source.reset();
}

Result<Project> parse_project(std::string_view document) {
    // Checked before any parsing, so every offset fits the 32-bit offsets and key slots used by
    // the reader.
    if (document.size() > MAX_FILE_BYTES)
        return make_error("Project file exceeds 8 MB");
    // The counting iterators advance this pointer, and the reader turns it into offsets.
    const char* furthest = document.data();
    ProjectReader reader(document, &furthest);
    const ReadInProgress read{document, &furthest};
    bool parsed = false;
    {
        // The read-in-progress state exists exactly while sax_parse runs, and ends with this
        // block.
        const ReadInProgressScope scope(read);
        parsed = ReaderJson::sax_parse(
            CountingIterator(document.data(), &furthest),
            CountingIterator(document.data() + document.size(), &furthest), &reader);
    }
    if (!parsed) {
        // A parse stopped without a recorded text still gets a message.
        return make_error(reader.parse_error().empty() ? "the document could not be parsed"
                                                       : reader.parse_error());
    }
    // Only a PROJECT_VERSION document ignores its blend maps and their problems. Every other
    // version counts them.
    const bool blend_maps_count = reader.project().version != PROJECT_VERSION;
    // The lowest-ranked rule problem is reported before any later check, with its line and column
    // in the whole document.
    if (const std::optional<Problem> problem = reader.problem(blend_maps_count)) {
        return make_error(at_position(document, problem->offset, problem->text));
    }
    const bool version_2 = reader.project().version == PROJECT_VERSION;
    // Lifts are applied before the project is moved out of the reader.
    if (!version_2)
        reader.apply_channel_lifts();
    Project project = std::move(reader.project());
    // Checked before the source is read and before validation, so a PROJECT_VERSION document using
    // "Perspective" is refused at that value's place.
    if (project.version == PROJECT_VERSION && reader.first_extended_value()) {
        return make_error(at_position(document, *reader.first_extended_value(),
                                      "\"Perspective\" needs project format version 3"));
    }
    // The source is read from the document's text only in an EXTENDED_PROJECT_VERSION document.
    // Its failure message is returned as it stands.
    if (project.version == EXTENDED_PROJECT_VERSION && reader.source()) {
        auto read = parse_source(document, *reader.source());
        if (!read)
            return make_error(read.error());
        project.source = std::move(read).value();
    }
    if (version_2)
        drop_extended_keys(project);
    // In memory every project has the base version; the writer chooses the file's version again.
    if (project.version == EXTENDED_PROJECT_VERSION)
        project.version = PROJECT_VERSION;
    // An output with no boundaries, none given or an empty list, gets the full frame before
    // validation sees it.
    for (Output& output : project.outputs) {
        if (output.boundaries.empty())
            output.boundaries.push_back(full_frame_boundary());
    }
    // Validation runs on the fixed-up project, so its limits apply to what will be kept in memory.
    if (Status status = validate_project(project); !status)
        return make_error(status.error());
    // Checked last: a PROJECT_VERSION file must also keep version 2's own black-offset limit on
    // every output.
    if (version_2 && !version_2_lift_valid(project))
        return make_error("Invalid black offset");
    return project;
}

}  // namespace lumivane
