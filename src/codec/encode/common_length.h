// The length of the common prefix of two byte strings, compared eight bytes at a time: the
// match finders' inner loop (the first differing byte is the lowest set bit of the XOR of two
// little-endian words).
#pragma once

#include <cstdint>
#include <cstring>

// Length of the common prefix of a and b, at most `limit`.
inline uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        const uint64_t diff = x ^ y;
        if (diff) return n + uint32_t(__builtin_ctzll(diff) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) n++;
    return n;
}
