#pragma once
// The project reader's hooks into nlohmann-json's lexer, written for nlohmann-json 3.11.2 (Debian
// 12's). They rely on two things the library does not promise: that its lexer collects a string or
// number token through `string_t::push_back` (TokenBuffer grows once per token instead of
// doubling), and the wording of its parse_error texts (parser_failure_text). The memory test of
// the reader fails when the lexer stops feeding TokenBuffer.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivane::json_hooks {

// Walks the document for the JSON parser and records how far it has read.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        *furthest_ = at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
        return a.at_ == b.at_;
    }

  private:
    const char* at_;
    const char** furthest_;
};

// The document being read on this thread and how far the parser has read it. The lexer builds
// its token buffer itself, so the buffer can only reach the read in progress this way; it is set
// only while a ReadInProgressScope lives.
struct ReadInProgress {
    std::string_view document;
    const char* const* furthest;
};

class ReadInProgressScope {
  public:
    explicit ReadInProgressScope(const ReadInProgress& read);
    ~ReadInProgressScope();
    ReadInProgressScope(const ReadInProgressScope&) = delete;
    ReadInProgressScope& operator=(const ReadInProgressScope&) = delete;

  private:
    const ReadInProgress* outer_;
};

// The read in progress on this thread, or null.
const ReadInProgress* read_in_progress();

// The length of the rest of the token the lexer is reading, looked up in the document: up to the
// closing quote of a string (never less than its decoded length), or to the end of a run of number
// characters while all `token` holds could be a number.
std::size_t rest_of_token(std::string_view token, const ReadInProgress& read);

// The lexer's buffer for the string or number it is reading. A std::string grows by doubling, so
// a long token would briefly take three times its length; this one, when full, grows once to hold
// the rest of the token.
class TokenBuffer : public std::string {
  public:
    using std::string::string;

    void push_back(char c) {
        if (size() == capacity()) {
            if (const ReadInProgress* read = read_in_progress())
                reserve(size() + 1 + rest_of_token(*this, *read));
        }
        std::string::push_back(c);
    }
};

using ReaderJson = nlohmann::basic_json<std::map, std::vector, TokenBuffer>;

// The opening quote of the string whose closing quote ends just before `end`.
std::size_t opening_quote(std::string_view document, std::size_t end);

// The text of the JSON string opening at `quote`, which the parser has already accepted as valid.
std::string decoded_string(std::string_view document, std::size_t quote);

}  // namespace lumivane::json_hooks
