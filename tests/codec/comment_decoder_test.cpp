// Comment decoding on coded comments built with the test bit writer: the worked examples,
// the fill, and damaged or oversized input.
#include "codec/decode/comment_decoder.h"
#include "fixtures/test_bit_writer.h"

#include <gtest/gtest.h>

#include <random>

using namespace testbits;

namespace {

// A coded comment: N, one code-length set for the symbols used, the symbols, and the fill
// up to (T/32 + 2) words.
std::vector<uint8_t> code_comment(int n, const std::vector<int>& symbols) {
    std::vector<int> lengths(284, 0);
    for (int s : symbols) lengths[size_t(s)] = 1;
    int used = 0;
    for (int l : lengths) used += l;
    if (used > 1) {
        // Equal lengths wide enough for every used symbol.
        int bits = 1;
        while ((1 << bits) < used) bits++;
        for (int& l : lengths) l = l ? bits : 0;
    }
    int last = 283;
    while (last > 0 && lengths[size_t(last)] == 0) last--;
    lengths.resize(size_t(last) + 1);
    TestBitWriter w;
    w.put(uint32_t(n), 15);
    put_lengths(w, lengths);
    TestCode code = TestCode::from_lengths(lengths);
    for (int s : symbols) code.put(w, s);
    return w.finish_words(w.bit_count() / 32 + 2);
}

std::string expand(const std::vector<uint8_t>& coded) {
    return expand_comment(coded.data(), coded.size());
}

} // namespace

TEST(ExpandComment, WorkedExamples) {
    // abcabcabc: three literals, then a match of six copying over its own output.
    EXPECT_EQ(expand(code_comment(9, {'a', 'b', 'c', 254 + 6})), "abcabcabc");
    // One byte: one used symbol with a one-bit code.
    EXPECT_EQ(expand(code_comment(1, {'Z'})), "Z");
    // Twenty equal bytes: two literals, a match of 16 and a match of 2.
    EXPECT_EQ(expand(code_comment(20, {'=', '=', 254 + 16, 254 + 2})), std::string(20, '='));
}

TEST(ExpandComment, MatchesFollowThePairSumPrediction) {
    // Literals x y z, a match of 3 from position 0, literal w, then a match of 3: the pair
    // "zw" has the same sum as "xy" (241), which ended at position 2, so it copies "zxy".
    EXPECT_EQ(expand(code_comment(10, {'x', 'y', 'z', 257, 'w', 257})), "xyzxyzwzxy");
    // A pair seen before predicts the position after it: "ab" at 0..1 ends at 2.
    // a b c | x (sum of b,c new) | a b -> literals; then at position 6 the pair "ab" was seen
    // at position 2 (the pair a,b before 2): the match copies "cx".
    EXPECT_EQ(expand(code_comment(8, {'a', 'b', 'c', 'x', 'a', 'b', 256})), "abcxabcx");
}

TEST(ExpandComment, EmptyAndDamagedComments) {
    char text[COMMENT_BUFFER_SIZE];
    std::memset(text, 'X', sizeof text);
    EXPECT_EQ(expand_comment(nullptr, 0, text), 0u);
    EXPECT_EQ(text[0], 0);

    // A match running past N is cut at N.
    EXPECT_EQ(expand(code_comment(5, {'a', 'b', 254 + 16})), "ababa");

    // N = 32767 but no symbols after the table: the rest of the text is zero bytes.
    std::vector<uint8_t> short_one = code_comment(32767, {'k'});
    short_one.resize(8);
    std::memset(text, 'X', sizeof text);
    size_t n = expand_comment(short_one.data(), short_one.size(), text);
    EXPECT_EQ(n, 32767u);
    EXPECT_EQ(text[32767], 0);

    // A failing code-length set: no meaningful text, the terminator still at N.
    TestBitWriter w;
    w.put(40, 15);
    put_lengths(w, {1, 1, 1});
    std::vector<uint8_t> bad = w.finish_words(4);
    std::memset(text, 'X', sizeof text);
    EXPECT_EQ(expand_comment(bad.data(), bad.size(), text), 40u);
    EXPECT_EQ(text[40], 0);
    EXPECT_EQ(expand(bad), "");
}

TEST(ExpandComment, ArbitraryBytesStayInBounds) {
    std::mt19937 rng(17);
    std::vector<char> text(COMMENT_BUFFER_SIZE + 64, 'G');
    for (int round = 0; round < 300; round++) {
        std::vector<uint8_t> junk(size_t(rng() % 40000));
        for (uint8_t& b : junk) b = uint8_t(rng());
        size_t n = expand_comment(junk.data(), junk.size(), text.data());
        ASSERT_LE(n, COMMENT_TEXT_MAX);
        ASSERT_EQ(text[n], 0);
        for (size_t i = COMMENT_BUFFER_SIZE; i < text.size(); i++) ASSERT_EQ(text[i], 'G');
    }
}
