// The roll-back journal: its encoding, reading it beside an archive, restoring an archive
// from it, and the committed view readers take of an archive.
#include "format/journal.h"

#include "common/crc.h"
#include "common/little_endian.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char MAGIC[8] = {'K', 'O', 'Z', 'J', 'R', 'N', 'L', 1};
// The magic, device, inode, committed length and segment count take 36 bytes; the trailing CRC is
// not included, hence the `+ 4` where this is used.
constexpr size_t FIXED_SIZE = 8 + 8 + 8 + 8 + 4;
constexpr size_t SEGMENT_HEAD = 8 + 4;
// A journal holds a main header and at most a recovery record: anything larger is not one.
constexpr uint64_t MAX_JOURNAL = uint64_t(512) << 20;

} // namespace

std::string journal_path(const std::string& path) {
    std::string real = path;
    // With a null second argument `realpath` allocates its result, which must be freed here. When
    // it fails, the path is used as given.
    if (char* r = ::realpath(path.c_str(), nullptr)) {
        real = r;
        ::free(r);
    }
    return real + ".journal";
}

std::vector<uint8_t> encode_journal(const Journal& j) {
    size_t n = FIXED_SIZE + 4;
    for (const JournalSegment& s : j.segments) n += SEGMENT_HEAD + s.bytes.size();
    std::vector<uint8_t> out(n);
    uint8_t* p = out.data();
    // Writes the low `bytes` bytes of `v`, lowest first, whatever the host's byte order; the
    // 4-byte count and lengths must therefore fit in 32 bits.
    auto put = [&p](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++) *p++ = uint8_t(v >> (8 * i));
    };
    std::memcpy(p, MAGIC, sizeof MAGIC);
    p += sizeof MAGIC;
    put(j.device, 8);
    put(j.inode, 8);
    put(j.committed_length, 8);
    put(j.segments.size(), 4);
    for (const JournalSegment& s : j.segments) {
        put(s.offset, 8);
        put(s.bytes.size(), 4);
        // An empty vector may return a null pointer, which `memcpy` must not be given even for
        // zero bytes.
        if (!s.bytes.empty()) std::memcpy(p, s.bytes.data(), s.bytes.size());
        p += s.bytes.size();
    }
    put(crc_of(out.data(), n - 4), 4);
    return out;
}

// Clears `j` first, but a failure part way leaves the fields and segments decoded so far, so `j`
// is usable only after true. One 10-byte segment makes n = 36 + 12 + 10 + 4 = 62: `end` is 58, and
// `pos` goes 36, 48, 58.
bool decode_journal(const uint8_t* data, size_t n, Journal& j) {
    j = Journal{};
    if (n < FIXED_SIZE + 4 || std::memcmp(data, MAGIC, sizeof MAGIC) != 0) return false;
    if (crc_of(data, n - 4) != get_u32(data + n - 4)) return false;
    j.device = get_u64(data + 8);
    j.inode = get_u64(data + 16);
    j.committed_length = get_u64(data + 24);
    uint32_t count = get_u32(data + 32);
    size_t pos = FIXED_SIZE;
    size_t end = n - 4;
    for (uint32_t i = 0; i < count; i++) {
        if (end - pos < SEGMENT_HEAD) return false;
        JournalSegment s;
        s.offset = get_u64(data + pos);
        uint32_t len = get_u32(data + pos + 8);
        pos += SEGMENT_HEAD;
        // `pos` never passes `end`, so the subtraction cannot wrap. The offset test keeps
        // `s.offset + s.bytes.size()` from wrapping in `read_at`.
        if (end - pos < len || s.offset > UINT64_MAX - len) return false;
        s.bytes.assign(data + pos, data + pos + len);
        pos += len;
        j.segments.push_back(std::move(s));
    }
    return pos == end;
}

JournalStatus read_journal(const std::string& path, int fd, Journal& j) {
    std::string jpath = journal_path(path);
    int jfd = ::open(jpath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Only a missing file counts as no journal. Other failures, such as a symbolic link refused by
    // `O_NOFOLLOW` or denied permission, give JOURNAL_BROKEN.
    if (jfd < 0) return errno == ENOENT ? JOURNAL_NONE : JOURNAL_BROKEN;
    FileDescriptor guard(jfd);
    struct stat js {};
    if (::fstat(jfd, &js) != 0 || !S_ISREG(js.st_mode) || uint64_t(js.st_size) > MAX_JOURNAL)
        return JOURNAL_BROKEN;
    std::vector<uint8_t> data(size_t(js.st_size));
    if (read_fully(jfd, data.data(), data.size()) != ptrdiff_t(data.size()) ||
        !decode_journal(data.data(), data.size(), j))
        return JOURNAL_BROKEN;
    // Identity is taken from the open descriptor, so a journal left beside a replaced archive is
    // not applied to the new file.
    struct stat as {};
    if (::fstat(fd, &as) != 0 || uint64_t(as.st_dev) != j.device || uint64_t(as.st_ino) != j.inode)
        return JOURNAL_OTHER_FILE;
    return JOURNAL_FOUND;
}

bool apply_journal(int fd, const Journal& j) {
    // Cut first: a recovery record cut off for appending lies at the end and is written back
    // over what was appended, up to the committed length again.
    while (::ftruncate(fd, off_t(j.committed_length)) != 0)
        if (errno != EINTR) return false;
    for (const JournalSegment& s : j.segments)
        if (!write_fully_at(fd, s.bytes.data(), s.bytes.size(), s.offset)) return false;
    return ::fsync(fd) == 0;
}

JournalStatus CommittedView::load(const std::string& path, int fd) {
    int64_t size = file_size(fd);
    length_ = size > 0 ? uint64_t(size) : 0;
    journaled_ = false;
    saved_.clear();
    Journal j;
    JournalStatus status = read_journal(path, fd, j);
    // Without a usable journal the view stays at the file's size with no saved bytes.
    if (status != JOURNAL_FOUND) return status;
    length_ = j.committed_length;
    journaled_ = true;
    saved_ = std::move(j.segments);
    return status;
}

ptrdiff_t CommittedView::read_at(int fd, uint8_t* out, size_t n, uint64_t offset) const {
    if (offset >= length_) return 0;
    size_t want = size_t(std::min<uint64_t>(n, length_ - offset));
    ptrdiff_t got = read_fully_at(fd, out, want, offset);
    if (got < 0) return -1;
    size_t done = size_t(got);
    // Saved bytes replace what the change has overwritten (or cut off) meanwhile.
    for (const JournalSegment& s : saved_) {
        // The overlap of segment and request: for offset 100, want 50 and 10 saved bytes at 120, a
        // = 120 and b = 130, so they land at `out + 20`.
        uint64_t a = std::max(offset, s.offset);
        uint64_t b = std::min<uint64_t>(offset + want, s.offset + s.bytes.size());
        if (a >= b) continue;
        std::memcpy(out + (a - offset), s.bytes.data() + (a - s.offset), size_t(b - a));
        // The count grows only if the segment joins the bytes already valid, so a gap is never
        // reported as read. If the file gave 20 bytes in that example, `done` becomes 30; with 15
        // it stays 15. Segments extending one another past the file's end must thus come in
        // ascending order.
        if (b - offset > done && a - offset <= done) done = size_t(b - offset);
    }
    return ptrdiff_t(done);
}
