// The CRC register shared by every check of the archive: reflected CRC-32 with polynomial
// 0xEDB88320, started at 0xFFFFFFFF and never inverted. Header checks are its low 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t CRC_START = 0xFFFFFFFFu;

// Updates the register over `n` bytes (carry-less multiplication where the processor has it,
// else slicing-by-16: sixteen table lookups per 16 bytes).
uint32_t crc_update(uint32_t crc, const void* data, size_t n);

// The register after `n` bytes, started from CRC_START.
inline uint32_t crc_of(const void* data, size_t n) {
    return crc_update(CRC_START, data, n);
}

// The same register by slicing tables alone, as on processors without carry-less
// multiplication (crc_update picks the faster way at run time).
uint32_t crc_update_portable(uint32_t crc, const void* data, size_t n);

// The 256-entry base table (entry i = i shifted right eight times with the polynomial).
const uint32_t* crc_table();
