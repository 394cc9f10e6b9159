// The parse itself, read back symbol by symbol: runs use the recent distance 0, short repeats
// at far distances are not coded, matches stop at 259 bytes, a repeated distance is coded as
// a recent one, short-period runs are matches at every level, and restarts clear only what
// the data touched.
#include "encode_support.h"

#include "codec/encode/match_finder.h"
#include "fixtures/recording_interaction.h"
#include "platform/memory_budget.h"

using namespace encode_test;

namespace {

std::vector<Symbol> symbols_of(const Bytes& data, int level, int bits = 16) {
    auto packed = compress_files({data}, level, bits, false);
    auto decoded = decode_files(packed, {data.size()}, bits, false);
    EXPECT_EQ(decoded[0], data);
    return read_symbols(packed[0].body, data.size());
}

class ParseByLevel : public ::testing::TestWithParam<int> {
  protected:
    RecordingInteraction ui_;
};

TEST_P(ParseByLevel, RunOfOneByteIsALiteralThenRecentDistanceZero) {
    auto syms = symbols_of(Bytes(5000, 'x'), GetParam());
    ASSERT_GE(syms.size(), 2u);
    EXPECT_EQ(syms[0].main, 'x');
    for (size_t i = 1; i < syms.size(); i++) {
        // The last byte may be left as a literal (no match reaches the very end).
        if (i + 1 == syms.size() && syms[i].main == 'x') continue;
        EXPECT_EQ(syms[i].main, SYM_FIRST_RECENT) << i;
        EXPECT_EQ(syms[i].value, 0u);
    }
}

TEST_P(ParseByLevel, NoMatchIsLongerThan259) {
    Bytes unit = noise_data(9000, 5);
    Bytes data = unit;
    data.insert(data.end(), unit.begin(), unit.end());
    int longest = 0;
    for (const Symbol& s : symbols_of(data, GetParam())) longest = std::max(longest, s.length);
    EXPECT_EQ(longest, MAX_MATCH);
}

TEST_P(ParseByLevel, ShortNewDistanceMatchesAreCodable) {
    // Random data with many short repeats: every new-distance match must respect its base.
    Bytes data = noise_data(60000, 6);
    for (size_t i = 1000; i + 8 < data.size(); i += 97) {
        const size_t from = i - 1 - (i * 7919) % 900;
        std::copy_n(data.begin() + long(from), 2 + (i % 3), data.begin() + long(i));
    }
    for (const Symbol& s : symbols_of(data, GetParam())) {
        if (s.main < SYM_NEW_DISTANCE || s.main > SYM_LAST_DISTANCE) continue;
        if (s.length == 2) {
            EXPECT_LE(s.value, 255u);
        }
        if (s.length <= 3) {
            EXPECT_LE(s.value, 8191u);
        }
    }
}

TEST_P(ParseByLevel, ADistanceUsedAgainIsCodedAsRecent) {
    Bytes unit = noise_data(1000, 7);
    Bytes data = unit;
    Bytes copy = unit;
    copy[500] ^= 0x55; // one changed byte splits the copy into two matches at distance 1000
    data.insert(data.end(), copy.begin(), copy.end());
    auto syms = symbols_of(data, GetParam());
    bool new_first = false, recent_again = false;
    for (const Symbol& s : syms) {
        if (s.main >= SYM_NEW_DISTANCE && s.main <= SYM_LAST_DISTANCE && s.value == 999)
            new_first = true;
        if (s.main == SYM_FIRST_RECENT && s.value == 999 && new_first) recent_again = true;
    }
    EXPECT_TRUE(new_first);
    EXPECT_TRUE(recent_again);
}

TEST_P(ParseByLevel, ShortPeriodRunsAreCodedAsMatchesNotLiterals) {
    // A near distance codes at most 257 bytes; a look-ahead that priced the 259 bytes it
    // sees would prefer a literal at every position.
    for (const std::string unit : {"ab", "abc", "abcdefg"}) {
        Bytes data;
        while (data.size() < 30000) data.insert(data.end(), unit.begin(), unit.end());
        size_t literals = 0;
        for (const Symbol& s : symbols_of(data, GetParam())) literals += s.main < 256;
        EXPECT_LE(literals, unit.size() + 1) << unit;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ParseByLevel, ::testing::Values(1, 2, 3, 4, 5));

TEST(Parse, TwoByteRepeatFarAwayIsNeverAMatchButThreeBytesCanBe) {
    RecordingInteraction ui;
    // A 2-byte match at a distance value above 255 cannot be coded; a 3-byte one at a
    // distance value below 8192 can, and every level finds it (levels 1 to 3 through their
    // 3-byte table).
    for (int level : {1, 2, 3, 4, 5}) {
        for (int len : {2, 3}) {
            Bytes data = noise_data(700, 40 + uint32_t(len));
            // Make the data free of other short repeats: bytes of a de Bruijn-like walk.
            for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t((i * 131 + i / 256) & 255);
            const uint8_t tag[3] = {7, 200, 99};
            std::copy_n(tag, len, data.begin() + 10);
            std::copy_n(tag, len, data.begin() + 310);
            bool matched = false;
            for (const Symbol& s : symbols_of(data, level))
                if (s.main >= SYM_NEW_DISTANCE && s.main <= SYM_LAST_DISTANCE && s.value == 299)
                    matched = true;
            if (len == 2) {
                EXPECT_FALSE(matched) << level;
            } else {
                EXPECT_TRUE(matched) << level;
            }
        }
    }
}

TEST(Parse, FasterLevelsSearchLessAndDecodeTheSame) {
    RecordingInteraction ui;
    Bytes data = source_data(120000, 9);
    auto p1 = compress_files({data}, 1, 18, false);
    auto p5 = compress_files({data}, 5, 18, false);
    EXPECT_EQ(decode_files(p1, {data.size()}, 18, false)[0], data);
    EXPECT_EQ(decode_files(p5, {data.size()}, 18, false)[0], data);
    EXPECT_LE(p5[0].body.size(), p1[0].body.size());
}

TEST(Parse, ResumingAfterAStretchIndexesTheLastPositions) {
    // Two files of a solid stream: the second repeats the last bytes of the first, which
    // could only be found if the first file's final positions were indexed on resume.
    RecordingInteraction ui;
    Bytes a = noise_data(5000, 10);
    Bytes b(a.end() - 6, a.end());
    Bytes tail = noise_data(100, 11);
    b.insert(b.end(), tail.begin(), tail.end());
    auto packed = compress_files({a, b}, 1, 16, true);
    auto decoded = decode_files(packed, {a.size(), b.size()}, 16, true);
    EXPECT_EQ(decoded[1], b);
    auto syms = read_symbols(packed[1].body, b.size());
    ASSERT_FALSE(syms.empty());
    EXPECT_GE(syms[0].main, SYM_NEW_DISTANCE);
    EXPECT_EQ(syms[0].value, 5u); // 6 bytes from the end of the first file
}

TEST(MatchFinderMemory, RestartsClearInProportionToTheData) {
    RecordingInteraction ui;
    Compressor c;
    ASSERT_TRUE(c.open(5, 22, false));
    uint64_t total = 0;
    for (int f = 0; f < 3000; f++) {
        VectorSink sink;
        Bytes d = text_data(40 + size_t(f % 50), uint32_t(f));
        total += d.size();
        c.begin_file(sink);
        c.feed(d.data(), d.size());
        c.end_file();
    }
    // Four table entries per position used, not the 2^21-entry chain table per file.
    EXPECT_LE(c.cleared_entries(), 4 * total);
}

TEST(MatchFinderMemory, BestLevelWithTheLargestDictionaryFitsTheBudget) {
    RecordingInteraction ui;
    const size_t before = memory_budget().remaining();
    {
        Compressor c;
        ASSERT_TRUE(c.open(5, 22, true));
        EXPECT_LE(c.memory_used(), size_t(48) << 20);
        EXPECT_EQ(before - memory_budget().remaining(), c.memory_used());
        // With the decoder's ring of the same size (priming a solid archive) it still fits.
        Decompressor d;
        EXPECT_TRUE(d.open_decoder(22));
        d.close_decoder();
    }
    EXPECT_EQ(memory_budget().remaining(), before);
}

TEST(MatchFinderMemory, ShortBudgetFailsAndLeavesTheReportToTheCaller) {
    RecordingInteraction ui;
    reset_process_state();
    const size_t keep = memory_budget().remaining();
    ASSERT_TRUE(memory_budget().reserve(keep - (size_t(4) << 20)));
    Compressor c;
    EXPECT_FALSE(c.open(5, 22, false));
    memory_budget().release(keep - (size_t(4) << 20));
    EXPECT_EQ(error_code(), 0); // the add pipeline reports CODEC_NO_MEMORY
    EXPECT_TRUE(ui.box_calls().empty());
    EXPECT_EQ(memory_budget().remaining(), keep);
    reset_process_state();
}

TEST(MatchFinderMemory, ChainTableNarrowsWhenMemoryIsShort) {
    // The hash chains serve levels 4 and 5 without the optimal parse (levels 1 to 3 have small
    // tables of their own, the optimal parse a match tree).
    MatchFinder m;
    m.set_optimal_parse(false);
    const size_t keep = memory_budget().remaining();
    // Room for everything but the full 2^21-entry chain table.
    const size_t need_without_heads = (size_t(4) << 20) * 5 + (size_t(3) << 20);
    ASSERT_TRUE(memory_budget().reserve(keep - need_without_heads - (size_t(5) << 20)));
    EXPECT_TRUE(m.begin_compression(4, 22));
    EXPECT_LT(m.hash_bits(), 21);
    EXPECT_GE(m.hash_bits(), 18);
    m.end_compression();
    memory_budget().release(keep - need_without_heads - (size_t(5) << 20));
}

TEST(LevelTables, BudgetsAndHashWidths) {
    EXPECT_EQ(level_parameters(1).search_budget, 16);
    EXPECT_EQ(level_parameters(2).search_budget, 34);
    EXPECT_EQ(level_parameters(3).probe_budget, 14);
    EXPECT_EQ(level_parameters(4).lazy_budget, 140);
    EXPECT_EQ(level_parameters(5).search_budget, 400);
    EXPECT_FALSE(level_parameters(2).cost_probe);
    EXPECT_TRUE(level_parameters(3).cost_probe);
    EXPECT_EQ(chain_hash_bits(1, 15), 18);
    EXPECT_EQ(chain_hash_bits(1, 22), 21);
    EXPECT_EQ(chain_hash_bits(2, 17), 19);
    EXPECT_EQ(chain_hash_bits(3, 16), 19);
    EXPECT_EQ(chain_hash_bits(4, 15), 19);
    EXPECT_EQ(chain_hash_bits(5, 19), 21);
}

} // namespace
