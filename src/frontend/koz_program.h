// The archiver program from start to exit code: start-up (program, start and temporary
// directories, command processor, the KOZ variable, catalogue, console mode, KOZ.CFG, the
// authenticity identity text), the choice between the full-screen shell, the usage text and a
// command-line run, the command-line run itself (the "-cfg-" pre-scan, parsing, the archive
// names, the loop over the archives with each command's operation from the dispatch table,
// the summary), the clean-up and the exit code (the error code, else 255 after a usage error,
// else the CRC code).
//
// The authenticity verification identity text is the first line of the file "identity" in
// the user's configuration directory: $XDG_CONFIG_HOME/koz/identity, or
// $HOME/.config/koz/identity when XDG_CONFIG_HOME is not set (at most 255 bytes; the line
// ends at CR, LF or NUL). No file, or an empty line, means no identity: "AddAV" is then
// switched off at start-up.
//
// main() only gathers the process facts and calls run_koz_process(); tests drive KozProgram
// directly with their own interaction and start facts.
#pragma once

#include "frontend/koz_cmdline.h"
#include "frontend/koz_operations.h"

#include <string>
#include <vector>

class ConsoleInteraction;
class Interaction;

// What the program learns about its process before it starts.
struct KozStart {
    std::vector<std::string> argv; // the arguments after the program name, as given
    std::string koz_variable;      // the environment variable KOZ ("" when unset)
    std::string program_dir;       // directory of /proc/self/exe ("/" form, trailing "/")
    std::string temp_dir;          // start-up temporary directory ("/" form, trailing "/")
    std::string comspec;           // command processor
    std::string identity_file;     // where the authenticity identity text is read from
    std::string program_file;      // the program's own path (shown in log headers)
    bool stdin_terminal = false;
    bool stdout_terminal = false;
};

// The process's own facts: argv, $KOZ, /proc/self/exe, the environment's directories.
KozStart koz_start_from_process(int argc, char** argv);

// The first of TMPDIR, TEMP and TMP that, cut at its first ";", names an existing directory,
// made a full path with a trailing "/"; else "/tmp/". Never upper-cased.
std::string startup_temp_directory();
// $XDG_CONFIG_HOME/koz/identity, else $HOME/.config/koz/identity ("" without either).
std::string identity_file_path();
// The identity text of `path`: its first line, at most 255 bytes ("" when unreadable).
std::string read_identity_text(const std::string& path);

// The banner line, filled with the banner text (message 5).
std::string koz_banner();
// "%s: %d files, totaling %s bytes (compressed %s)" with the command's verb.
std::string koz_summary_line(int command, const KozTotals& totals);
// The exit code from the process state.
int koz_exit_code();

class KozProgram {
  public:
    // `ui` receives every message. `console`, when given, is the console behind `ui`, whose
    // time-out, paging and copies the program sets.
    explicit KozProgram(Interaction& ui, ConsoleInteraction* console = nullptr);

    // The whole run; returns the exit code. The start facts are the run's own: once parsed,
    // the password text in their arguments and in the KOZ variable is wiped.
    int run(KozStart start);

    // Facts of the last run, for tests.
    const KozCommandLine& command_line() const { return cl_; }
    const KozTotals& totals() const { return totals_; }

  private:
    void start_up(const KozStart& start);
    void run_without_arguments(const KozStart& start);
    void run_with_archive_only(const std::string& argument, const KozStart& start);
    void print_banner();
    // The whole command-line run (parse, archive loop).
    void run_command_line(KozStart& start);
    void archive_loop();
    bool ask_start_password(Settings& s);
    // One archive (a full name in "\" form); false ends the loop.
    bool process_archive(const std::string& name, bool exact);
    void print_summary();
    void clean_up();
    int finish();
    // Opens a log and makes it the console's output or error copy.
    void open_log_copy(const std::string& name, bool error_log);

    Interaction& ui_;
    ConsoleInteraction* console_;
    KozCommandLine cl_;
    KozTotals totals_;
    // Archives tested or extracted, and those of them in which explicit masks matched nothing.
    int archives_run_ = 0;
    int archives_without_files_ = 0;
    std::vector<std::string> args_; // the arguments with the quote rule applied
    std::string start_dir_;
    std::string program_file_;
    int output_log_ = -1;
    int error_log_ = -1;
};

// The full-screen shell's entry: runs the shell on `archive` (a full system path, "" for the
// current directory); returns false, with a one-line reason in `reason`, when the terminal
// cannot hold it. Installed by main(); without one the program has no shell.
using KozShellEntry = bool (*)(const std::string& archive, std::string& reason);
void set_koz_shell(KozShellEntry entry);

// main(): a console on the process's own descriptors, the process facts, the run.
int run_koz_process(int argc, char** argv);
