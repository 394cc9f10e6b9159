// The two authenticity check values of a main header. They tie the authenticity verification
// text to the archive's creation time: the first is the low half of the CRC register run over
// the text and then the four bytes of the creation time; the second is the low half of the
// register run over the first value's two bytes, then the creation time, from the start value.
// Writers store them in every main header (also with an empty text); readers recompute the
// first to tell whether the archive came from a compatible program, and, for archives with
// MAIN_AV, both to tell whether the text belongs to the archive.
#pragma once

#include "common/crc.h"

#include <cstdint>
#include <string_view>

struct AuthenticityValues {
    uint16_t first = 0;
    uint16_t second = 0;
};

inline uint16_t authenticity_first(std::string_view text, uint32_t creation_time) {
    const uint8_t t[4] = {uint8_t(creation_time), uint8_t(creation_time >> 8),
                          uint8_t(creation_time >> 16), uint8_t(creation_time >> 24)};
    uint32_t crc = crc_update(CRC_START, text.data(), text.size());
    crc = crc_update(crc, t, 4);
    return uint16_t(crc);
}

inline uint16_t authenticity_second(uint16_t first, uint32_t creation_time) {
    const uint8_t b[6] = {uint8_t(first),
                          uint8_t(first >> 8),
                          uint8_t(creation_time),
                          uint8_t(creation_time >> 8),
                          uint8_t(creation_time >> 16),
                          uint8_t(creation_time >> 24)};
    return uint16_t(crc_update(CRC_START, b, 6));
}

inline AuthenticityValues authenticity_values(std::string_view text, uint32_t creation_time) {
    AuthenticityValues v;
    v.first = authenticity_first(text, creation_time);
    v.second = authenticity_second(v.first, creation_time);
    return v;
}
