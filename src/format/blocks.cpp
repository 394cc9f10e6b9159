// Block headers: field access, the header check, reading a header at an offset, widening of
// 32-bit headers after reading, narrowing of 64-bit headers for writing, header building, and
// the small texts of the format (signature, host systems, versions).
//
// Widening inserts four zero bytes after each 32-bit size field (offset 11, and for a file
// header offset 19, for a recovery record offset 26), so every later field moves to its
// 64-bit offset; narrowing removes the same bytes again when the values fit.
#include "format/blocks.h"

#include "common/crc.h"
#include "format/authenticity.h"
#include "format/journal.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Headers pass through here in two directions. On reading, read_block_header_at fills a
// BlockHeader from a descriptor, a CommittedView or a HeaderWindow, and verify_and_widen has to
// follow before the accessors are used, because they assume the 64-bit offsets. On writing, a
// build function fills the same buffer in 64-bit form and narrow_header produces the bytes to
// store. The check belongs to the stored form, so it is compared before widening and computed
// again after narrowing. The text accessors return views into the header's own buffer, clipped to
// the header's end.
std::string_view BlockHeader::av_text() const {
    size_t n = av_length();
    size_t end = std::min(total_size(), HEADER_BUFFER_SIZE);
    if (OFS_MAIN_AV_TEXT >= end) return {};
    n = std::min(n, end - OFS_MAIN_AV_TEXT);
    return std::string_view(reinterpret_cast<const char*>(bytes + OFS_MAIN_AV_TEXT), n);
}

// The result points into `bytes`, so it lasts only as long as the header is neither destroyed nor
// refilled. A stored name of 300 bytes yields its first 272 here, while name_length() still
// reports 300.
std::string_view BlockHeader::name() const {
    size_t n = name_length();
    size_t end = std::min(total_size(), HEADER_BUFFER_SIZE);
    if (OFS_FILE_NAME >= end) return {};
    n = std::min({n, end - OFS_FILE_NAME, MAX_STORED_NAME});
    return std::string_view(reinterpret_cast<const char*>(bytes + OFS_FILE_NAME), n);
}

std::span<const uint8_t> BlockHeader::comment() const {
    if (!has_flag(FLAG_COMMENT)) return {};
    size_t at;
    // The position comes from the full length fields, not from the clipped name() or av_text(),
    // because the comment stands after the whole stored text. A file name of 10 bytes puts the
    // comment's size field at 43 + 10 = 53 and its data at 55.
    if (type() == BLOCK_MAIN)
        at = OFS_MAIN_AV_TEXT + av_length();
    else if (type() == BLOCK_FILE64)
        at = OFS_FILE_NAME + size_t(name_length());
    else
        return {};
    size_t end = std::min(total_size(), HEADER_BUFFER_SIZE);
    // Without room for the two-byte size field there is no comment to return; this also keeps `end
    // - start` below from wrapping.
    if (at + 2 > end) return {};
    size_t m = u16(at);
    size_t start = at + 2;
    m = std::min({m, end - start, MAX_CODED_COMMENT});
    return std::span<const uint8_t>(bytes + start, m);
}

// `header_size` is the value of the size field, which excludes the four prefix bytes, so `block`
// must hold header_size + 4 bytes.
uint16_t compute_header_check(const uint8_t* block, size_t header_size) {
    return uint16_t(crc_update(CRC_START, block + HEADER_PREFIX_SIZE, header_size));
}

bool header_check_matches(const BlockHeader& h) {
    size_t size = h.header_size();
    // The field can say up to 65535, more than the buffer holds; the limit keeps the sum inside it
    // (4 + 32779 is below 33086).
    if (size > MAX_HEADER_SIZE) return false;
    return compute_header_check(h.bytes, size) == h.check();
}

bool raw_layout_ok(const BlockHeader& h) {
    size_t size = h.header_size();
    // Type and flags take the first three bytes counted by the size field, so a smaller header
    // could not even hold what the switch below looks at.
    if (size > MAX_HEADER_SIZE || size < 3) return false;
    bool wide = h.has_flag(FLAG_64BIT);
    switch (h.type()) {
    case BLOCK_MAIN:
        return size >= MAIN_FIXED_SIZE;
    case BLOCK_FILE32:
        return !wide && size >= FILE32_FIXED_SIZE;
    case BLOCK_FILE64:
        return wide && size >= FILE64_FIXED_SIZE;
    case BLOCK_RECOVERY32:
        return !wide && size >= RECOVERY32_SIZE;
    case BLOCK_RECOVERY64:
        return wide && size >= RECOVERY64_SIZE;
    case BLOCK_RECOVERY2:
        return wide && size >= RECOVERY2_SIZE;
    default:
        // A block of a kind this reader does not know: only its size field must fit.
        if (!h.has_flag(FLAG_ADDSIZE)) return true;
        // Three bytes of type and flags plus a size field of 8 or 4 bytes.
        return size >= (wide ? 11u : 7u);
    }
}

namespace {

// Inserts four zero bytes at `offset`, moving the rest of the header up.
void insert_zeros(BlockHeader& h, size_t offset) {
    // Taken anew on each call, so a second insertion sees the size already raised by the first.
    // Even the largest accepted header has room for both: 32783 + 8 = 32791 bytes.
    size_t end = h.total_size();
    if (end + 4 > HEADER_BUFFER_SIZE || offset > end) return; // cannot happen after the checks
    std::memmove(h.bytes + offset + 4, h.bytes + offset, end - offset);
    std::memset(h.bytes + offset, 0, 4);
    h.set_u16(OFS_HEADER_SIZE, uint16_t(h.header_size() + 4));
}

} // namespace

void widen_header(BlockHeader& h) {
    uint8_t type = h.type();
    // A main header has no size field to widen, and a header with FLAG_64BIT already has the wide
    // layout, so calling this twice changes nothing more.
    if (type == BLOCK_MAIN || h.has_flag(FLAG_64BIT)) return;
    if (type == BLOCK_FILE32) {
        // Widened whatever FLAG_ADDSIZE says: type 1 has the 32-bit layout by definition.
        insert_zeros(h, 11);
        // The offset already counts the first insertion: the 32-bit unpacked size was stored at
        // 11..14, now lies at 15..18, and its upper half belongs at 19.
        insert_zeros(h, 19);
        h.set_u8(OFS_TYPE, BLOCK_FILE64);
    } else if (type == BLOCK_RECOVERY32) {
        insert_zeros(h, 11);
        // Likewise, the protected length moved from 18..21 to 22..25, so its upper half goes in at
        // 26.
        insert_zeros(h, 26);
        h.set_u8(OFS_TYPE, BLOCK_RECOVERY64);
    } else if (h.has_flag(FLAG_ADDSIZE)) {
        // For other block types only the data size is known to the reader; the bytes after it move
        // up unchanged.
        insert_zeros(h, 11);
    } else {
        return;
    }
    h.set_u16(OFS_FLAGS, uint16_t(h.flags() | FLAG_64BIT));
}

namespace {

// The optional comment after `at` (comment size field) lies inside `size` header bytes.
bool comment_fits(const BlockHeader& h, size_t at, size_t size_end) {
    // Unlike comment(), which clips an overlong comment, this rejects it, so a header that passes
    // gives lengths that can be used as they are.
    if (!h.has_flag(FLAG_COMMENT)) return true;
    if (at + 2 > size_end) return false;
    return at + 2 + h.u16(at) <= size_end;
}

} // namespace

bool widened_fields_fit(const BlockHeader& h) {
    size_t end = h.total_size(); // first byte after the header
    if (end > HEADER_BUFFER_SIZE) return false;
    switch (h.type()) {
    case BLOCK_MAIN: {
        // The fixed part is tested first, so that the length field read next really belongs to
        // this header and not to leftover buffer bytes.
        if (end < HEADER_PREFIX_SIZE + MAIN_FIXED_SIZE) return false;
        size_t at = OFS_MAIN_AV_TEXT + h.av_length();
        // Equality is allowed: the text may end exactly where the header does, with no comment
        // after it.
        if (at > end) return false;
        return comment_fits(h, at, end);
    }
    case BLOCK_FILE64: {
        if (end < HEADER_PREFIX_SIZE + FILE64_FIXED_SIZE) return false;
        size_t at = OFS_FILE_NAME + size_t(h.name_length());
        if (at > end) return false;
        return comment_fits(h, at, end);
    }
    case BLOCK_RECOVERY64:
        return end >= HEADER_PREFIX_SIZE + RECOVERY64_SIZE;
    case BLOCK_RECOVERY2:
        return end >= HEADER_PREFIX_SIZE + RECOVERY2_SIZE;
    default:
        return true;
    }
}

// A header that fails the first test is left as read, while one that fails the second has already
// been widened. A layout failure takes precedence over a wrong check.
HeaderStatus verify_and_widen(BlockHeader& h) {
    if (!raw_layout_ok(h)) return HEADER_BAD_LAYOUT;
    // This must come before widen_header, which changes the type, the flags and the positions of
    // the bytes the check covers. The result is kept so that a damaged but well-formed header
    // still reaches the caller in wide form.
    bool check_ok = header_check_matches(h);
    widen_header(h);
    if (!widened_fields_fit(h)) return HEADER_BAD_LAYOUT;
    return check_ok ? HEADER_OK : HEADER_BAD_CHECK;
}

size_t narrow_header(const BlockHeader& h, uint8_t* out) {
    size_t total = std::min(h.total_size(), HEADER_BUFFER_SIZE);
    const uint8_t* b = h.bytes;
    uint8_t type = h.type();
    bool addsize = h.has_flag(FLAG_ADDSIZE);
    size_t n;
    // The fixed-size condition also guards the copy lengths below: `total - 23` would wrap for a
    // shorter header. With a 10-byte name and no comment, total is 53, 45 bytes are written, and
    // the new size field is 41, which is 31 + 10.
    if (type == BLOCK_FILE64 && addsize && h.header_size() >= FILE64_FIXED_SIZE &&
        h.unpacked_size() <= 0xF0000000u && h.packed_size() <= 0xFFFFFFFFu) {
        // Drop the upper halves of the packed size (11..14) and the unpacked size (19..22).
        std::memcpy(out, b, 11);
        std::memcpy(out + 11, b + 15, 4);
        std::memcpy(out + 15, b + 23, total - 23);
        n = total - 8;
        out[OFS_TYPE] = BLOCK_FILE32;
    } else if (type == BLOCK_RECOVERY64 && addsize && h.header_size() >= RECOVERY64_SIZE &&
               h.protected_length() <= 0xFFF00000u && h.recovery_length() <= 0xFFFFFFFFu) {
        // Drop the upper halves of the data length (11..14) and the protected length (26..29).
        std::memcpy(out, b, 11);
        // Eleven bytes move together here: the seven signature bytes at 15..21 and the low half of
        // the protected length at 22..25.
        std::memcpy(out + 11, b + 15, 11);
        std::memcpy(out + 22, b + 30, total - 30);
        n = total - 8;
        out[OFS_TYPE] = BLOCK_RECOVERY32;
    } else {
        std::memcpy(out, b, total);
        // The check is renewed on this path too, so callers may change fields after building a
        // header without updating it themselves.
        put_u16(out + OFS_CHECK, compute_header_check(out, total - HEADER_PREFIX_SIZE));
        return total;
    }
    put_u16(out + OFS_HEADER_SIZE, uint16_t(n - HEADER_PREFIX_SIZE));
    // Types 1 and 2 must not carry FLAG_64BIT, or raw_layout_ok rejects them on reading. The flags
    // are covered by the check, so they have to be final before it is computed.
    put_u16(out + OFS_FLAGS, uint16_t(get_u16(out + OFS_FLAGS) & ~FLAG_64BIT));
    put_u16(out + OFS_CHECK, compute_header_check(out, n - HEADER_PREFIX_SIZE));
    return n;
}

std::vector<uint8_t> narrow_header(const BlockHeader& h) {
    std::vector<uint8_t> out(std::min(h.total_size(), HEADER_BUFFER_SIZE));
    // The buffer starts at the unnarrowed size because that is what narrow_header may write; it
    // then shrinks to the returned count.
    out.resize(narrow_header(h, out.data()));
    return out;
}

void init_header(BlockHeader& h, uint8_t type, uint16_t flags, uint16_t header_size) {
    // Clearing the whole buffer also zeroes the reserved fields, which the build functions never
    // set.
    std::memset(h.bytes, 0, sizeof h.bytes);
    h.set_u16(OFS_HEADER_SIZE, header_size);
    h.set_u8(OFS_TYPE, type);
    h.set_u16(OFS_FLAGS, flags);
}

bool build_main_header(const MainHeaderFields& f, BlockHeader& h) {
    size_t n = f.av_text.size();
    size_t m = f.comment.size();
    // The text length is stored in a single byte, hence the limit of 255. On failure `h` is left
    // untouched.
    if (n > MAX_AV_TEXT || m > 0xFFFF) return false;
    // The comment's size field exists only when there is a comment: 10 text bytes and a 5-byte
    // comment give 27 + 10 + 2 + 5 = 44.
    size_t size = MAIN_FIXED_SIZE + n + (m ? 2 + m : 0);
    if (size > MAX_HEADER_SIZE) return false;
    // In a main header the signature occupies offset 7, where other blocks keep their data size.
    // With FLAG_ADDSIZE set, data_size() would return signature bytes as a length.
    uint16_t flags = uint16_t(f.flags & ~(FLAG_ADDSIZE | FLAG_64BIT | FLAG_COMMENT));
    if (m) flags |= FLAG_COMMENT;
    init_header(h, BLOCK_MAIN, flags, uint16_t(size));
    std::memcpy(h.bytes + OFS_MAIN_SIGNATURE, archive_signature(), SIGNATURE_LENGTH);
    h.set_u8(OFS_MAIN_VERSION_EXTRACT, f.version_extract);
    h.set_u8(OFS_MAIN_VERSION_CREATED, f.version_created);
    h.set_u8(OFS_MAIN_HOST, f.host);
    h.set_u8(OFS_MAIN_VOLUME, f.volume_number);
    h.set_u32(OFS_MAIN_TIME, f.creation_time);
    AuthenticityValues av = authenticity_values(f.av_text, f.creation_time);
    h.set_u16(OFS_MAIN_AV_CHECK1, av.first);
    h.set_u16(OFS_MAIN_AV_CHECK2, av.second);
    h.set_u8(OFS_MAIN_AV_LENGTH, uint8_t(n));
    if (n) std::memcpy(h.bytes + OFS_MAIN_AV_TEXT, f.av_text.data(), n);
    if (m) {
        h.set_u16(OFS_MAIN_AV_TEXT + n, uint16_t(m));
        std::memcpy(h.bytes + OFS_MAIN_AV_TEXT + n + 2, f.comment.data(), m);
    }
    // Comes last, since the check covers everything from offset 4, including the authenticity
    // values and the comment.
    h.set_u16(OFS_CHECK, compute_header_check(h.bytes, size));
    return true;
}

bool build_file_header(const FileHeaderFields& f, BlockHeader& h) {
    size_t k = f.name.size();
    size_t m = f.comment.size();
    if (k > 0xFFFF || m > 0xFFFF) return false;
    size_t size = FILE64_FIXED_SIZE + k + (m ? 2 + m : 0);
    // This limit also makes the 16-bit casts of size, name length and comment length lossless.
    // Names longer than MAX_STORED_NAME are accepted and stored whole, though name() returns just
    // their beginning.
    if (size > MAX_HEADER_SIZE) return false;
    uint16_t flags = uint16_t((f.flags & ~FLAG_COMMENT) | FLAG_ADDSIZE | FLAG_64BIT);
    if (m) flags |= FLAG_COMMENT;
    init_header(h, BLOCK_FILE64, flags, uint16_t(size));
    h.set_u64(OFS_FILE_PACKED, f.packed_size);
    h.set_u64(OFS_FILE_UNPACKED, f.unpacked_size);
    h.set_u32(OFS_FILE_TIME, f.time);
    h.set_u32(OFS_FILE_ATTRIBUTES, f.attributes);
    h.set_u32(OFS_FILE_CRC, f.crc);
    h.set_u8(OFS_FILE_TECHNIQUE, f.technique);
    h.set_u8(OFS_FILE_LEVEL, f.level);
    h.set_u16(OFS_FILE_PARAMETER, f.parameter);
    h.set_u16(OFS_FILE_NAME_LENGTH, uint16_t(k));
    if (k) std::memcpy(h.bytes + OFS_FILE_NAME, f.name.data(), k);
    if (m) {
        h.set_u16(OFS_FILE_NAME + k, uint16_t(m));
        std::memcpy(h.bytes + OFS_FILE_NAME + k + 2, f.comment.data(), m);
    }
    // Valid for the 64-bit form in `h`; narrow_header computes another one if it shortens the
    // header.
    h.set_u16(OFS_CHECK, compute_header_check(h.bytes, size));
    return true;
}

const uint8_t* archive_signature() {
    // Kept as two halves, each stored with a key and joined at run time through a volatile
    // read, so the seven bytes never stand together in the program's data.
    static uint8_t signature[SIGNATURE_LENGTH];
    // Initialising a function-local static runs the lambda once, even with several threads
    // calling, and completes before the array is returned.
    static const bool ready = [] {
        static const uint8_t front[3] = {'*' ^ 0x5A, '*' ^ 0x5A, 'K' ^ 0x5A};
        static const uint8_t back[4] = {'O' ^ 0x33, 'Z' ^ 0x33, '*' ^ 0x33, '*' ^ 0x33};
        volatile uint8_t key1 = 0x5A, key2 = 0x33;
        for (int i = 0; i < 3; i++) signature[i] = uint8_t(front[i] ^ key1);
        for (int i = 0; i < 4; i++) signature[3 + i] = uint8_t(back[i] ^ key2);
        return true;
    }();
    (void)ready;
    return signature;
}

bool is_signature(const uint8_t* p) {
    return std::memcmp(p, archive_signature(), SIGNATURE_LENGTH) == 0;
}

const char* host_name(unsigned code) {
    // A name's position is its host code, so the order must not change; HOST_LINUX (12) is the
    // last entry.
    static const char* const names[] = {"MS-DOS", "OS/2",   "Win32",    "Unix",  "MAC-OS",
                                        "Win NT", "Primos", "APPLE GS", "ATARI", "VAX VMS",
                                        "AMIGA",  "NEXT",   "Linux"};
    return code < sizeof names / sizeof names[0] ? names[code] : "Unknown";
}

std::string version_text(unsigned value) {
    char buf[16];
    // The value 20 gives "2.0".
    std::snprintf(buf, sizeof buf, "%u.%u", value / 10, value % 10);
    return buf;
}

std::string packed_version_text(uint16_t packed) {
    char buf[16];
    // Here the two parts sit in separate bytes, so 0x0200 gives "2.0".
    std::snprintf(buf, sizeof buf, "%u.%u", unsigned(packed >> 8), unsigned(packed & 0xFF));
    return buf;
}

namespace {

// Reads the header at `offset` with `read(out, n, offset)`, which returns the count (short at
// the end) or -1 on an error.
template <class ReadAt>
HeaderReadStatus read_header_with(ReadAt read, uint64_t offset, BlockHeader& h) {
    ptrdiff_t got = read(h.bytes, HEADER_PREFIX_SIZE, offset);
    // No byte at all is the normal end of the archive; one to three bytes, or an error, count as a
    // short read.
    if (got == 0) return HEADER_READ_END;
    if (got != ptrdiff_t(HEADER_PREFIX_SIZE)) return HEADER_READ_SHORT;
    size_t size = h.header_size();
    // Has to precede the second read, which would otherwise run past the end of `bytes`.
    if (size > MAX_HEADER_SIZE) return HEADER_READ_SHORT;
    if (read(h.bytes + HEADER_PREFIX_SIZE, size, offset + HEADER_PREFIX_SIZE) != ptrdiff_t(size))
        return HEADER_READ_SHORT;
    return HEADER_READ_OK;
}

} // namespace

HeaderReadStatus read_block_header_at(int fd, uint64_t offset, BlockHeader& h) {
    return read_header_with(
        [fd](uint8_t* out, size_t n, uint64_t at) { return read_fully_at(fd, out, n, at); }, offset,
        h);
}

ptrdiff_t HeaderWindow::read_at(uint8_t* out, size_t n, uint64_t offset) {
    // A request larger than the window bypasses it and leaves its contents alone.
    if (n > SIZE) return view_.read_at(fd_, out, n, offset);
    // A partial hit reloads as well: with bytes 0..8191 held, four bytes at 8190 move the window
    // to 8190. Bytes already held are not read again, so a window does not notice later changes to
    // the archive.
    if (offset < start_ || offset + n > start_ + valid_) {
        // Not (wholly) in the window: it moves to `offset`.
        ptrdiff_t got = view_.read_at(fd_, data_, SIZE, offset);
        start_ = offset;
        // After an error the window is empty, so the next request reads again and does not return
        // stale bytes.
        valid_ = got > 0 ? size_t(got) : 0;
        if (got < 0) return -1;
    }
    // The window now covers `offset` or starts there, so the subtraction cannot wrap. If the
    // archive ends two bytes after `offset`, a request for four copies and returns two.
    size_t have = size_t(std::min<uint64_t>(n, start_ + valid_ - offset));
    std::memcpy(out, data_ + (offset - start_), have);
    return ptrdiff_t(have);
}

// Prefix and header are two requests, but both usually come out of the same window load.
HeaderReadStatus read_block_header_at(HeaderWindow& window, uint64_t offset, BlockHeader& h) {
    return read_header_with(
        [&window](uint8_t* out, size_t n, uint64_t at) { return window.read_at(out, n, at); },
        offset, h);
}

HeaderReadStatus read_block_header_at(const CommittedView& view, int fd, uint64_t offset,
                                      BlockHeader& h) {
    return read_header_with(
        [&view, fd](uint8_t* out, size_t n, uint64_t at) { return view.read_at(fd, out, n, at); },
        offset, h);
}
