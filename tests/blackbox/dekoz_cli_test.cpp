// The dekoz program from the outside: usage, command-line errors and their exit code, archive
// arguments that name nothing or no archive, and the program file itself (no signature run
// inside it, small enough to stand in front of an archive).
#include "fixtures/blackbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using blackbox::count_of;
using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;

// KOZ_BINARY_DIR has to be a string literal set by the build, since it is joined to "/dekoz" at
// compile time. Tests that need the program elsewhere copy this file and leave the original
// untouched.
const std::string kDekoz = KOZ_BINARY_DIR "/dekoz";

// Runs the built program and hands back its exit code and both output streams. The two checks are
// EXPECTs, so a failed start or a run over 20 seconds marks the test failed but still returns the
// result, and the caller's own checks go on. Tests that start a copy from another path call
// run_program directly and do not get these checks.
RunResult dekoz(std::vector<std::string> args, const std::string& cwd = "",
                std::map<std::string, std::string> env = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = cwd;
    o.env = std::move(env);
    o.timeout_ms = 20000;
    RunResult r = blackbox::run_program(kDekoz, o);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    return r;
}

TEST(DekozUsage, NoArgumentsAndHelpSwitchesPrintBannerAndUsage) {
    ScratchDir dir;
    // The first element spells out its type because a bare braced list has none to deduce from;
    // the others then convert to it. The empty vector is the run without arguments.
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {"-?"}, {"/h"}, {"-h"}, {"/?"}, {"-H"}}) {
        RunResult r = dekoz(args, dir.path());
        // The label names the failing switch in the output; args[0] must not be read for the empty
        // case.
        std::string shown = args.empty() ? "(none)" : args[0];
        EXPECT_EQ(r.exit_code, 0) << shown;
        EXPECT_NE(r.out.find("DEKOZ v2.0b4   "), std::string::npos) << shown;
        EXPECT_NE(r.out.find("Dec 02 2000 10:27:06"), std::string::npos) << shown;
        EXPECT_NE(r.out.find("\nUsage:"), std::string::npos) << shown;
        EXPECT_NE(r.out.find("  DEKOZ <command> [-<sw1> ...] <archive> [<base_dir>\\] "
                             "[<files>/@<filelist>]"),
                  std::string::npos)
            << shown;
        EXPECT_NE(r.out.find("  x<files/@list>  Exclude <files> or files in <list> from process"),
                  std::string::npos)
            << shown;
        // Not a terminal: no pause prompt.
        EXPECT_EQ(r.out.find("<-Press any key to continue->"), std::string::npos);
        EXPECT_EQ(r.err, "") << shown;
    }
}

TEST(DekozUsage, BannerComesBeforeEverythingElse) {
    ScratchDir dir;
    // No archive is given either, yet the unknown command must be reported.
    RunResult r = dekoz({"q"}, dir.path());
    size_t banner = r.out.find("DEKOZ v2.0b4");
    size_t error = r.out.find("Unknown command: q");
    // These must stop the test: npos is the largest size_t, so a missing error text would
    // otherwise satisfy the EXPECT_LT below.
    ASSERT_NE(banner, std::string::npos);
    ASSERT_NE(error, std::string::npos);
    EXPECT_LT(banner, error);
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
}

TEST(DekozCommandLineErrors, EachPrintsItsMessageAndExitsWith255) {
    ScratchDir dir;
    // Each row is one command line and a text that must appear in standard output. Switches stand
    // before and after the command, because both places are accepted. "list" shows that a word
    // beginning with a valid command letter is still unknown. Blanks count in the match: the empty
    // argument accounts for the two spaces before "b" in the extra-characters row.
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"-y"}, "Missing command!"},
        {{"-o", "-c-"}, "Missing command!"},
        {{"z", "arc"}, "Unknown command: z"},
        {{"list", "arc"}, "Unknown command: list"},
        {{"x"}, "Error: archive not specified"},
        {{"l", "-y"}, "Error: archive not specified"},
        {{"l", "arc", "-k"}, "Unknown switch: k"},
        {{"-w", "l", "arc"}, "Unknown switch: w"},
        {{"t", "-cx", "arc"}, "Switch error: -cx"},
        {{"t", "arc", "-o?"}, "Switch error: -o?"},
        {{"l", "arc", "a", "", "b"}, "Extra characters on line:  b "},
        {{"l", "arc", "@no-such-list"}, "List file does not exist: no-such-list"},
    };
    for (const Case& c : cases) {
        RunResult r = dekoz(c.args, dir.path());
        EXPECT_EQ(r.exit_code, 255) << c.text;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.text << "\n" << r.out;
        // A command-line error is no user break and never reaches the archive loop.
        EXPECT_EQ(r.err.find("User break"), std::string::npos) << c.text;
        EXPECT_EQ(r.err.find("No such archive found:"), std::string::npos) << c.text;
    }
}

TEST(DekozCommandLineErrors, EnvironmentSwitchesAreParsedFirst) {
    ScratchDir dir;
    // The arguments themselves are valid and would end with code 3 for the missing archive, so 255
    // can only come from the variable. The bad switch is the second one in it, which shows that
    // the value is split at the blank.
    RunResult r = dekoz({"l", "arc"}, dir.path(), {{"DEKOZ", "-y -cq"}});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.out.find("Switch error: -cq"), std::string::npos);
    // The usage test looks only at the real arguments.
    r = dekoz({}, dir.path(), {{"DEKOZ", "-y"}});
    // The same -y as a real argument gives "Missing command!" and 255; from the variable it leaves
    // the argument list empty, so usage is printed.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
}

TEST(DekozArchiveArgument, NoMatchIsExitCode3) {
    ScratchDir dir;
    RunResult r = dekoz({"x", "missing"}, dir.path());
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("No such archive found:"), std::string::npos);
    // The name is reported as a full path with ".koz" added, although only "missing" was typed.
    EXPECT_NE(r.err.find(dir.path() + "/missing.koz"), std::string::npos) << r.err;

    // The directory is empty, so the pattern matches nothing and ends like a missing exact name.
    r = dekoz({"l", "*.koz"}, dir.path());
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("No such archive found:"), std::string::npos);
}

TEST(DekozArchiveArgument, NotAnArchiveExactNameIs10PatternSkipsSilently) {
    ScratchDir dir;
    ASSERT_TRUE(blackbox::write_file(dir / "arc.zip", std::string(5000, 'z')));
    ASSERT_TRUE(blackbox::write_file(dir / "plain.koz", "not an archive at all"));

    RunResult r = dekoz({"x", "arc.zip"}, dir.path());
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_NE(r.err.find("Is no KOZ archive:"), std::string::npos) << r.err;

    // "plain" gets ".koz" and is no archive either.
    r = dekoz({"t", "plain"}, dir.path());
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_NE(r.err.find("Is no KOZ archive:"), std::string::npos);

    // The pattern does match a file, so this is not the code 3 case; the file is passed over
    // without a message and the run counts as a success.
    r = dekoz({"t", "*.zip"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.find("Is no KOZ archive:"), std::string::npos) << r.err;
    r = dekoz({"t", "*"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // Testing must leave the directory as it was, with no extra files.
    EXPECT_EQ(blackbox::list_files(dir.path()), (std::vector<std::string>{"arc.zip", "plain.koz"}));
}

// A catalogue file: the 98-byte header ("MSGF", text size) and LF-separated lines.
std::string catalogue_file(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    std::string h(98, '\0');
    h[0] = 98;
    h.replace(2, 4, "MSGF");
    h[11] = 20;
    // The text size goes in little-endian at offsets 18 to 21: 1000 is 0x3E8 and is stored as E8
    // 03 00 00.
    for (int i = 0; i < 4; ++i) h[size_t(18 + i)] = char((text.size() >> (8 * i)) & 0xFF);
    h[22] = 74;
    return h + text;
}

TEST(DekozCatalogue, KozMsgIsTakenFromTheProgramsOwnDirectory) {
    ScratchDir dir;
    auto image = blackbox::read_file(kDekoz);
    ASSERT_TRUE(image.has_value());
    // A private copy lets the test put a KOZ.MSG beside the program without changing the build
    // directory.
    ASSERT_TRUE(blackbox::write_file(dir / "bin/dekoz", *image));
    ASSERT_EQ(chmod((dir / "bin/dekoz").c_str(), 0755), 0);
    // Indexes run from 0 to 127 and each line gets its own text, so a message taken from the wrong
    // index would show up in the output.
    std::vector<std::string> lines(128);
    for (size_t i = 0; i < lines.size(); ++i) lines[i] = "line " + std::to_string(i);
    lines[5] = "Translated makers";
    lines[78] = "Aufruf:";
    lines[94] = "Befehl unbekannt";
    lines[127] = "END OF DEKOZ PART";
    ASSERT_TRUE(blackbox::write_file(dir / "bin/KOZ.MSG", catalogue_file(lines)));
    // Started through a link in another directory: the program directory is still bin/.
    ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0777), 0);
    ASSERT_EQ(symlink((dir / "bin/dekoz").c_str(), (dir / "elsewhere/dekoz").c_str()), 0);

    RunOptions o;
    o.cwd = dir.path();
    RunResult r = blackbox::run_program(dir / "elsewhere/dekoz", o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("DEKOZ v2.0b4   Translated makers"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nAufruf:"), std::string::npos);

    o.args = {"q", "arc"};
    r = blackbox::run_program(dir / "elsewhere/dekoz", o);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.out.find("Befehl unbekannt: q"), std::string::npos) << r.out;

    // An incomplete catalogue (no end marker at line 127) is replaced by the built-in one.
    lines.resize(100);
    ASSERT_TRUE(blackbox::write_file(dir / "bin/KOZ.MSG", catalogue_file(lines)));
    r = blackbox::run_program(dir / "elsewhere/dekoz", o);
    EXPECT_NE(r.out.find("Unknown command: q"), std::string::npos) << r.out;
}

TEST(DekozProgramFile, HoldsNoSignatureRunAndStaysSmall) {
    auto image = blackbox::read_file(kDekoz);
    ASSERT_TRUE(image.has_value());
    const std::string signature = std::string("**") + "KOZ" + "**";
    EXPECT_EQ(count_of(*image, signature), 0u);

    // The stripped form is what goes in front of an archive.
    ScratchDir dir;
    std::string stripped = dir / "dekoz.stripped";
    RunOptions o;
    // The -o option writes the result to a new file, so the program used by the other tests keeps
    // its symbols.
    o.args = {"-o", stripped, kDekoz};
    RunResult r = blackbox::run_program("/usr/bin/strip", o);
    // Where strip is absent or fails, this half is skipped and the test can still pass.
    if (r.started && r.exit_code == 0) {
        auto small = blackbox::read_file(stripped);
        ASSERT_TRUE(small.has_value());
        EXPECT_EQ(count_of(*small, signature), 0u);
#if !defined(__SANITIZE_ADDRESS__)
        // The archive behind it must lie within the 512 KiB the signature search covers
        // (sanitizer builds are far larger and are not used as self-extractors).
        EXPECT_LT(small->size(), size_t(400) << 10);
#endif
    }
}

} // namespace
