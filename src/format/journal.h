// The roll-back journal of an in-place change to an archive, and the committed view of an
// archive that readers get while such a change is under way (or after one was killed).
//
// Before the first byte of an in-place change (an append, a cut-off recovery record, a
// changed main header) is written, the writer puts a small file beside the archive
// ("<archive>.journal", the archive's real path with links resolved) that records the
// archive's identity (device, inode), its committed length and the bytes the change will
// overwrite, with a CRC over all of it; the file and its directory are synced. When the
// change is complete and synced, the journal is removed: that removal is the commit.
//
// Cost: the journal is written, synced and linked into place, then removed, with the
// directory synced each time (about 0.5 to 1 ms per in-place change on a local disk, plus the
// time to write a recovery record that the change cuts off).
//
// Layout (little-endian): "KOZJRNL" 0x01, device u64, inode u64, committed length u64,
// segment count u32, per segment offset u64, length u32 and the bytes, then the CRC register
// (format/crc.h) over everything before it, u32.
//
// A journal found beside an archive means a change was under way: a reader reads only the
// committed length, with the saved bytes in place of the overwritten ones, and so sees the
// archive as it was before the change, complete; a writer that holds the archive's lock puts
// those bytes back and cuts the file to that length, which restores it exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct JournalSegment {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

struct Journal {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t committed_length = 0;
    std::vector<JournalSegment> segments;
};

enum JournalStatus : int {
    JOURNAL_NONE = 0,       // no journal beside the archive
    JOURNAL_FOUND = 1,      // a sound journal of this very file
    JOURNAL_BROKEN = 2,     // unreadable, or its CRC or layout does not fit
    JOURNAL_OTHER_FILE = 3, // sound, but it names another file (device, inode)
};

// The line for a journal that is JOURNAL_BROKEN or JOURNAL_OTHER_FILE: it is neither used nor
// touched (the reader warns and reads the archive as it stands; the writer refuses to change it).
constexpr const char* FOREIGN_JOURNAL_TEXT =
    "Roll-back journal damaged or of another file, left alone:";

// The journal's name for the archive at `path`: its real path (links resolved) plus
// ".journal".
std::string journal_path(const std::string& path);

std::vector<uint8_t> encode_journal(const Journal& journal);
// Decodes a journal file's bytes; false when the layout or the CRC does not fit.
bool decode_journal(const uint8_t* data, size_t n, Journal& journal);

// Reads the journal beside the archive `path`, open at `fd` (its identity is compared).
JournalStatus read_journal(const std::string& path, int fd, Journal& journal);

// Restores the archive open for writing at `fd`: writes the saved bytes back, cuts the file
// to the committed length and syncs it. False (errno set) when a call fails.
bool apply_journal(int fd, const Journal& journal);

// The committed bytes of an archive: its length when opened, or, with a journal beside it,
// the committed length with the saved bytes laid over the file's.
class CommittedView {
  public:
    // Takes the view of the archive `path` open at `fd`: the file's size, then the journal
    // (read after the size, so a change that starts meanwhile cannot show its first bytes).
    // Returns the journal's status; a broken journal or one of another file is not used.
    JournalStatus load(const std::string& path, int fd);
    uint64_t length() const { return length_; }
    bool from_journal() const { return journaled_; }
    // Reads up to `n` bytes at `offset` of the committed archive; the count (short at its
    // end), or -1 on a read error.
    ptrdiff_t read_at(int fd, uint8_t* out, size_t n, uint64_t offset) const;

  private:
    uint64_t length_ = 0;
    bool journaled_ = false;
    std::vector<JournalSegment> saved_;
};
