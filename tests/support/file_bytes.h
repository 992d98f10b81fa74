#pragma once
// A file's whole contents as bytes, for tests that compare files on disk.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace lumivane::testing_support {

// Everything in the file; empty when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file with exactly these bytes.
inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace lumivane::testing_support
