// The Decompressor on streams built symbol by symbol: every symbol kind, distance classes and
// base lengths, recent distances, block boundaries, solid continuation, stored files, the
// block-mode driver, memory and dictionary checks, and damaged streams.
#include "codec/decode/decompressor.h"
#include "codec/decode/lz_format.h"
#include "codec_test_support.h"
#include "common/crc.h"
#include "fixtures/byte_streams.h"
#include "fixtures/test_bit_writer.h"
#include "platform/memory_budget.h"

#include <gtest/gtest.h>

#include <random>

using koz_test::MemorySource;
using namespace testbits;

namespace {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = uint8_t(rng());
    return v;
}

DecodeFile lz_file(uint64_t size, uint8_t technique = TECH_LZ77, int dict_field = 5) {
    DecodeFile f;
    f.unpacked_size = size;
    f.technique = technique;
    f.parameter = uint16_t(dict_field);
    return f;
}

class Recorder : public OutputObserver {
  public:
    void observe(const uint8_t* data, size_t n) override {
        seen.insert(seen.end(), data, data + n);
    }
    std::vector<uint8_t> seen;
};

class DecompressorTest : public CodecTest {
  protected:
    // Decodes one file to its end with output requests of `capacity` bytes.
    std::vector<uint8_t> decode(const std::vector<uint8_t>& packed, const DecodeFile& file,
                                bool solid = false, size_t capacity = 65536,
                                size_t piece = SIZE_MAX) {
        MemorySource src(packed, piece);
        std::vector<uint8_t> out;
        begun = d.begin_file(file, src, solid);
        if (!begun) return out;
        std::vector<uint8_t> buffer(capacity);
        calls = 0;
        for (;;) {
            size_t n = d.decode_output(buffer.data(), capacity);
            EXPECT_LE(n, capacity);
            if (n == 0) break;
            out.insert(out.end(), buffer.begin(), buffer.begin() + long(n));
            if (++calls > 100000) {
                ADD_FAILURE() << "decoder does not finish";
                break;
            }
        }
        return out;
    }
    std::vector<uint8_t> decode(LzStreamWriter& w, uint8_t technique = TECH_LZ77,
                                bool solid = false, size_t capacity = 65536) {
        std::vector<uint8_t> packed = w.finish();
        return decode(packed, lz_file(w.expected().size(), technique), solid, capacity);
    }
    void expect_decodes(LzStreamWriter& w, uint8_t technique = TECH_LZ77, bool solid = false) {
        std::vector<uint8_t> want = w.expected();
        std::vector<uint8_t> got = decode(w, technique, solid);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        EXPECT_EQ(d.crc(), crc_of(want.data(), want.size()));
        EXPECT_EQ(d.remaining(), 0u);
    }

    Decompressor d;
    bool begun = false;
    int calls = 0;
};

} // namespace

TEST_F(DecompressorTest, EverySymbolKind) {
    ASSERT_TRUE(d.open_decoder(16));
    LzStreamWriter w;
    w.begin_block();
    w.literals({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    w.match_new(0, 3);    // symbol 260
    w.match_new(1, 0);    // symbol 261
    w.match_new(5, 7);    // symbol 263 with two extra bits
    w.match_recent(0, 1); // 256
    w.match_recent(1, 2); // 257
    w.match_recent(2, 0); // 258
    w.match_recent(3, 4); // 259
    for (int b = 0; b < 256; b++) w.literal(uint8_t(b));
    w.match_new(300, 250);
    w.end_block();
    expect_decodes(w);
}

TEST_F(DecompressorTest, ExplicitSmallCases) {
    ASSERT_TRUE(d.open_decoder(16));
    {
        // Distance 1 with length symbol 255 repeats one byte 257 times.
        LzStreamWriter w;
        w.begin_block();
        w.literal('x');
        w.match_new(0, 255);
        w.end_block();
        std::vector<uint8_t> out = decode(w);
        EXPECT_EQ(out, std::vector<uint8_t>(258, 'x'));
    }
    {
        // Symbol 261 (copy from 2 back) with length symbol 0 copies two bytes.
        LzStreamWriter w;
        w.begin_block();
        w.literals({'a', 'b'});
        w.match_new(1, 0);
        w.end_block();
        EXPECT_EQ(decode(w), (std::vector<uint8_t>{'a', 'b', 'a', 'b'}));
    }
}

TEST_F(DecompressorTest, BaseLengthsDependOnTheDistance) {
    ASSERT_TRUE(d.open_decoder(16));
    struct Case {
        uint32_t v;
        size_t base;
    } cases[] = {{0, 2}, {255, 2}, {256, 3}, {8191, 3}, {8192, 4}, {20000, 4}};
    for (const Case& c : cases) {
        LzStreamWriter w;
        w.begin_block();
        w.literals(random_bytes(c.v + 1, c.v));
        w.match_new(c.v, 0);
        w.match_recent(0, 0); // r = 0: base 2
        w.end_block();
        std::vector<uint8_t> out = decode(w);
        EXPECT_EQ(out.size(), c.v + 1 + c.base + 2) << c.v;
        EXPECT_TRUE(out == w.expected()) << c.v;
    }
    // Recent distances 2 and 3 have base 3, 0 and 1 base 2.
    for (int r = 0; r < 4; r++) {
        LzStreamWriter w;
        w.begin_block();
        w.literals(random_bytes(50, 9));
        for (uint32_t v : {3u, 7u, 11u, 13u}) w.match_new(v, 0);
        size_t before = w.expected().size();
        w.match_recent(r, 0);
        w.end_block();
        std::vector<uint8_t> out = decode(w);
        EXPECT_EQ(out.size() - before, r <= 1 ? 2u : 3u) << r;
        EXPECT_TRUE(out == w.expected()) << r;
    }
}

TEST_F(DecompressorTest, OldestRecentDistanceBecomesTheNewest) {
    ASSERT_TRUE(d.open_decoder(16));
    LzStreamWriter w;
    w.begin_block();
    std::vector<uint8_t> text = random_bytes(400, 3);
    w.literals(text);
    w.match_new(300, 0); // oldest after the next three
    w.match_new(20, 0);
    w.match_new(40, 0);
    w.match_new(60, 0);
    size_t at = w.expected().size();
    w.match_recent(3, 0); // distance value 300 again
    w.match_recent(0, 0); // and once more: it is now the newest
    w.match_recent(3, 0); // the oldest is now 20
    w.end_block();
    std::vector<uint8_t> out = decode(w);
    ASSERT_TRUE(out == w.expected());
    // Explicitly: recent 3 (base 3) and then recent 0 (base 2) copy from 301 back, the
    // final recent 3 from 21 back.
    for (size_t k = 0; k < 5; k++) EXPECT_EQ(out[at + k], out[at + k - 301]) << k;
    for (size_t k = 5; k < 8; k++) EXPECT_EQ(out[at + k], out[at + k - 21]) << k;
    EXPECT_EQ(out.size(), at + 8);
}

TEST_F(DecompressorTest, RecentDistancesStartAtZero) {
    ASSERT_TRUE(d.open_decoder(16));
    LzStreamWriter w;
    w.begin_block();
    w.literal('q');
    w.match_recent(2, 1); // value 0: copy from 1 back, base 3
    w.end_block();
    EXPECT_EQ(decode(w), std::vector<uint8_t>(5, 'q'));
}

TEST_F(DecompressorTest, DistanceClassBoundariesReachTheWholeDictionary) {
    // A stored file of 4 MiB + 1000 random bytes fills the ring; a solid LZ77 file then copies
    // from the lowest and highest value of every distance class.
    ASSERT_TRUE(d.open_decoder(22));
    std::vector<uint8_t> history = random_bytes((size_t(1) << 22) + 1000, 1);
    DecodeFile stored;
    stored.unpacked_size = history.size();
    stored.technique = TECH_STORE;
    std::vector<uint8_t> got = decode(history, stored, true, 1 << 20);
    ASSERT_TRUE(got == history);

    LzStreamWriter w(history);
    w.begin_block();
    w.match_new(0, 0);
    w.match_new(1, 0);
    for (int k = 1; k <= 21; k++) {
        w.match_new(1u << k, 1);                // lowest value of symbol 261 + k
        w.match_new((2u << k) - 1, uint8_t(k)); // highest
    }
    w.match_new(MAX_DISTANCE - 1, 255); // the whole ring back, with a long length
    w.end_block();
    std::vector<uint8_t> want = w.expected();
    std::vector<uint8_t> out = decode(w.finish(), lz_file(want.size(), TECH_LZ77, 12), true);
    ASSERT_EQ(out.size(), want.size());
    EXPECT_TRUE(out == want);
}

// Every code 11 bits long (the longest a lookup takes), literals next to new distances with 21
// extra bits: a literal and such a match take 54 bits of the register in one round, and the
// next symbol must still decode whole (each pairing of literals, new and recent distances).
TEST_F(DecompressorTest, LongestCodesBackToBack) {
    ASSERT_TRUE(d.open_decoder(22));
    std::vector<uint8_t> history = random_bytes((size_t(1) << 22) + 1000, 7);
    DecodeFile stored;
    stored.unpacked_size = history.size();
    stored.technique = TECH_STORE;
    ASSERT_TRUE(decode(history, stored, true, 1 << 20) == history);

    LzStreamWriter w(history);
    w.begin_block(std::vector<int>(284, 11), std::vector<int>(256, 11));
    std::mt19937 rng(8);
    for (int i = 0; i < 3000; i++) {
        const uint32_t far = (1u << 21) + rng() % (1u << 21);
        switch (rng() % 6) {
        case 0:
            w.literal(uint8_t(rng()));
            break;
        case 1:
            w.literal(uint8_t(rng()));
            w.match_new(far, int(rng() % 256));
            break;
        case 2:
            w.literal(uint8_t(rng()));
            w.literal(uint8_t(rng()));
            break;
        case 3:
            w.match_new(far, int(rng() % 256));
            break;
        case 4:
            w.literal(uint8_t(rng()));
            w.match_recent(int(rng() % 4), int(rng() % 256));
            break;
        default:
            w.match_recent(int(rng() % 4), 255);
            break;
        }
    }
    w.end_block();
    std::vector<uint8_t> want = w.expected();
    std::vector<uint8_t> out = decode(w.finish(), lz_file(want.size(), TECH_LZ77, 12), true);
    ASSERT_EQ(out.size(), want.size());
    EXPECT_TRUE(out == want);
}

TEST_F(DecompressorTest, MatchesNearTheRingSizeAndAcrossItsEnd) {
    // With a 32 KiB ring, distances close to the ring size read bytes just ahead of the write
    // position, and matches wrap around the ring's end.
    ASSERT_TRUE(d.open_decoder(15));
    LzStreamWriter w;
    w.begin_block();
    std::mt19937 rng(4);
    w.literals(random_bytes(32000, 2));
    w.end_block();
    w.begin_block();
    w.literals(random_bytes(668, 3));
    for (int i = 0; i < 400; i++) {
        static const uint32_t near[] = {32767, 32766, 32764, 32761, 32760, 32759, 32700, 7, 8, 9};
        w.match_new(near[rng() % 10], int(rng() % 256));
        w.literal(uint8_t(rng()));
    }
    w.end_block();
    std::vector<uint8_t> want = w.expected();
    std::vector<uint8_t> out = decode(w.finish(), lz_file(want.size(), TECH_LZ77, 5), false, 5000);
    ASSERT_EQ(out.size(), want.size());
    EXPECT_TRUE(out == want);
}

TEST_F(DecompressorTest, ShortDistancesAndLongLengthsAgreeWithByteCopies) {
    ASSERT_TRUE(d.open_decoder(16));
    std::mt19937 rng(8);
    LzStreamWriter w;
    w.begin_block();
    w.literals(random_bytes(40, 6));
    for (int i = 0; i < 3000; i++) {
        if (rng() % 4 == 0) {
            w.match_recent(int(rng() % 4), int(rng() % 256));
        } else {
            w.match_new(rng() % 40, int(rng() % 256));
        }
    }
    w.end_block();
    expect_decodes(w);
}

TEST_F(DecompressorTest, EmptyAndFullBlocks) {
    ASSERT_TRUE(d.open_decoder(16));
    LzStreamWriter w;
    w.begin_block();
    w.empty_block(); // N = 0: the next code-length sets follow at once
    std::vector<int> lit(284, 0);
    for (int i = 0; i < 256; i++) lit[size_t(i)] = 8;
    w.begin_block(lit, {1, 1});
    std::vector<uint8_t> many = random_bytes(32767, 12);
    w.literals(many);
    w.end_block(); // N = 32767
    w.begin_block();
    w.empty_block();
    w.begin_block();
    w.literal('z');
    w.match_new(32767, 255);
    w.end_block();
    expect_decodes(w);
}

TEST_F(DecompressorTest, SmallTablesAndSingleSymbolCodes) {
    ASSERT_TRUE(d.open_decoder(16));
    LzStreamWriter w;
    // One used main symbol: each occurrence is one 0-bit.
    std::vector<int> only_a(98, 0);
    only_a[97] = 1;
    w.begin_block(only_a, {0});
    for (int i = 0; i < 100; i++) w.literal('a');
    w.end_block();
    // Matches with an empty length code: the length symbol is the one first in the order.
    std::vector<int> two(262, 0);
    two['b'] = 1;
    two[260] = 1;
    w.begin_block(two, {0});
    w.literal('b');
    w.main_symbol(260); // distance value 0, length symbol decoded with one 0-bit
    w.field(0, 1);
    w.end_block();
    std::vector<uint8_t> packed = w.finish();
    // The length code has no used symbol; symbol 0 is the first in the order of one entry.
    std::vector<uint8_t> want(100, 'a');
    want.insert(want.end(), 3, 'b');
    EXPECT_EQ(decode(packed, lz_file(want.size())), want);
}

TEST_F(DecompressorTest, SolidFilesReachBackIntoEarlierFiles) {
    ASSERT_TRUE(d.open_decoder(16));
    LzStreamWriter first;
    first.begin_block();
    std::vector<uint8_t> text(
        {'T', 'h', 'e', ' ', 'q', 'u', 'i', 'c', 'k', ' ', 'b', 'r', 'o', 'w', 'n', ' ', 'f'});
    first.literals(text);
    first.match_new(15, 4);
    first.end_block();
    std::vector<uint8_t> got1 = decode(first, TECH_LZ77, true);
    ASSERT_TRUE(got1 == first.expected());

    // A stored file in between feeds the ring too.
    std::vector<uint8_t> middle = random_bytes(777, 5);
    DecodeFile stored;
    stored.unpacked_size = middle.size();
    stored.technique = TECH_STORE;
    EXPECT_EQ(decode(middle, stored, true), middle);

    std::vector<uint8_t> history = first.all_output();
    history.insert(history.end(), middle.begin(), middle.end());
    LzStreamWriter second(history);
    second.begin_block();
    second.match_recent(0, 0);                          // recent distances restart at value 0
    second.match_new(uint32_t(history.size() - 3), 10); // into the first file
    second.match_new(500, 20);                          // into the stored file
    second.literal('!');
    second.end_block();
    std::vector<uint8_t> packed = second.finish();
    std::vector<uint8_t> want = second.expected();
    EXPECT_EQ(decode(packed, lz_file(want.size(), TECH_V20), true), want);

    // Not solid: the position restarts at 0 and the same stream reads other bytes.
    std::vector<uint8_t> other = decode(packed, lz_file(want.size()), false);
    EXPECT_EQ(other.size(), want.size());
    EXPECT_FALSE(other == want);
}

TEST_F(DecompressorTest, StoredFilesHonourTheCapacityRule) {
    ASSERT_TRUE(d.open_decoder(16));
    std::vector<uint8_t> data = random_bytes(1000, 3);
    DecodeFile stored;
    stored.unpacked_size = data.size();
    stored.technique = TECH_STORE;
    struct Case {
        size_t capacity;
        size_t first;
    } cases[] = {{8, 0}, {9, 8}, {16, 8}, {17, 16}, {100, 96}, {5000, 1000}};
    for (const Case& c : cases) {
        MemorySource src(data, 7);
        ASSERT_TRUE(d.begin_file(stored, src, false));
        std::vector<uint8_t> buffer(c.capacity);
        EXPECT_EQ(d.decode_output(buffer.data(), c.capacity), c.first) << c.capacity;
    }
    // Packed data shorter than the file: the file ends short.
    std::vector<uint8_t> out =
        decode(std::vector<uint8_t>(data.begin(), data.begin() + 300), stored);
    EXPECT_EQ(out.size(), 300u);
    EXPECT_EQ(d.remaining(), 700u);
}

TEST_F(DecompressorTest, CapacityBelowTheReserveYieldsNothing) {
    ASSERT_TRUE(d.open_decoder(16));
    for (uint8_t tech : {uint8_t(TECH_LZ77), uint8_t(TECH_V20)}) {
        LzStreamWriter w;
        w.begin_block();
        w.literals(random_bytes(600, 1));
        w.end_block();
        std::vector<uint8_t> packed = w.finish();
        MemorySource src(packed);
        ASSERT_TRUE(d.begin_file(lz_file(600, tech), src, false));
        std::vector<uint8_t> buffer(1000);
        EXPECT_EQ(d.decode_output(buffer.data(), 258), 0u);
        EXPECT_EQ(d.decode_output(buffer.data(), 259), 0u);
        EXPECT_EQ(d.remaining(), 600u);
        EXPECT_EQ(d.decode_output(buffer.data(), 260), 1u);
        EXPECT_EQ(d.decode_output(buffer.data(), 1000), 599u);
        EXPECT_EQ(d.remaining(), 0u);
        EXPECT_EQ(d.decode_output(buffer.data(), 1000), 0u);
    }
}

TEST_F(DecompressorTest, ObserverSeesEveryProducedByte) {
    ASSERT_TRUE(d.open_decoder(16));
    Recorder rec;
    d.set_observer(&rec);
    LzStreamWriter w;
    w.begin_block();
    w.literals(random_bytes(5000, 2));
    w.match_new(1000, 100);
    w.end_block();
    std::vector<uint8_t> out = decode(w, TECH_LZ77, true, 1000);
    std::vector<uint8_t> data = random_bytes(3000, 4);
    DecodeFile stored;
    stored.unpacked_size = data.size();
    stored.technique = TECH_STORE;
    std::vector<uint8_t> out2 = decode(data, stored, true, 1000);
    out.insert(out.end(), out2.begin(), out2.end());
    EXPECT_TRUE(rec.seen == out);
    d.set_observer(nullptr);
}

TEST_F(DecompressorTest, InputArrivesInSmallPiecesAcrossManyRefills) {
    ASSERT_TRUE(d.open_decoder(20));
    LzStreamWriter w;
    std::mt19937 rng(21);
    for (int block = 0; block < 4; block++) {
        w.begin_block();
        for (int i = 0; i < 30000; i++) {
            if (rng() % 3) {
                w.literal(uint8_t(rng()));
            } else {
                w.match_new(rng() % 100000, int(rng() % 256));
            }
        }
        w.end_block();
    }
    std::vector<uint8_t> want = w.expected();
    std::vector<uint8_t> packed = w.finish();
    ASSERT_GT(packed.size(), 4u * 32768u);
    std::vector<uint8_t> out =
        decode(packed, lz_file(want.size(), TECH_LZ77, 10), false, 70000, 999);
    EXPECT_TRUE(out == want);
}

TEST_F(DecompressorTest, ViewsShowTheSameBytesAcrossTheRingEnd) {
    // A 32 KiB ring and ten times as much output: pieces wrap around the ring's end. Matches
    // reach back only into this file's bytes (the file is decoded several times).
    ASSERT_TRUE(d.open_decoder(15));
    std::mt19937 rng(31);
    LzStreamWriter w;
    w.begin_block();
    w.literals(random_bytes(30000, 7));
    w.end_block();
    for (int block = 0; block < 3; block++) {
        w.begin_block();
        for (int i = 0; i < 9000; i++) {
            if (rng() % 2)
                w.literal(uint8_t(rng()));
            else
                w.match_new(rng() % 30000, int(rng() % 40));
        }
        w.end_block();
    }
    const std::vector<uint8_t> want = w.expected();
    const std::vector<uint8_t> packed = w.finish();
    for (size_t limit : {size_t(260), size_t(5000), size_t(40000)}) {
        SCOPED_TRACE(limit);
        MemorySource src(packed);
        ASSERT_TRUE(d.begin_file(lz_file(want.size(), TECH_V20), src, false));
        std::vector<uint8_t> got;
        const uint8_t* data = nullptr;
        while (size_t n = d.decode_view(limit, data)) {
            ASSERT_LE(n, limit);
            got.insert(got.end(), data, data + n);
        }
        EXPECT_TRUE(got == want);
        EXPECT_EQ(d.crc(), crc_of(want.data(), want.size()));
    }

    // A stored file shown in views feeds the ring for the next solid file; a view left
    // half shown is finished by decode_output.
    const std::vector<uint8_t> stored_bytes = random_bytes(50000, 6);
    DecodeFile stored;
    stored.unpacked_size = stored_bytes.size();
    stored.technique = TECH_STORE;
    MemorySource src(stored_bytes, 3000);
    ASSERT_TRUE(d.begin_file(stored, src, true));
    std::vector<uint8_t> got;
    const uint8_t* data = nullptr;
    while (size_t n = d.decode_view(7000, data)) got.insert(got.end(), data, data + n);
    EXPECT_TRUE(got == stored_bytes);

    std::vector<uint8_t> history = want;
    history.insert(history.end(), stored_bytes.begin(), stored_bytes.end());
    LzStreamWriter next(history);
    next.begin_block();
    next.match_new(20000, 200);
    for (int i = 0; i < 3000; i++) next.match_new(rng() % 32000, int(rng() % 250));
    next.end_block();
    const std::vector<uint8_t> next_want = next.expected();
    const std::vector<uint8_t> next_packed = next.finish();
    MemorySource next_src(next_packed);
    ASSERT_TRUE(d.begin_file(lz_file(next_want.size()), next_src, true));
    got.clear();
    size_t n = d.decode_view(20000, data);
    ASSERT_GT(n, 0u);
    got.insert(got.end(), data, data + n);
    std::vector<uint8_t> buffer(3000);
    while ((n = d.decode_output(buffer.data(), buffer.size())) != 0)
        got.insert(got.end(), buffer.begin(), buffer.begin() + long(n));
    EXPECT_TRUE(got == next_want);
    EXPECT_EQ(d.crc(), crc_of(next_want.data(), next_want.size()));
}

TEST_F(DecompressorTest, LargeRingWithTheOutputHintReachesAcrossItsHugePages) {
    // A 4 MiB ring told to expect 3 MiB: a stored file fills most of it, the next solid file
    // reads from all of it, and the untouched rest still reads as 0.
    ASSERT_TRUE(d.open_decoder(22));
    d.expect_output(3u << 20);
    const std::vector<uint8_t> stored_bytes = random_bytes(3u << 20, 9);
    DecodeFile stored;
    stored.unpacked_size = stored_bytes.size();
    stored.technique = TECH_STORE;
    EXPECT_TRUE(decode(stored_bytes, stored, true, 1 << 20) == stored_bytes);

    LzStreamWriter w(stored_bytes);
    w.begin_block();
    std::mt19937 rng(12);
    for (int i = 0; i < 2000; i++) w.match_new(rng() % uint32_t(stored_bytes.size()), 100);
    w.match_new((4u << 20) - 1, 50); // the oldest bytes: never written, 0
    w.end_block();
    std::vector<uint8_t> want = w.expected();
    EXPECT_TRUE(decode(w.finish(), lz_file(want.size(), TECH_LZ77, 12), true) == want);
}

// ---- Dictionary, memory and techniques ------------------------------------------------------

TEST_F(DecompressorTest, DictionaryLargerThanTheRingIsRefused) {
    ASSERT_TRUE(d.open_decoder(15));
    EXPECT_EQ(d.dictionary_bits(), 15);
    MemorySource src(std::vector<uint8_t>{});
    MemorySource untouched(std::vector<uint8_t>(100, 1));
    EXPECT_TRUE(d.begin_file(lz_file(10, TECH_LZ77, 5), src, false));
    EXPECT_EQ(d.take_error(), CODEC_OK);
    EXPECT_FALSE(d.begin_file(lz_file(10, TECH_V20, 6), untouched, false));
    EXPECT_EQ(d.take_error(), CODEC_DICTIONARY_TOO_LARGE);
    EXPECT_EQ(d.take_error(), CODEC_OK); // taken once
    // The codec tells nobody: the caller reports the value.
    EXPECT_EQ(error_code(), 0);
    EXPECT_TRUE(ui_.box_calls().empty());
    uint8_t buffer[1000];
    EXPECT_EQ(d.decode_output(buffer, sizeof buffer), 0u);
    EXPECT_EQ(untouched.calls, 0); // nothing was read

    // A field above 12 is beyond any ring; a stored file has no dictionary.
    reset_process_state();
    ASSERT_TRUE(d.open_decoder(22));
    EXPECT_TRUE(d.begin_file(lz_file(10, TECH_LZ77, 12), src, false));
    EXPECT_FALSE(d.begin_file(lz_file(10, TECH_LZ77, 13), src, false));
    EXPECT_EQ(d.take_error(), CODEC_DICTIONARY_TOO_LARGE);
    EXPECT_FALSE(d.begin_file(lz_file(10, TECH_V20, 15), src, false));
    EXPECT_EQ(d.take_error(), CODEC_DICTIONARY_TOO_LARGE);
    EXPECT_TRUE(d.begin_file(lz_file(10, TECH_STORE, 15), src, false));
    EXPECT_EQ(d.take_error(), CODEC_OK);
}

TEST_F(DecompressorTest, RingShrinksToTheMemoryBudget) {
    MemoryBudget& budget = memory_budget();
    const size_t keep = (size_t(1) << 18) + 40000; // room for 32 KiB input and a 256 KiB ring
    const size_t taken = budget.remaining() - keep;
    ASSERT_TRUE(budget.reserve(taken));
    EXPECT_TRUE(d.open_decoder(22));
    EXPECT_EQ(d.dictionary_bits(), 18);
    d.close_decoder();
    EXPECT_EQ(d.dictionary_bits(), 0);
    EXPECT_EQ(budget.remaining(), keep);

    // Not even the smallest ring: the operation fails.
    ASSERT_TRUE(budget.reserve(keep - 20000));
    EXPECT_FALSE(d.open_decoder(22));
    EXPECT_EQ(d.take_error(), CODEC_NO_MEMORY);
    EXPECT_EQ(error_code(), 0);
    EXPECT_TRUE(ui_.box_calls().empty());
    EXPECT_EQ(budget.remaining(), 20000u);
    budget.release(taken + keep - 20000);
    MemorySource src(std::vector<uint8_t>{});
    EXPECT_FALSE(d.begin_file(lz_file(1), src, false));
}

TEST_F(DecompressorTest, UnknownTechniqueIsReported) {
    ASSERT_TRUE(d.open_decoder(16));
    MemorySource src({1, 2, 3, 4});
    ASSERT_TRUE(d.begin_file(lz_file(4, 3), src, false));
    uint8_t buffer[1000];
    EXPECT_EQ(d.decode_output(buffer, sizeof buffer), 0u);
    EXPECT_EQ(d.take_error(), CODEC_UNKNOWN_METHOD);
    EXPECT_EQ(d.decode_output(buffer, sizeof buffer), 0u);
    EXPECT_EQ(d.take_error(), CODEC_OK); // reported once, when the file ended
    EXPECT_EQ(error_code(), 0);
    EXPECT_TRUE(ui_.box_calls().empty());
}

TEST_F(DecompressorTest, ModeSwitchesInTheBlockModeDriver) {
    ASSERT_TRUE(d.open_decoder(16));
    std::vector<uint8_t> before = random_bytes(3000, 3);
    // A switch to MODE_LZ77 and, in a plain LZ77 stream, any switch pass unnoticed.
    for (auto [tech, mode] : {std::pair{TECH_V20, 0}, std::pair{TECH_LZ77, 0},
                              std::pair{TECH_LZ77, 1}, std::pair{TECH_LZ77, 3}}) {
        LzStreamWriter w;
        w.begin_block();
        w.literals(before);
        w.mode_switch(mode, 0x55, 0x1FFFF);
        w.match_new(100, 30);
        w.literals(before);
        w.end_block();
        expect_decodes(w, uint8_t(tech));
        EXPECT_EQ(d.take_error(), CODEC_OK);
    }

    // A switch to SOUND or PIC (modes 3..7) followed by LZ77 symbols is damaged data for those
    // modes: the bytes before the switch are delivered, then at most the file's size, with no
    // message (the CRC check reports it).
    for (int mode = 3; mode <= 7; mode++) {
        reset_process_state();
        ui_.clear();
        LzStreamWriter w;
        w.begin_block();
        w.literals(before);
        w.mode_switch(mode, 3, 1000);
        w.literals(before);
        w.end_block();
        std::vector<uint8_t> packed = w.finish();
        std::vector<uint8_t> out = decode(packed, lz_file(6000, TECH_V20), false, 1000);
        ASSERT_GE(out.size(), before.size()) << mode;
        EXPECT_LE(out.size(), 6000u) << mode;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), out.begin())) << mode;
        EXPECT_EQ(d.take_error(), CODEC_OK) << mode;
        EXPECT_TRUE(ui_.box_calls().empty()) << mode;
    }

    // A mode above 7 produces nothing: the file simply ends.
    LzStreamWriter w;
    w.begin_block();
    w.literals(before);
    w.mode_switch(9);
    w.literals(before);
    w.end_block();
    std::vector<uint8_t> packed = w.finish();
    EXPECT_TRUE(decode(packed, lz_file(6000, TECH_V20), false, 1000) == before);
    EXPECT_EQ(d.take_error(), CODEC_OK);
    EXPECT_EQ(error_code(), 0);
    EXPECT_TRUE(ui_.box_calls().empty());
}

// ---- Damaged and hostile streams ------------------------------------------------------------

TEST_F(DecompressorTest, FailingTableDeliversTheRestOfTheRequestAsZeros) {
    ASSERT_TRUE(d.open_decoder(16));
    std::vector<uint8_t> text = random_bytes(100, 8);
    struct Case {
        const char* what;
        std::vector<int> main_lengths;
    } cases[] = {
        {"overlong, reached by the table walk", {1, 2, 12}},
        {"overlong", std::vector<int>(10, 12)},
    };
    for (const Case& c : cases) {
        LzStreamWriter w;
        w.begin_block();
        w.literals(text);
        w.end_block();
        put_lengths(w.writer(), c.main_lengths);
        w.writer().put(0xFFFFFFFF, 32);
        std::vector<uint8_t> packed = w.finish();
        MemorySource src(packed);
        ASSERT_TRUE(d.begin_file(lz_file(5000), src, false));
        std::vector<uint8_t> buffer(259 + 1000, 0xEE);
        ASSERT_EQ(d.decode_output(buffer.data(), buffer.size()), 1000u) << c.what;
        EXPECT_TRUE(std::equal(text.begin(), text.end(), buffer.begin())) << c.what;
        EXPECT_TRUE(std::all_of(buffer.begin() + 100, buffer.begin() + 1000, [](uint8_t b) {
            return b == 0;
        })) << c.what;
        EXPECT_EQ(d.decode_output(buffer.data(), buffer.size()), 0u) << c.what;
        EXPECT_EQ(d.remaining(), 4000u);
    }
}

TEST_F(DecompressorTest, SymbolAboveTheAlphabetEndsTheFile) {
    ASSERT_TRUE(d.open_decoder(16));
    std::vector<uint8_t> text = random_bytes(50, 2);
    std::vector<int> above(285, 9); // symbol 284 exists in the table but not in the alphabet
    LzStreamWriter w;
    w.begin_block(above, flat_length_lengths());
    w.literals(text);
    w.main_symbol(284);
    w.literals(text);
    w.end_block();
    std::vector<uint8_t> packed = w.finish();
    std::vector<uint8_t> out = decode(packed, lz_file(400), false, 259 + 300);
    ASSERT_EQ(out.size(), 300u);
    EXPECT_TRUE(std::equal(text.begin(), text.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 50, out.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(DecompressorTest, OverSubscribedSetsDecodeWithTheCodesThatFit) {
    // 32 main codes of length 5 fill the table; the longer ones ('A'..'Z', the mode switch,
    // literal 0) find no room and are ignored. The length table likewise: 16 codes of length
    // 4, then lengths of 8 that are ignored.
    std::vector<int> main(284, 0);
    for (int b = 'a'; b <= 'z'; b++) main[size_t(b)] = 5;
    for (int sym : {256, 257, 260, 261, 262, 268}) main[size_t(sym)] = 5;
    for (int b = 'A'; b <= 'Z'; b++) main[size_t(b)] = 7;
    main[283] = 6;
    main[0] = 9;
    std::vector<int> lengths(256, 8);
    for (int ls = 0; ls < 16; ls++) lengths[size_t(ls)] = 4;
    ASSERT_EQ(TestCode::from_lengths(main).bits['A'], 0);
    ASSERT_EQ(TestCode::from_lengths(lengths).bits[16], 0);

    std::mt19937 rng(12);
    LzStreamWriter w;
    for (int block = 0; block < 2; block++) {
        w.begin_block(main, lengths);
        for (int i = 0; i < 200; i++) w.literal(uint8_t('a' + rng() % 26));
        w.match_new(1, 3);
        w.match_recent(0, 5);
        w.match_new(150, 15);
        w.match_recent(1, 2);
        w.match_new(3, 0);
        for (int i = 0; i < 50; i++) w.literal(uint8_t('a' + rng() % 26));
        w.end_block();
    }
    ASSERT_TRUE(d.open_decoder(16));
    expect_decodes(w);
}

TEST_F(DecompressorTest, PatternsNoCodeCoversDecodeAsSymbolZero) {
    ASSERT_TRUE(d.open_decoder(16));
    {
        // Main codes cover 1408 of 2048 entries: the pattern 1111 decodes literal 0 and
        // consumes symbol 0's 4 bits. Length codes 0, 3 (2 bits) and 7 (3 bits): the pattern
        // 11 decodes length symbol 0 with 2 bits, after a new and after a recent distance.
        std::vector<int> main(284, 0);
        for (int b = 'a'; b <= 'h'; b++) main[size_t(b)] = 4;
        main[0] = main[256] = main[261] = 4;
        std::vector<int> lengths(8, 0);
        lengths[0] = lengths[3] = 2;
        lengths[7] = 3;
        LzStreamWriter w;
        w.begin_block(main, lengths);
        for (int i = 0; i < 100; i++) w.literal(uint8_t('a' + i % 7));
        w.raw_literal(0xF, 4, 0);
        w.literal('a');
        w.match_new(1, 0, 2, 0x3);
        w.match_recent(0, 0, 2, 0x3);
        w.match_new(1, 3);
        w.match_recent(0, 7);
        w.raw_literal(0xF, 4, 0);
        for (int i = 0; i < 100; i++) w.literal(uint8_t('a' + i % 5));
        w.end_block();
        SCOPED_TRACE("uncovered main and length patterns");
        expect_decodes(w);
    }
    {
        // A main set whose one used symbol has length 3: it covers the patterns 000 and is
        // decoded with one bit; every other pattern decodes literal 0 consuming nothing. The
        // next block's first bits are 001 (LAST 99), so three 0-bits decode 'x' three times
        // (the last two lookups see the 00 of LAST), then seven symbols stand on 001.
        std::vector<int> main(284, 0);
        main['x'] = 3;
        LzStreamWriter w;
        w.begin_block(main, flat_length_lengths());
        for (int i = 0; i < 3; i++) w.literal('x');
        for (int i = 0; i < 7; i++) w.raw_literal(0, 0, 0);
        w.end_block();
        w.begin_block(std::vector<int>(100, 7), flat_length_lengths());
        for (int i = 0; i < 300; i++) w.literal(uint8_t(i * 7 % 100));
        w.end_block();
        SCOPED_TRACE("one used symbol");
        expect_decodes(w);
    }
}

TEST_F(DecompressorTest, OutputNeverExceedsTheUnpackedSize) {
    ASSERT_TRUE(d.open_decoder(16));
    for (uint64_t size : {1u, 2u, 100u, 257u}) {
        LzStreamWriter w;
        w.begin_block();
        w.literal('r');
        w.match_new(0, 255); // 258 bytes in all, more than the file holds
        w.literals(random_bytes(20, 1));
        w.end_block();
        std::vector<uint8_t> packed = w.finish();
        std::vector<uint8_t> out = decode(packed, lz_file(size), true, 300);
        EXPECT_EQ(out, std::vector<uint8_t>(size, 'r'));
    }
}

TEST_F(DecompressorTest, TruncatedStreamsEndShort) {
    ASSERT_TRUE(d.open_decoder(16));
    LzStreamWriter w;
    w.begin_block();
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; i++) {
        if (rng() % 2) {
            w.literal(uint8_t(rng()));
        } else {
            w.match_new(rng() % 5000, int(rng() % 256));
        }
    }
    w.end_block();
    std::vector<uint8_t> want = w.expected();
    std::vector<uint8_t> packed = w.finish();
    for (size_t keep : {size_t(0), size_t(3), size_t(40), packed.size() / 2, packed.size() - 4}) {
        ASSERT_TRUE(d.open_decoder(16)); // a fresh ring, as the model assumes
        std::vector<uint8_t> cut(packed.begin(), packed.begin() + long(keep));
        std::vector<uint8_t> out = decode(cut, lz_file(want.size()), false, 1 << 16);
        EXPECT_LT(out.size(), want.size()) << keep;
        // Everything decoded before the data ran out is right, apart from the last group.
        size_t sure = out.size() > 300000 ? out.size() - 300000 : 0;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(sure), want.begin())) << keep;
    }
}

TEST_F(DecompressorTest, GarbageTerminatesWithinBounds) {
    ASSERT_TRUE(d.open_decoder(17));
    std::mt19937 rng(99);
    for (int round = 0; round < 300; round++) {
        std::vector<uint8_t> junk = random_bytes(rng() % 3000, uint32_t(round));
        // Garbage after a plausible header start, sometimes: LAST=283, LOWER, U.
        if (round % 3 == 0 && junk.size() > 4) junk[3] = uint8_t(0x8D | (junk[3] & 0x72));
        uint64_t size = rng() % 300000;
        uint8_t tech = round % 2 ? TECH_LZ77 : TECH_V20;
        std::vector<uint8_t> out = decode(junk, lz_file(size, tech, 7), round % 5 == 0,
                                          259 + rng() % 70000, 1 + rng() % 5000);
        EXPECT_LE(out.size(), size);
    }
}

TEST_F(DecompressorTest, EndlessEmptyBlocksStopAtTheEndOfTheData) {
    ASSERT_TRUE(d.open_decoder(16));
    // All-zero data decode as empty code-length sets and blocks with N = 0, forever.
    std::vector<uint8_t> zeros(100, 0);
    std::vector<uint8_t> out = decode(zeros, lz_file(uint64_t(1) << 40), false);
    EXPECT_TRUE(out.empty());
}
