// Round trips through the real Decompressor: every data kind at every level, dictionary size
// and solid setting, with every emitted distance checked against the stream's history and
// the window limit; the same input gives the same bytes however it is split into pieces.
#include "encode_support.h"

#include "fixtures/recording_interaction.h"

#include <tuple>

using namespace encode_test;

namespace {

// The position in this list is the file number printed on failure: 0 to 5 are the long kinds, 6 is
// the empty file, 7 the one-byte file, and so on in the order of the lengths.
std::vector<Bytes> data_kinds() {
    std::vector<Bytes> files = {text_data(40000), source_data(30000), noise_data(20000),
                                zeros(25000),     pattern2(12000),    far_repeats(60000)};
    for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 17, 100, 259, 260, 261, 300})
        files.push_back(text_data(n, uint32_t(n)));
    return files;
}

class RoundTrip : public ::testing::TestWithParam<std::tuple<int, int, bool>> {
  protected:
    void SetUp() override { reset_process_state(); }
    RecordingInteraction ui_;
};

TEST_P(RoundTrip, EveryKindDecodesExactly) {
    const auto [level, bits, solid] = GetParam();
    const std::vector<Bytes> files = data_kinds();
    DistanceCheck check;
    auto packed = compress_files(files, level, bits, solid, 262144, &check);
    auto decoded = decode_files(packed, sizes_of(files), bits, solid);
    // Fatal, because the loop below indexes decoded by the input's file number.
    ASSERT_EQ(decoded.size(), files.size());
    for (size_t f = 0; f < files.size(); f++) {
        EXPECT_EQ(decoded[f], files[f]) << "file " << f;
        EXPECT_EQ(packed[f].crc, crc_of(files[f].data(), files[f].size()));
        // A stored body keeps the file's own length, such as 17 bytes, so the rule of whole words
        // holds only for compressed levels.
        if (level > 0) {
            EXPECT_EQ(packed[f].body.size() % 4, 0u); // whole words
        }
        // Levels 1 to 5 must report LZ77 even for noise and for the empty file; there is no
        // fallback to storing.
        EXPECT_EQ(packed[f].technique, level == 0 ? TECH_STORE : TECH_LZ77);
    }
    EXPECT_EQ(check.violations, 0u);
    // Without enough matches, the zero violations above would prove nothing.
    if (level > 0) {
        EXPECT_GT(check.matches, 100u);
    }
    EXPECT_EQ(error_code(), 0);
}

// 36 combinations. The files total 188225 bytes, so only the 15-bit dictionary (32768 bytes) is
// ever outgrown; 20 and 22 bits hold the whole solid stream.
INSTANTIATE_TEST_SUITE_P(LevelsDictionariesSolid, RoundTrip,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3, 4, 5),
                                            ::testing::Values(15, 20, 22), ::testing::Bool()));

// Files larger than the dictionary: matches near the window limit and expiry of old entries.
class LargerThanDictionary : public ::testing::TestWithParam<int> {
  protected:
    RecordingInteraction ui_;
};

TEST_P(LargerThanDictionary, DecodesAndKeepsDistancesInTheWindow) {
    const int level = GetParam();
    std::vector<Bytes> files = {far_repeats(200000, 9), text_data(150000, 5)};
    // A block repeated at distances just below, at and just above the window limit.
    Bytes edge = noise_data(40000, 11);
    Bytes unit(edge.begin(), edge.begin() + 700);
    // 32768 - 1024 = 31744, the longest distance a match may have with a 15-bit dictionary.
    const size_t limit = (1u << 15) - 1024;
    for (int k = -3; k <= 3; k++) {
        Bytes f = unit;
        // The two copies of the unit start limit + k bytes apart, 31741 to 31747, so the second is
        // within reach only for k <= 0. A negative k wraps in size_t, but the sum wraps back: k =
        // -3 gives a gap of 31041. Each gap has its own seed.
        Bytes gap = noise_data(limit - unit.size() + size_t(k), 20 + uint32_t(k + 3));
        f.insert(f.end(), gap.begin(), gap.end());
        f.insert(f.end(), unit.begin(), unit.end());
        files.push_back(f);
    }
    for (bool solid : {false, true}) {
        DistanceCheck check;
        auto packed = compress_files(files, level, 15, solid, 262144, &check);
        auto decoded = decode_files(packed, sizes_of(files), 15, solid);
        for (size_t f = 0; f < files.size(); f++) EXPECT_EQ(decoded[f], files[f]) << f;
        EXPECT_EQ(check.violations, 0u);
        EXPECT_LE(check.longest, limit);
        // The lower bound catches a search that gives up early: some match must reach back more
        // than 31644 bytes.
        EXPECT_GT(check.longest, limit - 100);
    }
}

// Level 0 is left out because stored files have no matches to meet the lower bound on the longest
// distance.
INSTANTIATE_TEST_SUITE_P(Levels, LargerThanDictionary, ::testing::Values(1, 2, 3, 4, 5));

TEST(Determinism, SameInputSameBytesWhateverThePieces) {
    RecordingInteraction ui;
    const std::vector<Bytes> files = {text_data(70000, 7), far_repeats(50000, 8), zeros(3000)};
    for (int level : {1, 3, 5}) {
        for (bool solid : {false, true}) {
            auto a = compress_files(files, level, 16, solid, 262144);
            // An identical second run shows up any dependence on state left by the first.
            auto b = compress_files(files, level, 16, solid, 262144);
            auto c = compress_files(files, level, 16, solid, 1);
            // 4093 divides none of the file sizes, so each file ends in a partial piece: 70000 is
            // 17 pieces and 419 bytes.
            auto d = compress_files(files, level, 16, solid, 4093);
            for (size_t f = 0; f < files.size(); f++) {
                EXPECT_EQ(a[f].body, b[f].body) << level;
                EXPECT_EQ(a[f].body, c[f].body) << level << " pieces of 1";
                EXPECT_EQ(a[f].body, d[f].body) << level << " pieces of 4093";
            }
        }
    }
}

TEST(RoundTripLazy, BestLevelsWithTheLazyRuleInsteadOfTheOptimalParse) {
    RecordingInteraction ui;
    const std::vector<Bytes> files = data_kinds();
    for (int level : {4, 5}) {
        for (bool solid : {false, true}) {
            Compressor c;
            ASSERT_TRUE(c.open(level, 17, solid));
            c.set_optimal_parse(false);
            DistanceCheck check;
            c.set_distance_hook(&DistanceCheck::hook, &check);
            std::vector<Packed> packed;
            for (const Bytes& f : files) {
                // The sink lives for one file only, so its bytes must be complete when end_file
                // returns.
                VectorSink sink;
                c.begin_file(sink);
                c.feed(f.data(), f.size());
                ASSERT_TRUE(c.end_file());
                Packed p;
                p.body = sink.bytes;
                packed.push_back(std::move(p));
            }
            auto decoded = decode_files(packed, sizes_of(files), 17, solid);
            for (size_t f = 0; f < files.size(); f++) EXPECT_EQ(decoded[f], files[f]) << f;
            EXPECT_EQ(check.violations, 0u);
        }
    }
}

TEST(SolidStream, LaterFilesMatchIntoEarlierOnesAndStoredFilesStayInTheWindow) {
    RecordingInteraction ui;
    const Bytes a = noise_data(30000, 31);
    // In the solid stream the third file starts 35000 bytes after the first, and the fourth 30000
    // after the third, both well inside the 131072-byte dictionary.
    const std::vector<Bytes> files = {a, noise_data(5000, 32), a, a};
    const std::vector<bool> stored = {true, false, false, false};
    auto packed = compress_files(files, 3, 17, true, 262144, nullptr, &stored);
    EXPECT_EQ(packed[0].technique, TECH_STORE);
    EXPECT_EQ(packed[0].body, a);
    // The copies refer back to the stored first file.
    EXPECT_LT(packed[2].body.size(), 2000u);
    // This copy could also match the third file, so the check on packed[2] is the one that proves
    // the stored file entered the window.
    EXPECT_LT(packed[3].body.size(), 2000u);
    auto decoded = decode_files(packed, sizes_of(files), 17, true);
    for (size_t f = 0; f < files.size(); f++) EXPECT_EQ(decoded[f], files[f]) << f;

    // Not solid: every file starts afresh.
    auto alone = compress_files(files, 3, 17, false, 262144, nullptr, &stored);
    // Noise hardly shrinks by itself, so a body this large shows that nothing was taken from the
    // first file.
    EXPECT_GT(alone[2].body.size(), 25000u);
    auto decoded2 = decode_files(alone, sizes_of(files), 17, false);
    for (size_t f = 0; f < files.size(); f++) EXPECT_EQ(decoded2[f], files[f]) << f;
}

} // namespace
