#pragma once
// ZIP archives held in memory, through minizip: all entries at the root, deflated.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumivane::mpcdi {

struct ArchiveEntry {
    std::string name;
    std::string bytes;
};

// The archive of the entries in their order, each deflated.
Result<std::string> write_archive(const std::vector<ArchiveEntry>& entries);

// Every entry of the archive. Refuses entries in folders, repeated names, more than `max_entries`
// entries, more than `max_bytes` unpacked in all, and damaged data (a CRC that does not match).
Result<std::vector<ArchiveEntry>> read_archive(std::string_view bytes, std::size_t max_entries,
                                               std::uint64_t max_bytes);

}  // namespace lumivane::mpcdi
