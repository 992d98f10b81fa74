// Fuzz target for the OSC codec: any input must give a packet or a one-line error; a packet that
// was read must encode to bytes that read back as the same bytes again; the same input as a SLIP
// stream must give frames that each follow the same rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "remote/osc.h"

namespace {

void check_packet(std::span<const std::uint8_t> bytes) {
    const auto read = lumivane::osc::decode(bytes);
    if (!read) {
        if (read.error().empty() || read.error().find('\n') != std::string::npos)
            std::abort();
        return;
    }
    // Floats compare by bits through their encoding, so a NaN argument still round-trips.
    const auto written = lumivane::osc::encode(read.value());
    const auto again = lumivane::osc::decode(written);
    if (!again || lumivane::osc::encode(again.value()) != written)
        std::abort();
    (void)lumivane::osc::messages_of(read.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    check_packet(input);
    lumivane::osc::SlipDecoder slip(4096);
    slip.feed(input, check_packet, [](std::string_view why) {
        if (why.empty())
            std::abort();
    });
    return 0;
}
