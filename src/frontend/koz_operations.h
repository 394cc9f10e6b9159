// The archiver's per-command dispatch: one operation per command of the command table, run
// once for every archive the archive argument names (for a, m, u and f: once, for the name
// as given). The command-line loop prepares a KozJob (the archive's settings copy, its own
// copy of the mask and exclusion lists, the output base) and calls the command's entry.
//
// Adding an operation: write a function `void op(KozJob&)` and put it into the table in
// koz_operations.cpp (or install it with set_koz_operation before the run). An operation
// reports failures through the process-wide error code and the interaction interface, adds
// what it processed to job.totals (the summary line), and leaves the current directory as it
// found it. A command whose entry is empty answers with the error box of
// report_operation_unavailable() and ERR_INVALID.
#pragma once

#include "extract/selection.h"
#include "texts/settings.h"

#include <cstdint>
#include <string>

// Totals of a run for the summary line.
struct KozTotals {
    uint64_t files = 0; // files processed (listed, tested, extracted, added)
    uint64_t unpacked = 0;
    uint64_t packed = 0;
    uint64_t crc_errors = 0;
};

struct KozJob {
    int command = -1;
    std::string archive;        // the archive's full name in the program's "\" form
    std::string system_archive; // the same name for the system ("/" form)
    bool exact = true;          // named exactly (no wildcards involved)
    Settings settings;          // this archive's copy of the settings
    Selection selection;        // masks ("*.*" when none were given) and exclusions
    std::string base_dir;       // the command line's base directory ("\" form), "" for none
    // The destination of e and x: the base directory (created) or the start directory; a
    // system path ending in "/". Empty for the other commands.
    std::string output_base;
    KozTotals* totals = nullptr;
};

using KozOperation = void (*)(KozJob& job);

// The table entry of `command` (nullptr when the command is not available).
KozOperation koz_operation(int command);
// Replaces the table entry of `command`.
void set_koz_operation(int command, KozOperation operation);

// The error box for a command that this version cannot run, and ERR_INVALID.
void report_operation_unavailable(int command);
// The command's word as the user types it ("a", "cm", ...).
const char* koz_command_word(int command);

// The operations of this version.
void list_operation(KozJob& job);          // l, v
void extract_operation(KozJob& job);       // t, e, x
void add_operation(KozJob& job);           // a, m, u, f (the add pipeline)
void delete_operation(KozJob& job);        // d
void lock_operation(KozJob& job);          // k
void main_comment_operation(KozJob& job);  // cm
void file_comments_operation(KozJob& job); // cf
void write_comment_operation(KozJob& job); // cw
void sfx_operation(KozJob& job);           // s (convert to a self-extractor)
void recovery_operation(KozJob& job);      // rr (koz_recovery_operations.cpp)
void repair_operation(KozJob& job);        // r
