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

namespace {

// The sum of n bytes modulo 256.
uint8_t byte_sum(const uint8_t* p, size_t n) {
    uint32_t s = 0;
    size_t i = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
        acc = _mm_add_epi64(acc,
                            _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                         _mm_setzero_si128()));
    s = uint32_t(_mm_cvtsi128_si32(acc)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
#endif
    for (; i < n; i++) s += p[i];
    return uint8_t(s);
}

} // namespace

// The columns are stored one after the other, and the running byte goes down each column in
// turn. Four columns at a time: the running byte at the start of each of them is the one
// before plus the byte sum of the column before (a quick sum of its differences), so the
// four sums advance side by side instead of as one chain; every read is the next difference
// of its column, every sum is written d bytes after the one before.
void delta_sum_rows(const uint8_t* block, size_t n, uint32_t d, uint8_t* rows, uint8_t& sum) {
    if (d <= 1) {
        delta_sum_into(block, rows, n, sum);
        return;
    }
    uint8_t s = sum;
    const uint8_t* in = block;
    const size_t columns = d < n ? d : n;
    const size_t step = d;
    auto count_of = [&](size_t j) { return (n - j + d - 1) / d; }; // ceil((n - j) / d)
    size_t j = 0;
    for (; j + 4 <= columns; j += 4) {
        const size_t c0 = count_of(j), c1 = count_of(j + 1), c2 = count_of(j + 2),
                     c3 = count_of(j + 3);
        const uint8_t* in0 = in;
        const uint8_t* in1 = in0 + c0;
        const uint8_t* in2 = in1 + c1;
        const uint8_t* in3 = in2 + c2;
        uint8_t s0 = s;
        uint8_t s1 = uint8_t(s0 + byte_sum(in0, c0));
        uint8_t s2 = uint8_t(s1 + byte_sum(in1, c1));
        uint8_t s3 = uint8_t(s2 + byte_sum(in2, c2));
        uint8_t* out = rows + j;
        // The counts fall by at most one from column to column: c3 rows have all four.
        size_t k = 0;
        for (; k < c3; k++) {
            s0 = uint8_t(s0 + in0[k]);
            s1 = uint8_t(s1 + in1[k]);
            s2 = uint8_t(s2 + in2[k]);
            s3 = uint8_t(s3 + in3[k]);
            out[0] = s0;
            out[1] = s1;
            out[2] = s2;
            out[3] = s3;
            out += step;
        }
        if (k < c0) out[0] = s0 = uint8_t(s0 + in0[k]);
        if (k < c1) out[1] = s1 = uint8_t(s1 + in1[k]);
        if (k < c2) out[2] = s2 = uint8_t(s2 + in2[k]);
        s = s3;
        in = in3 + c3;
    }
    // The last columns (all of them for a distance below 4) one after the other.
    for (; j < columns; j++) {
        const size_t count = count_of(j);
        uint8_t* out = rows + j;
        size_t k = 0;
        for (; k + 4 <= count; k += 4) {
            const uint8_t a = uint8_t(s + in[k]);
            const uint8_t b = uint8_t(a + in[k + 1]);
            const uint8_t c = uint8_t(b + in[k + 2]);
            s = uint8_t(c + in[k + 3]);
            out[0] = a;
            out[step] = b;
            out[2 * step] = c;
            out[3 * step] = s;
            out += 4 * step;
        }
        for (; k < count; k++) {
            s = uint8_t(s + in[k]);
            *out = s;
            out += step;
        }
        in += count;
    }
    sum = s;
}
