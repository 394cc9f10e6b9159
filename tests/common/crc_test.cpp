// CRC register: the check value of the reflected CRC-32, and both ways of computing it
// (carry-less multiplication where available, slicing tables) against a bit-at-a-time
// reference for every length around their thresholds, at every alignment and split into
// pieces.
#include "common/crc.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

uint32_t reference_crc(uint32_t crc, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

} // namespace

TEST(Crc, CheckValueIsTheInvertedStandardOne) {
    const char text[] = "123456789";
    EXPECT_EQ(crc_of(text, 9), ~0xCBF43926u); // the register is never inverted
    EXPECT_EQ(crc_of(text, 0), CRC_START);
    EXPECT_EQ(crc_table()[1], 0x77073096u);
}

TEST(Crc, EveryLengthAndAlignmentMatchesTheReference) {
    const std::vector<uint8_t> data = random_bytes(700, 1);
    for (size_t offset = 0; offset < 16; offset++) {
        for (size_t n = 0; n + offset <= 600; n++) {
            const uint8_t* p = data.data() + offset;
            const uint32_t want = reference_crc(0x12345678u, p, n);
            ASSERT_EQ(crc_update(0x12345678u, p, n), want)
                << "offset " << offset << " length " << n;
            ASSERT_EQ(crc_update_portable(0x12345678u, p, n), want)
                << "offset " << offset << " length " << n;
        }
    }
}

// Lengths around the sizes where the 512-bit folding starts and takes each further step.
TEST(Crc, LongerPiecesMatchTheReference) {
    const std::vector<uint8_t> data = random_bytes(1400, 4);
    for (size_t offset : {size_t(0), size_t(5)}) {
        for (size_t n = 500; n + offset <= 1400; n++) {
            const uint8_t* p = data.data() + offset;
            ASSERT_EQ(crc_update(0x89ABCDEFu, p, n), reference_crc(0x89ABCDEFu, p, n))
                << "offset " << offset << " length " << n;
        }
    }
}

TEST(Crc, PiecesChainToTheWholeAndLongRunsAgree) {
    const std::vector<uint8_t> data = random_bytes(1 << 20, 2);
    const uint32_t whole = crc_of(data.data(), data.size());
    EXPECT_EQ(whole, reference_crc(CRC_START, data.data(), data.size()));
    EXPECT_EQ(crc_update_portable(CRC_START, data.data(), data.size()), whole);
    std::mt19937 rng(3);
    uint32_t crc = CRC_START;
    size_t at = 0;
    while (at < data.size()) {
        size_t n = std::min<size_t>(rng() % 5000, data.size() - at);
        crc = crc_update(crc, data.data() + at, n);
        at += n;
    }
    EXPECT_EQ(crc, whole);
    const std::vector<uint8_t> zeros(100000, 0), ones(100000, 0xFF);
    EXPECT_EQ(crc_of(zeros.data(), zeros.size()),
              reference_crc(CRC_START, zeros.data(), zeros.size()));
    EXPECT_EQ(crc_of(ones.data(), ones.size()), reference_crc(CRC_START, ones.data(), ones.size()));
}
