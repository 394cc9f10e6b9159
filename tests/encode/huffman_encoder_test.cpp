// Code lengths, canonical codes and code-length sets on the writer side, read back with the
// decoder's own table builder and set reader.
#include "codec/decode/bit_reader.h"
#include "codec/decode/huffman.h"
#include "codec/encode/bit_writer.h"
#include "codec/encode/block_encoder.h"
#include "codec/encode/huffman_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Sums 2^-length over the used symbols. A prefix code can exist only while the sum is at most 1:
// lengths {1, 2, 3, 3} give 1/2 + 1/4 + 1/8 + 1/8 = 1. The terms are powers of two, so for lengths
// as short as these the sum is exact in a double and can be compared with 1.0 without a tolerance.
double kraft(const uint16_t* len, int last) {
    double s = 0;
    for (int i = 0; i <= last; i++)
        if (len[i]) s += 1.0 / double(1u << len[i]);
    return s;
}

// Writes `symbols` with `code`, then decodes them through a table built by the decoder.
void expect_decodable(const uint16_t* lengths, int last, int bits,
                      const std::vector<int>& symbols) {
    uint16_t code[MAX_CODE_SYMBOLS];
    assign_codes(lengths, last, code);
    int used = 0;
    // The count of used symbols decides how a symbol is written below: a lone one takes one bit
    // whatever its stored length is.
    for (int i = 0; i <= last; i++) used += lengths[i] != 0;
    MemorySink sink;
    BitWriter w(&sink);
    for (int s : symbols) w.put_bits(code[s], used < 2 ? 1 : lengths[s]);
    // The last bits may still sit in the writer, so the flush must come before the sink's data is
    // handed to the reader.
    w.flush_bits();
    HuffmanTable t;
    t.configure(last + 1, last, bits);
    for (int i = 0; i <= last; i++) t.length[i] = lengths[i];
    // The assert leaves only this helper, so nothing is decoded through a table that was not
    // built, while the calling test goes on.
    ASSERT_TRUE(build_decode_table(t, last));
    BitReader r;
    r.start_memory(sink.data(), sink.size());
    for (int s : symbols) EXPECT_EQ(decode_symbol(r, t), s);
}

TEST(AssignCodes, EqualLengthsAndMixedLengthsDecode) {
    const uint16_t equal[4] = {2, 2, 2, 2};
    expect_decodable(equal, 3, 11, {0, 1, 2, 3, 3, 2, 1, 0});
    const uint16_t mixed[4] = {1, 2, 3, 3};
    expect_decodable(mixed, 3, 11, {3, 0, 2, 1, 0, 0, 3});
    // Unused symbols lie between the used ones, and the lengths sum to 3/8 + 2/4 = 7/8: the code
    // is incomplete, and the decoder must still accept it, here with 7 table bits instead of 11.
    const uint16_t gaps[8] = {0, 3, 0, 3, 2, 0, 2, 3};
    expect_decodable(gaps, 7, 7, {1, 3, 4, 6, 7, 7, 6});
}

TEST(AssignCodes, RandomCodesDecodeThroughTheDecoderTable) {
    // Codes built from random frequencies (sparse ones leave many unused symbols, which the
    // code assignment skips) must be the ones the decoder's table walk gives.
    std::mt19937 rng(11);
    for (int round = 0; round < 100; round++) {
        const int last = 1 + int(rng() % 284);
        uint32_t freq[MAX_CODE_SYMBOLS] = {};
        const int sparse = 1 + round % 4;
        for (int i = 0; i <= last; i++) freq[i] = rng() % sparse == 0 ? 1 + rng() % 300 : 0;
        // Makes `last` a used symbol, so even the sparsest round has at least one symbol to write
        // and decode.
        freq[last] = 1;
        uint16_t len[MAX_CODE_SYMBOLS];
        build_code_lengths(freq, last, 11, len);
        std::vector<int> symbols;
        for (int i = 0; i <= last; i++)
            if (len[i]) symbols.push_back(i);
        expect_decodable(len, last, 11, symbols);
    }
}

TEST(AssignCodes, SingleSymbolIsOneZeroBit) {
    const uint16_t one[5] = {0, 0, 1, 0, 0};
    uint16_t code[5];
    assign_codes(one, 4, code);
    EXPECT_EQ(code[2], 0);
    expect_decodable(one, 4, 11, {2, 2, 2});
}

TEST(OrderByFrequency, FallingCountsUsedFirstUnusedByRisingSymbol) {
    // Few used symbols and many, counts that need the high byte and counts past the clamp
    // (which order as equals). The radix order puts equal counts by rising symbol; the other
    // keeps the quicksort's order of the entries (count << 16 | symbol), the one the decoder
    // takes for code lengths.
    std::mt19937 rng(21);
    for (int round = 0; round < 60; round++) {
        const int last = 1 + int(rng() % 289);
        uint32_t freq[MAX_CODE_SYMBOLS] = {};
        // The three ranges aim at different cases: up to 6 gives many equal counts, up to 900
        // needs both bytes of a count, and up to 200000 passes the clamp at 65535. Ranges repeat
        // every 3 rounds and densities every 5, so 60 rounds run each pairing 4 times.
        const uint32_t range = round % 3 == 0 ? 6 : round % 3 == 1 ? 900 : 200000;
        const int density = 1 + round % 5;
        for (int i = 0; i <= last; i++) freq[i] = rng() % density == 0 ? 1 + rng() % range : 0;
        freq[last] = 1;
        // Pairs sort by their first member, then their second, so the negated count gives falling
        // counts and the symbol breaks ties upwards: (-9, 7), (-5, 1), (-5, 2).
        std::vector<std::pair<int64_t, int>> want, unused;
        uint16_t key[MAX_CODE_SYMBOLS], quick[MAX_CODE_SYMBOLS];
        for (int i = 0; i <= last; i++) {
            // Counts above 65535 become equal here, so 70000 at symbol 3 must come before 200000
            // at symbol 8.
            key[i] = uint16_t(std::min<uint32_t>(freq[i], 0xFFFF));
            quick[i] = uint16_t(i);
            if (freq[i])
                want.push_back({-int64_t(key[i]), i});
            else
                unused.push_back({0, i});
        }
        std::sort(want.begin(), want.end());
        // Taken before the unused symbols are appended, since both order functions must return the
        // number of used ones alone.
        const int used = int(want.size());
        want.insert(want.end(), unused.begin(), unused.end());
        order_code_lengths(key, quick, last);

        uint16_t by_symbol[MAX_CODE_SYMBOLS], sym[MAX_CODE_SYMBOLS];
        ASSERT_EQ(order_by_frequency_and_symbol(freq, last, by_symbol), used);
        ASSERT_EQ(order_by_frequency(freq, last, sym), used);
        for (int k = 0; k <= last; k++) {
            ASSERT_EQ(by_symbol[k], want[k].second) << round << " " << k;
            // The two orders can differ only among equal counts of used symbols. From `used` on,
            // both must list the unused symbols in rising order.
            ASSERT_EQ(sym[k], k < used ? quick[k] : want[k].second) << round << " " << k;
        }
    }
}

TEST(BuildCodeLengths, FewSymbols) {
    // Left uninitialized and shared by the three cases, so build_code_lengths has to write every
    // entry up to `last`, zeros included, or values of an earlier case would show through.
    uint16_t len[MAX_CODE_SYMBOLS];
    const uint32_t none[3] = {0, 0, 0};
    build_code_lengths(none, 2, 11, len);
    EXPECT_EQ(len[0] + len[1] + len[2], 1); // the first of the order gets length 1
    const uint32_t one[4] = {0, 0, 9, 0};
    build_code_lengths(one, 3, 11, len);
    EXPECT_EQ(len[2], 1);
    EXPECT_EQ(len[0] + len[1] + len[3], 0);
    const uint32_t two[3] = {5, 0, 1};
    build_code_lengths(two, 2, 11, len);
    EXPECT_EQ(len[0], 1);
    EXPECT_EQ(len[2], 1);
}

TEST(BuildCodeLengths, LimitHoldsOnSkewedFrequencies) {
    // Fibonacci weights give a Huffman code as deep as the alphabet; the limit must cut it.
    for (int longest : {7, 11}) {
        uint32_t freq[40];
        uint32_t a = 1, b = 1;
        for (int i = 0; i < 40; i++) {
            freq[i] = a;
            uint32_t c = a + b;
            a = b;
            // The cap flattens the sequence from index 24 on, where the next sum would be 75025.
            // The weights still never fall, which the comparison of neighbours below relies on.
            b = std::min<uint32_t>(c, 60000);
        }
        uint16_t len[MAX_CODE_SYMBOLS];
        // 16 such weights would reach depth 15 without a limit, well past 7. The longer limit of
        // 11 gets all 40.
        const int last = longest == 7 ? 15 : 39;
        build_code_lengths(freq, last, longest, len);
        for (int i = 0; i <= last; i++) {
            EXPECT_GE(len[i], 1);
            EXPECT_LE(len[i], longest);
        }
        EXPECT_LE(kraft(len, last), 1.0);
        // More frequent symbols never get longer codes.
        for (int i = 1; i <= last; i++) {
            // Equal frequencies are passed over, because either of the two symbols may get the
            // longer code.
            if (freq[i] > freq[i - 1]) {
                EXPECT_LE(len[i], len[i - 1]) << i;
            }
        }
    }
}

TEST(BuildCodeLengths, RandomFrequenciesGiveCompleteCodesWithinTheLimit) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; round++) {
        const int last = int(rng() % 284);
        uint32_t freq[MAX_CODE_SYMBOLS] = {};
        for (int i = 0; i <= last; i++) freq[i] = rng() % 3 ? rng() % (1 + rng() % 5000) : 0;
        uint16_t len[MAX_CODE_SYMBOLS];
        build_code_lengths(freq, last, 11, len);
        int used = 0;
        for (int i = 0; i <= last; i++) {
            if (freq[i]) {
                EXPECT_GE(len[i], 1);
                used++;
            }
            // `used` counts the symbols seen so far, so the check starts after the second used
            // one. With fewer than two, a symbol of frequency zero may hold length 1, as it does
            // when all frequencies are zero.
            if (!freq[i] && used >= 2) {
                EXPECT_EQ(len[i], 0);
            }
            EXPECT_LE(len[i], 11);
        }
        if (used >= 2) {
            EXPECT_LE(kraft(len, last), 1.0);
        }
    }
}

// write_code_lengths, then read_code_lengths must give the very same lengths.
void expect_set_round_trip(const uint32_t* freq, int limit, int table_bits) {
    MemorySink sink;
    BitWriter w(&sink);
    HuffmanCode code;
    const int last = write_code_lengths(w, freq, limit, 11, code);
    // These bits catch a reader that takes too few or too many bits for the set, even when all
    // lengths come out right.
    w.put_bits(0x2A5, 10); // something after the set
    w.flush_bits();
    HuffmanTable t;
    t.configure(limit + 1, limit, table_bits);
    BitReader r;
    r.start_memory(sink.data(), sink.size());
    ASSERT_TRUE(read_code_lengths(r, t));
    // The set ends at `last`, so the reader must itself fill the lengths from there up to `limit`
    // with zeros.
    for (int i = 0; i <= limit; i++) EXPECT_EQ(t.length[i], i <= last ? code.length[i] : 0) << i;
    EXPECT_EQ(r.read_bits(10), 0x2A5u);
}

TEST(WriteCodeLengths, SetsReadBackExactly) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; round++) {
        const bool main = round % 2 == 0;
        const int limit = main ? MAIN_LAST_LIMIT : LENGTH_LAST_LIMIT;
        uint32_t freq[MAX_CODE_SYMBOLS] = {};
        // The kind repeats every 5 rounds and the alphabet every 2, so each of the 10 pairings
        // runs 30 times.
        const int kind = round % 5;
        for (int i = 0; i < (main ? MAIN_SYMBOLS : LENGTH_SYMBOLS); i++) {
            if (kind == 0) freq[i] = rng() % 4 == 0 ? 1 + rng() % 100 : 0; // sparse: zero runs
            if (kind == 1) freq[i] = 1 + rng() % 1000;                     // dense
            if (kind == 2) freq[i] = i < 3 ? 10 : 0;                       // few
            if (kind == 3) freq[i] = i == int(rng() % 200) ? 7 : 0;        // one or none
            if (kind == 4) freq[i] = uint32_t(1) << (i % 14);              // skewed
        }
        expect_set_round_trip(freq, limit, 11);
    }
}

TEST(WriteCodeLengths, EmptyLengthCodeIsLastZeroWithSymbolZeroLengthOne) {
    uint32_t freq[MAX_CODE_SYMBOLS] = {};
    MemorySink sink;
    BitWriter w(&sink);
    HuffmanCode code;
    // With nothing used, symbol 0 comes first in the order and gets length 1, which makes it the
    // last symbol of the set as well.
    EXPECT_EQ(write_code_lengths(w, freq, LENGTH_LAST_LIMIT, 11, code), 0);
    EXPECT_EQ(code.length[0], 1);
    w.flush_bits();
    BitReader r;
    r.start_memory(sink.data(), sink.size());
    EXPECT_EQ(r.read_bits(9), 0u); // LAST
    expect_set_round_trip(freq, LENGTH_LAST_LIMIT, 11);
}

TEST(BitWriter, FieldsAreMostSignificantFirstInLittleEndianWords) {
    MemorySink sink;
    BitWriter w(&sink);
    w.put_bits(0x5, 3);         // 101
    w.put_bits(0x1FFFFFFF, 29); // completes the first word
    w.put_bits(0xABCD, 16);
    EXPECT_EQ(w.bit_count(), 48u);
    EXPECT_TRUE(w.flush_bits());
    ASSERT_EQ(sink.size(), 8u);
    // The first word is 101 followed by 29 ones, 0xBFFFFFFF, stored low byte first. The 16 bits of
    // 0xABCD fill the top of the second word and the flush pads the rest with zeros: 0xABCD0000.
    const uint8_t want[8] = {0xFF, 0xFF, 0xFF, 0xBF, 0x00, 0x00, 0xCD, 0xAB};
    for (int i = 0; i < 8; i++) EXPECT_EQ(sink.data()[i], want[i]) << i;
    // 32-bit fields and a long stream across buffer refills read back.
    MemorySink big;
    BitWriter w2(&big);
    std::mt19937 rng(3);
    std::vector<std::pair<uint32_t, int>> fields;
    for (int i = 0; i < 20000; i++) {
        int n = 1 + int(rng() % 32);
        // Shifting a 32-bit value by 32 is undefined, so the full width has its own mask.
        uint32_t v = uint32_t(rng()) & (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1);
        fields.push_back({v, n});
        w2.put_bits(v, n);
    }
    w2.flush_bits();
    EXPECT_EQ(big.size() % 4, 0u);
    BitReader r;
    r.start_memory(big.data(), big.size());
    for (auto [v, n] : fields) {
        uint32_t got = n > 25 ? (r.read_bits(n - 16) << 16) | r.read_bits(16) : r.read_bits(n);
        // Stops at the first mismatch, since a reader out of step would fail on the fields after
        // it too.
        ASSERT_EQ(got, v);
    }
}

class RefusingSink : public EncodedSink {
  public:
    bool write(const uint8_t*, size_t) override { return false; }
};

TEST(BitWriter, RefusedWriteIsReported) {
    RefusingSink sink;
    BitWriter w(&sink);
    for (int i = 0; i < 5000; i++) w.put_bits(uint32_t(i), 32); // more than one buffer
    // 5000 fields make 20000 bytes, so the sink has already refused a buffer before the flush. The
    // failure must be remembered, and the flush must report it too.
    EXPECT_TRUE(w.failed());
    EXPECT_FALSE(w.flush_bits());
}

TEST(BlockEncoder, LimitFollowsTheNumberOfLiterals) {
    EXPECT_EQ(block_limit_for_literals(0), 8100);
    EXPECT_EQ(block_limit_for_literals(12), 8100);
    EXPECT_EQ(block_limit_for_literals(13), 8200);
    EXPECT_EQ(block_limit_for_literals(121), 8500);
    EXPECT_EQ(block_limit_for_literals(200), 8550);
    EXPECT_EQ(block_limit_for_literals(216), 8600);
    EXPECT_EQ(block_limit_for_literals(252), 9100);
    EXPECT_EQ(block_limit_for_literals(256), 9200);

    // A block whose literals use 200 distinct values sets the next limit to 8550.
    MemorySink sink;
    BlockEncoder e;
    e.begin_body(&sink);
    // The limit before any block has been closed; the literals put next change it only when their
    // block closes.
    EXPECT_EQ(e.block_limit(), 8500);
    for (int i = 0; i < 400; i++) e.put_literal(uint8_t(i % 200));
    e.close_block();
    EXPECT_EQ(e.block_limit(), 8550);
    // The buffer closes a block by itself at the limit.
    for (int i = 0; i < 8550; i++) e.put_literal(uint8_t(i));
    // The 8550th literal must itself close the block. Were it closed only by the next literal,
    // symbols would still be pending here.
    EXPECT_FALSE(e.has_pending());
    // One block came from close_block, the other from reaching the limit.
    EXPECT_EQ(e.blocks_written(), 2u);
}

TEST(BlockEncoder, DeltaSwitchAndSingleSymbolBlockAsWritten) {
    MemorySink sink;
    BlockEncoder e;
    e.begin_body(&sink);
    e.put_mode_switch(MODE_DELTA, (4u << 17) | 2048u);
    EXPECT_TRUE(e.end_file_body());
    EXPECT_TRUE(e.coded_filter_block());
    BitReader r;
    r.start_memory(sink.data(), sink.size());
    HuffmanTable m, l;
    m.configure(MAIN_SYMBOLS, MAIN_LAST_LIMIT, MAIN_TABLE_BITS);
    l.configure(LENGTH_SYMBOLS, LENGTH_LAST_LIMIT, LENGTH_TABLE_BITS);
    ASSERT_TRUE(read_code_lengths(r, m));
    // No match was coded, yet the set of the length code is still in the stream and must be read,
    // or the count after it would be taken from the wrong bits.
    ASSERT_TRUE(read_code_lengths(r, l));
    EXPECT_EQ(r.read_bits(15), 1u); // N = 1
    // The switch is the only symbol of the main code, so it takes a single bit; its 8-bit and
    // 25-bit fields follow directly.
    EXPECT_EQ(decode_symbol(r, m), SYM_MODE_SWITCH);
    EXPECT_EQ(r.read_bits(8), 1u);
    EXPECT_EQ(r.read_bits(25), (4u << 17) | 2048u);
}

} // namespace
