// koz a, m, u and f from the outside: exit codes and texts, update and freshen, a refused
// overwrite, moves, appending to a solid archive, and round trips through dekoz at every
// compression level and dictionary size.
#include "fixtures/blackbox.h"
#include "fixtures/elf_segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sys/stat.h>
#include <sys/time.h>

namespace {

using blackbox::RunResult;
using blackbox::ScratchDir;

const std::string kKoz = KOZ_BINARY_DIR "/koz";
const std::string kDekoz = KOZ_BINARY_DIR "/dekoz";

// input is what the program reads as its answers; the overwrite test passes "n" and "y" through
// it.
RunResult run(const std::string& program, std::vector<std::string> args, const std::string& cwd,
              const std::string& input = "") {
    return blackbox::run_isolated(program, std::move(args), cwd, input, 60000);
}

RunResult koz(std::vector<std::string> args, const std::string& cwd,
              const std::string& input = "") {
    return run(kKoz, std::move(args), cwd, input);
}
RunResult dekoz(std::vector<std::string> args, const std::string& cwd) {
    return run(kDekoz, std::move(args), cwd);
}

// Pseudo-random bytes (incompressible).
std::string noise(size_t n, uint32_t seed) {
    // The bytes come from a linear congruential generator modulo 2^32, so the same seed gives the
    // same bytes on every run. The top byte is taken because the low bits of such a generator
    // repeat after short periods.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s[i] = char(seed >> 24);
    }
    return s;
}

// Text with a varied vocabulary and numbers.
std::string prose(size_t n, uint32_t seed) {
    // The index below is taken modulo 20, so the number of words here and that divisor must change
    // together.
    static const char* const words[] = {"the",    "archive", "of",      "compressed", "files",
                                        "holds",  "every",   "window",  "distance",   "and",
                                        "match",  "literal", "Huffman", "table",      "solid",
                                        "stream", "header",  "volume",  "record",     "block"};
    std::string s;
    while (s.size() < n) {
        seed = seed * 1103515245u + 12345u;
        s += words[(seed >> 16) % 20];
        // Three bits of the seed must be zero, so about one word in eight is followed by a number.
        // The next line tests two bits, so about one word in four ends a sentence and a line.
        if ((seed & 0x700) == 0) s += " " + std::to_string(seed % 100000);
        s += (seed & 0x3000) == 0 ? ".\n" : " ";
    }
    // The loop stops at or beyond n, possibly in the middle of a word; the cut gives exactly n
    // bytes.
    s.resize(n);
    return s;
}

// Fixed-length records (a table).
std::string table(size_t records) {
    std::string s;
    for (size_t i = 0; i < records; i++) {
        char rec[32];
        // The text is 19 characters long, 8 + 1 + 6 + 1 + 2 + 1. Record 1, for example, is
        // "00000001|007919|Ba|".
        std::snprintf(rec, sizeof rec, "%08zu|%06zu|%c%c|", i, (i * 7919) % 1000000,
                      char('A' + i % 26), char('a' + (i / 26) % 26));
        // Takes the 19 characters and the terminating zero byte, so every record is 20 bytes long.
        s.append(rec, 20);
    }
    return s;
}

void set_mtime(const std::string& path, time_t t) {
    // The first entry is the access time, the second the modification time. Whole seconds set by
    // hand let a test decide which version of a file is newer without waiting for the clock.
    timeval tv[2] = {{t, 0}, {t, 0}};
    utimes(path.c_str(), tv);
}

// A tree with text, a table, noise, a stretch repeated beyond 32K and 64K, an empty file and
// an empty directory.
void make_tree(const std::string& root) {
    // An ASSERT that fails here leaves only this function, and the calling test goes on. The
    // function must return void for these macros to compile.
    std::string chunk = noise(6000, 99);
    ASSERT_TRUE(blackbox::write_file(root + "/text/prose.txt", prose(90000, 1)));
    ASSERT_TRUE(blackbox::write_file(root + "/text/more.txt", prose(20000, 2)));
    ASSERT_TRUE(blackbox::write_file(root + "/data/table.dat", table(3000)));
    ASSERT_TRUE(blackbox::write_file(root + "/data/noise.bin", noise(15000, 5)));
    // The chunk starts at offsets 0, 46000 and 82000. The second copy is 46000 bytes behind the
    // first, more than 32K, and the third is 82000 behind the first, more than 64K but only 36000
    // behind the second. As noise does not compress, only a match with an earlier copy can save
    // space.
    ASSERT_TRUE(blackbox::write_file(root + "/data/far.bin",
                                     chunk + noise(40000, 6) + chunk + noise(30000, 7) + chunk));
    ASSERT_TRUE(blackbox::write_file(root + "/empty", ""));
    // root must exist by now; the files written above have created it.
    ASSERT_EQ(mkdir((root + "/nothing_inside").c_str(), 0755), 0);
}

// Compares the relative paths first and the bytes after that. Empty directories do not count,
// since list_files gives files only, so a test that cares about one checks it separately.
bool same_tree(const std::string& a, const std::string& b) {
    std::vector<std::string> fa = blackbox::list_files(a), fb = blackbox::list_files(b);
    if (fa != fb) return false;
    for (const std::string& f : fa)
        if (blackbox::read_file(a + "/" + f) != blackbox::read_file(b + "/" + f)) return false;
    return true;
}

TEST(KozAddRoundTrip, DekozExtractsByteForByteAtEveryLevelAndDictionary) {
    ScratchDir dir;
    std::string src = dir / "src";
    make_tree(src);
    for (int level = 0; level <= 5; level++) {
        // The sizes double from 32 to 4096, which makes 8 dictionaries for each of the 6 levels
        // and 48 round trips in all.
        for (int dict = 32; dict <= 4096; dict *= 2) {
            std::string what = "-m" + std::to_string(level) + " -d" + std::to_string(dict);
            std::string arc = dir / "rt.koz";
            // With the archive of the previous round still there, koz would add to it instead of
            // creating a new one.
            unlink(arc.c_str());
            // koz runs inside src with the mask "*", so the stored names are relative to src and
            // can be compared with those in out. The archive lies outside src, so the mask cannot
            // pick it up.
            RunResult a = koz({"a", "-m" + std::to_string(level), "-d" + std::to_string(dict), "-r",
                               "-y", "-std", arc, "*"},
                              src);
            ASSERT_EQ(a.exit_code, 0) << what << "\n" << both(a);
            // The six are the two texts, the table, the noise, far.bin and the empty file; the
            // empty directory is not counted as a file.
            EXPECT_NE(a.out.find("added: 6 files"), std::string::npos) << what << "\n" << a.out;
            std::string out = dir / "out";
            blackbox::remove_tree(out);
            // dekoz gets no destination and extracts into its working directory, so out has to
            // exist before it starts.
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            RunResult x = dekoz({"x", "-y", arc}, out);
            ASSERT_EQ(x.exit_code, 0) << what << "\n" << both(x);
            EXPECT_TRUE(same_tree(src, out)) << what;
            // same_tree would not notice a lost empty directory, hence this check of its own.
            EXPECT_TRUE(blackbox::is_directory(out + "/nothing_inside")) << what;
        }
    }
    // Not solid, at the ends of the range.
    for (const char* sw : {"-m1", "-m5"}) {
        for (const char* d : {"-d32", "-d4096"}) {
            // This archive has its own name and is also removed before each round, so no solid
            // data from the loop above can be in it.
            std::string arc = dir / "flat.koz";
            unlink(arc.c_str());
            RunResult a = koz({"a", sw, d, "-s-", "-r", "-std", arc, "*"}, src);
            ASSERT_EQ(a.exit_code, 0) << sw << d << "\n" << both(a);
            std::string out = dir / "flat";
            blackbox::remove_tree(out);
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            ASSERT_EQ(dekoz({"x", "-y", arc}, out).exit_code, 0);
            EXPECT_TRUE(same_tree(src, out)) << sw << d;
        }
    }
}

// The archive without its main header (which holds the time of the run).
std::string after_main_header(const std::string& arc) {
    // A file that cannot be read counts as empty and is returned as such by the next line, before
    // bytes 2 and 3 are touched.
    const std::string a = blackbox::read_file(arc).value_or("");
    if (a.size() < 4) return a;
    // The size is stored low byte first. The casts to uint8_t keep a byte of 0x80 or more from
    // turning negative. Bytes 0x20 0x01, for example, give 0x0120 = 288.
    const size_t size = uint8_t(a[2]) | size_t(uint8_t(a[3])) << 8;
    // The size does not include the first 4 bytes, so with 288 the rest starts at offset 292. The
    // minimum keeps substr from throwing when the file is shorter than its header claims.
    return a.substr(std::min(a.size(), 4 + size));
}

// --threads: a solid archive of many small files in directories, an empty one, a table (DELTA
// blocks) and a file longer than a 4 MiB job is the same on 1, 2, 3 and 8 threads, plain,
// enciphered and in volumes (every volume), and it extracts; a value that is no number is
// refused.
TEST(KozAddThreads, ArchivesAreTheSameForAnyNumberOfThreads) {
    ScratchDir dir;
    std::string src = dir / "src";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    // 3 MiB of text, 512 KiB of noise and 1 MiB of text make 4.5 MiB, so the 4 MiB border falls
    // inside the last stretch of text.
    std::string big = prose(3 << 20, 1) + noise(1 << 19, 2) + prose(1 << 20, 3);
    ASSERT_TRUE(blackbox::write_file(src + "/big.txt", big));
    ASSERT_TRUE(blackbox::write_file(src + "/small.txt", prose(5000, 4)));
    ASSERT_TRUE(blackbox::write_file(src + "/table.dat", table(20000)));
    ASSERT_TRUE(blackbox::write_file(src + "/empty", ""));
    // The files are spread over the directories d0 to d6, grow from 1000 to 3587 bytes, and each
    // has its own seed, so their contents differ.
    for (int i = 0; i < 200; i++)
        ASSERT_TRUE(blackbox::write_file(src + "/d" + std::to_string(i % 7) + "/f" +
                                             std::to_string(i) + ".txt",
                                         prose(1000 + size_t(i) * 13, uint32_t(10 + i))));
    // switches go to koz and extract to dekoz, which needs the password again. The first entry of
    // threads makes the reference result, so it is the single-threaded run in every case.
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        std::vector<std::string> extract;
        std::vector<const char*> threads;
    } cases[] = {
        {"plain", {"-d4096"}, {}, {"--threads=1", "--threads=2", "--threads=3", "--threads=8"}},
        {"password", {"-psecret"}, {"-psecret"}, {"--threads=1", "--threads=8"}},
        {"volumes", {"-v700"}, {}, {"--threads=1", "--threads=8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty until the first thread count has run; it then holds the bodies that the later runs
        // of the same case must match.
        std::vector<std::string> first;
        for (const char* threads : c.threads) {
            SCOPED_TRACE(threads);
            std::string arc = dir / "t.koz";
            // All possible parts are removed before each run. A volume left over from an earlier
            // one would be collected below and compared as if this run had written it.
            for (const std::string& v :
                 {std::string("koz"), std::string("c00"), std::string("c01"), std::string("c02")})
                unlink((dir / ("t." + v)).c_str());
            std::vector<std::string> args = {"a", "-m1", "-s", "-r", threads, "-y", "-std"};
            // The switches of the case go in before the archive name and the mask, which are
            // appended last.
            args.insert(args.end(), c.switches.begin(), c.switches.end());
            args.insert(args.end(), {arc, "*"});
            RunResult a = koz(args, src);
            ASSERT_EQ(a.exit_code, 0) << both(a);
            // The main header is cut from every volume separately, since each volume is a file
            // with its own header. The fixed order of the endings makes the vectors comparable,
            // and a differing number of volumes shows as a difference too.
            std::vector<std::string> bodies;
            for (const char* v : {"koz", "c00", "c01", "c02"})
                if (blackbox::file_exists(dir / (std::string("t.") + v)))
                    bodies.push_back(after_main_header(dir / (std::string("t.") + v)));
            // Later runs are only compared: equal bodies need no second extraction. EXPECT_TRUE on
            // the comparison keeps a failure from printing megabytes of binary data.
            if (!first.empty()) {
                EXPECT_TRUE(bodies == first);
                continue;
            }
            first = bodies;
            // One side has to be a std::string, because two const char pointers would be compared
            // by address and not by text.
            const bool volumes = c.name == std::string("volumes");
            if (volumes) {
                // With a single volume this case would test nothing beyond the plain one.
                EXPECT_GE(bodies.size(), 2u);
            }
            std::string out = dir / "out";
            blackbox::remove_tree(out);
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            std::vector<std::string> x = {"x", "-y"};
            x.insert(x.end(), c.extract.begin(), c.extract.end());
            x.push_back(arc);
            RunResult r = dekoz(x, out);
            ASSERT_EQ(r.exit_code, 0) << both(r);
            EXPECT_TRUE(same_tree(src, out));
        }
    }
    RunResult bad = koz({"a", "--threads=many", "-std", dir / "bad.koz", "*"}, src);
    EXPECT_NE(bad.exit_code, 0);
    // The switch must be refused before anything is written, so not even an empty archive may be
    // left behind.
    EXPECT_FALSE(blackbox::file_exists(dir / "bad.koz"));
}

// Replacing the first file of a solid archive repacks the entries after it (a file longer than
// a job among them): the result is the same on one and on eight threads, and it extracts.
TEST(KozAddThreads, RepackingASolidArchiveIsTheSameForAnyNumberOfThreads) {
    ScratchDir dir;
    std::string src = dir / "src";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_TRUE(blackbox::write_file(src + "/a.txt", prose(3000, 1)));
    // 4500000 bytes are more than the 4194304 of a 4 MiB job, so this file cannot fit into one
    // when it is packed again.
    ASSERT_TRUE(blackbox::write_file(src + "/b.txt", prose(4500000, 2)));
    for (int i = 0; i < 40; i++)
        ASSERT_TRUE(blackbox::write_file(src + "/c" + std::to_string(i) + ".txt",
                                         prose(2000, uint32_t(20 + i))));
    // The first version gets a fixed old time, and the new version below one that is 400 seconds
    // later. Only a.txt is then newer than its entry, while the other files stay as they were
    // archived.
    set_mtime(src + "/a.txt", 1300000000);
    std::string arc = dir / "r.koz";
    ASSERT_EQ(koz({"a", "-m1", "-s", "--threads=1", "-y", "-std", arc, "*"}, src).exit_code, 0);
    // Both updates have to start from the same bytes, so the archive is kept in memory before the
    // first one changes it.
    const std::string before = blackbox::read_file(arc).value_or("");
    ASSERT_TRUE(blackbox::write_file(src + "/a.txt", prose(3100, 3)));
    set_mtime(src + "/a.txt", 1300000400);
    std::string first;
    for (const char* threads : {"--threads=1", "--threads=8"}) {
        SCOPED_TRACE(threads);
        // Puts the old archive back. Otherwise the second round would find a.txt already up to
        // date and would repack nothing.
        ASSERT_TRUE(blackbox::write_file(arc, before));
        RunResult u = koz({"u", "-m1", threads, "-y", "-std", arc, "*"}, src);
        ASSERT_EQ(u.exit_code, 0) << both(u);
        const std::string body = after_main_header(arc);
        // Only the first round extracts, so out is created once; the second round just has to
        // produce the same body.
        if (first.empty()) {
            first = body;
            std::string out = dir / "out";
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            ASSERT_EQ(dekoz({"x", "-y", arc}, out).exit_code, 0);
            EXPECT_TRUE(same_tree(src, out));
        } else {
            EXPECT_TRUE(body == first);
        }
    }
}

TEST(KozAddRoundTrip, V20TechniquesOnMachineCodeAndABinaryTable) {
    // Machine code (of the extractor program itself) and a table of 4-byte records: v2.0 on (the
    // default), off, and with one technique off; dekoz gives every byte back each time.
    ScratchDir dir;
    std::string src = dir / "src";
    // Takes at most the first 300000 bytes of the segment. If dekoz cannot be read, the empty
    // string leads to the failing check below instead of a test on no code.
    std::string code =
        executable_segment(blackbox::read_file(kDekoz).value_or("")).substr(0, 300000);
    ASSERT_GE(code.size(), 100000u);
    std::string records;
    for (uint32_t i = 0; i < 60000; i++) {
        // The values rise by 37 per record plus a jitter of 0 to 15, the top 4 bits of the 32-bit
        // product. Record 0 is 100000 and record 1 is 100000 + 37 + 9 = 100046. Neighbouring
        // records thus differ by small steps, which suits coding by differences.
        const uint32_t v = 100000 + i * 37 + (i * 2654435761u >> 28);
        records.append(reinterpret_cast<const char*>(&v), 4);
    }
    ASSERT_TRUE(blackbox::write_file(src + "/prog", code));
    ASSERT_TRUE(blackbox::write_file(src + "/table.bin", records));
    ASSERT_TRUE(blackbox::write_file(src + "/notes.txt", prose(30000, 3)));
    std::map<std::string, size_t> size;
    for (const char* sw : {"-c2", "-c2-", "-c2e-", "-c2d-"}) {
        // The switch is part of the archive and directory names, so the rounds do not disturb each
        // other and nothing has to be removed between them.
        std::string arc = dir / (std::string("v") + sw + ".koz");
        RunResult a = koz({"a", "-m3", sw, "-std", arc, "*"}, src);
        ASSERT_EQ(a.exit_code, 0) << sw << "\n" << both(a);
        size[sw] = blackbox::read_file(arc).value_or("").size();
        std::string out = dir / (std::string("out") + sw);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        RunResult x = dekoz({"x", "-y", arc}, out);
        ASSERT_EQ(x.exit_code, 0) << sw << "\n" << both(x);
        EXPECT_TRUE(same_tree(src, out)) << sw;
        // koz has a test command of its own, so the archive is checked by both programs.
        RunResult t = koz({"t", "-std", arc}, src);
        EXPECT_EQ(t.exit_code, 0) << sw << "\n" << both(t);
    }
    // Each size is compared with the run that has every technique on, so a technique that is
    // accepted but has no effect makes its line fail.
    EXPECT_LT(size["-c2"], size["-c2-"]);
    EXPECT_LT(size["-c2"], size["-c2e-"]); // the EXE technique pays on the program
    EXPECT_LT(size["-c2"], size["-c2d-"]); // the DELTA technique on the table
}

TEST(KozAddRoundTrip, V20SoundAndPicturesWithTheirSwitches) {
    // A 16-bit stereo wave file and a grey portable graymap: v2.0 on, solid, and with SOUND or
    // PIC off; every byte comes back from dekoz x and koz t, and each technique pays.
    ScratchDir dir;
    std::string src = dir / "src";
    std::string wave = "RIFF";
    // Appends the n low bytes of v, lowest first, as the RIFF format wants them: put(s, 0x1234, 2)
    // adds 0x34 and then 0x12.
    auto put = [](std::string& s, uint32_t v, int n) {
        for (int k = 0; k < n; k++) s.push_back(char(v >> (8 * k)));
    };
    const uint32_t frames = 30000;
    // The RIFF size counts everything after its own field. A frame is two channels of 2 bytes, so
    // 30000 frames are 120000 bytes, and with 36 bytes of remaining header the field holds 120036.
    put(wave, 36 + frames * 4, 4);
    wave += "WAVEfmt ";
    // Some of these words hold two 16-bit fields, the first in the low half. In order: a format
    // chunk of 16 bytes; PCM (1) with 2 channels; 22050 frames a second; 88200 bytes a second; 4
    // bytes a frame with 16 bits a sample.
    for (uint32_t v : {16u, 1u | 2u << 16, 22050u, 22050u * 4, 4u | 16u << 16}) put(wave, v, 4);
    wave += "data";
    put(wave, frames * 4, 4);
    // From here to the end of the test this variable hides the function noise().
    uint32_t noise = 1;
    for (uint32_t i = 0; i < frames; i++) {
        for (int c = 0; c < 2; c++) {
            noise = noise * 1103515245u + 12345u;
            // The second channel has twice the frequency of the first. The sum stays between -9000
            // and 9199 and so fits a signed 16-bit sample.
            const int v = int(9000 * std::sin(i * 0.02 * (c + 1)) + (noise >> 16) % 200);
            // The conversion wraps a negative sample modulo 2^32, and its two low bytes are then
            // the two's complement form that the file needs.
            put(wave, uint32_t(v), 2);
        }
    }
    // The header of a binary graymap: 400 columns, 150 rows, highest value 255. Exactly 60000
    // bytes, one per pixel and row by row, have to follow.
    std::string pgm = "P5\n400 150\n255\n";
    for (int y = 0; y < 150; y++)
        for (int x = 0; x < 400; x++) {
            noise = noise * 1103515245u + 12345u;
            // The value stays between 128 - 50 - 30 = 48 and 128 + 50 + 30 + 6 = 214, so it never
            // leaves the range of one byte.
            pgm.push_back(char(128 + 50 * std::sin(x * 0.03) + 30 * std::cos(y * 0.05) +
                               int((noise >> 16) % 7)));
        }
    ASSERT_TRUE(blackbox::write_file(src + "/tone.wav", wave));
    ASSERT_TRUE(blackbox::write_file(src + "/photo.pgm", pgm));
    ASSERT_TRUE(blackbox::write_file(src + "/notes.txt", prose(20000, 5)));
    std::map<std::string, size_t> size;
    // The solid round, "-s", is there for its round trip only; its size is recorded but not
    // compared below.
    for (const char* sw : {"-c2", "-s", "-c2s-", "-c2p-"}) {
        std::string arc = dir / (std::string("v") + sw + ".koz");
        RunResult a = koz({"a", "-m5", sw, "-std", arc, "*"}, src);
        ASSERT_EQ(a.exit_code, 0) << sw << "\n" << both(a);
        size[sw] = blackbox::read_file(arc).value_or("").size();
        std::string out = dir / (std::string("out") + sw);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        RunResult x = dekoz({"x", "-y", arc}, out);
        ASSERT_EQ(x.exit_code, 0) << sw << "\n" << both(x);
        EXPECT_TRUE(same_tree(src, out)) << sw;
        RunResult t = koz({"t", "-std", arc}, src);
        EXPECT_EQ(t.exit_code, 0) << sw << "\n" << both(t);
    }
    EXPECT_LT(size["-c2"], size["-c2s-"]); // the SOUND technique pays on the wave file
    EXPECT_LT(size["-c2"], size["-c2p-"]); // the PIC technique on the graymap
}

TEST(KozAdd, UpdateWithNothingNewerLeavesTheArchiveByteIdentical) {
    ScratchDir dir;
    make_tree(dir / "src");
    std::string arc = dir / "u.koz";
    ASSERT_EQ(koz({"a", "-r", "-std", arc, "*"}, dir / "src").exit_code, 0);
    // The whole file is kept, main header included. As that header holds the time of the run, an
    // archive written anew with the same entries could still differ.
    auto before = blackbox::read_file(arc);
    for (const char* command : {"u", "f"}) {
        RunResult r = koz({command, "-r", "-std", arc, "*"}, dir / "src");
        EXPECT_EQ(r.exit_code, 0) << command << "\n" << both(r);
        EXPECT_EQ(blackbox::read_file(arc), before) << command;
        EXPECT_NE(r.out.find("updating archive"), std::string::npos) << command;
        // Neither the summary nor any "  adding" line may appear, because no file was taken.
        EXPECT_EQ(r.out.find("added:"), std::string::npos) << command << "\n" << r.out;
        EXPECT_EQ(r.out.find("  adding"), std::string::npos) << command;
    }
}

TEST(KozAdd, FreshenReplacesOlderEntriesAndNeverAdds) {
    ScratchDir dir;
    std::string src = dir / "src";
    ASSERT_TRUE(blackbox::write_file(src + "/a.txt", "version one"));
    ASSERT_TRUE(blackbox::write_file(src + "/b.txt", "bee"));
    set_mtime(src + "/a.txt", 1300000000);
    std::string arc = dir / "f.koz";
    ASSERT_EQ(koz({"a", "-std", arc, "*"}, src).exit_code, 0);
    ASSERT_TRUE(blackbox::write_file(src + "/a.txt", "version two"));
    // 400 seconds later than the archived version, so f must treat the entry as older.
    set_mtime(src + "/a.txt", 1300000400);
    ASSERT_TRUE(blackbox::write_file(src + "/new.txt", "not in the archive"));
    RunResult r = koz({"f", "-std", arc, "*"}, src);
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_NE(r.out.find("  deleting a.txt"), std::string::npos) << r.out;
    // The 11 bytes are the length of "version two". One file shows that neither the unchanged
    // b.txt nor new.txt was taken.
    EXPECT_NE(r.out.find("added: 1 files, totaling 11 bytes"), std::string::npos) << r.out;
    std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(dekoz({"x", "-y", arc}, out).exit_code, 0);
    EXPECT_EQ(blackbox::list_files(out), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(blackbox::read_file(out + "/a.txt"), "version two");
}

TEST(KozAdd, ARefusedOverwriteLeavesTheArchiveUnchanged) {
    ScratchDir dir;
    std::string src = dir / "src";
    ASSERT_TRUE(blackbox::write_file(src + "/a.txt", "original"));
    std::string arc = dir / "r.koz";
    ASSERT_EQ(koz({"a", "-std", arc, "a.txt"}, src).exit_code, 0);
    auto before = blackbox::read_file(arc);
    ASSERT_TRUE(blackbox::write_file(src + "/a.txt", "changed"));
    // Without -y koz has to ask before it replaces the entry, and the input answers no.
    RunResult r = koz({"a", "-std", arc, "a.txt"}, src, "n");
    EXPECT_EQ(r.exit_code, 255) << both(r);
    EXPECT_NE(r.out.find("Copying:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("File already exists:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Overwrite a.txt?"), std::string::npos) << r.out;
    EXPECT_NE(both(r).find("User break"), std::string::npos) << both(r);
    // By the time of the question koz has already begun "Copying:", so this shows that the refusal
    // also undoes work in progress.
    EXPECT_EQ(blackbox::read_file(arc), before);

    // Answered yes, the entry is replaced.
    r = koz({"a", "-std", arc, "a.txt"}, src, "y");
    EXPECT_EQ(r.exit_code, 0) << both(r);
    std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(dekoz({"x", "-y", arc}, out).exit_code, 0);
    EXPECT_EQ(blackbox::read_file(out + "/a.txt"), "changed");
}

TEST(KozAdd, MoveOfTwoFilesWithTheSameNameUnderExcludePathsDeletesNothing) {
    ScratchDir dir;
    std::string src = dir / "src";
    ASSERT_TRUE(blackbox::write_file(src + "/one/x.txt", "first"));
    ASSERT_TRUE(blackbox::write_file(src + "/two/x.txt", "second"));
    std::string arc = dir / "m.koz";
    // -ep drops the directories from the stored names, so one/x.txt and two/x.txt would both
    // become x.txt.
    RunResult r = koz({"m", "-ep", "-r", "-std", arc, "*"}, src);
    EXPECT_EQ(r.exit_code, 10) << both(r);
    EXPECT_NE(r.err.find("Error excluding paths: two or more"), std::string::npos) << both(r);
    EXPECT_NE(r.err.find("specified files have the same name."), std::string::npos);
    EXPECT_EQ(blackbox::read_file(src + "/one/x.txt"), "first");
    EXPECT_EQ(blackbox::read_file(src + "/two/x.txt"), "second");
    // The clash must be found before anything is written: storing just one of the two and deleting
    // both would lose data.
    EXPECT_FALSE(blackbox::file_exists(arc));
}

TEST(KozAdd, MoveDeletesTheArchivedFiles) {
    ScratchDir dir;
    std::string src = dir / "src";
    ASSERT_TRUE(blackbox::write_file(src + "/docs/a.txt", prose(3000, 3)));
    ASSERT_TRUE(blackbox::write_file(src + "/docs/sub/b.txt", "bee"));
    ASSERT_TRUE(blackbox::write_file(src + "/stay.txt", "not named"));
    std::string arc = dir / "m.koz";
    RunResult r = koz({"m", "-r", "-std", arc, "docs"}, src);
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_NE(r.out.find("Deleting docs/a.txt"), std::string::npos) << r.out;
    // The whole directory has to go, with the subdirectory that the move emptied, and not just the
    // files in it.
    EXPECT_FALSE(blackbox::file_exists(src + "/docs"));
    EXPECT_TRUE(blackbox::file_exists(src + "/stay.txt"));
    std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(dekoz({"x", "-y", arc}, out).exit_code, 0);
    EXPECT_EQ(blackbox::list_files(out),
              (std::vector<std::string>{"docs/a.txt", "docs/sub/b.txt"}));
}

TEST(KozAdd, AppendingToASolidArchiveThenExtractingOnlyTheNewFile) {
    ScratchDir dir;
    std::string src = dir / "src";
    // Noise does not compress by itself, so a second copy can only become small through a match
    // with the first.
    std::string shared = noise(50000, 17);
    ASSERT_TRUE(blackbox::write_file(src + "/first.bin", shared + prose(30000, 4)));
    ASSERT_TRUE(blackbox::write_file(src + "/second.txt", prose(40000, 5)));
    std::string arc = dir / "s.koz";
    ASSERT_EQ(koz({"a", "-s", "-std", arc, "*"}, src).exit_code, 0);
    // The new file repeats data of the first one: coded against the primed window.
    std::string added = prose(10000, 6) + shared;
    ASSERT_TRUE(blackbox::write_file(src + "/new.bin", added));
    RunResult r = koz({"a", "-s", "-std", arc, "new.bin"}, src);
    ASSERT_EQ(r.exit_code, 0) << both(r);
    // Appending to a solid archive has to go through the old entries first, because the new data
    // may refer back to theirs.
    EXPECT_NE(r.out.find("  analyzing first.bin"), std::string::npos) << r.out;

    std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // Only new.bin is asked for, but its data can refer to first.bin. dekoz must therefore decode
    // the earlier entries without writing them, and the list below shows that they do not appear.
    RunResult x = dekoz({"x", "-y", arc, "new.bin"}, out);
    ASSERT_EQ(x.exit_code, 0) << both(x);
    EXPECT_EQ(blackbox::list_files(out), (std::vector<std::string>{"new.bin"}));
    EXPECT_EQ(blackbox::read_file(out + "/new.bin"), added);
    RunResult t = dekoz({"t", arc}, out);
    EXPECT_EQ(t.exit_code, 0) << both(t);
    // The three are first.bin, second.txt and new.bin: the append must leave the old entries
    // intact as well.
    EXPECT_NE(t.out.find("tested: 3 files"), std::string::npos) << t.out;
}

TEST(KozAdd, ExitCodesAndTexts) {
    ScratchDir dir;
    std::string src = dir / "src";
    ASSERT_TRUE(blackbox::write_file(src + "/a.txt", "a"));
    std::string arc = dir / "e.koz";
    // Nothing matches: a fails, u and f do not.
    RunResult r = koz({"a", "-std", arc, "nothing*"}, src);
    // A mask without a match is an error for a, and no empty archive may be created. The same mask
    // gives exit code 0 with u further down, where the archive exists.
    EXPECT_EQ(r.exit_code, 2) << both(r);
    EXPECT_NE(r.err.find("No files specified."), std::string::npos) << both(r);
    EXPECT_FALSE(blackbox::file_exists(arc));
    ASSERT_EQ(koz({"a", "-std", arc, "a.txt"}, src).exit_code, 0);
    EXPECT_EQ(koz({"u", "-std", arc, "nothing*"}, src).exit_code, 0);
    // Freshen needs an archive.
    r = koz({"f", "-std", dir / "missing", "*"}, src);
    EXPECT_EQ(r.exit_code, 5) << both(r);
    EXPECT_NE(r.err.find("Could not open archive for update"), std::string::npos) << both(r);
    // The summary line of an add.
    r = koz({"a", "-std", "-m0", dir / "new", "a.txt"}, src);
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_NE(r.out.find("creating archive"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  adding a.txt"), std::string::npos) << r.out;
    // With -m0 the data is stored as it is, so the single byte of a.txt counts as 1 both before
    // and after.
    EXPECT_NE(r.out.find("added: 1 files, totaling 1 bytes (compressed 1)"), std::string::npos)
        << r.out;
    // The command named the archive without an ending, and koz added ".koz".
    EXPECT_TRUE(blackbox::file_exists(dir / "new.koz"));
}

} // namespace
