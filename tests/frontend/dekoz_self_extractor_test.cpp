// The extractor run in-process on archives: the self-extractor test on the program's own file
// (banner, usage line, default command and its destination question), the per-archive status
// line, and the summary after an extraction.
#include "frontend/dekoz_program.h"

#include "fixtures/archive_builder.h"
#include "fixtures/blackbox.h"
#include "fixtures/recording_interaction.h"
#include "texts/catalogue.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using koz_test::ArchiveBuilder;

// Runs the whole extractor on its own program file, which is either plain filler or a stub with a
// small archive appended. Setup builds both files in a scratch directory and makes it the current
// directory, because the default destination is the current one. A test picks the file with
// `use_program`, queues the answers to the questions and calls `run`, which keeps the program's
// results in `sfx` and `files`. Answers must be queued before the run, as the questions are asked
// during it.
class DekozSelfExtractorRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old directory has to be saved before the change, since `TearDown` returns to it.
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        ArchiveBuilder sfx;
        // The archive starts behind 20000 bytes of stub, so the program has to find it inside its
        // own file.
        sfx.stub_elf(20000)
            .main_header()
            .stored_file("a.txt", "alpha")
            .stored_file("d\\b.txt", "bravo");
        ASSERT_TRUE(sfx.write(dir / "setup.exe"));
        ASSERT_TRUE(blackbox::write_file(dir / "plain", std::string(30000, 'p')));
        start.program_dir = dir.path() + "/";
        use_program("setup.exe");
    }
    void TearDown() override { ASSERT_EQ(chdir(previous_), 0); }
    void use_program(const std::string& name) {
        start.self_file = dir / name;
        start.program_file = dir / name;
    }
    int run(std::vector<std::string> args) {
        start.args = std::move(args);
        DekozProgram program(scope.ui);
        int code = program.run(start);
        // The program object ends with this function, so the two results are copied out for the
        // checks.
        sfx = program.self_extractor();
        files = program.files_processed();
        return code;
    }

    blackbox::ScratchDir dir;
    RecordingScope scope;
    DekozStart start;
    bool sfx = false;
    uint64_t files = 0;
    char previous_[4096] = {};
};

TEST_F(DekozSelfExtractorRun, PlainProgramIsNoSelfExtractor) {
    use_program("plain");
    EXPECT_EQ(run({}), 0);
    EXPECT_FALSE(sfx);
    EXPECT_EQ(scope.ui.lines().at(0).rfind("DEKOZ v2.0b4   ", 0), 0u);
    // The usage line is the normal one, indented by two spaces.
    EXPECT_EQ(std::string(message(MSG_USAGE_LINE)).find("DEKOZ <command>"), 2u);
}

TEST_F(DekozSelfExtractorRun, AppendedArchiveMakesASelfExtractor) {
    scope.ui.query_answers = {ANSWER_YES};
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(sfx);
    EXPECT_EQ(scope.ui.lines().at(0).rfind("KOZ-SFX v2.0b4  ", 0), 0u);
    // The run replaces catalogue texts: the general usage message now holds the self-extractor's
    // wording, and the banner message holds the line that was printed.
    EXPECT_EQ(std::string(message(MSG_USAGE_LINE)), message(MSG_SFX_USAGE));
    EXPECT_EQ(std::string(message(MSG_BANNER_LINE)), scope.ui.lines().at(0));
    // Without a command it extracts with paths after asking.
    ASSERT_EQ(scope.ui.of_kind("query").size(), 1u);
    EXPECT_EQ(scope.ui.of_kind("query")[0].title, "Extract");
    EXPECT_EQ(scope.ui.of_kind("query")[0].line1, "Extract archive to current directory:");
    EXPECT_EQ(scope.ui.of_kind("query")[0].line2, dir / "setup.exe");
    ASSERT_FALSE(scope.ui.statuses().empty());
    EXPECT_EQ(scope.ui.statuses()[0], "processing archive|" + dir / "setup.exe");
    // The stored name uses a backslash, and extraction turns it into a real subdirectory.
    EXPECT_EQ(blackbox::read_file(dir / "d/b.txt").value_or(""), "bravo");
    EXPECT_EQ(files, 2u);
    // "alpha" and "bravo" have five bytes each and are stored uncompressed, so both totals are 10.
    EXPECT_TRUE(scope.ui.printed_line("extracted: 2 files, totaling 10 bytes (compressed 10)"));
}

TEST_F(DekozSelfExtractorRun, NoAsksForAnotherDestination) {
    scope.ui.query_answers = {ANSWER_NO};
    // The directory "to/here" does not exist before the run and has to be created by the
    // extraction.
    scope.ui.input_answers = {"to/here/"};
    EXPECT_EQ(run({}), 0);
    ASSERT_EQ(scope.ui.input_prompts().size(), 1u);
    EXPECT_EQ(scope.ui.input_prompts()[0], "Extract|Please enter new destination directory:|75");
    EXPECT_EQ(blackbox::read_file(dir / "to/here/a.txt").value_or(""), "alpha");
    // After a "no" nothing may be written to the current directory.
    EXPECT_FALSE(blackbox::file_exists(dir / "a.txt"));
}

TEST_F(DekozSelfExtractorRun, CancelAndEscapeAreUserBreaks) {
    struct Case {
        std::deque<int> answers;
        std::deque<std::optional<std::string>> inputs; // std::nullopt: Escape
    } cases[] = {{{ANSWER_CANCEL}, {}}, {{ANSWER_NO}, {std::nullopt}}};
    // Both ways out must give the same result. The state is reset before each case, because the
    // break of the first would still be set in the second.
    for (Case& c : cases) {
        scope.ui.clear();
        reset_process_state();
        scope.ui.query_answers = c.answers;
        scope.ui.input_answers = c.inputs;
        EXPECT_EQ(run({}), 255);
        EXPECT_EQ(scope.ui.errors(), std::vector<std::string>{"User break"});
        // The question comes before extraction starts, so a break leaves no file behind and the
        // count at zero.
        EXPECT_FALSE(blackbox::file_exists(dir / "a.txt"));
        EXPECT_EQ(files, 0u);
    }
}

TEST_F(DekozSelfExtractorRun, AssumeYesOrACommandSkipsTheQuestion) {
    // No answers are queued. "-y" keeps the default command but drops the question, and extracts
    // to the current directory.
    EXPECT_EQ(run({"-y"}), 0);
    EXPECT_TRUE(scope.ui.of_kind("query").empty());
    EXPECT_EQ(blackbox::read_file(dir / "a.txt").value_or(""), "alpha");

    // The recorder is not cleared between the runs, so the next check covers the queries of both.
    EXPECT_EQ(run({"t"}), 0);
    EXPECT_TRUE(scope.ui.of_kind("query").empty());
    EXPECT_TRUE(scope.ui.printed_line("tested: 2 files, totaling 10 bytes (compressed 10)"));
}

} // namespace
