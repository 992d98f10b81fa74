// The OSC codec against packets written by liblo's oscsend, byte for byte, and against malformed
// input; address patterns; SLIP framing in arbitrary pieces.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "remote/osc.h"

namespace lumivane::osc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes are copied as they are, so views built from a std::string with an explicit length keep
// their embedded zeros.
Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

struct Golden {
    const char* command;  // how the bytes were made
    Message message;
    Bytes bytes;
};

TEST(OscCodec, MatchesPacketsWrittenByOscsend) {
    // Each case must encode to exactly these bytes and decode back to the same message wrapped in
    // a Packet. OSC strings end with a zero and are padded to a multiple of four bytes.
    const std::vector<Golden> cases = {
        {"oscsend - /lumivane/blackout T",
         {"/lumivane/blackout", {true}},
         {0x2f, 0x6c, 0x75, 0x6d, 0x69, 0x76, 0x61, 0x6e, 0x65, 0x2f, 0x62, 0x6c,
          0x61, 0x63, 0x6b, 0x6f, 0x75, 0x74, 0x00, 0x00, 0x2c, 0x54, 0x00, 0x00}},
        {"oscsend - /lumivane/outputs F",
         {"/lumivane/outputs", {false}},
         {0x2f, 0x6c, 0x75, 0x6d, 0x69, 0x76, 0x61, 0x6e, 0x65, 0x2f, 0x6f, 0x75,
          0x74, 0x70, 0x75, 0x74, 0x73, 0x00, 0x00, 0x00, 0x2c, 0x46, 0x00, 0x00}},
        {"oscsend - /lumivane/output/2/fade/left f 0.25",
         {"/lumivane/output/2/fade/left", {0.25f}},
         {0x2f, 0x6c, 0x75, 0x6d, 0x69, 0x76, 0x61, 0x6e, 0x65, 0x2f, 0x6f, 0x75, 0x74, 0x70,
          0x75, 0x74, 0x2f, 0x32, 0x2f, 0x66, 0x61, 0x64, 0x65, 0x2f, 0x6c, 0x65, 0x66, 0x74,
          0x00, 0x00, 0x00, 0x00, 0x2c, 0x66, 0x00, 0x00, 0x3e, 0x80, 0x00, 0x00}},
        {"oscsend - /a/b ihdsN 7 -9000000000 0.5 hello",
         {"/a/b",
          {std::int32_t{7}, std::int64_t{-9'000'000'000}, 0.5, std::string("hello"), Nil{}}},
         {0x2f, 0x61, 0x2f, 0x62, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x69, 0x68, 0x64, 0x73, 0x4e, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x07, 0xff, 0xff, 0xff, 0xfd, 0xe7, 0x8e, 0xe6, 0x00, 0x3f, 0xe0,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x00, 0x00, 0x00}},
        {"oscsend - /lumivane/status",
         {"/lumivane/status", {}},
         {0x2f, 0x6c, 0x75, 0x6d, 0x69, 0x76, 0x61, 0x6e, 0x65, 0x2f, 0x73, 0x74,
          0x61, 0x74, 0x75, 0x73, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00}},
        {"oscsend - /x ss ab abcd",
         {"/x", {std::string("ab"), std::string("abcd")}},
         {0x2f, 0x78, 0x00, 0x00, 0x2c, 0x73, 0x73, 0x00, 0x61, 0x62,
          0x00, 0x00, 0x61, 0x62, 0x63, 0x64, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(encode(c.message), c.bytes);
        const auto decoded = decode(c.bytes);
        // decode returns either a packet or an error text, which is printed when decoding fails.
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded.value(), Packet{c.message});
    }
}

TEST(OscCodec, NestedBundlesWithBlobsAndTimeTagsComeBackUnchanged) {
    const Message inner{"/i", {Blob{{1, 2, 3, 4, 5}}, TimeTag{0x0102030405060708}, -1.5f}};
    // Bundles nest inside bundles, one of them empty, with IMMEDIATELY, 42 and 7 as their time
    // tags.
    const Packet packet{Bundle{IMMEDIATELY,
                               {Packet{Message{"/first", {std::int32_t{1}}}},
                                Packet{Bundle{42, {Packet{inner}, Packet{Bundle{7, {}}}}}},
                                Packet{Message{"/last", {}}}}}};
    const Bytes bytes = encode(packet);
    // Header, then the first element's size and address as a receiver reads them.
    const Bytes head = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0,  0,   0,   0,   0,
                        0,   0,   0,   1,   0,   0,   0,   16, '/', 'f', 'i', 'r'};
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    const auto decoded = decode(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded.value(), packet);
    // messages_of flattens the tree in order and drops the bundles, including the empty one.
    const std::vector<Message> flat = messages_of(decoded.value());
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(flat[0].address, "/first");
    EXPECT_EQ(flat[1], inner);
    EXPECT_EQ(flat[2].address, "/last");
}

// Wraps one message in depth bundles; with depth 0 the message is left bare.
Bytes nested_bundles(std::size_t depth) {
    Packet packet{Message{"/deep", {}}};
    for (std::size_t k = 0; k < depth; ++k)
        packet = Packet{Bundle{IMMEDIATELY, {packet}}};
    return encode(packet);
}

TEST(OscCodec, RefusesMalformedPacketsWithOneLineErrors) {
    Bytes blob_too_long = encode(Message{"/b", {Blob{{1, 2, 3, 4}}}});
    blob_too_long[blob_too_long.size() - 5] = 200;  // the blob's size says 200 bytes
    // Byte 19 is the last byte of the first element's size, after the 8-byte header and the 8-byte
    // time tag, as the header check above shows; 64 makes the element run past the end.
    Bytes element_too_long = encode(Packet{Bundle{IMMEDIATELY, {Packet{Message{"/x", {}}}}}});
    element_too_long[19] = 64;
    // Four bytes over the limit, starting with '/', so the only fault is the size.
    Bytes huge(MAX_PACKET_BYTES + 4, 0);
    huge[0] = '/';
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // Each error must contain its fragment. "truncated int" has 10 bytes, so the length check
    // fires before the int is read, and "trailing bytes" has four zeros left over after an empty
    // tag string.
    const std::vector<Case> cases = {
        {"empty", {}, "empty"},
        {"not a multiple of four", bytes_of("/ab"), "multiple of four"},
        {"no leading slash", bytes_of(std::string("ab\0\0,\0\0\0", 8)),
         "neither a message nor a bundle"},
        {"address without zero", bytes_of("/abc"), "no terminating zero"},
        {"padding not zero", bytes_of(std::string("/a\0x,\0\0\0", 8)), "padded with zeros"},
        {"tags without comma", bytes_of(std::string("/a\0\0i\0\0\0", 8)),
         "does not start with ','"},
        {"unknown tag", bytes_of(std::string("/a\0\0,q\0\0", 8)), "Unknown type tag 'q'"},
        {"truncated int", bytes_of(std::string("/a\0\0,i\0\0\0\0", 10)), "multiple of four"},
        {"missing int", bytes_of(std::string("/a\0\0,i\0\0", 8)), "ends inside an int32"},
        {"missing string", bytes_of(std::string("/a\0\0,s\0\0", 8)), "no terminating zero"},
        {"blob past the end", blob_too_long, "runs past the end"},
        {"trailing bytes", bytes_of(std::string("/a\0\0,\0\0\0\0\0\0\0", 12)),
         "after its arguments"},
        {"bundle element past the end", element_too_long, "runs past the end"},
        {"bundle without time tag", bytes_of(std::string("#bundle\0", 8)), "time tag"},
        {"bundles nested too deep", nested_bundles(MAX_BUNDLE_DEPTH + 1), "nested deeper"},
        {"too large", huge, "larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode(c.bytes);
        ASSERT_FALSE(decoded);
        EXPECT_NE(decoded.error().find(c.error), std::string::npos) << decoded.error();
        // Every error must fit on one line.
        EXPECT_EQ(decoded.error().find('\n'), std::string::npos);
    }
    // Exactly MAX_BUNDLE_DEPTH still decodes, so the limit itself is allowed.
    EXPECT_TRUE(decode(nested_bundles(MAX_BUNDLE_DEPTH)));
}

TEST(OscCodec, AddressPatterns) {
    struct Case {
        const char* pattern;
        const char* address;
        bool matches;
    };
    // '?' matches one character and '*' stays within one segment. [!...] negates a range, {a,b}
    // lists alternatives, an unclosed '[' never matches, and a prefix alone does not match.
    const std::vector<Case> cases = {
        {"/lumivane/outputs", "/lumivane/outputs", true},
        {"/lumivane/output", "/lumivane/outputs", false},
        {"/lumivane/output/?/curve", "/lumivane/output/2/curve", true},
        {"/lumivane/output/?/curve", "/lumivane/output/12/curve", false},
        {"/lumivane/output/*/curve", "/lumivane/output/12/curve", true},
        {"/lumivane/*", "/lumivane/output/2/curve", false},
        {"/lumivane/output/*/fade/*", "/lumivane/output/3/fade/left", true},
        {"/lumivane/output/[1-3]/enabled", "/lumivane/output/2/enabled", true},
        {"/lumivane/output/[!1-3]/enabled", "/lumivane/output/2/enabled", false},
        {"/lumivane/output/[!1-3]/enabled", "/lumivane/output/4/enabled", true},
        {"/lumivane/output/1/fade/{left,right}", "/lumivane/output/1/fade/right", true},
        {"/lumivane/output/1/fade/{left,right}", "/lumivane/output/1/fade/top", false},
        {"/lumivane/output/[12", "/lumivane/output/1", false},
        {"/*/*/*/fade/l*t", "/lumivane/output/1/fade/left", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pattern_matches(c.pattern, c.address), c.matches)
            << c.pattern << " " << c.address;
}

TEST(OscCodec, NumbersAndSwitchesAcceptWhatSendersSend) {
    // Numbers widen from int32, float or double, while strings and booleans are refused.
    EXPECT_EQ(as_number(Argument{std::int32_t{3}}), 3.0);
    EXPECT_EQ(as_number(Argument{0.5f}), 0.5);
    EXPECT_EQ(as_number(Argument{2.25}), 2.25);
    EXPECT_FALSE(as_number(Argument{std::string("1")}));
    EXPECT_FALSE(as_number(Argument{true}));
    // Switches take booleans or numbers, with 0 false and 1.0 true; Nil is refused.
    EXPECT_EQ(as_switch(Argument{true}), true);
    EXPECT_EQ(as_switch(Argument{false}), false);
    EXPECT_EQ(as_switch(Argument{std::int32_t{0}}), false);
    EXPECT_EQ(as_switch(Argument{1.0f}), true);
    EXPECT_FALSE(as_switch(Argument{Nil{}}));
}

TEST(SlipFraming, FramesSurviveAnyPieceSizeAndBrokenFramesAreDroppedAlone) {
    // Both payloads contain 0xC0 and 0xDB, the SLIP frame end and escape bytes, so the encoder has
    // to escape them.
    const Bytes first = encode(Message{"/a", {Blob{{0xC0, 0xDB, 0xC0, 0x00}}}});
    const Bytes second = encode(Message{"/b", {std::int32_t{0x00DBC0DD}}});
    Bytes stream = slip_encode(first);
    const Bytes next = slip_encode(second);
    stream.insert(stream.end(), next.begin(), next.end());
    // Pieces of one byte, three bytes and the whole stream can split a frame anywhere, even
    // between an escape and the byte after it.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
        SlipDecoder decoder;
        std::vector<Bytes> frames;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const std::size_t n = std::min(piece, stream.size() - at);
            // Each complete frame goes to the first callback and each fault to the second; here
            // any fault fails the test.
            decoder.feed(
                std::span(stream).subspan(at, n),
                [&](auto frame) { frames.emplace_back(frame.begin(), frame.end()); },
                [](std::string_view why) { ADD_FAILURE() << why; });
        }
        ASSERT_EQ(frames.size(), 2u) << piece;
        EXPECT_EQ(frames[0], first);
        EXPECT_EQ(frames[1], second);
    }

    // This decoder is built with a limit of 16, and the oversized frame below holds 17 bytes.
    SlipDecoder decoder(16);
    Bytes broken = {0xC0, 1, 0xDB, 0x05, 2, 0xC0};  // bad escape
    const Bytes oversized = slip_encode(Bytes(17, 1));
    broken.insert(broken.end(), oversized.begin(), oversized.end());
    const Bytes good = slip_encode(Bytes(16, 2));
    broken.insert(broken.end(), good.begin(), good.end());
    std::vector<Bytes> frames;
    std::vector<std::string> errors;
    decoder.feed(
        broken, [&](auto frame) { frames.emplace_back(frame.begin(), frame.end()); },
        [&](std::string_view why) { errors.emplace_back(why); });
    // The bad escape and the oversized frame are each dropped and reported in order, and the
    // decoder picks up again at the next frame, so the good 16-byte frame still arrives.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Bytes(16, 2));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("escape"), std::string::npos);
    EXPECT_NE(errors[1].find("larger"), std::string::npos);
}

}  // namespace
}  // namespace lumivane::osc
