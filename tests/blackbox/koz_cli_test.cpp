// The koz program from the outside: the start-up forms (no arguments, help, one archive
// name), every command-line error with its message and exit code, the commands not yet
// available, and l, v, t, e and x on archives built by the archive fixture.
#include "fixtures/archive_builder.h"
#include "fixtures/blackbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using blackbox::count_of;
using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;
using koz_test::ArchiveBuilder;
using koz_test::FileSpec;

// KOZ_BINARY_DIR has to expand to a string literal, because it is joined to "/koz" at compile
// time.
const std::string kKoz = KOZ_BINARY_DIR "/koz";

// Runs the program once in cwd and hands back its output and exit code. The three checks are
// EXPECTs, so a crash or a hang is reported and the caller still gets a result to print with its
// own failures.
RunResult koz(std::vector<std::string> args, const std::string& cwd,
              std::map<std::string, std::string> env = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = cwd;
    // The caller's variables go in first. The emplace below does not replace a key that is
    // present, so a test that passes its own XDG_CONFIG_HOME keeps it.
    o.env = std::move(env);
    // No identity text and no KOZ.CFG of the user's own.
    o.env.emplace("XDG_CONFIG_HOME", cwd + "/.no-config");
    // Bounds a run that waits for an answer nobody gives: it then fails the timed_out check below
    // and does not block the suite.
    o.timeout_ms = 20000;
    RunResult r = blackbox::run_program(kKoz, o);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    return r;
}

// arc.koz: a directory and two stored files; bad.koz: one file whose CRC does not match.
void make_archives(const ScratchDir& dir) {
    ArchiveBuilder a;
    // The sizes matter to the tests below: 8 bytes for "read me\n" and 15 for "top level file\n"
    // give the total of 23 they look for. Change a text here and those totals change too.
    a.main_header().directory("docs").stored_file("docs\\readme.txt", "read me\n");
    a.stored_file("top.txt", "top level file\n");
    // A failed ASSERT leaves this function but not the test that called it, and it compiles here
    // only because the function returns void.
    ASSERT_TRUE(a.write(dir / "arc.koz"));

    ArchiveBuilder b;
    FileSpec f;
    f.name = "broken.txt";
    f.data = koz_test::to_bytes("these bytes do not match the CRC");
    f.crc = 0x12345678;
    b.main_header().file(f);
    ASSERT_TRUE(b.write(dir / "bad.koz"));
}

TEST(KozStart, HelpPrintsBannerAndUsage) {
    ScratchDir dir;
    // Both switch characters and both letter cases are covered, and each must print the same help
    // to standard output with exit code 0.
    for (const char* arg : {"-?", "/h", "-H", "/?"}) {
        RunResult r = koz({arg}, dir.path());
        EXPECT_EQ(r.exit_code, 0) << arg;
        EXPECT_NE(r.out.find("KOZ v2.0b4"), std::string::npos) << arg;
        EXPECT_NE(r.out.find("Usage: KOZ <command> [-<sw1> ...] <archive> [<base_dir>\\] "
                             "[<files>/@<filelist>]"),
                  std::string::npos)
            << arg;
        EXPECT_NE(r.out.find("<Switches>"), std::string::npos) << arg;
        EXPECT_NE(r.out.find("(may be given more than once)"), std::string::npos) << arg;
        // The output is captured here, so a paging prompt would wait for a key that nobody
        // presses.
        EXPECT_EQ(r.out.find("<-Press any key to continue->"), std::string::npos) << arg;
        EXPECT_EQ(r.err, "") << arg;
    }
}

TEST(KozStart, NoArgumentsWithoutTerminalSaysSoInOneLine) {
    ScratchDir dir;
    // The words of the KOZ variable count as arguments elsewhere, yet a lone "-y" there must still
    // lead to the shell, not to the usage text or an archive name.
    RunResult r = koz({}, dir.path(), {{"KOZ", "-y"}});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("The full-screen shell needs a terminal"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("koz -?"), std::string::npos);
    EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
}

TEST(KozStart, OneArgumentNamesAnArchiveForTheShell) {
    ScratchDir dir;
    make_archives(dir);
    // The extension is right and the contents are not, so the name is found and the run fails at
    // the format check. That separates this case from "missing", although both exit with 3.
    ASSERT_TRUE(blackbox::write_file(dir / "plain.koz", "no archive here"));

    // The message is matched with the full path, which shows that the name was resolved against
    // the working directory and ".koz" was added.
    RunResult r = koz({"missing"}, dir.path());
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.out.find("File not found: " + dir.path() + "/missing.koz"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("KOZ v2.0b4"), std::string::npos);

    r = koz({"plain"}, dir.path());
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.out.find("No valid archive format: " + dir.path() + "/plain.koz"),
              std::string::npos)
        << r.out;

    // As the sole argument, a word that looks like a switch is taken for an archive name, so it
    // turns up in the "File not found" message. The masking has to work on that path as well.
    r = koz({"-pSesame"}, dir.path()); // a password is never shown
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(both(r).find("Sesame"), std::string::npos) << both(r);
    EXPECT_NE(r.out.find("File not found: " + dir.path() + "/-p***"), std::string::npos) << r.out;

    // Exit code 255 with the shell's message means the archive was found and only the terminal is
    // lacking; a failed lookup would give 3.
    r = koz({"ARC"}, dir.path()); // found without regard to case, ".koz" added
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("full-screen shell"), std::string::npos) << both(r);
}

TEST(KozCommandLine, ErrorsPrintTheirMessageAndExitCode) {
    ScratchDir dir;
    make_archives(dir);
    ASSERT_TRUE(blackbox::write_file(dir / "text.txt", "just text"));
    struct Case {
        std::vector<std::string> args;
        // One fragment, searched for in the text of both(r). An error that prints two lines of
        // interest therefore has two rows with the same arguments, as "-m6" and "-v64" do.
        std::string text;
        int code;
    } cases[] = {
        {{"q", "arc"}, "Unknown command: q", 255},
        {{"list", "arc"}, "Unknown command: list", 255},
        {{"-y", "l"}, "Error: archive not specified", 255},
        {{"-y", "-r"}, "Usage: KOZ <command>", 255},
        {{"l", "arc", "-q"}, "Unknown switch: -q", 255},
        {{"l", "-solid", "arc"}, "Switch error: -solid", 255},
        {{"l", "arc", "-c2x"}, "Switch error: -c2x", 255},
        {{"-d1000", "l", "arc"}, "Error at switch -d: valid values are", 255},
        {{"l", "-d1000", "arc"}, "32, 64, 128, 256, 512, 1024, 2048, 4096", 255},
        {{"l", "arc", "-m6"}, "Invalid compression level.", 255},
        {{"l", "arc", "-m6"}, "Possible values: 0..5", 255},
        {{"l", "arc", "-v64"}, "Invalid volume size.", 255},
        {{"l", "arc", "-v64"}, "Must be greater than 64K.", 255},
        {{"-mx", "l", "arc"}, "Number too long or containing", 10},
        {{"-mx", "l", "arc"}, "Unknown command: -mx", 10},
        {{"l", "arc", "-to12345678901"}, "unallowed char.", 10},
        {{"l", "arc", "-t/nonexistent-koz-dir"}, "Directory does not exist:", 255},
        {{"k", "arc", "word"}, "Extra characters on line: word", 255},
        {{"l", "arc", "@no-such-list"}, "List file does not exist", 255},
        {{"a", "ar*", "text.txt"},
         "Wildcards in archive name at these operations not allowed:",
         255},
        {{"u", "a?c"}, "Add, Move, Update and Fresh", 255},
        {{"l", "missing"}, "No such archive found:", 3},
        {{"t", "*.zip"}, "No such archive found:", 3},
        {{"l", "text.txt"}, "Is no KOZ archive:", 10},
    };
    // The cases share one directory, which works because none of them may add, remove or rename a
    // file in it. A new row has to keep to that.
    for (const Case& c : cases) {
        RunResult r = koz(c.args, dir.path());
        std::string shown = c.args.empty() ? "" : c.args[0] + " ... " + c.text;
        EXPECT_EQ(r.exit_code, c.code) << shown << "\n" << both(r);
        EXPECT_NE(both(r).find(c.text), std::string::npos) << shown << "\n" << both(r);
        // A run ended by a break signal exits with 255 too, like many rows here, so the exit code
        // alone would not tell the two apart.
        EXPECT_EQ(both(r).find("User break"), std::string::npos) << shown;
        // Nothing was changed or left behind.
        EXPECT_EQ(blackbox::list_files(dir.path()),
                  (std::vector<std::string>{"arc.koz", "bad.koz", "text.txt"}))
            << shown;
    }
}

TEST(KozArchives, ListAndVerboseList) {
    ScratchDir dir;
    make_archives(dir);
    RunResult r = koz({"l", "arc"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_NE(r.out.find("processing archive"), std::string::npos);
    EXPECT_NE(r.out.find("readme.txt"), std::string::npos);
    EXPECT_EQ(r.out.find("docs\\readme.txt"), std::string::npos); // l shows the name only
    EXPECT_NE(r.out.find("top.txt"), std::string::npos);
    // The directory entry is not counted: the archive holds three entries and two files. Stored
    // files take as much room packed as unpacked, hence 23 twice.
    EXPECT_NE(r.out.find("listed: 2 files, totaling 23 bytes (compressed 23)"), std::string::npos)
        << r.out;

    // The mask uses the archive's own backslash separator and includes the path, so top.txt at the
    // root does not match.
    r = koz({"v", "arc", "docs\\*"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_NE(r.out.find("readme.txt"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("top.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("listed: 1 files"), std::string::npos) << r.out;
}

TEST(KozArchives, PatternsSkipFilesThatAreNoArchives) {
    ScratchDir dir;
    make_archives(dir);
    // Matches the pattern without being an archive. Named directly, such a file is an error with
    // exit code 10, as text.txt shows above; reached through a pattern it is passed over silently.
    ASSERT_TRUE(blackbox::write_file(dir / "plain.koz", "no archive here"));
    ASSERT_TRUE(blackbox::write_file(dir / ".hidden.koz", "no archive here"));
    // The upper-case extension must match the lower-case names on disk.
    RunResult r = koz({"l", "*.KOZ"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_EQ(count_of(r.out, "processing archive"), 2u) << r.out;
    EXPECT_EQ(both(r).find("Is no KOZ archive"), std::string::npos);
    // The total runs over both archives: two files from arc.koz and one from bad.koz. Listing does
    // not trip over the wrong CRC, so the exit code stays 0.
    EXPECT_NE(r.out.find("listed: 3 files"), std::string::npos) << r.out;
}

TEST(KozArchives, TestReportsCrcErrorsWithExitCode9) {
    ScratchDir dir;
    make_archives(dir);
    RunResult r = koz({"t", "arc"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_NE(r.out.find("tested: 2 files, totaling 23 bytes"), std::string::npos) << r.out;

    // The archive itself is well formed and only the file's data fails its check, which gives 9
    // and not the 10 of a file that is no archive.
    r = koz({"t", "bad"}, dir.path());
    EXPECT_EQ(r.exit_code, 9) << both(r);
    EXPECT_NE(both(r).find("Got CRC check errors on 1 file."), std::string::npos) << both(r);
}

TEST(KozArchives, ExtractWithAndWithoutPaths) {
    ScratchDir dir;
    make_archives(dir);
    // The trailing slash marks "out/" as the destination rather than a mask. The directory does
    // not exist yet, so extraction has to create it.
    RunResult r = koz({"x", "arc", "out/"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << both(r);
    // value_or turns a missing file into an empty string, which differs from the expected text and
    // so fails the comparison without a separate existence check.
    EXPECT_EQ(blackbox::read_file(dir / "out/docs/readme.txt").value_or(""), "read me\n");
    EXPECT_EQ(blackbox::read_file(dir / "out/top.txt").value_or(""), "top level file\n");
    EXPECT_NE(r.out.find("extracted: 2 files, totaling 23 bytes"), std::string::npos) << r.out;

    // A backslash at the end marks the base directory just as a slash does. The command e drops
    // the stored paths, so readme.txt lands beside top.txt with no docs directory between.
    r = koz({"-y", "e", "arc", "flat\\", "*.txt"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_EQ(blackbox::list_files(dir / "flat"),
              (std::vector<std::string>{"readme.txt", "top.txt"}));

    // Without a base directory the current directory is the destination; switches may
    // follow the masks and come from the KOZ variable.
    r = koz({"x", "arc", "top.txt", "-o"}, dir.path(), {{"KOZ", "-y"}});
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_EQ(blackbox::read_file(dir / "top.txt").value_or(""), "top level file\n");
    // The earlier runs wrote below out and flat, so a docs directory here could only come from
    // this run, whose mask names top.txt alone.
    EXPECT_FALSE(blackbox::file_exists(dir / "docs/readme.txt"));
}

TEST(KozArchives, EnvironmentWordsCountAsArguments) {
    ScratchDir dir;
    make_archives(dir);
    // The variable is split at the space into two words. "-y" is accepted and "-q" is refused with
    // the same message and code as on the command line.
    RunResult r = koz({"l", "arc"}, dir.path(), {{"KOZ", "-y -q"}});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.out.find("Unknown switch: -q"), std::string::npos) << both(r);
    // "-cfg-" is a known switch wherever it stands.
    r = koz({"l", "arc", "*.txt", "-cfg-"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << both(r);
}

TEST(KozArchives, BreakSignalDuringAQuestionEndsWithUserBreak) {
    ScratchDir dir;
    make_archives(dir);
    // The existing file is what makes x ask its question, and no "-y" is given that would answer
    // it.
    ASSERT_TRUE(blackbox::write_file(dir / "top.txt", "keep me"));
    // The options are filled in by hand because the koz helper has no way to pass a signal or the
    // text that triggers it.
    RunOptions o;
    o.args = {"x", "arc", "top.txt"};
    o.cwd = dir.path();
    o.env.emplace("XDG_CONFIG_HOME", dir.path() + "/.no-config");
    o.timeout_ms = 20000;
    o.signal_when_output_contains = "File already exists:";
    // Each signal must leave top.txt in place, which also sets up the same question for the next
    // round.
    for (int sig : {2, 15, 1}) { // SIGINT, SIGTERM, SIGHUP
        o.signal = sig;
        RunResult r = blackbox::run_program(kKoz, o);
        EXPECT_FALSE(r.timed_out) << sig;
        // Zero here together with exit code 255 means the program caught the signal and ended by
        // itself; an uncaught one would show up as r.signal.
        EXPECT_EQ(r.signal, 0) << sig;
        EXPECT_EQ(r.exit_code, 255) << sig << "\n" << both(r);
        EXPECT_NE(r.err.find("User break"), std::string::npos) << sig << "\n" << both(r);
        EXPECT_EQ(blackbox::read_file(dir / "top.txt").value_or(""), "keep me") << sig;
    }
}

TEST(KozLogs, OutputAndErrorLogsGrowOverRuns) {
    ScratchDir dir;
    make_archives(dir);
    ScratchDir logs;
    const std::string out = logs / "out.log", err = logs / "err.log";
    RunResult r = koz({"l", "arc", "-out" + out, "-err" + err, "-pSesame"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << both(r);
    auto text = blackbox::read_file(out);
    ASSERT_TRUE(text.has_value());
    // Position 0 means a new log begins with the blank lines and the dashes, with nothing written
    // before them.
    EXPECT_EQ(text->find("\n\n------------- "), 0u) << *text;
    // The stamp is compared as fixed text, so it does not follow the time of the run.
    EXPECT_NE(text->find("   KOZ 2.0b4 Dec 02 2000  10:27:05 -------------\n command line: "),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find(" l arc -out"), std::string::npos) << *text;
    EXPECT_NE(text->find(" -p***"), std::string::npos) << *text;
    EXPECT_EQ(text->find("Sesame"), std::string::npos) << *text;
    EXPECT_NE(text->find("listed: 2 files"), std::string::npos) << *text;

    // This run gets the same error log but no "-out", so the log must grow from the header the
    // first run left in it.
    r = koz({"l", "missing", "-err" + err}, dir.path());
    EXPECT_EQ(r.exit_code, 3);
    text = blackbox::read_file(err);
    ASSERT_TRUE(text.has_value());
    // The dashes are counted with the space after them. Those that close a header are followed by
    // a newline, so each run counts once: two runs, two headers. The first run had no error and
    // still wrote its header.
    EXPECT_EQ(count_of(*text, "------------- "), 2u) << *text;
    EXPECT_NE(text->find("No such archive found:"), std::string::npos) << *text;
    // The summary of the first run belongs to the output log and must not reach the error log.
    EXPECT_EQ(text->find("listed:"), std::string::npos) << *text;

    // Missing directories are not created for a log: the run stops with 255 although the archive
    // and the command are fine.
    r = koz({"l", "arc", "-out" + dir.path() + "/no/such/dir/x.log"}, dir.path());
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.out.find("Error opening output file " + dir.path() + "/no/such/dir/x.log"),
              std::string::npos)
        << both(r);
}

TEST(KozConfig, LogFileOfTheProgramDirectory) {
    // A copy of the program in a directory of its own reads the KOZ.CFG beside it.
    ScratchDir bin;
    auto image = blackbox::read_file(kKoz);
    ASSERT_TRUE(image.has_value());
    ASSERT_TRUE(blackbox::write_file(bin / "koz", *image));
    // Writing the bytes does not carry over the execute permission of the original, and without it
    // the copy could not be started.
    ASSERT_EQ(chmod((bin / "koz").c_str(), 0755), 0);
    ScratchDir dir;
    make_archives(dir);
    // The value must end before " ; the log" and the carriage return. If either stayed in the
    // name, the log would not be found as run.log below.
    ASSERT_TRUE(blackbox::write_file(bin / "koz.cfg", "[Files, Directories]\r\nLogFile = " +
                                                          dir.path() + "/run.log ; the log\r\n"));
    // The koz helper starts kKoz, so the copy has to be run directly.
    RunOptions o;
    o.args = {"t", "arc"};
    o.cwd = dir.path();
    // With the user's configuration out of reach and no log switch given, the LogFile setting can
    // only come from the file beside the copy.
    o.env.emplace("XDG_CONFIG_HOME", dir.path() + "/.no-config");
    RunResult r = blackbox::run_program(bin / "koz", o);
    EXPECT_EQ(r.exit_code, 0) << both(r);
    auto text = blackbox::read_file(dir / "run.log");
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("tested: 2 files"), std::string::npos) << *text;
}

} // namespace
