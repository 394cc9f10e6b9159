// koz rr, a -rr and r from the outside: records added and kept, the listing's mark, repairs
// by the record and by scanning, and the output name's rules (never over the damaged archive,
// an existing file only after the question or with -y).
#include "fixtures/blackbox.h"

#include <gtest/gtest.h>

namespace {

using blackbox::RunResult;
using blackbox::ScratchDir;

// Runs the koz binary as a separate process in a scratch directory and judges it by exit code,
// printed text and the bytes left on disk. The usual path is seeded noise files, an archive made
// from them, its bytes kept in memory as the good copy, and a copy with flipped bytes written back
// for koz to repair. Runs within a test share one directory, so their order matters: a
// Repaired.koz left by one run is what the next run finds.
const std::string kKoz = KOZ_BINARY_DIR "/koz";

// input answers questions koz may ask, such as "n"; names in args are relative to cwd.
RunResult koz(std::vector<std::string> args, const std::string& cwd, std::string input = "") {
    return blackbox::run_isolated(kKoz, std::move(args), cwd, input, 20000, false);
}

// The same seed gives the same bytes, and noise hardly compresses, so archives stay about as large
// as their input and the fixed damage offsets used below fall inside them.
std::string noise(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 7;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of a generator modulo 2^32 repeat after short
        // periods.
        c = char(x >> 24);
    }
    return s;
}

// Has to return void, since the ASSERT macros leave the function with a bare return.
void make_files(const ScratchDir& dir) {
    ASSERT_TRUE(blackbox::write_file(dir / "one.bin", noise(150000, 1)));
    ASSERT_TRUE(blackbox::write_file(dir / "two.bin", noise(90000, 2)));
}

std::string damaged_copy(const std::string& bytes, std::initializer_list<size_t> at) {
    std::string b = bytes;
    // XOR with a nonzero value changes the byte whatever it was, but an offset listed twice would
    // restore it. Offsets are not range-checked and must be below the size.
    for (size_t i : at) b[i] = char(b[i] ^ 0x5A);
    return b;
}

const char* kPresent = "Recovery record: Present";

TEST(KozRecovery, NewArchivesGetARecordAndExistingOnesOnlyThroughRr) {
    ScratchDir dir;
    make_files(dir);
    RunResult r = koz({"a", "-rr", "-m1", "p", "one.bin"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << both(r);
    EXPECT_NE(koz({"l", "p"}, dir.path()).out.find(kPresent), std::string::npos);

    ASSERT_EQ(koz({"a", "-m1", "q", "one.bin"}, dir.path()).exit_code, 0);
    r = koz({"a", "-rr", "-m1", "q", "two.bin"}, dir.path()); // exists: -rr adds no record
    ASSERT_EQ(r.exit_code, 0) << both(r);
    EXPECT_EQ(koz({"v", "q"}, dir.path()).out.find(kPresent), std::string::npos);

    r = koz({"rr", "q"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << both(r);
    EXPECT_NE(koz({"v", "q"}, dir.path()).out.find(kPresent), std::string::npos);
    auto once = blackbox::read_file(dir / "q.koz");
    ASSERT_EQ(koz({"rr", "q"}, dir.path()).exit_code, 0);
    EXPECT_EQ(blackbox::read_file(dir / "q.koz"), once); // already protected: unchanged

    // A later add keeps it protected, and the fresh record repairs the new data too.
    ASSERT_TRUE(blackbox::write_file(dir / "three.bin", noise(40000, 3)));
    ASSERT_EQ(koz({"a", "-m0", "q", "three.bin"}, dir.path()).exit_code, 0);
    std::string good = *blackbox::read_file(dir / "q.koz");
    // Counted from the end to aim at the later part of the archive, where the newest file was
    // added.
    ASSERT_TRUE(blackbox::write_file(dir / "bad.koz", damaged_copy(good, {good.size() - 9000})));
    r = koz({"r", "bad"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_EQ(blackbox::read_file(dir / "Repaired.koz"), good);
}

TEST(KozRecovery, RepairByTheRecordAndWhenThereIsNothingToRepair) {
    ScratchDir dir;
    make_files(dir);
    ASSERT_EQ(koz({"a", "-rr", "-m1", "p", "*.bin"}, dir.path()).exit_code, 0);
    std::string good = *blackbox::read_file(dir / "p.koz");

    // Runs before any repair, so the missing Repaired.koz checked below proves that this run wrote
    // nothing.
    RunResult r = koz({"r", "p"}, dir.path());
    EXPECT_EQ(r.exit_code, 10) << both(r);
    EXPECT_NE(r.err.find("Archive is not damaged, repairing not possible"), std::string::npos);
    EXPECT_FALSE(blackbox::file_exists(dir / "Repaired.koz"));

    // Damage in the main header and in the data: koz r still reaches the repair.
    std::string bad = damaged_copy(good, {3, 10, 20, 60000, 200000});
    ASSERT_TRUE(blackbox::write_file(dir / "bad.koz", bad));
    r = koz({"r", "bad"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_NE(r.out.find("Archive repaired"), std::string::npos) << both(r);
    // Byte equality is stricter than a passing test of the archive: header, data and record must
    // all come back.
    EXPECT_EQ(blackbox::read_file(dir / "Repaired.koz"), good);
    EXPECT_EQ(blackbox::read_file(dir / "bad.koz"), bad); // never changed
}

TEST(KozRecovery, RepairByScanningWithoutARecord) {
    ScratchDir dir;
    make_files(dir);
    ASSERT_EQ(koz({"a", "-m1", "-s-", "p", "*.bin"}, dir.path()).exit_code, 0);
    std::string good = *blackbox::read_file(dir / "p.koz");
    std::string bad = good;
    // With the start of the archive zeroed, koz has to ask about solid; the "n" given below
    // matches the -s- used at creation.
    for (int i = 0; i < 30; i++) bad[size_t(i)] = 0; // the main header
    ASSERT_TRUE(blackbox::write_file(dir / "bad.koz", bad));
    RunResult r = koz({"r", "bad"}, dir.path(), "n");
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_NE(r.out.find("Mark archive as solid?"), std::string::npos) << both(r);
    // The rebuilt archive is judged by testing it and counting both files, not by comparing it
    // with the good bytes.
    RunResult t = koz({"t", "Repaired"}, dir.path());
    EXPECT_EQ(t.exit_code, 0) << both(t);
    EXPECT_NE(t.out.find("tested: 2 files"), std::string::npos) << both(t);

    // A damaged file inside: the rest is saved, the run ends with the broken-archive code.
    bad = damaged_copy(good, {1000});
    ASSERT_TRUE(blackbox::write_file(dir / "bad.koz", bad));
    // The first repair left a Repaired.koz here, so -y is needed to replace it without a question.
    r = koz({"r", "-y", "bad"}, dir.path());
    EXPECT_EQ(r.exit_code, 9) << both(r);
    EXPECT_EQ(r.out.find("Archive repaired"), std::string::npos) << both(r);
}

TEST(KozRecovery, TheOutputNameIsNeverTheDamagedArchiveAndIsReplacedOnlyWhenAllowed) {
    ScratchDir dir;
    make_files(dir);
    ASSERT_EQ(koz({"a", "-rr", "-m1", "p", "one.bin"}, dir.path()).exit_code, 0);
    std::string good = *blackbox::read_file(dir / "p.koz");
    std::string bad = damaged_copy(good, {5000});

    // The damaged archive itself bears the output name, so even -y must end in code 5 with its
    // bytes untouched.
    ASSERT_TRUE(blackbox::write_file(dir / "Repaired.koz", bad));
    RunResult r = koz({"r", "-y", "Repaired.koz"}, dir.path());
    EXPECT_EQ(r.exit_code, 5) << both(r);
    EXPECT_EQ(blackbox::read_file(dir / "Repaired.koz"), bad);

    ASSERT_TRUE(blackbox::write_file(dir / "bad.koz", bad));
    ASSERT_TRUE(blackbox::write_file(dir / "Repaired.koz", "mine"));
    // The refusal comes before the -y run because that run replaces "mine", which must still be
    // there to show that "n" kept it.
    r = koz({"r", "bad"}, dir.path(), "n");
    EXPECT_EQ(r.exit_code, 5) << both(r);
    EXPECT_NE(r.out.find("Found existing archive-file, overwrite"), std::string::npos) << both(r);
    EXPECT_EQ(blackbox::read_file(dir / "Repaired.koz"), "mine");
    r = koz({"r", "-y", "bad"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_EQ(blackbox::read_file(dir / "Repaired.koz"), good);
}

} // namespace
