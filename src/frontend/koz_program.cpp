// The archiver's run from start to exit code (see koz_program.h). Start-up fills the
// process-wide start-up state and settings; the number of arguments decides between the
// shell, the usage text, a single archive name and a command-line run; the run parses the
// command line on top of KOZ.CFG and walks the archives, handing each one to its command's
// operation; the clean-up returns to the start directory; the exit code is derived from the
// process state at the end.
#include "frontend/koz_program.h"

#include "common/crc.h"
#include "console/console.h"
#include "console/run_summary.h"
#include "extract/archive_matches.h"
#include "extract/engine.h"
#include "extract/file_password.h"
#include "format/reader.h"
#include "frontend/koz_log.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/memory_budget.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/catalogue_koz.h"
#include "texts/config.h"
#include "texts/format_text.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"
#include "texts/version.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int SEARCH_WINDOWS = 1024;
constexpr int QUERY_TIMEOUT_TENTHS = 600;

// The front end's own lines about the full-screen shell (for a program built without one, and
// for standard input or output that is no terminal).
constexpr const char* SHELL_NEEDS_TERMINAL =
    "The full-screen shell needs a terminal; run \"koz -?\" for the command line.";
constexpr const char* SHELL_NOT_AVAILABLE =
    "The full-screen shell is not part of this version; run \"koz -?\" for the command line.";

bool is_listing(int command) {
    return command == KOZ_CMD_LIST || command == KOZ_CMD_VERBOSE_LIST;
}
bool is_extraction(int command) {
    return command == KOZ_CMD_EXTRACT || command == KOZ_CMD_EXTRACT_PATHS;
}
// Commands that reach every entry of the archive (recursion switched on).
bool walks_whole_archive(int command) {
    return is_listing(command) || is_extraction(command) || command == KOZ_CMD_SFX;
}

bool has_wildcards_anywhere(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}
// The extension of a "\" name replaced by ".exe" (appended when it has none).
std::string with_exe_extension(const std::string& name) {
    size_t last = name.find_last_of('\\');
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (last != std::string::npos && dot < last)) return name + ".exe";
    return name.substr(0, dot) + ".exe";
}

KozShellEntry g_shell = nullptr;

ReaderOptions probe_options() {
    ReaderOptions o;
    o.max_windows = SEARCH_WINDOWS;
    return o;
}

} // namespace

std::string startup_temp_directory() {
    for (const char* var : {"TMPDIR", "TEMP", "TMP"}) {
        const char* v = std::getenv(var);
        if (!v) continue;
        std::string dir = v;
        size_t semicolon = dir.find(';');
        if (semicolon != std::string::npos) dir.resize(semicolon);
        if (dir.empty() || !is_directory(dir)) continue;
        dir = full_path(dir);
        if (dir.empty()) continue;
        if (dir.back() != '/') dir += '/';
        return dir;
    }
    return "/tmp/";
}

std::string identity_file_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return join_path(join_path(xdg, "koz"), "identity");
    const char* home = std::getenv("HOME");
    if (home && *home) return join_path(join_path(home, ".config/koz"), "identity");
    return "";
}

std::string read_identity_text(const std::string& path) {
    if (path.empty()) return "";
    FileDescriptor fd(open_read(path));
    if (!fd.valid()) return "";
    char buffer[AV_IDENTITY_MAX + 1];
    ptrdiff_t n = read_fully(fd.get(), buffer, sizeof buffer);
    if (n <= 0) return "";
    std::string text(buffer, size_t(n));
    size_t end = text.find_first_of(std::string("\r\n\0", 3));
    if (end != std::string::npos) text.resize(end);
    if (text.size() > AV_IDENTITY_MAX) text.resize(AV_IDENTITY_MAX);
    return text;
}

std::string koz_banner() {
    return format_text("KOZ v%-10s%-44sDec 02 2000 10:27:05", KOZ_VERSION_TEXT,
                       message(MSG_BANNER));
}

std::string koz_summary_line(int command, const KozTotals& totals) {
    int verb = MSG_ADDED;
    if (is_extraction(command))
        verb = MSG_EXTRACTED;
    else if (is_listing(command))
        verb = MSG_LISTED;
    else if (command == KOZ_CMD_TEST)
        verb = MSG_TESTED;
    return run_summary_line(verb, totals.files, totals.unpacked, totals.packed);
}

int koz_exit_code() {
    return run_exit_code();
}

KozStart koz_start_from_process(int argc, char** argv) {
    KozStart start;
    for (int i = 1; i < argc; ++i) start.argv.emplace_back(argv[i]);
    hide_password_arguments(argc, argv); // copied: no longer in the process list
    if (const char* v = std::getenv("KOZ")) start.koz_variable = v;
    start.program_dir = program_directory();
    start.temp_dir = startup_temp_directory();
    start.comspec = command_processor();
    start.identity_file = identity_file_path();
    start.program_file = program_path();
    start.stdin_terminal = isatty(0) == 1;
    start.stdout_terminal = isatty(1) == 1;
    return start;
}

KozProgram::KozProgram(Interaction& ui, ConsoleInteraction* console) : ui_(ui), console_(console) {}

int KozProgram::run(KozStart start) {
    reset_process_state();
    process().ui = &ui_;
    start_up(start);
    if (args_.empty()) {
        run_without_arguments(start);
    } else if (args_.size() == 1 && is_koz_help_argument(args_[0])) {
        // Standard output mode, which also ends the paging.
        settings().std_output = true;
        if (console_) console_->set_no_pause(true);
        print_banner();
        print_koz_usage();
    } else if (args_.size() == 1) {
        run_with_archive_only(args_[0], start);
    } else if (!has_error()) {
        run_command_line(start);
    }
    clean_up();
    return finish();
}

void KozProgram::start_up(const KozStart& start) {
    cl_ = KozCommandLine{};
    totals_ = KozTotals{};
    archives_run_ = 0;
    archives_without_files_ = 0;

    // The memory budget is an accounting of large buffers that starts at 48 MiB; nothing is
    // reserved up front. Arguments, directories, command processor, default switches.
    args_ = repair_quotes(start.argv);
    start_dir_ = current_directory();
    StartupState& st = startup_state();
    st = StartupState{};
    st.program_dir = start.program_dir;
    st.start_dir = start_dir_;
    st.temp_dir = start.temp_dir.empty() ? std::string("/tmp/") : start.temp_dir;
    st.comspec = start.comspec;
    st.default_switches = start.koz_variable;
    st.stdin_is_terminal = start.stdin_terminal;
    st.stdout_is_terminal = start.stdout_terminal;

    // Tables and texts, then the console: error lines go to standard error, paging follows
    // the terminal, copies of the output go nowhere until a log is opened.
    crc_table();
    load_koz_catalogue(start.program_dir);
    if (console_) console_->begin_run(QUERY_TIMEOUT_TENTHS);

    // The setup (the option state of the command line starts fresh, password cleared).
    settings() = Settings{};
    load_setup(settings(), start.program_dir);

    // A log file of the setup receives a copy of every line from now on.
    program_file_ = start.program_file;
    if (!settings().log_file.empty()) open_log_copy(settings().log_file, false);

    // The authenticity identity; without one no archive gets a verification.
    st.av_identity = read_identity_text(start.identity_file);
    if (st.av_identity.empty()) settings().authenticity = false;
    st.repair_name = "Repaired.koz";
}

void KozProgram::print_banner() {
    ui_.print_line(koz_banner());
    ui_.print_line("");
}

void set_koz_shell(KozShellEntry entry) {
    g_shell = entry;
}

void KozProgram::run_without_arguments(const KozStart& start) {
    bool terminal = start.stdin_terminal && start.stdout_terminal;
    std::string reason;
    if (terminal && g_shell && g_shell("", reason)) return;
    if (reason.empty()) reason = terminal ? SHELL_NOT_AVAILABLE : SHELL_NEEDS_TERMINAL;
    ui_.error_line(reason);
    // A terminal where the shell cannot run is nothing wrong in itself: the line says why.
    if (!terminal || reason != SHELL_NOT_AVAILABLE) process().usage_error = true;
}

void KozProgram::run_with_archive_only(const std::string& argument, const KozStart& start) {
    std::string name = archive_argument_name(argument);
    std::string found;
    bool exists = lookup_case_insensitive(to_system_path(name), found) && is_regular_file(found);
    bool archive = false;
    bool unreadable = false;
    if (exists) {
        ArchiveReader probe(probe_options());
        archive = probe.find_archive(found, SEARCH_WINDOWS);
        unreadable = probe.open_failed();
        name = to_internal_path(found);
    }
    if (archive && start.stdin_terminal && start.stdout_terminal && g_shell) {
        std::string reason;
        if (g_shell(full_path(to_system_path(name)), reason)) return;
        print_banner();
        ui_.error_line(reason);
        process().usage_error = true;
        return;
    }
    print_banner();
    if (unreadable) {
        // It exists but cannot be read: neither an archive nor "not found".
        clear_error();
        ui_.error_box(message(MSG_COULD_NOT_OPEN), shorten_name(visible_name(name), 26));
        set_error(ERR_OPEN);
        return;
    }
    if (archive) {
        // The shell opens the archive in its first panel; it needs a terminal.
        ui_.error_line(g_shell ? SHELL_NEEDS_TERMINAL : SHELL_NOT_AVAILABLE);
        process().usage_error = true;
        return;
    }
    clear_error(); // the probe's own messages and codes give way to this one
    set_error(ERR_ARCHIVE_NOT_FOUND);
    process().usage_error = true;
    std::string line = message(exists ? MSG_NO_VALID_ARCHIVE_FORMAT : MSG_FILE_NOT_FOUND);
    line += ": ";
    // A lone password switch is never shown, not even as a file name.
    if (masked_argument(argument) != argument)
        line +=
            visible_name(split_path(to_system_path(name)).directory) + masked_argument(argument);
    else
        line += visible_name(name);
    ui_.print_line(line);
}

void KozProgram::run_command_line(KozStart& start) {
    Settings& s = settings();
    s.query_timeout = QUERY_TIMEOUT_TENTHS;
    // Standard output mode: the console form is the only one this version has; it is marked
    // on when either standard stream is no terminal, as the full-screen display would need.
    if (!start.stdin_terminal || !start.stdout_terminal) s.std_output = true;
    print_banner();

    // The words of KOZ go in front of the user's arguments; "-cfg-" anywhere replaces the
    // settings of KOZ.CFG by the built-in defaults before any switch is applied.
    std::vector<std::string> args = prepare_arguments(args_, start.koz_variable);
    if (configuration_switched_off(args)) reset_setup_defaults(s);
    bool parsed = parse_koz_command_line(args, s, cl_) && !has_error();
    if (parsed) {
        if (!s.out_file.empty()) open_log_copy(s.out_file, false);
        if (!s.err_file.empty()) open_log_copy(s.err_file, true);
    }
    // The password is in the settings now (and the logs have the masked command line): the
    // copies of its switch go. The process environment itself is left as it is, for the
    // programs started from here.
    wipe_password_arguments(args);
    wipe_password_arguments(args_);
    wipe_password_arguments(start.argv);
    wipe_password_words(start.koz_variable);
    wipe_password_words(startup_state().default_switches);
    if (!parsed) return;
    // Every compression thread has a budget of its own.
    memory_budget().set_threads(s.compression_threads());
    install_break_handler();
    if (console_) {
        console_->set_timeout(s.query_timeout);
        if (s.assume_yes || s.std_output) console_->set_no_pause(true);
    }
    if (s.password.given() && s.password.text().empty() && !ask_start_password(s)) return;
    archive_loop();
    print_summary();
}

// "-p" alone: the password is asked for without echo; for a command that enciphers it is
// asked twice, and two different entries are asked again. A listing needs none.
bool KozProgram::ask_start_password(Settings& s) {
    const int command = cl_.command;
    if (command == KOZ_CMD_LIST || command == KOZ_CMD_VERBOSE_LIST) return true;
    for (;;) {
        if (!ask_password(s.password, message(MSG_ENTER_PASSWORD))) return false;
        if (!command_adds(command)) return true;
        PasswordBuffer again;
        if (!ask_password(again, message(MSG_REENTER_PASSWORD))) return false;
        if (again.text() == s.password.text()) return true;
        ui_.error_box(message(MSG_PASSWORDS_DO_NOT_MATCH), message(MSG_TRY_AGAIN));
    }
}

void KozProgram::archive_loop() {
    const int command = cl_.command;
    KozOperation operation = koz_operation(command);
    if (command_adds(command)) {
        if (has_wildcards_anywhere(cl_.archive)) {
            ui_.error_box(message(MSG_WILDCARDS_IN_ARCHIVE_NAME), message(MSG_WILDCARD_COMMANDS));
            process().usage_error = true;
            return;
        }
        if (!operation) {
            report_operation_unavailable(command);
            return;
        }
        process_archive(cl_.archive, true);
        return;
    }
    if (!operation) {
        report_operation_unavailable(command);
        return;
    }
    for_each_archive(ui_, cl_.archive, [this](const std::string& name, bool exact) {
        return process_archive(name, exact);
    });
    // Each archive's "No files specified." gives way to the next archive; when the masks
    // matched nothing in any archive tested or extracted, the run ends with that code.
    if (archives_run_ > 0 && archives_without_files_ == archives_run_ && !has_error())
        set_error(ERR_NO_FILES);
}

bool KozProgram::process_archive(const std::string& given_name, bool exact) {
    const int command = cl_.command;
    std::string name = given_name;

    // Every command but the adding ones needs an archive.
    if (!command_adds(command)) {
        ArchiveReader probe(probe_options());
        // A repair needs only a readable file: its main header may be the damage.
        bool readable = command == KOZ_CMD_REPAIR && is_regular_file(to_system_path(name)) &&
                        ::access(to_system_path(name).c_str(), R_OK) == 0;
        bool go_on = false;
        if (!readable && !probe_archive(ui_, probe, name, exact, go_on)) return go_on;
    }

    KozJob job;
    job.command = command;
    job.exact = exact;
    job.settings = settings();
    job.selection = cl_.selection;
    job.base_dir = cl_.base_dir;
    job.totals = &totals_;
    Settings& work = job.settings;

    // Self-extracting archives are made only by a, m and u (and s converts).
    if (command != KOZ_CMD_SFX) {
        bool makes_sfx =
            command == KOZ_CMD_ADD || command == KOZ_CMD_MOVE || command == KOZ_CMD_UPDATE;
        if (!makes_sfx) work.sfx = false;
        if (work.sfx) name = with_exe_extension(name);
    } else if (!work.sfx || work.sfx_module.empty()) {
        work.sfx = true;
        work.sfx_module = "default";
    }
    job.archive = name;
    job.system_archive = to_system_path(name);

    if (!command_adds(command) && command != KOZ_CMD_REPAIR)
        ui_.status(message(MSG_PROCESSING_ARCHIVE), visible_name(name), true);
    if (walks_whole_archive(command)) work.recurse = true;

    if (is_extraction(command)) {
        if (cl_.base_dir.empty()) {
            job.output_base = start_dir_;
        } else {
            std::string base = full_path(to_system_path(cl_.base_dir));
            if (!make_directories(base)) return false;
            job.output_base = base;
        }
        if (job.output_base.empty() || job.output_base.back() != '/') job.output_base += '/';
    }

    if (KozOperation operation = koz_operation(command)) operation(job);
    if (is_extraction(command) || command == KOZ_CMD_TEST) {
        archives_run_++;
        if (error_code() == ERR_NO_FILES && job.selection.explicit_masks())
            archives_without_files_++;
    }

    // Back to the start directory; the operation's writer has removed its temporary archive.
    if (!start_dir_.empty() && chdir(start_dir_.c_str()) != 0) {
        // The start directory vanished; every name used from here on is a full one.
    }
    if (is_listing(command))
        ui_.print_line_paged("");
    else
        ui_.print_line("");
    if (error_code() == ERR_NO_FILES && command != KOZ_CMD_ADD) clear_error();
    return !has_error() && !break_requested();
}

void KozProgram::print_summary() {
    if (totals_.files == 0) return;
    ui_.print_line(koz_summary_line(cl_.command, totals_));
    if (totals_.crc_errors) ui_.print_line(crc_error_line(totals_.crc_errors));
}

void KozProgram::clean_up() {
    // A temporary archive never outlives its operation (the writer rolls back or saves it when
    // the operation ends), so only the start directory is left to restore.
    if (!start_dir_.empty() && chdir(start_dir_.c_str()) != 0) {
        // Nothing to restore to; the exit code is what matters now.
    }
}

int KozProgram::finish() {
    if (error_code() == ERR_USER_BREAK) ui_.error_line(message(MSG_USER_BREAK));
    if (console_) {
        console_->set_output_copy(-1);
        console_->set_error_copy(-1);
    }
    for (int* fd : {&output_log_, &error_log_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    return koz_exit_code();
}

void KozProgram::open_log_copy(const std::string& name, bool error_log) {
    if (!console_) return; // only the console keeps copies
    int fd = open_log(to_system_path(name), program_file_, args_);
    if (fd < 0) return; // reported; the previous log stays in use
    int& slot = error_log ? error_log_ : output_log_;
    if (slot >= 0) ::close(slot);
    slot = fd;
    if (error_log)
        console_->set_error_copy(fd);
    else
        console_->set_output_copy(fd);
}

int run_koz_process(int argc, char** argv) {
    ConsoleInteraction console(ConsoleConfig::standard());
    process().ui = &console;
    KozProgram program(console, &console);
    int code = program.run(koz_start_from_process(argc, argv));
    // Every console line begins with its line feed; end the last one.
    if (::write(1, "\n", 1) < 0) {
        // Standard output is gone; nothing else to tell.
    }
    return code;
}
