// The archiver's start-up and run: the temporary directory, the identity text, KOZ.CFG under
// the command line and "-cfg-", the dispatch table (the entry a later operation fills), the
// per-archive settings copy (SFX only for a, m and u), the clearing of "no files", a break
// signal during an operation, and the order of the exit code.
#include "koz_test.h"

#include "fixtures/archive_builder.h"
#include "fixtures/blackbox.h"
#include "frontend/koz_program.h"
#include "platform/paths.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Runs KozProgram from its start facts to the exit code, with a recording function in the dispatch
// table instead of real archive work. A test installs it for the commands it needs, calls run()
// with the arguments, and then inspects the jobs collected in g_seen, the exit code and the output
// kept in ui_. The recorder is a free function that receives just the job, so results and
// instructions pass through the global g_seen. Several runs in one test add to the same lists,
// which makes the second run's job jobs[1].
struct Seen {
    std::vector<std::string> archives;
    std::vector<KozJob> jobs;
    // Zero means that the operation reports no error.
    int set_error_code = 0;
    bool raise_break = false;
};
Seen g_seen;

// The job is copied because the settings can differ from archive to archive and are examined after
// the run. The fixed amounts added to the totals (1 file, 100 bytes unpacked, 50 packed) are what
// the summary line is checked against.
void recording_operation(KozJob& job) {
    g_seen.archives.push_back(job.archive);
    g_seen.jobs.push_back(job);
    if (g_seen.set_error_code) set_error(g_seen.set_error_code);
    // raise() returns after the signal handler has run, so the break is already noted when the
    // operation goes back to its caller.
    if (g_seen.raise_break) std::raise(SIGINT);
    job.totals->files += 1;
    job.totals->unpacked += 100;
    job.totals->packed += 50;
}

class ProgramTest : public KozTest {
  protected:
    // The base part comes first because it resets the process state. g_seen outlives the single
    // test and must be emptied here, while the members are new for each test. The identity file is
    // placed in the scratch directory, so the result does not depend on one that the user running
    // the tests may have.
    void SetUp() override {
        KozTest::SetUp();
        g_seen = Seen{};
        start_.program_dir = program_dir_.path() + "/";
        start_.temp_dir = "/tmp/";
        start_.identity_file = program_dir_ / "identity";
        start_.stdin_terminal = false;
        start_.stdout_terminal = false;
    }
    // The dispatch table and the signal handling belong to the whole process. Without this, the
    // recorder or a handler would still be in force in later tests.
    void TearDown() override {
        for (int c : installed_) set_koz_operation(c, nullptr);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        KozTest::TearDown();
    }
    void install(int command) {
        set_koz_operation(command, recording_operation);
        installed_.push_back(command);
    }
    // Each call uses a new KozProgram, but start_, ui_ and the process state carry over. A
    // koz_variable set for one run therefore remains in start_ for the next. The arguments begin
    // with the command or a switch, without a program name.
    int run(std::vector<std::string> args) {
        start_.argv = std::move(args);
        KozProgram program(ui_);
        return program.run(start_);
    }

    blackbox::ScratchDir program_dir_;
    blackbox::ScratchDir work_;
    KozStart start_;
    std::vector<int> installed_;
};

TEST_F(ProgramTest, TemporaryDirectoryFromTheEnvironment) {
    blackbox::ScratchDir dir;
    ASSERT_TRUE(blackbox::write_file(dir / "MixedCase/x", "x"));
    const char* saved[3];
    const char* names[3] = {"TMPDIR", "TEMP", "TMP"};
    std::string keep[3];
    for (int i = 0; i < 3; i++) {
        saved[i] = std::getenv(names[i]);
        // The value is copied because changing the environment may invalidate the pointer from
        // getenv. Afterwards saved[i] serves only to tell a variable that was set from one that
        // was not.
        if (saved[i]) keep[i] = saved[i];
        unsetenv(names[i]);
    }
    EXPECT_EQ(startup_temp_directory(), "/tmp/");
    setenv("TEMP", (dir.path() + "/MixedCase;/usr").c_str(), 1);
    EXPECT_EQ(startup_temp_directory(), dir.path() + "/MixedCase/"); // cut at ";", case kept
    // TMPDIR is asked before TEMP, and a directory that does not exist is passed over instead of
    // ending the search.
    setenv("TMPDIR", (dir.path() + "/none").c_str(), 1);
    EXPECT_EQ(startup_temp_directory(), dir.path() + "/MixedCase/"); // missing: the next one
    setenv("TMPDIR", dir.path().c_str(), 1);
    EXPECT_EQ(startup_temp_directory(), dir.path() + "/");
    for (int i = 0; i < 3; i++) {
        if (saved[i])
            setenv(names[i], keep[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

TEST_F(ProgramTest, IdentityText) {
    blackbox::ScratchDir dir;
    EXPECT_EQ(read_identity_text(dir / "none"), "");
    ASSERT_TRUE(blackbox::write_file(dir / "id", "ACME Software Ltd.\r\nsecond line\n"));
    EXPECT_EQ(read_identity_text(dir / "id"), "ACME Software Ltd.");
    ASSERT_TRUE(blackbox::write_file(dir / "long", std::string(300, 'a')));
    // Only the first line counts, and it is cut to 255 characters.
    EXPECT_EQ(read_identity_text(dir / "long"), std::string(255, 'a'));

    std::string xdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    // An empty variable and an unset one look the same in the string, so this flag decides whether
    // to put it back at the end.
    bool had_xdg = std::getenv("XDG_CONFIG_HOME") != nullptr;
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(identity_file_path(), "/cfg/koz/identity");
    unsetenv("XDG_CONFIG_HOME");
    if (const char* home = std::getenv("HOME")) {
        EXPECT_EQ(identity_file_path(), std::string(home) + "/.config/koz/identity");
    }
    if (had_xdg) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
}

TEST_F(ProgramTest, AuthenticityNeedsAnIdentity) {
    ASSERT_TRUE(blackbox::write_file(program_dir_ / "KOZ.CFG", "AddAV = 1\r\nComprLevel = 1"));
    install(KOZ_CMD_ADD);
    EXPECT_EQ(run({"a", work_ / "arc", "file"}), 0) << ui_.all();
    ASSERT_EQ(g_seen.jobs.size(), 1u);
    EXPECT_FALSE(g_seen.jobs[0].settings.authenticity);
    // The level 1 shows that the configuration was read, so authenticity is off for lack of an
    // identity and not because AddAV was missed.
    EXPECT_EQ(g_seen.jobs[0].settings.level, 1);

    ASSERT_TRUE(blackbox::write_file(program_dir_ / "identity", "ACME\n"));
    EXPECT_EQ(run({"a", work_ / "arc", "file"}), 0);
    ASSERT_EQ(g_seen.jobs.size(), 2u);
    EXPECT_TRUE(g_seen.jobs[1].settings.authenticity);
    EXPECT_EQ(startup_state().av_identity, "ACME");
}

TEST_F(ProgramTest, SwitchesGoOnTopOfTheConfigurationUnlessItIsSwitchedOff) {
    ASSERT_TRUE(blackbox::write_file(program_dir_ / "KOZ.CFG",
                                     "ComprLevel = 1\r\nCreatSolid = 0\r\nComprDict = 64"));
    install(KOZ_CMD_ADD);
    EXPECT_EQ(run({"a", "-m4", work_ / "arc", "*.txt"}), 0);
    ASSERT_EQ(g_seen.jobs.size(), 1u);
    EXPECT_EQ(g_seen.jobs[0].settings.level, 4);
    EXPECT_FALSE(g_seen.jobs[0].settings.solid);
    // 64 in the file means 64 * 1024 = 65536 bytes, which is 2^16.
    EXPECT_EQ(g_seen.jobs[0].settings.dict_exponent, 16);
    EXPECT_EQ(g_seen.jobs[0].selection.masks.text(0), "*.txt");

    // "-cfg-" after the file names, or in the KOZ variable: built-in defaults, then switches.
    EXPECT_EQ(run({"a", work_ / "arc", "*.txt", "-m4", "-cfg-"}), 0);
    EXPECT_EQ(g_seen.jobs[1].settings.level, 4);
    EXPECT_TRUE(g_seen.jobs[1].settings.solid);
    EXPECT_EQ(g_seen.jobs[1].settings.dict_exponent, 20);
    start_.koz_variable = "-cfg-";
    EXPECT_EQ(run({"a", work_ / "arc"}), 0);
    EXPECT_TRUE(g_seen.jobs[2].settings.solid);
    EXPECT_EQ(g_seen.jobs[2].selection.masks.text(0), "*.*");
}

TEST_F(ProgramTest, AddingCommandsTakeTheNameAsGiven) {
    install(KOZ_CMD_ADD);
    install(KOZ_CMD_FRESHEN);
    // The archive need not exist, and ".koz" is added to a name without extension. The last
    // argument ends in a slash and is taken as the base directory, stored without that slash.
    EXPECT_EQ(run({"a", work_ / "new", "x", "base/"}), 0);
    ASSERT_EQ(g_seen.archives.size(), 1u);
    EXPECT_EQ(g_seen.archives[0], to_internal_path(work_ / "new.koz"));
    EXPECT_EQ(g_seen.jobs[0].base_dir, "base");
    EXPECT_EQ(g_seen.jobs[0].output_base, "");
    // A self-extracting archive gets ".exe" with a (and m and u), never with f.
    EXPECT_EQ(run({"a", "-sfx", work_ / "new.koz", "x"}), 0);
    EXPECT_EQ(g_seen.archives[1], to_internal_path(work_ / "new.exe"));
    EXPECT_TRUE(g_seen.jobs[1].settings.sfx);
    EXPECT_EQ(run({"f", "-sfx", work_ / "new.koz", "x"}), 0);
    EXPECT_EQ(g_seen.archives[2], to_internal_path(work_ / "new.koz"));
    EXPECT_FALSE(g_seen.jobs[2].settings.sfx);
    // The summary counts what the operation reported.
    EXPECT_NE(ui_.all().find("added: 1 files, totaling 100 bytes (compressed 50)"),
              std::string::npos)
        << ui_.all();
}

TEST_F(ProgramTest, OtherCommandsWalkEveryMatchingArchive) {
    koz_test::ArchiveBuilder a;
    a.main_header().stored_file("a.txt", "a");
    ASSERT_TRUE(a.write(work_ / "b.koz"));
    ASSERT_TRUE(a.write(work_ / "a.koz"));
    // This file matches the mask but is no archive. It is passed over without an operation and
    // without affecting the exit code.
    ASSERT_TRUE(blackbox::write_file(work_ / "c.koz", "no archive"));
    install(KOZ_CMD_DELETE);
    EXPECT_EQ(run({"d", "-sfx", work_ / "*.koz", "a.txt"}), 0) << ui_.all();
    ASSERT_EQ(g_seen.archives.size(), 2u);
    // b.koz was written first, yet a.koz is expected first, so the walk must not follow the order
    // of creation.
    EXPECT_EQ(g_seen.archives[0], to_internal_path(work_ / "a.koz"));
    EXPECT_EQ(g_seen.archives[1], to_internal_path(work_ / "b.koz"));
    EXPECT_FALSE(g_seen.jobs[0].settings.sfx);
    EXPECT_EQ(blackbox::count_of(ui_.all(), "processing archive"), 2u);
}

TEST_F(ProgramTest, NoFilesIsClearedExceptForAdd) {
    koz_test::ArchiveBuilder a;
    a.main_header().stored_file("a.txt", "a");
    ASSERT_TRUE(a.write(work_ / "a.koz"));
    ASSERT_TRUE(a.write(work_ / "b.koz"));
    install(KOZ_CMD_DELETE);
    install(KOZ_CMD_ADD);
    g_seen.set_error_code = ERR_NO_FILES;
    // The mask "*" has no extension and still finds both archives. The operation reports the error
    // for each of them, but the run ends with 0.
    EXPECT_EQ(run({"d", work_ / "*", "x"}), 0);
    EXPECT_EQ(g_seen.archives.size(), 2u); // the loop goes on
    // The exit code is taken from process-wide state, so it is reset to make the next result
    // depend on the add run alone.
    reset_process_state();
    EXPECT_EQ(run({"a", work_ / "a", "x"}), ERR_NO_FILES);
}

TEST_F(ProgramTest, ABreakSignalEndsTheRunWithUserBreak) {
    koz_test::ArchiveBuilder a;
    a.main_header().stored_file("a.txt", "a");
    ASSERT_TRUE(a.write(work_ / "a.koz"));
    ASSERT_TRUE(a.write(work_ / "b.koz"));
    install(KOZ_CMD_LOCK);
    g_seen.raise_break = true;
    // The signal arrives during the first of two matching archives. That operation finishes, and
    // the second is not begun.
    EXPECT_EQ(run({"k", work_ / "*.koz"}), ERR_USER_BREAK);
    EXPECT_EQ(g_seen.archives.size(), 1u); // no further archive after the break
    EXPECT_TRUE(break_requested());
    EXPECT_EQ(ui_.transcript().back(), "User break");
}

TEST_F(ProgramTest, ErrorsComeOutInOrder) {
    EXPECT_EQ(run({"q", "arc"}), 255);
    EXPECT_EQ(run({"-mx", "l", "arc"}), ERR_INVALID);
    // A wildcard in the name of an archive to be created is a usage error.
    EXPECT_EQ(run({"a", work_ / "a*", "x"}), 255);
    EXPECT_FALSE(blackbox::file_exists(work_ / "arc.koz"));
}

// The three sources are set from the weakest to the strongest without clearing the earlier ones,
// so each check shows that the new source outranks those before it: an error set by set_error,
// then a usage error, then the CRC code.
TEST_F(ProgramTest, ExitCodeOrder) {
    reset_process_state();
    process().crc_code = ERR_BROKEN;
    EXPECT_EQ(koz_exit_code(), ERR_BROKEN);
    process().usage_error = true;
    EXPECT_EQ(koz_exit_code(), 255);
    set_error(ERR_OPEN);
    EXPECT_EQ(koz_exit_code(), ERR_OPEN);
}

} // namespace

namespace {

// The password reaches the operation; what is left of its switch afterwards is "-p": in the
// start facts' arguments and KOZ variable (the caller's own copies stay as they were) and in
// the variable's copy kept for the run.
TEST_F(ProgramTest, PasswordSwitchCopiesAreWipedOnceParsed) {
    install(KOZ_CMD_ADD);
    start_.koz_variable = "-y -pfromvariable";
    EXPECT_EQ(run({"a", work_ / "arc", "x"}), 0);
    ASSERT_EQ(g_seen.jobs.size(), 1u);
    EXPECT_EQ(g_seen.jobs[0].settings.password.text(), "fromvariable");
    // Only the text after "-p" is removed; the other switch and the position of both stay the
    // same.
    EXPECT_EQ(startup_state().default_switches, "-y -p");

    EXPECT_EQ(run({"a", "-pgiven", work_ / "arc", "x"}), 0);
    ASSERT_EQ(g_seen.jobs.size(), 2u);
    // The password on the command line takes precedence over the one from the variable.
    EXPECT_EQ(g_seen.jobs[1].settings.password.text(), "given");
    EXPECT_EQ(startup_state().default_switches, "-y -p");
}

} // namespace
