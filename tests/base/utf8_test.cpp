/*
 * Checks the UTF-8 helpers. decode reads one sequence at a byte offset and reports its value, byte
 * length and validity; sequence_length and is_valid must agree with it, and append encodes a code
 * point. A table of cases covers the limits of each sequence length, bad lead bytes, overlong
 * forms, surrogates, values past the largest code point and cut-off sequences, most of them
 * followed by a byte that must not be taken in. A full sweep encodes every code point with append
 * and decodes it back, and is_valid is also tested on whole texts.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace lumivane {
namespace {

using namespace std::string_view_literals;

struct DecodeCase {
    const char* name;
    std::string_view bytes;
    char32_t value;
    // Bytes the sequence covers; it is set even for invalid sequences, which is what lets a reader
    // step past them.
    std::size_t length;
    bool valid;
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

// decode, sequence_length and is_valid must tell the same story about each sequence.
TEST_P(Utf8Decode, DecodesTheFirstSequence) {
    const DecodeCase& c = GetParam();
    const utf8::CodePoint decoded = utf8::decode(c.bytes, 0);
    EXPECT_EQ(decoded.value, c.value);
    EXPECT_EQ(decoded.length, c.length);
    EXPECT_EQ(decoded.valid, c.valid);
    // sequence_length is expected to give 0 for every invalid sequence and decode's length
    // otherwise.
    EXPECT_EQ(utf8::sequence_length(c.bytes, 0), c.valid ? c.length : 0);
    // Only the covered bytes are judged, so the trailing "Z" in a case cannot change the result.
    EXPECT_EQ(utf8::is_valid(c.bytes.substr(0, c.length)), c.valid);
}

// Shorthand for the value every invalid case must decode to.
constexpr char32_t FFFD = utf8::REPLACEMENT_CHARACTER;

// Bytes after a sequence ("Z") must not be read into it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Decode,
    ::testing::Values(DecodeCase{"Nul", "\0Z"sv, 0, 1, true},
                      DecodeCase{"Ascii", "AZ"sv, 'A', 1, true},
                      DecodeCase{"LastAscii", "\x7F"sv, 0x7F, 1, true},
                      DecodeCase{"SmallestTwoByte", "\xC2\x80"sv, 0x80, 2, true},
                      DecodeCase{"LargestTwoByte", "\xDF\xBF"sv, 0x7FF, 2, true},
                      DecodeCase{"SmallestThreeByte", "\xE0\xA0\x80"sv, 0x800, 3, true},
                      DecodeCase{"Euro",
                                 "\xE2\x82\xAC"
                                 "Z"sv,
                                 0x20AC, 3, true},
                      DecodeCase{"BelowSurrogates", "\xED\x9F\xBF"sv, 0xD7FF, 3, true},
                      DecodeCase{"AboveSurrogates", "\xEE\x80\x80"sv, 0xE000, 3, true},
                      DecodeCase{"LargestThreeByte", "\xEF\xBF\xBF"sv, 0xFFFF, 3, true},
                      DecodeCase{"SmallestFourByte", "\xF0\x90\x80\x80"sv, 0x10000, 4, true},
                      DecodeCase{"LargestCodePoint", "\xF4\x8F\xBF\xBF"sv, 0x10FFFF, 4, true},
                      // A bad lead byte covers only itself.
                      DecodeCase{"LoneContinuation", "\x80Z"sv, FFFD, 1, false},
                      DecodeCase{"OverlongLeadC0", "\xC0\x80"sv, FFFD, 1, false},
                      DecodeCase{"OverlongLeadC1", "\xC1\xBF"sv, FFFD, 1, false},
                      DecodeCase{"LeadF5", "\xF5\x80\x80\x80"sv, FFFD, 1, false},
                      DecodeCase{"LeadFF", "\xFF"sv, FFFD, 1, false},
                      // Whole sequences that decode to a forbidden value cover all their bytes.
                      DecodeCase{"OverlongThreeByte", "\xE0\x9F\xBF"sv, FFFD, 3, false},
                      DecodeCase{"OverlongFourByte", "\xF0\x8F\xBF\xBF"sv, FFFD, 4, false},
                      DecodeCase{"FirstSurrogate", "\xED\xA0\x80"sv, FFFD, 3, false},
                      DecodeCase{"LastSurrogate", "\xED\xBF\xBF"sv, FFFD, 3, false},
                      DecodeCase{"AboveLargestCodePoint", "\xF4\x90\x80\x80"sv, FFFD, 4, false},
                      // A sequence cut short covers the bytes up to the break.
                      DecodeCase{"CutByTheEnd", "\xE2\x82"sv, FFFD, 2, false},
                      DecodeCase{"CutAfterTheLead", "\xE2Z"sv, FFFD, 1, false},
                      DecodeCase{"CutBeforeTheLastByte", "\xF0\x9F\x98Z"sv, FFFD, 3, false},
                      DecodeCase{"CutByANewLead", "\xE2\x82\xC3\xA9"sv, FFFD, 2, false}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(Utf8Decode, ReadsFromTheGivenOffset) {
    // Decoding starts at byte 1, past the "a", so the reported length counts only the two bytes
    // after it.
    const utf8::CodePoint decoded = utf8::decode("a\xC3\xA9"sv, 1);
    EXPECT_EQ(decoded.value, 0xE9u);
    EXPECT_EQ(decoded.length, 2u);
    EXPECT_TRUE(decoded.valid);
}

std::string encode(char32_t c) {
    std::string out;
    utf8::append(out, c);
    return out;
}

// The loop runs up to and including MAX_CODE_POINT. A char32_t holds the step past it, so the loop
// ends without wrapping. append also writes surrogates, and decode must refuse them while still
// covering every byte that append wrote. ASSERT stops at the first failure instead of reporting
// over a million of them.
TEST(Utf8Decode, EveryCodePointRoundTripsAndEverySurrogateIsRefused) {
    for (char32_t c = 0; c <= utf8::MAX_CODE_POINT; ++c) {
        const std::string bytes = encode(c);
        const utf8::CodePoint decoded = utf8::decode(bytes, 0);
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        ASSERT_EQ(decoded.valid, !surrogate) << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_EQ(decoded.length, bytes.size());
        ASSERT_EQ(decoded.value, surrogate ? utf8::REPLACEMENT_CHARACTER : c);
    }
}

TEST(Utf8IsValid, JudgesTheWholeText) {
    // Empty text counts as valid.
    EXPECT_TRUE(utf8::is_valid(""sv));
    EXPECT_TRUE(utf8::is_valid("Projector \xE2\x82\xAC \xF0\x9F\x98\x80 h\xC3\xA9"sv));
    // The sv literal keeps the embedded NUL, so all three bytes are checked and a NUL byte is
    // accepted.
    EXPECT_TRUE(utf8::is_valid("a\0b"sv));
    // The text ends with a lead byte that has no continuation.
    EXPECT_FALSE(utf8::is_valid("Projector\xC3"sv));
    // The literal is split so the hex escape cannot absorb the following "cd" as extra hex digits.
    EXPECT_FALSE(
        utf8::is_valid("ab\xED\xA0\x80"
                       "cd"sv));
    // A valid two-byte sequence followed by a stray continuation byte is still invalid text.
    EXPECT_FALSE(utf8::is_valid("\xC3\xA9\xBF"sv));
}

}  // namespace
}  // namespace lumivane
