// The extraction engine: extract with paths ("x"), extract without paths ("e") and test ("t")
// over the current archive. It walks the archive's blocks through the reader, picks the
// selected file headers, creates output files and directories below the output base, pulls
// the decoded bytes from the decompressor, checks every file's CRC and restores times and
// modes. Testing is the same walk without output files.
//
// Safety: a stored name is split on "\" and "/", loses any drive or root prefix and every
// empty, "." and ".." component and is cut at a NUL byte, so nothing is ever written outside
// the output base; an existing destination is unlinked (a symbolic link itself, never its
// target) and the file created with O_CREAT|O_EXCL|O_NOFOLLOW; times and modes are set through
// the open descriptor; modes are 0666 / 0777 minus the umask, minus the write bits for a
// read-only file, never with execute, setuid, setgid or sticky bits.
#pragma once

#include "extract/selection.h"

#include <cstdint>
#include <string>
#include <string_view>

class ArchiveReader;
class Decompressor;

// The operation settings, copied when the operation starts.
struct ExtractSettings {
    bool extract = true;              // false: test
    bool no_paths = false;            // "e": every file straight into the base, no directories
    std::string output_base;          // output base directory ("" = current directory)
    bool show_comments = false;       // show each file's comment before extracting it
    bool overwrite = false;           // "Always" for existing files
    bool overwrite_protected = false; // "Always" for read-only files
    bool assume_yes = false;          // answers every query "Yes"
    int max_dictionary_bits = 22;     // largest decoder window the operation may take
};

// Totals kept across archives for the front end's summary.
struct ExtractTotals {
    uint64_t files = 0;
    uint64_t unpacked = 0;
    uint64_t packed = 0;
    uint64_t crc_errors = 0;
    uint64_t skipped_encrypted = 0;
};

// Turns a stored name into a safe relative output path ("/" separators): see above. Returns
// "" when nothing is left. `last_only` keeps only the last component ("e").
std::string clean_output_name(std::string_view stored, bool last_only);

// Runs the whole operation on `archive_name` with the file list of `selection` (built by
// Selection::build_selection before). True when no error is pending at the end.
bool extract_archive(ArchiveReader& reader, Selection& selection, const std::string& archive_name,
                     const ExtractSettings& settings, ExtractTotals& totals);
