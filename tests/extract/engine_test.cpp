// The extraction engine over archives built by the fixture builder: paths, hostile names,
// symbolic links in the way, overwrite and read-only answers, CRC mismatches, solid archives
// (a single file from the middle, "No" answers), multi-volume archives, empty files,
// directories, "e" name clashes, write failures, the password dialogue and wrong passwords of
// encrypted files, unknown-method files, breaks.
#include "extract/engine.h"

#include "cipher/password_cipher.h"

#include "codec/decode/lz_format.h"
#include "common/crc.h"
#include "extract_test_support.h"
#include "fixtures/archive_builder.h"
#include "fixtures/recording_interaction.h"
#include "fixtures/test_bit_writer.h"
#include "format/reader.h"
#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/process_state.h"

#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace koz_test;

namespace {

// Zero bytes inside the file are kept, so binary output can be compared as well as text.
std::string content_of(const std::string& path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// Every path below `root` (relative, "/" separators), directories with a trailing "/".
void walk_tree(const std::string& root, const std::string& rel, std::set<std::string>& out) {
    DIR* d = ::opendir((root + "/" + rel).c_str());
    // A directory that can't be opened adds nothing, so the tree of a missing root is empty too.
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string p = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link to a directory is listed without a
        // slash and is not descended into. With stat the walk would leave the root through such
        // links.
        if (::lstat((root + "/" + p).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            out.insert(p + "/");
            walk_tree(root, p, out);
        } else {
            out.insert(p);
        }
    }
    ::closedir(d);
}

std::set<std::string> tree(const std::string& root) {
    std::set<std::string> s;
    walk_tree(root, "", s);
    return s;
}

mode_t current_umask() {
    // The umask can be read only by setting a new one, so it is exchanged for a moment and put
    // back at once. It belongs to the whole process.
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

// Gives each test an empty output directory inside a temporary one and clears the process state
// before and after, since error_code() and crc_code are global and would leak into the next test.
// A test queues answers in rec, builds an archive with arc, calls run, and then looks at the
// files, the recorded calls and totals. settings keeps what a test puts in it from one run to the
// next; run itself sets only extract, no_paths and output_base.
class Engine : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_process_state();
        out = dir.file("out");
        ASSERT_TRUE(make_directory(out));
    }
    void TearDown() override { reset_process_state(); }

    // Builds the file list from `masks` and runs the operation.
    bool run(const std::string& archive, std::vector<std::string> masks = {}, bool extract = true,
             bool no_paths = false) {
        ArchiveReader reader;
        Selection sel;
        // With no masks nothing is added here, and the selection then covers the whole archive.
        for (const std::string& m : masks) sel.add_name(m, sel.masks);
        // A selection that can't be built counts as a failed run, and the engine is not started.
        if (!sel.build_selection(reader, archive, extract)) return false;
        settings.extract = extract;
        settings.no_paths = no_paths;
        settings.output_base = out;
        return extract_archive(reader, sel, archive, settings, totals);
    }
    std::string arc(const ArchiveBuilder& b, const std::string& name = "x.koz") {
        std::string p = dir.file(name);
        EXPECT_TRUE(b.write(p));
        return p;
    }

    RecordingInteraction rec;
    TempDir dir;
    // run passes this on as the output base, so a test can send its files elsewhere by assigning
    // it first.
    std::string out;
    ExtractSettings settings;
    ExtractTotals totals;
};

// Both kinds of slash separate components, and drive letters, server and share, leading
// separators, "." and ".." are dropped. ".." is removed and not resolved: "a\..\..\b" gives "a/b".
// A zero byte ends the name. With last_only just the last component is left, and a trailing
// separator does not make it empty: "dir\" gives "dir". A name with nothing left gives an empty
// string.
TEST(CleanOutputName, Table) {
    struct Case {
        std::string stored;
        bool last_only;
        std::string expected;
    };
    // The row with a zero byte passes its length of 9, because a string built from the pointer
    // alone would stop after "a".
    std::vector<Case> cases = {
        {"dir\\sub\\a.txt", false, "dir/sub/a.txt"},
        {"dir\\sub\\a.txt", true, "a.txt"},
        {"..\\..\\x", false, "x"},
        {"../../x", false, "x"},
        {"/etc/x", false, "etc/x"},
        {"\\etc\\x", false, "etc/x"},
        {"C:\\x", false, "x"},
        {"C:x", false, "x"},
        {"\\\\server\\share\\x", false, "x"},
        {"\\C:\\x", false, "x"},
        {"a\\..\\..\\b", false, "a/b"},
        {"a/./b//c\\", false, "a/b/c"},
        {std::string("a\0..\\..\\b", 9), false, "a"},
        {".\\.\\.", false, ""},
        {"..", true, ""},
        {"", false, ""},
        {"dir\\", true, "dir"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clean_output_name(c.stored, c.last_only), c.expected) << c.stored;
}

TEST_F(Engine, ExtractsWithPathsTimeAndMode) {
    // DOS times count in steps of two seconds, so an even second is needed for the stored time to
    // come back exactly.
    uint32_t t = dos_time(2001, 5, 17, 13, 45, 30);
    FileSpec f = stored_spec("dir\\sub\\a.txt", "hello world");
    f.time = t;
    ArchiveBuilder b;
    b.main_header().file(f).stored_file("top.txt", "top");
    ASSERT_TRUE(run(arc(b)));
    EXPECT_EQ(content_of(out + "/dir/sub/a.txt"), "hello world");
    EXPECT_EQ(content_of(out + "/top.txt"), "top");
    FileInfo info;
    ASSERT_TRUE(stat_path(out + "/dir/sub/a.txt", info));
    time_t expected;
    ASSERT_TRUE(unix_from_dos_time(t, expected));
    EXPECT_EQ(info.mtime, expected);
    // A new file gets 0666 less the umask, as 0644 under a umask of 022. The mask 07777 drops the
    // file type bits from the comparison.
    EXPECT_EQ(info.mode & 07777, 0666 & ~current_umask());
    EXPECT_EQ(totals.files, 2u);
    // 11 bytes of "hello world" and 3 of "top".
    EXPECT_EQ(totals.unpacked, 14u);
    EXPECT_EQ(totals.crc_errors, 0u);
    EXPECT_EQ(rec.count("result_mark"), 2u);
    EXPECT_TRUE(rec.has("status", "extracting"));
    EXPECT_EQ(rec.operation_title, "Extract");
}

TEST_F(Engine, HostileNamesNeverLeaveTheBase) {
    // The output directory lies two levels below the temporary one, so a name that climbs one or
    // two levels lands where the tree check below still sees it.
    std::string base = dir.file("work");
    ASSERT_TRUE(make_directory(base));
    // The directory made by SetUp stays behind unused. The check allows "out/" itself but nothing
    // in it.
    out = base + "/out";
    ASSERT_TRUE(make_directory(out));
    ArchiveBuilder b;
    b.main_header();
    std::vector<std::string> names = hostile_names();
    for (size_t i = 0; i < names.size(); i++) b.stored_file(names[i], "n" + std::to_string(i));
    b.stored_file("ok.txt", "fine");
    settings.overwrite = true; // several names clean to the same path
    ASSERT_TRUE(run(arc(b)));
    // Nothing was written outside the output directory.
    for (const std::string& p : tree(dir.path()))
        EXPECT_TRUE(p == "x.koz" || p == "out/" || p == "work/" || p.rfind("work/out/", 0) == 0)
            << p;
    // Cleaning a name does not mean refusing it: the files still come out, under what is left of
    // their names.
    std::set<std::string> inside = tree(out);
    EXPECT_TRUE(inside.count("x"));
    EXPECT_TRUE(inside.count("etc/x"));
    EXPECT_TRUE(inside.count("a/b"));
    EXPECT_EQ(content_of(out + "/ok.txt"), "fine");
}

// One link leads to a file and one to a directory, both at names the archive wants to write. With
// overwriting on, the link itself has to be replaced; writing through it would change "precious"
// or put something into tdir.
TEST_F(Engine, SymlinkInTheWayIsNotFollowed) {
    std::string target = dir.file("target");
    ASSERT_TRUE(write_file(target, to_bytes("precious")));
    ASSERT_EQ(::symlink(target.c_str(), (out + "/link.txt").c_str()), 0);
    std::string target_dir = dir.file("tdir");
    ASSERT_TRUE(make_directory(target_dir));
    ASSERT_EQ(::symlink(target_dir.c_str(), (out + "/dlink").c_str()), 0);
    ArchiveBuilder b;
    b.main_header().stored_file("link.txt", "new").stored_file("dlink", "file");
    settings.overwrite = true;
    ASSERT_TRUE(run(arc(b)));
    EXPECT_EQ(content_of(target), "precious");
    FileInfo info;
    // With false, stat_path looks at the name itself and not at what a link points to, which is
    // what makes is_symlink meaningful here.
    ASSERT_TRUE(stat_path(out + "/link.txt", info, false));
    EXPECT_FALSE(info.is_symlink);
    EXPECT_EQ(content_of(out + "/link.txt"), "new");
    ASSERT_TRUE(stat_path(out + "/dlink", info, false));
    EXPECT_TRUE(info.is_regular);
    EXPECT_TRUE(is_directory(target_dir));
    EXPECT_TRUE(tree(target_dir).empty());
}

// A link to a directory outside, planted where the stored names need a directory, is never
// gone through: the files below it fail, and nothing reaches the link's target.
TEST_F(Engine, SymlinkedDirectoryOnThePathIsNotFollowed) {
    std::string target_dir = dir.file("tdir");
    ASSERT_TRUE(make_directory(target_dir));
    ASSERT_EQ(::symlink(target_dir.c_str(), (out + "/sub").c_str()), 0);
    struct Case {
        std::string name;
        bool directory;
    };
    // The rows are a file right below the link, a file that needs one more directory below it, a
    // directory entry with the link's own name, and a directory entry below it.
    for (const Case& c : std::vector<Case>{
             {"sub\\f", false}, {"sub\\deeper\\g", false}, {"sub", true}, {"sub\\deeper", true}}) {
        // Without the reset, the error code of the row before could satisfy this row's check.
        reset_process_state();
        ArchiveBuilder b;
        b.main_header();
        if (c.directory)
            b.directory(c.name);
        else
            b.stored_file(c.name, "data");
        settings.overwrite = true;
        bool ok = run(arc(b));
        EXPECT_TRUE(tree(target_dir).empty()) << c.name;
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(error_code(), ERR_OPEN) << c.name;
        FileInfo info;
        ASSERT_TRUE(stat_path(out + "/sub", info, false));
        EXPECT_TRUE(info.is_symlink) << c.name; // not removed either
    }
    // The output base itself may be reached through a link.
    reset_process_state();
    // The rule covers only the components that come from stored names. Here the link is part of
    // the base the caller chose, so it is followed and the file arrives in tdir.
    out += "/sub";
    ArchiveBuilder b;
    b.main_header().stored_file("in\\base.txt", "ok");
    ASSERT_TRUE(run(arc(b)));
    EXPECT_EQ(content_of(target_dir + "/in/base.txt"), "ok");
}

TEST_F(Engine, OverwriteAnswers) {
    for (const char* n : {"a", "b", "c", "d"})
        ASSERT_TRUE(write_file(out + "/" + n, to_bytes("old")));
    ArchiveBuilder b;
    b.main_header()
        .stored_file("a", "new")
        .stored_file("b", "new")
        .stored_file("c", "new")
        .stored_file("d", "new")
        .stored_file("e", "new");
    // No keeps a, Yes replaces b, Always replaces c and d without asking again.
    rec.query_answers = {ANSWER_NO, ANSWER_YES, ANSWER_ALWAYS};
    ASSERT_TRUE(run(arc(b)));
    EXPECT_EQ(content_of(out + "/a"), "old");
    EXPECT_EQ(content_of(out + "/b"), "new");
    EXPECT_EQ(content_of(out + "/c"), "new");
    EXPECT_EQ(content_of(out + "/d"), "new");
    EXPECT_EQ(content_of(out + "/e"), "new");
    auto q = rec.of_kind("query");
    // Three questions are enough for four existing files: the answer given for c also covers d,
    // and e has nothing in its way.
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].title, "Copy");
    EXPECT_EQ(q[0].line1.rfind("File already exists: ", 0), 0u);
    EXPECT_EQ(q[0].line2, "Overwrite?");
    EXPECT_EQ(totals.files, 4u); // a was skipped
}

// Cancel ends the whole walk and not just the current file, so b is not written although nothing
// stands at its name.
TEST_F(Engine, CancelStopsWithUserBreak) {
    ASSERT_TRUE(write_file(out + "/a", to_bytes("old")));
    ArchiveBuilder b;
    b.main_header().stored_file("a", "new").stored_file("b", "new");
    rec.query_answers = {ANSWER_CANCEL};
    EXPECT_FALSE(run(arc(b)));
    EXPECT_EQ(error_code(), ERR_USER_BREAK);
    EXPECT_EQ(content_of(out + "/a"), "old");
    EXPECT_FALSE(path_exists(out + "/b"));
}

TEST_F(Engine, ReadOnlyExistingFileAsksAgain) {
    for (const char* n : {"r1", "r2"}) {
        ASSERT_TRUE(write_file(out + "/" + n, to_bytes("old")));
        ASSERT_EQ(::chmod((out + "/" + n).c_str(), 0444), 0);
    }
    ArchiveBuilder b;
    b.main_header().stored_file("r1", "new").stored_file("r2", "new");
    // Yes to "Overwrite?", No to the read-only question; then Yes and Yes.
    rec.query_answers = {ANSWER_YES, ANSWER_NO, ANSWER_YES, ANSWER_YES};
    ASSERT_TRUE(run(arc(b)));
    EXPECT_EQ(content_of(out + "/r1"), "old");
    EXPECT_EQ(content_of(out + "/r2"), "new");
    auto q = rec.of_kind("query");
    ASSERT_EQ(q.size(), 4u);
    // The overwrite question comes first for each file, so index 1 is the read-only question about
    // r1. Both need a Yes before a read-only file is replaced.
    EXPECT_NE(q[1].line1.find("is read-only, hidden or system-file."), std::string::npos);
    EXPECT_EQ(q[1].line2, "Overwrite it anyway?");
}

// Of the DOS attributes only read-only changes the mode, by taking the write bits away. With a
// umask of 022 the two files end up as 0444 and 0644, whatever other bits the header holds.
TEST_F(Engine, ReadOnlyAttributeAndNoExecBits) {
    FileSpec ro = stored_spec("ro.txt", "r");
    ro.attributes = ATTR_ARCHIVE | ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | 0xFFC0;
    FileSpec rw = stored_spec("rw.txt", "w");
    rw.attributes = 0xFFFFFFEE; // every bit but read-only and directory: none reaches the mode
    ArchiveBuilder b;
    b.main_header().file(ro).file(rw);
    ASSERT_TRUE(run(arc(b)));
    FileInfo info;
    ASSERT_TRUE(stat_path(out + "/ro.txt", info));
    EXPECT_EQ(info.mode & 07777, 0444 & ~current_umask());
    ASSERT_TRUE(stat_path(out + "/rw.txt", info));
    EXPECT_TRUE(info.is_regular);
    EXPECT_EQ(info.mode & 07777, 0666 & ~current_umask());
}

// A CRC mismatch does not fail the run. extract_archive returns true and error_code() stays 0,
// while the mismatch goes into crc_code and totals.crc_errors. The file is kept and still counts
// in totals.files, and the walk goes on to the next one.
TEST_F(Engine, CrcMismatchKeepsFileAndSetsSecondaryCode) {
    FileSpec bad = stored_spec("bad.txt", "payload");
    // The data stay intact; only the sum in the header is changed, so it is the comparison that
    // fails.
    bad.crc = 0x12345678;
    ArchiveBuilder b;
    b.main_header().file(bad).stored_file("good.txt", "ok");
    ASSERT_TRUE(run(arc(b)));
    EXPECT_EQ(error_code(), 0);
    EXPECT_EQ(process().crc_code, 9);
    EXPECT_EQ(content_of(out + "/bad.txt"), "payload");
    EXPECT_EQ(content_of(out + "/good.txt"), "ok");
    EXPECT_TRUE(rec.has("error_line", "CRC-check error on bad.txt"));
    EXPECT_TRUE(rec.has("delay", ""));
    EXPECT_EQ(totals.crc_errors, 1u);
    EXPECT_EQ(totals.files, 2u);
}

// Comparing the CRC alone would accept this file, so the engine has to compare the number of bytes
// too.
TEST_F(Engine, FileShorterThanItsHeaderSaysIsACrcErrorEvenWithAMatchingCrc) {
    // The data run ends after 7 bytes, the header announces 10, and the stored CRC is that of
    // the 7 bytes that do arrive.
    FileSpec shortened = stored_spec("short.txt", "payload");
    shortened.unpacked = 10;
    ArchiveBuilder b;
    b.main_header().file(shortened).stored_file("good.txt", "ok");
    ASSERT_TRUE(run(arc(b)));
    EXPECT_EQ(process().crc_code, 9);
    EXPECT_TRUE(rec.has("error_line", "CRC-check error on short.txt"));
    EXPECT_EQ(content_of(out + "/good.txt"), "ok");
    EXPECT_EQ(totals.crc_errors, 1u);
}

// Output goes out in whole pages, the bytes behind the last page boundary with the next piece
// or when the file ends: every size around a page boundary and the decoder's pieces comes out
// exactly, and so do the bytes of a file whose data end before its header says.
TEST_F(Engine, OutputHasExactlyTheBytesDecoded) {
    // The letters repeat every 26 bytes, and i / 4096 shifts them by one more at each page. Page 0
    // starts with 'a' and page 1 with (28672 + 1) % 26 = 21, which is 'v', so a neighbouring page
    // written twice or left out shows up in the comparison.
    auto pattern = [](size_t n) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; i++) s[i] = char('a' + (i * 7 + i / 4096) % 26);
        return s;
    };
    // Besides the three sizes around one page, 135000 is 32 pages and 3928 bytes, and 300001 is 73
    // pages and 993 bytes, so both also end in a partial page.
    const size_t sizes[] = {1, 4095, 4096, 4097, 135000, 300001};
    ArchiveBuilder b;
    b.main_header();
    for (size_t n : sizes) b.stored_file("f" + std::to_string(n), pattern(n));
    // 5000 bytes arrive of the 10000 the header announces.
    FileSpec cut = stored_spec("cut", pattern(5000));
    cut.unpacked = 10000;
    b.file(cut);
    ASSERT_TRUE(run(arc(b)));
    for (size_t n : sizes) EXPECT_EQ(content_of(out + "/f" + std::to_string(n)), pattern(n)) << n;
    // One whole page and the 904 bytes behind it arrive, and both parts have to be written
    // although the header promised more.
    EXPECT_EQ(content_of(out + "/cut"), pattern(5000));
    EXPECT_TRUE(rec.has("error_line", "CRC-check error on cut"));
    EXPECT_EQ(totals.crc_errors, 1u);
}

// A solid archive whose second file is LZ77 with a match reaching back into the first one, so
// it decodes right only when the first file went through the decoder.
struct SolidArchive {
    std::string first = "The quick brown fox jumps over the lazy dog. ";
    std::vector<uint8_t> second;
    // Also fills second with the decoded bytes of the middle file, so a test has to call build
    // before it compares anything with second.
    Bytes build(std::string third = "tail") {
        // The writer starts with the bytes of the first file as history, so that a distance may
        // reach back past the start of the second one.
        testbits::LzStreamWriter lz(std::vector<uint8_t>(first.begin(), first.end()));
        lz.begin_block();
        lz.literals({'>', '>'});
        lz.match_new(uint32_t(first.size() + 1), 20); // copies 22 bytes of the first file
        lz.literal('!');
        lz.match_recent(0, 3);
        lz.end_block();
        Bytes body = lz.finish();
        second = lz.expected();
        FileSpec f2;
        f2.name = "mid\\second.bin";
        f2.data = body;
        // Size and CRC describe the decoded bytes and not the body.
        f2.unpacked = second.size();
        f2.crc = crc_of(second.data(), second.size());
        f2.technique = TECH_LZ77;
        f2.parameter = 5; // 2^15 dictionary
        f2.flags = FILE_SOLID;
        ArchiveBuilder b;
        // first.txt is only stored, yet its bytes have to enter the decoder's dictionary too, or
        // the match in second.bin copies something else.
        b.main_header(main_spec(MAIN_SOLID))
            .stored_file("first.txt", first)
            .file(f2)
            .stored_file("third.txt", third);
        return b.bytes();
    }
};

// first.txt is not selected, but it still has to be decoded, with nothing written, before
// second.bin can come out right. That pass shows up as the "analyzing" status. Files that are only
// passed through don't count in totals.files, and the mask matches the name without its directory.
TEST_F(Engine, SolidSingleFileFromTheMiddle) {
    SolidArchive s;
    std::string p = dir.file("s.koz");
    ASSERT_TRUE(write_file(p, s.build()));
    ASSERT_TRUE(run(p, {"second.bin"}));
    EXPECT_EQ(process().crc_code, 0);
    Bytes got = read_file(out + "/mid/second.bin");
    EXPECT_EQ(got, s.second);
    EXPECT_FALSE(path_exists(out + "/first.txt"));
    EXPECT_FALSE(path_exists(out + "/third.txt"));
    EXPECT_TRUE(rec.has("status", "  analyzing"));
    EXPECT_EQ(totals.files, 1u);
}

// No stops the writing and not the decoding. The dictionary has to hold the archived first.txt and
// not the "mine" on disk, otherwise second.bin would come out wrong.
TEST_F(Engine, SolidNoAnswerStillKeepsDecoderInStep) {
    SolidArchive s;
    std::string p = dir.file("s.koz");
    ASSERT_TRUE(write_file(p, s.build()));
    ASSERT_TRUE(write_file(out + "/first.txt", to_bytes("mine")));
    rec.query_answers = {ANSWER_NO};
    ASSERT_TRUE(run(p));
    EXPECT_EQ(content_of(out + "/first.txt"), "mine");
    EXPECT_EQ(read_file(out + "/mid/second.bin"), s.second);
    EXPECT_EQ(content_of(out + "/third.txt"), "tail");
    EXPECT_EQ(process().crc_code, 0);
}

// When a solid archive is tested the mask does not narrow the work: one name is given and all
// three files are counted. Nothing may be created on disk.
TEST_F(Engine, TestingSolidArchiveTestsEveryFile) {
    SolidArchive s;
    std::string p = dir.file("s.koz");
    ASSERT_TRUE(write_file(p, s.build()));
    ASSERT_TRUE(run(p, {"third.txt"}, /*extract=*/false));
    EXPECT_EQ(totals.files, 3u);
    EXPECT_EQ(process().crc_code, 0);
    EXPECT_TRUE(tree(out).empty());
    EXPECT_EQ(rec.operation_title, "Test");
}

TEST_F(Engine, MultiVolumeIsExtractedToItsEnd) {
    std::string big(50000, 'q');
    for (size_t i = 0; i < big.size(); i++) big[i] = char('a' + (i * 7) % 26);
    // big.txt runs from v0 into v1 and c.txt from v1 into v2, so the middle volume both begins and
    // ends inside a split file.
    std::vector<FileSpec> parts = split_file(stored_spec("big.txt", big), {20000, 30000});
    std::vector<FileSpec> c_parts = split_file(stored_spec("c.txt", "CCCC"), {1, 3});
    ArchiveBuilder v0, v1, v2;
    v0.main_header(main_spec(MAIN_MULTIVOLUME, 0)).stored_file("a.txt", "A").file(parts[0]);
    v1.main_header(main_spec(MAIN_MULTIVOLUME, 1)).file(parts[1]).file(c_parts[0]);
    v2.main_header(main_spec(MAIN_MULTIVOLUME, 2))
        .file(c_parts[1])
        .stored_file("d.txt", "D")
        .stored_file("e.txt", "E");
    ASSERT_TRUE(write_volumes(dir.file("m"), {v0, v1, v2}));
    rec.query_answers = {ANSWER_ALWAYS}; // "Ready to process" the next volumes
    ASSERT_TRUE(run(dir.file("m.koz"))); // one mask, "*.*"
    EXPECT_EQ(content_of(out + "/a.txt"), "A");
    EXPECT_EQ(content_of(out + "/big.txt"), big);
    EXPECT_EQ(content_of(out + "/c.txt"), "CCCC");
    EXPECT_EQ(content_of(out + "/d.txt"), "D");
    EXPECT_EQ(content_of(out + "/e.txt"), "E");
    // Seven headers give five files, since the two parts of a split file count once.
    EXPECT_EQ(totals.files, 5u);
    EXPECT_EQ(process().crc_code, 0);
}

// m.c00 is the second volume and opens with the rest of big.txt. a.txt exists only in the volume
// before it, so finding it extracted shows that the engine went back to m.koz before it began.
TEST_F(Engine, StartingInALaterVolumeGoesBackOne) {
    std::string big(3000, 'b');
    std::vector<FileSpec> parts = split_file(stored_spec("big.txt", big), {1000, 2000});
    ArchiveBuilder v0, v1;
    v0.main_header(main_spec(MAIN_MULTIVOLUME, 0)).stored_file("a.txt", "A").file(parts[0]);
    v1.main_header(main_spec(MAIN_MULTIVOLUME, 1)).file(parts[1]).stored_file("c.txt", "C");
    ASSERT_TRUE(write_volumes(dir.file("m"), {v0, v1}));
    rec.query_answers = {ANSWER_ALWAYS};
    ASSERT_TRUE(run(dir.file("m.c00")));
    EXPECT_EQ(content_of(out + "/a.txt"), "A");
    EXPECT_EQ(content_of(out + "/big.txt"), big);
    EXPECT_EQ(content_of(out + "/c.txt"), "C");
}

TEST_F(Engine, InvalidStoredTimeIsNotApplied) {
    FileSpec f = stored_spec("t", "x");
    f.time = 0; // month 0, day 0
    ArchiveBuilder b;
    b.main_header().file(f);
    time_t before = ::time(nullptr);
    ASSERT_TRUE(run(arc(b)));
    FileInfo info;
    ASSERT_TRUE(stat_path(out + "/t", info));
    // The file keeps the time at which it was written. The five seconds leave room for coarse file
    // time stamps.
    EXPECT_GE(info.mtime, before - 5);
}

TEST_F(Engine, EmptyFile) {
    FileSpec e = stored_spec("empty", "");
    // 58 is the last second of a minute that the two-second steps of a DOS time can hold.
    e.time = dos_time(1999, 12, 31, 23, 59, 58);
    ArchiveBuilder b;
    b.main_header().file(e);
    ASSERT_TRUE(run(arc(b)));
    FileInfo info;
    ASSERT_TRUE(stat_path(out + "/empty", info));
    EXPECT_EQ(info.size, 0u);
    time_t t;
    ASSERT_TRUE(unix_from_dos_time(e.time, t));
    EXPECT_EQ(info.mtime, t);
    EXPECT_EQ(process().crc_code, 0);
    // No data arrive for an empty file, but it still goes through the whole finish: created, given
    // its time, and marked as done.
    EXPECT_EQ(rec.count("result_mark"), 1u);
}

TEST_F(Engine, DirectoryEntries) {
    ArchiveBuilder b;
    b.main_header().directory("emptydir").directory("d\\e").stored_file("d\\e\\f", "x");
    ASSERT_TRUE(run(arc(b)));
    EXPECT_TRUE(is_directory(out + "/emptydir"));
    EXPECT_TRUE(is_directory(out + "/d/e"));
    EXPECT_EQ(content_of(out + "/d/e/f"), "x");
    // Directory entries are created but not counted.
    EXPECT_EQ(totals.files, 1u);

    // Testing ignores directories.
    TempDir other;
    // The first run has already made the directories in the old base, where a test run that
    // created them again would go unnoticed. An empty base shows it.
    out = other.file("o");
    ASSERT_TRUE(make_directory(out));
    ASSERT_TRUE(run(dir.file("x.koz"), {}, false));
    EXPECT_TRUE(tree(out).empty());
}

// An existing file is not removed to make room for a directory entry: the run fails with ERR_OPEN
// and a box.
TEST_F(Engine, DirectoryNameUsedByFile) {
    ASSERT_TRUE(write_file(out + "/taken", to_bytes("f")));
    ArchiveBuilder b;
    b.main_header().directory("taken");
    EXPECT_FALSE(run(arc(b)));
    EXPECT_EQ(error_code(), ERR_OPEN);
    EXPECT_TRUE(rec.has("message_box", "Name is used by a file."));
}

// In the opposite case an empty directory gives way to the file, while one with contents is left
// alone with its files. That failure concerns only the one file, so the run as a whole still
// succeeds.
TEST_F(Engine, DirectoryInTheWayOfAFile) {
    ASSERT_TRUE(make_directory(out + "/emptyd"));
    ASSERT_TRUE(make_directory(out + "/fulld"));
    ASSERT_TRUE(write_file(out + "/fulld/keep", to_bytes("k")));
    ArchiveBuilder b;
    b.main_header().stored_file("emptyd", "now a file").stored_file("fulld", "no");
    settings.overwrite = true;
    ASSERT_TRUE(run(arc(b)));
    EXPECT_EQ(content_of(out + "/emptyd"), "now a file");
    EXPECT_TRUE(is_directory(out + "/fulld"));
    EXPECT_EQ(content_of(out + "/fulld/keep"), "k");
    EXPECT_TRUE(rec.has("message_box", "Could not delete file or directory."));
}

// Without paths both files become "x.txt", so the second one meets a file that this same run has
// just written and the usual question is asked. The directory entry creates nothing.
TEST_F(Engine, NoPathsNameClashAsks) {
    ArchiveBuilder b;
    b.main_header()
        .directory("a")
        .stored_file("a\\x.txt", "first")
        .stored_file("b\\x.txt", "second");
    rec.query_answers = {ANSWER_NO};
    ASSERT_TRUE(run(arc(b), {}, true, /*no_paths=*/true));
    EXPECT_EQ(tree(out), std::set<std::string>({"x.txt"}));
    EXPECT_EQ(content_of(out + "/x.txt"), "first");
    ASSERT_EQ(rec.count("query"), 1u);
    EXPECT_TRUE(rec.has("query", "File already exists:"));
}

TEST_F(Engine, AbsoluteStoredNameGoesBelowTheBase) {
    ArchiveBuilder b;
    b.main_header().stored_file("\\abs\\x.txt", "1").stored_file("D:\\y.txt", "2");
    ASSERT_TRUE(run(arc(b)));
    EXPECT_EQ(content_of(out + "/abs/x.txt"), "1");
    EXPECT_EQ(content_of(out + "/y.txt"), "2");
}

TEST_F(Engine, WriteFailureDeletesOutput) {
    ArchiveBuilder b;
    b.main_header().stored_file("big", std::string(100000, 'z')).stored_file("next", "n");
    // The archive is built before the limit is set, because at more than 100000 bytes it couldn't
    // be written under it.
    std::string p = arc(b);
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the file size limit. While it is
    // ignored, the write fails with an error that the engine can handle.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    // Only the soft limit is lowered, so the process is allowed to raise it again afterwards.
    lim.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    // The result is kept and checked only after the limit and the handler are back, since both
    // apply to the whole process.
    bool ok = run(p);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error_code(), ERR_READ);
    EXPECT_TRUE(rec.has("error_line", "Error while writing"));
    EXPECT_FALSE(path_exists(out + "/big"));
    // Unlike a CRC mismatch, a failed write stops the walk, so the next file is not started.
    EXPECT_FALSE(path_exists(out + "/next"));
}

// A stored file enciphered with `password` (data run padded to whole cipher blocks).
FileSpec encrypted_spec(const std::string& name, std::string_view content,
                        const std::string& password) {
    FileSpec f = stored_spec(name, content);
    f.flags = FILE_ENCRYPTED;
    // CRC and size are those of the plain text. A wrong password therefore shows only after
    // decryption, as a CRC that does not match.
    f.crc = crc_of(content.data(), content.size());
    f.unpacked = content.size();
    // The buffer grows to whole cipher blocks before it is encrypted in place, so the last block
    // has room: 13 bytes become 16.
    f.data.resize(round_to_block(content.size()));
    PasswordCipher c;
    c.set_up(password);
    c.encrypt(f.data.data(), content.size());
    return f;
}

// The password dialogue in each of its branches over two encrypted files and a plain one.
TEST_F(Engine, PasswordDialogue) {
    // The password in use can change during a run. In "no, new one" the first file gets No and the
    // input "right", and the Yes for the second file then means "right". Without a password the
    // question is skipped and the input line comes at once, and an empty input is refused and
    // asked for again. assume_yes answers the question but can't supply a password.
    struct Case {
        const char* what;
        std::string password;                           // current password ("" = none)
        bool use_current;                               // given on the command line / option on
        bool assume_yes;                                // -y
        std::vector<int> answers;                       // to "Use current password?"
        std::vector<std::optional<std::string>> inputs; // password input lines
        size_t queries, inputs_asked;                   // calls expected
        bool ok;                                        // both encrypted files extracted
        int error;                                      // error code at the end
    };
    std::vector<Case> cases = {
        {"given", "right", true, false, {}, {}, 0, 0, true, 0},
        {"assume yes", "right", false, true, {}, {}, 0, 0, true, 0},
        {"yes twice", "right", false, false, {ANSWER_YES, ANSWER_YES}, {}, 2, 0, true, 0},
        {"always once", "right", false, false, {ANSWER_ALWAYS}, {}, 1, 0, true, 0},
        {"no, new one", "wrong", false, false, {ANSWER_NO, ANSWER_YES}, {"right"}, 2, 1, true, 0},
        {"no, empty refused",
         "wrong",
         false,
         false,
         {ANSWER_NO, ANSWER_ALWAYS},
         {"", "right"},
         2,
         2,
         true,
         0},
        {"cancel", "right", false, false, {ANSWER_CANCEL}, {}, 1, 0, false, ERR_USER_BREAK},
        {"none, entered", "", false, false, {ANSWER_YES}, {"right"}, 1, 1, true, 0},
        {"none, escape", "", false, false, {}, {std::nullopt}, 0, 1, false, ERR_USER_BREAK},
        {"none, -y still asks", "", false, true, {}, {"right"}, 0, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_process_state();
        rec.calls.clear();
        rec.query_answers.assign(c.answers.begin(), c.answers.end());
        rec.input_answers.assign(c.inputs.begin(), c.inputs.end());
        // Each row has its own output directory and archive, numbered by its position in the
        // vector. Files left by an earlier row would bring up overwrite questions and upset the
        // counts.
        std::string o = dir.file(std::string("o_") + std::to_string(&c - cases.data()));
        ASSERT_TRUE(make_directory(o));
        ArchiveBuilder b;
        b.main_header()
            .file(encrypted_spec("one", "first secret text", "right"))
            .stored_file("plain", "p")
            .file(encrypted_spec("two", "second", "right"));
        std::string p = arc(b, std::string("p") + std::to_string(&c - cases.data()) + ".koz");
        // The row builds its own selection, settings and totals instead of using run, because the
        // fixture's would carry the password and the counts over to the next row.
        ArchiveReader reader;
        Selection sel;
        ASSERT_TRUE(sel.build_selection(reader, p, true));
        ExtractSettings es;
        es.output_base = o;
        es.password.set(c.password);
        // No password at all is a different state from an empty one, so these rows clear the
        // field.
        if (c.password.empty()) es.password.clear();
        es.use_current_password = c.use_current;
        es.assume_yes = c.assume_yes;
        ExtractTotals t;
        bool ok = extract_archive(reader, sel, p, es, t);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(error_code(), c.error);
        EXPECT_EQ(rec.count("query"), c.queries);
        EXPECT_EQ(rec.count("input_line"), c.inputs_asked);
        for (const RecordedCall& call : rec.calls) {
            if (call.kind == "query") {
                EXPECT_EQ(call.title, "Extract");
                EXPECT_EQ(call.line1, "Found encrypted file.");
                EXPECT_EQ(call.line2, "Use current password?");
            }
            if (call.kind == "input_line") {
                EXPECT_EQ(call.title, "Password");
                EXPECT_EQ(call.line1, "Enter password.");
                EXPECT_EQ(call.number, 50);
            }
        }
        if (c.password.empty()) {
            EXPECT_TRUE(rec.has("message_box", "Found encrypted file. No password specified."));
        }
        if (c.ok) {
            EXPECT_EQ(content_of(o + "/one"), "first secret text");
            EXPECT_EQ(content_of(o + "/two"), "second");
            EXPECT_EQ(content_of(o + "/plain"), "p");
            EXPECT_EQ(t.crc_errors, 0u);
        } else {
            // Both failing rows are stopped at the first encrypted file, before anything of it is
            // written.
            EXPECT_FALSE(path_exists(o + "/one"));
        }
    }
}

// The engine can't tell a wrong password from damaged data, so it reports a CRC error, still
// returns true and goes on to the plain file. In contrast to a CRC mismatch in a file without
// encryption, the output is removed.
TEST_F(Engine, WrongPasswordIsACrcErrorAndLeavesNoFile) {
    ArchiveBuilder b;
    b.main_header()
        .file(encrypted_spec("one", "first secret text", "right"))
        .stored_file("plain", "p")
        .file(encrypted_spec("two", std::string(5000, 'q'), "right"));
    settings.password.set("wrong");
    settings.use_current_password = true;
    EXPECT_TRUE(run(arc(b)));
    EXPECT_EQ(error_code(), 0);
    EXPECT_EQ(process().crc_code, ERR_BROKEN);
    EXPECT_EQ(totals.crc_errors, 2u);
    EXPECT_TRUE(rec.has("error_line", "CRC-check error on one"));
    EXPECT_TRUE(rec.has("error_line", "CRC-check error on two"));
    EXPECT_EQ(rec.count("error_line"), 4u); // each with the password hint
    EXPECT_TRUE(rec.has("error_line", "CRC-check error. Password might be incorrect."));
    EXPECT_FALSE(path_exists(out + "/one"));
    EXPECT_FALSE(path_exists(out + "/two"));
    EXPECT_EQ(content_of(out + "/plain"), "p");
}

TEST_F(Engine, ThirteenByteEncryptedFileHasASixteenByteRun) {
    FileSpec f = encrypted_spec("t", "thirteen byte", "pw");
    // Makes sure the fixture really has 3 bytes of padding; they must not reach the extracted
    // file.
    ASSERT_EQ(f.data.size(), 16u);
    ArchiveBuilder b;
    b.main_header().file(f);
    settings.password.set("pw");
    settings.use_current_password = true;
    EXPECT_TRUE(run(arc(b)));
    EXPECT_EQ(content_of(out + "/t"), "thirteen byte");
}

// A v2.0 file of the literals "ab", a switch to `mode` over `raw` and its decoded bytes `want`.
FileSpec v20_switch_file(const char* name, int mode, const std::vector<uint8_t>& raw,
                         const std::vector<uint8_t>& want) {
    testbits::LzStreamWriter lz;
    lz.begin_block();
    lz.literals({'a', 'b'});
    // 2 is the number of columns and raw.size() the length of the block. The literals after the
    // switch are the still filtered bytes.
    lz.mode_switch(mode, 2, uint32_t(raw.size()));
    lz.literals(raw);
    lz.end_block();
    FileSpec f;
    f.name = name;
    f.data = lz.finish();
    // The header describes what the decoder should deliver, which is "ab" followed by want and not
    // raw.
    std::vector<uint8_t> all = {'a', 'b'};
    all.insert(all.end(), want.begin(), want.end());
    f.unpacked = all.size();
    f.crc = crc_of(all.data(), all.size());
    f.technique = TECH_V20;
    f.parameter = 5;
    return f;
}

// True when a temporary of the engine is left in `path`.
bool has_temporary(const std::string& path) {
    // tree lists subdirectories as well, so a temporary left further down is found too.
    for (const std::string& name : tree(path))
        if (name.find("$$$KOZ") != std::string::npos) return true;
    return false;
}

TEST_F(Engine, V20FilesDecodeAndADamagedSoundBlockIsACrcError) {
    // A v2.0 file with a DELTA block (two columns) extracts; one that switches to a SOUND mode
    // and goes on with LZ77 symbols is damaged: a CRC error, not a crash.
    // Columns 1 2 3 and 4 5 6 as differences: 1 1 1 1 1 1 gives 1 2 3 4 5 6, read 1 4 2 5 3 6.
    ArchiveBuilder ok;
    ok.main_header().file(
        v20_switch_file("delta", MODE_DELTA, {1, 1, 1, 1, 1, 1}, {1, 4, 2, 5, 3, 6}));
    EXPECT_TRUE(run(arc(ok)));
    EXPECT_EQ(content_of(out + "/delta"), std::string("ab\x01\x04\x02\x05\x03\x06"));

    ArchiveBuilder sound;
    sound.main_header().file(v20_switch_file("sound", MODE_SOUND_8, {1, 2, 3}, {1, 2, 3}));
    // Here it is the CRC code and the recorded line that decide, not the return value.
    run(arc(sound));
    EXPECT_EQ(process().crc_code, 9);
    EXPECT_TRUE(rec.has("error_line", "CRC-check error on sound"));
    EXPECT_EQ(totals.crc_errors, 1u);
}

// A file that cannot be decoded (an unknown technique) is reported for
// itself and the walk goes on; ERR_INVALID comes at the end. In a solid archive the compressed
// files after it cannot decode in step: each is reported and none is written, extracting or
// testing; stored and empty files need no dictionary and still extract.
TEST_F(Engine, UndecodableFileIsReportedAndTheWalkGoesOn) {
    FileSpec odd = stored_spec("odd", "data");
    odd.technique = 7;
    testbits::LzStreamWriter lz;
    lz.begin_block();
    lz.literals({'l', 'z'});
    lz.end_block();
    FileSpec packed;
    packed.name = "packed";
    packed.data = lz.finish();
    packed.unpacked = 2;
    packed.crc = crc_of("lz", 2);
    packed.technique = TECH_LZ77;
    packed.parameter = 5;
    // The empty file keeps the compressed technique but has no data. It has nothing to decode, so
    // it comes out even after a file that broke the solid chain.
    FileSpec empty = packed;
    empty.name = "empty";
    empty.data.clear();
    empty.unpacked = 0;
    empty.crc = crc_of("", 0);
    // Each archive holds five files. In a plain one only "odd" fails, which gives 1 box and 4
    // counted files. In a solid one "packed" fails as well, which gives 2 boxes and 3 files.
    // Testing gives the same numbers as extracting.
    struct Case {
        const char* label;
        FileSpec bad;
        bool solid;
        bool extract;
        size_t reports;   // unknown-method boxes
        uint64_t counted; // files in the totals
    } cases[] = {
        {"technique 7", odd, false, true, 1, 4},
        {"technique 7, testing", odd, false, false, 1, 4},
        {"solid technique 7", odd, true, true, 2, 3},
        {"solid technique 7, testing", odd, true, false, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset_process_state();
        rec.calls.clear();
        totals = ExtractTotals();
        std::filesystem::remove_all(out);
        ASSERT_TRUE(make_directory(out));
        // An older file under the bad name shows that the failure leaves it alone even with
        // overwriting on.
        ASSERT_TRUE(write_file(out + "/" + c.bad.name, to_bytes("old")));
        ArchiveBuilder b;
        b.main_header(main_spec(c.solid ? MAIN_SOLID : 0))
            .stored_file("before", "b")
            .file(c.bad)
            .file(packed)
            .file(empty)
            .stored_file("after", "a");
        settings.overwrite = true;
        // The run returns false although the walk reached the last file.
        EXPECT_FALSE(run(arc(b), {}, c.extract));
        EXPECT_EQ(error_code(), ERR_INVALID);
        EXPECT_EQ(rec.count("error_box"), c.reports);
        EXPECT_TRUE(rec.has("error_box", "File compressed with unknown method."));
        EXPECT_EQ(totals.files, c.counted);
        EXPECT_EQ(totals.crc_errors, 0u);
        EXPECT_EQ(content_of(out + "/" + c.bad.name), "old");
        // A testing run writes nothing, so only the older file may be there.
        std::set<std::string> files = {c.bad.name};
        if (c.extract) files.insert({"before", "empty", "after"});
        if (c.extract && !c.solid) files.insert("packed");
        EXPECT_EQ(tree(out), files); // no temporary either
        if (c.extract) {
            EXPECT_EQ(content_of(out + "/after"), "a");
        }
        if (c.extract && !c.solid) {
            EXPECT_EQ(content_of(out + "/packed"), "lz");
        }
    }
}

// Every way a replacing file can fail leaves the existing file as it was and no temporary:
// a wrong password, an unknown method, a write error, a user break while writing.
TEST_F(Engine, FailedReplacementKeepsTheExistingFile) {
    // The values also serve as indexes into the table of expected error codes, so the order of
    // both has to stay the same.
    enum Way { PASSWORD, METHOD, WRITE, BREAK };
    for (Way way : {PASSWORD, METHOD, WRITE, BREAK}) {
        SCOPED_TRACE(int(way));
        reset_process_state();
        std::filesystem::remove_all(out);
        ASSERT_TRUE(make_directory(out));
        ASSERT_TRUE(write_file(out + "/f", to_bytes("old")));
        // Under a umask of 022 a new file would get 0644, so 0640 at the end shows that the old
        // file itself is still there and not a rewritten copy.
        ASSERT_EQ(::chmod((out + "/f").c_str(), 0640), 0);
        std::string big(200000, 'n');
        FileSpec f = way == PASSWORD ? encrypted_spec("f", big, "right") : stored_spec("f", big);
        if (way == METHOD) f.technique = 7; // a method this build does not know
        ArchiveBuilder b;
        b.main_header().file(f);
        settings.overwrite = true;
        // The password is set for every way but matters only for PASSWORD, since the other
        // archives are not encrypted.
        settings.password.set("wrong");
        settings.use_current_password = true;
        rec.on_poll = [&] {
            // The break is raised only once a temporary exists, which puts it in the middle of the
            // writing. For the other ways the callback just passes on the current code.
            if (way == BREAK && has_temporary(out)) {
                process().break_flag = 1;
                set_error(ERR_USER_BREAK);
            }
            return error_code();
        };
        // As in the write failure test, the archive has to be complete before the file size limit
        // applies.
        std::string p = arc(b);
        struct rlimit old;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        if (way == WRITE) {
            struct rlimit lim = old;
            lim.rlim_cur = 4096;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
        }
        // The return value is not the same for all ways: a wrong password is a CRC error and lets
        // the run succeed, while the other three make it fail.
        run(p);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
        // PASSWORD expects 0 because a CRC error goes into crc_code and not into the error code.
        int expected[] = {0, ERR_INVALID, ERR_READ, ERR_USER_BREAK};
        EXPECT_EQ(error_code(), expected[way]);
        if (way == PASSWORD) {
            EXPECT_TRUE(rec.has("error_line", "CRC-check error. Password might be incorrect."));
        }
        EXPECT_EQ(content_of(out + "/f"), "old");
        FileInfo info;
        ASSERT_TRUE(stat_path(out + "/f", info, false));
        EXPECT_EQ(info.mode & 07777, 0640u);
        // The old file has to be the only entry, so no temporary is left either.
        EXPECT_EQ(tree(out), std::set<std::string>{"f"});
    }
}

// The new file appears at its name only complete: while it is written the name still holds
// the old file, and the finished file has its mode and the stored time.
TEST_F(Engine, ReplacementAppearsOnlyWhenComplete) {
    ASSERT_TRUE(write_file(out + "/f", to_bytes("old")));
    uint32_t t = dos_time(2001, 5, 17, 13, 45, 30);
    FileSpec f = stored_spec("f", std::string(300000, 'n'));
    f.time = t;
    ArchiveBuilder b;
    b.main_header().file(f);
    settings.overwrite = true;
    // Without this flag the test would also pass if no poll ever fell into the time of writing,
    // and old_while_writing would then prove nothing.
    bool seen_temporary = false;
    bool old_while_writing = true;
    rec.on_poll = [&] {
        if (has_temporary(out)) {
            seen_temporary = true;
            // Once false it stays false, so a single poll that finds other content is enough to
            // fail the test.
            old_while_writing = old_while_writing && content_of(out + "/f") == "old";
        }
        return error_code();
    };
    ASSERT_TRUE(run(arc(b)));
    EXPECT_TRUE(seen_temporary);
    EXPECT_TRUE(old_while_writing);
    EXPECT_EQ(content_of(out + "/f"), std::string(300000, 'n'));
    FileInfo info;
    ASSERT_TRUE(stat_path(out + "/f", info, false));
    EXPECT_EQ(info.mode & 07777, 0666 & ~current_umask());
    time_t expect_time;
    ASSERT_TRUE(unix_from_dos_time(t, expect_time));
    EXPECT_EQ(info.mtime, expect_time);
    EXPECT_EQ(tree(out), std::set<std::string>{"f"});
}

TEST_F(Engine, DictionaryLargerThanTheWindowIsReportedByTheEngine) {
    FileSpec big = stored_spec("big", "data");
    big.technique = TECH_LZ77;
    // The parameter counts powers of two above 1K: 12 gives 2^22 bytes, more than the 2^15 allowed
    // below. The data is plain text and no LZ77 stream, which is enough because the size is
    // refused first.
    big.parameter = 12; // a 4096K dictionary
    ArchiveBuilder b;
    b.main_header().file(big);
    settings.max_dictionary_bits = 15;
    EXPECT_FALSE(run(arc(b)));
    EXPECT_EQ(error_code(), ERR_MEMORY);
    ASSERT_EQ(rec.box_calls().size(), 1u);
    const RecordedCall box = rec.box_calls()[0];
    EXPECT_EQ(box.kind, "message_box");
    EXPECT_EQ(box.title, "Extract");
    EXPECT_EQ(box.line1, "Not enough memory or dictionary of archive too large.");
    EXPECT_EQ(box.line2, "Reduce compression dictionary size. Then try again.");
}

TEST_F(Engine, UserBreakDeletesCurrentOutput) {
    ArchiveBuilder b;
    b.main_header().stored_file("first", "1").stored_file("long", std::string(200000, 'L'));
    std::string path = out + "/long";
    // The break comes at the first poll that finds the file under its name, while it is still
    // incomplete. The partial file then has to go, but "first", which was finished before, stays.
    rec.on_poll = [&] {
        if (path_exists(path)) {
            process().break_flag = 1;
            set_error(ERR_USER_BREAK);
        }
        return error_code();
    };
    EXPECT_FALSE(run(arc(b)));
    EXPECT_EQ(error_code(), ERR_USER_BREAK);
    EXPECT_EQ(content_of(out + "/first"), "1");
    EXPECT_EQ(tree(out), std::set<std::string>{"first"});
}

TEST_F(Engine, BrokenStreamIsACrcErrorAndTheRestGoesOn) {
    testbits::LzStreamWriter lz;
    lz.begin_block();
    lz.literals({'a', 'b', 'c', 'd'});
    lz.match_new(3, 10);
    lz.end_block();
    Bytes body = lz.finish();
    // Taken from the writer before the damage, so the header holds the size and CRC of the good
    // data and the decoder's output can't match them.
    std::vector<uint8_t> expect = lz.expected();
    body[body.size() / 2] ^= 0x5A; // damage inside the symbols
    FileSpec f;
    f.name = "lz.bin";
    f.data = body;
    f.unpacked = expect.size();
    f.crc = crc_of(expect.data(), expect.size());
    f.technique = TECH_LZ77;
    f.parameter = 5;
    ArchiveBuilder b;
    // The archive is not solid and the second file is only stored, so the damage can't spread to
    // it.
    b.main_header().file(f).stored_file("after", "a");
    EXPECT_TRUE(run(arc(b)));
    EXPECT_EQ(error_code(), 0);
    EXPECT_EQ(process().crc_code, 9);
    EXPECT_TRUE(rec.has("error_line", "CRC-check error on lz.bin"));
    EXPECT_TRUE(path_exists(out + "/lz.bin")); // kept
    EXPECT_EQ(content_of(out + "/after"), "a");
}

} // namespace
