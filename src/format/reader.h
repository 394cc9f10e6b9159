// The archive reader: finds a KOZ archive in a file (also behind an extractor program),
// checks and widens its blocks, hands out one block at a time with its data run, follows
// files across volumes and keeps a solid archive's decoder in step when files are skipped.
//
// Finding: the file is searched in windows of 544 bytes starting 512 bytes apart (32 bytes of
// overlap) for the seven signature bytes; a candidate is the main header only when its check
// matches and its layout is sound. Reading: one buffer of up to 64 KiB whose refills start at
// multiples of its size; skipping a data run is a seek. Data-run arithmetic never wraps and
// never seeks backwards: a run that reaches past the end of the file ends the volume.
//
// One ArchiveReader serves one operation; nothing is kept outside it except the process-wide
// error code and the interaction interface through which every message goes.
#pragma once

#include "common/byte_source.h"
#include "common/techniques.h"
#include "format/blocks.h"
#include "format/file_list_entry.h"
#include "format/journal.h"
#include "platform/files.h"
#include "platform/memory_budget.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Archive kinds (the shell also recognises foreign formats; only KOZ is read here).
enum ArchiveKind : int { KIND_KOZ = 0, KIND_RAR = 1, KIND_ZIP = 2, KIND_ARJ = 3, KIND_EXE = 4 };

// The facts of an archive's main header, filled by the signature search.
struct ArchiveProperties {
    bool found = false;
    bool solid = false;
    bool multivolume = false;
    bool has_comment = false;
    bool has_av = false;
    bool locked = false;
    bool has_recovery = false;
    bool sfx = false; // MAIN_SFX, or the file begins with "MZ" or "\x7fELF"
    uint16_t main_flags = 0;
    uint8_t version_extract_raw = 0; // header bytes (ten times the version)
    uint8_t version_created_raw = 0;
    uint16_t version_extract = 0; // (value / 10) shl 8 OR (value mod 10)
    uint16_t version_created = 0;
    uint8_t host = 0;
    uint8_t volume_number = 0;
    uint32_t creation_time = 0;
    uint64_t base_offset = 0;    // file position of the main header
    bool check_mismatch = false; // the first authenticity value does not fit
    bool av_broken = false;      // MAIN_AV and the values (as tested) do not fit
    int kind = KIND_KOZ;
    std::string av_text;
};

// Deciphers the data run of an encrypted file in place. Installed by the cipher layer; until
// one is installed, encrypted data is not readable (read_data delivers nothing).
class DataDecipher {
  public:
    virtual ~DataDecipher() = default;
    // Block size of the cipher (requests are rounded up to it).
    virtual size_t block_size() const = 0;
    // Deciphers `n` bytes (a multiple of block_size, except at the end of the run).
    virtual void decipher(uint8_t* data, size_t n) = 0;
};

// Settings an operation gives its reader.
struct ReaderOptions {
    int max_windows = 1024;          // signature search limit (512 KiB)
    bool assume_yes = false;         // the next-volume prompt is answered "Yes"
    bool test_first_av_value = true; // the extractor tests only the second value for MAIN_AV
    bool show_authenticity = false;  // the extractor shows it after the comment on each open
};

// How the last read_next_block ended.
enum BlockResult : int {
    BLOCK_READ = 0,       // a complete, valid block is current
    BLOCK_END = 1,        // no further block (end of the archive or of a volume not followed)
    BLOCK_BROKEN = 2,     // broken header ("Header broken", ERR_BROKEN)
    BLOCK_READ_ERROR = 3, // read error (ERR_READ) or a failed volume switch
};

// The archive summary of scan_archive.
enum SummaryResult : int {
    SUMMARY_OK = 0,
    SUMMARY_BROKEN = 1,      // a broken header was met ("Header broken", ERR_BROKEN)
    SUMMARY_NOT_ARCHIVE = 2, // no main header ("Is no KOZ archive:", ERR_INVALID)
    SUMMARY_NO_MEMORY = 3,   // the entry table filled up (ERR_MEMORY)
    SUMMARY_OPEN_FAILED = 4, // the file could not be opened ("Could not open file:", ERR_OPEN)
};

struct ArchiveSummary {
    int result = SUMMARY_NOT_ARCHIVE;
    ArchiveProperties properties;
    std::vector<FileListEntry> entries; // one per file header, in archive order
    std::vector<std::string> names;     // parallel to entries, at most 272 bytes each
    uint64_t total_unpacked = 0;
    uint64_t total_packed = 0;
    uint64_t file_count = 0; // file headers that are not directories
    bool has_encrypted = false;
    bool has_file_comments = false;
    int largest_dictionary_exponent = 0; // 0 when no file used techniques 1 or 2
    // 2 ^ largest_dictionary_exponent (0 when none).
    uint64_t dictionary_size() const {
        return largest_dictionary_exponent ? uint64_t(1) << largest_dictionary_exponent : 0;
    }
};

// The name of the volume `delta` volumes away from `name`. The extension gives the volume
// number v: 10 * (second char - '0') + (third char - '0'), -1 when that is outside 0..99,
// plus 100 * the first char's value when it is a digit (no extension: v = -1). v + delta
// (kind 3 skips 0) of -1 or less gives the base extension of `kind` ("KOZ", "RAR", "ZIP",
// "ARJ"; "EXE" when `sfx`), otherwise v / 100 as a digit from 100 on, else "c" (kind 0) or
// the base extension's first letter, then the two low digits. So x.koz +1 -> x.c00,
// x.c99 +1 -> x.100, x.c00 -1 -> x.KOZ (x.EXE for sfx). A name without extension gets one.
std::string volume_name(const std::string& name, int kind, int delta, bool sfx);

class ArchiveReader : public PackedSource {
  public:
    explicit ArchiveReader(const ReaderOptions& options = {});
    ~ArchiveReader() override;
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    ReaderOptions& options() { return options_; }
    const ReaderOptions& options() const { return options_; }

    // Signature search: opens `name`, searches at most `max_windows` windows, fills
    // properties(), closes the file. `interrupt` (the shell's) stops the search early when it
    // returns true. Shows the authenticity warnings. False when no archive was found.
    bool find_archive(const std::string& name, int max_windows,
                      const std::function<bool()>& interrupt = {});
    bool find_archive(const std::string& name) { return find_archive(name, options_.max_windows); }
    // The last find_archive could not open its file at all (missing, no permission): the
    // caller's "Could not open file:", not "Is no KOZ archive:".
    bool open_failed() const { return open_failed_; }

    // The full open for processing: remembers `name` as the current volume, opens it ("Could
    // not open file:", ERR_OPEN when `report_errors`), searches it ("Is no KOZ archive:",
    // ERR_OPEN), records the properties, reads the main header as the first block, runs the
    // open hook with `show_comments` (the console shows the archive comment there) and, when
    // `set_up_cipher`, the cipher set-up hook.
    bool open_archive(const std::string& name, bool report_errors, bool show_comments,
                      bool set_up_cipher);
    // Closes the current archive file (the properties stay).
    void close_archive();
    bool is_open() const { return file_.valid(); }

    // Reads the next block (solid catch-up, skip of the unread data run, volume switch at the
    // end of a volume for a file continued in the next one). True when a complete, valid
    // block is current; last_result() tells why not.
    bool read_next_block();
    BlockResult last_result() const { return last_result_; }

    // Delivers up to `n` bytes of the current file's data run, crossing into following
    // volumes; deciphers an encrypted file's bytes. Fewer than `n` only at the end of the data
    // (or on an error, which is then pending).
    size_t read_data(uint8_t* buffer, size_t n);
    size_t read_packed(uint8_t* buffer, size_t n) override { return read_data(buffer, n); }

    // Volume switching (see the class comment of volume_name for names).
    bool next_volume(bool skip_continuation);
    // One step back, used when the first file header met continues from the previous volume.
    // Allowed once per reader and never from a first volume (so it cannot loop).
    bool previous_volume();
    // Opens `name` (open_archive with error reports and the cipher set up), or, when the
    // archive is solid and `name` is a later volume, prompts for and opens the first volume.
    // `show_comments`: the caller wants the archive comment shown and comments are on.
    // Resets the volume counter.
    bool open_first_volume(const std::string& name, bool show_comments = false);

    // The current block.
    const BlockHeader& header() const { return header_; }
    uint64_t block_position() const { return block_position_; }
    uint64_t data_remaining() const { return data_remaining_; }
    // The current block's data run reaches past the end of its volume file: the bytes behind
    // it, and any blocks that followed, are missing.
    bool data_run_cut() const { return run_cut_; }
    // Packed bytes of the current file in every volume read so far (its parts' sizes summed).
    uint64_t file_packed_size() const { return file_packed_; }
    // "Header broken": "Error while reading archive" with the entry's name / "Use
    // repair-function to recover files of archive."; the run's secondary code becomes 9, so
    // the operation may go on with the entries that can still be read.
    void report_broken_entry(std::string_view name);

    // The operation's archive (as opened by open_archive / open_first_volume) and the current
    // volume's own main header facts (base offset, volume number, creation time).
    const ArchiveProperties& properties() const { return properties_; }
    ArchiveProperties& properties() { return properties_; }
    const ArchiveProperties& volume_properties() const { return volume_properties_; }
    // The archive's coded comment from the last open (empty when none).
    const std::vector<uint8_t>& archive_comment() const { return archive_comment_; }

    const std::string& volume_file() const { return volume_file_; }
    int volume_counter() const { return volume_counter_; }
    // Listing forbids volume switching: only the named volume is read.
    void set_forbid_volume_switch(bool on) { forbid_volume_switch_ = on; }
    bool volume_switch_forbidden() const { return forbid_volume_switch_; }
    // "Always" answered at the volume prompt.
    bool volume_always() const { return volume_always_; }
    void set_volume_always(bool on) { volume_always_ = on; }

    // Solid catch-up: installed by the extraction engine while its decoder is open. When the
    // archive is solid, the current block is a file header and bytes of its data run are
    // unread, read_next_block shows "  analyzing" and the name, then calls the hook, which
    // decodes the rest of the file without output (through read_data); anything still unread
    // afterwards is skipped.
    void set_catch_up_hook(std::function<void()> hook) { catch_up_ = std::move(hook); }
    // Runs after each full open (open_archive, open_first_volume), before the cipher set-up,
    // with the caller's `show_comments`: the console's comment and authenticity displays
    // (show_open_displays). The reader itself shows nothing there.
    void set_open_hook(std::function<void(const ArchiveReader&, bool show_comments)> hook) {
        opened_ = std::move(hook);
    }
    // Runs when open_archive is asked to set up the cipher (the password layer's business).
    void set_cipher_setup_hook(std::function<void()> hook) { cipher_setup_ = std::move(hook); }
    // The decipher step of encrypted files (nullptr: encrypted data is not readable).
    void set_decipher(DataDecipher* decipher) { decipher_ = decipher; }
    // Called with the number of data-run bytes each read_data call consumed (progress).
    void set_progress_hook(std::function<void(uint64_t)> hook) { progress_ = std::move(hook); }

    // The archive summary: every file header of `name` (one volume) read straight from the
    // file. With `report`, failures show their messages and set the error code.
    ArchiveSummary scan_archive(const std::string& name, bool report = true);
    // The same pass, handing each file header's name and entry to `visit` (in archive order)
    // instead of keeping them: the summary's tables stay empty, so memory does not grow with
    // the number of entries. `visit` returning false ends the pass (the result stays
    // SUMMARY_OK; the caller has set the error it met).
    using SummaryVisitor = std::function<bool(std::string_view name, const FileListEntry& e)>;
    ArchiveSummary scan_archive(const std::string& name, bool report, const SummaryVisitor& visit);

  private:
    bool search(int fd, const CommittedView& view, int max_windows,
                const std::function<bool()>& interrupt, ArchiveProperties& props,
                std::vector<uint8_t>* comment);
    bool open_volume(const std::string& name, bool report_errors, bool first);
    bool prompt_volume(const std::string& name, bool first);
    void after_open(bool show_comments, bool set_up_cipher);
    bool open_buffer();
    void drop_buffer();
    // Buffered file access.
    bool fill(uint64_t position);
    ptrdiff_t read_bytes(uint8_t* out, size_t n);
    bool seek(uint64_t position);
    uint64_t position() const { return buffer_start_ + buffer_index_; }
    // Block reading without the catch-up and volume steps.
    BlockResult read_block_here();
    void report_broken();
    void report_read_error();
    size_t read_run(uint8_t* buffer, size_t n);
    // Up to `n` bytes of the data run as stored, crossing into following volumes.
    size_t read_joined(uint8_t* buffer, size_t n);

    ReaderOptions options_;
    ArchiveProperties properties_;
    ArchiveProperties volume_properties_;
    std::vector<uint8_t> archive_comment_;

    FileDescriptor file_;
    CommittedView view_;     // the committed bytes of the open volume
    uint64_t file_size_ = 0; // its committed length
    BudgetBuffer buffer_;
    size_t buffer_size_ = 0;
    uint64_t buffer_start_ = 0;
    size_t buffer_valid_ = 0;
    size_t buffer_index_ = 0;

    BlockHeader header_;
    bool have_block_ = false;
    uint64_t block_position_ = 0;
    uint64_t data_remaining_ = 0;
    bool run_cut_ = false;
    uint64_t file_packed_ = 0;
    BlockResult last_result_ = BLOCK_END;

    std::string volume_file_;
    int volume_counter_ = 0;
    bool volume_always_ = false;
    bool forbid_volume_switch_ = false;
    bool went_back_ = false;
    bool open_failed_ = false;

    std::function<void()> catch_up_;
    std::function<void()> cipher_setup_;
    std::function<void(const ArchiveReader&, bool)> opened_;
    std::function<void(uint64_t)> progress_;
    DataDecipher* decipher_ = nullptr;
    std::vector<uint8_t> deciphered_; // deciphered bytes not yet delivered
    size_t deciphered_index_ = 0;
};
