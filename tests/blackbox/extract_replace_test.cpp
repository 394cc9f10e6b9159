// Replacing existing files and files that cannot be decoded, seen from outside: dekoz and koz
// extracting over existing files keep each one as it was when the new file fails (a wrong
// password, an unknown method, a write error), leave no temporary behind and replace a
// symbolic link itself; a file compressed with an unknown method (technique or SOUND block)
// is reported for itself, the rest of the archive is still processed and the run ends with
// exit code 10; in a solid archive the compressed files after it are reported too and not
// written, while stored ones still extract.
#include "common/crc.h"
#include "fixtures/archive_builder.h"
#include "fixtures/blackbox.h"
#include "fixtures/test_bit_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using blackbox::count_of;
using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;
using koz_test::ArchiveBuilder;
using koz_test::FileSpec;
using koz_test::MainSpec;

const std::string kKoz = KOZ_BINARY_DIR "/koz";
const std::string kDekoz = KOZ_BINARY_DIR "/dekoz";

RunResult run(const std::string& program, std::vector<std::string> args, const std::string& cwd) {
    return blackbox::run_isolated(program, std::move(args), cwd, "",
                                  blackbox::RunOptions{}.timeout_ms, false);
}

std::string content(const std::string& path) {
    return blackbox::read_file(path).value_or("<missing>");
}

// True when any name in `dir` is one of the extractor's temporaries.
bool has_temporary(const std::string& dir) {
    for (const std::string& name : blackbox::list_files(dir))
        if (name.find("$$$KOZ") != std::string::npos) return true;
    return false;
}

// An LZ77 file of literals only.
FileSpec packed_file(const std::string& name) {
    testbits::LzStreamWriter lz;
    lz.begin_block();
    lz.literals({'l', 'z'});
    lz.end_block();
    FileSpec f;
    f.name = name;
    f.data = lz.finish();
    f.unpacked = 2;
    f.crc = crc_of("lz", 2);
    f.technique = 1;
    f.parameter = 5;
    return f;
}

// before, odd (technique 7), snd (technique 5), packed (LZ77), after.
ArchiveBuilder undecodable_archive(bool solid) {
    FileSpec odd;
    odd.name = "odd";
    odd.data = koz_test::to_bytes("data");
    odd.technique = 7;
    FileSpec snd = odd;
    snd.name = "snd";
    snd.technique = 5;
    MainSpec m;
    if (solid) m.flags = MAIN_SOLID;
    ArchiveBuilder b;
    b.main_header(m)
        .stored_file("before", "b")
        .file(odd)
        .file(snd)
        .file(packed_file("packed"))
        .stored_file("after", "a");
    return b;
}

TEST(ExtractUndecodable, ReportedForEachFileAndTheRestIsProcessed) {
    struct Case {
        const char* label;
        std::string program;
        std::vector<std::string> command; // before the archive name
        bool solid;
        bool extract;
    } cases[] = {
        {"dekoz x", kDekoz, {"x", "-y"}, false, true},
        {"koz x", kKoz, {"x", "-y", "-std"}, false, true},
        {"dekoz t", kDekoz, {"t"}, false, false},
        {"dekoz x solid", kDekoz, {"x", "-y"}, true, true},
        {"koz t solid", kKoz, {"t", "-std"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        ASSERT_TRUE(undecodable_archive(c.solid).write(dir / "u.koz"));
        std::string out = dir / "out";
        ASSERT_TRUE(blackbox::write_file(out + "/odd", "old odd"));
        std::vector<std::string> args = c.command;
        args.push_back(dir / "u.koz");
        RunResult r = run(c.program, args, out);
        EXPECT_EQ(r.exit_code, 10) << both(r);
        // odd and snd, and in the solid archive also packed, which depends on them; the
        // stored file after them needs no dictionary.
        EXPECT_EQ(count_of(both(r), "File compressed with unknown method."), c.solid ? 3u : 2u)
            << both(r);
        EXPECT_EQ(count_of(both(r), "Decompression not possible."), c.solid ? 3u : 2u);
        EXPECT_EQ(content(out + "/odd"), "old odd");
        EXPECT_FALSE(blackbox::file_exists(out + "/snd"));
        std::vector<std::string> files = {"odd"};
        if (c.extract)
            files = c.solid ? std::vector<std::string>{"after", "before", "odd"}
                            : std::vector<std::string>{"after", "before", "odd", "packed"};
        EXPECT_EQ(blackbox::list_files(out), files);
        if (c.extract) {
            EXPECT_EQ(content(out + "/after"), "a");
        }
        if (c.extract && !c.solid) {
            EXPECT_EQ(content(out + "/packed"), "lz");
        }
        EXPECT_NE(r.out.find(c.solid ? ": 2 files" : ": 3 files"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("CRC-check error"), std::string::npos);
    }
}

// An encrypted archive made by koz; extracting it with a wrong password over existing files
// keeps them as they were.
TEST(ExtractReplace, WrongPasswordKeepsTheExistingFiles) {
    ScratchDir dir;
    std::string src = dir / "src";
    ASSERT_TRUE(blackbox::write_file(src + "/one.txt", std::string(70000, 'o')));
    ASSERT_TRUE(blackbox::write_file(src + "/two.txt", "two"));
    RunResult r = run(kKoz, {"a", "-std", "-psecret", dir / "e.koz", "*"}, src);
    ASSERT_EQ(r.exit_code, 0) << both(r);
    std::string out = dir / "out";
    ASSERT_TRUE(blackbox::write_file(out + "/one.txt", "my one"));
    ASSERT_TRUE(blackbox::write_file(out + "/two.txt", "my two"));
    for (const std::string& program : {kDekoz, kKoz}) {
        std::vector<std::string> args = {"x", "-y", "-pwrong", dir / "e.koz", "one.txt"};
        if (program == kKoz) args.insert(args.begin() + 1, "-std");
        r = run(program, args, out);
        EXPECT_EQ(r.exit_code, 9) << both(r);
        EXPECT_NE(both(r).find("Password might be incorrect."), std::string::npos) << both(r);
        EXPECT_EQ(content(out + "/one.txt"), "my one");
        EXPECT_EQ(content(out + "/two.txt"), "my two");
        EXPECT_FALSE(has_temporary(out));
    }
    // The right password replaces them.
    r = run(kDekoz, {"x", "-y", "-psecret", dir / "e.koz"}, out);
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_EQ(content(out + "/one.txt"), std::string(70000, 'o'));
    EXPECT_EQ(content(out + "/two.txt"), "two");
}

// A file-size limit makes the write fail half-way: the existing file stays, the temporary
// goes (the limit set by a shell in front of the program).
TEST(ExtractReplace, WriteErrorKeepsTheExistingFile) {
    ScratchDir dir;
    ArchiveBuilder b;
    b.main_header().stored_file("big", std::string(100000, 'z'));
    ASSERT_TRUE(b.write(dir / "w.koz"));
    std::string out = dir / "out";
    ASSERT_TRUE(blackbox::write_file(out + "/big", "old big"));
    RunResult r = run(
        "/bin/sh", {"-c", "ulimit -f 16 && exec \"$0\" x -y \"$1\"", kDekoz, dir / "w.koz"}, out);
    EXPECT_EQ(r.exit_code, 6) << both(r);
    EXPECT_NE(r.err.find("Error while writing"), std::string::npos) << both(r);
    EXPECT_EQ(content(out + "/big"), "old big");
    EXPECT_EQ(blackbox::list_files(out), std::vector<std::string>{"big"});
}

// A symbolic link at the destination is replaced itself, also when it dangles or points to a
// file outside; its target never changes.
TEST(ExtractReplace, SymbolicLinkAtTheDestinationIsReplacedItself) {
    ScratchDir dir;
    ArchiveBuilder b;
    b.main_header().stored_file("link", "new").stored_file("dangling", "new too");
    ASSERT_TRUE(b.write(dir / "s.koz"));
    std::string out = dir / "out";
    ASSERT_TRUE(blackbox::write_file(dir / "target", "precious"));
    ASSERT_TRUE(blackbox::write_file(out + "/.keep", ""));
    ASSERT_EQ(::symlink((dir / "target").c_str(), (out + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (out + "/dangling").c_str()), 0);
    RunResult r = run(kDekoz, {"x", "-y", dir / "s.koz"}, out);
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_EQ(content(dir / "target"), "precious");
    EXPECT_FALSE(blackbox::file_exists(dir / "nowhere"));
    for (const char* name : {"link", "dangling"}) {
        struct stat st;
        ASSERT_EQ(::lstat((out + "/" + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    }
    EXPECT_EQ(content(out + "/link"), "new");
    EXPECT_EQ(content(out + "/dangling"), "new too");
}

} // namespace
