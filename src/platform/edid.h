#pragma once
// What a monitor's EDID block tells about its identity, and the display id built from it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumivane {

struct EdidIdentity {
    std::string manufacturer;   // three letters, e.g. "DEL"
    std::uint16_t product = 0;  // manufacturer's product code
    std::string serial;  // serial-number text descriptor, else the numeric serial; empty if neither
    std::string name;    // monitor-name descriptor; empty when absent
};

// Reads the 128-byte base block; nothing when it is short, lacks the fixed header or fails its
// checksum.
std::optional<EdidIdentity> parse_edid(std::span<const std::uint8_t> bytes);

// The identity of one monitor, "{manufacturer}-{product, 4 hex digits}-{serial}". Without a serial,
// or when `ambiguous` (another monitor of this enumeration has the same identity), "@{connector}"
// is appended so that identical monitors stay apart.
std::string edid_display_id(const EdidIdentity& edid, std::string_view connector, bool ambiguous);

}  // namespace lumivane
