#pragma once
// Open Sound Control 1.0 packets: messages and (nested) bundles, encoded and decoded big-endian
// with every part padded to four bytes, address patterns, and SLIP framing for stream transports.
// Decoding is strict and bounded: malformed input gives a one-line error, never a partial packet.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace lumivane::osc {

// Bounds on what a peer may send; a packet beyond them is refused as a whole.
inline constexpr std::size_t MAX_PACKET_BYTES = 65'536;
inline constexpr std::size_t MAX_BUNDLE_DEPTH = 8;
inline constexpr std::size_t MAX_ARGUMENTS = 64;
inline constexpr std::size_t MAX_PACKET_MESSAGES = 1024;

// The time tag meaning "immediately".
inline constexpr std::uint64_t IMMEDIATELY = 1;

struct Blob {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Blob&, const Blob&) = default;
};
struct TimeTag {
    std::uint64_t value = IMMEDIATELY;
    friend bool operator==(const TimeTag&, const TimeTag&) = default;
};
struct Nil {
    friend bool operator==(const Nil&, const Nil&) = default;
};

// One argument; the alternative decides the type tag: i f s b h t d, bool as T or F, and N.
using Argument =
    std::variant<std::int32_t, float, std::string, Blob, std::int64_t, TimeTag, double, bool, Nil>;

// The type tag of an argument ('i', 'f', 's', 'b', 'h', 't', 'd', 'T', 'F' or 'N').
char type_tag(const Argument& argument);

struct Message {
    std::string address;
    std::vector<Argument> arguments;
    friend bool operator==(const Message&, const Message&) = default;
};

struct Packet;

struct Bundle {
    std::uint64_t time_tag = IMMEDIATELY;
    std::vector<Packet> elements;
    friend bool operator==(const Bundle&, const Bundle&);
};

struct Packet {
    std::variant<Message, Bundle> content;
    friend bool operator==(const Packet&, const Packet&) = default;
};

// The packet's bytes as they go into one datagram (or one SLIP frame).
std::vector<std::uint8_t> encode(const Packet& packet);
std::vector<std::uint8_t> encode(const Message& message);

// Reads one whole packet; anything malformed, truncated, trailing or beyond the bounds above gives
// a one-line error naming what is wrong.
Result<Packet> decode(std::span<const std::uint8_t> bytes);

// Every message of the packet in order, bundles flattened depth first.
std::vector<Message> messages_of(const Packet& packet);

// Whether an OSC address pattern (`?`, `*`, `[abc]`, `[!a-z]`, `{foo,bar}`) matches an address.
// Wildcards never cross a `/`.
bool pattern_matches(std::string_view pattern, std::string_view address);

// Whether the text holds any pattern character.
bool is_pattern(std::string_view address);

// A number argument as sent: `i`, `f`, `h` or `d`; none for anything else.
std::optional<double> as_number(const Argument& argument);
// A switch: `T`/`F`, or a number (non-zero is on); none for anything else.
std::optional<bool> as_switch(const Argument& argument);

// SLIP framing (RFC 1055, double-END form, as OSC 1.1 uses over streams).
std::vector<std::uint8_t> slip_encode(std::span<const std::uint8_t> packet);

// Reassembles SLIP frames from a byte stream that arrives in arbitrary pieces. A frame larger than
// `max_frame` or with a bad escape is dropped whole and reported once.
class SlipDecoder {
  public:
    explicit SlipDecoder(std::size_t max_frame = MAX_PACKET_BYTES) : max_frame_(max_frame) {}

    // Feeds the next piece of the stream; calls `frame` for each complete, non-empty frame and
    // `error` for each dropped one.
    void feed(std::span<const std::uint8_t> bytes,
              const std::function<void(std::span<const std::uint8_t>)>& frame,
              const std::function<void(std::string_view)>& error);

  private:
    std::size_t max_frame_;
    std::vector<std::uint8_t> frame_;
    bool escaped_ = false;
    std::optional<std::string_view> broken_;  // why the frame in progress will be dropped
};

}  // namespace lumivane::osc
