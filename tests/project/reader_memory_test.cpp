// The reader's memory stays a small multiple of the document even for one huge token, and the
// lexer still feeds the token buffer that grows once to the token's length instead of doubling.
// This executable replaces the global allocation functions to see the peak, so it is a program of
// its own.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "project/json_lexer_hooks.h"
#include "project/project_file.h"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
constexpr std::size_t HEADER = alignof(std::max_align_t);

void* allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
    if (block == nullptr)
        throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t now = live_bytes += size;
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return block + HEADER;
}

void release(void* pointer) noexcept {
    if (pointer == nullptr)
        return;
    auto* block = static_cast<unsigned char*>(pointer) - HEADER;
    live_bytes -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* pointer) noexcept {
    release(pointer);
}
void operator delete[](void* pointer) noexcept {
    release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    release(pointer);
}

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
        const std::size_t before = live_bytes.load();
        peak_bytes = before;
        const Result<Project> project = parse_project(document);
        const std::size_t growth = peak_bytes.load() - before;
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
