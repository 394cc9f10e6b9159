// Compression on several threads: files longer than a job are cut at fixed offsets, and the
// bodies are byte-identical for any number of threads (one included), solid or not, at every
// level, with v2.0 blocks switching modes across the job boundaries (SOUND and PIC stretches
// among them, which run on across job edges); they decode to the input.
#include "encode_support.h"
#include "media_support.h"

#include <deque>
#include <fstream>
#include <iterator>

using namespace encode_test;

namespace {

constexpr size_t TEST_JOB = 256 * 1024;

Bytes read_file(const std::string& path, size_t from, size_t n) {
    std::ifstream in(path, std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (from >= all.size()) return {};
    return Bytes(all.begin() + long(from), all.begin() + long(std::min(all.size(), from + n)));
}

// Records of slowly changing numbers (DELTA blocks).
Bytes records(size_t n) {
    std::mt19937 rng(9);
    Bytes t;
    uint32_t a = 1000, b = 50000;
    while (t.size() < n) {
        a += rng() % 7;
        b += rng() % 300 - 150;
        for (int k = 0; k < 4; k++) t.push_back(uint8_t(a >> (8 * k)));
        for (int k = 0; k < 4; k++) t.push_back(uint8_t(b >> (8 * k)));
        t.push_back(uint8_t(rng() % 4));
        t.push_back(0);
    }
    t.resize(n);
    return t;
}

// Text, machine code (this program), records and far repeats: several jobs whose boundaries
// fall inside plain, EXE and DELTA stretches.
Bytes mixed(uint32_t seed) {
    Bytes out = text_data(120000, seed);
    Bytes exe = read_file("/proc/self/exe", 16384, 150000);
    Bytes table = records(100000);
    Bytes far = far_repeats(160000, seed);
    out.insert(out.end(), exe.begin(), exe.end());
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), far.begin(), far.end());
    Bytes again = text_data(60000, seed); // repeats the start from jobs away
    out.insert(out.end(), again.begin(), again.end());
    return out;
}

struct Run {
    int threads;
    size_t job;
    bool v20;
    bool media = false; // SOUND and PIC blocks too
};

std::vector<Packed> compress(const std::vector<Bytes>& files, int level, int bits, bool solid,
                             const Run& r, size_t piece = 100000) {
    Compressor c;
    c.set_threads(r.threads);
    c.set_job_size(r.job);
    EXPECT_TRUE(c.open(level, bits, solid));
    c.set_v20(r.v20, true, true, r.media, r.media);
    std::vector<Packed> out = run_files(c, files, piece);
    EXPECT_EQ(c.bodies_completed(), files.size());
    for (const Packed& p : out) {
        if (!c.defers_bodies()) {
            EXPECT_EQ(p.packed_size, p.body.size());
        }
    }
    return out;
}

class ThreadsTest : public ::testing::TestWithParam<int> {};

TEST_P(ThreadsTest, BodiesAreTheSameForAnyNumberOfThreads) {
    const int level = GetParam();
    // A multi-job file, a short one that continues its stream, and another multi-job file.
    const std::vector<Bytes> files = {mixed(1), text_data(3000, 7), mixed(2)};
    for (bool solid : {true, false}) {
        SCOPED_TRACE(solid ? "solid" : "not solid");
        const auto one = compress(files, level, 19, solid, {1, TEST_JOB, true});
        const auto back = decode_files(one, sizes_of(files), 19, solid);
        for (size_t f = 0; f < files.size(); f++) EXPECT_TRUE(back[f] == files[f]) << f;
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            const auto many = compress(files, level, 19, solid, {threads, TEST_JOB, true});
            for (size_t f = 0; f < files.size(); f++) EXPECT_TRUE(many[f].body == one[f].body) << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ThreadsTest, ::testing::Values(1, 2, 3, 4, 5));

// A wave file and an image several jobs long, after text in a solid stream and between other
// files: SOUND and PIC stretches begin inside jobs and run across their edges, and jobs hold
// parts of two stretches.
TEST(ThreadsMedia, SoundAndImagesAreTheSameForAnyNumberOfThreads) {
    const Bytes wav = wave_file(samples(150000, 2, 16), 2, 16); // 600 KB: over 2 jobs
    const Bytes bmp = bitmap_file(400, 300, 24, picture(400, 300, 3, 1200));
    const Bytes mono = wave_file(samples(60000, 1, 8), 1, 8);
    const std::vector<Bytes> files = {text_data(70000, 3), wav, bmp, mono, text_data(30000, 4)};
    struct Case {
        int level;
        bool solid;
    } cases[] = {{3, true}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << (c.solid ? " solid" : ""));
        const auto one = compress(files, c.level, 20, c.solid, {1, TEST_JOB, true, true});
        const auto plain = compress(files, c.level, 20, c.solid, {1, TEST_JOB, true, false});
        // The stretches were coded: the sound and the image come out smaller than without.
        EXPECT_LT(one[1].body.size(), plain[1].body.size());
        EXPECT_LT(one[2].body.size(), plain[2].body.size());
        const auto back = decode_files(one, sizes_of(files), 20, c.solid);
        for (size_t f = 0; f < files.size(); f++) EXPECT_TRUE(back[f] == files[f]) << f;
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            const auto many =
                compress(files, c.level, 20, c.solid, {threads, TEST_JOB, true, true});
            for (size_t f = 0; f < files.size(); f++) EXPECT_TRUE(many[f].body == one[f].body) << f;
        }
    }
}

// At the normal job size (4 MiB) with a window larger than a job's history, plain LZ77 (a
// history of 4 MiB: the fast parse of levels 1 to 3 enters it in three zones of density).
TEST(ThreadsFullJobs, LongFileIsTheSameOnThreeThreads) {
    const std::vector<Bytes> files = {far_repeats(9 << 20, 5)};
    for (int level : {1, 3}) {
        SCOPED_TRACE(level);
        const auto one = compress(files, level, 22, true, {1, 4 << 20, false}, 262144);
        const auto three = compress(files, level, 22, true, {3, 4 << 20, false}, 262144);
        EXPECT_TRUE(three[0].body == one[0].body);
        EXPECT_TRUE(decode_files(one, sizes_of(files), 22, true)[0] == files[0]);
    }
}

// A job's bits are joined at any bit position, and the recent distances a later job cannot
// know are never used: text full of repeats decodes at every level.
TEST(ThreadsJoin, RepeatsAcrossJobBoundariesDecode) {
    Bytes d;
    for (int i = 0; i < 9; i++) {
        Bytes t = source_data(120000, uint32_t(i % 3));
        d.insert(d.end(), t.begin(), t.end());
    }
    for (int level : {1, 3, 5}) {
        const auto p = compress({d}, level, 20, false, {4, TEST_JOB, false});
        EXPECT_TRUE(decode_files(p, {d.size()}, 20, false)[0] == d) << level;
    }
}

} // namespace

namespace {

// A file given up half way (no end_file) while its jobs run: the next file starts clean, and
// closing with jobs running is safe.
TEST(ThreadsJoin, AFileGivenUpLeavesTheNextOneClean) {
    const Bytes big = text_data(1500000, 3);
    const Bytes small = source_data(20000, 4);
    Compressor c;
    c.set_threads(3);
    c.set_job_size(TEST_JOB);
    ASSERT_TRUE(c.open(3, 18, false));
    VectorSink lost;
    c.begin_file(lost);
    c.feed(big.data(), big.size());
    VectorSink sink;
    c.begin_file(sink);
    c.feed(small.data(), small.size());
    ASSERT_TRUE(c.end_file());
    Packed p;
    p.body = sink.bytes;
    p.technique = c.technique();
    EXPECT_TRUE(decode_files({p}, {small.size()}, 18, false)[0] == small);
    c.begin_file(lost);
    c.feed(big.data(), big.size());
    c.close();
}

} // namespace

namespace {

// A solid stream as the add pipeline gives it: window primed with an existing archive's data,
// hundreds of small files (empty ones among them) that share jobs, a stored file, a file over
// two jobs long with DELTA stretches, and a job ended between files (as after a repacked entry).
struct RunFile {
    Bytes data;
    bool store = false;
    bool end_run_before = false;
};

std::vector<RunFile> solid_run() {
    std::vector<RunFile> files;
    for (int i = 0; i < 240; i++) {
        RunFile f;
        f.data = i % 37 == 5 ? Bytes{} : text_data(300 + size_t(i) * 17 % 4000, uint32_t(i));
        files.push_back(std::move(f));
        if (i == 60) files.push_back({noise_data(70000, 8), true, false});
        if (i == 120) files.push_back({mixed(4), false, false});
        if (i == 180) files.push_back({records(90000), false, true});
    }
    return files;
}

std::vector<Packed> compress_run(const std::vector<RunFile>& files, const Bytes& primed, int level,
                                 int threads) {
    Compressor c;
    c.set_threads(threads);
    c.set_job_size(TEST_JOB);
    EXPECT_TRUE(c.open(level, 20, true));
    c.set_v20(true, true, true);
    c.prime_window(primed.data(), primed.size());
    std::deque<VectorSink> sinks;
    std::vector<Packed> out;
    for (const RunFile& f : files) {
        if (f.end_run_before) {
            EXPECT_TRUE(c.end_run());
        }
        c.begin_file(sinks.emplace_back(), f.store);
        for (size_t off = 0; off < f.data.size(); off += 50000)
            EXPECT_TRUE(c.feed(f.data.data() + off, std::min<size_t>(50000, f.data.size() - off)));
        EXPECT_TRUE(c.end_file());
        Packed p;
        p.technique = c.technique();
        p.crc = c.crc();
        out.push_back(std::move(p));
        // Bodies complete in order, and every one ended on one thread.
        EXPECT_LE(c.bodies_completed(), out.size());
        if (threads == 1) {
            EXPECT_EQ(c.bodies_completed(), out.size());
        }
    }
    EXPECT_TRUE(c.end_run());
    EXPECT_EQ(c.bodies_completed(), files.size());
    for (size_t f = 0; f < files.size(); f++) out[f].body = std::move(sinks[f].bytes);
    return out;
}

TEST(ThreadsSolidRun, ManyFilesSharingJobsAreTheSameForAnyNumberOfThreads) {
    const std::vector<RunFile> files = solid_run();
    const Bytes primed = text_data(50000, 99);
    for (int level : {1, 3}) {
        SCOPED_TRACE(level);
        const auto one = compress_run(files, primed, level, 1);
        // Decoded after the primed data (a stored entry of the existing archive).
        std::vector<Packed> all(1);
        all[0].body = primed;
        all[0].technique = TECH_STORE;
        all.insert(all.end(), one.begin(), one.end());
        std::vector<size_t> sizes = {primed.size()};
        for (const RunFile& f : files) sizes.push_back(f.data.size());
        const auto back = decode_files(all, sizes, 20, true);
        for (size_t f = 0; f < files.size(); f++) EXPECT_TRUE(back[f + 1] == files[f].data) << f;
        EXPECT_EQ(one[61].technique, TECH_STORE);
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            const auto many = compress_run(files, primed, level, threads);
            for (size_t f = 0; f < files.size(); f++) EXPECT_TRUE(many[f].body == one[f].body) << f;
        }
    }
}

} // namespace

namespace {

// Several threads, solid: a sink that refuses a write is reported, though its body completes
// only files later (by the next feed, end_file or end_run).
TEST(ThreadsSolidRun, ARefusedWriteOfAnEarlierBodyIsReported) {
    Compressor c;
    c.set_threads(3);
    c.set_job_size(TEST_JOB);
    ASSERT_TRUE(c.open(1, 20, true));
    ASSERT_TRUE(c.defers_bodies());
    VectorSink refusing;
    refusing.fail_after = true;
    refusing.limit = 100;
    const Bytes first = noise_data(300000, 5);
    c.begin_file(refusing);
    c.feed(first.data(), first.size());
    c.end_file();
    std::deque<VectorSink> later;
    bool ok = true;
    for (int i = 0; i < 12; i++) {
        const Bytes d = text_data(100000, uint32_t(i));
        c.begin_file(later.emplace_back());
        ok &= c.feed(d.data(), d.size());
        ok &= c.end_file();
    }
    ok &= c.end_run();
    EXPECT_FALSE(ok);
}

} // namespace
