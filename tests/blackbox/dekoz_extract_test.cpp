// The dekoz program on real archives: listing, testing and extracting (with and without
// paths, base directories and masks), answers to the overwrite question piped into standard
// input, the DEKOZ variable, volumes, a self-extractor made from the program file and an
// archive, CRC errors, several archives behind one pattern, and hostile stored names.
#include "common/crc.h"
#include "fixtures/archive_builder.h"
#include "fixtures/blackbox.h"
#include "fixtures/test_bit_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using blackbox::count_of;
using blackbox::read_file;
using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;
using koz_test::ArchiveBuilder;
using koz_test::Bytes;
using koz_test::FileSpec;
using koz_test::MainSpec;

// KOZ_BINARY_DIR has to be a macro holding a string literal, because the compiler joins it to
// "/dekoz" as adjacent literals. A macro with a plain path or a variable would not compile here.
const std::string kDekoz = KOZ_BINARY_DIR "/dekoz";

// The order of the members matters: dekoz() and run_sfx() fill this by position with a braced
// list. dekoz() stops after env, so program keeps its default; run_sfx() supplies all five. A new
// member put in the middle would shift the meaning of those lists.
struct Call {
    std::vector<std::string> args;
    std::string cwd;
    std::string input;
    std::map<std::string, std::string> env;
    std::string program = kDekoz;
};

// Runs the call and returns its result even if the program did not start or ran too long. Those
// two checks are EXPECT because ASSERT contains a plain return, which does not compile in a
// function with a return value; callers then add their own checks on exit code and output.
RunResult run(const Call& c) {
    RunOptions o;
    o.args = c.args;
    o.cwd = c.cwd;
    o.stdin_data = c.input;
    o.env = c.env;
    o.timeout_ms = 30000;
    RunResult r = blackbox::run_program(c.program, o);
    EXPECT_TRUE(r.started) << c.program;
    EXPECT_FALSE(r.timed_out);
    return r;
}

// A file that cannot be read gives "<missing>", so a comparison with the expected text fails with
// a readable message instead of touching an empty optional. No fixture here may use that text as
// real content.
std::string content(const std::string& path) {
    return read_file(path).value_or("<missing>");
}

// An LZ77-coded file: literals, a long run and back references.
struct LzFile {
    Bytes packed;
    std::string text;
};
// The head is 34 characters long, so the first match gets 33: the distance is passed less one. The
// second match gets 0, which reaches back one byte, and a copy from there repeats the "!" just
// written.
LzFile make_lz_file() {
    testbits::LzStreamWriter w;
    w.begin_block();
    const std::string head = "compressed text, compressed text. ";
    for (char ch : head) w.literal(uint8_t(ch));
    w.match_new(uint32_t(head.size() - 1), 10); // the line once more, and then some
    w.literal('!');
    w.match_new(0, 40); // "!" many times
    w.end_block();
    LzFile f;
    f.packed = w.finish();
    // The plain text is taken from the writer's own record of what it encoded, not from the
    // decoder under test, so a decoding error shows up as a difference in the extracted file.
    Bytes out = w.expected();
    f.text.assign(out.begin(), out.end());
    return f;
}

// The size and the CRC describe the plain text, while data holds the packed stream. Taking either
// from f.packed would make a correct extraction look like a damaged one.
FileSpec lz_spec(const std::string& name, const LzFile& f) {
    FileSpec s;
    s.name = name;
    s.data = f.packed;
    s.unpacked = f.text.size();
    s.crc = crc_of(f.text.data(), f.text.size());
    s.technique = 1; // LZ77
    s.level = 3;
    s.parameter = 5; // 32K dictionary
    return s;
}

// basic.koz: two stored files (one in a directory), a directory entry, an LZ77 file.
ArchiveBuilder basic_archive(const LzFile& lz) {
    // The summaries count the four files and leave out the directory entry, so adding a file here
    // changes the "4 files", "3 files" and "5 files" expected further down. Stored names use
    // backslashes; on disk the tests look for the same paths with slashes.
    ArchiveBuilder b;
    b.main_header()
        .stored_file("a.txt", "alpha\n")
        .directory("dir")
        .stored_file("dir\\b.txt", "bravo bravo\n", true)
        .file(lz_spec("dir\\sub\\lz.txt", lz))
        .stored_file("notes.md", "# notes\n");
    return b;
}

class DekozArchiveTest : public ::testing::Test {
  protected:
    // The archive lies in the scratch directory and the program runs in "work" below it. That
    // split lets a listing of work() show just what a run has written, with no archive among the
    // results. GoogleTest builds a new fixture object for each test, so no files carry over
    // between tests.
    void SetUp() override {
        lz = make_lz_file();
        ASSERT_GT(lz.text.size(), lz.packed.size() / 2);
        ASSERT_TRUE(basic_archive(lz).write(dir / "basic.koz"));
        ASSERT_EQ(mkdir((dir / "work").c_str(), 0777), 0);
    }
    // With the default empty input, a question meets end of input at once and the run ends with
    // exit code 10. A test that passes no input therefore also proves that nothing was asked
    // whenever it expects exit code 0.
    RunResult dekoz(std::vector<std::string> args, std::string input = "",
                    std::map<std::string, std::string> env = {}) {
        return run({std::move(args), work(), std::move(input), std::move(env)});
    }
    std::string work() const { return dir / "work"; }
    // The name is given without ".koz" on purpose: the file written in SetUp is basic.koz, so each
    // test using this also checks that the program adds the extension.
    std::string archive() const { return dir / "basic"; }

    ScratchDir dir;
    LzFile lz;
};

TEST_F(DekozArchiveTest, ListShowsEachFileOnceAndTheSummary) {
    RunResult r = dekoz({"l", archive()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Contents of archive"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("processing archive"), std::string::npos);
    EXPECT_EQ(count_of(r.out, "a.txt"), 1u);
    EXPECT_EQ(count_of(r.out, "lz.txt"), 1u);
    EXPECT_EQ(r.out.find("dir\\sub"), std::string::npos); // "l" shows names only
    // Four files, not five: the entry for "dir" is no file.
    EXPECT_NE(r.out.find("listed: 4 files, totaling "), std::string::npos) << r.out;
    EXPECT_EQ(blackbox::list_files(work()), std::vector<std::string>{});

    // The mask has no directory part and still selects files below directories: a.txt, b.txt and
    // lz.txt make the three, and notes.md drops out.
    r = dekoz({"v", archive(), "*.txt"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("sub"), std::string::npos) << r.out; // "v" shows whole paths
    EXPECT_EQ(r.out.find("notes.md"), std::string::npos);
    EXPECT_NE(r.out.find("listed: 3 files"), std::string::npos) << r.out;
}

TEST_F(DekozArchiveTest, TestChecksEveryFileAndWritesNothing) {
    RunResult r = dekoz({"t", archive()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("tested: 4 files, totaling "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Got CRC check errors"), std::string::npos);
    EXPECT_TRUE(blackbox::list_files(work()).empty());
}

TEST_F(DekozArchiveTest, ExtractWithPathsRecreatesTheTree) {
    RunResult r = dekoz({"x", archive()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Comparing the whole list, not single names, also catches a stray or left-over file.
    EXPECT_EQ(blackbox::list_files(work()),
              (std::vector<std::string>{"a.txt", "dir/b.txt", "dir/sub/lz.txt", "notes.md"}));
    EXPECT_EQ(content(work() + "/a.txt"), "alpha\n");
    EXPECT_EQ(content(work() + "/dir/b.txt"), "bravo bravo\n");
    EXPECT_EQ(content(work() + "/dir/sub/lz.txt"), lz.text);
    EXPECT_NE(r.out.find("extracted: 4 files, totaling "), std::string::npos) << r.out;
    // Nothing lands in the archive's own directory.
    EXPECT_FALSE(blackbox::file_exists(dir / "a.txt"));
}

TEST_F(DekozArchiveTest, ExtractWithoutPathsIntoABaseDirectoryWithMasks) {
    // The trailing slash is what marks "out/deeper/" as the base directory rather than a file
    // mask. Neither level exists beforehand, so the run has to create both.
    RunResult r = dekoz({"e", archive(), "out/deeper/", "*.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(
        blackbox::list_files(work()),
        (std::vector<std::string>{"out/deeper/a.txt", "out/deeper/b.txt", "out/deeper/lz.txt"}));
    EXPECT_EQ(content(work() + "/out/deeper/lz.txt"), lz.text);
    EXPECT_NE(r.out.find("extracted: 3 files"), std::string::npos);

    // Backslash form of the base directory, an exclusion, and a plain name that matches a
    // stored path below a directory.
    r = dekoz({"x", archive(), "-x*.md", "other\\", "b.txt", "notes.md"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The exclusion wins over notes.md being named outright, and "x" keeps the stored "dir" below
    // the new base.
    EXPECT_EQ(content(work() + "/other/dir/b.txt"), "bravo bravo\n");
    EXPECT_FALSE(blackbox::file_exists(work() + "/other/notes.md"));
}

TEST_F(DekozArchiveTest, FullPathMatchingDemandsTheWholeStoredPath) {
    // Without -f the plain name b.txt would find dir\b.txt, as the test before shows. With it
    // nothing matches, and a single archive with nothing selected ends in exit code 2.
    RunResult r = dekoz({"x", "-f", archive(), "b.txt"});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("No files specified."), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(blackbox::list_files(work()).empty());

    // The match ignores case and treats "/" like the stored backslash, yet the file is created
    // with the case stored in the archive.
    r = dekoz({"x", "-f", archive(), "DIR/B.TXT"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(blackbox::list_files(work()), std::vector<std::string>{"dir/b.txt"});
}

TEST_F(DekozArchiveTest, ListFileSelectsNames) {
    // One line holds two names split by a semicolon, ends in CR LF and is followed by an empty
    // line. If the CR stayed on the name, notes.md would not be found; if the empty line counted
    // as a mask, it could select too much. The list lies in work(), where the relative
    // "@names.lst" is looked up.
    ASSERT_TRUE(blackbox::write_file(work() + "/names.lst", "a.txt;notes.md\r\n\r\n"));
    RunResult r = dekoz({"x", archive(), "@names.lst", "-y"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(content(work() + "/a.txt"), "alpha\n");
    EXPECT_EQ(content(work() + "/notes.md"), "# notes\n");
    EXPECT_FALSE(blackbox::file_exists(work() + "/dir"));
}

TEST_F(DekozArchiveTest, OverwriteAnswersFromStandardInput) {
    struct Case {
        std::string input;
        int exit_code;
        // Refers to a.txt alone. For "Yn" the first file is replaced and the second answer belongs
        // to notes.md, whose content is checked just for "a".
        bool replaced;
        const char* shown; // in stdout or stderr
    } cases[] = {
        {"yy", 0, true, "Overwrite?"},       {"nn", 0, false, "Overwrite?"},
        {"Yn", 0, true, "Overwrite?"},       {"a", 0, true, "Overwrite?"},
        {"\x1b", 255, false, "User break"},  {"", 10, false, "Time-out error!"},
        {"q", 10, false, "Time-out error!"}, // not an answer key; then end of input
    };
    for (const Case& c : cases) {
        // Both files are put back before each case, since an earlier "y" or "a" will have replaced
        // them.
        ASSERT_TRUE(blackbox::write_file(work() + "/a.txt", "old"));
        ASSERT_TRUE(blackbox::write_file(work() + "/notes.md", "old notes"));
        RunResult r = dekoz({"x", archive(), "a.txt", "notes.md"}, c.input);
        // The question goes to standard output but the error messages to standard error, so the
        // expected text is searched for in both joined together.
        std::string shown = r.out + r.err;
        EXPECT_EQ(r.exit_code, c.exit_code) << "input " << c.input << "\n" << shown;
        EXPECT_NE(shown.find(c.shown), std::string::npos) << "input " << c.input << "\n" << shown;
        EXPECT_NE(r.out.find("File already exists:"), std::string::npos);
        EXPECT_EQ(content(work() + "/a.txt"), c.replaced ? "alpha\n" : "old") << c.input;
        if (c.input == "a") {
            // "Always" answers the second file too.
            EXPECT_EQ(count_of(r.out, "Overwrite?"), 1u);
            EXPECT_EQ(content(work() + "/notes.md"), "# notes\n");
        }
        if (c.exit_code == 255) {
            EXPECT_NE(r.err.find("User break"), std::string::npos);
        }
    }
}

TEST_F(DekozArchiveTest, SignalsWhileWaitingAreAUserBreak) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        ASSERT_TRUE(blackbox::write_file(work() + "/a.txt", "old"));
        RunOptions o;
        o.args = {"x", archive()};
        o.cwd = work();
        // The signal is sent once the question has appeared, so it reaches a program that is
        // waiting for an answer and not one still starting up.
        o.signal_when_output_contains = "(Yes, Always, No, Cancel)";
        o.signal = sig;
        o.timeout_ms = 30000;
        RunResult r = blackbox::run_program(kDekoz, o);
        EXPECT_FALSE(r.timed_out);
        // Zero means the program ended by itself with an exit code; a signal left to its default
        // action would have killed it and shown up here.
        EXPECT_EQ(r.signal, 0) << sig;
        EXPECT_EQ(r.exit_code, 255) << sig << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("User break"), std::string::npos) << sig;
        EXPECT_EQ(content(work() + "/a.txt"), "old");
        EXPECT_FALSE(blackbox::file_exists(work() + "/dir")) << "the walk goes on after a break";
    }
}

TEST_F(DekozArchiveTest, EnvironmentVariableAssumesYesAndOverwrites) {
    ASSERT_TRUE(blackbox::write_file(work() + "/a.txt", "old"));
    RunResult r = dekoz({"x", archive()}, "", {{"DEKOZ", "-y -o"}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Overwrite?"), std::string::npos);
    EXPECT_EQ(content(work() + "/a.txt"), "alpha\n");

    // A command-line switch after the environment words turns overwriting off again.
    ASSERT_TRUE(blackbox::write_file(work() + "/a.txt", "old"));
    // The single "n" is used by the overwrite question, which is back because both switches are
    // turned off. Declining a file is no error, so the exit code stays 0.
    r = dekoz({"x", "-o-", "-y-", archive(), "a.txt"}, "n", {{"DEKOZ", "-y -o"}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Overwrite?"), std::string::npos);
    EXPECT_EQ(content(work() + "/a.txt"), "old");
}

TEST_F(DekozArchiveTest, CrcErrorGivesExitCode9AndIsCounted) {
    FileSpec bad;
    bad.name = "bad.txt";
    bad.data = koz_test::to_bytes("corrupted!");
    // Both texts are 10 bytes long, so the size agrees and the checksum alone is wrong.
    bad.crc = crc_of("original!!", 10);
    ArchiveBuilder b;
    b.main_header().stored_file("good.txt", "fine").file(bad).stored_file("after.txt", "later");
    ASSERT_TRUE(b.write(dir / "crc.koz"));

    RunResult r = dekoz({"t", dir / "crc"});
    EXPECT_EQ(r.exit_code, 9) << r.out << r.err;
    EXPECT_NE(r.err.find("CRC-check error on"), std::string::npos) << r.err;
    // The damaged file is counted among the three as well as in the CRC line.
    EXPECT_NE(r.out.find("tested: 3 files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Got CRC check errors on 1 file."), std::string::npos) << r.out;

    r = dekoz({"x", dir / "crc"});
    EXPECT_EQ(r.exit_code, 9);
    EXPECT_EQ(content(work() + "/after.txt"), "later"); // the rest is still processed
    EXPECT_NE(r.out.find("extracted: 3 files"), std::string::npos) << r.out;
}

// Blocks are reserved ahead of the writes of a large file; a header that claims far more
// than its data brings (here 1 GiB for 200 KB) leaves the file with the disk space of what
// came, and the extractor never reserved the claimed size.
TEST_F(DekozArchiveTest, AnOverstatedSizeHoldsNoDiskBeyondTheBytesThatCame) {
    FileSpec big;
    big.name = "claims.bin";
    big.data = Bytes(200000, 0x5A);
    // 1 << 30 is 1073741824 bytes, against 200000 bytes of data.
    big.unpacked = uint64_t(1) << 30;
    ArchiveBuilder b;
    b.main_header().file(big).stored_file("after.txt", "later");
    ASSERT_TRUE(b.write(dir / "claims.koz"));

    RunResult r = dekoz({"x", "-y", dir / "claims"});
    EXPECT_EQ(r.exit_code, 9) << r.out << r.err; // shorter than its header says
    EXPECT_EQ(content(work() + "/after.txt"), "later");
    struct stat st {};
    ASSERT_EQ(stat((work() + "/claims.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 200000);
    // st_blocks counts units of 512 bytes. 200000 bytes need at least 391 of them; the limit of 1
    // MiB leaves room for a file system that rounds up, and still fails if the claimed 1 GiB stays
    // reserved.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(1) << 20) << "blocks beyond the data";
}

TEST_F(DekozArchiveTest, PatternWalksEveryArchiveAndSkipsOthers) {
    ArchiveBuilder second;
    second.main_header().stored_file("second.txt", "two");
    ASSERT_TRUE(second.write(dir / "second.koz"));
    // Matches the pattern but holds no archive. It must be passed over without a message and
    // without changing the exit code.
    ASSERT_TRUE(blackbox::write_file(dir / "fake.koz", std::string(2000, 'f')));
    ASSERT_TRUE(basic_archive(lz).write(dir / ".hidden.koz"));

    RunResult r = dekoz({"x", dir / "*.koz", "-y"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("Is no KOZ archive"), std::string::npos) << r.err;
    // Two, from basic.koz and second.koz. The hidden copy would make it three, and its four files
    // would also raise the total of 4 + 1 = 5 below.
    EXPECT_EQ(count_of(r.out, "processing archive"), 2u) << r.out;
    EXPECT_EQ(content(work() + "/second.txt"), "two");
    EXPECT_EQ(content(work() + "/a.txt"), "alpha\n");
    EXPECT_NE(r.out.find("extracted: 5 files"), std::string::npos) << r.out;

    // Nothing selected in one archive ("No files specified.") does not stop the next one,
    // and leaves no error behind.
    r = dekoz({"x", dir / "*.koz", "-y", "second.txt"});
    // A lone archive with nothing selected gives exit code 2, but here the later success counts.
    // second.txt exists from the first run, and -y answers the overwrite question.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("No files specified."), std::string::npos);
    EXPECT_NE(r.out.find("extracted: 1 files"), std::string::npos) << r.out;
}

TEST_F(DekozArchiveTest, VolumesAreFollowed) {
    std::string data;
    for (int i = 0; i < 500; ++i) data += "volume data line " + std::to_string(i) + "\n";
    FileSpec whole;
    whole.name = "big.txt";
    whole.data = koz_test::to_bytes(data);
    // The text is 10 × 19 + 90 × 20 + 400 × 21 = 10390 bytes, so the parts are 4000, 4000 and
    // 2390. It must stay longer than 8000 bytes, or the unsigned subtraction for the last part
    // wraps round to a huge size.
    std::vector<FileSpec> parts = koz_test::split_file(whole, {4000, 4000, data.size() - 8000});
    std::vector<ArchiveBuilder> volumes(3);
    for (int i = 0; i < 3; ++i) {
        MainSpec m;
        m.flags = MAIN_MULTIVOLUME;
        // Volumes are numbered from 0, in the order in which write_volumes() receives them.
        m.volume = uint8_t(i);
        volumes[size_t(i)].main_header(m);
        if (i == 0) volumes[0].stored_file("first.txt", "first");
        volumes[size_t(i)].file(parts[size_t(i)]);
    }
    ASSERT_TRUE(koz_test::write_volumes(dir / "vol", volumes));

    RunResult r = dekoz({"x", "-y", dir / "vol"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(content(work() + "/big.txt"), data);
    EXPECT_EQ(content(work() + "/first.txt"), "first");

    // Without "assume yes" each next volume is asked for; the answers come from stdin.
    ASSERT_EQ(unlink((work() + "/big.txt").c_str()), 0);
    // Three volumes mean two changes, hence two answers. big.txt runs through all three and still
    // counts once, which with first.txt gives 2 files.
    r = dekoz({"t", dir / "vol"}, "yy");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Ready to process"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tested: 2 files"), std::string::npos) << r.out;

    // Cancelling the volume prompt is a user break.
    r = dekoz({"t", dir / "vol"}, "c");
    EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
    EXPECT_NE(r.err.find("User break"), std::string::npos);
}

TEST_F(DekozArchiveTest, HostileNamesNeverLeaveTheOutputDirectory) {
    ArchiveBuilder b;
    b.main_header();
    int n = 0;
    // The running number gives each entry its own content, and the common word "hostile" lets the
    // check on /etc/x recognise a file that came from here.
    for (const std::string& name : koz_test::hostile_names())
        b.stored_file(name, "hostile " + std::to_string(n++));
    ASSERT_TRUE(b.write(dir / "hostile.koz"));
    // The output directory sits two levels below work(), so a name that climbs a few levels with
    // ".." still lands inside the scratch directory, where the listing finds it.
    ASSERT_EQ(mkdir((work() + "/a").c_str(), 0777), 0);
    std::string out = work() + "/a/out";

    for (const char* command : {"x", "e"}) {
        RunResult r = dekoz({command, "-y", dir / "hostile", "a/out/"});
        EXPECT_NE(r.signal, SIGSEGV);
        // Refusing to create some name may end in exit code 5, so both results pass; what counts
        // is where the files went.
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 5) << r.out << r.err;
        // Everything written is below the output directory.
        for (const std::string& f : blackbox::list_files(dir.path())) {
            // rfind with position 0 compares at the start only, so this is a test for the prefix.
            bool inside = f.rfind("work/a/out/", 0) == 0;
            bool input = f == "basic.koz" || f == "hostile.koz";
            EXPECT_TRUE(inside || input) << command << ": " << f;
        }
        // An absolute name would escape the listing above, so it is looked up directly. The
        // content decides, because a machine may have an /etc/x of its own.
        EXPECT_FALSE(blackbox::file_exists("/etc/x") && content("/etc/x").rfind("hostile", 0) == 0);
        // Control characters never reach the console raw.
        EXPECT_EQ(r.out.find("\x1b[31m"), std::string::npos);
        EXPECT_EQ(r.err.find("\x1b[31m"), std::string::npos);
    }
    // Guards against passing by writing nothing at all: at least one name has to arrive below the
    // output directory.
    EXPECT_TRUE(blackbox::file_exists(out + "/x"));
}

// A self-extractor: the (stripped) program file with an archive behind it.
class DekozSelfExtractorTest : public DekozArchiveTest {
  protected:
    void SetUp() override {
        // Has to come first: it creates basic.koz, which is read and appended below.
        DekozArchiveTest::SetUp();
        std::string stub = dir / "stub";
        RunOptions o;
        o.args = {"-o", stub, kDekoz};
        RunResult r = blackbox::run_program("/usr/bin/strip", o);
        // If strip is not there or fails, the program file is used as it is. The size limit that
        // follows is 500 × 1024 = 512000 bytes, which leaves 12288 bytes before the end of the
        // 524288 searched. GTEST_SKIP returns from SetUp, and GoogleTest then does not run the
        // test body.
        auto program = read_file(r.started && r.exit_code == 0 ? stub : kDekoz);
        ASSERT_TRUE(program.has_value());
        // The signature search covers 512 KiB: a sanitizer build is too large for a stub.
        if (program->size() > (size_t(500) << 10))
            GTEST_SKIP() << "the program file is too large to carry an archive";
        auto archive = read_file(dir / "basic.koz");
        ASSERT_TRUE(archive.has_value());
        sfx = dir / "setup.exe";
        // The program comes first so that the system can still load it; the archive behind it is
        // found by its signature.
        ASSERT_TRUE(blackbox::write_file(sfx, *program + *archive));
        // The file was written as plain data and needs the execute permission before run_sfx() can
        // start it.
        ASSERT_EQ(chmod(sfx.c_str(), 0755), 0);
    }
    // No archive name is passed, because the program reads the archive from its own file. The
    // empty braces stand for the environment.
    RunResult run_sfx(std::vector<std::string> args, std::string input = "") {
        return run({std::move(args), work(), std::move(input), {}, sfx});
    }
    std::string sfx;
};

TEST_F(DekozSelfExtractorTest, AsksThenExtractsWithPaths) {
    RunResult r = run_sfx({}, "y");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The same program shows another banner once it finds an archive behind itself; the check on
    // "DEKOZ v2.0b4" makes sure that the usual one is gone.
    EXPECT_NE(r.out.find("KOZ-SFX v2.0b4  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Dec 02 2000  10:27:06"), std::string::npos);
    EXPECT_EQ(r.out.find("DEKOZ v2.0b4"), std::string::npos);
    EXPECT_NE(r.out.find("Extract archive to current directory:"), std::string::npos) << r.out;
    EXPECT_EQ(content(work() + "/dir/sub/lz.txt"), lz.text);
    EXPECT_EQ(content(work() + "/a.txt"), "alpha\n");
}

TEST_F(DekozSelfExtractorTest, AssumeYesExtractsWithoutAsking) {
    RunResult r = run_sfx({"-y"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Extract archive to current directory:"), std::string::npos);
    EXPECT_EQ(content(work() + "/dir/b.txt"), "bravo bravo\n");
}

TEST_F(DekozSelfExtractorTest, OtherDestinationOrBreak) {
    // The "n" answers the question as a single key, and the rest up to the line feed is read as
    // the new directory. The answer has no trailing slash and the directories do not exist yet.
    RunResult r = run_sfx({}, "nelse/where\n");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Please enter new destination directory:"), std::string::npos);
    EXPECT_EQ(content(work() + "/else/where/a.txt"), "alpha\n");
    EXPECT_FALSE(blackbox::file_exists(work() + "/a.txt"));

    // The break is tried at both prompts: "c" and Escape at the first question, and "n" followed
    // by Escape while the directory is being entered.
    for (std::string input : {"c", "\x1b", "n\x1b"}) {
        r = run_sfx({}, input);
        EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
        EXPECT_NE(r.err.find("User break"), std::string::npos);
        EXPECT_FALSE(blackbox::file_exists(work() + "/a.txt"));
    }
    // With no input at all the first question meets end of input, which is reported as a time-out
    // and not as a user break.
    r = run_sfx({});
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_NE(r.err.find("Time-out error!"), std::string::npos);
}

TEST_F(DekozSelfExtractorTest, CommandsAndUsageOfTheSelfExtractor) {
    RunResult r = run_sfx({"l"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("listed: 4 files"), std::string::npos) << r.out;

    // A command given: no question, masks and a base directory follow it.
    r = run_sfx({"x", "dest/", "*.md"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Extract archive to current directory:"), std::string::npos);
    // The exact list also shows that the "l" run before it left no files behind.
    EXPECT_EQ(blackbox::list_files(work()), std::vector<std::string>{"dest/notes.md"});

    // The usage text must be the self-extractor's own, where the command is optional and no
    // archive name appears.
    r = run_sfx({"-?"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("  <SFX-file> [<command>] [-<sw1> ...] [<base_dir>\\] "
                         "[<files>/@<filelist>]"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("  DEKOZ <command>"), std::string::npos);
}

} // namespace
