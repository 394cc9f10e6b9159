// The extractor's run from start to exit code. Start-up fixes the program directory, the
// start directory, the catalogue, the console mode and the time-out, then searches the
// program's own file for an appended archive: when one is there, the program is a
// self-extractor with its own banner, usage line and defaults (command "x", its own file as
// the archive). The command line fills one settings record; every archive the archive
// argument names gets a copy of it and of the mask lists, its output base, and the command's
// run in its own directory. Errors are values: the process-wide error code stops the loop,
// and the exit code is derived from it at the end.
#include "frontend/dekoz_program.h"

#include "common/crc.h"
#include "console/console.h"
#include "extract/archive_matches.h"
#include "extract/file_password.h"
#include "format/reader.h"
#include "frontend/dekoz_cmdline.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "platform/program_image.h"
#include "texts/catalogue.h"
#include "texts/format_text.h"
#include "texts/numbers.h"
#include "texts/version.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int SEARCH_WINDOWS = 1024;
constexpr int QUERY_TIMEOUT_TENTHS = 600;
constexpr size_t DESTINATION_WIDTH = 75;

ReaderOptions reader_options(bool assume_yes) {
    ReaderOptions o;
    o.max_windows = SEARCH_WINDOWS;
    o.assume_yes = assume_yes;
    o.test_first_av_value = false; // the extractor tests only the second value
    o.show_authenticity = true;
    return o;
}

// The directory part of a "\" name, including its last "\".
std::string directory_of(const std::string& name) {
    size_t last = name.find_last_of('\\');
    return last == std::string::npos ? std::string() : name.substr(0, last + 1);
}

// A directory name given by the user made a full "/" path with a trailing "/", created with
// its parents.
bool make_output_base(const std::string& directory, std::string& base) {
    std::string full = full_path(directory);
    if (!make_directories(full)) return false;
    base = full;
    if (base.empty() || base.back() != '/') base += '/';
    return true;
}

bool is_listing(int command) {
    return command == CMD_LIST || command == CMD_VERBOSE_LIST;
}
bool is_extraction(int command) {
    return command == CMD_EXTRACT || command == CMD_EXTRACT_PATHS;
}

} // namespace

std::vector<std::string> split_switch_words(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

void repair_quoted_arguments(std::vector<std::string>& args) {
    for (std::string& a : args) {
        if (!a.empty() && a.back() == '"') a.back() = '\\';
    }
}

std::string dekoz_banner(bool self_extractor, const std::string& text) {
    if (self_extractor)
        return format_text("KOZ-SFX v%-7s%-42sDec 02 2000  10:27:06", KOZ_VERSION_TEXT,
                           text.c_str());
    return format_text("DEKOZ v%-8s%-44sDec 02 2000 10:27:06", KOZ_VERSION_TEXT, text.c_str());
}

std::string summary_line(int command, uint64_t files, uint64_t unpacked, uint64_t packed) {
    int word = is_listing(command) ? MSG_LISTED : command == CMD_TEST ? MSG_TESTED : MSG_EXTRACTED;
    return run_summary_line(word, files, unpacked, packed);
}

int dekoz_exit_code() {
    return run_exit_code();
}

DekozStart dekoz_start_from_process(int argc, char** argv) {
    DekozStart start;
    for (int i = 1; i < argc; ++i) start.args.emplace_back(argv[i]);
    hide_password_arguments(argc, argv); // copied: no longer in the process list
    if (const char* v = std::getenv("DEKOZ")) start.dekoz_variable = v;
    start.self_file = "/proc/self/exe";
    start.program_file = program_path();
    // A program file that was replaced or removed while running is still readable here.
    if (start.program_file.empty() || !is_regular_file(start.program_file))
        start.program_file = start.self_file;
    start.program_dir = program_directory();
    return start;
}

DekozProgram::DekozProgram(Interaction& ui, ConsoleInteraction* console)
    : ui_(ui), console_(console) {}

uint64_t DekozProgram::files_processed() const {
    return is_listing(settings_.command) ? list_totals_.files : extract_totals_.files;
}

int DekozProgram::run(DekozStart start) {
    process().ui = &ui_;
    start_up(start);
    if (help_) {
        print_usage();
        return finish();
    }
    if (process_command_line(start)) archive_loop();
    print_summary();
    return finish();
}

void DekozProgram::start_up(const DekozStart& start) {
    settings_ = DekozSettings{};
    selection_ = Selection{};
    extract_totals_ = ExtractTotals{};
    list_totals_ = ListTotals{};
    archives_run_ = 0;
    archives_without_files_ = 0;

    // Arguments and directories.
    std::vector<std::string> args = start.args;
    repair_quoted_arguments(args);
    start_dir_ = current_directory();

    // Texts, then the console: copies of output and error lines are not kept by the
    // extractor, error lines go to standard error, paging follows the terminal.
    load_catalogue(start.program_dir, builtin_dekoz_catalogue(), DEKOZ_LAST_MESSAGE,
                   DEKOZ_END_MARKER);
    crc_table();
    if (console_) console_->begin_run(QUERY_TIMEOUT_TENTHS);
    settings_.show_comments = true;

    // Is an archive appended to the program's own file? A program file that ends with its
    // own image has none, and its 300 KiB need not be searched.
    ArchiveReader probe(reader_options(false));
    self_extractor_ = !start.self_file.empty() && may_carry_appended_data(start.self_file) &&
                      probe.find_archive(start.self_file, SEARCH_WINDOWS);
    if (self_extractor_) set_message(MSG_USAGE_LINE, message(MSG_SFX_USAGE));
    set_message(MSG_BANNER_LINE, dekoz_banner(self_extractor_, message(MSG_BANNER)));
    ui_.print_line(message(MSG_BANNER_LINE));
    ui_.print_line(message(MSG_EMPTY_77));

    help_ = (args.empty() && !self_extractor_) || (args.size() == 1 && is_help_argument(args[0]));
    wipe_password_arguments(args);
}

void DekozProgram::print_usage() {
    for (int i = MSG_USAGE; i <= MSG_USAGE_91; ++i) ui_.print_line_paged(message(i));
}

bool DekozProgram::process_command_line(DekozStart& start) {
    std::vector<std::string> args = split_switch_words(start.dekoz_variable);
    std::vector<std::string> given = start.args;
    repair_quoted_arguments(given);
    args.insert(args.end(), given.begin(), given.end());

    std::string own = start.program_file.empty() ? start.self_file : start.program_file;
    bool parsed = parse_command_line(args, self_extractor_, to_internal_path(own), settings_);
    // The password is in the settings now: the copies of its switch go (the process
    // environment itself is left as it is).
    wipe_password_arguments(args);
    wipe_password_arguments(given);
    wipe_password_arguments(start.args);
    wipe_password_words(start.dekoz_variable);
    if (!parsed) return false;

    // Masks and list files, then exclusions, into the lists every archive starts from.
    selection_.full_path = settings_.full_paths;
    for (const std::string& m : settings_.masks) {
        if (!selection_.add_name(m, selection_.masks)) return false;
    }
    for (const std::string& x : settings_.exclusions) {
        if (!selection_.add_name(x, selection_.exclusions)) return false;
    }
    if (console_ && settings_.assume_yes) console_->set_no_pause(true);
    install_break_handler();
    // "-p" alone: the password is asked for, without echo (a listing needs none).
    if (settings_.password.given() && settings_.password.text().empty() &&
        !is_listing(settings_.command) &&
        !ask_password(settings_.password, message(MSG_ENTER_PASSWORD)))
        return false;
    return !has_error();
}

void DekozProgram::archive_loop() {
    for_each_archive(ui_, settings_.archive, [this](const std::string& name, bool exact) {
        return process_archive(name, exact);
    });
    // Each archive's "No files specified." gives way to the next archive; when the masks
    // matched nothing in any archive processed, the run ends with that code.
    if (archives_run_ > 0 && archives_without_files_ == archives_run_ && !has_error())
        set_error(ERR_NO_FILES);
}

bool DekozProgram::process_archive(const std::string& name, bool exact) {
    const std::string system_name = to_system_path(name);
    {
        ArchiveReader probe(reader_options(settings_.assume_yes));
        bool go_on = false;
        if (!probe_archive(ui_, probe, name, exact, go_on)) return go_on;
    }

    DekozSettings work = settings_;
    ui_.status(message(MSG_PROCESSING_ARCHIVE), visible_name(name), true);
    // The archive is searched once more to read its main header.
    ArchiveReader reader(reader_options(work.assume_yes));
    if (!reader.find_archive(system_name, SEARCH_WINDOWS)) {
        set_error(ERR_INVALID);
        return false;
    }

    std::string base;
    if (!set_up_output_base(base)) return false;
    if (is_extraction(work.command) && work.default_command && !work.assume_yes) {
        if (!confirm_destination(name, base)) return false;
    }
    if (has_error()) return false;

    std::string dir = to_system_path(directory_of(name));
    bool changed = !dir.empty() && chdir(dir.c_str()) == 0;
    if (!is_listing(work.command)) archives_run_++;
    run_command(reader, system_name, work, base);
    if (changed && !start_dir_.empty() && chdir(start_dir_.c_str()) != 0) {
        // The start directory vanished; every name used from here on is a full one.
    }
    if (is_listing(work.command))
        ui_.print_line_paged("");
    else
        ui_.print_line("");

    if (error_code() == ERR_NO_FILES) clear_error();
    return !has_error() && !break_requested();
}

bool DekozProgram::set_up_output_base(std::string& base) {
    if (settings_.base_dir.empty()) {
        base = start_dir_;
        if (base.empty() || base.back() != '/') base += '/';
        return true;
    }
    return make_output_base(to_system_path(settings_.base_dir), base);
}

bool DekozProgram::confirm_destination(const std::string& archive, std::string& base) {
    int answer = ui_.query(message(MSG_EXTRACT_TITLE), message(MSG_EXTRACT_TO_CURRENT),
                           visible_name(archive));
    if (answer == ANSWER_YES || answer == ANSWER_ALWAYS) return true;
    if (answer == ANSWER_NO) {
        std::string destination;
        if (!ui_.input_line(destination, DESTINATION_WIDTH, message(MSG_EXTRACT_TITLE),
                            message(MSG_ENTER_DESTINATION), false)) {
            set_error(ERR_USER_BREAK);
            return false;
        }
        if (destination.empty()) return true;
        return make_output_base(to_system_path(to_internal_path(destination)), base);
    }
    set_error(ERR_USER_BREAK);
    return false;
}

void DekozProgram::run_command(ArchiveReader& reader, const std::string& archive,
                               const DekozSettings& work, const std::string& base) {
    Selection selection = selection_;
    selection.full_path = work.full_paths;
    selection.default_masks();

    if (is_listing(work.command)) {
        // A listing matches the masks themselves; the archive is not scanned first.
        selection.files.clear();
        for (size_t i = 0; i < selection.masks.size(); ++i) {
            if (!selection.add_entry(selection.masks.text(i), FileListEntry{}, 0)) return;
        }
        list_archive(
            reader, archive, work.command == CMD_VERBOSE_LIST, work.show_comments,
            [&selection](std::string_view stored) { return selection.is_selected(stored); },
            list_totals_);
        return;
    }

    bool extract = is_extraction(work.command);
    // Masks the user named that match nothing are "no files" for a test too.
    bool explicit_masks = selection.explicit_masks();
    if (!selection.build_selection(reader, archive, extract || explicit_masks)) {
        if (explicit_masks && error_code() == ERR_NO_FILES) archives_without_files_++;
        return;
    }
    ExtractSettings es;
    es.extract = extract;
    es.no_paths = work.command == CMD_EXTRACT;
    es.output_base = base;
    es.show_comments = work.show_comments;
    es.overwrite = work.overwrite;
    es.overwrite_protected = work.assume_yes;
    es.assume_yes = work.assume_yes;
    // A password from the command line is used without asking.
    es.password = work.password;
    es.use_current_password = !work.password.text().empty();
    extract_archive(reader, selection, archive, es, extract_totals_);
}

void DekozProgram::print_summary() {
    uint64_t files = files_processed();
    if (files == 0) return;
    if (is_listing(settings_.command)) {
        ui_.print_line(
            summary_line(settings_.command, files, list_totals_.unpacked, list_totals_.packed));
        return;
    }
    ui_.print_line(
        summary_line(settings_.command, files, extract_totals_.unpacked, extract_totals_.packed));
    if (extract_totals_.crc_errors) ui_.print_line(crc_error_line(extract_totals_.crc_errors));
}

int DekozProgram::finish() {
    if (!start_dir_.empty() && chdir(start_dir_.c_str()) != 0) {
        // Nothing to restore to; the exit code is what matters now.
    }
    if (error_code() == ERR_USER_BREAK) ui_.error_line(message(MSG_USER_BREAK));
    return dekoz_exit_code();
}

int run_dekoz_process(int argc, char** argv) {
    ConsoleInteraction console(ConsoleConfig::standard());
    process().ui = &console;
    DekozProgram program(console, &console);
    int code = program.run(dekoz_start_from_process(argc, argv));
    // Every console line begins with its line feed; end the last one.
    if (::write(1, "\n", 1) < 0) {
        // Standard output is gone; nothing else to tell.
    }
    return code;
}
