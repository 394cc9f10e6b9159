// l, v, t, e and x of both programs from the outside: masks as globs (also for adding), exit
// codes of selections that match nothing, damaged archives, unreadable archives, over-long
// stored names, restored permission bits and the width of verbose listings.
#include "fixtures/archive_builder.h"
#include "fixtures/blackbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using blackbox::count_of;
using blackbox::RunResult;
using blackbox::ScratchDir;
using koz_test::ArchiveBuilder;
using koz_test::FileSpec;

// Runs the two programs as separate processes and judges them by exit code, printed text and the
// files left on disk. Except in the test of adding, each test fills an ArchiveBuilder, writes the
// result into a ScratchDir, passes the arguments to run and compares the outcome with what it
// expects. The tables of cases hold one expectation for both programs, so a difference between the
// two fails a test as well. listed_names turns the printed table of l or v back into names. Output
// directories are reused between runs, so a test that compares their content run by run has to
// clear them, or files of an earlier run would count for a later one.
const std::string kDekoz = KOZ_BINARY_DIR "/dekoz";
const std::string kKoz = KOZ_BINARY_DIR "/koz";

// The empty string is the program's standard input, so nothing can be answered from there; the
// last argument is the time limit in milliseconds, 20 seconds. This is also why the tests pass -y
// with t and x.
RunResult run(const std::string& program, std::vector<std::string> args, const std::string& cwd) {
    return blackbox::run_isolated(program, std::move(args), cwd, "", 20000);
}

// The names of the data lines of a listing (after the last column separator).
std::vector<std::string> listed_names(const std::string& out) {
    // Names come back in the order of the listing, without sorting or removing duplicates; a
    // caller that does not care about the order sorts them itself.
    std::vector<std::string> names;
    const std::string separator = "\xe2\x94\x82"; // 0xB3 as UTF-8
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        // A last line without a newline still counts: it ends at the end of the text, and pos then
        // moves beyond the size, which ends the loop.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        // A data row has exactly five separators, which drops rules, summaries and other text. The
        // heading row has five as well and is told apart by starting with "Date".
        if (count_of(line, separator) != 5 || line.find("Date") == 0) continue;
        // Skips the three bytes of the separator and the one blank after it. The padding behind
        // the name is taken off next, so a padded name compares equal to the bare one.
        std::string name = line.substr(line.rfind(separator) + separator.size() + 1);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        names.push_back(name);
    }
    return names;
}

// The parameter is the path of the program to run. Each test gets a fresh fixture and so its own
// scratch directory.
class Globs : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        // The names are chosen to tell globs from looser matching: old.bak ends in "bak" while
        // bak.txt only begins with it, readme has no extension, and two files lie below a
        // directory, stored with backslashes.
        ArchiveBuilder b;
        b.main_header()
            .stored_file("old.bak", "1")
            .stored_file("bak.txt", "2")
            .stored_file("notes.txt", "3")
            .directory("dir")
            .stored_file("dir\\x.bak", "4")
            .stored_file("dir\\readme", "5");
        ASSERT_TRUE(b.write(dir / "g.koz"));
        // The list file holds a mask rather than a name, for the case that passes it with "@".
        ASSERT_TRUE(blackbox::write_file(dir / "bak.lst", "*bak\n"));
        ASSERT_EQ(mkdir((dir / "w").c_str(), 0777), 0);
    }
    ScratchDir dir;
};

TEST_P(Globs, ExtractionAndListingSelectTheSameNames) {
    // The expected files of x are in sorted order with their directories, those of l in archive
    // order without them. So "*bak" gives dir/x.bak before old.bak on disk, but old.bak before
    // x.bak in the listing. README.* finding readme shows two rules at once: case does not matter,
    // and ".*" also fits a name without an extension.
    struct Case {
        std::vector<std::string> masks;
        std::vector<std::string> extracted; // by x, below the output directory
        std::vector<std::string> listed;    // by l (names only)
    } cases[] = {
        {{"*bak"}, {"dir/x.bak", "old.bak"}, {"old.bak", "x.bak"}},
        {{"*.*"},
         {"bak.txt", "dir/readme", "dir/x.bak", "notes.txt", "old.bak"},
         {"old.bak", "bak.txt", "notes.txt", "x.bak", "readme"}},
        {{"readme"}, {"dir/readme"}, {"readme"}}, // a plain name in any directory
        {{"README.*"}, {"dir/readme"}, {"readme"}},
        {{"?otes.txt", "b*"}, {"bak.txt", "notes.txt"}, {"bak.txt", "notes.txt"}},
        // A listing matches the masks themselves: an exclusion removes only a mask it matches.
        {{"*", "-x*bak"},
         {"bak.txt", "dir/readme", "notes.txt"},
         {"old.bak", "bak.txt", "notes.txt", "x.bak", "readme"}},
        // A list file's names are globs too.
        {{"@" + dir / "bak.lst"}, {"dir/x.bak", "old.bak"}, {"old.bak", "x.bak"}},
        {{"dir/*"}, {"dir/readme", "dir/x.bak"}, {"x.bak", "readme"}},
    };
    for (const Case& c : cases) {
        std::string out = dir / "w";
        // Removes what the previous case extracted, and the directory itself, so x has to create
        // its destination and list_files sees the files of this case only.
        blackbox::remove_tree(out);
        // The destination stands before the masks here and carries a trailing slash; the test of
        // code 2 passes it after the masks.
        std::vector<std::string> args = {"x", "-y", dir / "g.koz", out + "/"};
        args.insert(args.end(), c.masks.begin(), c.masks.end());
        RunResult r = run(GetParam(), args, dir.path());
        EXPECT_EQ(r.exit_code, 0) << c.masks[0] << "\n" << both(r);
        EXPECT_EQ(blackbox::list_files(out), c.extracted) << c.masks[0];

        // The same masks go to l without a destination, so any difference from x comes from the
        // command.
        args = {"l", dir / "g.koz"};
        args.insert(args.end(), c.masks.begin(), c.masks.end());
        r = run(GetParam(), args, dir.path());
        EXPECT_EQ(r.exit_code, 0) << c.masks[0] << "\n" << both(r);
        EXPECT_EQ(listed_names(r.out), c.listed) << c.masks[0] << "\n" << r.out;
    }
}

// The paths contain slashes, which a gtest name must not, so the suffix is chosen by index. The
// order of the values and of the names has to stay the same.
INSTANTIATE_TEST_SUITE_P(BothPrograms, Globs, ::testing::Values(kDekoz, kKoz),
                         [](const auto& info) { return info.index == 0 ? "dekoz" : "koz"; });

TEST(NoFiles, ExplicitMasksThatMatchNothingEndWithCode2) {
    ScratchDir dir;
    // The plain archive has b.txt only below dir, the solid one has no b.txt at all. That makes
    // "*.koz" with b.txt a selection that fails in one archive and succeeds in the other, for
    // which code 0 is expected.
    ArchiveBuilder plain, solid;
    plain.main_header().stored_file("a.txt", "1").stored_file("dir\\b.txt", "2");
    koz_test::MainSpec solid_main;
    solid_main.flags = MAIN_SOLID;
    solid.main_header(solid_main).stored_file("a.txt", "1");
    ASSERT_TRUE(plain.write(dir / "p.koz"));
    ASSERT_TRUE(solid.write(dir / "s.koz"));
    ASSERT_EQ(mkdir((dir / "w").c_str(), 0777), 0);
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    } cases[] = {
        {{"x", "p.koz", "*.doc"}, 2},
        {{"e", "p.koz", "nothing", "-x*.txt"}, 2},
        {{"t", "p.koz", "*.doc"}, 2},
        {{"t", "s.koz", "*.doc"}, 2}, // a solid test would otherwise test every file
        {{"x", "-f", "p.koz", "b.txt"}, 2},
        {{"x", "*.koz", "b.txt"}, 0}, // matched in one of the archives
        {{"t", "p.koz"}, 0},
        {{"t", "p.koz", "b.txt"}, 0},
    };
    for (const std::string& program : {kDekoz, kKoz}) {
        for (const Case& c : cases) {
            std::vector<std::string> args = c.args;
            // Puts -y directly behind the command letter, which has to stay the first argument.
            args.insert(args.begin() + 1, "-y");
            // Gives each archive argument its full path. The wildcard "*.koz" contains ".koz" too,
            // so it becomes a pattern inside the scratch directory; masks such as "*.doc" stay as
            // they are.
            for (std::string& a : args)
                if (a.find(".koz") != std::string::npos) a = dir / a;
            // Testing writes nothing, so only e and x get a destination.
            if (c.args[0] != "t") args.push_back(dir / "w/");
            RunResult r = run(program, args, dir.path());
            EXPECT_EQ(r.exit_code, c.exit_code)
                << program << " " << c.args[0] << " " << c.args.back() << "\n"
                << both(r);
            if (c.exit_code == 2) {
                EXPECT_NE(both(r).find("No files specified."), std::string::npos) << both(r);
                // With nothing selected there must not be a summary either, as "tested:" would
                // suggest that files had been checked.
                EXPECT_EQ(r.out.find("tested:"), std::string::npos) << both(r);
            }
        }
    }
    // The directory is not emptied between the runs, so this checks all of them together. Only the
    // "*.koz" case may write, and it takes b.txt from p.koz with its directory; a stray file from
    // any of the runs that end with code 2 would show up here.
    EXPECT_EQ(blackbox::list_files(dir / "w"), std::vector<std::string>{"dir/b.txt"});
}

// Four kinds of damage share one expectation: code 9 and a message naming the file at which
// reading failed, while the intact file is still extracted.
TEST(BrokenArchives, ALostRunOrStartIsABrokenArchiveNamingTheFile) {
    ScratchDir dir;
    struct Case {
        const char* name;
        ArchiveBuilder archive;
        const char* file;   // named in the report
        // The count shows where reading stopped. A file that was begun counts although it failed,
        // so a.txt and cut.txt make 2; a file that continues from an earlier part does not, so
        // only b.txt counts in the last case.
        const char* tested; // the summary of t
    };
    std::vector<Case> cases;
    {
        // The last file's run goes on past the end of the archive.
        ArchiveBuilder b;
        FileSpec f;
        f.name = "dir\\cut.txt";
        f.data = koz_test::to_bytes("0123456789");
        // The size has to be taken after both files are appended. C++17 evaluates the object of a
        // call before its arguments, so b.size() includes them and the cut takes four bytes off
        // the finished archive.
        b.main_header().stored_file("a.txt", "alpha").file(f).truncate(b.size() - 4);
        cases.push_back({"cut", b, "dir/cut.txt", "tested: 2 files"});
    }
    {
        // A packed size that swallows the next file: c.txt can never be reached.
        ArchiveBuilder b;
        FileSpec f;
        f.name = "big.txt";
        f.data = koz_test::to_bytes("0123456789");
        // The header claims 1000 bytes where 10 follow, so the header of c.txt lies inside the
        // claimed run and is never seen as one. That is why two files are expected to be tested
        // and not three.
        f.packed = 1000;
        b.main_header().stored_file("a.txt", "alpha").file(f).stored_file("c.txt", "charlie");
        cases.push_back({"long", b, "big.txt", "tested: 2 files"});
    }
    {
        // The file ends right after a header: its data cannot be reached.
        ArchiveBuilder b;
        FileSpec f;
        f.name = "nodata.txt";
        f.data = koz_test::to_bytes("0123456789");
        // Only the header of the second file is appended; its ten bytes of data are never written.
        b.main_header().stored_file("a.txt", "alpha").file_header(f);
        cases.push_back({"nodata", b, "nodata.txt", "tested: 2 files"});
    }
    {
        // A single archive that begins with the second part of a file.
        ArchiveBuilder b;
        FileSpec f;
        f.name = "tail.txt";
        f.data = koz_test::to_bytes("tail");
        // Marks the file as continued from a previous volume, which does not exist here. Unlike in
        // the other cases the damaged entry comes first, so reading has to go on behind it to
        // reach b.txt.
        f.flags = FILE_CONT_PREV;
        b.main_header().file(f).stored_file("b.txt", "bravo");
        cases.push_back({"contprev", b, "tail.txt", "tested: 1 files"});
    }
    for (Case& c : cases) ASSERT_TRUE(c.archive.write(dir / (std::string(c.name) + ".koz")));
    for (const std::string& program : {kDekoz, kKoz}) {
        for (const Case& c : cases) {
            std::string archive = dir / (std::string(c.name) + ".koz");
            // t runs before x and leaves no files, so the check after this loop sees only what x
            // extracted.
            for (const char* command : {"t", "x"}) {
                std::string out = dir / ("out-" + std::string(c.name));
                std::vector<std::string> args = {command, "-y", archive};
                if (command[0] == 'x') args.push_back(out + "/");
                RunResult r = run(program, args, dir.path());
                std::string shown = both(r);
                EXPECT_EQ(r.exit_code, 9) << program << " " << command << " " << c.name << "\n"
                                          << shown;
                // The name is expected with slashes, although cut.txt is stored with a backslash.
                EXPECT_NE(
                    shown.find("Header broken: Error while reading archive " + std::string(c.file)),
                    std::string::npos)
                    << c.name << "\n"
                    << shown;
                if (command[0] == 't') {
                    EXPECT_NE(r.out.find(c.tested), std::string::npos) << c.name << "\n" << shown;
                }
            }
            // What can be read is extracted.
            std::string first = std::string(c.name) == "contprev" ? "b.txt" : "a.txt";
            EXPECT_TRUE(blackbox::file_exists(dir / ("out-" + std::string(c.name)) + "/" + first))
                << c.name;
            // Without this the second program would pass the check above with files of the first.
            blackbox::remove_tree(dir / ("out-" + std::string(c.name)));
        }
    }
}

TEST(UnreadableArchive, IsCannotOpenNotNoArchive) {
    // Permissions do not hold for root: the programs then run as "nobody" (setpriv).
    std::vector<std::string> prefix;
    // Root can read a file of mode 0, so as root the test would see a normal success. setpriv
    // switches to user and group 65534 and drops the other groups before it starts the program.
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root without setpriv";
        prefix = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    ScratchDir dir;
    // The other user must be able to enter the directory; otherwise open.koz would fail like
    // locked.koz and the comparison would show nothing.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ArchiveBuilder b;
    b.main_header().stored_file("a.txt", "alpha");
    ASSERT_TRUE(b.write(dir / "locked.koz"));
    // The same bytes under a second name serve as a control: if this one tests well, the failure
    // of the other can only come from its permissions.
    ASSERT_TRUE(b.write(dir / "open.koz"));
    ASSERT_EQ(chmod((dir / "locked.koz").c_str(), 0), 0);
    // Sets the mode explicitly, so the umask of the test process cannot make the control
    // unreadable for the other user.
    ASSERT_EQ(chmod((dir / "open.koz").c_str(), 0644), 0);
    struct Case {
        std::string archive;
        int exit_code;
        const char* shown;
    } cases[] = {
        {"locked.koz", 5, "Could not open file:"},
        {"locked", 5, "Could not open file:"}, // ".koz" added, then found
        {"open.koz", 0, "tested: 1 files"},
    };
    for (const std::string& program : {kDekoz, kKoz}) {
        for (const Case& c : cases) {
            // For setpriv the program is just another argument, so the order is its own options,
            // then the program, then the command.
            std::vector<std::string> args = prefix;
            args.push_back(program);
            for (const char* a : {"t", "-y"}) args.push_back(a);
            args.push_back(dir / c.archive);
            RunResult r = prefix.empty() ? run(program, {"t", "-y", dir / c.archive}, dir.path())
                                         : run("/usr/bin/setpriv", args, dir.path());
            EXPECT_EQ(r.exit_code, c.exit_code) << program << " " << c.archive << "\n" << both(r);
            EXPECT_NE(both(r).find(c.shown), std::string::npos) << both(r);
            // An archive that cannot be opened has not been looked at, so the program must not
            // call it a wrong format.
            EXPECT_EQ(both(r).find("Is no KOZ archive"), std::string::npos) << both(r);
        }
    }
    // koz with only an archive name (the shell's start form) says the same.
    std::vector<std::string> args = prefix;
    args.push_back(kKoz);
    args.push_back(dir / "locked.koz");
    RunResult r = prefix.empty() ? run(kKoz, {dir / "locked.koz"}, dir.path())
                                 : run("/usr/bin/setpriv", args, dir.path());
    EXPECT_EQ(r.exit_code, 5) << both(r);
    EXPECT_NE(both(r).find("Could not open file:"), std::string::npos) << both(r);
}

TEST(LongNames, AComponentAbove255BytesIsSkippedAndTheRestExtracted) {
    ScratchDir dir;
    // 256 letters and ".txt" make 260 bytes, above the 255 that a file system takes for one
    // component.
    const std::string long_file = std::string(256, 'f') + ".txt";
    // With "\inner.txt" the whole name has 270 bytes, so only the length of the component is at
    // fault.
    const std::string long_dir = std::string(260, 'd'); // the whole name within 272
    const std::string longest = std::string(255, 'k');  // the longest a file system takes
    ArchiveBuilder b;
    b.main_header()
        .stored_file("first.txt", "1")
        .stored_file(long_file, "2")
        .stored_file(long_dir + "\\inner.txt", "3")
        .stored_file(longest, "4")
        .stored_file("last.txt", "5");
    ASSERT_TRUE(b.write(dir / "n.koz"));
    struct Case {
        const char* command;
        int exit_code;
        // x refuses two entries, the long file and the file below the long directory. e drops
        // directories, so inner.txt gets a usable name and only the long file is refused. t
        // creates no names and refuses none.
        size_t refused;
        std::vector<std::string> extracted;
    } cases[] = {
        {"x", 5, 2, {"first.txt", longest, "last.txt"}},
        {"e", 5, 1, {"first.txt", "inner.txt", longest, "last.txt"}},
        {"t", 0, 0, {}},
    };
    for (const std::string& program : {kDekoz, kKoz}) {
        for (const Case& c : cases) {
            std::string out = dir / "out";
            // t does not create the directory again, and its expected list is empty.
            blackbox::remove_tree(out);
            std::vector<std::string> args = {c.command, "-y", dir / "n.koz"};
            if (c.command[0] != 't') args.push_back(out + "/");
            RunResult r = run(program, args, dir.path());
            EXPECT_EQ(r.exit_code, c.exit_code) << program << " " << c.command << "\n" << both(r);
            EXPECT_EQ(count_of(r.err, "File name too long."), c.refused) << both(r);
            std::vector<std::string> got = blackbox::list_files(out);
            std::vector<std::string> want = c.extracted;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << program << " " << c.command;
        }
    }
}

TEST(ShownPaths, VerboseListingsInAPipeShowWholePathsAndEveryPathUsesSlashes) {
    ScratchDir dir;
    // 5 + 70 + 16 = 91 characters, wider than an 80-column screen, so a shortened path would
    // differ from the expected one.
    const std::string deep = "docs\\" + std::string(70, 'p') + "\\chapter-one.txt";
    const std::string deep_shown = "docs/" + std::string(70, 'p') + "/chapter-one.txt";
    FileSpec bad;
    bad.name = "docs\\" + std::string(60, 'q') + "\\bad.txt";
    bad.data = koz_test::to_bytes("damaged");
    // A stored checksum that does not fit the data. v only lists and still ends with 0, while x
    // has to decode the file and ends with 9.
    bad.crc = 1;
    ArchiveBuilder b;
    b.main_header().stored_file(deep, "text").file(bad);
    ASSERT_TRUE(b.write(dir / "p.koz"));
    for (const std::string& program : {kDekoz, kKoz}) {
        RunResult r = run(program, {"v", dir / "p.koz"}, dir.path());
        EXPECT_EQ(r.exit_code, 0) << both(r);
        std::vector<std::string> names = listed_names(r.out);
        // Stops the test on a wrong count, because the next line reads the first element.
        ASSERT_EQ(names.size(), 2u) << r.out;
        EXPECT_EQ(names[0], deep_shown);

        r = run(program, {"x", "-y", dir / "p.koz", dir / "out/"}, dir.path());
        EXPECT_EQ(r.exit_code, 9) << both(r);
        EXPECT_TRUE(blackbox::file_exists(dir / "out/" + deep_shown));
        // Status lines and the CRC error line: "/" separators, shortened with "/..".
        EXPECT_EQ(both(r).find('\\'), std::string::npos) << both(r);
        EXPECT_NE(r.out.find("  extracting /.."), std::string::npos) << r.out;
        // The shortened path has lost "docs/" and some of the q's at its front; the next check
        // makes sure that the end with the file name is kept.
        EXPECT_NE(r.err.find("CRC-check error on /..qqq"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("qqq/bad.txt"), std::string::npos) << r.err;
        blackbox::remove_tree(dir / "out");
    }
}

TEST(PermissionBits, LinuxArchivesRestoreReadWriteAndExecuteBits) {
    // The umask can only be read by setting it, so the old value is put back at once. The started
    // programs inherit it, and the expected modes are worked out from it.
    const mode_t mask = umask(022);
    umask(mask);
    // Puts a Unix mode into the upper 16 bits and the DOS attributes into the lower ones: S_IFREG
    // | 0755 is 0x81ED, which gives 0x81ED0000 plus the archive bit.
    auto file_entry = [](const std::string& name, uint32_t high) {
        FileSpec f;
        f.name = name;
        f.data = koz_test::to_bytes("data");
        f.attributes = (high << 16) | ATTR_ARCHIVE;
        return f;
    };
    auto dir_entry = [](const std::string& name, uint32_t high) {
        FileSpec f;
        f.name = name;
        f.attributes = (high << 16) | ATTR_DIRECTORY;
        return f;
    };
    // With a umask of 022 tool.sh is expected as 0755 from a Linux archive and as 0644 from
    // another host. The setuid, setgid and sticky bits are never restored, so 06755 gives 0755. A
    // mode counts only with a matching file type: "no-type" has none and "was-link" has that of a
    // link, and both fall back to the defaults.
    struct Case {
        const char* name;
        uint32_t high; // the high half of the attribute word
        bool directory;
        mode_t linux_mode; // expected from a host-12 archive
        mode_t other_mode; // expected from an archive of another host
    } cases[] = {
        {"tool.sh", S_IFREG | 0755, false, 0755 & ~mask, 0666 & ~mask},
        {"secret", S_IFREG | 0600, false, 0600, 0666 & ~mask},
        {"frozen", S_IFREG | 0444, false, 0444, 0666 & ~mask},
        {"setuid", S_IFREG | 06755, false, 0755 & ~mask, 0666 & ~mask},
        {"no-type", 0755, false, 0666 & ~mask, 0666 & ~mask},
        {"was-link", S_IFLNK | 0777, false, 0666 & ~mask, 0666 & ~mask},
        {"closed", S_IFDIR | 0500, true, 0500, 0777 & ~mask},
        {"shared", S_IFDIR | 03777, true, 0777 & ~mask, 0777 & ~mask},
        {"plain-dir", S_IFDIR | 0750, true, 0750 & ~mask, 0777 & ~mask},
    };
    // Both archives carry the same attribute words; only the host in the main header differs, so
    // it alone decides whether the upper half is used as a mode.
    for (uint8_t host : {uint8_t(HOST_LINUX), uint8_t(2)}) {
        ScratchDir dir;
        koz_test::MainSpec m;
        m.host = host;
        ArchiveBuilder b;
        b.main_header(m);
        for (const Case& c : cases) {
            if (c.directory) {
                // The directory's entry comes first: a closed one still takes its file.
                b.file(dir_entry(c.name, c.high));
                // The stored mode of "closed" has no write bit, so it may take effect only after
                // this file has been created inside.
                b.file(file_entry(std::string(c.name) + "\\inside", S_IFREG | 0644));
            } else {
                b.file(file_entry(c.name, c.high));
            }
        }
        ASSERT_TRUE(b.write(dir / "m.koz"));
        for (const std::string& program : {kDekoz, kKoz}) {
            std::string out = dir / "out";
            RunResult r = run(program, {"x", "-y", dir / "m.koz", out + "/"}, dir.path());
            EXPECT_EQ(r.exit_code, 0) << both(r);
            for (const Case& c : cases) {
                struct stat st {};
                ASSERT_EQ(stat((out + "/" + c.name).c_str(), &st), 0) << c.name;
                mode_t want = host == HOST_LINUX ? c.linux_mode : c.other_mode;
                // 07777 keeps the setuid, setgid and sticky bits in the comparison, so a restored
                // special bit fails the test.
                EXPECT_EQ(st.st_mode & 07777, want)
                    << program << " host " << int(host) << " " << c.name << " " << std::oct
                    << (st.st_mode & 07777);
                if (c.directory) {
                    EXPECT_TRUE(blackbox::file_exists(out + "/" + c.name + "/inside")) << c.name;
                }
            }
            // Clean up, also below the directories without write permission.
            for (const Case& c : cases)
                if (c.directory) chmod((out + "/" + c.name).c_str(), 0700);
            blackbox::remove_tree(out);
        }
        // Only the Linux archive restores the closed mode; from the other host the directory stays
        // writable and there would be nothing to show.
        if (host == HOST_LINUX && geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0) {
            // Permissions bind only a user other than root: a directory stored without write
            // permission must still take its file.
            ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
            RunResult r = run("/usr/bin/setpriv",
                              {"--reuid=65534", "--regid=65534", "--clear-groups", kDekoz, "x",
                               "-y", dir / "m.koz", dir / "nobody/"},
                              dir.path());
            EXPECT_EQ(r.exit_code, 0) << both(r);
            EXPECT_TRUE(blackbox::file_exists(dir / "nobody/closed/inside")) << both(r);
            // Gives the owner write permission again, so that the file inside can be removed with
            // the scratch directory.
            chmod((dir / "nobody/closed").c_str(), 0700);
        }
    }
}

TEST(KozAddGlobs, AMaskOfDiskFilesIsAGlobToo) {
    ScratchDir dir;
    // Each file contains its own name. bak.txt and sub/b.txt must not match, and sub/inner.bak can
    // only be found by going into the subdirectory.
    for (const char* name : {"old.bak", "bak.txt", "keep.c", "sub/inner.bak", "sub/b.txt"})
        ASSERT_TRUE(blackbox::write_file(dir / name, name));
    // No shell is involved, so "*bak" reaches koz unexpanded and koz has to match it itself.
    RunResult r = run(kKoz, {"a", "-r", "b.koz", "*bak"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << both(r);
    // v is used because it shows whole paths; l would give inner.bak without its directory.
    r = run(kDekoz, {"v", "b.koz"}, dir.path());
    std::vector<std::string> names = listed_names(r.out);
    // The order in which koz finds files on disk is not part of the test.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"old.bak", "sub/inner.bak"})) << r.out;
}

} // namespace
