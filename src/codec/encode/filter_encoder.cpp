// The EXE and DELTA filters, encoding direction (see filter_encoder.h).
#include "codec/encode/filter_encoder.h"

void exe_encode(uint8_t* buffer, size_t n, uint64_t position, uint8_t exe_flag) {
    size_t i = 0;
    while (i < n) {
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
