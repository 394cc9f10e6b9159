// CRC register, slicing-by-8. Table 0 is the classic byte table; table k maps a byte that
// still has k further zero bytes to pass through the register, so eight input bytes are
// folded in with eight independent lookups instead of a serial chain of eight.
#include "format/crc.h"

#include <cstring>

namespace {
struct Tables {
    uint32_t t[8][256];
    Tables() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; i++)
            for (int k = 1; k < 8; k++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};
const Tables& tables() {
    static const Tables tab;
    return tab;
}
} // namespace

const uint32_t* crc_table() {
    return tables().t[0];
}

uint32_t crc_update(uint32_t crc, const void* data, size_t n) {
    const auto& t = tables().t;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= crc;
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}
