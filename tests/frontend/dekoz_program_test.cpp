// The extractor's run without archives: banner lines, usage, summary lines, the exit-code
// rule, the DEKOZ words and the archive-argument resolution against a directory.
#include "frontend/dekoz_program.h"

#include "extract/archive_matches.h"
#include "fixtures/blackbox.h"
#include "fixtures/recording_interaction.h"
#include "platform/paths.h"
#include "texts/catalogue.h"

#include <gtest/gtest.h>

namespace {

// Tests the extractor's program layer without a usable archive: first the functions that build
// banner and summary lines, pick the exit code and clean up arguments, then whole runs, then the
// lookup of archive names. `RunFixture` sets up a scratch directory and a program file without an
// archive, and its `run` passes arguments and environment words to a new `DekozProgram`. Printed
// lines and boxes go to the recorder in `scope`, while error codes stay in the shared process
// state. A test that runs the program more than once must therefore reset both in between.
TEST(DekozBanner, BothFormsHaveTheirFixedColumns) {
    std::string plain = dekoz_banner(false, "Makers");
    // The text is padded to 44 columns here and to 42 in the self-extractor form. With the fixed
    // parts that makes 15 + 44 + 20 and 16 + 42 + 21, so both lines are 79 characters long.
    EXPECT_EQ(plain, "DEKOZ v2.0b4   Makers" + std::string(44 - 6, ' ') + "Dec 02 2000 10:27:06");
    std::string sfx = dekoz_banner(true, "Makers");
    EXPECT_EQ(sfx, "KOZ-SFX v2.0b4  Makers" + std::string(42 - 6, ' ') + "Dec 02 2000  10:27:06");
    EXPECT_EQ(plain.size(), sfx.size());
    // The text is an argument, never a format.
    EXPECT_EQ(dekoz_banner(false, "%s%n%d"),
              "DEKOZ v2.0b4   %s%n%d" + std::string(44 - 6, ' ') + "Dec 02 2000 10:27:06");
}

TEST(DekozSummary, LinesForEachCommand) {
    // The summary lines take their wording from the catalogue, so it has to be loaded first.
    load_catalogue("", builtin_dekoz_catalogue(), DEKOZ_LAST_MESSAGE, DEKOZ_END_MARKER);
    EXPECT_EQ(summary_line(CMD_LIST, 3, 1000, 999),
              "listed: 3 files, totaling 1.000 bytes (compressed 999)");
    EXPECT_EQ(summary_line(CMD_VERBOSE_LIST, 1, 0, 0),
              "listed: 1 files, totaling 0 bytes (compressed 0)");
    // The two numbers lie on either side of the switch to K. 1048576 is still written in full,
    // while 1048577 is divided by 1024 and shown as 1.024K, where the dot only groups digits.
    EXPECT_EQ(summary_line(CMD_TEST, 2, 1048577, 1048576),
              "tested: 2 files, totaling 1.024K bytes (compressed 1.048.576)");
    EXPECT_EQ(summary_line(CMD_EXTRACT, 7, 5, 4),
              "extracted: 7 files, totaling 5 bytes (compressed 4)");
    EXPECT_EQ(summary_line(CMD_EXTRACT_PATHS, 7, 5, 4),
              "extracted: 7 files, totaling 5 bytes (compressed 4)");
    // No CRC errors give an empty line text, and exactly one gives the singular "file".
    EXPECT_EQ(crc_error_line(0), "");
    EXPECT_EQ(crc_error_line(1), "Got CRC check errors on 1 file.");
    EXPECT_EQ(crc_error_line(4), "Got CRC check errors on 4 files.");
}

TEST(DekozExitCode, ErrorCodeThenUsageThenCrc) {
    RecordingScope scope;
    EXPECT_EQ(dekoz_exit_code(), 0);
    // The three values are set from the weakest to the strongest and none is cleared, so each
    // check shows that the new one outranks those already there.
    process().crc_code = 9;
    EXPECT_EQ(dekoz_exit_code(), 9);
    process().usage_error = true;
    EXPECT_EQ(dekoz_exit_code(), 255);
    set_error(ERR_INVALID);
    EXPECT_EQ(dekoz_exit_code(), 10);
}

TEST(DekozStartUp, SwitchWordsAndQuotedArguments) {
    // Spaces and tabs both separate words, and a run of them produces no empty words.
    EXPECT_EQ(split_switch_words("  -y   -o\t-pab "),
              (std::vector<std::string>{"-y", "-o", "-pab"}));
    EXPECT_TRUE(split_switch_words("").empty());
    EXPECT_TRUE(split_switch_words("   ").empty());
    // On Windows a quoted directory typed as "dest\" arrives as dest", because the backslash
    // escapes the closing quote. The final quote is turned back into a backslash; an empty
    // argument stays empty.
    std::vector<std::string> args{"dest\"", "plain", "\"", ""};
    repair_quoted_arguments(args);
    EXPECT_EQ(args, (std::vector<std::string>{"dest\\", "plain", "\\", ""}));
}

// A run against a directory of non-archives, with a program file that holds no archive.
struct RunFixture : ::testing::Test {
    blackbox::ScratchDir dir;
    RecordingScope scope;
    DekozStart start;
    void SetUp() override {
        // The program file is plain filler, so the run does not take itself for a self-extractor.
        ASSERT_TRUE(blackbox::write_file(dir / "self", std::string(3000, 'x')));
        start.self_file = dir / "self";
        start.program_file = dir / "self";
        start.program_dir = dir.path() + "/";
    }
    int run(std::vector<std::string> args, std::string env = "") {
        // Arguments and environment words are replaced on every call, so nothing from an earlier
        // run is left in `start`.
        start.args = std::move(args);
        start.dekoz_variable = std::move(env);
        DekozProgram program(scope.ui);
        int code = program.run(start);
        // Points the process state at the recorder again, whatever the run left there.
        process().ui = &scope.ui;
        return code;
    }
};

TEST_F(RunFixture, UsageForNoArgumentsAndHelpSwitches) {
    std::vector<std::vector<std::string>> forms = {{}, {"-?"}, {"/h"}, {"-H"}, {"/?"}};
    for (const auto& args : forms) {
        scope.ui.clear();
        reset_process_state();
        // "-q" is an unknown switch and would end the run with 255. The exit code 0 shows that the
        // environment words were not parsed.
        EXPECT_EQ(run(args, "-q"), 0);
        // Banner and blank line make two, followed by the 14 usage lines.
        ASSERT_GE(scope.ui.lines().size(), 2u + 14u);
        EXPECT_EQ(scope.ui.lines()[0].rfind("DEKOZ v2.0b4   ", 0), 0u);
        EXPECT_EQ(scope.ui.lines()[1], "");
        // Usage text with paging, the environment words never looked at.
        EXPECT_EQ(scope.ui.paged_lines().size(), 14u);
        EXPECT_EQ(scope.ui.paged_lines()[0], "Usage:");
        EXPECT_EQ(scope.ui.paged_lines()[1],
                  "  DEKOZ <command> [-<sw1> ...] <archive> [<base_dir>\\] [<files>/@<filelist>]");
        EXPECT_FALSE(process().usage_error);
    }
}

TEST_F(RunFixture, CommandLineErrorsExitWith255) {
    EXPECT_EQ(run({"-y"}), 255);
    EXPECT_TRUE(scope.ui.printed_line("Missing command!"));
    EXPECT_TRUE(scope.ui.errors().empty()); // no "User break": the error code itself is not set
}

TEST_F(RunFixture, EnvironmentWordsComeFirst) {
    // The bad switch comes from the environment and is reported before the archive is looked for;
    // otherwise the missing file would give exit code 3.
    EXPECT_EQ(run({"l", "nothing"}, "-cz"), 255);
    EXPECT_TRUE(scope.ui.printed_line("Switch error: -cz"));
}

TEST_F(RunFixture, NoSuchArchive) {
    EXPECT_EQ(run({"l", dir / "missing"}), 3);
    ASSERT_EQ(scope.ui.boxes().size(), 1u);
    // The box shows the name as it was searched for, with the default extension added.
    EXPECT_EQ(scope.ui.boxes()[0], "Error|No such archive found:|" + dir.path() + "/missing.koz");
}

TEST_F(RunFixture, ExactNonArchiveIsAnErrorAPatternSkipsIt) {
    ASSERT_TRUE(blackbox::write_file(dir / "data.zip", "PK not ours"));
    EXPECT_EQ(run({"t", dir / "data.zip"}), 10);
    ASSERT_EQ(scope.ui.boxes().size(), 1u);
    EXPECT_EQ(scope.ui.boxes()[0].rfind("Error|Is no KOZ archive:|", 0), 0u);

    // Without the reset the error code 10 from the first run would still stand and hide the result
    // of the second.
    scope.ui.clear();
    reset_process_state();
    EXPECT_EQ(run({"t", dir / "*.zip"}), 0);
    EXPECT_TRUE(scope.ui.boxes().empty());
}

TEST_F(RunFixture, ListFileMissingIsACommandLineError) {
    // The archive is a file that is no archive, so opening it would show a box. The absence of one
    // proves that the list file is read first.
    ASSERT_TRUE(blackbox::write_file(dir / "a.koz", "not an archive"));
    std::string list_argument = "@";
    list_argument += dir / "nolist";
    EXPECT_EQ(run({"l", dir / "a", list_argument}), 255);
    EXPECT_TRUE(scope.ui.boxes().empty()); // the archive loop never ran
}

TEST(DekozArchiveMatches, PatternsAndExactNames) {
    blackbox::ScratchDir dir;
    for (const char* f : {"b.koz", "A.KOZ", ".hidden.koz", "c.txt", "d.koz.bak", "e.Koz"})
        ASSERT_TRUE(blackbox::write_file(dir / f, "x"));
    // Creates a directory whose name fits the pattern, to show that only files are matched.
    ASSERT_TRUE(blackbox::write_file(dir / "sub.koz/inner", "x")); // a directory
    std::string base = to_internal_path(dir.path()) + "\\";

    ArchiveMatches m = find_archive_matches(base + "*.koz");
    EXPECT_FALSE(m.exact);
    // The names come back in sorted order. ".hidden.koz" is left out for its leading dot, and
    // "d.koz.bak" does not end in the extension.
    EXPECT_EQ(m.names, (std::vector<std::string>{base + "A.KOZ", base + "b.koz", base + "e.Koz"}));

    m = find_archive_matches(base + "*");
    EXPECT_EQ(m.names.size(), 5u); // every visible file, no directory, no dot name

    m = find_archive_matches(base + "?.txt");
    EXPECT_EQ(m.names, std::vector<std::string>{base + "c.txt"});

    m = find_archive_matches(base + "b.koz");
    EXPECT_TRUE(m.exact);
    EXPECT_EQ(m.names, std::vector<std::string>{base + "b.koz"});

    // An exact name that does not exist is looked up without regard to case.
    m = find_archive_matches(base + "a.koz");
    EXPECT_TRUE(m.exact);
    EXPECT_EQ(m.names, std::vector<std::string>{base + "A.KOZ"});

    // An exact name gives an empty list when it is a directory or does not exist, and so does a
    // pattern in a directory that is not there.
    EXPECT_TRUE(find_archive_matches(base + "sub.koz").names.empty());
    EXPECT_TRUE(find_archive_matches(base + "none.koz").names.empty());
    EXPECT_TRUE(find_archive_matches(base + "nodir\\*.koz").names.empty());
}

} // namespace
