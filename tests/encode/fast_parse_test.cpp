// The fast parse of levels 1 to 3: round trips over the edge cases of its window and tables
// (tiny inputs, inputs shorter than its look-ahead, long runs, matches at the farthest
// distance the window allows, recent distances, solid streams whose files continue each other,
// stretches cut by mode switches, job edges), the same bytes for any piece size and thread
// count, and levels that keep their order.
#include "encode_support.h"

#include "fixtures/recording_interaction.h"

using namespace encode_test;

namespace {

// Random bytes with copies of earlier stretches at exactly the given distances.
Bytes repeats_at(size_t n, const std::vector<uint32_t>& distances, uint32_t seed) {
    Bytes out = noise_data(n, seed);
    size_t at = 0;
    for (uint32_t d : distances) {
        at = std::max(at + 400, size_t(d) + 100);
        if (at + 300 > n) break;
        std::copy_n(out.begin() + long(at - d), 300, out.begin() + long(at));
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<Bytes> files;
    int bits;
    bool solid;
};

std::vector<Case> cases() {
    const uint32_t w15 = 1u << 15, w16 = 1u << 16;
    Bytes runs;
    for (int k = 0; k < 40; k++) {
        runs.insert(runs.end(), size_t(300 + k * 97), uint8_t(k * 37));
        Bytes t = text_data(200 + size_t(k) * 11, uint32_t(k));
        runs.insert(runs.end(), t.begin(), t.end());
    }
    // A text in which each line repeats one of the four lines before it: recent distances.
    Bytes lines;
    std::vector<Bytes> last;
    for (int k = 0; k < 3000; k++) {
        Bytes l = k % 5 == 0 || last.size() < 4 ? text_data(30 + size_t(k % 13), uint32_t(k))
                                                : last[last.size() - 1 - size_t(k % 4)];
        lines.insert(lines.end(), l.begin(), l.end());
        last.push_back(l);
    }
    return {
        {"tiny", {Bytes{7}, Bytes{1, 2}, Bytes(7, 'a'), text_data(100, 1)}, 16, false},
        {"tiny solid", {Bytes{7}, Bytes{7, 7}, Bytes(7, 'a'), text_data(100, 1)}, 16, true},
        {"shorter than a look-ahead", {source_data(287, 2), source_data(289, 2)}, 15, true},
        {"long runs", {zeros(200000), pattern2(70001), runs}, 16, false},
        {"at the window limit",
         {repeats_at(3 * w15, {w15 - 1025, w15 - 1024, w15 - 1023, w15 - 1, w15}, 3)},
         15,
         false},
        {"at the window limit, 64K",
         {repeats_at(3 * w16, {w16 - 1024, w16 - 1023, w16 + 5, 1, 2, 3}, 4)},
         16,
         false},
        {"recent distances", {lines}, 16, false},
        {"solid stream",
         {text_data(300000, 1), noise_data(70000, 7), Bytes{}, text_data(10000, 2),
          text_data(10000, 1)},
         16,
         true},
        {"far repeats, 4 MiB", {far_repeats(600000, 5), far_repeats(300000, 5)}, 22, true},
    };
}

class FastParseTest : public ::testing::TestWithParam<int> {
  protected:
    RecordingInteraction ui_;
};

TEST_P(FastParseTest, EdgeCasesRoundTripWithinTheWindow) {
    const int level = GetParam();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        DistanceCheck check;
        const auto packed = compress_files(c.files, level, c.bits, c.solid, 262144, &check);
        EXPECT_EQ(check.violations, 0u);
        const auto back = decode_files(packed, sizes_of(c.files), c.bits, c.solid);
        for (size_t f = 0; f < c.files.size(); f++) EXPECT_TRUE(back[f] == c.files[f]) << f;
        // Any split of the input gives the same bodies.
        const auto pieces = compress_files(c.files, level, c.bits, c.solid, 1000);
        for (size_t f = 0; f < c.files.size(); f++)
            EXPECT_TRUE(pieces[f].body == packed[f].body) << f;
    }
}

TEST_P(FastParseTest, RepeatsAtTheFarthestDistanceAreFound) {
    // Copies at the farthest distance the window allows (2^B - 1024) are coded as matches
    // there; one byte farther is out of reach.
    const int level = GetParam();
    const uint32_t w = 1u << 15;
    for (uint32_t d : {w - 1024, w - 1023}) {
        SCOPED_TRACE(d);
        Bytes data = noise_data(2 * w, 9);
        std::copy_n(data.begin() + 100, 2000, data.begin() + long(100 + d));
        DistanceCheck check;
        const auto packed = compress_files({data}, level, 15, false, 262144, &check);
        EXPECT_EQ(check.violations, 0u);
        EXPECT_EQ(decode_files(packed, {data.size()}, 15, false)[0], data);
        if (d == w - 1024) {
            EXPECT_EQ(check.longest, d);
            EXPECT_LT(packed[0].body.size(), data.size() - 1500);
        } else {
            EXPECT_LT(check.longest, w - 1024);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, FastParseTest, ::testing::Values(1, 2, 3));

TEST(FastParseLevels, HigherLevelsCodeSmaller) {
    RecordingInteraction ui;
    Bytes data;
    for (int k = 0; k < 6; k++) {
        Bytes t = source_data(60000, uint32_t(k % 4));
        data.insert(data.end(), t.begin(), t.end());
        Bytes u = text_data(40000, uint32_t(k));
        data.insert(data.end(), u.begin(), u.end());
    }
    size_t last = SIZE_MAX;
    for (int level : {1, 2, 3}) {
        const auto p = compress_files({data}, level, 20, false);
        EXPECT_EQ(decode_files(p, {data.size()}, 20, false)[0], data);
        EXPECT_LT(p[0].body.size(), last) << level;
        last = p[0].body.size();
    }
}

} // namespace
