// The text test of the detectors (see text_probe.h). One branch-free pass the compiler
// vectorises: a byte counts when it lies in 0x20..0x7E or is one of 9, 10, 12, 13.
#include "codec/encode/text_probe.h"

size_t count_text_bytes(const uint8_t* p, size_t n) {
    // Byte-wide counts over chunks of 240 bytes keep the vector lanes narrow.
    size_t count = 0;
    size_t i = 0;
    while (i < n) {
        const size_t end = i + 240 < n ? i + 240 : n;
        uint8_t chunk = 0;
        for (; i < end; i++) {
            const uint8_t b = p[i];
            const bool printable = uint8_t(b - 0x20) < 0x5F;
            const bool space = b == 9 || b == 10 || b == 12 || b == 13;
            chunk = uint8_t(chunk + (printable | space));
        }
        count += chunk;
    }
    return count;
}
