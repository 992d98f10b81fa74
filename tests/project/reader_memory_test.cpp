// The reader's memory stays a small multiple of the document even for one huge token, and the
// lexer still feeds the token buffer that grows once to the token's length instead of doubling.
// This executable replaces the global allocation functions to see the peak, so it is a program of
// its own.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "project/json_lexer_hooks.h"
#include "support/counted_allocation.h"
#include "project/project_file.h"

namespace lumivane {
namespace {

struct HugeToken {
    const char* name;
    std::string opening;
    char filler;
    std::string closing;
};

TEST(ReaderMemory, AHugeTokenTakesLittleMoreThanItsOwnLength) {
    constexpr std::size_t TOKEN_BYTES = 7u << 20;
    const HugeToken tokens[] = {
        {"string", R"({"version": 2, "outputs": [], "note": ")", 'a', "\"}"},
        {"number", R"({"version": 2, "outputs": [], "note": 0.)", '0', "1}"},
    };
    for (const HugeToken& token : tokens) {
        SCOPED_TRACE(token.name);
        const std::string document =
            token.opening + std::string(TOKEN_BYTES, token.filler) + token.closing;
        const std::size_t before = counted_allocation::live_bytes.load();
        counted_allocation::peak_bytes = before;
        const Result<Project> project = parse_project(document);
        const std::size_t growth = counted_allocation::peak_bytes.load() - before;
        // The token buffer, and the lexer's own copy of the raw token for its messages, a vector
        // that doubles (12 MiB while it grows from 4 to 8 MiB).
        EXPECT_LT(growth, 3 * TOKEN_BYTES) << "peak growth " << growth << " bytes";
        EXPECT_GE(growth, TOKEN_BYTES) << "the reader no longer collects the token";
        (void)project;
    }
}

// Receives the lexer's tokens and keeps the spare room of the longest string.
struct SpareRoomOfLongestString {
    using Json = json_hooks::ReaderJson;
    std::size_t longest = 0;
    std::size_t spare = 0;

    bool string(Json::string_t& value) {
        if (value.size() > longest) {
            longest = value.size();
            spare = value.capacity() - value.size();
        }
        return true;
    }
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const std::string&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_object() { return true; }
    bool end_array() { return true; }
    bool key(Json::string_t&) { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }
};

TEST(ReaderMemory, TheLexerCollectsATokenInTheBufferThatGrowsOnce) {
    constexpr std::size_t TOKEN_BYTES = 7u << 20;
    const std::string document = "[\"" + std::string(TOKEN_BYTES, 'a') + "\"]";
    const char* furthest = document.data();
    const json_hooks::ReadInProgress read{document, &furthest};
    SpareRoomOfLongestString tokens;
    {
        const json_hooks::ReadInProgressScope scope(read);
        ASSERT_TRUE(json_hooks::ReaderJson::sax_parse(
            json_hooks::CountingIterator(document.data(), &furthest),
            json_hooks::CountingIterator(document.data() + document.size(), &furthest), &tokens));
    }
    ASSERT_EQ(tokens.longest, TOKEN_BYTES);
    // A doubling buffer would have about half a megabyte to spare here.
    EXPECT_LE(tokens.spare, 16u) << "the lexer no longer grows its token through TokenBuffer";
}

}  // namespace
}  // namespace lumivane
