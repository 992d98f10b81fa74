/*
 * Reads, checks and stores a project's projection source. parse_source parses the "source" value's
 * text without exceptions, then SourceReader reads "kind" first, because it picks the key that
 * holds the name, followed by mode, controls, capture rate and cursor flag, and stops at the first
 * problem; that problem's message is placed at the value's offset in the document. validate_source
 * applies the same limits to a source already in memory. stored_image_path and resolved_image_path
 * turn an image path into the file's form relative to the project's folder, and back into a path.
 */
#include "project/project_source.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/utf8.h"
#include "project/project_file.h"

namespace lumivane {
namespace {

using Json = nlohmann::json;

// choice() matches "kind" only against these entries, so an enumerator left out of this array
// could never be read back.
constexpr std::array<SourceChoice, 5> CHOICES{SourceChoice::Pattern, SourceChoice::Image,
                                              SourceChoice::Display, SourceChoice::Window,
                                              SourceChoice::VideoInput};
// Bounds the mode's width, height and both rate terms, both when reading and in validate_source.
constexpr std::uint32_t MAX_MODE_SIDE = 65535;
constexpr double MAX_EXPOSURE_MS = 10'000.0;
constexpr std::uint32_t MIN_WHITE_BALANCE = 1000;
constexpr std::uint32_t MAX_WHITE_BALANCE = 20000;

// Shared by names and the mode's format: non-empty, at most MAX_SOURCE_TEXT_BYTES bytes, and valid
// UTF-8.
bool text_valid(const std::string& text) {
    return !text.empty() && text.size() <= MAX_SOURCE_TEXT_BYTES && utf8::is_valid(text);
}

// Reads the members of the source object, stopping at the first problem.
class SourceReader {
  public:
    // The document and offset serve only to place error messages; the document is a view, so it
    // must outlive the reader.
    SourceReader(std::string_view document, std::size_t offset)
        : document_(document), offset_(offset) {}

    // Each step returns false after recording problem_, and the short-circuit stops at the first
    // failure. Mode and controls are read whatever the kind. An absent capture_rate or
    // capture_cursor keeps the defaults 60 and true.
    Result<ProjectSource> read(const Json& object) {
        ProjectSource source;
        if (!choice(object, source) || !text(object, source_name_key(source.choice), source.name) ||
            !mode(object, source) || !controls(object, source.controls) ||
            !whole(object, "capture_rate", MIN_CAPTURE_RATE, MAX_CAPTURE_RATE,
                   source.capture_rate) ||
            !flag(object, "capture_cursor", source.capture_cursor))
            return make_error(std::move(problem_));
        return source;
    }

  private:
    // For example, what "\"kind\"" with " is missing" becomes "the source's \"kind\" is missing"
    // before its position is added; returning false lets callers return the call directly.
    bool fail(const std::string& what, const std::string& requirement) {
        problem_ = at_position(document_, offset_, "the source's " + what + requirement);
        return false;
    }

    static std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

    // A missing key and a wrong value get different messages; a non-string "kind" matches no
    // candidate and gets the second one.
    bool choice(const Json& object, ProjectSource& source) {
        const auto found = object.find("kind");
        if (found == object.end())
            return fail("\"kind\"", " is missing");
        for (const SourceChoice candidate : CHOICES) {
            if (found->is_string() &&
                found->get_ref<const std::string&>() == source_choice_key(candidate)) {
                source.choice = candidate;
                return true;
            }
        }
        return fail("\"kind\"",
                    " must be \"pattern\", \"image\", \"display\", \"window\" or \"video_input\"");
    }

    // Required: an absent key, a non-string, or text failing text_valid all fail.
    bool text(const Json& object, const char* key, std::string& into) {
        const auto found = object.find(key);
        if (found == object.end())
            return fail(quoted(key), " is missing");
        if (!found->is_string() || !text_valid(found->get_ref<const std::string&>()))
            return fail(quoted(key), " must be a non-empty text of at most " +
                                         std::to_string(MAX_SOURCE_TEXT_BYTES) + " bytes");
        into = found->get<std::string>();
        return true;
    }

    // Optional: an absent key succeeds and leaves `into` at its prior value. Only unsigned JSON
    // integers pass, so negative or fractional numbers fail. The comparison is done as 64-bit
    // before narrowing, so 4294967297 is rejected rather than wrapping; capture_rate 300 fails
    // against 1 to 240.
    bool whole(const Json& object, const char* key, std::uint32_t low, std::uint32_t high,
               std::uint32_t& into) {
        const auto found = object.find(key);
        if (found == object.end())
            return true;
        if (!found->is_number_unsigned() || found->get<std::uint64_t>() < low ||
            found->get<std::uint64_t>() > high)
            return fail(quoted(key), " must be an integer from " + std::to_string(low) + " to " +
                                         std::to_string(high));
        into = found->get<std::uint32_t>();
        return true;
    }

    bool flag(const Json& object, const char* key, bool& into) {
        const auto found = object.find(key);
        if (found == object.end())
            return true;
        if (!found->is_boolean())
            return fail(quoted(key), " must be true or false");
        into = found->get<bool>();
        return true;
    }

    // Optional, but once present it needs every member. whole() succeeds on an absent width or
    // height and leaves 0, so the zero checks are what make them required. If whole() or text()
    // already recorded a specific message, that one is kept; otherwise the generic one is used.
    // {"width":1920,"height":1080,"rate":[30000,1001],"format":"MJPEG"} gives a rate of
    // 30000/1001.
    bool mode(const Json& object, ProjectSource& source) {
        const auto found = object.find("mode");
        if (found == object.end())
            return true;
        const Json& mode = *found;
        // When the mode is not an object no lookup is made, and rate_valid comes out false.
        const auto rate = mode.is_object() ? mode.find("rate") : mode.end();
        const bool rate_valid =
            rate != mode.end() && rate->is_array() && rate->size() == 2 &&
            (*rate)[0].is_number_unsigned() && (*rate)[1].is_number_unsigned() && (*rate)[0] > 0 &&
            (*rate)[1] > 0 && (*rate)[0] <= MAX_MODE_SIDE && (*rate)[1] <= MAX_MODE_SIDE;
        VideoInputMode read;
        if (!mode.is_object() || !rate_valid ||
            !whole(mode, "width", 1, MAX_MODE_SIDE, read.width) ||
            !whole(mode, "height", 1, MAX_MODE_SIDE, read.height) || read.width == 0 ||
            read.height == 0 || !text(mode, "format", read.format))
            return problem_.empty()
                       ? fail("\"mode\"",
                              " must be an object with \"width\", \"height\", \"rate\" (two "
                              "positive integers) and \"format\"")
                       : false;
        // Both rate terms were already checked to lie in 1 to 65535, so these conversions are
        // exact.
        read.rate_numerator = (*rate)[0].get<std::uint32_t>();
        read.rate_denominator = (*rate)[1].get<std::uint32_t>();
        source.mode = std::move(read);
        return true;
    }

    // Optional; any JSON number is accepted. The negated comparisons also fail a value that
    // compares false both ways. The bounds are printed truncated to int, so gain reads "from 0 to
    // 1".
    bool number(const Json& object, const char* key, double low, double high,
                std::optional<double>& into) {
        const auto found = object.find(key);
        if (found == object.end())
            return true;
        if (!found->is_number() || !(found->get<double>() >= low) ||
            !(found->get<double>() <= high))
            return fail(quoted(key), " must be a number from " + std::to_string(int(low)) + " to " +
                                         std::to_string(int(high)));
        into = found->get<double>();
        return true;
    }

    // The kelvin value is read into a local because whole() fills a plain integer. The contains
    // check then stores it only when the key exists; otherwise the default 0 would become a manual
    // white balance.
    bool controls(const Json& object, VideoInputControls& controls) {
        const auto found = object.find("controls");
        if (found == object.end())
            return true;
        if (!found->is_object())
            return fail("\"controls\"", " must be an object");
        std::uint32_t kelvin = 0;
        if (!number(*found, "exposure_ms", 0.0, MAX_EXPOSURE_MS, controls.exposure_ms) ||
            !number(*found, "gain", 0.0, 1.0, controls.gain) ||
            !whole(*found, "white_balance_kelvin", MIN_WHITE_BALANCE, MAX_WHITE_BALANCE, kelvin))
            return false;
        if (found->contains("white_balance_kelvin"))
            controls.white_balance_kelvin = kelvin;
        return true;
    }

    // problem_ stays empty until fail() sets it; mode() relies on that to tell whether a message
    // was already recorded.
    std::string_view document_;
    std::size_t offset_;
    std::string problem_;
};

}  // namespace

// Pattern, and any value outside the listed enumerators, map to "pattern".
std::string_view source_choice_key(SourceChoice choice) {
    switch (choice) {
        case SourceChoice::Image:
            return "image";
        case SourceChoice::Display:
            return "display";
        case SourceChoice::Window:
            return "window";
        case SourceChoice::VideoInput:
            return "video_input";
        case SourceChoice::Pattern:
            break;
    }
    return "pattern";
}

// The view's data points at a string literal, so it is null-terminated and usable as a key. The
// writer calls this same function, so reading and writing agree on the key.
const char* source_name_key(SourceChoice choice) {
    return choice == SourceChoice::VideoInput ? "device" : source_choice_key(choice).data();
}

// Uses the reader's limits but reports every failure with one generic message; the choice itself
// is not checked. A mode or controls is checked whatever the choice.
Status validate_source(const ProjectSource& source) {
    const bool rate_valid =
        source.capture_rate >= MIN_CAPTURE_RATE && source.capture_rate <= MAX_CAPTURE_RATE;
    const auto& controls = source.controls;
    const bool controls_valid =
        (!controls.exposure_ms ||
         (*controls.exposure_ms >= 0.0 && *controls.exposure_ms <= MAX_EXPOSURE_MS)) &&
        (!controls.gain || (*controls.gain >= 0.0 && *controls.gain <= 1.0)) &&
        (!controls.white_balance_kelvin || (*controls.white_balance_kelvin >= MIN_WHITE_BALANCE &&
                                            *controls.white_balance_kelvin <= MAX_WHITE_BALANCE));
    const auto& mode = source.mode;
    const bool mode_valid =
        !mode || (mode->width >= 1 && mode->width <= MAX_MODE_SIDE && mode->height >= 1 &&
                  mode->height <= MAX_MODE_SIDE && mode->rate_numerator >= 1 &&
                  mode->rate_numerator <= MAX_MODE_SIDE && mode->rate_denominator >= 1 &&
                  mode->rate_denominator <= MAX_MODE_SIDE && text_valid(mode->format));
    if (!text_valid(source.name) || !rate_valid || !controls_valid || !mode_valid)
        return make_error("Invalid projection source");
    return ok_status();
}

Result<ProjectSource> parse_source(std::string_view document, const SourceValue& value) {
    // Empty text means the value was not an object, which gives a null Json. Malformed text parses
    // to a discarded value. Either way the object check below fails with the same message.
    const Json object = value.object.empty() ? Json() : Json::parse(value.object, nullptr, false);
    if (!object.is_object())
        return make_error(at_position(document, value.offset, "\"source\" must be an object"));
    return SourceReader(document, value.offset).read(object);
}

std::string stored_image_path(const std::filesystem::path& image,
                              const std::filesystem::path& project_file) {
    const std::filesystem::path folder = project_file.parent_path().lexically_normal();
    const std::filesystem::path normal = image.lexically_normal();
    const std::filesystem::path relative = normal.lexically_relative(folder);
    // Absoluteness must match, since relating an absolute path to a relative one yields an empty
    // result. An empty relative path also means the two share no root.
    const bool below = image.is_absolute() == project_file.is_absolute() && !relative.empty() &&
                       *relative.begin() != "..";
    const std::u8string text = below ? relative.generic_u8string() : normal.generic_u8string();
    // The UTF-8 code units are copied byte for byte into a std::string.
    return std::string(text.begin(), text.end());
}

std::filesystem::path resolved_image_path(std::string_view stored,
                                          const std::filesystem::path& project_file) {
    // The stored bytes are taken as UTF-8. An absolute path is returned as it is; a relative one
    // is joined to the project file's folder, which reverses stored_image_path.
    const std::filesystem::path path(std::u8string(stored.begin(), stored.end()));
    return path.is_absolute() ? path : project_file.parent_path() / path;
}

}  // namespace lumivane
