// Comment coding: round trips through expand_comment, the symbols of the examples, the fill
// rule and the bit limit.
#include "codec/decode/bit_reader.h"
#include "codec/decode/huffman.h"
#include "codec/encode/comment_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// What a coded comment contains, so that tests can check the chosen symbols and not merely the
// expanded text.
struct Decoded {
    uint32_t n = 0;
    std::vector<int> symbols;
    uint64_t bits = 0; // bits of the length, the set and the symbols
};

// Reads the coded form symbol by symbol (the decoder's own tables).
Decoded read_comment(const std::vector<uint8_t>& coded) {
    Decoded d;
    BitReader r;
    r.start_memory(coded.data(), coded.size());
    // The text length comes first, in 15 bits, so a coded comment can state at most 32767 bytes.
    d.n = r.read_bits(15);
    HuffmanTable t;
    t.configure(MAIN_SYMBOLS, MAIN_LAST_LIMIT, MAIN_TABLE_BITS);
    EXPECT_TRUE(read_code_lengths(r, t));
    uint32_t produced = 0;
    while (produced < d.n) {
        int s = decode_symbol(r, t);
        d.symbols.push_back(s);
        // A symbol below 256 is one literal byte; others stand for a match of s - 254 bytes, so
        // 256 copies 2 and 260 copies 6. Each symbol adds at least 1, so the loop ends even if the
        // stream holds fewer symbols than the length calls for.
        produced += s < 256 ? 1 : uint32_t(s - 254);
    }
    // Taken right after the last symbol, before any fill, because the fill rule is computed from
    // this count.
    d.bits = r.bits_consumed();
    return d;
}

std::string round_trip(const std::string& text) {
    auto coded = compress_comment(text);
    return expand_comment(coded.data(), coded.size());
}

TEST(CompressComment, EmptyTextHasNoBytes) {
    EXPECT_TRUE(compress_comment("").empty());
    // The text ends at its first NUL, so a leading one makes it empty despite the length of 4.
    EXPECT_TRUE(compress_comment(std::string("\0abc", 4)).empty());
}

TEST(CompressComment, AbcabcabcMatchesFromPositionZero) {
    auto d = read_comment(compress_comment("abcabcabc"));
    EXPECT_EQ(d.n, 9u);
    // Three literals, then one match of 6 at distance 3. It starts at position 0 and overlaps its
    // own output, reading bytes 3 to 5 after producing them: 3 + 6 = 9.
    EXPECT_EQ(d.symbols, (std::vector<int>{'a', 'b', 'c', 254 + 6}));
    EXPECT_EQ(round_trip("abcabcabc"), "abcabcabc");
}

TEST(CompressComment, TwentyEqualBytes) {
    const std::string t(20, 'z');
    auto d = read_comment(compress_comment(t));
    // Two literals come first, and the remaining 18 bytes are split into matches of 16 and 2.
    EXPECT_EQ(d.symbols, (std::vector<int>{'z', 'z', 254 + 16, 254 + 2}));
    EXPECT_EQ(round_trip(t), t);
}

TEST(CompressComment, OneByteIsOneOneBitCode) {
    auto coded = compress_comment("Q");
    auto d = read_comment(coded);
    EXPECT_EQ(d.n, 1u);
    EXPECT_EQ(d.symbols, (std::vector<int>{'Q'}));
    EXPECT_EQ(round_trip("Q"), "Q");
}

TEST(CompressComment, FillIsBitsOver32PlusTwoWords) {
    // Records that the word boundary was really reached; otherwise the loop could pass without
    // testing it.
    bool exactly64 = false;
    std::mt19937 rng(9);
    for (int round = 0; round < 600; round++) {
        // Small byte values keep the code-length set short, so short texts reach 64 bits.
        std::string t;
        const int len = 1 + int(rng() % 30);
        const char first = round % 2 ? 'a' : '\x01';
        // Uses 1 to 6 neighbouring byte values depending on the round. Neither starting value can
        // yield a NUL, which would cut the text short.
        for (int i = 0; i < len; i++) t += char(first + rng() % (1 + round % 6));
        auto coded = compress_comment(t);
        auto d = read_comment(coded);
        // At 63 bits this gives (1 + 2) * 4 = 12 bytes, at 64 bits (2 + 2) * 4 = 16: a word that
        // is exactly full already counts as passed.
        EXPECT_EQ(coded.size(), (d.bits / 32 + 2) * 4) << t;
        if (d.bits == 64) {
            exactly64 = true;
            EXPECT_EQ(coded.size(), 16u);
        }
        EXPECT_EQ(round_trip(t), t);
    }
    EXPECT_TRUE(exactly64);
}

TEST(CompressComment, LongTextsRoundTrip) {
    std::string text;
    std::mt19937 rng(4);
    while (text.size() < 20000)
        text += "Line " + std::to_string(rng() % 1000) + " of the comment.\r\n";
    EXPECT_EQ(round_trip(text), text);
    std::string high;
    // 7 has no common factor with 128, so the text runs through all byte values from 128 to 255
    // before repeating.
    for (int i = 0; i < 5000; i++) high += char(128 + (i * 7) % 128);
    EXPECT_EQ(round_trip(high), high);
}

TEST(CompressComment, BitLimitStopsTheSymbolsButNotTheLength) {
    std::string text;
    std::mt19937 rng(8);
    // Values 1 to 255 leave out NUL, so the whole text counts towards the length.
    for (size_t i = 0; i < COMMENT_TEXT_MAX; i++) text += char(1 + rng() % 255);
    auto coded = compress_comment(text);
    auto d = read_comment(coded);
    EXPECT_EQ(d.n, COMMENT_TEXT_MAX);
    // The last 8 bytes allow for the two words that the fill rule can add.
    EXPECT_LE(coded.size(), COMMENT_BIT_LIMIT / 8 + 8);
    std::string back = expand_comment(coded.data(), coded.size());
    // The symbols that were written give the start of the text.
    ASSERT_GT(back.size(), 10000u);
    EXPECT_EQ(text.compare(0, 10000, back, 0, 10000), 0);
}

} // namespace
