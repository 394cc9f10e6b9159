// The extractor's command-line grammar: command and switch tables, on/off suffixes, the
// order of the arguments, and the message and usage-error flag of every command-line error.
#include "frontend/dekoz_cmdline.h"

#include "extract/archive_matches.h"
#include "fixtures/recording_interaction.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace {

// Tests the command line from its smallest rules up to the full parse: matching of command and
// switch words, on/off suffixes, the effect of a switch on the settings, archive names, and then
// whole argument lists. The low-level tests call the matching functions directly or apply switches
// to a `DekozSettings`. The full-line tests go through `parse`, which returns the settings
// together with the printed lines and the usage-error flag. Paths are expected in internal form,
// with backslashes, whichever separator was typed.
std::string internal_cwd() {
    return to_internal_path(current_directory());
}

// Case is ignored, but the whole word has to match: "xx" and "ex" begin with valid letters and are
// still no commands.
TEST(DekozCommandTable, MatchesWholeWordsWithoutCase) {
    struct Case {
        const char* arg;
        int command;
    } cases[] = {
        {"e", CMD_EXTRACT},      {"E", CMD_EXTRACT},       {"l", CMD_LIST},  {"t", CMD_TEST},
        {"V", CMD_VERBOSE_LIST}, {"x", CMD_EXTRACT_PATHS}, {"xx", CMD_NONE}, {"ex", CMD_NONE},
        {"", CMD_NONE},          {"a", CMD_NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(match_command(c.arg), c.command) << c.arg;
}

// Switches match by prefix, and the rest of the body is the value. "out" must be tried before "o",
// or "-out" would be read as `SW_OVERWRITE` with the value "ut". "ou" is too short for "out", so
// it falls to "o" with the value starting at 1.
TEST(DekozSwitchTable, FirstEntryInOrderWins) {
    struct Case {
        const char* body;
        int id;
        size_t value_start;
    } cases[] = {
        {"c", SW_COMMENTS, 1},       {"C-", SW_COMMENTS, 1},    {"err", SW_ERR, 3},
        {"ERRfile", SW_ERR, 3},      {"f+", SW_FULL_PATHS, 1},  {"out", SW_OUT, 3},
        {"OUTx", SW_OUT, 3},         {"o", SW_OVERWRITE, 1},    {"ou", SW_OVERWRITE, 1},
        {"pSecret", SW_PASSWORD, 1}, {"x*.bak", SW_EXCLUDE, 1}, {"y-", SW_YES, 1},
        {"e", SW_NONE, 0},           {"", SW_NONE, 0},          {"q", SW_NONE, 0},
    };
    for (const Case& c : cases) {
        SwitchMatch m = match_switch(c.body);
        EXPECT_EQ(m.id, c.id) << c.body;
        // Without a match there is no value, so its start is left unchecked.
        if (c.id != SW_NONE) {
            EXPECT_EQ(m.value_start, c.value_start) << c.body;
        }
    }
}

// No suffix means on. More than one character is bad even when each one is valid by itself, as in
// "--".
TEST(DekozSwitchTable, OnOffSuffix) {
    EXPECT_EQ(parse_on_off(""), OnOff::ON);
    EXPECT_EQ(parse_on_off("+"), OnOff::ON);
    EXPECT_EQ(parse_on_off("-"), OnOff::OFF);
    EXPECT_EQ(parse_on_off("x"), OnOff::BAD);
    EXPECT_EQ(parse_on_off("--"), OnOff::BAD);
    EXPECT_EQ(parse_on_off("+-"), OnOff::BAD);
}

// All switches here act on one settings object, so a later switch overrides an earlier one: "-c-"
// turns comments off and "-C+" turns them on again.
TEST(DekozSwitches, SetTheirSettings) {
    RecordingScope scope;
    DekozSettings s;
    EXPECT_TRUE(s.show_comments);
    EXPECT_TRUE(apply_switch("-c-", s));
    EXPECT_FALSE(s.show_comments);
    EXPECT_TRUE(apply_switch("-C+", s));
    EXPECT_TRUE(s.show_comments);
    EXPECT_TRUE(apply_switch("-f", s));
    EXPECT_TRUE(s.full_paths);
    EXPECT_TRUE(apply_switch("-o", s));
    EXPECT_TRUE(s.overwrite);
    EXPECT_TRUE(apply_switch("-o-", s));
    EXPECT_FALSE(s.overwrite);
    EXPECT_TRUE(apply_switch("-errlog.txt", s));
    EXPECT_TRUE(apply_switch("-out", s));
    EXPECT_TRUE(apply_switch("-xdir/*.bak", s));
    ASSERT_EQ(s.exclusions.size(), 1u);
    // The mask is stored with the internal separator, although it was typed with a slash.
    EXPECT_EQ(s.exclusions[0], "dir\\*.bak");
    EXPECT_TRUE(scope.ui.lines().empty());
    EXPECT_FALSE(process().usage_error);
}

// "-y" also turns overwriting on, and "-y-" turns both off. The "-o" in between does not protect
// the overwrite setting, so the order of the switches matters.
TEST(DekozSwitches, AssumeYesCarriesOverwrite) {
    RecordingScope scope;
    DekozSettings s;
    EXPECT_TRUE(apply_switch("-y", s));
    EXPECT_TRUE(s.assume_yes);
    EXPECT_TRUE(s.overwrite);
    EXPECT_TRUE(apply_switch("-o", s));
    EXPECT_TRUE(apply_switch("-y-", s));
    EXPECT_FALSE(s.assume_yes);
    EXPECT_FALSE(s.overwrite);
}

TEST(DekozSwitches, PasswordIsStoredCutAndNeverShown) {
    RecordingScope scope;
    DekozSettings s;
    EXPECT_FALSE(s.password.given());
    EXPECT_TRUE(apply_switch("-p", s));
    // A bare "-p" counts as a password given with empty text, which is a different state from no
    // password at all.
    EXPECT_TRUE(s.password.given());
    EXPECT_EQ(s.password.text(), "");
    std::string longer(70, 'k');
    EXPECT_TRUE(apply_switch("-p" + longer, s));
    // Text beyond 56 characters is dropped without a message: of the 70 given, the first 56 stay.
    EXPECT_EQ(s.password.text(), std::string(56, 'k'));
    EXPECT_TRUE(apply_switch("-pMixed Case!", s));
    EXPECT_EQ(s.password.text(), "Mixed Case!");
    // A copy of the settings owns its password, so clearing the original must leave the copy's
    // text intact.
    DekozSettings copy = s;
    EXPECT_EQ(copy.password.text(), "Mixed Case!");
    s.password.clear();
    EXPECT_FALSE(s.password.given());
    EXPECT_EQ(copy.password.text(), "Mixed Case!");
    EXPECT_TRUE(scope.ui.lines().empty());
}

// A known switch with a bad suffix is reported with the whole argument, dash included; an unknown
// one only with what follows the dash. A lone "-" therefore gives a line that ends in a space.
TEST(DekozSwitches, ErrorsPrintTheirMessageAndSetTheUsageFlag) {
    struct Case {
        const char* arg;
        const char* line;
    } cases[] = {
        {"-cx", "Switch error: -cx"}, {"-y?", "Switch error: -y?"}, {"-f++", "Switch error: -f++"},
        {"-q", "Unknown switch: q"},  {"-", "Unknown switch: "},    {"-e", "Unknown switch: e"},
    };
    for (const Case& c : cases) {
        // A new scope for each case keeps the line count at one and stops the usage flag from
        // carrying over.
        RecordingScope scope;
        DekozSettings s;
        EXPECT_FALSE(apply_switch(c.arg, s)) << c.arg;
        EXPECT_TRUE(process().usage_error) << c.arg;
        ASSERT_EQ(scope.ui.lines().size(), 1u) << c.arg;
        EXPECT_EQ(scope.ui.lines()[0], c.line);
    }
}

// The length counts as much as the characters: "-hh" is no help request, and "//" fails on its
// second character.
TEST(DekozHelpArgument, TwoCharactersSlashOrDashThenHOrQuestionMark) {
    for (const char* yes : {"-?", "/?", "-h", "-H", "/h", "/H"}) EXPECT_TRUE(is_help_argument(yes));
    for (const char* no : {"-", "?", "h", "-hh", "+h", "-x", "//"})
        EXPECT_FALSE(is_help_argument(no)) << no;
}

TEST(ArchiveArgument, FullPathAndDefaultExtension) {
    // One rule for both programs.
    std::string cwd = internal_cwd();
    // A dot at the end of the name counts as an extension, so none is added.
    EXPECT_EQ(archive_argument_name("arc."), cwd + "\\arc.");
    EXPECT_EQ(archive_argument_name("arc"), cwd + "\\arc.koz");
    EXPECT_EQ(archive_argument_name("arc.zip"), cwd + "\\arc.zip");
    // Only a dot in the last part of the path counts. The one in "sub.d" does not stop ".koz" from
    // being added.
    EXPECT_EQ(archive_argument_name("sub.d/arc"), cwd + "\\sub.d\\arc.koz");
    EXPECT_EQ(archive_argument_name("sub\\arc.x"), cwd + "\\sub\\arc.x");
    // A path that starts at the root does not get the current directory in front, and a pattern
    // without an extension gets the default one as well.
    EXPECT_EQ(archive_argument_name("/data/*"), "\\data\\*.koz");
    EXPECT_EQ(archive_argument_name("/data/a*.KOZ"), "\\data\\a*.KOZ");
}

// Holds copies of the results, because the recorded lines belong to a scope that ends when `parse`
// returns.
struct Parsed {
    bool ok;
    DekozSettings s;
    std::vector<std::string> lines;
    bool usage_error;
};

// `own` stands for the program's own file, which becomes the archive when `sfx` is true.
Parsed parse(std::vector<std::string> args, bool sfx = false, std::string own = "\\bin\\me") {
    RecordingScope scope;
    Parsed p;
    p.ok = parse_command_line(args, sfx, own, p.s);
    p.lines = scope.ui.lines();
    p.usage_error = process().usage_error;
    return p;
}

TEST(DekozCommandLine, CommandArchiveBaseDirectoryAndMasks) {
    // Switches may stand anywhere between the names. Of the names, the first is the command and
    // the second the archive; after that a name ending in a separator is the base directory and
    // the others are masks. "@list" is kept as written, since the list is not read at this stage.
    Parsed p = parse({"-o", "X", "-c-", "/tmp/arc", "out/", "*.txt", "-f", "sub/b.c", "@list"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.s.command, CMD_EXTRACT_PATHS);
    EXPECT_FALSE(p.s.default_command);
    EXPECT_TRUE(p.s.overwrite);
    EXPECT_FALSE(p.s.show_comments);
    EXPECT_TRUE(p.s.full_paths);
    EXPECT_EQ(p.s.archive, "\\tmp\\arc.koz");
    EXPECT_EQ(p.s.base_dir, "out");
    EXPECT_EQ(p.s.masks, (std::vector<std::string>{"*.txt", "sub\\b.c", "@list"}));
    EXPECT_TRUE(p.lines.empty());
    EXPECT_FALSE(p.usage_error);
}

TEST(DekozCommandLine, LastBaseDirectoryWinsAndTheRootKeepsItsSeparator) {
    Parsed p = parse({"e", "/a/arc.koz", "one/", "two\\", "deep/er//"});
    ASSERT_TRUE(p.ok);
    // Only one trailing separator is removed, so "er//" still ends in one.
    EXPECT_EQ(p.s.base_dir, "deep\\er\\");
    p = parse({"e", "/a/arc.koz", "one/", "/"});
    ASSERT_TRUE(p.ok);
    // For the root the separator is the whole path, and removing it would leave an empty base
    // directory.
    EXPECT_EQ(p.s.base_dir, "\\");
    EXPECT_TRUE(p.s.masks.empty());
}

TEST(DekozCommandLine, Errors) {
    // An empty argument ends the command line. What follows is printed as extra characters, each
    // word with a space after it, and a password switch is cut to its letter: "-pSecret" shows as
    // "-p". Switches alone do not replace a missing command or archive.
    struct Case {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{}, "Missing command!"},
        {{"-y"}, "Missing command!"},
        {{"q", "arc"}, "Unknown command: q"},
        {{"extract", "arc"}, "Unknown command: extract"},
        {{"l"}, "Error: archive not specified"},
        {{"l", "-y"}, "Error: archive not specified"},
        {{"l", "arc", "-z"}, "Unknown switch: z"},
        {{"-cq", "l", "arc"}, "Switch error: -cq"},
        {{"l", "arc", "a.txt", "", "b c", "d"}, "Extra characters on line:  b c d "},
        {{"l", "arc", "", "-pSecret", "-Px"}, "Extra characters on line:  -p -P "},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.line;
        EXPECT_TRUE(p.usage_error) << c.line;
        // Each bad line gives exactly one message, with no follow-up errors.
        ASSERT_EQ(p.lines.size(), 1u) << c.line;
        EXPECT_EQ(p.lines[0], c.line);
    }
}

TEST(DekozCommandLine, FirstErrorEndsTheParse) {
    // "zz" would be an unknown command and "-r" comes later still, but neither is reached. The
    // command stays `CMD_NONE`.
    Parsed p = parse({"-q", "zz", "-r"});
    EXPECT_FALSE(p.ok);
    ASSERT_EQ(p.lines.size(), 1u);
    EXPECT_EQ(p.lines[0], "Unknown switch: q");
    EXPECT_EQ(p.s.command, CMD_NONE);
}

TEST(DekozCommandLine, SelfExtractorDefaultsToExtractWithItsOwnFile) {
    Parsed p = parse({}, true, "\\opt\\setup.exe");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.s.command, CMD_EXTRACT_PATHS);
    EXPECT_TRUE(p.s.default_command);
    EXPECT_EQ(p.s.archive, "\\opt\\setup.exe");

    // A switch alone does not count as a command, so the default still applies and the switch
    // takes effect.
    p = parse({"-y"}, true, "\\opt\\setup.exe");
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.s.default_command);
    EXPECT_TRUE(p.s.assume_yes);

    // A command given: no default; every further name is a base directory or a mask.
    p = parse({"t", "*.c", "dest/"}, true, "\\opt\\setup.exe");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.s.command, CMD_TEST);
    EXPECT_FALSE(p.s.default_command);
    // The program's own file stays the archive when a command is given, which is why "*.c" is
    // taken as a mask and not as an archive name.
    EXPECT_EQ(p.s.archive, "\\opt\\setup.exe");
    EXPECT_EQ(p.s.base_dir, "dest");
    EXPECT_EQ(p.s.masks, std::vector<std::string>{"*.c"});

    // A first name that is not a command is an unknown command, also for a self-extractor.
    p = parse({"dest/"}, true, "\\opt\\setup.exe");
    EXPECT_FALSE(p.ok);
    ASSERT_EQ(p.lines.size(), 1u);
    EXPECT_EQ(p.lines[0], "Unknown command: dest/");
}

} // namespace
