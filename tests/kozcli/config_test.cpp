// The configuration file: the exact bytes Save Setup writes, reading them back, the odd
// substring key search, the per-key normalisations, the external program lists, and a save
// that fails half-way leaving the previous file in place.
#include "koz_test.h"

#include "fixtures/blackbox.h"
#include "texts/config.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Compares configuration text with Settings in both directions. The reading tests go through
// read(), which lays a text over the built-in defaults with apply_setup_text, and then look at the
// resulting fields. The writing tests call format_setup_text and compare bytes, and the round trip
// joins the two. The last tests run load_setup and save_setup on a scratch directory that stands
// for the program directory, and take the message box from the fixture's ui_. The expected texts
// rely on KozTest::SetUp having set the temporary directory to "/tmp/".
std::string pad(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// The fixed part for the built-in defaults (temporary directory "/tmp/"), written out by hand.
std::string expected_default_text() {
    // The layout is spelled out here without calling any formatting code, so a change in
    // format_setup_text shows up as a difference. Numbers are right-aligned in two columns (" 3",
    // "12", "-1") and wider ones such as 1024 simply take more room. Texts are filled up to 29
    // columns, and SFXModule has one blank more before its ";" than the other texts.
    const std::vector<std::string> lines = {
        "[Archives]",
        "SFXModule   = " + pad("", 29) + " ; empty, \"default\" or file name",
        "ComprLevel  =  3 ; compression level:      0(store)..5(best)",
        "ComprDict   = 1024 ; compression dictionary: 32..4096",
        "CreatSolid  =  1 ; create solid archives:  0=no,1=yes",
        "UseV20      =  1 ; use v2.0 compression:   0=no,1=yes",
        "UseV20Delta =  1 ; use delta compression:  0=no,1=yes",
        "UseV20Exe   =  1 ; use exe compression:    0=no,1=yes",
        "UseV20Pic   =  1 ; use pic compression:    0=no,1=yes",
        "UseV20Sound =  1 ; use sound compression:  0=no,1=yes",
        "AddRecRec   =  0 ; add recovery record:    0=no,1=yes",
        "AddAV       =  0 ; add AV:                 0=no,1=yes",
        "AddMainCmt  =  0 ; add main comment:       0=no,1=yes",
        "StoreArcs   =  0 ; store archives:         0=no,1=yes",
        "TestAfter   =  0 ; test after add:         0=no,1=yes",
        "LockArc     =  0 ; lock archive:           0=no,1=yes",
        "VolumeSize  = -1 ; volume size:            in thousands, -1=none, -2=autodetect",
        "",
        "[Files, Directories]",
        "TempDir     = " + pad("/tmp/", 29) + "; temporary directory",
        "LogFile     = " + pad("", 29) + "; error log file",
        "DefCmtFile  = " + pad("", 29) + "; default comment file",
        "",
        "[Display]",
        "ListWidth   = 12 ; width of file list at the left: 12..37",
        "DetectArcs  =  1 ; detect archives:        0=none, 1=by extension, 2=by content",
        "HiLiteArcs  =  1 ; highlight archives:     0=no,1=yes",
        "ArangeArcs  =  1 ; arrange archive:        0=no,1=yes",
        "ArcInfo     =  1 ; display archive info:   0=no,1=yes",
        "ColMode     =  1 ; colour mode:            0=black/white, 1=coloured",
        "EgaMode     =  0 ; EgaMode:                0=25 rows, 1=43/50 rows",
        "SortCrit    =  0 ; sort criterion:         0=name, 1=ext, 2=time, 3=size, 4=none",
        "UseCurPswd  =  0 ; use current password:   0=no,1=yes",
        "ViewCmts    =  1 ; view comments           0=no,1=yes",
        "",
        "[External programs] ; maximum at each key: 16 definitions",
        ";format:\"key = files,cmdline\", where %s specifies the selected file as parameter",
        "F3         = *.exe *.com , %s",
        "F3         = *.lzh *.lha , lha l %s",
        "Enter      = *.com       , %s",
    };
    std::string text;
    for (size_t i = 0; i < lines.size(); i++) {
        if (i) text += "\r\n";
        text += lines[i];
    }
    return text;
}

Settings defaults() {
    Settings s;
    reset_setup_defaults(s);
    return s;
}

// A key that is absent or rejected shows its built-in value here, so a test that wants to prove a
// key was read must use a value other than the default: "ComprLevel = 3" would pass even if the
// line were ignored.
Settings read(const std::string& text) {
    Settings s = defaults();
    apply_setup_text(text, s);
    return s;
}

class ConfigTest : public KozTest {};

TEST_F(ConfigTest, DefaultsAreTheBuiltInOnes) {
    Settings s = defaults();
    EXPECT_EQ(s.level, 3);
    // The dictionary is held as a power of two in bytes but written in units of 1024 bytes: 2^20
    // is 1048576 bytes, which the file shows as 1024.
    EXPECT_EQ(s.dict_exponent, 20);
    EXPECT_TRUE(s.solid && s.use_v20 && s.v20_delta && s.v20_exe && s.v20_pic && s.v20_sound);
    EXPECT_FALSE(s.recovery_record || s.authenticity || s.main_comment || s.store_archives ||
                 s.test_after || s.lock || s.sfx);
    EXPECT_EQ(s.volume_size, VOLUME_NONE);
    EXPECT_EQ(s.temp_dir, "/tmp/");
    EXPECT_EQ(s.list_width, 12);
    EXPECT_EQ(s.detect_archives, 1);
    EXPECT_TRUE(s.highlight_archives && s.arrange_archives && s.archive_info && s.colour &&
                s.view_comments);
    EXPECT_FALSE(s.ega_mode || s.use_current_password);
    EXPECT_EQ(s.sort_criterion, 0);
    ASSERT_EQ(s.f3_programs.size(), 2u);
    EXPECT_EQ(s.f3_programs[1], (ExternalProgram{"*.lzh *.lha", "lha l %s"}));
    ASSERT_EQ(s.enter_programs.size(), 1u);
    EXPECT_EQ(s.enter_programs[0], (ExternalProgram{"*.com", "%s"}));
}

TEST_F(ConfigTest, SavedBytesAreExact) {
    std::string text = format_setup_text(defaults());
    EXPECT_EQ(text, expected_default_text());
    // 37 fixed lines plus three definitions, joined by CR LF, no final CR LF.
    EXPECT_EQ(blackbox::count_of(text, "\r\n"), 39u);
    EXPECT_NE(text.substr(text.size() - 2), "\r\n");
    // Equal counts mean that no LF stands without its CR.
    EXPECT_EQ(blackbox::count_of(text, "\n"), blackbox::count_of(text, "\r\n"));
}

TEST_F(ConfigTest, SavedValuesAndLongTexts) {
    Settings s = defaults();
    s.volume_size = 1440;
    // 2^15 bytes is 32768, so the file must say 32.
    s.dict_exponent = 15;
    s.level = 0;
    s.log_file = "/a/very/long/path/to/the/error/log/file.log"; // longer than 29: written whole
    s.f3_programs.clear();
    // With the F3 list emptied, this single definition is the end of the text. Its mask has 15
    // characters and overflows the 12-column field, so the comma follows it directly instead of
    // being cut or padded.
    s.enter_programs = {{"*.averylongmask", "run %s"}};
    std::string text = format_setup_text(s);
    EXPECT_NE(text.find("\r\nVolumeSize  = 1440 ; volume size:"), std::string::npos);
    EXPECT_NE(text.find("\r\nComprDict   = 32 ; compression"), std::string::npos);
    // The text was formatted while threads still had its default, and then the line is left out
    // altogether. This check has to use the earlier text, because the assignment below makes the
    // line appear.
    EXPECT_EQ(text.find("Threads"), std::string::npos);
    s.threads = 6;
    EXPECT_NE(format_setup_text(s).find("\r\nThreads     =  6 ; compression threads:"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nComprLevel  =  0 ; compression"), std::string::npos);
    EXPECT_NE(text.find("\r\nLogFile     = " + s.log_file + "; error log file\r\n"),
              std::string::npos);
    const std::string last = "\r\nEnter      = *.averylongmask, run %s";
    // The subtraction below is unsigned: with a text shorter than the expected tail it would wrap
    // round and substr would throw, so the length is asserted first.
    ASSERT_GT(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

// The values differ from the defaults almost throughout, so a key that is not written or not read
// back shows up as a default. The exceptions are use_v20, v20_exe and v20_sound, which stay on:
// with all four techniques off, use_v20 would be read back as off.
TEST_F(ConfigTest, RoundTripKeepsEverySetting) {
    Settings s = defaults();
    // Only the module's name is set, not the sfx flag. The name is what the file carries, and
    // reading it back has to turn the flag on.
    s.sfx_module = "default";
    s.level = 5;
    s.dict_exponent = 22;
    s.solid = false;
    s.v20_delta = false;
    s.v20_pic = false;
    s.recovery_record = true;
    s.authenticity = true;
    s.main_comment = true;
    s.store_archives = true;
    s.test_after = true;
    s.lock = true;
    s.volume_size = VOLUME_DETECT;
    // A directory that always exists and whose name holds no key: the key search also looks
    // inside values, so a scratch directory's random name (say ".../koz_blackbox_xF3abc") would
    // hide the F3 definitions behind it.
    s.temp_dir = "/";
    s.log_file = "/var/log/koz.log";
    s.default_comment_file = "comment.txt";
    s.list_width = 37;
    s.detect_archives = 2;
    s.highlight_archives = false;
    s.arrange_archives = false;
    s.archive_info = false;
    s.colour = false;
    s.ega_mode = true;
    s.sort_criterion = 4;
    s.use_current_password = true;
    s.view_comments = false;
    s.f3_programs = {{"*.txt", "less %s"}, {"*.c *.h", "vi %s"}};
    s.enter_programs.clear();
    // Sixteen is the maximum for one key as stated in the file's section header, so this also
    // shows that a full list survives the trip.
    for (int i = 0; i < 16; i++) s.enter_programs.push_back({"*." + std::to_string(i), "x%s"});

    Settings r = read(format_setup_text(s));
    EXPECT_EQ(r.sfx_module, "default");
    EXPECT_TRUE(r.sfx);
    EXPECT_EQ(r.level, 5);
    EXPECT_EQ(r.dict_exponent, 22);
    EXPECT_FALSE(r.solid);
    EXPECT_TRUE(r.use_v20);
    EXPECT_FALSE(r.v20_delta);
    EXPECT_TRUE(r.v20_exe);
    EXPECT_FALSE(r.v20_pic);
    EXPECT_TRUE(r.v20_sound);
    EXPECT_TRUE(r.recovery_record && r.authenticity && r.main_comment && r.store_archives &&
                r.test_after && r.lock);
    EXPECT_EQ(r.volume_size, VOLUME_DETECT);
    EXPECT_EQ(r.temp_dir, s.temp_dir);
    EXPECT_EQ(r.log_file, s.log_file);
    EXPECT_EQ(r.default_comment_file, s.default_comment_file);
    EXPECT_EQ(r.list_width, 37);
    EXPECT_EQ(r.detect_archives, 2);
    EXPECT_FALSE(r.highlight_archives || r.arrange_archives || r.archive_info || r.colour ||
                 r.view_comments);
    EXPECT_TRUE(r.ega_mode && r.use_current_password);
    EXPECT_EQ(r.sort_criterion, 4);
    EXPECT_EQ(r.f3_programs, s.f3_programs);
    EXPECT_EQ(r.enter_programs, s.enter_programs);
    // Saving what was read gives the same bytes again.
    EXPECT_EQ(format_setup_text(r), format_setup_text(s));
}

TEST_F(ConfigTest, PasswordIsNeverWritten) {
    Settings s = defaults();
    s.password.set("Sesame-4711");
    EXPECT_EQ(format_setup_text(s).find("Sesame"), std::string::npos);
}

// The order of keys in a text matters under this search. For each key the first place where its
// name occurs is the one that counts, and if no "=" follows there, the key is treated as absent
// even when a proper line comes later.
TEST_F(ConfigTest, KeySearchIsASubstringSearchDoneOnce) {
    // The key is found inside a longer word; what follows the name decides.
    Settings s = read("UseV20Delta = 0\r\nUseV20 = 0\r\n");
    EXPECT_TRUE(s.use_v20); // "UseV20" first found in "UseV20Delta", followed by "D": absent
    EXPECT_FALSE(s.v20_delta);
    // Case is ignored, no blank is needed, and the value ends at a blank.
    EXPECT_EQ(read("comprlevel=4").level, 4);
    EXPECT_EQ(read("xxCOMPRLEVELxx = 1").level, 3); // followed by "x": absent
    EXPECT_EQ(read("ComprLevelX = 1").level, 3);
    EXPECT_EQ(read("ComprLevel 4").level, 3); // no "=": absent, no second search
    EXPECT_EQ(read("ComprLevel 4\nComprLevel = 1").level, 3);
    // A second "=" is passed over like the blanks around it, and in the next case the number ends
    // at the first character that is not a digit.
    EXPECT_EQ(read("ComprLevel = = 2 ").level, 2);
    EXPECT_EQ(read("ComprLevel=2junk").level, 2);
    // Comments and section headers are blanked before the search.
    EXPECT_EQ(read("; ComprLevel = 1\nComprLevel = 2").level, 2);
    EXPECT_EQ(read("[ComprLevel = 1]\nComprLevel = 2").level, 2);
    // Comments are taken out before headers. The ";" removes its own "]" and the rest of that
    // line, including "ComprLevel = 1", so the 4 on the next line is found. With headers blanked
    // first, "[Archives ; ]" would vanish and the result would be 1.
    EXPECT_EQ(read("[Archives ; ] ComprLevel = 1\n] ComprLevel = 4").level, 4);
    // Values are searched too: a key inside the temporary directory's name is found there.
    s = read("TempDir = /tmp/dirF3x\r\nF3 = *.a, a %s\r\nEnter = *.b, b %s");
    EXPECT_TRUE(s.f3_programs.empty());
    EXPECT_EQ(s.enter_programs.size(), 1u);
    // A NUL byte ends the text.
    EXPECT_EQ(read(std::string("ListWidth = 20\0ComprLevel = 1", 29)).level, 3);
}

// The built-in settings have two F3 definitions and one for Enter, yet both lists come out empty:
// applying a text replaces the lists even when it has no such lines, while other absent keys keep
// their defaults. The level 9 is limited to 5.
TEST_F(ConfigTest, OnlyOneKeyGivesDefaultsButEmptyLists) {
    Settings s = read("ComprLevel = 9");
    EXPECT_EQ(s.level, 5);
    EXPECT_EQ(s.dict_exponent, 20);
    EXPECT_TRUE(s.solid);
    EXPECT_TRUE(s.f3_programs.empty());
    EXPECT_TRUE(s.enter_programs.empty());
}

TEST_F(ConfigTest, NumbersAreNormalised) {
    // Out-of-range values are handled per key. Level, threads and list width are moved to the
    // nearest limit (50 becomes 37), the sort criterion falls back to 0, a dictionary size that is
    // not accepted gives 20, and DetectArcs takes 9 as it is. Text without a number counts as 0,
    // but an empty value leaves the setting alone.
    struct Case {
        const char* text;
        int Settings::*field;
        int expected;
    } cases[] = {
        {"ComprLevel = -3", &Settings::level, 0},
        {"ComprDict = 300", &Settings::dict_exponent, 20},
        {"ComprDict = 4096", &Settings::dict_exponent, 22},
        {"ComprDict = 32", &Settings::dict_exponent, 15},
        {"ComprDict = 8192", &Settings::dict_exponent, 20},
        {"Threads = 4", &Settings::threads, 4},
        {"Threads = 100", &Settings::threads, MAX_COMPRESSION_THREADS},
        {"Threads = -2", &Settings::threads, 0},
        {"ListWidth = 5", &Settings::list_width, 12},
        {"ListWidth = 50", &Settings::list_width, 37},
        {"ListWidth = 20", &Settings::list_width, 20},
        {"SortCrit = 4", &Settings::sort_criterion, 4},
        {"SortCrit = 7", &Settings::sort_criterion, 0},
        {"SortCrit = -1", &Settings::sort_criterion, 0},
        {"DetectArcs = 9", &Settings::detect_archives, 9},
        {"DetectArcs = abc", &Settings::detect_archives, 0}, // no number: 0
        {"DetectArcs =", &Settings::detect_archives, 1},     // empty: keeps its value
        {"DetectArcs = \r\nListWidth = 13", &Settings::detect_archives, 1},
        {"ListWidth = 99999999999999999999", &Settings::list_width, 37},
    };
    // The member pointer selects the field in the temporary Settings, which lives until the end of
    // the full expression. Since it can point to int members only, the 64-bit volume size and the
    // boolean colour are checked separately below.
    for (const Case& c : cases) EXPECT_EQ(read(c.text).*c.field, c.expected) << c.text;

    EXPECT_EQ(read("VolumeSize = -5").volume_size, VOLUME_NONE);
    EXPECT_EQ(read("VolumeSize = -2").volume_size, VOLUME_DETECT);
    EXPECT_EQ(read("VolumeSize = 1440").volume_size, 1440);
    // The setting counts thousands, not units of 1024: 1440 gives 1440 * 1000 bytes.
    EXPECT_EQ(read("VolumeSize = 1440").volume_bytes(), 1440000);
    EXPECT_EQ(read("VolumeSize = 5000000000").volume_size, 5000000000LL);
    EXPECT_TRUE(read("ColMode = 7").colour);
    EXPECT_FALSE(read("ColMode = 0").colour);
    EXPECT_FALSE(read("ColMode = x").colour);
}

// The UseV20 line has to come before UseV20Delta in these texts. Otherwise the key search would
// meet the name inside the longer word and take UseV20 as absent. The second half shows that
// switching UseV20 off leaves the single techniques as they were.
TEST_F(ConfigTest, V20CountsAsOffWithoutTechniques) {
    Settings s = read("UseV20 = 1\r\nUseV20Delta = 0\r\nUseV20Exe = 0\r\nUseV20Pic = 0\r\n"
                      "UseV20Sound = 0");
    EXPECT_FALSE(s.use_v20);
    s = read("UseV20 = 0\r\n");
    EXPECT_FALSE(s.use_v20);
    EXPECT_TRUE(s.v20_exe);
}

TEST_F(ConfigTest, TempDirMustBeAnExistingDirectory) {
    blackbox::ScratchDir dir;
    ASSERT_TRUE(blackbox::write_file(dir / "NO/file", "x"));
    // The value ends at the blank, so "/NO SUCH" is read as "/NO". That directory exists, because
    // the file written above lies in it, and a closing slash is added.
    EXPECT_EQ(read("TempDir = " + dir.path() + "/NO SUCH").temp_dir, dir.path() + "/NO/");
    EXPECT_EQ(read("TempDir = " + dir.path() + "/NOSUCH").temp_dir, "/tmp/");
    // A wildcard is not expanded, although "N?" would match "NO", and a plain file is no directory
    // either. Both leave the default in place.
    EXPECT_EQ(read("TempDir = " + dir.path() + "/N?").temp_dir, "/tmp/");
    EXPECT_EQ(read("TempDir = " + dir.path() + "/NO/file").temp_dir, "/tmp/");
    // Backslashes are separators; the name keeps its case.
    std::string back = dir.path() + "\\NO";
    EXPECT_EQ(read("TempDir = " + back).temp_dir, dir.path() + "/NO/");
    EXPECT_EQ(read("TempDir = ").temp_dir, "/tmp/");
}

TEST_F(ConfigTest, SfxModuleResolvesOrIsCleared) {
    // The word "default" is recognised in any case, but the spelling from the file is what is
    // stored and would be saved again.
    Settings s = read("SFXModule = DEFAULT");
    EXPECT_TRUE(s.sfx);
    EXPECT_EQ(s.sfx_module, "DEFAULT");
    EXPECT_EQ(s.sfx_description, "default SFX module");
    s = read("SFXModule = nosuch.sfx");
    EXPECT_FALSE(s.sfx);
    EXPECT_EQ(s.sfx_module, "");
    EXPECT_EQ(s.sfx_description, "None");
    EXPECT_FALSE(read("SFXModule = ").sfx);
}

// Lines without a comma and lines that are too long are skipped without using up a place, and
// blanks around mask and command are dropped. The limit of 16 is then reached by two early
// definitions plus "*.0" to "*.13", so "*.14" to "*.19" are lost. The Enter line between the F3
// lines goes to its own list.
TEST_F(ConfigTest, ExternalProgramLines) {
    std::string text = "F3 = *.txt , less %s  \r\n"
                       "F3 = no comma here\r\n"
                       "F3=*.c,   vi %s\r\n"
                       "F3 = " +
                       std::string(546, 'a') + ",x\r\n" + "Enter = *.sh, sh %s\n";
    for (int i = 0; i < 20; i++) text += "F3 = *." + std::to_string(i) + ", cat %s\r\n";
    Settings s = read(text);
    ASSERT_EQ(s.f3_programs.size(), 16u);
    EXPECT_EQ(s.f3_programs[0], (ExternalProgram{"*.txt", "less %s"}));
    EXPECT_EQ(s.f3_programs[1], (ExternalProgram{"*.c", "vi %s"}));
    EXPECT_EQ(s.f3_programs[2], (ExternalProgram{"*.0", "cat %s"}));
    EXPECT_EQ(s.f3_programs[15], (ExternalProgram{"*.13", "cat %s"}));
    ASSERT_EQ(s.enter_programs.size(), 1u);
    EXPECT_EQ(s.enter_programs[0], (ExternalProgram{"*.sh", "sh %s"}));
    // The search stops at the first occurrence that is not followed by "=".
    s = read("F3 = *.a, a %s\nF3x\nF3 = *.b, b %s\n");
    ASSERT_EQ(s.f3_programs.size(), 1u);
}

TEST_F(ConfigTest, LoadReadsTheFileOfTheProgramDirectory) {
    blackbox::ScratchDir dir;
    Settings s;
    load_setup(s, dir.path() + "/");
    EXPECT_EQ(s.level, 3); // no file: defaults
    EXPECT_EQ(s.f3_programs.size(), 2u);
    ASSERT_TRUE(blackbox::write_file(dir / "koz.cfg", "ComprLevel = 1"));
    // The same object is loaded again: the two definitions from the first call must not remain,
    // since this file has none.
    load_setup(s, dir.path() + "/");
    EXPECT_EQ(s.level, 1); // found without regard to case
    EXPECT_TRUE(s.f3_programs.empty());
}

TEST_F(ConfigTest, SaveWritesTheFileAndReportsIt) {
    blackbox::ScratchDir dir;
    Settings s = defaults();
    ASSERT_TRUE(save_setup(s, dir.path() + "/"));
    auto text = blackbox::read_file(dir / "KOZ.CFG");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, format_setup_text(s));
    ASSERT_EQ(ui_.boxes().size(), 1u);
    EXPECT_EQ(ui_.boxes()[0], "Setup|Succesfully saved setup in|" + dir.path() + "/KOZ.CFG");
    // The listing has to hold this one name, so a helper file left over from saving would fail the
    // test.
    EXPECT_EQ(blackbox::list_files(dir.path()), std::vector<std::string>{"KOZ.CFG"});
}

TEST_F(ConfigTest, FailedSaveKeepsThePreviousFile) {
    blackbox::ScratchDir dir;
    ASSERT_TRUE(blackbox::write_file(dir / "KOZ.CFG", "ComprLevel = 1"));
    // Writes beyond 100 bytes fail (EFBIG) while the limit holds.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    struct rlimit small = old;
    small.rlim_cur = 100;
    // Going over the limit raises SIGXFSZ, whose default action ends the process. It must be
    // ignored before the limit is set, so that write returns an error instead. The limit is lifted
    // again before the signal's old handling returns and before the checks run, because it would
    // also apply to test output sent to a file.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool ok = save_setup(defaults(), dir.path() + "/");
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(ok);
    EXPECT_EQ(blackbox::read_file(dir / "KOZ.CFG").value_or(""), "ComprLevel = 1");
    // No partly written file may stay behind next to the previous one.
    EXPECT_EQ(blackbox::list_files(dir.path()), std::vector<std::string>{"KOZ.CFG"});
    ASSERT_EQ(ui_.boxes().size(), 1u);
    EXPECT_EQ(ui_.boxes()[0], "Error|Error while saving setup at|" + dir.path() + "/");
}

} // namespace
