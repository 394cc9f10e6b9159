// The archiver's settings: one process-wide record holding the setup of "KOZ.CFG" (archive
// creation defaults, file locations, display options, external programs) together with the
// option state the command-line switches and the shell set on top of it (recursion, paths,
// password, overwrite, time-out, ...). Each archive operation works on a copy taken when it
// starts, so later changes never reach a running operation.
//
// The start-up state beside it (program directory, start directory, temporary directory,
// command processor, default switches, authenticity identity text) is filled once by the
// archiver's start-up and read by whoever needs it.
#pragma once

#include "platform/password_buffer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Volume size specials (Settings::volume_size).
constexpr int64_t VOLUME_NONE = -1;
constexpr int64_t VOLUME_DETECT = -2;

// Most definitions the F3 and Enter lists hold.
constexpr int MAX_EXTERNAL_PROGRAMS = 16;
// Longest text setting (paths, command lines).
constexpr size_t SETTING_TEXT_MAX = 272;
// Longest authenticity verification identity text.
constexpr size_t AV_IDENTITY_MAX = 255;

// One external program definition of the F3 or Enter list: wildcard masks separated by
// blanks ("*.exe *.com") and a command line in which "%s" stands for the selected file.
struct ExternalProgram {
    std::string masks;
    std::string command;
    bool operator==(const ExternalProgram&) const = default;
};

constexpr int MAX_COMPRESSION_THREADS = 64;

struct Settings {
    // ---- [Archives] of KOZ.CFG -------------------------------------------------------------
    // SFXModule: "" (none), "default" (the module built into the program) or a module file.
    std::string sfx_module;
    // Description of the resolved module ("None" when there is none).
    std::string sfx_description;
    // Create self-extracting archives (on when sfx_module resolved, or by the switch -sfx).
    bool sfx = false;
    int level = 3;                // ComprLevel 0 (store) .. 5 (best)
    int dict_exponent = 20;       // ComprDict: dictionary is 1 << dict_exponent bytes, 15..22
    int threads = 0;              // Threads: compression threads, 0 = the cores koz may use
    bool solid = true;            // CreatSolid
    bool use_v20 = true;          // UseV20: OR of the four techniques when set
    bool v20_delta = true;        // UseV20Delta
    bool v20_exe = true;          // UseV20Exe
    bool v20_pic = true;          // UseV20Pic
    bool v20_sound = true;        // UseV20Sound
    bool recovery_record = false; // AddRecRec
    bool authenticity = false;    // AddAV (cleared when no identity text is configured)
    bool main_comment = false;    // AddMainCmt
    bool store_archives = false;  // StoreArcs: archives are stored, not compressed
    bool test_after = false;      // TestAfter
    bool lock = false;            // LockArc
    // VolumeSize in thousands of bytes; VOLUME_NONE or VOLUME_DETECT.
    int64_t volume_size = VOLUME_NONE;

    // ---- [Files, Directories] --------------------------------------------------------------
    // TempDir: directory for temporary archives (default: the start-up temporary directory).
    // A full system path ("/" separators) with a trailing "/"; never upper-cased.
    std::string temp_dir;
    std::string log_file;             // LogFile, "" = no error log
    std::string default_comment_file; // DefCmtFile

    // ---- [Display] -------------------------------------------------------------------------
    int list_width = 12;               // ListWidth 12..37
    int detect_archives = 1;           // DetectArcs 0 none, 1 by extension, 2 by content
    bool highlight_archives = true;    // HiLiteArcs
    bool arrange_archives = true;      // ArangeArcs
    bool archive_info = true;          // ArcInfo
    bool colour = true;                // ColMode (switch -bw sets it to the opposite)
    bool ega_mode = false;             // EgaMode: 43/50 rows
    int sort_criterion = 0;            // SortCrit 0 name, 1 ext, 2 time, 3 size, 4 unsorted
    bool use_current_password = false; // UseCurPswd (also set by -p)
    bool view_comments = true;         // ViewCmts (switch -c)

    // ---- [External programs] ---------------------------------------------------------------
    std::vector<ExternalProgram> f3_programs;
    std::vector<ExternalProgram> enter_programs;

    // ---- Option state of the command line and the shell (never saved) ----------------------
    PasswordBuffer password;         // -p: for compression and extraction
    std::string comment_file;        // -z: file holding the main comment
    bool recurse = false;            // -r
    bool assume_yes = false;         // -y
    bool overwrite = false;          // -o
    bool exclude_paths = false;      // -ep
    bool full_path = false;          // -fp
    bool full_path_drive = false;    // -fpd
    bool keep_time = false;          // -tk
    bool latest_time = false;        // -tl
    bool full_path_matching = false; // -f
    int query_timeout = 600;         // -to, in tenths of a second; 0 = no time-out
    bool std_output = false;         // -std, -out, -err, or no terminal
    std::string out_file;            // -out: copy of all output (full system path)
    std::string err_file;            // -err: copy of error output (full system path)

    // Compression threads to use: `threads`, or when 0 the cores this process may run on
    // (1..MAX_COMPRESSION_THREADS).
    int compression_threads() const;
    // Dictionary size in bytes.
    uint32_t dictionary_bytes() const { return uint32_t(1) << dict_exponent; }
    // Volume size in bytes, or VOLUME_NONE / VOLUME_DETECT.
    int64_t volume_bytes() const { return volume_size < 0 ? volume_size : volume_size * 1000; }
};

// The process-wide settings record.
Settings& settings();

// Sets every KOZ.CFG setting of `s`, both external program lists included, to its built-in
// default; the TempDir default is startup_state().temp_dir. The option state of the command
// line is left alone.
void reset_setup_defaults(Settings& s);
// The same on the process-wide record.
inline void reset_setup_defaults() {
    reset_setup_defaults(settings());
}

// Built-in external program lists.
std::vector<ExternalProgram> default_f3_programs();
std::vector<ExternalProgram> default_enter_programs();

// Facts gathered once by the archiver's start-up.
struct StartupState {
    // Paths here are system paths ("/" separators); directories end in "/".
    std::string program_dir;      // directory of /proc/self/exe
    std::string start_dir;        // current directory at start-up (as current_directory() gives it)
    std::string temp_dir;         // TMPDIR, TEMP, TMP (first existing directory) or /tmp
    std::string comspec;          // COMSPEC, else SHELL, else /bin/sh
    std::string default_switches; // value of the environment variable KOZ
    // Authenticity verification identity text (at most 255 bytes; "" = none configured).
    std::string av_identity;
    bool stdout_is_terminal = false; // paging only when standard output is a terminal
    bool stdin_is_terminal = false;
    std::string repair_name = "Repaired.koz";
};

// The process-wide start-up state.
StartupState& startup_state();
