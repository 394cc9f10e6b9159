// The match tree of levels 4 and 5: round trips over the inputs that stress a tree (tiny
// inputs, runs, short periods, repeats at the window limit, stretch ends close together),
// output independent of how the input is split and of the number of threads (the finder
// restarts in place at job edges on one thread, and is restarted and primed on several), and
// a second lane within the memory budget at the largest dictionary.
#include "encode_support.h"

#include "codec/encode/match_finder.h"
#include "fixtures/recording_interaction.h"
#include "platform/memory_budget.h"

using namespace encode_test;

namespace {

Bytes period(size_t n, size_t p) {
    Bytes unit = noise_data(p, uint32_t(p));
    Bytes out(n);
    for (size_t i = 0; i < n; i++) out[i] = unit[i % p];
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Records of 12 bytes with mostly zero fields: deep trees in the buckets of the zeros.
Bytes records(size_t n) {
    Bytes out;
    std::mt19937 rng(5);
    while (out.size() < n) {
        for (int k = 0; k < 12; k++) out.push_back(k == 3 || k == 7 ? uint8_t(rng() % 5) : 0);
    }
    out.resize(n);
    return out;
}

std::vector<Packed> compress_run(const std::vector<Bytes>& files, int level, int bits, bool solid,
                                 int threads, size_t job, size_t piece) {
    Compressor c;
    c.set_threads(threads);
    c.set_job_size(job);
    EXPECT_TRUE(c.open(level, bits, solid));
    return run_files(c, files, piece);
}

struct Case {
    const char* name;
    Bytes data;
};

std::vector<Case> edge_cases(int bits) {
    const size_t far = (size_t(1) << bits) - 1024; // the longest distance
    const Bytes block = noise_data(3000, 11);
    return {
        {"empty", {}},
        {"one byte", {'a'}},
        {"four bytes", {'a', 'b', 'a', 'b'}},
        {"259 of one byte", Bytes(259, 'z')},
        {"261 of one byte", Bytes(261, 'z')},
        {"long run", zeros(100000)},
        {"period 2", pattern2(100000)},
        {"period 3", period(100000, 3)},
        {"period 7", period(100000, 7)},
        {"records", records(120000)},
        {"repeat at the window limit", concat({block, noise_data(far - block.size(), 12), block})},
        {"repeat just beyond it", concat({block, noise_data(far + 1 - block.size(), 13), block})},
        {"text", text_data(150000, 3)},
        {"noise", noise_data(70000, 4)},
    };
}

TEST(MatchTree, EdgeCasesRoundTripWithinTheWindow) {
    RecordingInteraction ui;
    for (int level : {4, 5}) {
        for (int bits : {15, 17}) {
            for (const Case& c : edge_cases(bits)) {
                SCOPED_TRACE(testing::Message()
                             << "level " << level << " bits " << bits << " " << c.name);
                DistanceCheck check;
                auto packed = compress_files({c.data}, level, bits, false, 262144, &check);
                EXPECT_EQ(check.violations, 0u);
                EXPECT_TRUE(decode_files(packed, {c.data.size()}, bits, false)[0] == c.data);
            }
        }
    }
}

TEST(MatchTree, RepeatAtTheWindowLimitIsFoundAndNotBeyond) {
    RecordingInteraction ui;
    const int bits = 15;
    const size_t far = (size_t(1) << bits) - 1024;
    const Bytes block = noise_data(3000, 11);
    for (size_t gap : {far, far + 1}) {
        SCOPED_TRACE(gap);
        const Bytes d = concat({block, noise_data(gap - block.size(), 12), block});
        DistanceCheck check;
        compress_files({d}, 5, bits, false, 262144, &check);
        if (gap == far)
            EXPECT_EQ(check.longest, far);
        else
            EXPECT_LT(check.longest, far);
    }
}

TEST(MatchTree, ManySmallStretchEndsRoundTripSolidAndNot) {
    // Files shorter than the 260 bytes a position needs before it enters the tree, with
    // repeats inside them and between them.
    RecordingInteraction ui;
    std::vector<Bytes> files;
    const Bytes phrase = noise_data(40, 21);
    for (int f = 0; f < 200; f++) {
        Bytes d = text_data(size_t(1 + f * 7 % 600), uint32_t(f));
        if (f % 3 == 0) d.insert(d.end(), phrase.begin(), phrase.end());
        if (f % 5 == 0) d.insert(d.end(), phrase.begin(), phrase.end());
        files.push_back(std::move(d));
    }
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid);
        DistanceCheck check;
        auto packed = compress_files(files, 5, 16, solid, 262144, &check);
        EXPECT_EQ(check.violations, 0u);
        auto back = decode_files(packed, sizes_of(files), 16, solid);
        for (size_t f = 0; f < files.size(); f++) EXPECT_TRUE(back[f] == files[f]) << f;
    }
    // The second phrase of a short file is a match, not 40 literals.
    const Bytes d = concat({phrase, text_data(30, 2), phrase});
    auto packed = compress_files({d}, 5, 16, false);
    EXPECT_LT(read_symbols(packed[0].body, d.size()).size(), size_t(40 + 30 + 10));
}

TEST(MatchTree, OutputDoesNotDependOnHowTheInputIsFed) {
    RecordingInteraction ui;
    const std::vector<Bytes> files = {concat({text_data(90000, 1), records(40000), zeros(3000)}),
                                      text_data(500, 2), period(20000, 7)};
    for (int level : {4, 5}) {
        const auto whole = compress_run(files, level, 17, true, 1, 4 << 20, 262144);
        for (size_t piece : {size_t(1), size_t(259), size_t(4093)}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " piece " << piece);
            const auto split = compress_run(files, level, 17, true, 1, 4 << 20, piece);
            for (size_t f = 0; f < files.size(); f++)
                EXPECT_TRUE(split[f].body == whole[f].body) << f;
        }
    }
}

TEST(MatchTree, JobEdgesGiveTheSameBodiesOnOneThreadAsOnSeveral) {
    // One thread restarts its finder in place at a job edge; several restart and prime theirs.
    // With a 256K window the history fills it (the oldest positions stay out of reach), with
    // a 1M window it does not.
    RecordingInteraction ui;
    constexpr size_t JOB = 256 * 1024;
    Bytes a = concat(
        {text_data(250000, 5), far_repeats(150000, 6), records(60000), text_data(100000, 5)});
    // Just after each job edge, blocks whose only earlier copy lies just beyond what the
    // primed history holds: 1500 back from the edge's window limit (256K window, where the
    // oldest 2048 positions of the history stay out of reach), and 500 beyond the history
    // (1M window).
    for (size_t edge = JOB; edge + 1000 < a.size(); edge += JOB) {
        const size_t sources[2] = {edge + 100 - (JOB - 1500), edge + 600 - (JOB + 500)};
        const size_t targets[2] = {edge + 100, edge + 600};
        for (int k = 0; k < 2; k++) {
            const Bytes unique = noise_data(300, uint32_t(edge + size_t(k)));
            std::copy(unique.begin(), unique.end(), a.begin() + long(sources[k]));
            std::copy(unique.begin(), unique.end(), a.begin() + long(targets[k]));
        }
    }
    const std::vector<Bytes> files = {a, text_data(2000, 8),
                                      concat({zeros(5000), Bytes(a.begin(), a.begin() + 300000)})};
    struct Config {
        int level, bits;
        bool solid;
    };
    for (const Config& k :
         {Config{5, 18, true}, Config{5, 20, false}, Config{4, 18, false}, Config{4, 20, true}}) {
        SCOPED_TRACE(testing::Message()
                     << "level " << k.level << " bits " << k.bits << (k.solid ? " solid" : ""));
        const auto one = compress_run(files, k.level, k.bits, k.solid, 1, JOB, 100000);
        auto back = decode_files(one, sizes_of(files), k.bits, k.solid);
        for (size_t f = 0; f < files.size(); f++) EXPECT_TRUE(back[f] == files[f]) << f;
        const auto three = compress_run(files, k.level, k.bits, k.solid, 3, JOB, 100000);
        for (size_t f = 0; f < files.size(); f++) EXPECT_TRUE(three[f].body == one[f].body) << f;
    }
}

TEST(MatchTree, ASecondLaneFitsItsBudgetAtTheLargestDictionary) {
    RecordingInteraction ui;
    memory_budget().set_threads(2);
    {
        Compressor c;
        c.set_threads(2);
        ASSERT_TRUE(c.open(5, 22, true));
        EXPECT_EQ(c.threads(), 2);
    }
    memory_budget().set_threads(1);
}

} // namespace
