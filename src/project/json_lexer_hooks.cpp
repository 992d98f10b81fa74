/*
 * Helpers for reporting JSON errors while a project file is read. A thread-local pointer names the
 * read in progress; a scope object installs it and puts back the outer one when it ends, so reads
 * may nest. From positions in the document, other functions find the rest of a token, find the
 * opening quote of a string and decode a string's escapes. parser_failure_text turns the parser's
 * exception text into a one-line message and shortens a long quoted fragment.
 */
#include "project/json_lexer_hooks.h"

#include "base/utf8.h"
#include "project/project_file.h"

namespace lumivane {
namespace json_hooks {
namespace {

// Thread-local, so reads running on different threads never see each other's document.
thread_local const ReadInProgress* current_read = nullptr;

// Every character that can appear in a JSON number; it is used to tell a numeric token from a
// string.
bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Accepts any digit count without validation; a character that is not hex adds four zero bits.
// "00e9" gives 0xE9.
unsigned hex_value(std::string_view digits) {
    unsigned value = 0;
    for (char c : digits) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<unsigned>(c - 'A' + 10);
    }
    return value;
}

}  // namespace

// Saves the outer read and installs this one; the destructor restores the outer one, so scopes
// must end in reverse order of creation.
ReadInProgressScope::ReadInProgressScope(const ReadInProgress& read)
    : outer_(std::exchange(current_read, &read)) {}

ReadInProgressScope::~ReadInProgressScope() {
    current_read = outer_;
}

const ReadInProgress* read_in_progress() {
    return current_read;
}

// Counts how many characters of the current token lie beyond read.furthest, which must point into
// read.document. A numeric token continues over number characters: token "12" followed by "34,"
// gives 2. Any other token is taken to be inside a string and runs up to the next unescaped quote,
// with each backslash skipping two characters.
std::size_t rest_of_token(std::string_view token, const ReadInProgress& read) {
    const std::string_view document = read.document;
    const std::size_t from = static_cast<std::size_t>(*read.furthest - document.data());
    std::size_t at = from;
    if (std::all_of(token.begin(), token.end(), is_number_char)) {
        while (at < document.size() && is_number_char(document[at]))
            ++at;
        return at - from;
    }
    while (at < document.size() && document[at] != '"')
        at += document[at] == '\\' ? 2 : 1;
    // min is needed because a backslash as the last character steps past the end.
    return std::min(at, document.size()) - from;
}

// Expects end ≥ 1. The search skips the character at end − 1 and walks backward for a quote
// preceded by an even number of backslashes, because an odd number means the quote is escaped. It
// returns 0 when there is none.
std::size_t opening_quote(std::string_view document, std::size_t end) {
    for (std::size_t at = end - 1; at-- > 0;) {
        if (document[at] != '"')
            continue;
        std::size_t slashes = 0;
        while (slashes < at && document[at - slashes - 1] == '\\')
            ++slashes;
        if (slashes % 2 == 0)
            return at;
    }
    return 0;
}

// Decodes from just after the quote to the next unescaped quote; escaped quotes never end the loop
// because the backslash branch consumes the character after it.
std::string decoded_string(std::string_view document, std::size_t quote) {
    std::string text;
    for (std::size_t at = quote + 1; at < document.size() && document[at] != '"'; ++at) {
        if (document[at] != '\\') {
            text += document[at];
            continue;
        }
        const char escape = document[++at];
        switch (escape) {
            case 'b':
                text += '\b';
                break;
            case 'f':
                text += '\f';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'u': {
                unsigned code = hex_value(document.substr(at + 1, 4));
                at += 4;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    const unsigned low = hex_value(document.substr(at + 3, 4));
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    at += 6;
                }
                utf8::append(text, code);
                break;
            }
            default:
                text += escape;
        }
    }
    return text;
}

}  // namespace json_hooks

// Builds the user message from the parser's text without its bracketed tag. A quoted fragment
// longer than 64 bytes is cut to at most 64 bytes, followed by "...", then everything from its
// closing quote on. Otherwise the whole text follows the prefix.
std::string parser_failure_text(std::string_view what) {
    // The parser's own words follow as the detail.
    const std::string NOT_A_PROJECT = "This is not a Lumivane project. ";
    // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error while parsing
    // value - invalid literal; last read: 'tru'; expected ..." or "... number overflow parsing
    // '1e999'"
    constexpr std::size_t MAX_QUOTED = 64;
    const std::size_t tag_end = what.find("] ");
    std::string_view text = tag_end == std::string_view::npos ? what : what.substr(tag_end + 2);
    for (const std::string_view opening : {"last read: '", "parsing '"}) {
        const std::size_t quoted = text.find(opening);
        if (quoted == std::string_view::npos)
            continue;
        const std::size_t from = quoted + opening.size();
        // The closing quote is found through "'; expected " first, so a quote inside the fragment
        // cannot end it early; the last quote in the text is the fallback.
        std::size_t to = text.rfind("'; expected ");
        if (to == std::string_view::npos || to < from)
            to = text.rfind('\'');
        // break rather than continue: a short or unclosed fragment stops the search and the full
        // text is used.
        if (to == std::string_view::npos || to < from || to - from <= MAX_QUOTED)
            break;
        std::size_t cut = from + MAX_QUOTED;
        // Steps back over UTF-8 continuation bytes, so the cut lands on a lead byte; the byte at
        // the cut is excluded, so no sequence is split.
        while (cut > from && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u)
            --cut;  // not inside a UTF-8 sequence
        return NOT_A_PROJECT + std::string(text.substr(0, cut)) + "..." +
               std::string(text.substr(to));
    }
    return NOT_A_PROJECT + std::string(text);
}

}  // namespace lumivane
