// The extractor program: start-up (arguments, program and start directories, catalogue,
// console mode, the self-extractor test and the banner), command-line processing, the loop
// over the archives the archive argument names, the final summary and the exit code. The
// executable's main() only gathers the process facts and calls run_dekoz_process(); tests
// drive DekozProgram directly with their own interaction and start facts.
#pragma once

#include "console/listing.h"
#include "console/run_summary.h"
#include "extract/engine.h"
#include "frontend/dekoz_settings.h"

#include <string>
#include <vector>

class ArchiveReader;
class ConsoleInteraction;
class Interaction;

// What the program learns about its process before it starts.
struct DekozStart {
    std::vector<std::string> args; // the arguments after the program name
    std::string dekoz_variable;    // the environment variable DEKOZ ("" when unset)
    // The file searched for an appended archive (the program's own file, "/proc/self/exe").
    std::string self_file;
    // The program file's name ("/" form), used as the archive name of a self-extractor.
    std::string program_file;
    // The program directory ("/" form, trailing "/"), where "KOZ.MSG" is looked for.
    std::string program_dir;
};

// The process's own start facts: argv after the program name, $DEKOZ, /proc/self/exe.
DekozStart dekoz_start_from_process(int argc, char** argv);

// Splits the DEKOZ variable into its blank-separated words.
std::vector<std::string> split_switch_words(const std::string& text);

// An argument whose last character is a double quote gets a "\" instead (a quoted directory
// argument ending in a backslash arrives with the quote left over).
void repair_quoted_arguments(std::vector<std::string>& args);

// The banner lines of the two forms, filled with the banner text (message 5).
std::string dekoz_banner(bool self_extractor, const std::string& text);

// "%s: %d files, totaling %s bytes (compressed %s)" and, when files had CRC errors, "Got CRC
// check errors on %d %s." (empty when there were none).
std::string summary_line(int command, uint64_t files, uint64_t unpacked, uint64_t packed);

// The exit code: the error code when set, else 255 after a command-line error, else the
// secondary (CRC) code.
int dekoz_exit_code();

class DekozProgram {
  public:
    // `ui` receives every message. `console`, when given, is the console behind `ui`, whose
    // time-out and paging the program sets.
    explicit DekozProgram(Interaction& ui, ConsoleInteraction* console = nullptr);

    // The whole run; returns the exit code. The start facts are the run's own: once parsed,
    // the password text in their arguments and in the DEKOZ variable is wiped.
    int run(DekozStart start);

    // Facts of the last run, for tests.
    bool self_extractor() const { return self_extractor_; }
    const DekozSettings& settings() const { return settings_; }
    uint64_t files_processed() const;
    const ExtractTotals& extract_totals() const { return extract_totals_; }
    const ListTotals& list_totals() const { return list_totals_; }
    const std::string& start_directory() const { return start_dir_; }

  private:
    void start_up(const DekozStart& start);
    void print_usage();
    // False when the command line had an error.
    bool process_command_line(DekozStart& start);
    void archive_loop();
    // One archive (a full name in "\" form); false ends the loop.
    bool process_archive(const std::string& name, bool exact);
    // The output base for the archive: the base directory (created) or the current directory.
    bool set_up_output_base(std::string& base);
    // The self-extractor's question before extracting to the current directory.
    bool confirm_destination(const std::string& archive, std::string& base);
    void run_command(ArchiveReader& reader, const std::string& archive, const DekozSettings& work,
                     const std::string& base);
    void print_summary();
    int finish();

    Interaction& ui_;
    ConsoleInteraction* console_;
    DekozSettings settings_;
    // The mask and exclusion lists as the command line built them; each archive works on a
    // copy.
    Selection selection_;
    std::string start_dir_; // "/" form
    bool self_extractor_ = false;
    bool help_ = false;
    ExtractTotals extract_totals_;
    ListTotals list_totals_;
    // Archives tested or extracted, and those of them in which explicit masks matched nothing.
    int archives_run_ = 0;
    int archives_without_files_ = 0;
};

// main(): a console on the process's own descriptors, the process facts, the run.
int run_dekoz_process(int argc, char** argv);
