// koz d, k, cm, cf and cw from the outside: deleting from solid and non-solid archives (the
// rest extracts byte for byte through dekoz), the entries a delete or a replacement repacks
// in a solid archive keeping their size and technique, a delete that matches nothing, the refusals
// of a locked archive, the lock changing nothing but its flag, comments from a file, a pipe and the
// console, cw onto an existing file and a symbolic link, and an SFX module in front kept by every
// rewrite.
#include "fixtures/blackbox.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;

const std::string kKoz = KOZ_BINARY_DIR "/koz";
const std::string kDekoz = KOZ_BINARY_DIR "/dekoz";

RunResult run(const std::string& program, std::vector<std::string> args, const std::string& cwd,
              const std::string& input = "") {
    return blackbox::run_isolated(program, std::move(args), cwd, input,
                                  blackbox::RunOptions{}.timeout_ms, false);
}
RunResult koz(std::vector<std::string> args, const std::string& cwd,
              const std::string& input = "") {
    args.insert(args.begin() + 1, "-std");
    return run(kKoz, std::move(args), cwd, input);
}
RunResult dekoz(std::vector<std::string> args, const std::string& cwd) {
    return run(kDekoz, std::move(args), cwd);
}
std::string text(size_t n, uint32_t seed) {
    static const char* const words[] = {"delete", "entry", "solid", "window", "repack",
                                        "header", "lock",  "note",  "match",  "stream"};
    std::string s;
    while (s.size() < n) {
        seed = seed * 1103515245u + 12345u;
        s += words[(seed >> 16) % 10];
        s += (seed & 0x300) ? " " : "\n";
    }
    s.resize(n);
    return s;
}

struct Fixture {
    ScratchDir dir;
    std::string src = dir / "src";
    std::string arc = dir / "arc.koz";
    const std::vector<std::string> names{"one.txt", "two.txt", "three.txt", "four.dat"};

    explicit Fixture(bool solid) {
        for (size_t i = 0; i < names.size(); i++)
            EXPECT_TRUE(blackbox::write_file(src + "/" + names[i], text(20000 + 7000 * i, i)));
        RunResult a = koz({"a", solid ? "-s" : "-s-", arc, "*"}, src);
        EXPECT_EQ(a.exit_code, 0) << both(a);
    }
    std::string bytes() const { return blackbox::read_file(arc).value_or(""); }
    // Extracts into a fresh directory and returns its files.
    std::vector<std::string> extract_and_compare() {
        std::string out = dir / "out";
        blackbox::remove_tree(out);
        mkdir(out.c_str(), 0755);
        RunResult x = dekoz({"x", "-y", arc}, out);
        EXPECT_EQ(x.exit_code, 0) << both(x);
        std::vector<std::string> files = blackbox::list_files(out);
        for (const std::string& f : files)
            EXPECT_EQ(blackbox::read_file(out + "/" + f), blackbox::read_file(src + "/" + f)) << f;
        return files;
    }
};

time_t mtime_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtime;
}
void set_mtime(const std::string& path, time_t t) {
    timeval tv[2] = {{t, 0}, {t, 0}};
    utimes(path.c_str(), tv);
}

class KozDelete : public ::testing::TestWithParam<bool> {};

TEST_P(KozDelete, DropsMatchingEntriesAndTheRestExtracts) {
    bool solid = GetParam();
    Fixture f(solid);
    // The first entry of the solid order (".dat" before ".txt"), then one in the middle.
    RunResult d = koz({"d", f.arc, "four.dat"}, f.dir.path());
    ASSERT_EQ(d.exit_code, 0) << both(d);
    EXPECT_NE(d.out.find("deleting four.dat"), std::string::npos) << d.out;
    EXPECT_EQ(d.out.find("repacking") != std::string::npos, solid) << d.out;
    EXPECT_EQ(f.extract_and_compare(),
              (std::vector<std::string>{"one.txt", "three.txt", "two.txt"}));

    d = koz({"d", f.arc, "t*.txt"}, f.dir.path());
    ASSERT_EQ(d.exit_code, 0) << both(d);
    EXPECT_EQ(f.extract_and_compare(), (std::vector<std::string>{"one.txt"}));
    RunResult t = dekoz({"t", f.arc}, f.dir.path());
    EXPECT_EQ(t.exit_code, 0) << both(t);
    // The archive is still solid, and so is its repacked entry (the first after the main
    // header): MAIN_SOLID and FILE_SOLID are the top bits of the flags at offset 5.
    std::string b = f.bytes();
    ASSERT_GT(b.size(), 64u);
    size_t first = 4 + (uint8_t(b[2]) | uint8_t(b[3]) << 8);
    EXPECT_EQ((uint8_t(b[6]) & 0x80) != 0, solid);
    EXPECT_EQ((uint8_t(b[first + 6]) & 0x80) != 0, solid);
}

TEST_P(KozDelete, NothingMatchedLeavesTheFileUntouched) {
    Fixture f(GetParam());
    set_mtime(f.arc, 1000000000);
    std::string before = f.bytes();
    RunResult d = koz({"d", f.arc, "absent.txt"}, f.dir.path());
    EXPECT_EQ(d.exit_code, 0) << both(d); // ERR_NO_FILES is cleared for d
    EXPECT_NE(both(d).find("No files specified."), std::string::npos) << both(d);
    EXPECT_EQ(f.bytes(), before);
    EXPECT_EQ(mtime_of(f.arc), 1000000000);
}

INSTANTIATE_TEST_SUITE_P(SolidAndNot, KozDelete, ::testing::Bool());

// The file entries of an archive's bytes, from the main header at offset 0 on: name, technique
// and packed size as stored (headers of type 1 with 32-bit sizes, or type 3 with 64-bit ones).
struct StoredEntry {
    uint8_t technique = 0;
    uint64_t packed = 0;
};
std::map<std::string, StoredEntry> stored_entries(const std::string& b) {
    auto u = [&](size_t at, size_t width) {
        uint64_t v = 0;
        for (size_t i = 0; i < width && at + i < b.size(); i++)
            v |= uint64_t(uint8_t(b[at + i])) << (8 * i);
        return v;
    };
    std::map<std::string, StoredEntry> entries;
    size_t pos = 0;
    while (pos + 7 <= b.size()) {
        uint8_t type = uint8_t(b[pos + 4]);
        uint16_t flags = uint16_t(u(pos + 5, 2));
        size_t wide = (flags & 0x0004) ? 8 : 4;
        uint64_t run = (flags & 0x0001) ? u(pos + 7, wide) : 0;
        if (type == 1 || type == 3) {
            size_t fields = type == 1 ? 27 : 35; // the technique byte
            size_t name = fields + 8;
            entries[b.substr(pos + name, size_t(u(pos + name - 2, 2)))] = {uint8_t(b[pos + fields]),
                                                                           run};
        }
        pos += 4 + size_t(u(pos + 2, 2)) + size_t(run);
    }
    return entries;
}

// A solid -m5 archive of corpus files (machine code, source and a slice of the spreadsheet,
// on which v2.0's DELTA blocks halve the size) behind a small text that sorts first: deleting
// that text, or replacing it, repacks every other entry with the operation's level,
// dictionary and v2.0 techniques, so each stays at about its size and keeps TECH_V20.
class KozSolidRepack : public ::testing::TestWithParam<const char*> {};

TEST_P(KozSolidRepack, KeepsTheOtherEntriesAtTheirSizeAndTechnique) {
    const std::string corpus = KOZ_SOURCE_DIR "/../shared/corpus/canterbury";
    auto sheet = blackbox::read_file(corpus + "/kennedy.xls");
    auto code = blackbox::read_file(corpus + "/sum");
    auto source = blackbox::read_file(corpus + "/fields.c");
    if (!sheet || !code || !source) GTEST_SKIP() << "no corpus at " << corpus;
    ScratchDir dir;
    std::string src = dir / "src";
    ASSERT_TRUE(blackbox::write_file(src + "/readme", text(5000, 9)));
    ASSERT_TRUE(blackbox::write_file(src + "/sum", *code));
    ASSERT_TRUE(blackbox::write_file(src + "/fields.c", *source));
    ASSERT_TRUE(blackbox::write_file(src + "/kennedy.xls", sheet->substr(0, 262144)));
    std::string arc = dir / "arc.koz";
    RunResult a = koz({"a", "-s", "-m5", arc, "*"}, src);
    ASSERT_EQ(a.exit_code, 0) << both(a);
    const auto before = stored_entries(blackbox::read_file(arc).value_or(""));
    ASSERT_EQ(before.size(), 4u);
    ASSERT_EQ(before.at("kennedy.xls").technique, 2);

    const std::string op = GetParam();
    RunResult r;
    if (op == "d") {
        r = koz({"d", "-m5", arc, "readme"}, dir.path());
    } else {
        ASSERT_TRUE(blackbox::write_file(src + "/readme", text(5000, 10)));
        set_mtime(src + "/readme", time(nullptr) + 100);
        r = koz({"u", "-m5", arc, "readme"}, src);
    }
    ASSERT_EQ(r.exit_code, 0) << both(r);
    EXPECT_EQ(blackbox::count_of(r.out, "repacking"), 3u) << r.out;
    const auto after = stored_entries(blackbox::read_file(arc).value_or(""));
    EXPECT_EQ(after.size(), op == "d" ? 3u : 4u);
    for (const char* name : {"sum", "fields.c", "kennedy.xls"}) {
        ASSERT_TRUE(after.count(name)) << name;
        EXPECT_EQ(after.at(name).technique, before.at(name).technique) << name;
        // Only the deleted text is gone from what the entry may refer to.
        EXPECT_LE(after.at(name).packed, before.at(name).packed * 103 / 100 + 64) << name;
    }

    std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    RunResult x = dekoz({"x", "-y", arc}, out);
    ASSERT_EQ(x.exit_code, 0) << both(x);
    for (const char* name : {"sum", "fields.c", "kennedy.xls"})
        EXPECT_EQ(blackbox::read_file(out + "/" + name), blackbox::read_file(src + "/" + name))
            << name;
}

INSTANTIATE_TEST_SUITE_P(DeleteAndReplace, KozSolidRepack, ::testing::Values("d", "u"));

TEST(KozLock, SetsOnlyTheFlagAndRefusesChangesAfterwards) {
    Fixture f(true);
    std::string before = f.bytes();
    RunResult k = koz({"k", f.arc}, f.dir.path());
    ASSERT_EQ(k.exit_code, 0) << both(k);
    EXPECT_NE(k.out.find("testing archive"), std::string::npos) << k.out;
    std::string locked = f.bytes();
    ASSERT_EQ(locked.size(), before.size());
    // Only the header check (bytes 0-1) and the flags (bytes 5-6) of the main header differ.
    for (size_t i = 0; i < before.size(); i++) {
        if (i != 0 && i != 1 && i != 5 && i != 6) {
            ASSERT_EQ(locked[i], before[i]) << i;
        }
    }
    EXPECT_NE(locked, before);

    k = koz({"k", f.arc}, f.dir.path());
    EXPECT_EQ(k.exit_code, 0) << both(k);
    EXPECT_NE(k.out.find("testing *LOCKED* archive"), std::string::npos) << k.out;
    EXPECT_EQ(f.bytes(), locked);

    ASSERT_TRUE(blackbox::write_file(f.dir / "c.txt", "comment"));
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"d", f.arc, "one.txt"},
             {"cm", "-zc.txt", f.arc},
             {"cf", "-zc.txt", f.arc},
             {"a", f.arc, "c.txt"},
         }) {
        RunResult r = koz(args, f.dir.path());
        EXPECT_EQ(r.exit_code, 10) << args[0] << "\n" << both(r);
        EXPECT_NE(both(r).find("Modify of locked archives impossible."), std::string::npos)
            << both(r);
        EXPECT_EQ(f.bytes(), locked) << args[0];
    }
    f.extract_and_compare();
}

TEST(KozComments, MainCommentFromFilePipeAndWrittenBack) {
    Fixture f(true);
    ASSERT_TRUE(blackbox::write_file(f.dir / "c.txt", "From a file\nsecond line"));
    RunResult c = koz({"cm", "-zc.txt", f.arc}, f.dir.path());
    ASSERT_EQ(c.exit_code, 0) << both(c);
    RunResult l = dekoz({"l", f.arc}, f.dir.path());
    EXPECT_NE(l.out.find("From a file"), std::string::npos) << l.out;

    // Typed through a pipe: Ctrl+Z ends it (the rest is not taken); a missing -z file asks.
    c = koz({"cm", "-zmissing.txt", f.arc}, f.dir.path(), "Typed\nin a pipe\x1aleft over");
    ASSERT_EQ(c.exit_code, 0) << both(c);
    EXPECT_NE(c.out.find("Main comment (Enter comment please, press CTRL+Z for end)"),
              std::string::npos)
        << c.out;
    RunResult w = koz({"cw", f.arc, "out.txt"}, f.dir.path());
    ASSERT_EQ(w.exit_code, 0) << both(w);
    EXPECT_EQ(blackbox::read_file(f.dir / "out.txt"), "Typed\nin a pipe");

    // The end of input ends a piped comment too; an empty one removes the comment.
    c = koz({"cm", f.arc}, f.dir.path(), "");
    ASSERT_EQ(c.exit_code, 0) << both(c);
    l = dekoz({"l", f.arc}, f.dir.path());
    EXPECT_EQ(l.out.find("Main comment"), std::string::npos) << l.out;
    f.extract_and_compare();
}

TEST(KozComments, FileCommentsAskedOnceForEveryMatch) {
    Fixture f(false);
    RunResult c = koz({"cf", f.arc, "*.txt"}, f.dir.path(), "same note\x1a");
    ASSERT_EQ(c.exit_code, 0) << both(c);
    EXPECT_EQ(blackbox::count_of(c.out, "Enter comment please"), 1u) << c.out;
    EXPECT_EQ(blackbox::count_of(c.out, "adding comment to"), 3u) << c.out;
    RunResult v = koz({"v", f.arc}, f.dir.path());
    EXPECT_EQ(blackbox::count_of(v.out, "same note"), 3u) << v.out;
    f.extract_and_compare();
}

TEST(KozComments, WriteCommentAsksAndNeverFollowsALink) {
    Fixture f(false);
    ASSERT_TRUE(blackbox::write_file(f.dir / "c.txt", "the comment"));
    ASSERT_EQ(koz({"cm", "-zc.txt", f.arc}, f.dir.path()).exit_code, 0);
    std::string before = f.bytes();

    ASSERT_TRUE(blackbox::write_file(f.dir / "exists.txt", "keep me"));
    RunResult w = koz({"cw", f.arc, "exists.txt"}, f.dir.path(), "n");
    EXPECT_EQ(w.exit_code, 0) << both(w);
    EXPECT_NE(w.out.find("Overwrite?"), std::string::npos) << w.out;
    EXPECT_EQ(blackbox::read_file(f.dir / "exists.txt"), "keep me");
    // A read-only file is confirmed a second time, as extraction does.
    ASSERT_EQ(chmod((f.dir / "exists.txt").c_str(), 0444), 0);
    w = koz({"cw", f.arc, "exists.txt"}, f.dir.path(), "yn");
    EXPECT_NE(w.out.find("is read-only, hidden or system-file."), std::string::npos) << w.out;
    EXPECT_EQ(blackbox::read_file(f.dir / "exists.txt"), "keep me");
    w = koz({"cw", f.arc, "exists.txt"}, f.dir.path(), "yy");
    EXPECT_EQ(w.exit_code, 0) << both(w);
    EXPECT_EQ(blackbox::read_file(f.dir / "exists.txt"), "the comment");

    ASSERT_TRUE(blackbox::write_file(f.dir / "target.txt", "secret"));
    ASSERT_EQ(symlink("target.txt", (f.dir / "link.txt").c_str()), 0);
    w = koz({"cw", "-y", f.arc, "link.txt"}, f.dir.path());
    EXPECT_EQ(w.exit_code, 0) << both(w);
    EXPECT_EQ(blackbox::read_file(f.dir / "target.txt"), "secret");
    struct stat st {};
    ASSERT_EQ(lstat((f.dir / "link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(blackbox::read_file(f.dir / "link.txt"), "the comment");

    w = koz({"cw", f.arc, "*.TXT"}, f.dir.path());
    EXPECT_EQ(w.exit_code, 8) << both(w);
    EXPECT_NE(both(w).find("Destination file for comment must not contain wildcards."),
              std::string::npos);
    EXPECT_FALSE(blackbox::file_exists(f.dir / "*.TXT"));
    EXPECT_EQ(f.bytes(), before); // cw never changes the archive
}

TEST(KozSfxModule, KeptByteForByteByEveryRewrite) {
    Fixture f(true);
    std::string module = "MZ" + text(3000, 77);
    std::string sfx = f.dir / "arc.exe";
    ASSERT_TRUE(blackbox::write_file(sfx, module + f.bytes()));
    ASSERT_TRUE(blackbox::write_file(f.dir / "c.txt", "sfx comment"));
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"cm", "-zc.txt", sfx},
             {"cf", "-zc.txt", sfx, "one.txt"},
             {"d", sfx, "four.dat"},
             {"k", sfx},
         }) {
        RunResult r = koz(args, f.dir.path());
        ASSERT_EQ(r.exit_code, 0) << args[0] << "\n" << both(r);
        std::string now = blackbox::read_file(sfx).value_or("");
        EXPECT_EQ(now.substr(0, module.size()), module) << args[0];
    }
    RunResult t = dekoz({"t", sfx}, f.dir.path());
    EXPECT_EQ(t.exit_code, 0) << both(t);
    EXPECT_NE(t.out.find("tested: 3 files"), std::string::npos) << t.out;
}

} // namespace

namespace {

TEST(KozDeleteBreak, ASignalDuringTheRewriteLeavesTheArchiveAsItWas) {
    ScratchDir dir;
    std::string src = dir / "src";
    ASSERT_TRUE(blackbox::write_file(src + "/a.dat", text(40000, 1)));
    ASSERT_TRUE(blackbox::write_file(src + "/b.txt", text(30000, 2)));
    ASSERT_TRUE(blackbox::write_file(src + "/c.txt", text(30000, 3)));
    ASSERT_EQ(chmod((src + "/b.txt").c_str(), 0444), 0);
    std::string arc = dir / "arc.koz";
    ASSERT_EQ(koz({"a", "-s", arc, "*"}, src).exit_code, 0);
    std::string before = blackbox::read_file(arc).value_or("");
    ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0700), 0);
    // a.dat goes first (the temporary archive is begun), then b.txt, read-only, is asked
    // about: the signal comes at that question.
    RunOptions o;
    o.args = {"d", "-std", arc, "*"};
    o.cwd = dir.path();
    o.env.emplace("XDG_CONFIG_HOME", dir / ".no-config");
    o.env.emplace("TMPDIR", dir / "tmp");
    o.signal_when_output_contains = "Delete it anyway?";
    for (int sig : {2, 15}) {
        o.signal = sig;
        RunResult r = blackbox::run_program(kKoz, o);
        EXPECT_FALSE(r.timed_out) << sig;
        EXPECT_EQ(r.exit_code, 255) << sig << "\n" << both(r);
        EXPECT_NE(r.out.find("creating temporary archive"), std::string::npos) << r.out;
        EXPECT_EQ(blackbox::read_file(arc), before) << sig;
        EXPECT_TRUE(blackbox::list_files(dir / "tmp").empty()) << sig;
        EXPECT_EQ(blackbox::list_files(dir.path()).size(), 4u) << sig; // arc.koz and src/*
    }
}

} // namespace
