// The archiver's command line. The arguments are walked once, front to back: switches, the
// command, switches, the archive name, then switches and file arguments in any order (or, for
// the commands without file arguments, switches only). Switches are matched against an
// ordered table of names by prefix, the first match winning; the rest of the argument is the
// switch's suffix (on/off, a number, a name).
#include "frontend/koz_cmdline.h"

#include "extract/archive_matches.h"
#include "platform/ascii_case.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/memory_budget.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"

#include <cctype>
#include <climits>

namespace {

struct CommandEntry {
    const char* word;
    int command;
};
constexpr CommandEntry kCommands[] = {
    {"A", KOZ_CMD_ADD},
    {"D", KOZ_CMD_DELETE},
    {"E", KOZ_CMD_EXTRACT},
    {"F", KOZ_CMD_FRESHEN},
    {"L", KOZ_CMD_LIST},
    {"M", KOZ_CMD_MOVE},
    {"R", KOZ_CMD_REPAIR},
    {"T", KOZ_CMD_TEST},
    {"U", KOZ_CMD_UPDATE},
    {"X", KOZ_CMD_EXTRACT_PATHS},
    {"CF", KOZ_CMD_FILE_COMMENTS},
    {"CM", KOZ_CMD_MAIN_COMMENT},
    {"S", KOZ_CMD_SFX},
    {"K", KOZ_CMD_LOCK},
    {"RR", KOZ_CMD_RECOVERY},
    {"CW", KOZ_CMD_WRITE_COMMENT},
    {"V", KOZ_CMD_VERBOSE_LIST},
};

struct SwitchEntry {
    const char* name;
    int id;
};
// Tested in this order by prefix; a longer name must stand before every name that is a prefix
// of it.
constexpr SwitchEntry kSwitches[] = {
    {"-THREADS=", KOZ_SW_THREADS},
    {"AV", KOZ_SW_AV},
    {"CFG", KOZ_SW_CFG},
    {"D", KOZ_SW_D},
    {"BW", KOZ_SW_BW},
    {"M", KOZ_SW_M},
    {"RR", KOZ_SW_RR},
    {"R", KOZ_SW_R},
    {"SFX", KOZ_SW_SFX},
    {"V", KOZ_SW_V},
    {"Z", KOZ_SW_Z},
    {"Y", KOZ_SW_Y},
    {"OUT", KOZ_SW_OUT},
    {"P", KOZ_SW_P},
    {"EP", KOZ_SW_EP},
    {"FPD", KOZ_SW_FPD},
    {"FP", KOZ_SW_FP},
    {"C2", KOZ_SW_C2},
    {"K", KOZ_SW_K},
    {"ERR", KOZ_SW_ERR},
    {"O", KOZ_SW_O},
    {"CM", KOZ_SW_CM},
    {"TK", KOZ_SW_TK},
    {"TL", KOZ_SW_TL},
    {"TO", KOZ_SW_TO},
    {"STD", KOZ_SW_STD},
    {"S", KOZ_SW_S},
    {"F", KOZ_SW_F},
    {"X", KOZ_SW_X},
    {"T", KOZ_SW_T},
    {"C", KOZ_SW_C},
};

// Longest -out / -err file name.
constexpr size_t LOG_NAME_MAX = 273;

void usage_error() {
    process().usage_error = true;
}

// "\n<message>: <argument>" (the console starts every line with its line feed).
void print_error_pair(int text_id, std::string_view argument) {
    std::string line = message(text_id);
    line += ": ";
    line += argument;
    ui().print_line(line);
}

enum class OnOff { ON, OFF, BAD };
OnOff parse_on_off(std::string_view suffix) {
    if (suffix.empty() || suffix == "+") return OnOff::ON;
    if (suffix == "-") return OnOff::OFF;
    return OnOff::BAD;
}

bool has_extension(std::string_view name) {
    size_t sep = name.find_last_of("/\\");
    size_t dot = name.rfind('.');
    return dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep);
}

SwitchOutcome number_error() {
    ui().error_box(message(MSG_NUMBER_TOO_LONG), message(MSG_UNALLOWED_CHAR));
    set_error(ERR_INVALID);
    return SwitchOutcome::NUMBER_ERROR;
}

// The module file named by "-sfx<file>": ".sfx" added when it has no extension; an absolute
// name as it is; else the program directory's file, else the one in its "SFXfiles"
// directory, else the name from the current directory.
std::string locate_sfx_module(std::string_view value) {
    std::string name = to_system_path(value);
    if (!has_extension(name)) name += ".sfx";
    if (is_absolute_system_path(name)) return name;
    const std::string& dir = startup_state().program_dir;
    if (!dir.empty()) {
        std::string in_dir = join_path(dir, name);
        if (path_exists(in_dir)) return in_dir;
        std::string sub = resolve_case(join_path(dir, "SFXfiles"));
        std::string in_sub = join_path(sub, name);
        if (path_exists(in_sub)) return in_sub;
    }
    return full_path(name);
}

SwitchOutcome apply_flag(std::string_view argument, std::string_view suffix, bool& flag) {
    OnOff v = parse_on_off(suffix);
    if (v == OnOff::BAD) {
        print_error_pair(MSG_SWITCH_ERROR, argument);
        usage_error();
        return SwitchOutcome::USAGE_ERROR;
    }
    flag = v == OnOff::ON;
    return SwitchOutcome::OK;
}

// "-c2" with its suffix: all techniques on, all off, or the named ones on (off with a final
// "-"); v2.0 compression is on when at least one technique is.
SwitchOutcome apply_c2(std::string_view argument, std::string_view suffix, Settings& s) {
    if (suffix.empty() || suffix == "-") {
        bool on = suffix.empty();
        s.use_v20 = s.v20_delta = s.v20_exe = s.v20_pic = s.v20_sound = on;
        return SwitchOutcome::OK;
    }
    bool on = true;
    std::string_view letters = suffix;
    if (letters.back() == '-') {
        on = false;
        letters.remove_suffix(1);
    }
    Settings t = s;
    for (char c : letters) {
        switch (std::tolower(static_cast<unsigned char>(c))) {
        case 'd':
            t.v20_delta = on;
            break;
        case 'e':
            t.v20_exe = on;
            break;
        case 'p':
            t.v20_pic = on;
            break;
        case 's':
            t.v20_sound = on;
            break;
        default:
            print_error_pair(MSG_SWITCH_ERROR, argument);
            usage_error();
            return SwitchOutcome::USAGE_ERROR;
        }
    }
    s.v20_delta = t.v20_delta;
    s.v20_exe = t.v20_exe;
    s.v20_pic = t.v20_pic;
    s.v20_sound = t.v20_sound;
    s.use_v20 = s.v20_delta || s.v20_exe || s.v20_pic || s.v20_sound;
    return SwitchOutcome::OK;
}

// True for an argument ending in "/" that names an existing directory other than the root.
bool names_directory_with_slash(std::string_view argument) {
    if (argument.size() < 2 || argument.back() != '/' || argument[0] == '@') return false;
    std::string path = to_system_path(to_internal_path(argument));
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path != "/" && is_directory(path);
}

} // namespace

bool command_has_files(int command) {
    switch (command) {
    case KOZ_CMD_REPAIR:
    case KOZ_CMD_MAIN_COMMENT:
    case KOZ_CMD_SFX:
    case KOZ_CMD_LOCK:
    case KOZ_CMD_RECOVERY:
        return false;
    default:
        return command != KOZ_CMD_NONE;
    }
}

bool command_allows_base_dir(int command) {
    return command == KOZ_CMD_ADD || command == KOZ_CMD_EXTRACT || command == KOZ_CMD_EXTRACT_PATHS;
}

bool command_adds(int command) {
    return command == KOZ_CMD_ADD || command == KOZ_CMD_MOVE || command == KOZ_CMD_UPDATE ||
           command == KOZ_CMD_FRESHEN;
}

int match_koz_command(std::string_view argument) {
    for (const CommandEntry& e : kCommands)
        if (equal_ignoring_case(argument, e.word)) return e.command;
    return KOZ_CMD_NONE;
}

KozSwitchMatch match_koz_switch(std::string_view body) {
    for (const SwitchEntry& e : kSwitches) {
        std::string_view name = e.name;
        if (starts_with_ignoring_case(body, name)) return {e.id, name.size()};
    }
    return {};
}

bool read_switch_number(std::string_view value, uint32_t& number) {
    size_t i = 0;
    while (i < value.size() && value[i] == '0') i++;
    value.remove_prefix(i);
    if (value.size() > 9) return false;
    uint32_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + uint32_t(c - '0');
    }
    number = n;
    return true;
}

SwitchOutcome apply_koz_switch(std::string_view argument, Settings& s, KozCommandLine& cl) {
    std::string_view body = argument.substr(1);
    KozSwitchMatch m = match_koz_switch(body);
    if (m.id == KOZ_SW_NONE) {
        print_error_pair(MSG_UNKNOWN_SWITCH, argument);
        usage_error();
        return SwitchOutcome::USAGE_ERROR;
    }
    std::string_view suffix = body.substr(m.suffix_start);
    uint32_t n = 0;
    switch (m.id) {
    case KOZ_SW_AV:
        return apply_flag(argument, suffix, s.authenticity);
    case KOZ_SW_CFG: {
        // Its effect was taken by the pre-scan; here only the suffix is checked.
        bool ignored = false;
        return apply_flag(argument, suffix, ignored);
    }
    case KOZ_SW_D: {
        int exponent = 0;
        if (read_switch_number(suffix, n))
            for (int e = 15; e <= 22; e++)
                if (n == (1u << (e - 10))) exponent = e;
        if (!exponent) {
            ui().error_box(message(MSG_SWITCH_D_ERROR), message(MSG_DICTIONARY_VALUES));
            usage_error();
            return SwitchOutcome::USAGE_ERROR;
        }
        s.dict_exponent = exponent;
        return SwitchOutcome::OK;
    }
    case KOZ_SW_BW: {
        bool bw = !s.colour;
        SwitchOutcome r = apply_flag(argument, suffix, bw);
        s.colour = !bw;
        return r;
    }
    case KOZ_SW_THREADS:
        // --threads=N: at most N compression threads (0: the cores koz may run on).
        if (!read_switch_number(suffix, n)) return number_error();
        s.threads = int(std::min<uint32_t>(n, MAX_COMPRESSION_THREADS));
        return SwitchOutcome::OK;
    case KOZ_SW_M:
        if (!read_switch_number(suffix, n)) return number_error();
        if (n > 5) {
            ui().error_box(message(MSG_INVALID_LEVEL), message(MSG_LEVEL_VALUES));
            usage_error();
            return SwitchOutcome::USAGE_ERROR;
        }
        s.level = int(n);
        return SwitchOutcome::OK;
    case KOZ_SW_RR:
        return apply_flag(argument, suffix, s.recovery_record);
    case KOZ_SW_R:
        return apply_flag(argument, suffix, s.recurse);
    case KOZ_SW_SFX:
        if (suffix.empty() || suffix == "-") {
            s.sfx = suffix.empty();
            s.sfx_module = "default";
        } else {
            s.sfx = true;
            s.sfx_module = locate_sfx_module(suffix);
        }
        return SwitchOutcome::OK;
    case KOZ_SW_V:
        if (suffix.empty()) {
            s.volume_size = VOLUME_DETECT;
        } else if (suffix == "-") {
            s.volume_size = VOLUME_NONE;
        } else {
            if (!read_switch_number(suffix, n)) return number_error();
            if (n <= 64) {
                ui().error_box(message(MSG_INVALID_VOLUME_SIZE), message(MSG_VOLUME_SIZE_MINIMUM));
                usage_error();
                return SwitchOutcome::USAGE_ERROR;
            }
            s.volume_size = int64_t(n);
        }
        return SwitchOutcome::OK;
    case KOZ_SW_Z:
        s.comment_file = to_system_path(suffix);
        s.main_comment = true;
        return SwitchOutcome::OK;
    case KOZ_SW_Y: {
        SwitchOutcome r = apply_flag(argument, suffix, s.assume_yes);
        if (r == SwitchOutcome::OK) s.overwrite = s.assume_yes;
        return r;
    }
    case KOZ_SW_OUT:
    case KOZ_SW_ERR: {
        std::string name = full_path(to_system_path(suffix));
        if (name.size() > LOG_NAME_MAX) name.resize(LOG_NAME_MAX);
        (m.id == KOZ_SW_OUT ? s.out_file : s.err_file) = name;
        s.std_output = true;
        return SwitchOutcome::OK;
    }
    case KOZ_SW_P:
        if (s.password.set(suffix)) ui().error_line(PASSWORD_CUT_WARNING);
        s.use_current_password = true;
        return SwitchOutcome::OK;
    case KOZ_SW_EP: {
        SwitchOutcome r = apply_flag(argument, suffix, s.exclude_paths);
        if (r == SwitchOutcome::OK && s.exclude_paths) s.full_path_drive = false;
        return r;
    }
    case KOZ_SW_FPD:
    case KOZ_SW_FP: {
        bool& flag = m.id == KOZ_SW_FPD ? s.full_path_drive : s.full_path;
        SwitchOutcome r = apply_flag(argument, suffix, flag);
        if (r == SwitchOutcome::OK && flag) s.exclude_paths = false;
        return r;
    }
    case KOZ_SW_C2:
        return apply_c2(argument, suffix, s);
    case KOZ_SW_K:
        return apply_flag(argument, suffix, s.lock);
    case KOZ_SW_O:
        return apply_flag(argument, suffix, s.overwrite);
    case KOZ_SW_CM:
        return apply_flag(argument, suffix, s.main_comment);
    case KOZ_SW_TK:
    case KOZ_SW_TL: {
        bool& flag = m.id == KOZ_SW_TK ? s.keep_time : s.latest_time;
        SwitchOutcome r = apply_flag(argument, suffix, flag);
        if (r == SwitchOutcome::OK && flag)
            (m.id == KOZ_SW_TK ? s.latest_time : s.keep_time) = false;
        return r;
    }
    case KOZ_SW_TO:
        if (!read_switch_number(suffix, n)) return number_error();
        s.query_timeout = n > uint32_t(INT_MAX / 10) ? INT_MAX : int(n) * 10;
        return SwitchOutcome::OK;
    case KOZ_SW_STD:
        return apply_flag(argument, suffix, s.std_output);
    case KOZ_SW_S:
        return apply_flag(argument, suffix, s.solid);
    case KOZ_SW_F: {
        SwitchOutcome r = apply_flag(argument, suffix, s.full_path_matching);
        cl.selection.full_path = s.full_path_matching;
        return r;
    }
    case KOZ_SW_X:
        if (suffix.empty()) return SwitchOutcome::OK;
        if (!cl.selection.add_name(to_internal_path(suffix), cl.selection.exclusions)) {
            // A missing list file is a usage error (already flagged); a full name store an
            // error code.
            return process().usage_error ? SwitchOutcome::USAGE_ERROR : SwitchOutcome::NUMBER_ERROR;
        }
        return SwitchOutcome::OK;
    case KOZ_SW_T: {
        std::string dir = full_path(to_system_path(suffix));
        if (dir.empty() || !is_directory(dir)) {
            ui().error_box(message(MSG_DIRECTORY_NOT_EXIST), dir.empty() ? suffix : dir);
            usage_error();
            return SwitchOutcome::USAGE_ERROR;
        }
        if (dir.back() != '/') dir += '/';
        s.temp_dir = dir;
        return SwitchOutcome::OK;
    }
    case KOZ_SW_C:
        return apply_flag(argument, suffix, s.view_comments);
    }
    return SwitchOutcome::OK;
}

std::vector<std::string> repair_quotes(std::vector<std::string> args) {
    for (std::string& arg : args)
        if (!arg.empty() && arg.back() == '"') arg.back() = '\\';
    return args;
}

std::vector<std::string> prepare_arguments(const std::vector<std::string>& given,
                                           std::string_view environment) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < environment.size()) {
        while (i < environment.size() && environment[i] == ' ') i++;
        size_t start = i;
        while (i < environment.size() && environment[i] != ' ') i++;
        if (i > start) args.emplace_back(environment.substr(start, i - start));
    }
    for (std::string& arg : repair_quotes(given)) args.push_back(std::move(arg));
    return args;
}

bool configuration_switched_off(const std::vector<std::string>& args) {
    bool off = false;
    for (const std::string& arg : args) {
        if (arg == END_OF_SWITCHES) break;
        if (!starts_with_ignoring_case(arg, "-CFG")) continue;
        OnOff v = parse_on_off(std::string_view(arg).substr(4));
        if (v != OnOff::BAD) off = v == OnOff::OFF;
    }
    return off;
}

bool is_koz_help_argument(std::string_view argument) {
    if (argument == "--help") return true;
    if (argument.size() != 2) return false;
    if (argument[0] != '/' && argument[0] != '-') return false;
    return argument[1] == 'H' || argument[1] == 'h' || argument[1] == '?';
}

// What the password switch does and does not protect (after the catalogue's usage lines).
constexpr const char* PASSWORD_NOTES[] = {
    "",
    "  Passwords (-p<pass>, or -p alone to be asked without echo): file data is enciphered",
    "  with a 64-bit block cipher keyed by a digest of the password. Names, sizes, dates and",
    "  comments stay readable. There is no salt and no key stretching, so a weak password",
    "  falls to guessing; the CRC is the only check, so a wrong password or tampered data shows",
    "  as a CRC error. This is no modern authenticated encryption. -p<pass> is visible to other",
    "  users in the process list until koz has started.",
};

void print_koz_usage() {
    for (int i = MSG_KOZ_USAGE_FIRST; i <= MSG_KOZ_USAGE_LAST; i++)
        ui().print_line_paged(message(i));
    for (const char* line : PASSWORD_NOTES) ui().print_line_paged(line);
}

bool parse_koz_command_line(const std::vector<std::string>& args, Settings& s, KozCommandLine& cl) {
    const size_t pool = memory_budget().class_size(2);
    cl.selection.masks.set_capacity(pool);
    cl.selection.exclusions.set_capacity(pool);
    cl.selection.full_path = s.full_path_matching;

    size_t i = 0;
    const size_t n = args.size();
    bool number_failed = false;
    // "--" ends the switches: every later argument is the command, the archive or a name.
    bool switches_ended = false;
    // Consecutive switches; false after a usage error. A number-rule error stops at its
    // argument without consuming it.
    auto switches = [&]() {
        while (i < n && !switches_ended && !args[i].empty() && args[i][0] == '-') {
            if (args[i] == END_OF_SWITCHES) {
                switches_ended = true;
                ++i;
                break;
            }
            SwitchOutcome r = apply_koz_switch(args[i], s, cl);
            if (r == SwitchOutcome::USAGE_ERROR) return false;
            if (r == SwitchOutcome::NUMBER_ERROR) {
                number_failed = true;
                return true;
            }
            ++i;
        }
        return true;
    };

    // 1. Switches, 2. the command (after a number error the refused switch stands here and is
    // no command).
    if (!switches()) return false;
    if (i == n) {
        print_koz_usage();
        usage_error();
        return false;
    }
    cl.command = match_koz_command(args[i]);
    if (cl.command == KOZ_CMD_NONE) {
        print_error_pair(MSG_UNKNOWN_COMMAND, args[i]);
        usage_error();
        return false;
    }
    ++i;

    // 3. Switches, 4. the archive name.
    if (!switches()) return false;
    if (number_failed) return true;
    if (i == n) {
        ui().print_line(message(MSG_ARCHIVE_NOT_SPECIFIED));
        usage_error();
        return false;
    }
    cl.archive_argument = args[i];
    cl.archive = archive_argument_name(args[i]);
    ++i;

    std::vector<std::string> extra;
    for (; i < n; ++i) {
        const std::string& arg = args[i];
        if (!switches_ended && arg == END_OF_SWITCHES) {
            switches_ended = true;
            continue;
        }
        if (!switches_ended && !arg.empty() && arg[0] == '-') {
            SwitchOutcome r = apply_koz_switch(arg, s, cl);
            if (r == SwitchOutcome::USAGE_ERROR) return false;
            if (r == SwitchOutcome::NUMBER_ERROR) return true;
            continue;
        }
        if (!command_has_files(cl.command) || arg.empty()) {
            // 6. Commands without file arguments take nothing else but switches; an empty
            // argument names nothing.
            extra.push_back(arg);
            continue;
        }
        // 5. Base directory or file argument. For the adding commands a name ending in "/"
        // that names an existing directory is that directory (shells add the slash when they
        // complete a name); "docs\" or a name that does not exist stays a base directory.
        std::string name = to_internal_path(arg);
        if (command_adds(cl.command) && names_directory_with_slash(arg))
            while (name.size() > 1 && name.back() == '\\') name.pop_back();
        if (command_allows_base_dir(cl.command) && name.back() == '\\' && name[0] != '@') {
            // The root keeps its separator; any other directory drops it.
            if (name.size() > 1) name.pop_back();
            cl.base_dir = name;
            continue;
        }
        if (!cl.selection.add_name(name, cl.selection.masks)) return !process().usage_error;
    }
    if (!extra.empty()) {
        std::string line = message(MSG_EXTRA_CHARACTERS);
        line += ":";
        for (const std::string& e : extra) {
            line += ' ';
            line += e;
        }
        ui().print_line(line);
        usage_error();
        return false;
    }
    // 7. No mask: every file.
    cl.selection.default_masks();
    return true;
}
