// The extractor's command-line grammar: the command table, the switch table with its on/off
// suffixes, and the walk over the arguments that fills a DekozSettings record. Command-line
// errors print their message and set the process-wide usage-error flag; the first one ends
// the parse.
#pragma once

#include "frontend/dekoz_settings.h"

#include <string>
#include <string_view>
#include <vector>

// The command table entry matching the whole argument without regard to case, or CMD_NONE.
int match_command(std::string_view argument);

enum DekozSwitch : int {
    SW_NONE = -1,
    SW_COMMENTS = 0, // "C*"
    SW_ERR = 1,      // "ERR*" (accepted, no effect)
    SW_FULL_PATHS,   // "F*"
    SW_OUT,          // "OUT*" (accepted, no effect)
    SW_OVERWRITE,    // "O*"
    SW_PASSWORD,     // "P*"
    SW_EXCLUDE,      // "X*"
    SW_YES,          // "Y*"
};

// The first switch-table entry that `body` (the argument after its "-") matches, and where
// the switch's value starts in `body`.
struct SwitchMatch {
    int id = SW_NONE;
    size_t value_start = 0;
};
SwitchMatch match_switch(std::string_view body);

// An on/off suffix: "" or "+" on, "-" off, anything else is bad.
enum class OnOff { ON, OFF, BAD };
OnOff parse_on_off(std::string_view suffix);

// Applies one switch argument (beginning with "-") to `settings`. Prints "Unknown switch" or
// "Switch error", sets the usage-error flag and returns false on failure.
bool apply_switch(std::string_view argument, DekozSettings& settings);

// True for the lone arguments that ask for the usage text: "--help", or two characters, "/"
// or "-", then "H", "h" or "?".
bool is_help_argument(std::string_view argument);

// The arguments after the program name (the DEKOZ words already in front), parsed into
// `settings`: switches, the command, the archive pattern (made a full path, ".koz" appended
// when its last element has no dot; a self-extractor uses `own_path` instead), the base
// directory and the masks. Returns false when a command-line error ended the parse.
bool parse_command_line(const std::vector<std::string>& args, bool self_extractor,
                        const std::string& own_path, DekozSettings& settings);
