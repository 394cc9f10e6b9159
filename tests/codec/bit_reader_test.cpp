// BitReader: bit order, fields across words and pieces, the unary integer code, and bounded
// reading past the end of the data.
#include "codec/decode/bit_reader.h"
#include "fixtures/byte_streams.h"
#include "fixtures/test_bit_writer.h"

#include <gtest/gtest.h>

#include <random>

using koz_test::MemorySource;
using testbits::TestBitWriter;

TEST(BitReader, WordsAreLittleEndianAndReadFromTheTopBit) {
    const uint8_t data[] = {0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89};
    BitReader r;
    r.start_memory(data, sizeof data);
    // The bytes form the words 0x12345678 and 0x89ABCDEF, so the first four bits are the leading
    // 1, not the 7 of the first byte.
    EXPECT_EQ(r.read_bits(4), 0x1u);
    EXPECT_EQ(r.read_bits(8), 0x23u);
    EXPECT_EQ(r.read_bits(24), 0x456788u); // crosses into the second word
    EXPECT_EQ(r.read_bits(1), 1u);         // the rest of 0x9 = 1001
    r.skip_bits(3);
    EXPECT_EQ(r.read_bits(24), 0xABCDEFu);
    // The six steps take 4 + 8 + 24 + 1 + 3 + 24 = 64 bits, exactly the data. Using up the last
    // bit does not count as exhaustion; only asking for more does.
    EXPECT_FALSE(r.exhausted());
    EXPECT_EQ(r.bits_consumed(), 64u);
}

TEST(BitReader, RandomFieldsSurviveAnyPieceSize) {
    std::mt19937 rng(7);
    std::vector<std::pair<uint32_t, int>> fields;
    TestBitWriter w;
    while (w.bit_count() < 8 * 100000) {
        int n = int(rng() % 25) + 1;
        // With n between 1 and 25 the shift stays below the width of the word, and the mask keeps
        // v within its n bits.
        uint32_t v = rng() & ((1u << n) - 1);
        fields.push_back({v, n});
        w.put(v, n);
    }
    std::vector<uint8_t> bytes = w.finish();
    // Sizes 1, 3 and 4099 are not multiples of four, so words are split between pieces.
    for (size_t piece : {size_t(1), size_t(3), size_t(4), size_t(4099), size_t(SIZE_MAX)}) {
        SCOPED_TRACE(piece);
        MemorySource src(bytes, piece);
        std::vector<uint8_t> buffer(BitReader::PIECE);
        BitReader r;
        r.start(&src, buffer.data(), buffer.size());
        uint64_t consumed = 0;
        // Mismatches are counted, not asserted one by one, so a reader that loses its place gives
        // one failure instead of thousands.
        size_t bad = 0;
        for (auto [v, n] : fields) {
            if (r.read_bits(n) != v) bad++;
            consumed += uint64_t(n);
        }
        EXPECT_EQ(bad, 0u);
        EXPECT_EQ(r.bits_consumed(), consumed);
        EXPECT_FALSE(r.exhausted());
    }
}

// The first k bits are the low part; each 1 after them adds 2^k, and a 0 ends the code.
TEST(BitReader, ExtendedIntegers) {
    struct Case {
        int k;
        std::vector<int> bits;
        uint32_t value;
    } cases[] = {
        {2, {1, 0, 1, 1, 0}, 10}, // 2 + 4 + 4
        {0, {0}, 0},
        {0, {1, 1, 1, 0}, 3},
        {3, {1, 1, 1, 0}, 7},
        {5, {0, 0, 0, 0, 1, 1, 0}, 1 + 32},
    };
    for (const Case& c : cases) {
        TestBitWriter w;
        for (int b : c.bits) w.put_bit(uint32_t(b));
        // The marker starts with a 1, so leaving the closing 0 unread would shift it and give
        // 0x2D2.
        w.put(0x5A5, 11); // what follows must be untouched
        std::vector<uint8_t> bytes = w.finish();
        BitReader r;
        r.start_memory(bytes.data(), bytes.size());
        EXPECT_EQ(r.read_extended(c.k), c.value) << c.k;
        EXPECT_EQ(r.read_bits(11), 0x5A5u);
    }
}

TEST(BitReader, PastTheEndYieldsZeroBitsAndIsNoticed) {
    // Six bytes: one whole word and a partial one, whose missing bytes read as 0.
    const uint8_t data[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x34, 0x12};
    MemorySource src(std::vector<uint8_t>(data, data + sizeof data), 5);
    std::vector<uint8_t> buffer(64);
    BitReader r;
    r.start(&src, buffer.data(), buffer.size());
    EXPECT_EQ(r.read_bits(16), 0xFFFFu);
    EXPECT_EQ(r.read_bits(16), 0xFFFFu);
    // The partial word is 0x00001234, so its zero upper half comes out before the two real bytes.
    EXPECT_EQ(r.read_bits(16), 0u);
    EXPECT_EQ(r.read_bits(16), 0x1234u);
    // The padding of the last word counts as data: 64 bits are readable from 48 real ones.
    EXPECT_FALSE(r.exhausted());
    EXPECT_EQ(r.read_bits(1), 0u);
    EXPECT_TRUE(r.exhausted());
    for (int i = 0; i < 100000; i++) EXPECT_EQ(r.read_bits(25), 0u) << i;
    // A zero bit ends the unary part, so this call terminates even without data.
    EXPECT_EQ(r.read_extended(3), 0u);
    EXPECT_EQ(src.position(), sizeof data);
}

TEST(BitReader, EmptyDataIsExhaustedAtOnce) {
    BitReader r;
    r.start_memory(nullptr, 0);
    EXPECT_FALSE(r.exhausted());
    EXPECT_EQ(r.read_bits(9), 0u);
    EXPECT_TRUE(r.exhausted());
}
