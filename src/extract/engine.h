// The extraction engine: extract with paths ("x"), extract without paths ("e") and test ("t")
// over the current archive. It walks the archive's blocks through the reader, picks the
// selected file headers, creates output files and directories below the output base, pulls
// the decoded bytes from the decompressor, checks every file's CRC and restores times and
// modes. Testing is the same walk without output files.
//
// Encrypted files: the reader deciphers their data runs with the operation's FilePassword,
// whose dialogue runs when each encrypted file is begun (also in the solid catch-up). Such a
// file that fails its CRC check gets the "Password might be incorrect." line as well, and its
// output is removed: with a wrong password every byte of it is garbage.
//
// In a solid archive every file the walk passes over is decoded without output (the reader's
// catch-up hook), whether it was unselected, answered "No" or failed to be created, so that
// the decoder's dictionary stays in step and a single file extracts correctly from the middle.
//
// A file compressed with an unknown method (an unknown technique, or a SOUND or PIC block this
// build cannot decode) is reported ("File compressed with unknown method.") and leaves no
// output; the walk goes on with the next entry and the operation ends with ERR_INVALID. In a
// solid archive the compressed files after it depend on the dictionary it should have filled:
// they are reported the same way and not decoded, rather than written with wrong bytes
// (stored and empty files need no dictionary and still extract).
//
// Safety: a stored name is split on "\" and "/", loses any drive or root prefix and every
// empty, "." and ".." component and is cut at a NUL byte, so nothing is ever written outside
// the output base. Every output is created with O_CREAT|O_EXCL|O_NOFOLLOW and gets its time
// and mode through the open descriptor. A new name is created as it is; a file that replaces
// an existing entry is written to a fresh temporary beside it ("$$$KOZ<pid>_<n>.TMP", mode
// 0600) and renamed over it only once it is complete. Every failure (a break, a write error,
// an unknown method, an encrypted file that fails its check) removes what was written and
// leaves an existing file as it was. The rename replaces a symbolic link at the destination
// itself, never its target; a directory in the way goes only when empty. A non-encrypted file
// that fails its CRC check is still kept, as the check only reports it. Modes are 0666 / 0777
// minus the umask, minus the write bits for a read-only file, or, for a regular file or
// directory of an archive written on Linux, its stored read, write and execute bits minus the
// umask; never a setuid, setgid or sticky bit.
#pragma once

#include "codec/decode/decompressor.h"
#include "extract/file_password.h"
#include "extract/selection.h"
#include "platform/memory_budget.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

class ArchiveReader;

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
    // The current password for encrypted files, and whether it is used without asking (given
    // on the command line, or the "use current password" option); assume_yes also skips the
    // question.
    PasswordBuffer password;
    bool use_current_password = false;
};

// Totals kept across archives for the front end's summary.
struct ExtractTotals {
    uint64_t files = 0;
    uint64_t unpacked = 0;
    uint64_t packed = 0;
    uint64_t crc_errors = 0;
};

// Turns a stored name into a safe relative output path ("/" separators): cut at a NUL, split
// on "\" and "/", drop the absolute prefix (drive, root, "\\server\share\") and every empty,
// "." and ".." component. `last_only` keeps only the last component ("e"). "" when nothing is
// left.
std::string clean_output_name(std::string_view stored, bool last_only);

// Creates every missing directory of the system path `directory` (each prefix that does not
// exist, mode 0777 minus the umask). A failure shows "Could not create directory:" with the
// name and sets ERR_OPEN.
bool make_directories(const std::string& directory);

// Runs the whole operation on `archive_name` with the file list of `selection` (built by
// Selection::build_selection before; an empty list processes every file). Adds to `totals`.
// True when no error is pending at the end.
bool extract_archive(ArchiveReader& reader, Selection& selection, const std::string& archive_name,
                     const ExtractSettings& settings, ExtractTotals& totals);

// The engine behind extract_archive, one per operation.
class ExtractionEngine {
  public:
    ExtractionEngine(ArchiveReader& reader, Selection& selection, const ExtractSettings& settings,
                     ExtractTotals& totals);
    ~ExtractionEngine();
    ExtractionEngine(const ExtractionEngine&) = delete;
    ExtractionEngine& operator=(const ExtractionEngine&) = delete;

    bool run(const std::string& archive_name);

    // What create_output found.
    enum class Output { OPEN, DIRECTORY, SKIP, FAILED };

  private:
    void walk();
    // Decodes the current file; `count` false for the solid catch-up (no output, no totals).
    void extract_file(bool count);
    void catch_up();
    Output create_output(uint32_t attributes);
    // Creates the directories of `relative` (cleaned, "/" separators) below `base` one by
    // one. Each must be missing or a real directory: a symbolic link or a file in the way
    // fails with "Could not create directory:" (never followed, never removed).
    bool create_directories_below(const std::string& base, std::string_view relative);
    // Makes room for replacing the existing `path`: an empty directory is removed, a
    // read-only file only after the protected-file question. False: the file is skipped.
    bool may_replace(const std::string& path, const std::string& shown);
    // Creates the temporary for output_path_ in its directory (written_path_); the
    // descriptor, or -1.
    int create_temporary();
    bool replacing() const { return written_path_ != output_path_; }
    bool write_out(const uint8_t* data, size_t n);
    // Writes the bytes write_out held back; false (reported) on a write error.
    bool flush_tail();
    void write_failed(int err);
    // Closes the output; `keep` sets its time and mode and renames a temporary over the
    // destination, otherwise (or when that fails) what was written is removed.
    void finish_output(uint32_t attributes, uint32_t time, bool keep);
    // Removes what was written under written_path_ (through the parent's handle when the
    // file was created that way).
    void remove_written();
    void close_parent();
    bool unix_time(uint32_t dos_time, time_t& t);
    // The mode an extracted file takes.
    mode_t output_mode(uint32_t attributes) const;
    // A file that cannot be decoded: reported, its code kept for the end of the walk; in a
    // solid archive the dictionary is lost for the files after it.
    void undecodable_file(bool report);
    void defer_error(int code);
    bool begin_current_file();
    void apply_directory_modes();

    ArchiveReader& reader_;
    Selection& selection_;
    ExtractSettings settings_;
    ExtractTotals& totals_;
    Decompressor decoder_;
    FilePassword password_;
    BudgetBuffer buffer_;
    size_t buffer_size_ = 0; // the buffer holds buffer_size_ + 259 bytes

    std::string stored_name_; // current file's stored name
    std::string output_name_; // relative output path
    std::string output_path_; // full system path of the current output
    // The name the open output has: output_path_ for a new file, a temporary beside it when it
    // replaces an existing one.
    std::string written_path_;
    int output_fd_ = -1;
    // Blocks of the open output reserved ahead of the writes (write_out): up to where, how far
    // so far, and the bytes written.
    uint64_t reserve_until_ = 0;
    uint64_t reserved_ = 0;
    uint64_t written_ = 0;
    // The bytes behind the last page boundary of the output handed to write_out: they go out
    // at the front of the next write (or when the file is finished), so that every write but
    // a file's last covers whole pages of the file, which the page cache takes faster.
    static constexpr size_t OUTPUT_PAGE = 4096;
    uint8_t tail_[OUTPUT_PAGE];
    size_t tail_size_ = 0;
    uint64_t expected_size_ = 0; // the size the header gives the open output
    // The directory of the last file created, checked and held open: the next files of the
    // same directory are created through this handle, without checking its path again.
    int parent_fd_ = -1;
    std::string parent_path_;
    std::string output_leaf_;        // the output's last component
    bool created_at_parent_ = false; // the open output was created through parent_fd_
    // The last DOS time converted, and what it gave.
    uint32_t last_dos_time_ = 0;
    time_t last_unix_time_ = 0;
    bool last_time_valid_ = false;
    bool last_time_known_ = false;
    unsigned temp_counter_ = 0;
    pid_t pid_ = 0; // for the temporaries' names
    bool write_failed_ = false;
    // The current block's file has been begun in the decoder (the catch-up then continues
    // it rather than starting it again).
    bool begun_ = false;
    bool all_mode_ = false;    // every file is processed
    bool walk_to_end_ = false; // the walk does not stop after the file list's count
    // The first code of failures that end one entry but not the walk (an overlong name, an
    // unknown method), set when the walk is over.
    int deferred_error_ = 0;
    // Solid archive: a file could not be decoded, so the dictionary of every later file is
    // incomplete and none of them is decoded.
    bool dictionary_lost_ = false;
    // The current entry's stored permission bits (archives written on Linux), and the umask.
    bool has_stored_mode_ = false;
    mode_t stored_mode_ = 0;
    mode_t umask_ = 022;
    // Directories created or met, with the bits they take at the end of the walk.
    // Directories whose stored mode waits for the end of the walk: their paths one after
    // the other in one text, each record the end of its path there and the mode.
    struct DirectoryMode {
        size_t end;
        mode_t mode;
    };
    std::string directory_paths_;
    std::vector<DirectoryMode> directory_modes_;
    uint64_t progress_done_ = 0;
    uint64_t progress_total_ = 0;
};
