// The length of the common prefix of two byte strings, compared eight bytes at a time: the
// match finders' inner loop (the first differing byte is the lowest set bit of the XOR of two
// little-endian words).
#pragma once

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The same, sixteen bytes at a time: for the optimal parse, whose recent-distance and table
// candidates in text run to tens of bytes (the tree's compares, mostly short, keep the
// eight-byte loop).
inline uint32_t common_length_wide(const uint8_t* a, const uint8_t* b, uint32_t limit) {
#ifdef __SSE2__
    uint32_t n = 0;
    while (n + 16 <= limit) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
        const unsigned diff = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
        if (diff) return n + uint32_t(__builtin_ctz(diff));
        n += 16;
    }
    return n + common_length(a + n, b + n, limit - n);
#else
    return common_length(a, b, limit);
#endif
}
