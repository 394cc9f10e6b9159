// The LZ77 symbol stream shared by the decoder and the encoder: what the main and length
// symbols mean, the base lengths, the block modes and the mode-switch fields.
//
// Main symbols: 0-255 literal; 256-259 match at recent distance r = symbol - 256 (0 = newest);
// 260, 261 match at new distance value 0 or 1; 262-282 new distance value 2^k + k extra bits
// with k = symbol - 261; 283 mode switch. A distance value v copies from v+1 bytes back. Each
// match is followed by its length symbol (0-255), added to a base length that depends on the
// distance. A block is two code-length sets, 15 bits N, then N main symbols.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int SYM_FIRST_RECENT = 256;
inline constexpr int SYM_NEW_DISTANCE = 260; // value 0; 261 is value 1
inline constexpr int SYM_FIRST_EXTRA = 262;  // 1 extra bit; symbol 282 carries 21
inline constexpr int SYM_LAST_DISTANCE = 282;
inline constexpr int SYM_MODE_SWITCH = 283;

inline constexpr int RECENT_DISTANCES = 4;
inline constexpr int BLOCK_COUNT_BITS = 15; // N, the main symbols of a block
inline constexpr int MAX_MATCH = 259;       // 255 + base 4
inline constexpr uint32_t MAX_DISTANCE = 1u << 22;

// Room a caller leaves beyond the target of one output step (a match may run past it).
inline constexpr size_t OUTPUT_RESERVE = 259;

// Mode-switch fields: 8 bits mode; DELTA adds 8 bits distance and 17 bits length, EXE 8 bits.
inline constexpr int MODE_BITS = 8;
inline constexpr int DELTA_DISTANCE_BITS = 8;
inline constexpr int DELTA_LENGTH_BITS = 17;
inline constexpr int EXE_FLAG_BITS = 8;

enum BlockMode : uint8_t {
    MODE_LZ77 = 0,
    MODE_DELTA = 1,
    MODE_EXE = 2,
    MODE_SOUND_8 = 3,
    MODE_SOUND_8X2 = 4,
    MODE_SOUND_16X2_LE = 5,
    MODE_SOUND_16X2_BE = 6,
    MODE_PIC = 7,
};

// Base length of a match at new distance value v.
constexpr int new_distance_base(uint32_t v) {
    return v <= 255 ? 2 : v <= 8191 ? 3 : 4;
}
// Base length of a match at recent distance r (0..3).
constexpr int recent_distance_base(int r) {
    return r <= 1 ? 2 : 3;
}

// Main symbol of a new distance value v (< 2^22) and the number of extra bits it carries;
// the extra bits are v - 2^k.
constexpr int new_distance_symbol(uint32_t v) {
    if (v < 2) return SYM_NEW_DISTANCE + int(v);
    int k = 31 - __builtin_clz(v);
    return SYM_NEW_DISTANCE + 1 + k;
}
constexpr int distance_extra_bits(int symbol) {
    return symbol >= SYM_FIRST_EXTRA ? symbol - (SYM_NEW_DISTANCE + 1) : 0;
}
