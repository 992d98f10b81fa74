/*
 * Turns OSC packets into bytes and back, matches address patterns, and frames packets for streams
 * with SLIP. Writer appends big-endian words, padded strings and blobs to one growing byte vector.
 * It writes a bundle element's size by reserving a word and patching it once the element is
 * written. Reader walks a byte span with a cursor and checks the bytes left before each read;
 * read_packet recurses through nested bundles with a shared message Budget and a depth count,
 * passing any error straight up so no partial packet comes out. SlipDecoder keeps the frame in
 * progress across feed calls.
 */
#include "remote/osc.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace lumivane::osc {

// Defined here, where Packet is a complete type; equal bundles need the same time tag and equal
// elements in the same order.
bool operator==(const Bundle& a, const Bundle& b) {
    return a.time_tag == b.time_tag && a.elements == b.elements;
}

// Overload resolution on the exact alternative picks the tag; a bool carries its value in the tag
// itself, T or F, so it and Nil have no data bytes in the encoding.
char type_tag(const Argument& argument) {
    struct Tag {
        char operator()(std::int32_t) const { return 'i'; }
        char operator()(float) const { return 'f'; }
        char operator()(const std::string&) const { return 's'; }
        char operator()(const Blob&) const { return 'b'; }
        char operator()(std::int64_t) const { return 'h'; }
        char operator()(TimeTag) const { return 't'; }
        char operator()(double) const { return 'd'; }
        char operator()(bool on) const { return on ? 'T' : 'F'; }
        char operator()(Nil) const { return 'N'; }
    };
    return std::visit(Tag{}, argument);
}

// ---------------------------------------------------------------------------------------------
// Encoding

namespace {

// The eight-byte bundle head; the explicit length keeps the terminating zero in the view, so the
// marker is itself a padded OSC string.
constexpr std::string_view BUNDLE_MARKER{"#bundle\0", 8};

// Rounds up to a multiple of four by adding three and clearing the low two bits: 0 gives 0, 5
// gives 8, 8 stays 8.
std::size_t padded(std::size_t size) {
    return (size + 3) & ~std::size_t{3};
}

class Writer {
  public:
    // Most significant byte first: 0x01020304 is written as 01 02 03 04.
    void u32(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    // High word first, so the whole 64-bit value is big-endian.
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v >> 32));
        u32(static_cast<std::uint32_t>(v));
    }
    // A string with its terminating zero, padded with zeros to four bytes.
    void text(std::string_view s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        // Appends the terminator and padding together: "abc" gets one zero (4 bytes in all),
        // "abcd" gets four (8 bytes), so there is always at least one zero.
        bytes.resize(bytes.size() + padded(s.size() + 1) - s.size(), 0);
    }
    // Size word, raw bytes, then zeros to a multiple of four; unlike a string there is no
    // terminator, so an empty blob is just the size word 0.
    void blob(const std::vector<std::uint8_t>& b) {
        u32(static_cast<std::uint32_t>(b.size()));
        bytes.insert(bytes.end(), b.begin(), b.end());
        bytes.resize(bytes.size() + padded(b.size()) - b.size(), 0);
    }
    // Writes only the data bytes, since the tag goes into the type-tag string. Floats and doubles
    // go in as their IEEE bit patterns. bool and Nil match no branch and so write nothing.
    void argument(const Argument& a) {
        if (const auto* i = std::get_if<std::int32_t>(&a))
            u32(static_cast<std::uint32_t>(*i));
        else if (const auto* f = std::get_if<float>(&a))
            u32(std::bit_cast<std::uint32_t>(*f));
        else if (const auto* s = std::get_if<std::string>(&a))
            text(*s);
        else if (const auto* b = std::get_if<Blob>(&a))
            blob(b->bytes);
        else if (const auto* h = std::get_if<std::int64_t>(&a))
            u64(static_cast<std::uint64_t>(*h));
        else if (const auto* t = std::get_if<TimeTag>(&a))
            u64(t->value);
        else if (const auto* d = std::get_if<double>(&a))
            u64(std::bit_cast<std::uint64_t>(*d));
    }
    // Address, then ',' followed by one tag per argument, then the arguments' data in the same
    // order; a message with no arguments still gets the tag string ",".
    void message(const Message& m) {
        text(m.address);
        std::string tags = ",";
        for (const Argument& a : m.arguments)
            tags += type_tag(a);
        text(tags);
        for (const Argument& a : m.arguments)
            argument(a);
    }
    // A message is written bare; a bundle is the marker, its time tag and, for each element, a
    // size word followed by the element, which may itself be a bundle.
    void packet(const Packet& p) {
        if (const auto* m = std::get_if<Message>(&p.content))
            return message(*m);
        const auto& bundle = std::get<Bundle>(p.content);
        bytes.insert(bytes.end(), BUNDLE_MARKER.begin(), BUNDLE_MARKER.end());
        u64(bundle.time_tag);
        for (const Packet& element : bundle.elements) {
            // Remembers where the size word goes and reserves it with zero, since the element's
            // length is known only after it is written.
            const std::size_t size_at = bytes.size();
            u32(0);
            packet(element);
            // Bytes written since the placeholder, minus the placeholder itself, patched in
            // big-endian over the zero.
            const auto size = static_cast<std::uint32_t>(bytes.size() - size_at - 4);
            for (int k = 0; k < 4; ++k)
                bytes[size_at + k] = static_cast<std::uint8_t>(size >> (24 - 8 * k));
        }
    }

    std::vector<std::uint8_t> bytes;
};

}  // namespace

std::vector<std::uint8_t> encode(const Packet& packet) {
    Writer w;
    w.packet(packet);
    return std::move(w.bytes);
}

std::vector<std::uint8_t> encode(const Message& message) {
    Writer w;
    w.message(message);
    return std::move(w.bytes);
}

// ---------------------------------------------------------------------------------------------
// Decoding

namespace {

// Cursor over a borrowed span, which must outlive the Reader. Each read checks left() first and
// advances at_ only when it succeeds.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool at_end() const { return at_ == bytes_.size(); }
    std::size_t left() const { return bytes_.size() - at_; }

    // `what` names the part for the error, giving e.g. "The packet ends inside an int32 argument."
    Result<std::uint32_t> u32(std::string_view what) {
        if (left() < 4)
            return make_error("The packet ends inside " + std::string(what) + ".");
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = (v << 8) | bytes_[at_ + k];
        at_ += 4;
        return v;
    }
    Result<std::uint64_t> u64(std::string_view what) {
        auto high = u32(what);
        if (!high)
            return make_error(high.error());
        auto low = u32(what);
        if (!low)
            return make_error(low.error());
        return (std::uint64_t{high.value()} << 32) | low.value();
    }
    // A zero-terminated string padded with zeros to four bytes.
    Result<std::string> text(std::string_view what) {
        // The search covers only the bytes left, so a string with no zero before the end is
        // refused. Example: bytes 'a', 'b', 0, 0 give length 2 and total padded(3) = 4.
        const auto* begin = bytes_.data() + at_;
        const void* zero = std::memchr(begin, 0, left());
        if (!zero)
            return make_error("The " + std::string(what) + " has no terminating zero.");
        const auto length =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - begin);
        const std::size_t total = padded(length + 1);
        if (total > left())
            return make_error("The " + std::string(what) + " is not padded to four bytes.");
        // Every byte from the zero up to total must be zero; non-zero padding refuses the string.
        for (std::size_t k = length; k < total; ++k)
            if (begin[k] != 0)
                return make_error("The " + std::string(what) + " is not padded with zeros.");
        std::string s(reinterpret_cast<const char*>(begin), length);
        at_ += total;
        return s;
    }
    Result<Blob> blob() {
        auto size = u32("a blob's size");
        if (!size)
            return make_error(size.error());
        // Both the data and its padding must fit: a size of 5 with 6 bytes left fails because
        // padded(5) = 8.
        if (size.value() > left() || padded(size.value()) > left())
            return make_error("A blob of " + std::to_string(size.value()) +
                              " bytes runs past the end of the packet.");
        Blob b;
        b.bytes.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + size.value()));
        at_ += padded(size.value());
        return b;
    }
    // Callers compare n with left() before taking.
    std::span<const std::uint8_t> take(std::size_t n) {
        const auto piece = bytes_.subspan(at_, n);
        at_ += n;
        return piece;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// Decodes one argument's data for its tag; T, F and N consume no bytes. Integers are reinterpreted
// from unsigned words, so 0xFFFFFFFF reads as int32 -1.
Result<Argument> read_argument(Reader& r, char tag) {
    switch (tag) {
        case 'i': {
            auto v = r.u32("an int32 argument");
            if (!v)
                return make_error(v.error());
            return Argument{static_cast<std::int32_t>(v.value())};
        }
        case 'f': {
            auto v = r.u32("a float32 argument");
            if (!v)
                return make_error(v.error());
            return Argument{std::bit_cast<float>(v.value())};
        }
        case 's': {
            auto v = r.text("string argument");
            if (!v)
                return make_error(v.error());
            // Builds a result holding an empty string alternative and assigns the decoded text
            // into it.
            Result<Argument> argument{Argument{std::in_place_type<std::string>}};
            std::get<std::string>(argument.value()) = std::move(v).value();
            return argument;
        }
        case 'b': {
            auto v = r.blob();
            if (!v)
                return make_error(v.error());
            return Argument{std::move(v).value()};
        }
        case 'h': {
            auto v = r.u64("an int64 argument");
            if (!v)
                return make_error(v.error());
            return Argument{static_cast<std::int64_t>(v.value())};
        }
        case 't': {
            auto v = r.u64("a time tag argument");
            if (!v)
                return make_error(v.error());
            return Argument{TimeTag{v.value()}};
        }
        case 'd': {
            auto v = r.u64("a double argument");
            if (!v)
                return make_error(v.error());
            return Argument{std::bit_cast<double>(v.value())};
        }
        case 'T':
            return Argument{true};
        case 'F':
            return Argument{false};
        case 'N':
            return Argument{Nil{}};
        default:
            break;
    }
    // An unknown tag fails the whole message; a non-printable tag is shown as its byte value so
    // the error stays one readable line.
    const bool printable = tag >= 0x20 && tag < 0x7f;
    return make_error(printable ? "Unknown type tag '" + std::string(1, tag) + "'."
                                : "Unknown type tag (byte " +
                                      std::to_string(static_cast<unsigned char>(tag)) + ").");
}

Result<Message> read_message(Reader& r) {
    auto address = r.text("address");
    if (!address)
        return make_error(address.error());
    if (address.value().empty() || address.value().front() != '/')
        return make_error("The address does not start with '/'.");
    Message m{std::move(address).value(), {}};
    // A message without a type-tag string is allowed by OSC 1.0 for old senders: no arguments.
    if (r.at_end())
        return m;
    auto tags = r.text("type-tag string");
    if (!tags)
        return make_error(tags.error());
    if (tags.value().empty() || tags.value().front() != ',')
        return make_error("The type-tag string does not start with ','.");
    // The tag string is known non-empty, so size() - 1 is the argument count without the comma:
    // ",ifs" counts 3.
    if (tags.value().size() - 1 > MAX_ARGUMENTS)
        return make_error("More than " + std::to_string(MAX_ARGUMENTS) + " arguments.");
    // Arguments are read in tag order; a tag string promising more data than is present fails with
    // the reader's "ends inside" error.
    for (const char tag : std::string_view(tags.value()).substr(1)) {
        auto argument = read_argument(r, tag);
        if (!argument)
            return make_error(argument.error());
        m.arguments.push_back(std::move(argument).value());
    }
    // Leftover bytes mean the tags and data disagree, so the message is refused rather than partly
    // read.
    if (!r.at_end())
        return make_error("The message has " + std::to_string(r.left()) +
                          " bytes after its arguments.");
    return m;
}

// True only when the bytes begin with all eight marker bytes, the terminating zero included.
bool starts_bundle(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= BUNDLE_MARKER.size() &&
           std::memcmp(bytes.data(), BUNDLE_MARKER.data(), BUNDLE_MARKER.size()) == 0;
}

// One Budget is shared by every nesting level of read_packet, so the message limit applies to the
// packet's total, not per bundle.
struct Budget {
    std::size_t messages = 0;
};

// A leading '/' marks a message, the marker a bundle; anything else is refused. Elements go
// through this same function, so each must itself be non-empty and a multiple of four bytes.
Result<Packet> read_packet(std::span<const std::uint8_t> bytes, std::size_t depth, Budget& budget) {
    if (bytes.empty())
        return make_error("The packet is empty.");
    if (bytes.size() % 4 != 0)
        return make_error("The packet size is not a multiple of four bytes.");
    if (bytes.front() == '/') {
        // Counted before parsing, so the message past the limit fails even if well formed.
        if (++budget.messages > MAX_PACKET_MESSAGES)
            return make_error("More than " + std::to_string(MAX_PACKET_MESSAGES) +
                              " messages in one packet.");
        Reader r(bytes);
        auto m = read_message(r);
        if (!m)
            return make_error(m.error());
        return Packet{std::move(m).value()};
    }
    if (!starts_bundle(bytes))
        return make_error("The packet is neither a message nor a bundle.");
    // depth is 0 for the outermost packet and grows by one per enclosing bundle; only bundles are
    // refused for depth.
    if (depth >= MAX_BUNDLE_DEPTH)
        return make_error("Bundles nested deeper than " + std::to_string(MAX_BUNDLE_DEPTH) +
                          " levels.");
    Reader r(bytes);
    (void)r.take(BUNDLE_MARKER.size());
    auto time_tag = r.u64("the bundle's time tag");
    if (!time_tag)
        return make_error(time_tag.error());
    Bundle bundle{time_tag.value(), {}};
    // Elements are read until the bundle's bytes run out exactly; a bundle with no elements is
    // accepted.
    while (!r.at_end()) {
        auto size = r.u32("a bundle element's size");
        if (!size)
            return make_error(size.error());
        // The element's bytes are sliced off before it is parsed, so it can never read into its
        // neighbour or past its declared size.
        if (size.value() > r.left())
            return make_error("A bundle element of " + std::to_string(size.value()) +
                              " bytes runs past the end of the packet.");
        auto element = read_packet(r.take(size.value()), depth + 1, budget);
        if (!element)
            return make_error(element.error());
        bundle.elements.push_back(std::move(element).value());
    }
    return Packet{std::move(bundle)};
}

// Depth first, appending copies in the order they appear: a bundle [m1, [m2], m3] yields m1, m2,
// m3.
void collect(const Packet& packet, std::vector<Message>& out) {
    if (const auto* m = std::get_if<Message>(&packet.content)) {
        out.push_back(*m);
        return;
    }
    for (const Packet& element : std::get<Bundle>(packet.content).elements)
        collect(element, out);
}

}  // namespace

// Size is checked before any parsing, and each call starts a fresh message budget.
Result<Packet> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > MAX_PACKET_BYTES)
        return make_error("The packet is larger than " + std::to_string(MAX_PACKET_BYTES) +
                          " bytes.");
    Budget budget;
    return read_packet(bytes, 0, budget);
}

std::vector<Message> messages_of(const Packet& packet) {
    std::vector<Message> out;
    collect(packet, out);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Address patterns

namespace {

// Matches a bracket expression at the start of `pattern` (just after '['); sets `length` to the
// characters it used, including the closing ']'; false when `c` is not in the set or the
// expression is not closed.
bool bracket_matches(std::string_view pattern, char c, std::size_t& length) {
    std::size_t k = 0;
    bool negate = false;
    // A leading '!' inverts the result; members start after it.
    if (k < pattern.size() && pattern[k] == '!') {
        negate = true;
        ++k;
    }
    bool found = false;
    const std::size_t first = k;
    // A ']' in the first member position is a member, not the closer, so "[]a]" holds ']' and 'a'.
    while (k < pattern.size() && (pattern[k] != ']' || k == first)) {
        // x-y is a range only when a third character follows and it is not ']'; in "[a-]" the '-'
        // is a plain member. Range ends compare as char values.
        if (k + 2 < pattern.size() && pattern[k + 1] == '-' && pattern[k + 2] != ']') {
            if (c >= pattern[k] && c <= pattern[k + 2])
                found = true;
            k += 3;
        } else {
            if (pattern[k] == c)
                found = true;
            ++k;
        }
    }
    // Running off the pattern means there is no closing ']', which fails the match whatever was
    // found.
    if (k >= pattern.size())
        return false;
    // Counts from just after '[' through the ']': "ab]x" gives 3.
    length = k + 1;
    // A hit without '!' or a miss with '!' matches.
    return found != negate;
}

// Walks pattern and address together, recursing at '*' and '{' to try each way the rest can line
// up; the address must be used up exactly when the pattern ends.
bool matches(std::string_view p, std::string_view a) {
    while (!p.empty()) {
        const char c = p.front();
        if (c == '*') {
            // Collapse runs of '*'; then try every split within the current address part.
            while (!p.empty() && p.front() == '*')
                p.remove_prefix(1);
            for (std::size_t k = 0;; ++k) {
                if (matches(p, a.substr(k)))
                    return true;
                if (k >= a.size() || a[k] == '/')
                    return false;
            }
        }
        // Each comma-separated choice is tried as a literal prefix followed by the rest of the
        // pattern after '}': "{foo,bar}/x" matches "bar/x" on the second choice.
        if (c == '{') {
            const std::size_t close = p.find('}');
            if (close == std::string_view::npos)
                return false;
            const std::string_view rest = p.substr(close + 1);
            std::string_view choices = p.substr(1, close - 1);
            while (true) {
                const std::size_t comma = choices.find(',');
                const std::string_view choice = choices.substr(0, comma);
                if (a.substr(0, choice.size()) == choice && matches(rest, a.substr(choice.size())))
                    return true;
                if (comma == std::string_view::npos)
                    return false;
                choices.remove_prefix(comma + 1);
            }
        }
        // The remaining single-character cases each need an address character.
        if (a.empty())
            return false;
        if (c == '?') {
            if (a.front() == '/')
                return false;
        } else if (c == '[') {
            // A bracket never matches '/'; on success p is advanced so that it starts at the
            // closing ']', which the shared step below removes.
            std::size_t length = 0;
            if (a.front() == '/' || !bracket_matches(p.substr(1), a.front(), length))
                return false;
            p.remove_prefix(length);
        } else if (c != a.front()) {
            return false;
        }
        p.remove_prefix(1);
        a.remove_prefix(1);
    }
    return a.empty();
}

}  // namespace

bool pattern_matches(std::string_view pattern, std::string_view address) {
    return matches(pattern, address);
}

bool is_pattern(std::string_view address) {
    return address.find_first_of("?*[]{}") != std::string_view::npos;
}

// int32 and float convert to double exactly; an int64 beyond 2^53 may round. Booleans are not
// numbers here.
std::optional<double> as_number(const Argument& argument) {
    if (const auto* i = std::get_if<std::int32_t>(&argument))
        return *i;
    if (const auto* f = std::get_if<float>(&argument))
        return *f;
    if (const auto* h = std::get_if<std::int64_t>(&argument))
        return static_cast<double>(*h);
    if (const auto* d = std::get_if<double>(&argument))
        return *d;
    return std::nullopt;
}

// A bool is taken as is; a number is on when non-zero, so -0.0 is off, and NaN gives none.
std::optional<bool> as_switch(const Argument& argument) {
    if (const auto* on = std::get_if<bool>(&argument))
        return *on;
    if (const auto number = as_number(argument)) {
        if (std::isnan(*number))
            return std::nullopt;
        return *number != 0.0;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// SLIP

namespace {
// The standard SLIP bytes: END delimits frames, ESC starts a two-byte escape of END or ESC.
constexpr std::uint8_t SLIP_END = 0xC0;
constexpr std::uint8_t SLIP_ESC = 0xDB;
constexpr std::uint8_t SLIP_ESC_END = 0xDC;
constexpr std::uint8_t SLIP_ESC_ESC = 0xDD;
}  // namespace

// Every frame starts and ends with END, so a receiver drops noise before the first END. END and
// ESC inside the packet take two bytes each, so the reserved size covers only the escape-free
// case.
std::vector<std::uint8_t> slip_encode(std::span<const std::uint8_t> packet) {
    std::vector<std::uint8_t> out;
    out.reserve(packet.size() + 2);
    out.push_back(SLIP_END);
    for (const std::uint8_t b : packet) {
        if (b == SLIP_END) {
            out.push_back(SLIP_ESC);
            out.push_back(SLIP_ESC_END);
        } else if (b == SLIP_ESC) {
            out.push_back(SLIP_ESC);
            out.push_back(SLIP_ESC_ESC);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(SLIP_END);
    return out;
}

// frame_, escaped_ and broken_ last across calls, so a frame split over several pieces, even
// between ESC and its next byte, is reassembled.
void SlipDecoder::feed(std::span<const std::uint8_t> bytes,
                       const std::function<void(std::span<const std::uint8_t>)>& frame,
                       const std::function<void(std::string_view)>& error) {
    for (const std::uint8_t b : bytes) {
        // END closes the frame in progress: a broken one is reported, a non-empty one delivered,
        // and the empty frame between back-to-back ENDs is dropped silently. All state then
        // resets.
        if (b == SLIP_END) {
            if (broken_)
                error(*broken_);
            else if (!frame_.empty())
                frame(frame_);
            frame_.clear();
            escaped_ = false;
            broken_.reset();
            continue;
        }
        // Once broken, the rest of the frame is skipped up to the next END, so each dropped frame
        // gives exactly one error.
        if (broken_)
            continue;
        std::uint8_t value = b;
        if (escaped_) {
            escaped_ = false;
            if (b == SLIP_ESC_END)
                value = SLIP_END;
            else if (b == SLIP_ESC_ESC)
                value = SLIP_ESC;
            else {
                // ESC followed by anything but ESC_END or ESC_ESC breaks the frame; the reasons
                // are string literals, so the view in broken_ stays valid.
                broken_ = "A stream frame has a bad escape.";
                continue;
            }
        } else if (b == SLIP_ESC) {
            escaped_ = true;
            continue;
        }
        // Checked before appending, so a frame of exactly max_frame_ bytes passes and the byte
        // after it breaks the frame; the collected bytes are released at once.
        if (frame_.size() >= max_frame_) {
            broken_ = "A stream frame is larger than the packet limit.";
            frame_.clear();
            continue;
        }
        frame_.push_back(value);
    }
}

}  // namespace lumivane::osc
