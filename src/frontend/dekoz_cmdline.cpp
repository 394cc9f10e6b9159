// The extractor's command line. The arguments are walked once, front to back: switches, the
// command, switches, the archive pattern, then base directories, masks and switches in any
// order. Switches are matched against a table of letter prefixes in a fixed order (the first
// match wins), commands against whole words, both without regard to case.
#include "frontend/dekoz_cmdline.h"

#include "extract/archive_matches.h"
#include "platform/ascii_case.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"

#include <cctype>

namespace {

struct CommandEntry {
    const char* word;
    int command;
};
constexpr CommandEntry kCommands[] = {
    {"E", CMD_EXTRACT},      {"L", CMD_LIST},          {"T", CMD_TEST},
    {"V", CMD_VERBOSE_LIST}, {"X", CMD_EXTRACT_PATHS},
};

struct SwitchEntry {
    const char* pattern; // letters, then "*" when any continuation is allowed
    int id;
};
// The order decides: "OUT*" must come before "O*".
constexpr SwitchEntry kSwitches[] = {
    {"C*", SW_COMMENTS},  {"ERR*", SW_ERR},    {"F*", SW_FULL_PATHS}, {"OUT*", SW_OUT},
    {"O*", SW_OVERWRITE}, {"P*", SW_PASSWORD}, {"X*", SW_EXCLUDE},    {"Y*", SW_YES},
};

void print_error_pair(int text_id, std::string_view argument) {
    std::string line = message(text_id);
    line += ": ";
    line += argument;
    ui().print_line(line);
}

void usage_error() {
    process().usage_error = true;
}

bool is_separator_end(std::string_view argument) {
    return !argument.empty() && is_path_separator(argument.back());
}

} // namespace

int match_command(std::string_view argument) {
    for (const CommandEntry& e : kCommands) {
        if (equal_ignoring_case(argument, e.word)) return e.command;
    }
    return CMD_NONE;
}

SwitchMatch match_switch(std::string_view body) {
    for (const SwitchEntry& e : kSwitches) {
        std::string_view pattern = e.pattern;
        if (!pattern.empty() && pattern.back() == '*') {
            std::string_view letters = pattern.substr(0, pattern.size() - 1);
            if (starts_with_ignoring_case(body, letters)) return {e.id, letters.size()};
        } else if (equal_ignoring_case(body, pattern)) {
            return {e.id, body.size()};
        }
    }
    return {};
}

OnOff parse_on_off(std::string_view suffix) {
    if (suffix.empty() || suffix == "+") return OnOff::ON;
    if (suffix == "-") return OnOff::OFF;
    return OnOff::BAD;
}

bool is_help_argument(std::string_view argument) {
    if (argument == "--help") return true;
    if (argument.size() != 2) return false;
    if (argument[0] != '/' && argument[0] != '-') return false;
    return argument[1] == 'H' || argument[1] == 'h' || argument[1] == '?';
}

bool apply_switch(std::string_view argument, DekozSettings& settings) {
    std::string_view body = argument.substr(1);
    SwitchMatch m = match_switch(body);
    if (m.id == SW_NONE) {
        print_error_pair(MSG_UNKNOWN_SWITCH, body);
        usage_error();
        return false;
    }
    std::string_view value = body.substr(m.value_start);
    bool* flag = nullptr;
    switch (m.id) {
    case SW_ERR:
    case SW_OUT:
        return true; // shared with the archiver's command line; no effect here
    case SW_PASSWORD:
        if (settings.password.set(value)) ui().error_line(PASSWORD_CUT_WARNING);
        return true;
    case SW_EXCLUDE:
        if (!value.empty()) settings.exclusions.push_back(to_internal_path(value));
        return true;
    case SW_COMMENTS:
        flag = &settings.show_comments;
        break;
    case SW_FULL_PATHS:
        flag = &settings.full_paths;
        break;
    case SW_OVERWRITE:
        flag = &settings.overwrite;
        break;
    case SW_YES:
        flag = &settings.assume_yes;
        break;
    }
    OnOff state = parse_on_off(value);
    if (state == OnOff::BAD) {
        print_error_pair(MSG_SWITCH_ERROR, argument);
        usage_error();
        return false;
    }
    *flag = state == OnOff::ON;
    // Assuming yes answers the overwrite question too.
    if (m.id == SW_YES) settings.overwrite = *flag;
    return true;
}

bool parse_command_line(const std::vector<std::string>& args, bool self_extractor,
                        const std::string& own_path, DekozSettings& settings) {
    size_t i = 0;
    const size_t n = args.size();
    // "--" ends the switches: every later argument is the command, the archive or a name.
    bool switches_ended = false;
    auto parse_switches = [&]() {
        while (i < n && !switches_ended && !args[i].empty() && args[i][0] == '-') {
            if (args[i] == "--") {
                switches_ended = true;
                ++i;
                break;
            }
            if (!apply_switch(args[i], settings)) return false;
            ++i;
        }
        return true;
    };

    if (!parse_switches()) return false;

    if (i == n) {
        if (self_extractor) {
            settings.command = CMD_EXTRACT_PATHS;
            settings.default_command = true;
        } else {
            ui().print_line(message(MSG_MISSING_COMMAND));
            usage_error();
            return false;
        }
    } else {
        int command = match_command(args[i]);
        if (command == CMD_NONE) {
            print_error_pair(MSG_UNKNOWN_COMMAND, args[i]);
            usage_error();
            return false;
        }
        settings.command = command;
        ++i;
    }

    if (!parse_switches()) return false;

    if (self_extractor) {
        settings.archive = own_path;
    } else if (i == n) {
        ui().print_line(message(MSG_ARCHIVE_NOT_SPECIFIED));
        usage_error();
        return false;
    } else {
        settings.archive = archive_argument_name(args[i]);
        ++i;
    }

    // Base directories, masks and switches in any order. An empty argument names nothing and
    // ends the names; it and whatever follows it are extra characters.
    for (; i < n; ++i) {
        const std::string& arg = args[i];
        if (arg.empty()) break;
        if (!switches_ended && arg == "--") {
            switches_ended = true;
        } else if (!switches_ended && arg[0] == '-') {
            if (!apply_switch(arg, settings)) return false;
        } else if (is_separator_end(arg)) {
            std::string dir = to_internal_path(arg);
            // The root keeps its separator; any other directory drops it.
            if (dir.size() > 1) dir.pop_back();
            settings.base_dir = dir;
        } else {
            settings.masks.push_back(to_internal_path(arg));
        }
    }

    if (i < n) {
        std::string line = message(MSG_EXTRA_CHARACTERS);
        line += ": ";
        for (; i < n; ++i) {
            // A password never appears in a message: a password switch shows without it.
            std::string_view shown = args[i];
            if (shown.size() > 1 && shown[0] == '-' &&
                match_switch(shown.substr(1)).id == SW_PASSWORD)
                shown = shown.substr(0, 2);
            line += shown;
            line += ' ';
        }
        ui().print_line(line);
        usage_error();
        return false;
    }
    return true;
}
