#pragma once
// 64-bit FNV-1a: a fast, stable hash of text (not for secrets).

#include <cstdint>
#include <string_view>

namespace lumivane {

inline constexpr std::uint64_t FNV1A_OFFSET_BASIS = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t FNV1A_PRIME = 0x100000001B3ull;

// Hashes `text` on from `basis` (the offset basis unless a caller draws its own).
constexpr std::uint64_t fnv1a(std::string_view text, std::uint64_t basis = FNV1A_OFFSET_BASIS) {
    std::uint64_t hash = basis;
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * FNV1A_PRIME;
    return hash;
}

}  // namespace lumivane
