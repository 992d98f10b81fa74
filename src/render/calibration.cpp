/*
 * Uploads calibration pictures, either generated patterns or decoded image files, into the sink's
 * calibration slot and records the outcome in a CalibrationStatus for the console. Both entry
 * points wrap the image with rgba_frame, upload it, and only after a successful upload overwrite
 * the label and size; a failure sets only the status text and error flag. Patterns are uploaded
 * with image alpha off, loaded files with it on.
 */
#include "render/calibration.h"

#include "base/utf8.h"
#include "render/image_decode.h"
#include "render/pattern.h"

namespace lumivane {
namespace {

// The third value, 4 * width, is four bytes per pixel across one row: 2560 for an image 640 wide.
SourceFrame rgba_frame(const Image& image, bool image_alpha) {
    return {image.width,  image.height,     4 * image.width,
            image.pixels, PixelOrder::Rgba, image_alpha};
}

}  // namespace

std::string display_file_name(const std::filesystem::path& path) {
    const std::u8string name = path.filename().u8string();
    const std::string raw(name.begin(), name.end());
    std::string text;
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t length = utf8::sequence_length(raw, i);
        // A zero length takes the error branch, where one replacement sequence is appended and
        // only one byte is skipped, so the following byte is tried as the start of a new sequence.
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
    if (index >= pattern_labels.size()) {
        // The message counts patterns from 1, so index 5 reads as pattern 6.
        calibration.status = "There is no calibration pattern " + std::to_string(index + 1) + ".";
        calibration.status_is_error = true;
        return;
    }
    const Image image = generate_pattern(index);
    const Status uploaded = sink.upload_source(SourceSlot::calibration(), rgba_frame(image, false));
    if (!uploaded) {
        calibration.status = uploaded.error();
        calibration.status_is_error = true;
        return;
    }
    // The chooser highlights the entry whose label equals this one, so storing the pattern's own
    // label marks it as selected.
    calibration.label = std::string(pattern_labels[index]);
    calibration.width = image.width;
    calibration.height = image.height;
    calibration.status.clear();
    calibration.status_is_error = false;
}

void load_calibration_image(SourceSink& sink, const std::filesystem::path& path,
                            CalibrationStatus& calibration) {
    // The sink's maximum texture size is the per-side limit, so the decoder refuses a picture too
    // large to upload.
    Result<Image> image = load_image_file(path, sink.max_texture_size());
    // A decode failure becomes a failed Status, so decoding and uploading errors share the one
    // error branch below.
    Status uploaded =
        image ? sink.upload_source(SourceSlot::calibration(), rgba_frame(image.value(), true))
              : Status(make_error(image.error()));
    if (!uploaded) {
        calibration.status = "Could not load image. " + uploaded.error();
        calibration.status_is_error = true;
        return;
    }
    calibration.label = display_file_name(path);
    // The image holds a value here, because an upload is attempted only after decoding succeeded.
    calibration.width = image.value().width;
    calibration.height = image.value().height;
    calibration.status = "Calibration image loaded";
    calibration.status_is_error = false;
}

}  // namespace lumivane
