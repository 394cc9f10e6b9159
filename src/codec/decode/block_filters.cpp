// The EXE and DELTA filters, decoding direction (see block_filters.h).
#include "codec/decode/block_filters.h"

#include "common/little_endian.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

size_t exe_decode(uint8_t* buffer, size_t total, uint32_t base, uint8_t exe_flag, bool final) {
    size_t off = 0;
    // Every opcode found below total - 4 has its whole operand in the buffer.
    while (off + 4 < total) {
        if (off + 8 <= total) {
            // Eight bytes at a time: a byte b with b & 0xFE == 0xE8 becomes a zero byte of y,
            // and the lowest set bit of m marks the first of them exactly.
            uint64_t x;
            std::memcpy(&x, buffer + off, 8);
            const uint64_t y = (x ^ 0xE8E8E8E8E8E8E8E8ull) & 0xFEFEFEFEFEFEFEFEull;
            const uint64_t m = (y - 0x0101010101010101ull) & ~y & 0x8080808080808080ull;
            if (m == 0) {
                off += 8;
                continue;
            }
            off += size_t(__builtin_ctzll(m)) >> 3;
            if (off + 4 >= total) break;
        } else if (buffer[off] != 0xE8 && buffer[off] != 0xE9) {
            off++;
            continue;
        }
        const uint8_t b = buffer[off];
        const uint32_t p = base + uint32_t(off);
        if (b == 0xE8 && exe_flag != 0) {
            put_u32(buffer + off + 1, get_u32(buffer + off + 1) - p);
            off += 5;
        } else {
            const uint16_t v = uint16_t(buffer[off + 1] | buffer[off + 2] << 8);
            const uint16_t w = uint16_t(v - uint16_t(p));
            buffer[off + 1] = uint8_t(w);
            buffer[off + 2] = uint8_t(w >> 8);
            off += 3;
        }
    }
    if (final) return total;
    // The first opcode of the last bytes waits for the rest of its operand.
    for (; off < total; off++)
        if (buffer[off] == 0xE8 || buffer[off] == 0xE9) return off;
    return total;
}

// Sixteen bytes at a time where the processor has the vector unit: the prefix sums within
// the sixteen take four shifted adds, and the running byte is added to all of them.
void delta_sum_into(const uint8_t* in, uint8_t* out, size_t n, uint8_t& sum) {
    uint8_t s = sum;
    size_t i = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        __m128i run = _mm_set1_epi8(char(s));
        for (; i + 16 <= n; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
            x = _mm_add_epi8(x, run);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
            // The last byte in every lane: the running byte of the next sixteen.
            __m128i t = _mm_unpackhi_epi8(x, x);
            t = _mm_unpackhi_epi16(t, t);
            run = _mm_shuffle_epi32(t, 0xFF);
        }
        s = uint8_t(_mm_cvtsi128_si32(run));
    }
#endif
    for (; i < n; i++) {
        s = uint8_t(s + in[i]);
        out[i] = s;
    }
    sum = s;
}

// Column by column, as the block is stored: every read is the next byte, every write lands
// d bytes after the one before (all within the 64 KiB of the rows, so in the cache).
void delta_rows(const uint8_t* block, size_t n, uint32_t d, uint8_t* rows) {
    if (n == 0) return;
    if (d <= 1) {
        std::memcpy(rows, block, n);
        return;
    }
    const uint8_t* in = block;
    for (uint32_t j = 0; j < d && j < n; j++) {
        const size_t count = (n - j + d - 1) / d; // ceil((n - j) / d)
        uint8_t* out = rows + j;
        size_t k = 0;
        for (; k + 4 <= count; k += 4) {
            out[0] = in[k];
            out[d] = in[k + 1];
            out[2 * size_t(d)] = in[k + 2];
            out[3 * size_t(d)] = in[k + 3];
            out += 4 * size_t(d);
        }
        for (; k < count; k++) {
            *out = in[k];
            out += d;
        }
        in += count;
    }
}

// The columns are stored one after the other, so the running byte goes down each column in
// turn: every read is the next difference, every sum is written d bytes after the one before.
void delta_sum_rows(const uint8_t* block, size_t n, uint32_t d, uint8_t* rows, uint8_t& sum) {
    if (d <= 1) {
        delta_sum_into(block, rows, n, sum);
        return;
    }
    uint8_t s = sum;
    const uint8_t* in = block;
    for (uint32_t j = 0; j < d && j < n; j++) {
        const size_t count = (n - j + d - 1) / d; // ceil((n - j) / d)
        uint8_t* out = rows + j;
        size_t k = 0;
        for (; k + 4 <= count; k += 4) {
            const uint8_t s0 = uint8_t(s + in[k]);
            const uint8_t s1 = uint8_t(s0 + in[k + 1]);
            const uint8_t s2 = uint8_t(s1 + in[k + 2]);
            s = uint8_t(s2 + in[k + 3]);
            out[0] = s0;
            out[d] = s1;
            out[2 * size_t(d)] = s2;
            out[3 * size_t(d)] = s;
            out += 4 * size_t(d);
        }
        for (; k < count; k++) {
            s = uint8_t(s + in[k]);
            *out = s;
            out += d;
        }
        in += count;
    }
    sum = s;
}
