// The EXE and DELTA filters, decoding direction (see block_filters.h).
#include "codec/decode/block_filters.h"

#include "common/little_endian.h"

#include <cstring>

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

void delta_undo_differences(uint8_t* block, size_t n, uint8_t& sum) {
    uint8_t s = sum;
    for (size_t i = 0; i < n; i++) {
        s = uint8_t(s + block[i]);
        block[i] = s;
    }
    sum = s;
}
