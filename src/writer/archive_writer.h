// The archive writer: the base of every operation that creates or changes an archive.
//
// It appends new blocks to an existing archive in place and switches to a temporary archive
// only when an existing block must disappear or change. Whatever happens, an operation ends in
// finish_archive() with the new archive saved or with the archive byte-identical to what it
// was before (its recovery record, cut off for in-place appending, is written back; its main
// header, raised to version 2.0, is restored; a temporary archive is deleted; a new archive is
// removed).
//
// Headers are written before their data as placeholders of the final length and patched in
// place when the next header comes or the operation finishes: the caller hands in a header in
// the widened 64-bit form (format/blocks.h), the writer decides once, from the sizes known at
// that moment, whether it goes out in the 32-bit form, and completes it in that form.
//
// Safety: the writer holds flock(LOCK_EX|LOCK_NB) on the archive for the whole operation (a
// busy archive fails like one that cannot be opened for update) and reads and writes it only
// through that descriptor; temporary files are unnamed (O_TMPFILE) where the file system
// allows, else created with O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600 and the process id in their
// name ("$$$KOZ<pid>_<n>.TMP"; a later run removes those whose process is gone); a temporary
// archive replaces the original by fsync and rename in the archive's own directory (copied
// there first when it was written on another file system), only while the name still leads
// to the locked file, and gets the original's mode; a new archive is written the same way
// and appears at its name only complete and synced, never over a file created meanwhile
// (0666 minus the umask). Every write, fsync, truncate, rename, link and close is checked.
// ENOSPC and EDQUOT are "disk full" (ERR_DISK_FULL, "Not enough space to save"), other write
// failures (EFBIG of a file-size limit too) ERR_WRITE ("Error while writing archive"); both
// lead to the roll-back of finish_archive(). A failure after the commit (a directory that
// cannot be synced) only warns that the change may not be durable.
//
// Crash safety: before the first byte of an in-place change, a roll-back journal beside the
// archive (format/journal.h) records what the change overwrites; removing it once the change
// is synced is the commit. A process killed in between leaves the journal: readers then see
// the archive as it was, and the next writer (or koz reading command) restores it exactly.
//
// Use by the operations
//
//   WriterOptions o;  o.temp_dir = ...; o.keep_time = ...;   // from the operation's settings copy
//   ArchiveWriter w(o);
//   if (!w.open_archive_for_write(path, create, true)) return;   // message shown, error set
//
//   Walking an existing archive (add, delete, comments, encrypt, SFX), with the caller's own
//   ArchiveReader on the same file; positions are ArchiveReader::block_position():
//     w.keep_block(pos)        the block stays (copied once the temporary archive is active);
//     w.drop_block(pos)        the block goes: the first drop starts the temporary archive
//                              with a copy of everything before the block;
//     w.copy_source_data(p, n) a data run of the old archive, after a new header for an entry
//                              whose header changes (comment, encryption);
//     w.solid_drop()           a solid archive lost an entry: every later file entry must be
//                              repacked (drop_block, then a new header and compressed data).
//   Blocks are handled in file order, and the walk ends (or keep_remaining_blocks() is
//   called) before new entries are appended: blocks not yet handled are carried over at the
//   end, after whatever was written meanwhile. Blocks are dropped only before anything new is
//   written in place.
//
//   Adding a file (the add pipeline):
//     FileHeaderFields f = ...; BlockHeader h; build_file_header(f, h);
//     w.write_block_header(h);                   // placeholder of the final length
//     while (...) if (!w.write(bytes, n)) break; // compressed data; false on disk full etc.
//     w.set_pending_crc(crc);                    // the packed size is counted by the writer
//     // storing instead: w.truncate_output(w.pending_position()), then write it again
//   The header is completed when the next header is written or the operation finishes.
//
//   w.finish_archive(!has_error());              // saves, or rolls back exactly
//   w.set_main_flags(path, MAIN_MULTIVOLUME, false);  // afterwards, in place
//
// Errors are values: a failing call shows its message through ui(), sets the process-wide
// error code (first failure wins) and returns false; callers stop and call finish_archive(),
// which rolls back on any pending error or break (SIGINT/SIGTERM/SIGHUP set the break flag;
// copying loops poll it between buffers).
#pragma once

#include "format/blocks.h"
#include "platform/memory_budget.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

class ArchiveWriter;
struct Journal;

// Volume splitting (supplied by the volume writer when an archive is created with a volume
// size; null = no splitting). The writer asks before each header and each piece of data.
class VolumeSplitter {
  public:
    virtual ~VolumeSplitter() = default;
    // Bytes that may still be written to the current volume (UINT64_MAX = unlimited).
    virtual uint64_t room_in_volume(const ArchiveWriter& w) = 0;
    // Closes the current volume and opens the next one (see ArchiveWriter::close_volume and
    // ArchiveWriter::begin_next_volume). False (error set) on failure or cancel.
    virtual bool start_next_volume(ArchiveWriter& w) = 0;
};

// Writes a recovery record at the current output position (placeholder through
// write_block_header, data through write); called by finish_archive() when one is due.
using RecoveryRecordWriter = std::function<bool(ArchiveWriter&)>;

// What the writer takes from the operation's copy of the settings. The caller fills it; the
// writer never reads the settings record itself.
struct WriterOptions {
    // Directory for temporary archives ("" = the archive's own directory). A trailing "/" is
    // optional.
    std::string temp_dir;
    bool keep_time = false;   // -tk: the archive keeps its date-time
    bool latest_time = false; // -tl: the archive gets the newest file's date-time
    // Main header of a new archive (and of every new volume).
    bool solid = false;
    bool locked = false;
    bool multivolume = false;     // a volume size other than "none" is set
    bool recovery_record = false; // MAIN_RECOVERY; a new archive gets a record at the end
    bool authenticity = false;    // MAIN_AV when the identity text is not empty
    std::string identity_text;    // at most 255 bytes
    bool v20 = false;             // v2.0 compression on: version needed to extract 20, else 10
    // Coded main comment (comment coding); only the first volume carries it. Empty = none.
    std::vector<uint8_t> main_comment;
    // SFX module written in front of the first volume's main header. Empty = none.
    std::vector<uint8_t> sfx_module;
    // Creating over an existing file is allowed (the caller has asked "Create new archive").
    // The new archive is then written beside the old one and replaces it only when saved.
    bool overwrite = false;
    VolumeSplitter* volumes = nullptr;
    RecoveryRecordWriter recovery_writer;
};

// One block of the existing archive, as found when it was opened.
struct SourceBlock {
    uint64_t position = 0;    // file offset of the block's first byte
    uint32_t header_size = 0; // bytes of the header as stored (check and size included)
    uint64_t data_size = 0;   // length of the data run after it
    uint8_t type = 0;         // widened type (BLOCK_MAIN, BLOCK_FILE64, BLOCK_RECOVERY64/2)
    uint16_t flags = 0;
    uint32_t file_time = 0;  // file headers
    uint32_t attributes = 0; // file headers
    std::string name;        // file headers (for the "  keeping" line)

    uint64_t end() const { return position + header_size + data_size; }
    bool is_file() const { return type == BLOCK_FILE64; }
    bool is_recovery() const { return type == BLOCK_RECOVERY64 || type == BLOCK_RECOVERY2; }
};

// Test hook: makes the Nth checked system call (pwrite, fsync, ftruncate, rename, close,
// create, fchmod, futimens) fail with `error`, and lets a test pretend a drive is full.
struct WriterFaults {
    int fail_at = 0; // 1-based number of the call that fails; 0 = none
    int error = EIO;
    int calls = 0; // calls counted so far
    // Pretend that the file systems have no unnamed files (O_TMPFILE): temporary files are
    // then named "$$$KOZ<pid>_<n>.TMP".
    bool no_unnamed_files = false;
    bool hit = false;
    // Free bytes to report for the drive of `path` (return < 0 for the real value).
    std::function<int64_t(const std::string& path)> free_space;
    // Called at every checked system call before it is carried out, with its name ("write",
    // "fsync", "truncate", "rename", "link", "unlink", "close", "times", "chmod", "create").
    std::function<void(const char* call)> on_call;
};

class ArchiveWriter {
  public:
    explicit ArchiveWriter(WriterOptions options);
    ~ArchiveWriter(); // an unfinished operation is rolled back
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // ---- Opening ---------------------------------------------------------------------------

    // Resets the state. With `create`: creates the archive (O_EXCL; over an existing file only
    // with options.overwrite, then written to a temporary file beside it) and writes the main
    // header (write_main_header). Else opens the existing archive for update, takes the lock,
    // reads and checks every header (a broken archive fails), notes its main header flags,
    // data start, length and date-time, and positions at the end. A failure shows "Could not
    // open archive for update (probably read only!):" with the name and sets ERR_OPEN (a
    // broken archive: the reader's message, ERR_BROKEN; a read error: ERR_READ). With
    // `report_errors` false the call is a silent probe: no message of the writer's own, and
    // no error code left behind.
    bool open_archive_for_write(const std::string& path, bool create, bool report_errors);

    // ---- Headers and data ------------------------------------------------------------------

    // Builds and writes the main header of a new archive or volume from the options: action
    // line "creating archive", SFX module first (first volume), flags, versions, host 12,
    // volume number, creation time from the file itself, identity text, both check values,
    // comment (first volume). Counts the volume. (Operations that replace the main header of
    // an existing archive build theirs with build_main_header and write_block_header.)
    bool write_main_header();

    // Writes `h` (widened 64-bit form, header size set) as the pending header: completes the
    // previous one, cuts off a recovery record at the end once (in place; its bytes are kept
    // for roll-back), starts the next volume when it does not fit, zeroes the size at offset
    // 7 for FLAG_ADDSIZE, and writes a placeholder of the final narrowed length. The pending
    // CRC starts as the header's own CRC field.
    bool write_block_header(const BlockHeader& h);

    // Data bytes of the pending block (buffered; 64 KiB write buffer). False on a write error
    // (disk full moves the output to the temporary archive first when that helps).
    bool write(const void* data, size_t n);

    // The CRC the pending file header gets when it is completed.
    void set_pending_crc(uint32_t crc);
    // The pending header (its fields may be changed before completion; its length may not).
    BlockHeader& pending_header() { return pending_; }
    bool has_pending_header() const { return pending_active_; }
    // Output position of the pending header.
    uint64_t pending_position() const { return pending_pos_; }
    // Data bytes written since the pending header.
    uint64_t pending_data_written() const { return pending_written_; }

    // Patches the pending header in place with the packed size (bytes written since it) and
    // the CRC, notes the newest file time (files, not directories) and the use of TECH_V20.
    // A no-op when nothing is pending.
    bool complete_pending_header();

    // Cuts the output back to `pos` (not before the archive's length at opening); a pending
    // header at or after `pos` is forgotten. Used to rewrite a file stored instead.
    bool truncate_output(uint64_t pos);

    // Next output position (file offset in the current output).
    uint64_t position() const { return out_.file_len + out_.buf_len; }
    // Writes out the buffer (the output file then holds every byte written).
    bool flush();
    // Reads back bytes of the current output (flushes first); false on a read error.
    bool read_output(uint64_t pos, void* buffer, size_t n);

    // ---- Temporary archive -------------------------------------------------------------------

    // Output from now on goes to a temporary archive holding a copy of the archive's bytes
    // [0, copy_up_to) (an SFX module in front included). Action line "  creating temporary
    // archive". No-op when already active.
    bool switch_to_temporary_archive(uint64_t copy_up_to);
    // The first free "%s$$$KOZ%d.TMP" name (n = 0..98) in `dir`, created with O_EXCL and mode
    // 0600 to prove the directory writable, then closed and deleted; "" when none.
    static std::string temporary_archive_name(const std::string& dir);
    // Removes this program's named temporary files in `dir` ("$$$KOZ<pid>_<n>.TMP", regular,
    // owned by this user) whose process is gone. Runs before a temporary file is created.
    static void remove_stale_temporaries(const std::string& dir);
    // What koz does before it reads an archive: when a journal of this very file lies beside
    // it and no writer holds the archive's lock, the killed change is undone (the archive
    // restored, the journal removed). Readers never need it (they read the committed view);
    // a read-only archive, a busy one or a foreign journal is left as it is.
    static void restore_killed_change(const std::string& path);
    // Makes sure `n` more bytes fit on the output's drive: moves the archive written so far
    // to the temporary archive, or the temporary archive to another temporary directory.
    bool ensure_output_space(uint64_t n);
    // Moves the temporary archive over the archive's path (atomic rename in its directory).
    // Asks for another destination when space runs out; false (error set) when not saved.
    bool save_temporary_archive();

    // ---- Walking the existing archive --------------------------------------------------------

    // The blocks of the existing archive in file order (empty for a new archive).
    const std::vector<SourceBlock>& source_blocks() const { return source_; }
    // The block at file offset `pos` is not carried over: switches to the temporary archive
    // (copying everything before the block) or copies the kept blocks between the last one
    // handled and this one. Sets solid_drop() in a solid archive for a file entry.
    bool drop_block(uint64_t pos);
    // The block at `pos` (and every unhandled one before it) stays: where it is while the
    // archive is written in place, else copied into the temporary archive (header through
    // write_block_header, "  keeping" line). Recovery records are never copied.
    bool keep_block(uint64_t pos);
    // Keeps every block not yet handled (finish_archive does this before saving).
    bool keep_remaining_blocks();
    // Copies `n` bytes from offset `pos` of the existing archive to the output (the data run
    // of a block re-headed by the caller, after drop_block).
    bool copy_source_data(uint64_t pos, uint64_t n);

    // ---- Finishing ---------------------------------------------------------------------------

    // Completes the pending header, raises the main header to version 2.0 when needed, writes
    // a due recovery record, closes the output, and then either saves (temporary archive:
    // save_temporary_archive; in place: fsync) and sets the -tk / -tl date-time, or, on any
    // error, break or !success, rolls back: the temporary archive and a new archive (and its
    // volumes) are deleted, an archive appended to in place is restored byte for byte (and
    // gets its date-time back). An archive that nothing was written to is not touched at all.
    // Returns true when the archive was saved.
    bool finish_archive(bool success);

    // Sets (`set`) or clears the bits of the main header flags of the archive at `path` in
    // place (check recomputed, nothing else changes), keeping its date-time when
    // options.keep_time or latest_time is on. Takes its own lock, so it is called when no
    // operation holds the archive (after finish_archive). A failure puts the header back and
    // shows "Error while writing archive" with the name, ERR_WRITE.
    bool set_main_flags(const std::string& path, uint16_t bits, bool set);

    // Sets or clears main header bits within this operation (before finish_archive): the
    // main header of the current output is patched (in place after the journal, so the
    // roll-back puts it back), and a recovery record the archive has or gets is computed by
    // finish_archive over the changed header. False (error set) on failure.
    bool change_main_flags(uint16_t bits, bool set);
    // The archive ends with a recovery record (as opened).
    bool ends_with_recovery_record() const { return recovery_at_end_; }

    // ---- Volumes (for the volume writer) ------------------------------------------------------

    // Completes the pending header (marked FILE_CONT_NEXT by the caller before), writes the
    // volume's recovery record when the archive has one, flushes, fsyncs and closes the
    // volume; the volume stays on the list deleted on roll-back.
    bool close_volume();
    // Creates the next volume at `path` (O_EXCL) and writes its main header; the caller then
    // writes the continuation header.
    bool begin_next_volume(const std::string& path);
    int volumes_written() const { return volumes_written_; }
    // While on, the writer does not ask the volume splitter (a recovery record is written
    // whole into the current volume).
    void suspend_volume_splitting(bool on) { volumes_suspended_ = on; }

    // ---- State -------------------------------------------------------------------------------

    const WriterOptions& options() const { return opt_; }
    const std::string& archive_path() const { return archive_path_; }
    // The temporary directory in use (changed when the user chose another one).
    const std::string& temp_dir() const { return opt_.temp_dir; }
    bool archive_is_new() const { return is_new_; }
    bool temporary_active() const { return temp_active_; }
    const std::string& temporary_path() const { return temp_path_; }
    // Position of the main header in the current output (behind an SFX module).
    uint64_t archive_start() const {
        return out_main_pos_ >= 0 ? uint64_t(out_main_pos_) : data_start_;
    }
    uint64_t length_at_opening() const { return open_len_; }
    // Main header of the existing archive (widened), or of the new one.
    const BlockHeader& main_header() const { return main_; }
    bool solid() const { return (main_flags_ & MAIN_SOLID) != 0; }
    bool locked() const { return (main_flags_ & MAIN_LOCKED) != 0; }
    bool multivolume() const { return (main_flags_ & MAIN_MULTIVOLUME) != 0; }
    bool has_recovery_record() const { return (main_flags_ & MAIN_RECOVERY) != 0; }
    bool has_authenticity() const { return (main_flags_ & MAIN_AV) != 0; }
    uint8_t version_extract() const { return version_extract_; }
    bool solid_drop() const { return solid_drop_; }
    bool v20_used() const { return v20_used_; }
    void set_v20_used() { v20_used_ = true; }
    uint32_t newest_file_time() const { return newest_time_; }
    bool write_recovery_flag() const { return write_recovery_; }
    // finish_archive() writes a new recovery record (command rr on an existing archive, after
    // set_main_flags(path, MAIN_RECOVERY, true)).
    void request_recovery_record() { write_recovery_ = true; }
    // The archive was saved (or a failure came after the point of no return: the new archive
    // is in place).
    bool committed() const { return committed_; }
    bool finished() const { return finished_; }

    // The archive under change, open and locked (-1 when none): every read of it during the
    // operation goes through this descriptor.
    int archive_fd() const { return lock_fd_; }

    // Test hook (see WriterFaults).
    WriterFaults& faults() { return faults_; }

  private:
    struct Output {
        int fd = -1;
        std::string path;
        uint64_t file_len = 0; // bytes in the file
        std::vector<uint8_t> buf;
        size_t buf_len = 0;
        int64_t free_space = -1; // free bytes of its drive (-1 unknown), read after each flush
    };
    // A file this operation created: deleted on roll-back only while it is still the same
    // file (never follows a name that now means something else).
    struct OwnFile {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
        bool valid = false;
        bool unnamed = false; // created with O_TMPFILE: it goes away with its descriptor
    };
    enum CopyResult { COPY_OK, COPY_READ_ERROR, COPY_WRITE_ERROR, COPY_BREAK };

    void reset();
    // Opens the existing file at `path`, takes the lock and notes its real path, mode and
    // owner; false when it is not a regular file or is busy.
    bool lock_existing(const std::string& path, struct stat& st, bool report_errors);
    bool open_existing(const std::string& path, bool report_errors);
    bool create_new(const std::string& path, bool report_errors);
    bool read_source_blocks(const std::string& path, bool report_errors);
    void open_failed(const std::string& path, bool report_errors);

    // Checked system calls, counted for the fault hook.
    bool fault(int& err, const char* call);
    // True (and ERR_USER_BREAK set) when a break has been requested.
    bool break_arrived();
    bool sys_pwrite(int fd, const void* p, size_t n, uint64_t pos, int& err);
    bool sys_fsync(int fd, int& err);
    bool sys_ftruncate(int fd, uint64_t len, int& err);
    bool sys_rename(const std::string& from, const std::string& to, int& err);
    bool sys_close(int& fd, int& err);
    bool sys_futimens(int fd, const timespec times[2], int& err);
    bool sys_fchmod(int fd, mode_t mode, int& err);
    int sys_create(const std::string& path, mode_t mode, int& err);
    // An unnamed file in `dir` (O_TMPFILE); -1 with err when the file system has none.
    int sys_create_unnamed(const std::string& dir, mode_t mode, int& err);
    bool sys_unlink(const std::string& path, int& err);
    // Gives the file open at `fd` (unnamed, or named `from`) the name `to`, never replacing a
    // file that exists there (EEXIST).
    bool sys_link_new(int fd, const std::string& from, const std::string& to, int& err);
    bool sync_directory_of(const std::string& path, int& err);

    void write_failed(const std::string& name, int err);
    void read_failed(const std::string& name);
    void misuse();
    // A warning, no error: the change is made, only its durability is in doubt.
    void warn_not_durable(const std::string& name);
    int64_t query_free_space(int fd, const std::string& path);
    bool put(const uint8_t* p, size_t n);
    bool flush_buffer();
    bool patch_output(uint64_t pos, const uint8_t* data, size_t n);
    bool cut_recovery_record();
    CopyResult copy_bytes(int from, uint64_t from_pos, int to, uint64_t to_pos, uint64_t n,
                          int& err);
    bool allocate_copy_buffer();
    // A temporary file in `dir`: unnamed (O_TMPFILE) where possible, else named with the
    // process id; `path` is its name (for an unnamed one only shown in messages). Leftovers
    // of processes that are gone are removed from `dir` first.
    int create_temporary_in(const std::string& dir, std::string& path, int& err);
    // Puts the file open at `fd` (named `from`, or unnamed) at `to`: with `replace` over the
    // file there (one rename), else only when nothing exists at `to`.
    bool put_in_place(int fd, const std::string& from, const std::string& to, bool replace,
                      int& err);
    int create_temporary(std::string& path);
    // Asks for another temporary directory; `cause` is the error code the run ends with when
    // the question cannot be answered (end of input, time-out).
    bool ask_temporary_directory(int cause);
    void show_copying(const std::string& from, const std::string& to);
    bool move_output_to_temporary();
    bool move_temporary_to_other_directory();
    bool raise_version();
    bool copy_blocks_until(size_t end_index);
    size_t block_index_at(uint64_t pos) const;
    bool commit();
    void roll_back();
    bool restore_in_place();
    // The roll-back journal of an in-place change (format/journal.h): written and synced
    // before the first byte of the change, removed (the commit) once the change is synced.
    bool begin_in_place_change();
    // Writes the journal of `archive` (no message; false with err).
    bool write_journal(const Journal& journal, const std::string& archive, int& err);
    bool end_in_place_change();
    // A journal beside the archive open at `fd`: restores the archive from it and removes
    // it. False (reported when asked) when restoring fails or the journal is not this
    // file's (then the archive is not changed).
    bool recover_from_journal(int fd, const std::string& path, bool report_errors);
    // A name that opens the file at `fd` itself ("/proc/self/fd/N"), else `fallback`.
    static std::string descriptor_path(int fd, const std::string& fallback);
    bool final_times(timespec times[2]) const;
    bool replace_archive(const std::string& target, bool& ask_again);
    bool write_due_recovery_record();
    // set_main_flags for an archive that has (or gets) a recovery record: the same change as
    // one writer operation that computes the record again (writer_main_flags.cpp).
    bool set_main_flags_with_record(const std::string& path, uint16_t bits, bool set);
    uint64_t in_place_base() const;
    static OwnFile own_file(const std::string& path, int fd);
    static void remove_own_file(const OwnFile& f);

    WriterOptions opt_;
    WriterFaults faults_;
    Output out_;

    std::string archive_path_; // as given
    std::string target_path_;  // the archive file (symbolic links resolved)
    bool is_new_ = false;
    bool in_place_ = false; // output is the existing archive file
    bool temp_active_ = false;
    std::string temp_path_;
    OwnFile temp_file_;
    // A new archive written in place of its name: the temporary name it has meanwhile (an
    // unnamed file: only a name for messages), put at the archive's name by commit().
    std::string new_temp_path_;
    int lock_fd_ = -1;  // the existing archive, flock held (also the source of copies)
    bool busy_ = false; // the lock was refused: another process is changing the archive
    mode_t mode_ = 0;   // mode the saved archive gets
    uid_t uid_ = 0;     // owner of the original (kept where the system allows)
    gid_t gid_ = 0;
    bool have_owner_ = false;
    timespec open_time_{};
    uint64_t data_start_ = 0;
    int64_t out_main_pos_ = -1; // main header in the current output (-1: none yet)
    uint64_t open_len_ = 0;
    BlockHeader main_;
    uint16_t main_flags_ = 0;
    uint8_t version_extract_ = 10;
    bool version_raised_ = false;   // the main header was patched in place (version or flags)
    std::vector<uint8_t> main_raw_; // main header as it was (restored on roll-back)
    std::vector<SourceBlock> source_;
    size_t next_source_ = 0; // first block not yet handled (kept, dropped or copied)
    bool journal_active_ = false;
    std::string journal_path_;
    bool recovery_at_end_ = false;
    bool recovery_cut_ = false;
    std::vector<uint8_t> recovery_tail_; // bytes cut off, written back on roll-back
    uint64_t cut_position_ = 0;
    bool write_recovery_ = false;
    bool v20_used_ = false;
    bool solid_drop_ = false;
    uint32_t newest_time_ = 0;
    int volumes_written_ = 0;
    bool volumes_suspended_ = false;
    std::vector<OwnFile> created_; // new archive and volumes (deleted on roll-back)

    BlockHeader pending_;
    size_t pending_used_ = 0; // bytes of pending_ that may be non-zero
    bool pending_active_ = false;
    uint64_t pending_pos_ = 0;
    size_t pending_len_ = 0; // placeholder length as written
    uint64_t pending_written_ = 0;
    uint32_t pending_crc_ = 0;

    BudgetBuffer copy_buf_;
    bool open_ = false;
    bool finished_ = false;
    bool committed_ = false;
};
