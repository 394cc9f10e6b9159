// The CRC register shared by every check of the archive: reflected CRC-32 with polynomial
// 0xEDB88320, started at 0xFFFFFFFF and never inverted. Header checks are its low 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t CRC_START = 0xFFFFFFFFu;

// Updates the register over `n` bytes (slicing-by-8: eight table lookups per 8 bytes).
uint32_t crc_update(uint32_t crc, const void* data, size_t n);

// The register after `n` bytes, started from CRC_START.
inline uint32_t crc_of(const void* data, size_t n) { return crc_update(CRC_START, data, n); }

// The 256-entry base table (entry i = i shifted right eight times with the polynomial).
const uint32_t* crc_table();
