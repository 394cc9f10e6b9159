// The archiver's command-line grammar: the ordered switch table, what each switch sets, every
// switch's error text and outcome, and the walk over command, archive name, base directory,
// masks and the arguments that are left over.
#include "koz_test.h"

#include "fixtures/blackbox.h"
#include "frontend/koz_cmdline.h"
#include "platform/paths.h"
#include "texts/message_ids_koz.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Feeds literal argument lists to the switch and command-line functions and checks what they leave
// behind. A call can change three places: the shared Settings, the KozCommandLine held by the
// fixture, and the process state with its error code and usage flag; messages are read back from
// ui_. Tests either apply one switch at a time, walk a whole command line, or call a helper
// directly. Settings and parse results carry over from one call to the next within a test, so
// loops reset whatever an earlier row could have set before they check the next one.
class CmdlineTest : public KozTest {
  protected:
    SwitchOutcome apply(const std::string& arg) { return apply_koz_switch(arg, settings(), cl_); }
    bool parse(const std::vector<std::string>& args) {
        return parse_koz_command_line(args, settings(), cl_);
    }
    KozCommandLine cl_;
};

// The bodies are given without their dash. Several switch names begin with another one, so the
// longer name has to be tried first: "fpd" before "fp" before "f", and "sfx" and "std" before "s".
// Letter case is ignored. A body that merely starts with a known name still matches it: "solid"
// becomes KOZ_SW_S with "olid" left over, and refusing that remainder is left to the switch
// itself.
TEST_F(CmdlineTest, SwitchTableOrderDecidesPrefixes) {
    struct Case {
        const char* body;
        int id;
        // Index of the first character after the matched name, where the switch's value begins:
        // "d512" gives 1, which leaves "512", and "to5" gives 2, which leaves "5".
        size_t suffix_start;
    } cases[] = {
        {"sfx", KOZ_SW_SFX, 3},  {"SFXmod", KOZ_SW_SFX, 3}, {"std", KOZ_SW_STD, 3},
        {"std-", KOZ_SW_STD, 3}, {"s", KOZ_SW_S, 1},        {"solid", KOZ_SW_S, 1},
        {"rr", KOZ_SW_RR, 2},    {"r", KOZ_SW_R, 1},        {"r-", KOZ_SW_R, 1},
        {"fpd", KOZ_SW_FPD, 3},  {"fp", KOZ_SW_FP, 2},      {"fp-", KOZ_SW_FP, 2},
        {"f", KOZ_SW_F, 1},      {"fx", KOZ_SW_F, 1},       {"out", KOZ_SW_OUT, 3},
        {"OUTf", KOZ_SW_OUT, 3}, {"o", KOZ_SW_O, 1},        {"ou", KOZ_SW_O, 1},
        {"av", KOZ_SW_AV, 2},    {"cfg-", KOZ_SW_CFG, 3},   {"c2ds", KOZ_SW_C2, 2},
        {"cm", KOZ_SW_CM, 2},    {"c", KOZ_SW_C, 1},        {"cf", KOZ_SW_C, 1},
        {"d512", KOZ_SW_D, 1},   {"bw", KOZ_SW_BW, 2},      {"m5", KOZ_SW_M, 1},
        {"v", KOZ_SW_V, 1},      {"z", KOZ_SW_Z, 1},        {"y", KOZ_SW_Y, 1},
        {"p", KOZ_SW_P, 1},      {"ep", KOZ_SW_EP, 2},      {"err", KOZ_SW_ERR, 3},
        {"k", KOZ_SW_K, 1},      {"tk", KOZ_SW_TK, 2},      {"tl", KOZ_SW_TL, 2},
        {"to5", KOZ_SW_TO, 2},   {"t", KOZ_SW_T, 1},        {"tx", KOZ_SW_T, 1},
        {"x*.c", KOZ_SW_X, 1},   {"e", KOZ_SW_NONE, 0},     {"q", KOZ_SW_NONE, 0},
        {"", KOZ_SW_NONE, 0},    {"a", KOZ_SW_NONE, 0},     {"bx", KOZ_SW_NONE, 0},
    };
    for (const Case& c : cases) {
        KozSwitchMatch m = match_koz_switch(c.body);
        EXPECT_EQ(m.id, c.id) << c.body;
        // For a body that matches nothing the table's 0 is only a filler, so the suffix position
        // is not compared.
        if (c.id != KOZ_SW_NONE) {
            EXPECT_EQ(m.suffix_start, c.suffix_start) << c.body;
        }
    }
}

// Rows with several switches check that order counts. Of -ep and -fpd the later one wins, and so
// it is with -tk and -tl, while the minus form of one leaves the other alone: -ep followed by -fp-
// keeps exclude_paths.
TEST_F(CmdlineTest, EachSwitchSetsItsSetting) {
    using Check = std::function<bool(const Settings&, const KozCommandLine&)>;
    struct Case {
        // Switches with their dash, in the order they are applied; a later one may undo or extend
        // an earlier one.
        std::vector<std::string> args; // applied in order on the defaults
        Check check;
    };
    // The -t row needs a directory that exists, since a missing one is refused, and its check
    // refers to this object, so it must outlive the table.
    blackbox::ScratchDir dir;
    // The dictionary size is stored as a power of two in bytes: -d32 means 32K = 2^15 and gives
    // 15, -d4096 gives 22. Leading zeros do not count, so -d0000512 gives 19, and -m without
    // digits reads as level 0. Timeouts are stored at ten times the number typed, so -to5 gives
    // 50, and -v65 yields 65000 bytes, a factor of 1000 and not 1024.
    const Case cases[] = {
        {{"-av"}, [](auto& s, auto&) { return s.authenticity; }},
        {{"-av", "-av-"}, [](auto& s, auto&) { return !s.authenticity; }},
        {{"-cfg-"}, [](auto& s, auto&) { return s.level == 3; }},
        {{"-d32"}, [](auto& s, auto&) { return s.dict_exponent == 15; }},
        {{"-d4096"}, [](auto& s, auto&) { return s.dict_exponent == 22; }},
        {{"-d0000512"}, [](auto& s, auto&) { return s.dict_exponent == 19; }},
        {{"-bw"}, [](auto& s, auto&) { return !s.colour; }},
        {{"-bw", "-bw-"}, [](auto& s, auto&) { return s.colour; }},
        {{"-m0"}, [](auto& s, auto&) { return s.level == 0; }},
        {{"-M5"}, [](auto& s, auto&) { return s.level == 5; }},
        {{"-m00000000005"}, [](auto& s, auto&) { return s.level == 5; }},
        {{"-m"}, [](auto& s, auto&) { return s.level == 0; }},
        {{"-rr"}, [](auto& s, auto&) { return s.recovery_record && !s.recurse; }},
        {{"-r"}, [](auto& s, auto&) { return s.recurse && !s.recovery_record; }},
        {{"-r+", "-r-"}, [](auto& s, auto&) { return !s.recurse; }},
        {{"-sfx"}, [](auto& s, auto&) { return s.sfx && s.sfx_module == "default"; }},
        {{"-sfx-"}, [](auto& s, auto&) { return !s.sfx && s.sfx_module == "default"; }},
        {{"-sfx/opt/mods/gui"},
         [](auto& s, auto&) { return s.sfx && s.sfx_module == "/opt/mods/gui.sfx"; }},
        {{"-sfx+"}, [](auto& s, auto&) { return s.sfx && s.sfx_module == full_path("+.sfx"); }},
        {{"-std"}, [](auto& s, auto&) { return s.std_output && s.solid; }},
        {{"-s-"}, [](auto& s, auto&) { return !s.solid && !s.sfx; }},
        {{"-v"}, [](auto& s, auto&) { return s.volume_size == VOLUME_DETECT; }},
        {{"-v", "-v-"}, [](auto& s, auto&) { return s.volume_size == VOLUME_NONE; }},
        {{"-v65"}, [](auto& s, auto&) { return s.volume_bytes() == 65000; }},
        {{"-v999999999"}, [](auto& s, auto&) { return s.volume_size == 999999999; }},
        {{"-zcmt.txt"},
         [](auto& s, auto&) { return s.main_comment && s.comment_file == "cmt.txt"; }},
        {{"-y"}, [](auto& s, auto&) { return s.assume_yes && s.overwrite; }},
        {{"-y", "-y-"}, [](auto& s, auto&) { return !s.assume_yes && !s.overwrite; }},
        {{"-out/tmp/koz.out"},
         [](auto& s, auto&) { return s.std_output && s.out_file == "/tmp/koz.out"; }},
        {{"-err/tmp/koz.err"},
         [](auto& s, auto&) { return s.std_output && s.err_file == "/tmp/koz.err"; }},
        {{"-pOpen Sesame"},
         [](auto& s, auto&) {
             // given() is checked apart from the text because a bare -p also counts as a password
             // given, with empty text.
             return s.password.given() && s.password.text() == "Open Sesame" &&
                    s.use_current_password;
         }},
        {{"-p"}, [](auto& s, auto&) { return s.password.given() && s.password.text().empty(); }},
        {{"-fpd", "-ep"}, [](auto& s, auto&) { return s.exclude_paths && !s.full_path_drive; }},
        {{"-ep", "-fpd"}, [](auto& s, auto&) { return !s.exclude_paths && s.full_path_drive; }},
        {{"-ep", "-fp", "-fpd"},
         [](auto& s, auto&) { return !s.exclude_paths && s.full_path && s.full_path_drive; }},
        {{"-ep", "-fp-"}, [](auto& s, auto&) { return s.exclude_paths && !s.full_path; }},
        {{"-c2-"},
         [](auto& s, auto&) {
             // The plain minus form clears the four block-mode flags along with use_v20, so a
             // later -c2E brings back EXE alone and leaves DELTA off.
             return !s.use_v20 && !s.v20_delta && !s.v20_exe && !s.v20_pic && !s.v20_sound;
         }},
        {{"-c2-", "-c2"},
         [](auto& s, auto&) {
             // Without letters, -c2 turns on all four modes again, even after -c2- has cleared
             // them.
             return s.use_v20 && s.v20_delta && s.v20_exe && s.v20_pic && s.v20_sound;
         }},
        {{"-c2ds-"},
         [](auto& s, auto&) {
             // Letters before the minus clear just those modes, here d and s, and use_v20 stays on
             // while other modes remain. Once the letters have removed all four, as -c2ep- and
             // -c2DS- do together, use_v20 goes off too.
             return s.use_v20 && !s.v20_delta && s.v20_exe && s.v20_pic && !s.v20_sound;
         }},
        {{"-c2ep-", "-c2DS-"}, [](auto& s, auto&) { return !s.use_v20; }},
        {{"-c2-", "-c2E"}, [](auto& s, auto&) { return s.use_v20 && s.v20_exe && !s.v20_delta; }},
        {{"-k"}, [](auto& s, auto&) { return s.lock; }},
        {{"-o"}, [](auto& s, auto&) { return s.overwrite && !s.assume_yes; }},
        {{"-cm"}, [](auto& s, auto&) { return s.main_comment; }},
        {{"-tl", "-tk"}, [](auto& s, auto&) { return s.keep_time && !s.latest_time; }},
        {{"-tk", "-tl"}, [](auto& s, auto&) { return !s.keep_time && s.latest_time; }},
        {{"-tk", "-tl-"}, [](auto& s, auto&) { return s.keep_time && !s.latest_time; }},
        {{"-to0"}, [](auto& s, auto&) { return s.query_timeout == 0; }},
        {{"-to5"}, [](auto& s, auto&) { return s.query_timeout == 50; }},
        {{"-f"}, [](auto& s, auto& cl) { return s.full_path_matching && cl.selection.full_path; }},
        {{"-x*.bak", "-xold/"},
         [](auto&, auto& cl) {
             // Repeated -x switches add to the list, and the slash in "old/" is stored as a
             // backslash, the separator used in masks.
             return cl.selection.exclusions.size() == 2 &&
                    cl.selection.exclusions.text(1) == "old\\";
         }},
        {{"-t" + dir.path()}, [&](auto& s, auto&) { return s.temp_dir == dir.path() + "/"; }},
        {{"-c-"}, [](auto& s, auto&) { return !s.view_comments; }},
    };
    for (const Case& c : cases) {
        // Each row starts again from fresh settings, setup defaults and an empty command line;
        // otherwise a value left by the previous row could satisfy this row's check.
        settings() = Settings();
        reset_setup_defaults(settings());
        cl_ = KozCommandLine();
        std::string joined;
        for (const std::string& a : c.args) {
            joined += a + " ";
            EXPECT_EQ(apply(a), SwitchOutcome::OK) << a;
        }
        // The check runs once, after the row's last switch, so it sees the combined result and not
        // the steps between.
        EXPECT_TRUE(c.check(settings(), cl_)) << joined;
        // An accepted switch must also be silent: no usage flag, no error code and no message.
        EXPECT_FALSE(process().usage_error) << joined;
        EXPECT_EQ(error_code(), 0) << joined;
        EXPECT_EQ(ui_.all(), "") << joined;
    }
}

// The module name is tried with ".sfx" added, first in the program directory and then in its
// SFXfiles subdirectory. The files are created in the reverse order, so that each step shows which
// place wins.
TEST_F(CmdlineTest, SfxModuleIsLookedUpInTheProgramDirectory) {
    blackbox::ScratchDir dir;
    startup_state().program_dir = dir.path() + "/";
    ASSERT_TRUE(blackbox::write_file(dir / "SFXfiles/gui.sfx", "x"));
    EXPECT_EQ(apply("-sfxgui"), SwitchOutcome::OK);
    EXPECT_EQ(settings().sfx_module, dir.path() + "/SFXfiles/gui.sfx");
    // Both places now hold gui.sfx, and the one directly in the program directory must take
    // precedence.
    ASSERT_TRUE(blackbox::write_file(dir / "gui.sfx", "x"));
    EXPECT_EQ(apply("-sfxgui"), SwitchOutcome::OK);
    EXPECT_EQ(settings().sfx_module, dir.path() + "/gui.sfx");
    // This name has an extension of its own and exists in neither place, so it is resolved by
    // full_path as typed, with no ".sfx" added.
    EXPECT_EQ(apply("-sfxother.mod"), SwitchOutcome::OK);
    EXPECT_EQ(settings().sfx_module, full_path("other.mod"));
}

// There are two kinds of refusal. USAGE_ERROR sets the usage flag and leaves the error code at 0;
// NUMBER_ERROR sets ERR_INVALID and leaves the flag clear. A number that is well formed but out of
// range, such as -m6 or -v64, belongs to the first kind, while -mx belongs to the second.
TEST_F(CmdlineTest, SwitchErrors) {
    // -d answers letters, a missing value and unlisted sizes with this one text, so -dabc does not
    // end in the number error that -mx gives.
    const std::string d_box = "Error|Error at switch -d: valid values are|"
                              "32, 64, 128, 256, 512, 1024, 2048, 4096";
    const std::string number_box = "Error|Number too long or containing|unallowed char.";
    struct Case {
        std::string arg;
        SwitchOutcome outcome;
        std::string output; // what the interaction received
        int code;           // error code afterwards
    } cases[] = {
        {"-q", SwitchOutcome::USAGE_ERROR, "Unknown switch: -q\n", 0},
        {"-", SwitchOutcome::USAGE_ERROR, "Unknown switch: -\n", 0},
        {"-solid", SwitchOutcome::USAGE_ERROR, "Switch error: -solid\n", 0},
        {"-rx", SwitchOutcome::USAGE_ERROR, "Switch error: -rx\n", 0},
        {"-Y++", SwitchOutcome::USAGE_ERROR, "Switch error: -Y++\n", 0},
        {"-cfgx", SwitchOutcome::USAGE_ERROR, "Switch error: -cfgx\n", 0},
        {"-c2dx", SwitchOutcome::USAGE_ERROR, "Switch error: -c2dx\n", 0},
        {"-c2+", SwitchOutcome::USAGE_ERROR, "Switch error: -c2+\n", 0},
        {"-d1000", SwitchOutcome::USAGE_ERROR, d_box + "\n", 0},
        {"-d16", SwitchOutcome::USAGE_ERROR, d_box + "\n", 0},
        {"-d8192", SwitchOutcome::USAGE_ERROR, d_box + "\n", 0},
        {"-dabc", SwitchOutcome::USAGE_ERROR, d_box + "\n", 0},
        {"-d", SwitchOutcome::USAGE_ERROR, d_box + "\n", 0},
        {"-m6", SwitchOutcome::USAGE_ERROR,
         "Error|Invalid compression level.|Possible values: 0..5\n", 0},
        {"-mx", SwitchOutcome::NUMBER_ERROR, number_box + "\n", ERR_INVALID},
        {"-m1234567890", SwitchOutcome::NUMBER_ERROR, number_box + "\n", ERR_INVALID},
        {"-m-1", SwitchOutcome::NUMBER_ERROR, number_box + "\n", ERR_INVALID},
        {"-v64", SwitchOutcome::USAGE_ERROR,
         "Error|Invalid volume size.|Must be greater than 64K.\n", 0},
        {"-v1x", SwitchOutcome::NUMBER_ERROR, number_box + "\n", ERR_INVALID},
        {"-to1.5", SwitchOutcome::NUMBER_ERROR, number_box + "\n", ERR_INVALID},
        {"-t/nonexistent-koz-dir", SwitchOutcome::USAGE_ERROR,
         "Error|Directory does not exist:|/nonexistent-koz-dir\n", 0},
    };
    for (const Case& c : cases) {
        // Clears the flag and error code of the previous row; without it the ERR_INVALID from -m-1
        // would still stand when -v64 expects 0.
        reset_process_state();
        ui_.clear();
        EXPECT_EQ(apply(c.arg), c.outcome) << c.arg;
        EXPECT_EQ(ui_.all(), c.output) << c.arg;
        EXPECT_EQ(error_code(), c.code) << c.arg;
        EXPECT_EQ(process().usage_error, c.outcome == SwitchOutcome::USAGE_ERROR) << c.arg;
    }
}

// At most nine digits may remain once leading zeros are dropped: "000000000000017" is 17, but
// "1000000000" is refused although it would fit in 32 bits. An empty text counts as 0, and signs
// and spaces are not accepted.
TEST_F(CmdlineTest, NumberRule) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"", true, 0},
        {"0", true, 0},
        {"000000000000017", true, 17},
        {"999999999", true, 999999999},
        {"1000000000", false, 0},
        {"12a", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects 12345, so a call that reports success without storing a value is caught.
        // After a refusal the value is not checked.
        uint32_t v = 12345;
        EXPECT_EQ(read_switch_number(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST_F(CmdlineTest, SwitchesStandAnywhere) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"-r", "l", "arc"},
                                                                  {"l", "-r", "arc"},
                                                                  {"l", "arc", "-r"},
                                                                  {"l", "arc", "*.c", "-r"}}) {
        // Settings outlive each parse, so without this the -r of the first row would make the
        // later rows pass whatever they did.
        settings().recurse = false;
        cl_ = KozCommandLine();
        ASSERT_TRUE(parse(args));
        EXPECT_TRUE(settings().recurse);
        EXPECT_EQ(cl_.command, KOZ_CMD_LIST);
        // The archive name is made absolute, turned into the internal form with backslashes, and
        // given ".koz" because "arc" has no extension.
        EXPECT_EQ(cl_.archive, to_internal_path(full_path("arc")) + ".koz");
    }
    // cl_ still holds the last row here, the one that has a mask.
    EXPECT_EQ(cl_.selection.masks.size(), 1u);
    EXPECT_EQ(cl_.selection.masks.text(0), "*.c");
}

// Unlike switches, a command must match as a whole word: "l" is the list command but "ll" is
// nothing. Letter case is ignored, so "Rr" and "CM" are found.
TEST_F(CmdlineTest, CommandsAndArchiveNames) {
    struct Case {
        const char* command;
        int code;
    } commands[] = {{"a", KOZ_CMD_ADD},
                    {"D", KOZ_CMD_DELETE},
                    {"e", KOZ_CMD_EXTRACT},
                    {"f", KOZ_CMD_FRESHEN},
                    {"l", KOZ_CMD_LIST},
                    {"m", KOZ_CMD_MOVE},
                    {"r", KOZ_CMD_REPAIR},
                    {"t", KOZ_CMD_TEST},
                    {"u", KOZ_CMD_UPDATE},
                    {"x", KOZ_CMD_EXTRACT_PATHS},
                    {"cf", KOZ_CMD_FILE_COMMENTS},
                    {"CM", KOZ_CMD_MAIN_COMMENT},
                    {"s", KOZ_CMD_SFX},
                    {"k", KOZ_CMD_LOCK},
                    {"Rr", KOZ_CMD_RECOVERY},
                    {"cw", KOZ_CMD_WRITE_COMMENT},
                    {"v", KOZ_CMD_VERBOSE_LIST},
                    {"ll", KOZ_CMD_NONE},
                    {"", KOZ_CMD_NONE},
                    {"-l", KOZ_CMD_NONE}};
    for (const Case& c : commands) EXPECT_EQ(match_koz_command(c.command), c.code) << c.command;
}

// For x and e, an argument after the archive that ends in a slash or backslash names the base
// directory, which is stored without that separator; the other arguments become masks.
TEST_F(CmdlineTest, BaseDirectoryAndMasks) {
    ASSERT_TRUE(parse({"x", "arc", "out/", "*.c", "sub\\*.h"}));
    EXPECT_EQ(cl_.base_dir, "out");
    ASSERT_EQ(cl_.selection.masks.size(), 2u);
    EXPECT_EQ(cl_.selection.masks.text(1), "sub\\*.h");

    cl_ = KozCommandLine();
    ASSERT_TRUE(parse({"e", "arc", "one/", "two\\"}));
    EXPECT_EQ(cl_.base_dir, "two"); // a later one replaces an earlier one
    // Base directories do not count as masks, so with nothing else given the list is filled with
    // the default "*.*".
    EXPECT_EQ(cl_.selection.masks.text(0), "*.*");

    cl_ = KozCommandLine();
    ASSERT_TRUE(parse({"x", "arc", "/"}));
    EXPECT_EQ(cl_.base_dir, "\\"); // the root keeps its separator

    cl_ = KozCommandLine();
    ASSERT_TRUE(parse({"t", "arc", "dir/"}));
    EXPECT_EQ(cl_.base_dir, ""); // t takes no base directory: a mask
    EXPECT_EQ(cl_.selection.masks.text(0), "dir\\");
}

TEST_F(CmdlineTest, ListFilesAddNames) {
    blackbox::ScratchDir dir;
    // Three names must come out of this: a semicolon separates names as a line end does, both CR
    // LF and LF end a line, the empty line adds nothing, and the space stays part of "c d.txt".
    ASSERT_TRUE(blackbox::write_file(dir / "list", "a.txt;b.txt\r\n\r\nc d.txt\n"));
    // The same list is read once for the masks and once for the exclusions, so both ways in must
    // split it alike.
    ASSERT_TRUE(parse({"t", "arc", "@" + dir.path() + "/list", "-x@" + dir.path() + "/list"}));
    ASSERT_EQ(cl_.selection.masks.size(), 3u);
    EXPECT_EQ(cl_.selection.masks.text(2), "c d.txt");
    EXPECT_EQ(cl_.selection.exclusions.size(), 3u);
}

TEST_F(CmdlineTest, GrammarErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string output;
        int code;
    } cases[] = {
        {{"q", "arc"}, "Unknown command: q\n", 0},
        {{"l"}, "Error: archive not specified\n", 0},
        {{"-r", "l", "-y"}, "Error: archive not specified\n", 0},
        {{"k", "arc", "word"}, "Extra characters on line: word\n", 0},
        {{"rr", "arc", "-y", "one", "two"}, "Extra characters on line: one two\n", 0},
        {{"t", "arc", "@/nonexistent-koz-dir/list"},
         "List file does not exist: /nonexistent-koz-dir/list\n",
         0},
        {{"l", "arc", "-q"}, "Unknown switch: -q\n", 0},
        // A refused number ends the switches at that argument, which is then no command.
        {{"-mx", "l", "arc"},
         "Unknown command: -mx\nError|Number too long or containing|unallowed char.\n",
         ERR_INVALID},
    };
    for (const Case& c : cases) {
        // Flag, error code, messages and parse results are all cleared, since each of them is
        // compared below or could carry over into the next row.
        reset_process_state();
        ui_.clear();
        cl_ = KozCommandLine();
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        EXPECT_FALSE(parse(c.args)) << joined;
        // The -mx row ends with both marks: ERR_INVALID from the bad number, and the usage flag
        // because the same argument is then taken as an unknown command.
        EXPECT_TRUE(process().usage_error) << joined;
        EXPECT_EQ(error_code(), c.code) << joined;
        std::string out = ui_.all();
        // The list file message comes from the selection layer, which may add line breaks.
        std::string flat;
        // Drops leading newlines and squeezes runs of them into one, so "\n\nA\n\nB\n" becomes
        // "A\nB\n" and the table need not know where blank lines are added.
        for (char ch : out)
            if (ch != '\n' || (!flat.empty() && flat.back() != '\n')) flat += ch;
        if (!flat.empty() && flat[0] == '\n') flat.erase(0, 1);
        EXPECT_EQ(flat, c.output) << joined;
    }
}

TEST_F(CmdlineTest, NoCommandPrintsTheUsage) {
    // Switches alone leave no command, which gives the full usage text where an unknown command
    // gives a single line.
    EXPECT_FALSE(parse({"-r", "-y"}));
    EXPECT_TRUE(process().usage_error);
    // The catalogue's usage lines, then the notes on what a password protects.
    ASSERT_GT(ui_.transcript().size(), size_t(MSG_KOZ_USAGE_LAST - MSG_KOZ_USAGE_FIRST + 1));
    EXPECT_NE(ui_.all().find("no salt and no key stretching"), std::string::npos);
    EXPECT_NE(ui_.all().find("no modern authenticated encryption"), std::string::npos);
    // The first entry must be the synopsis, so the usage comes ahead of the password notes.
    EXPECT_EQ(ui_.transcript()[0],
              "Usage: KOZ <command> [-<sw1> ...] <archive> [<base_dir>\\] [<files>/@<filelist>]");
}

// Here the command is already known when the bad number ends the walk, so parse returns true and
// the usage flag stays clear. The failure shows only in the error code, which a caller must check
// besides the return value.
TEST_F(CmdlineTest, NumberErrorAfterTheCommandEndsTheParse) {
    EXPECT_TRUE(parse({"l", "-mx", "arc"}));
    EXPECT_EQ(error_code(), ERR_INVALID);
    EXPECT_FALSE(process().usage_error);
}

TEST_F(CmdlineTest, EnvironmentWordsAndQuotes) {
    // Words from the environment string are split at runs of spaces and placed before the real
    // arguments, which are not split, so "a b" stays whole. A quote at the end of an argument
    // becomes a backslash, while one at the start is kept.
    std::vector<std::string> args =
        prepare_arguments({"x", "arc", "dir\"", "a b", "\"q\""}, "  -r   -y ");
    EXPECT_EQ(args, (std::vector<std::string>{"-r", "-y", "x", "arc", "dir\\", "a b", "\"q\\"}));
    EXPECT_EQ(prepare_arguments({}, ""), std::vector<std::string>{});
}

TEST_F(CmdlineTest, ConfigurationPreScan) {
    using V = std::vector<std::string>;
    // This scan looks through the whole argument list by itself, at any position and in either
    // letter case, without applying other switches.
    EXPECT_TRUE(configuration_switched_off(V{"l", "arc", "*.c", "-CFG-"}));
    // The last valid form decides, so -cfg+ or a plain -cfg takes back an earlier -cfg-.
    EXPECT_FALSE(configuration_switched_off(V{"-cfg-", "l", "-cfg+"}));
    EXPECT_FALSE(configuration_switched_off(V{"-cfg-", "-cfg"}));
    // A malformed form is passed over here and does not undo -cfg-; apply_koz_switch is what
    // refuses it, with a switch error.
    EXPECT_TRUE(configuration_switched_off(V{"-cfg-", "-cfgx"}));
    EXPECT_FALSE(configuration_switched_off(V{"l", "arc"}));
    EXPECT_FALSE(configuration_switched_off(V{"a", "arc", "--", "-cfg-"})); // a file name
}

TEST_F(CmdlineTest, DoubleDashEndsTheSwitches) {
    // Only -y stands before the first "--". After it "-arc" is the archive and the remaining three
    // arguments are masks, although two of them look like switches.
    ASSERT_TRUE(parse({"-y", "a", "--", "-arc", "-r", "--", "-m5"}));
    EXPECT_EQ(cl_.command, KOZ_CMD_ADD);
    EXPECT_NE(cl_.archive.find("-arc.koz"), std::string::npos) << cl_.archive;
    EXPECT_TRUE(settings().assume_yes);
    EXPECT_FALSE(settings().recurse);
    // Compared with the default of a fresh Settings, which shows that "-m5" was not applied as a
    // switch.
    EXPECT_EQ(settings().level, Settings{}.level);
    ASSERT_EQ(cl_.selection.masks.size(), 3u); // a second "--" is a name too
    EXPECT_EQ(cl_.selection.masks.text(0), "-r");
    EXPECT_EQ(cl_.selection.masks.text(1), "--");
    EXPECT_EQ(cl_.selection.masks.text(2), "-m5");

    cl_ = KozCommandLine();
    // The same text is used on both sides of "--": the first -f sets full-path matching, the
    // second becomes a mask.
    ASSERT_TRUE(parse({"l", "arc", "-f", "--", "-f"}));
    EXPECT_TRUE(settings().full_path_matching);
    EXPECT_EQ(cl_.selection.masks.text(0), "-f");
}

// For a, m, u and f, an existing directory written with a forward slash is something to add, so it
// becomes a mask without its slashes and the base directory stays empty. Everything else ending in
// a separator is still a base directory, with "*.*" as the mask.
TEST_F(CmdlineTest, AddingCommandsTakeADirectoryWithASlashAsThatDirectory) {
    blackbox::ScratchDir dir;
    // The file inside makes photos a real directory, which the rule depends on: the missing name
    // and the plain file in the table are treated differently.
    ASSERT_TRUE(blackbox::write_file(dir / "photos/a.jpg", "a"));
    ASSERT_TRUE(blackbox::write_file(dir / "file.txt", "f"));
    struct Case {
        const char* command;
        std::string argument;
        const char* base_dir;
        std::string mask;
    };
    const Case cases[] = {
        {"a", dir / "photos/", "", to_internal_path(dir / "photos")},
        {"a", dir / "photos///", "", to_internal_path(dir / "photos")},
        {"m", dir / "photos/", "", to_internal_path(dir / "photos")},
        {"u", dir / "photos/", "", to_internal_path(dir / "photos")},
        {"f", dir / "photos/", "", to_internal_path(dir / "photos")},
        // A backslash, a missing name, a file and the root keep the base-directory meaning.
        {"a", to_internal_path(dir / "photos") + "\\", "*", "*.*"},
        {"a", "missing/", "missing", "*.*"},
        {"a", dir / "file.txt/", "*", "*.*"},
        {"a", "/", "\\", "*.*"},
        // Extraction keeps every base directory.
        {"x", dir / "photos/", "*", "*.*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.argument);
        cl_ = KozCommandLine();
        settings() = Settings{};
        ASSERT_TRUE(parse({c.command, "arc", c.argument}));
        std::string base = c.base_dir;
        if (base == "*") { // the argument itself, without its separator
            // Converting first gives the backslashes that base_dir is stored with; the last
            // character is then the separator to remove.
            base = to_internal_path(c.argument);
            base.pop_back();
        }
        EXPECT_EQ(cl_.base_dir, base);
        // One mask is expected either way, the directory itself or the default "*.*".
        ASSERT_EQ(cl_.selection.masks.size(), 1u);
        EXPECT_EQ(cl_.selection.masks.text(0), c.mask);
    }
}

TEST_F(CmdlineTest, HelpArguments) {
    // Help is recognised from the whole argument, with the h in either case after a dash.
    for (const char* a : {"-h", "-H", "/h", "/?", "-?", "--help"})
        EXPECT_TRUE(is_koz_help_argument(a)) << a;
    // A longer word such as "-hh", a letter or question mark without its prefix, and a backslash
    // in place of the slash do not ask for help.
    for (const char* a : {"-hh", "h", "-x", "?", "\\h"}) EXPECT_FALSE(is_koz_help_argument(a)) << a;
}

} // namespace
