// Code-length sets as the block encoder plans them: each plan is read back by the decoder's
// set reader, takes exactly the bits it claims, and is never dearer than the plain writer;
// tables nothing is decoded from get the shortest set; many tiny solid files round-trip.
#include "codec/decode/bit_reader.h"
#include "codec/decode/huffman.h"
#include "codec/encode/bit_writer.h"
#include "codec/encode/block_encoder.h"
#include "codec/encode/code_length_set.h"
#include "codec/encode/huffman_encoder.h"
#include "encode_support.h"

#include "fixtures/recording_interaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace encode_test;

namespace {

struct Distribution {
    const char* name;
    bool main; // main alphabet (LAST up to 284) or length alphabet (up to 255)
    std::function<uint32_t(int, std::mt19937&)> freq;
};

const std::vector<Distribution>& distributions() {
    static const std::vector<Distribution> d = {
        {"one symbol", true, [](int i, std::mt19937&) { return i == 97 ? 40u : 0u; }},
        {"one symbol at 0", false, [](int i, std::mt19937&) { return i == 0 ? 3u : 0u; }},
        {"one symbol at LAST", false, [](int i, std::mt19937&) { return i == 255 ? 1u : 0u; }},
        {"two symbols", true, [](int i, std::mt19937&) { return i == 32 || i == 283 ? 5u : 0u; }},
        {"all 284", true, [](int, std::mt19937& r) { return 1 + uint32_t(r() % 500); }},
        {"all 256 lengths", false, [](int, std::mt19937& r) { return 1 + uint32_t(r() % 50); }},
        {"skewed", true, [](int i, std::mt19937&) { return uint32_t(1) << (i % 15); }},
        {"flat", true, [](int i, std::mt19937&) { return i < 256 ? 10u : 0u; }},
        {"flat lengths", false, [](int i, std::mt19937&) { return i < 64 ? 3u : 0u; }},
        {"sparse", true,
         [](int, std::mt19937& r) { return r() % 9 == 0 ? 1 + uint32_t(r() % 30) : 0u; }},
        {"short file text", true,
         [](int i, std::mt19937& r) {
             if (i == 10 || i == 32 || (i >= 97 && i < 123 && r() % 3 == 0)) return 1u;
             return i >= 256 && i < 276 && r() % 2 ? 1 + uint32_t(r() % 20) : 0u;
         }},
        {"short file lengths", false,
         [](int i, std::mt19937& r) {
             return i < 12 || i == 255 || r() % 40 == 0 ? 1 + uint32_t(r() % 9) : 0u;
         }},
        {"longest codes", false, [](int i, std::mt19937&) { return i < 40 ? 1u << (i / 3) : 0u; }},
    };
    return d;
}

// Bits the plain writer (write_code_lengths) takes for the same lengths.
uint32_t plain_bits(const uint32_t* freq, int limit) {
    BitWriter w;
    w.start(nullptr);
    HuffmanCode code;
    write_code_lengths(w, freq, limit, MAIN_LONGEST_CODE, code);
    return uint32_t(w.bit_count());
}

TEST(CodeLengthSet, PlansReadBackExactlyAndAreNeverDearerThanThePlainSet) {
    std::mt19937 rng(11);
    for (const Distribution& d : distributions()) {
        for (int round = 0; round < 20; round++) {
            SCOPED_TRACE(std::string(d.name) + " round " + std::to_string(round));
            const int limit = d.main ? MAIN_LAST_LIMIT : LENGTH_LAST_LIMIT;
            const int size = d.main ? MAIN_SYMBOLS : LENGTH_SYMBOLS;
            uint32_t freq[MAX_CODE_SYMBOLS] = {};
            for (int i = 0; i < size; i++) freq[i] = d.freq(i, rng);
            int last = limit;
            while (last > 0 && freq[last] == 0) last--;
            uint16_t length[MAX_CODE_SYMBOLS] = {};
            build_code_lengths(freq, last, MAIN_LONGEST_CODE, length);

            LengthSetPlan plan;
            const uint32_t bits = plan_length_set(length, last, plan);
            EXPECT_EQ(bits, plan.bits);
            EXPECT_LE(bits, plain_bits(freq, limit));

            MemorySink sink;
            BitWriter w(&sink);
            write_length_set(w, length, plan);
            EXPECT_EQ(w.bit_count(), bits);
            w.put_bits(0x1C3, 9); // whatever follows the set
            w.flush_bits();
            HuffmanTable t;
            t.configure(size, limit, MAIN_TABLE_BITS);
            BitReader r;
            r.start_memory(sink.data(), sink.size());
            ASSERT_TRUE(read_code_lengths(r, t));
            for (int i = 0; i <= limit; i++) ASSERT_EQ(t.length[i], length[i]) << i;
            EXPECT_EQ(r.read_bits(9), 0x1C3u);
        }
    }
}

TEST(CodeLengthSet, ZeroStretchesAreCutBelowThePlainSet) {
    // Symbols 268..283 all of length 4: after the first of them come 15 zero differences,
    // which the plain cut stops before LAST (a run of 14 and a single zero); one run that
    // reaches LAST is cheaper.
    uint16_t length[MAX_CODE_SYMBOLS] = {};
    uint32_t freq[MAX_CODE_SYMBOLS] = {};
    for (int i = 268; i <= 283; i++) {
        length[i] = 4;
        freq[i] = 1;
    }
    LengthSetPlan plan;
    EXPECT_LT(plan_length_set(length, 283, plan), plain_bits(freq, MAIN_LAST_LIMIT));
    EXPECT_FALSE(plan.plain);
}

TEST(CodeLengthSet, UnusedSetReadsAsNoLengthsInTwentyFiveBits) {
    MemorySink sink;
    BitWriter w(&sink);
    write_unused_set(w);
    EXPECT_EQ(w.bit_count(), UNUSED_SET_BITS);
    w.put_bits(0x5, 3);
    w.flush_bits();
    HuffmanTable t;
    t.configure(LENGTH_SYMBOLS, LENGTH_LAST_LIMIT, LENGTH_TABLE_BITS);
    BitReader r;
    r.start_memory(sink.data(), sink.size());
    ASSERT_TRUE(read_code_lengths(r, t));
    for (int i = 0; i <= LENGTH_LAST_LIMIT; i++) EXPECT_EQ(t.length[i], 0) << i;
    EXPECT_EQ(r.read_bits(3), 0x5u);
}

// A short block whose matches use a few lengths often and three only once, each of which
// is the sum of two common ones: written straight out, the block pays for their entries in
// the length table, the longest one setting LAST far above the others. The encoder writes at
// least that one as two matches at the same distance, the second at the newest recent
// distance, and the decoder gets the same bytes.
TEST(CodeLengthSet, RareLengthsAreWrittenAsTwoMatchesAndDecodeTheSame) {
    RecordingInteraction ui;
    reset_process_state();
    std::mt19937 rng(3);
    BlockEncoder enc;
    VectorSink sink;
    enc.begin_body(&sink);
    Bytes expect;
    for (int i = 0; i < 400; i++) {
        expect.push_back(uint8_t('a' + rng() % 26));
        enc.put_literal(expect.back());
    }
    std::vector<int> lengths; // length symbols, base 3 (distance values 256..8191)
    for (int k = 0; k < 6; k++)
        for (int l : {0, 1, 2, 3, 60, 61}) lengths.push_back(l);
    for (int l : {124, 66, 64}) lengths.push_back(l);
    std::shuffle(lengths.begin(), lengths.end(), rng);
    for (int l : lengths) {
        const uint32_t v = 256 + rng() % 100; // copies from 257..356 back
        const int length = new_distance_base(v) + l;
        for (int i = 0; i < length; i++) expect.push_back(expect[expect.size() - v - 1]);
        enc.put_match(new_distance_symbol(v), v, l);
    }
    ASSERT_TRUE(enc.end_file_body());

    Packed p;
    p.body = sink.bytes;
    p.technique = TECH_LZ77;
    auto decoded = decode_files({p}, {expect.size()}, 22, false);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], expect);
    const std::vector<Symbol> symbols = read_symbols(p.body, expect.size());
    const size_t splits = symbols.size() - 400 - lengths.size();
    EXPECT_GE(splits, 1u);
    EXPECT_LE(splits, 3u);
    size_t recent = 0;
    for (const Symbol& s : symbols) recent += s.main == SYM_FIRST_RECENT;
    EXPECT_EQ(recent, splits);
    EXPECT_EQ(error_code(), 0);
}

// Many tiny files in one solid stream: each body is a block or two with tables of a few
// symbols, literal-only blocks (an unused length table), and matches into earlier files.
TEST(CodeLengthSet, ManyTinySolidFilesRoundTrip) {
    RecordingInteraction ui;
    reset_process_state();
    std::vector<Bytes> files;
    std::mt19937 rng(5);
    const Bytes pool = noise_data(3000, 9);
    for (int f = 0; f < 400; f++) {
        const size_t n = f % 7 == 0 ? 1 + f % 3 : 5 + rng() % 300;
        Bytes file;
        if (f % 3 == 0) {
            // Pieces of one random pool: matches of many different lengths.
            while (file.size() < n) {
                const size_t at = rng() % 2000, len = 3 + rng() % 250;
                file.insert(file.end(), pool.begin() + long(at), pool.begin() + long(at + len));
            }
            file.resize(n);
        } else {
            file = f % 5 == 0 ? noise_data(n, uint32_t(f)) : text_data(n, uint32_t(f % 13));
        }
        files.push_back(file);
    }
    for (int level : {1, 3, 5}) {
        SCOPED_TRACE(level);
        auto packed = compress_files(files, level, 22, true, 262144, nullptr);
        auto decoded = decode_files(packed, sizes_of(files), 22, true);
        ASSERT_EQ(decoded.size(), files.size());
        for (size_t f = 0; f < files.size(); f++) EXPECT_EQ(decoded[f], files[f]) << "file " << f;
    }
    EXPECT_EQ(error_code(), 0);
}

} // namespace
