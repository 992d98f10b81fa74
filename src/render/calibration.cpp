#include "render/calibration.h"

#include "render/image_decode.h"
#include "render/pattern.h"

namespace lumivane {
namespace {

SourceFrame rgba_frame(const Image& image, bool image_alpha) {
    return {image.width, image.height, 4 * image.width, image.pixels, PixelOrder::Rgba, image_alpha};
}

// Length of the valid UTF-8 sequence starting at `text[i]`, or 0 when it is not valid.
std::size_t utf8_sequence_length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;  // no UTF-16 surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else
        return 0;
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
    return length;
}

}  // namespace

std::string display_file_name(const std::filesystem::path& path) {
    const std::u8string name = path.filename().u8string();
    const std::string raw(name.begin(), name.end());
    std::string text;
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t length = utf8_sequence_length(raw, i);
        if (length == 0) {
            text += "\xef\xbf\xbd";
            ++i;
        } else {
            text.append(raw, i, length);
            i += length;
        }
    }
    return text;
}

void show_pattern(SourceSink& sink, std::size_t index, CalibrationStatus& calibration) {
    const Image image = generate_pattern(index);
    const Status uploaded = sink.upload_source(SourceSlot::calibration(), rgba_frame(image, false));
    if (!uploaded) {
        calibration.status = uploaded.error();
        calibration.status_is_error = true;
        return;
    }
    calibration.label = std::string(pattern_labels[index]);
    calibration.status.clear();
    calibration.status_is_error = false;
}

void load_calibration_image(SourceSink& sink, const std::filesystem::path& path, CalibrationStatus& calibration) {
    Result<Image> image = load_image_file(path, sink.max_texture_size());
    Status uploaded = image ? sink.upload_source(SourceSlot::calibration(), rgba_frame(image.value(), true))
                            : Status(make_error(image.error()));
    if (!uploaded) {
        calibration.status = "Could not load image. " + uploaded.error();
        calibration.status_is_error = true;
        return;
    }
    calibration.label = display_file_name(path);
    calibration.status = "Calibration image loaded";
    calibration.status_is_error = false;
}

}  // namespace lumivane
