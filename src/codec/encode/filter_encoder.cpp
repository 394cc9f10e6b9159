// The EXE and DELTA filters, encoding direction (see filter_encoder.h).
#include "codec/encode/filter_encoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void exe_encode(uint8_t* buffer, size_t n, uint64_t position, uint8_t exe_flag) {
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Sixteen bytes at a time up to the next opcode (b & 0xFE == 0xE8).
        const __m128i low = _mm_set1_epi8(char(0xFE)), opcode = _mm_set1_epi8(char(0xE8));
        while (i + 16 <= n) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + i));
            const int at = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, low), opcode));
            if (at != 0) {
                i += size_t(__builtin_ctz(uint32_t(at)));
                break;
            }
            i += 16;
        }
        if (i >= n) break;
#endif
        const uint8_t b = buffer[i];
        if (b != 0xE8 && b != 0xE9) {
            i++;
            continue;
        }
        // As the decoder: an opcode among the last 4 bytes is left alone (blocks are cut so
        // that none lies there).
        if (i + 4 >= n) break;
        const uint32_t p = uint32_t(position + i);
        uint8_t* o = buffer + i + 1;
        if (b == 0xE8 && exe_flag != 0) {
            uint32_t v =
                uint32_t(o[0]) | uint32_t(o[1]) << 8 | uint32_t(o[2]) << 16 | uint32_t(o[3]) << 24;
            v += p;
            o[0] = uint8_t(v);
            o[1] = uint8_t(v >> 8);
            o[2] = uint8_t(v >> 16);
            o[3] = uint8_t(v >> 24);
            i += 5;
        } else {
            const uint16_t v = uint16_t((o[0] | o[1] << 8) + uint16_t(p));
            o[0] = uint8_t(v);
            o[1] = uint8_t(v >> 8);
            i += 3;
        }
    }
}

void delta_encode(const uint8_t* in, size_t n, uint32_t d, uint8_t& last, uint8_t* out) {
    uint8_t l = last;
    for (uint32_t j = 0; j < d && j < n; j++) {
        for (size_t pos = j; pos < n; pos += d) {
            *out++ = uint8_t(in[pos] - l);
            l = in[pos];
        }
    }
    last = l;
}
