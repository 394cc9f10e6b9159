// Huffman tables: the fixed ordering of code lengths, decode tables (one lookup holding symbol
// and length) filled by the walk that stops once the table is full and leaves symbol 0 in
// uncovered entries, and code-length sets as transmitted, including hostile ones.
#include "codec/decode/huffman.h"
#include "fixtures/test_bit_writer.h"

#include <gtest/gtest.h>

#include <random>

using namespace testbits;

namespace {

std::vector<int> order_of(std::vector<int> lengths, std::vector<int>* keys_out = nullptr) {
    std::vector<uint16_t> key(lengths.begin(), lengths.end());
    std::vector<uint16_t> sym(lengths.size());
    for (size_t i = 0; i < sym.size(); i++) sym[i] = uint16_t(i);
    order_code_lengths(key.data(), sym.data(), int(lengths.size()) - 1);
    if (keys_out) keys_out->assign(key.begin(), key.end());
    return std::vector<int>(sym.begin(), sym.end());
}

HuffmanTable table_from(const std::vector<int>& lengths, int bits = 11, bool* ok = nullptr) {
    HuffmanTable t;
    t.configure(int(lengths.size()), int(lengths.size()) - 1, bits);
    for (size_t i = 0; i < lengths.size(); i++) t.length[i] = uint16_t(lengths[i]);
    bool built = build_decode_table(t, int(lengths.size()) - 1);
    if (ok) *ok = built;
    return t;
}

// Symbol and consumed length of every entry range [from, to).
void expect_entries(const HuffmanTable& t, uint32_t from, uint32_t to, int symbol, int length) {
    for (uint32_t e = from; e < to; e++) {
        ASSERT_EQ(t.entry[e] >> 4, symbol) << "entry " << e;
        ASSERT_EQ(t.entry[e] & 15, length) << "entry " << e;
    }
}

} // namespace

TEST(OrderCodeLengths, WorkedExamples) {
    struct Case {
        std::vector<int> lengths;
        std::vector<int> order;
        std::vector<int> keys;
    } cases[] = {
        {{2, 2, 2, 2}, {3, 2, 1, 0}, {2, 2, 2, 2}},
        {{1, 2, 3, 3}, {3, 2, 1, 0}, {3, 3, 2, 1}},
        {{2, 1, 2, 2}, {3, 2, 0, 1}, {2, 2, 2, 1}},
        {{0, 3, 0, 3, 1, 3}, {5, 3, 1, 4, 0, 2}, {3, 3, 3, 1, 0, 0}},
        {{0, 0, 0, 0}, {3, 2, 1, 0}, {0, 0, 0, 0}},
        {{4, 9}, {1, 0}, {9, 4}},
        {{9, 4}, {0, 1}, {9, 4}},
        {{7}, {0}, {7}},
    };
    for (const Case& c : cases) {
        std::vector<int> keys;
        EXPECT_EQ(order_of(c.lengths, &keys), c.order);
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(OrderCodeLengths, AgreesWithTheDefinitionOnRandomSets) {
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; round++) {
        int n = int(rng() % MAX_CODE_SYMBOLS) + 1;
        int spread = int(rng() % 12) + 1; // few distinct keys: many ties
        std::vector<int> lengths(static_cast<size_t>(n));
        for (int& l : lengths) l = int(rng() % uint32_t(spread));
        std::vector<int> keys;
        std::vector<int> order = order_of(lengths, &keys);
        ASSERT_EQ(order, reference_order(lengths)) << "round " << round;
        ASSERT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));
    }
}

TEST(BuildDecodeTable, EqualAndUnequalLengthsFollowTheOrder) {
    HuffmanTable a = table_from({2, 2, 2, 2});
    for (int s = 0; s < 4; s++) expect_entries(a, 512u * s, 512u * (s + 1), s, 2);

    HuffmanTable b = table_from({1, 2, 3, 3});
    expect_entries(b, 0, 1024, 0, 1);
    expect_entries(b, 1024, 1536, 1, 2);
    expect_entries(b, 1536, 1792, 2, 3);
    expect_entries(b, 1792, 2048, 3, 3);

    // An incomplete code: the pattern 111 belongs to no symbol and decodes symbol 0, which
    // is unused here and so consumes nothing.
    HuffmanTable c = table_from({0, 3, 0, 3, 1, 3});
    expect_entries(c, 0, 1024, 4, 1);
    expect_entries(c, 1024, 1280, 1, 3);
    expect_entries(c, 1280, 1536, 3, 3);
    expect_entries(c, 1536, 1792, 5, 3);
    expect_entries(c, 1792, 2048, 0, 0);

    // Symbol 0 used: the uncovered entries consume its length.
    HuffmanTable z = table_from({3, 3, 0, 0, 1});
    expect_entries(z, 1536, 2048, 0, 3);
}

TEST(BuildDecodeTable, FewerThanTwoSymbolsDecodeWithOneBit) {
    // One used symbol of length 3: it covers the first 2^(11-3) entries, consuming one bit.
    std::vector<int> one(10, 0);
    one[5] = 3;
    // The rest decode symbol 0, unused, consuming nothing.
    HuffmanTable t = table_from(one);
    expect_entries(t, 0, 256, 5, 1);
    expect_entries(t, 256, 2048, 0, 0);

    // The one used symbol is symbol 0: its length is 1 for the uncovered entries too.
    std::vector<int> first(10, 0);
    first[0] = 3;
    expect_entries(table_from(first), 0, 2048, 0, 1);

    // No used symbol: the whole table is the first symbol of the order.
    for (int n : {1, 2, 4, 284}) {
        std::vector<int> none(size_t(n), 0);
        HuffmanTable z = table_from(none);
        expect_entries(z, 0, 2048, reference_order(none)[0], 1);
    }
}

TEST(BuildDecodeTable, TheWalkStopsOnceTheTableIsFull) {
    // Over-subscribed sets: codes are placed shortest first; those that find no room are
    // ignored (even one longer than the table). Under-subscribed: symbol 0 fills the rest.
    struct Run {
        uint32_t from, to;
        int symbol, length;
    };
    struct Case {
        std::vector<int> lengths;
        int bits;
        std::vector<Run> runs;
    } cases[] = {
        {{1, 1, 1}, 11, {{0, 1024, 0, 1}, {1024, 2048, 1, 1}}},
        {{2, 1, 2, 2}, 11, {{0, 1024, 1, 1}, {1024, 1536, 0, 2}, {1536, 2048, 2, 2}}},
        {{1, 2, 2, 3}, 11, {{0, 1024, 0, 1}, {1024, 1536, 2, 2}, {1536, 2048, 1, 2}}},
        {{1, 1, 12}, 11, {{0, 1024, 0, 1}, {1024, 2048, 1, 1}}},
        {{1, 1, 8}, 7, {{0, 64, 0, 1}, {64, 128, 1, 1}}},
        {{11, 11}, 11, {{0, 1, 0, 11}, {1, 2, 1, 11}, {2, 2048, 0, 11}}},
        {{7, 7, 7}, 7, {{0, 1, 0, 7}, {1, 2, 1, 7}, {2, 3, 2, 7}, {3, 128, 0, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.lengths));
        bool ok = false;
        HuffmanTable t = table_from(c.lengths, c.bits, &ok);
        ASSERT_TRUE(ok);
        for (const Run& r : c.runs) expect_entries(t, r.from, r.to, r.symbol, r.length);
    }
}

TEST(BuildDecodeTable, RefusesACodeLongerThanTheTableThatTheWalkReaches) {
    struct Case {
        std::vector<int> lengths;
        int bits;
    } cases[] = {
        {{12, 1}, 11},
        {{1, 2, 12}, 11},
        {{0, 12}, 11}, // even a single symbol
        {{8, 1}, 7},
    };
    for (const Case& c : cases) {
        bool ok = true;
        HuffmanTable t = table_from(c.lengths, c.bits, &ok);
        EXPECT_FALSE(ok) << ::testing::PrintToString(c.lengths);
        for (uint32_t e = 0; e < (1u << c.bits); e++) ASSERT_EQ(t.entry[e], HUFFMAN_CORRUPT_ENTRY);
    }
}

namespace {

struct ReadResult {
    bool ok;
    HuffmanTable table;
    uint32_t marker;
};

// Writes `set`, the bits `after` and a 13-bit marker; reads the set into a table of the
// given alphabet, decodes `decodes` symbols (default: one per bit of `after`), skips to the
// marker and reads it.
ReadResult read_set(const RawLengthSet& set, int size, int limit, int bits,
                    const std::vector<int>& after = {}, int decodes = -1) {
    TestBitWriter w;
    put_length_set(w, set);
    for (int b : after) w.put_bit(uint32_t(b));
    w.put(0x1ABC, 13);
    std::vector<uint8_t> bytes = w.finish();
    BitReader r;
    r.start_memory(bytes.data(), bytes.size());
    ReadResult res{};
    res.table.configure(size, limit, bits);
    res.ok = read_code_lengths(r, res.table);
    const uint64_t start = r.bits_consumed();
    if (decodes < 0) decodes = int(after.size());
    for (int i = 0; i < decodes; i++) decode_symbol(r, res.table);
    const uint64_t used = r.bits_consumed() - start;
    if (used < after.size()) r.skip_bits(int(after.size() - used));
    res.marker = r.read_bits(13);
    return res;
}

} // namespace

TEST(ReadCodeLengths, RandomSetsRoundTripAndDecode) {
    std::mt19937 rng(5);
    for (int round = 0; round < 300; round++) {
        int n = int(rng() % 284) + 1;
        std::vector<int> lengths(size_t(n), 0);
        for (int& l : lengths) l = rng() % 3 == 0 ? 0 : int(rng() % 11) + 1;
        // Lengthen codes until the code fits (Kraft sum at most 1).
        auto kraft = [&] {
            uint32_t k = 0;
            for (int l : lengths) k += l ? 1u << (11 - l) : 0;
            return k;
        };
        while (kraft() > 2048) {
            int& l = lengths[rng() % lengths.size()];
            if (l && l < 11) l++;
        }
        TestBitWriter w;
        put_lengths(w, lengths);
        TestCode code = TestCode::from_lengths(lengths);
        std::vector<int> message;
        for (int i = 0; i < 200; i++) {
            int s = int(rng() % lengths.size());
            if (code.bits[size_t(s)]) {
                message.push_back(s);
                code.put(w, s);
            }
        }
        std::vector<uint8_t> bytes = w.finish();
        BitReader r;
        r.start_memory(bytes.data(), bytes.size());
        HuffmanTable t;
        t.configure(MAIN_SYMBOLS, MAIN_LAST_LIMIT, MAIN_TABLE_BITS);
        ASSERT_TRUE(read_code_lengths(r, t)) << round;
        for (int i = 0; i < n; i++) ASSERT_EQ(t.length[i], lengths[size_t(i)]) << i;
        for (int s : message) ASSERT_EQ(decode_symbol(r, t), s);
        ASSERT_FALSE(r.exhausted());
    }
}

TEST(ReadCodeLengths, TwoByTwoAndOneTwoThreeThreeDecodeWriterCodes) {
    for (const std::vector<int>& lengths :
         {std::vector<int>{2, 2, 2, 2}, std::vector<int>{1, 2, 3, 3}}) {
        TestBitWriter w;
        put_lengths(w, lengths);
        TestCode code = TestCode::from_lengths(lengths);
        const int message[] = {0, 1, 2, 3, 3, 2, 1, 0, 2, 0, 3, 1};
        for (int s : message) code.put(w, s);
        const size_t written = w.bit_count();
        std::vector<uint8_t> bytes = w.finish();
        BitReader r;
        r.start_memory(bytes.data(), bytes.size());
        HuffmanTable t;
        t.configure(LENGTH_SYMBOLS, LENGTH_LAST_LIMIT, LENGTH_TABLE_BITS);
        ASSERT_TRUE(read_code_lengths(r, t));
        for (int s : message) EXPECT_EQ(decode_symbol(r, t), s);
        EXPECT_EQ(r.bits_consumed(), written);
    }
}

TEST(ReadCodeLengths, LastOf511ForTheLengthTableReadsSymbolsUpTo255) {
    RawLengthSet set = make_length_set(std::vector<int>(256, 8));
    set.last = 511;
    ReadResult res = read_set(set, LENGTH_SYMBOLS, LENGTH_LAST_LIMIT, LENGTH_TABLE_BITS);
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.marker, 0x1ABCu);
    for (int i = 0; i < 256; i++) EXPECT_EQ(res.table.length[i], 8);
}

TEST(ReadCodeLengths, LastAboveTheMainLimitNamesTheSymbolAboveTheAlphabet) {
    std::vector<int> lengths(285, 9);
    RawLengthSet set = make_length_set(lengths);
    set.last = 300;
    ReadResult res = read_set(set, MAIN_SYMBOLS, MAIN_LAST_LIMIT, MAIN_TABLE_BITS);
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.marker, 0x1ABCu);
    EXPECT_EQ(res.table.length[284], 9);
}

TEST(ReadCodeLengths, WidthCodeWithUZeroGivesAnEmptyCode) {
    RawLengthSet set;
    set.last = 283;
    set.lower = 5;
    set.u = 0;
    set.width_lengths = {0};
    for (int i = 0; i < 15; i++) set.items.push_back({true, 19}); // 285 zeros, cut at LAST
    // After the set: three symbols, each one 0-bit... or 1-bit: one bit is consumed either way.
    ReadResult res = read_set(set, MAIN_SYMBOLS, MAIN_LAST_LIMIT, MAIN_TABLE_BITS, {0, 1, 1});
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.marker, 0x1ABCu);
    for (int i = 0; i <= 284; i++) EXPECT_EQ(res.table.length[i], 0);
    const int first = res.table.entry[0] >> 4;
    EXPECT_EQ(first, reference_order(std::vector<int>(284, 0))[0]);
    expect_entries(res.table, 0, 2048, first, 1);
}

TEST(ReadCodeLengths, OneUsedSymbolConsumesOneBitWhateverItsLength) {
    std::vector<int> lengths(20, 0);
    lengths[13] = 6;
    // Four decodes over zero bits consume four bits (the lookup sees the first 6 bits 0).
    ReadResult res = read_set(make_length_set(lengths), MAIN_SYMBOLS, MAIN_LAST_LIMIT,
                              MAIN_TABLE_BITS, std::vector<int>(10, 0), 4);
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.marker, 0x1ABCu);
    EXPECT_EQ(res.table.length[13], 6);
    expect_entries(res.table, 0, 32, 13, 1);
}

TEST(ReadCodeLengths, RunPastLastStopsAtLast) {
    RawLengthSet set;
    set.last = 9;
    set.lower = 3;
    set.u = 2;
    set.width_lengths = {2, 1, 2};
    set.items = {{false, 1}, {true, 19}}; // raw 1, then zeros (unchanged values) to the end
    ReadResult res = read_set(set, MAIN_SYMBOLS, MAIN_LAST_LIMIT, MAIN_TABLE_BITS);
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.marker, 0x1ABCu);
    for (int i = 0; i < 10; i++) EXPECT_EQ(res.table.length[i], 4) << i;
    EXPECT_EQ(res.table.length[10], 0);
}

TEST(ReadCodeLengths, DeltaCodingWrapsModuloU) {
    // U = 4: raw values 1, 3, 2, 0(x4), 1 give 1, 0, 2, 2, 2, 2, 2, 3 -> lengths +LOWER 2.
    RawLengthSet set;
    set.last = 7;
    set.lower = 2;
    set.u = 4;
    set.width_lengths = {3, 3, 3, 3, 3};
    set.items = {{false, 1}, {false, 3}, {false, 2}, {true, 4}, {false, 1}};
    ReadResult res = read_set(set, LENGTH_SYMBOLS, LENGTH_LAST_LIMIT, LENGTH_TABLE_BITS);
    ASSERT_TRUE(res.ok);
    const int want[] = {3, 0, 4, 4, 4, 4, 4, 5};
    for (int i = 0; i < 8; i++) EXPECT_EQ(res.table.length[i], want[i]) << i;
    EXPECT_EQ(res.marker, 0x1ABCu);
}

TEST(ReadCodeLengths, OverSubscribedSetsDecodeWithTheCodesThatFit) {
    // Main lengths 1, 1, 1: symbols 0 and 1 take the table, symbol 2 is ignored.
    {
        TestBitWriter w;
        put_lengths(w, {1, 1, 1});
        TestCode code = TestCode::from_lengths({1, 1, 1});
        ASSERT_EQ(code.bits[2], 0);
        const int message[] = {0, 1, 1, 0, 1};
        for (int s : message) code.put(w, s);
        w.put(0x1ABC, 13);
        std::vector<uint8_t> bytes = w.finish();
        BitReader r;
        r.start_memory(bytes.data(), bytes.size());
        HuffmanTable t;
        t.configure(MAIN_SYMBOLS, MAIN_LAST_LIMIT, MAIN_TABLE_BITS);
        ASSERT_TRUE(read_code_lengths(r, t));
        EXPECT_EQ(t.length[2], 1);
        for (int s : message) EXPECT_EQ(decode_symbol(r, t), s);
        EXPECT_EQ(r.read_bits(13), 0x1ABCu);
    }
    // A width code 1, 1, 1 (U = 2): the run symbol 2 is ignored; raw values 0 and 1 remain.
    RawLengthSet set;
    set.last = 5;
    set.lower = 3;
    set.u = 2;
    set.width_lengths = {1, 1, 1};
    set.items = {{false, 1}, {false, 0}, {false, 1}, {false, 0}, {false, 0}, {false, 1}};
    ReadResult res = read_set(set, LENGTH_SYMBOLS, LENGTH_LAST_LIMIT, LENGTH_TABLE_BITS);
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.marker, 0x1ABCu);
    const int want[] = {4, 4, 0, 0, 0, 4}; // raw 1,0,1,0,0,1 -> 1,1,0,0,0,1 (mod 2) + LOWER
    for (int i = 0; i < 6; i++) EXPECT_EQ(res.table.length[i], want[i]) << i;
}

TEST(ReadCodeLengths, UncoveredWidthPatternDecodesWidthSymbolZero) {
    // Width lengths 2, 2, 2, 0 (U = 3) leave the pattern 11, which decodes raw value 0 and
    // consumes two bits (symbol 0's length).
    TestBitWriter w;
    w.put(3, 9); // LAST
    w.put(4, 4); // LOWER
    w.put(3, 4); // U
    const std::vector<int> width = {2, 2, 2, 0};
    for (int l : width) w.put(uint32_t(l), 3);
    TestCode wc = TestCode::from_lengths(width);
    wc.put(w, 1);
    w.put(3, 2); // uncovered
    wc.put(w, 2);
    wc.put(w, 1);
    w.put(0x1ABC, 13);
    std::vector<uint8_t> bytes = w.finish();
    BitReader r;
    r.start_memory(bytes.data(), bytes.size());
    HuffmanTable t;
    t.configure(MAIN_SYMBOLS, MAIN_LAST_LIMIT, MAIN_TABLE_BITS);
    ASSERT_TRUE(read_code_lengths(r, t));
    const int want[] = {5, 5, 0, 5}; // raw 1, 0, 2, 1 -> 1, 1, 0, 1 (mod 3) + LOWER
    for (int i = 0; i < 4; i++) EXPECT_EQ(t.length[i], want[i]) << i;
    EXPECT_EQ(r.read_bits(13), 0x1ABCu);
}

TEST(ReadCodeLengths, OverlongCodesFail) {
    std::vector<RawLengthSet> cases;
    {
        RawLengthSet s; // lengths 15 + 1 = 16 > 11
        s.last = 1;
        s.lower = 15;
        s.u = 2;
        s.width_lengths = {1, 1, 0};
        s.items = {{false, 1}, {false, 0}};
        cases.push_back(s);
    }
    cases.push_back(make_length_set({1, 2, 12})); // room left when the walk reaches 12
    for (const RawLengthSet& set : cases) {
        TestBitWriter w;
        put_length_set(w, set);
        std::vector<uint8_t> bytes = w.finish();
        BitReader r;
        r.start_memory(bytes.data(), bytes.size());
        HuffmanTable t;
        t.configure(MAIN_SYMBOLS, MAIN_LAST_LIMIT, MAIN_TABLE_BITS);
        EXPECT_FALSE(read_code_lengths(r, t)) << set.lower;
        EXPECT_EQ(t.entry[0], HUFFMAN_CORRUPT_ENTRY);
        EXPECT_EQ(decode_symbol(r, t), CORRUPT_SYMBOL);
    }
}

TEST(DecodeSymbol, UncoveredEntryDecodesSymbolZeroWithItsLength) {
    struct Case {
        std::vector<int> lengths;
        uint64_t consumed;
    } cases[] = {
        {{0, 3, 0, 3, 1, 3}, 0}, // symbol 0 unused: nothing
        {{3, 3, 0, 0, 1}, 3},
    };
    for (const Case& c : cases) {
        HuffmanTable t = table_from(c.lengths);
        const uint8_t data[] = {0, 0, 0, 0xE0}; // first bits 111
        BitReader r;
        r.start_memory(data, sizeof data);
        EXPECT_EQ(decode_symbol(r, t), 0);
        EXPECT_EQ(r.bits_consumed(), c.consumed);
    }
}
