// The archiver's command-line grammar: the argument vector with the words of the environment
// variable KOZ in front, the "-cfg-" pre-scan, the command table, the ordered switch table
// tested by prefix (the first entry the text after "-" begins with wins, so "SFX" comes before
// "STD" before "S", "RR" before "R", "FPD" before "FP" before "F", "OUT" before "O"), the
// on/off and number suffixes with every switch's range check, and the walk over switches,
// command, archive name, base directory, masks and list files.
//
// Syntax errors print "<message>: <argument>" on a line of their own and set the process-wide
// usage-error flag; range errors show a two-line error box and set the usage-error flag; a
// number that the number rule refuses shows "Number too long or containing" / "unallowed char."
// and sets ERR_INVALID, and switch parsing stops at that argument.
#pragma once

#include "extract/selection.h"
#include "texts/settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The commands, numbered as in the command table (13 is unused).
enum KozCommand : int {
    KOZ_CMD_NONE = -1,
    KOZ_CMD_ADD = 0,            // "A"
    KOZ_CMD_DELETE = 1,         // "D"
    KOZ_CMD_EXTRACT = 2,        // "E": without paths
    KOZ_CMD_FRESHEN = 3,        // "F"
    KOZ_CMD_LIST = 4,           // "L"
    KOZ_CMD_MOVE = 5,           // "M"
    KOZ_CMD_REPAIR = 6,         // "R"
    KOZ_CMD_TEST = 7,           // "T"
    KOZ_CMD_UPDATE = 8,         // "U"
    KOZ_CMD_EXTRACT_PATHS = 9,  // "X"
    KOZ_CMD_FILE_COMMENTS = 10, // "CF"
    KOZ_CMD_MAIN_COMMENT = 11,  // "CM"
    KOZ_CMD_SFX = 12,           // "S"
    KOZ_CMD_LOCK = 14,          // "K"
    KOZ_CMD_RECOVERY = 15,      // "RR"
    KOZ_CMD_WRITE_COMMENT = 16, // "CW"
    KOZ_CMD_VERBOSE_LIST = 17,  // "V"
};
constexpr int KOZ_COMMAND_COUNT = 18;

// The switch table entries, in table order.
enum KozSwitch : int {
    KOZ_SW_NONE = -1,
    KOZ_SW_AV = 0,
    KOZ_SW_CFG,
    KOZ_SW_D,
    KOZ_SW_BW,
    KOZ_SW_M,
    KOZ_SW_RR,
    KOZ_SW_R,
    KOZ_SW_SFX,
    KOZ_SW_V,
    KOZ_SW_Z,
    KOZ_SW_Y,
    KOZ_SW_OUT,
    KOZ_SW_P,
    KOZ_SW_EP,
    KOZ_SW_FPD,
    KOZ_SW_FP,
    KOZ_SW_C2,
    KOZ_SW_K,
    KOZ_SW_ERR,
    KOZ_SW_O,
    KOZ_SW_CM,
    KOZ_SW_TK,
    KOZ_SW_TL,
    KOZ_SW_TO,
    KOZ_SW_STD,
    KOZ_SW_S,
    KOZ_SW_F,
    KOZ_SW_X,
    KOZ_SW_T,
    KOZ_SW_C,
    KOZ_SW_THREADS,
};

// What the command line names besides the settings.
struct KozCommandLine {
    int command = KOZ_CMD_NONE;
    std::string archive_argument; // the archive argument as given
    std::string archive;          // full path ("\" form), ".koz" added when it had no extension
    std::string base_dir;         // base directory ("\" form), "" when none was given
    Selection selection;          // masks (or "*.*") and exclusions
};

// Whether a command takes file arguments, and whether one of them may be a base directory.
bool command_has_files(int command);
bool command_allows_base_dir(int command);
// True for a, m, u and f (the archive name is used as given and must hold no wildcards).
bool command_adds(int command);

// The command whose word equals the whole argument (ignoring case), or KOZ_CMD_NONE.
int match_koz_command(std::string_view argument);

// The first switch-table entry that `body` (the text after "-") begins with, ignoring case,
// and the length of that entry (where the suffix starts).
struct KozSwitchMatch {
    int id = KOZ_SW_NONE;
    size_t suffix_start = 0;
};
KozSwitchMatch match_koz_switch(std::string_view body);

// The number rule of switch values: leading zeros skipped, then at most 9 characters, all
// digits (an empty value is 0). False when the value breaks the rule.
bool read_switch_number(std::string_view value, uint32_t& number);

enum class SwitchOutcome {
    OK,
    USAGE_ERROR,  // message shown, usage-error flag set
    NUMBER_ERROR, // number rule broken: message shown, ERR_INVALID set; parsing stops here
};

// Applies one switch argument (beginning with "-") to `s`; exclusions ("-x") go to
// `cl.selection`.
SwitchOutcome apply_koz_switch(std::string_view argument, Settings& s, KozCommandLine& cl);

// The argument vector of a run: the program's arguments (after the program name) with a
// trailing double quote turned into "\", and the blank-separated words of `environment` (the
// variable KOZ) in front of them.
std::vector<std::string> prepare_arguments(const std::vector<std::string>& given,
                                           std::string_view environment);
// The trailing-quote rule alone: an argument whose last character is a double quote gets a
// "\" instead (a quoted directory argument ending in a backslash keeps the quote).
std::vector<std::string> repair_quotes(std::vector<std::string> args);

// The "-cfg" pre-scan: true when the last argument beginning with "-cfg" (ignoring case)
// before a "--" switches the configuration file off.
bool configuration_switched_off(const std::vector<std::string>& args);

// Parses `args` (from prepare_arguments) into `s` and `cl`. Returns false when a command-line
// error (usage error) ended the parse; a number-rule error (ERR_INVALID) is left in the error
// code. With no command at all, prints the usage text and sets the usage-error flag.
bool parse_koz_command_line(const std::vector<std::string>& args, Settings& s, KozCommandLine& cl);

// The argument that ends the switches: every later one is a command, a name or a mask.
inline constexpr std::string_view END_OF_SWITCHES = "--";

// True for the lone help arguments: "--help", or two characters, "-" or "/", then "h", "H"
// or "?".
bool is_koz_help_argument(std::string_view argument);

// The usage text: the catalogue's lines from the usage line to the end of the switch notes.
void print_koz_usage();
