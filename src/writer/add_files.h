// The add pipeline: the commands a (add), m (move), u (update) and f (freshen).
//
// An operation collects the files the masks name into an AddList (directories before their
// contents), gives every item its stored name, refuses duplicate stored names, opens or
// creates the archive through the ArchiveWriter, walks the entries already in the archive
// (keeping, replacing or refusing each one that an item names), puts the list into solid
// order for a solid archive, and writes one placeholder header plus compressed data per
// item, completing each header with the sizes and CRC of the bytes actually read. The
// operation ends in ArchiveWriter::finish_archive: the archive is saved, or left exactly as
// it was. Afterwards the archive may be tested, and a move deletes the archived files.
//
// With a password every file's data run (stored or compressed, solid or not) is enciphered
// on its way to the writer and its header marked FILE_ENCRYPTED (empty files and directories
// have no data run and stay unmarked); encrypted entries of an existing solid archive are
// deciphered with the same password for priming and repacking.
//
// Solid archives: the compressor's window continues across files. When files are appended
// to an existing solid archive, every entry is decoded first and its bytes are fed into the
// compressor's window (priming), so that new files may refer to the data of old ones exactly
// as the extractor's dictionary will hold it. Once an entry of a solid archive is replaced,
// every later entry is decoded and compressed again (repacked), since its data may refer to
// the entry that went away.
//
// Linux rules: only regular files and directories are collected (FIFOs, sockets and devices
// are skipped); a symbolic link to a file is stored as the file's content, one to a
// directory is never descended; the archive being written (same device and inode) is never
// added; a name that contains "\" on disk cannot be stored and is refused; stored names drop
// "." and ".." only as whole components and never climb out of the extraction base; names
// over 272 bytes are refused. The paths used to open files keep their case; names that
// differ only in case are two files. A selected file that cannot be added is reported by name
// and the operation, once the others are saved, ends with its error code. New entries keep
// st_mode's type and permission bits in the high 16 bits of their attribute word.
#pragma once

#include "extract/selection.h"
#include "format/file_list_entry.h"
#include "texts/settings.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

struct ArchiveProperties;

enum AddMode : int { MODE_COPY = 0, MODE_MOVE = 1, MODE_FRESH = 2, MODE_UPDATE = 3 };

// Largest stored name (archive directory prefix included) an archive may hold.
inline constexpr size_t MAX_ADD_NAME = 272;
// Bytes the names of one list may take in all (the name pool).
inline constexpr size_t ADD_NAME_POOL = size_t(8) << 20;
// Size of the pieces a file is read and compressed in.
inline constexpr size_t ADD_READ_PIECE = size_t(256) << 10;

// One file or directory of the list. Its two names share one text (the path, a zero byte,
// the stored name): one allocation per item instead of two.
struct AddItem {
    // As collected, in the program's form ("\"), relative or "\"-rooted.
    std::string_view path() const { return std::string_view(names_).substr(0, path_size_); }
    // The stored name with the archive directory prefix (assign_stored_names); empty before.
    std::string_view stored() const {
        return names_.size() > path_size_ ? std::string_view(names_).substr(path_size_ + 1)
                                          : std::string_view();
    }
    void set_path(std::string_view path) {
        names_.assign(path);
        path_size_ = uint32_t(path.size());
    }
    void set_stored(std::string_view stored) {
        std::string both;
        both.reserve(path_size_ + 1 + stored.size());
        both.append(path()).append(1, '\0').append(stored);
        names_ = std::move(both);
    }

    FileListEntry entry;
    dev_t device = 0; // identity at collection time (stat, links followed)
    ino_t inode = 0;
    time_t mtime = 0;
    mode_t mode = 0; // st_mode at collection time (links followed)
    bool directory = false;

    // Outcome of the operation.
    bool written = false;    // its header went into the archive
    bool in_archive = false; // an equal directory entry was there already (a move may remove it)
    bool removed = false;    // taken out of the list (internal)

  private:
    std::string names_;
    uint32_t path_size_ = 0;
};

// The file list of an add operation, with the running total of the unpacked sizes. The items
// grow in fixed blocks (a deque): a growing array would hold the old and the new copy at
// once each time it moves, three times the list's size at the worst moment.
struct AddList {
    std::deque<AddItem> items;
    uint64_t total_size = 0;
    size_t name_bytes = 0;
    size_t name_capacity = ADD_NAME_POOL;
    // Some item was refused, skipped or could not be opened: a move deletes nothing.
    bool refused = false;
    // The error code of the first selected file that could not be added (ERR_OPEN: it or its
    // directory could not be read; ERR_INVALID: its name cannot be stored). The operation
    // goes on with the other files and ends with this code once the archive is saved.
    int failure = 0;

    // Marks the list refused and notes `code` when it is the first failure.
    void refuse(int code) {
        refused = true;
        if (failure == 0) failure = code;
    }

    // Appends an item; false when the name pool is full ("Not enough memory to handle file
    // names." / "Make more memory available. Then try again.", ERR_MEMORY).
    bool add(AddItem item);
    size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }
    // Drops the items marked removed, keeping the order, and recomputes the total.
    void compact();
};

// ---- Collecting ----------------------------------------------------------------------------

struct CollectOptions {
    bool directories_first = true; // a directory's own entry precedes its contents
    bool recurse = false;          // -r
    // Files never added (the archive being written): device and inode.
    std::vector<std::pair<dev_t, ino_t>> never_add;
};

// Expands the masks of `selection` (relative to the current directory, "\" or "/" as
// separators; "*.*" when there are none) into `list`, leaving out what the exclusions match.
// Shows "Working" / "Creating listfile. Please wait." first. False on an error or a user
// break (error code set); an empty result is not an error here.
bool collect_files(const Selection& selection, const CollectOptions& options, AddList& list);

// ---- Names -----------------------------------------------------------------------------

struct NameSwitches {
    bool exclude_paths = false;   // -ep
    bool full_path = false;       // -fp
    bool full_path_drive = false; // -fpd
};

// The stored name of a collected path, without the archive directory prefix. Empty, "." and
// ".." components are dropped (only whole components: "a..\b" stays); with -fp or -fpd the
// path is first made absolute against the current directory (-fpd keeps the leading "\",
// -fp removes it; there are no drives); with -ep only the last component is left; otherwise
// the root part is removed. "" when nothing is left.
std::string stored_name(std::string_view path, const NameSwitches& switches);
// The archive directory prefix of a base directory argument: its components cleaned as in
// stored_name, joined with "\" and followed by "\" ("" for none).
std::string archive_prefix(std::string_view base_dir);

// Gives every item its stored name (prefix + stored_name). Directories are dropped with -ep,
// items whose name is empty are dropped, names longer than MAX_ADD_NAME are refused with a
// message (the list is then marked refused).
void assign_stored_names(AddList& list, const NameSwitches& switches, const std::string& prefix);

// Two items with the same stored name (the same bytes: names that differ only in case are two
// files) stop the operation with "Exclude paths" / "Error excluding paths: two or more" /
// "specified files have the same name." and ERR_INVALID. A user break is checked every 32 items.
// True when the names are distinct.
bool check_duplicate_names(const AddList& list);

// The comparison of the solid order: directories first (in list order), then by extension
// (empty first), then the first four characters of the name, then larger files first.
bool solid_order_less(const AddItem& a, const AddItem& b);
// Sorts the list into solid order (stable), showing "Working" / "Sorting files. Please wait.".
void sort_solid_order(AddList& list);

// True when the name's extension is one of the archive extensions that "store archives"
// stores uncompressed: RAR, ZIP, ARJ, KOZ, LZH, LHA (ignoring case).
bool is_archive_extension(std::string_view name);

// DOS attributes of a file system mode: 0x10 for a directory; 0x20 for a file, plus 0x01
// when the owner may not write it. Never hidden or system.
uint16_t attributes_from_mode(mode_t mode);
// The attribute word of a new entry: st_mode's file type and permission bits in the high 16
// bits (archives are written with host code 12, Linux), the DOS bits of attributes_from_mode
// in the low 16. Readers that mean DOS bits look at the low 16 only.
uint32_t stored_attributes(mode_t mode);

// ---- Archive checks --------------------------------------------------------------------

// Refuses an existing archive that must not be changed: multi-volume, locked, a failed
// authenticity verification, or one created by a version above 2.0 with authenticity
// verification. Shows the message and sets ERR_INVALID; true when the archive may change.
bool check_archive_modifiable(const ArchiveProperties& properties);

// ---- The operation ---------------------------------------------------------------------

struct AddRequest {
    AddMode mode = MODE_COPY;
    std::string archive;  // the archive's path for the system ("/" form)
    std::string base_dir; // the directory inside the archive ("\" form), "" for none
    Settings settings;    // the operation's copy of the settings
    Selection selection;  // masks ("*.*" when empty) and exclusions
};

// What an operation added (for the summary line); all zero after an error.
struct AddTotals {
    uint64_t files = 0; // files written (directories not counted)
    uint64_t unpacked = 0;
    uint64_t packed = 0;
};

// Runs the whole command: prepares the archive (a, m, u may create it; creating over a file
// that is no archive asks "Create new archive"), collects the files, adds them, tests the
// archive when "test after add" is on, and for a move deletes the archived files once all
// of it succeeded. Failures leave their code in the process-wide error code.
void add_files(const AddRequest& request, AddTotals& totals);
