// The archive block layout. An archive is a sequence of blocks: a header protected by a 16-bit
// check (low half of the CRC register over the bytes from offset 4) and, when FLAG_ADDSIZE is
// set, a data run whose length is the size field at offset 7. Readers widen every header to
// the 64-bit form right after reading (file type 1 -> 3, recovery type 2 -> 4), so the rest of
// the program sees one layout; writers build 64-bit headers and narrow them when the sizes
// fit. All integers are little-endian; offsets count from the first byte of the block.
#pragma once

#include "common/little_endian.h"
#include "platform/dos_time.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- Block types and flags ---------------------------------------------------------------

enum BlockType : uint8_t {
    BLOCK_MAIN = 0,
    BLOCK_FILE32 = 1,
    BLOCK_RECOVERY32 = 2,
    BLOCK_FILE64 = 3,
    BLOCK_RECOVERY64 = 4,
    BLOCK_RECOVERY2 = 5,
};

// Common bits (all block types).
inline constexpr uint16_t FLAG_ADDSIZE = 0x0001; // a data run follows; its length is at offset 7
inline constexpr uint16_t FLAG_COMMENT = 0x0002; // the header carries a comment
inline constexpr uint16_t FLAG_64BIT = 0x0004;   // size fields are 64 bits wide

// Main header bits.
inline constexpr uint16_t MAIN_SFX = 0x0200;
inline constexpr uint16_t MAIN_MULTIVOLUME = 0x0800;
inline constexpr uint16_t MAIN_AV = 0x1000;
inline constexpr uint16_t MAIN_RECOVERY = 0x2000;
inline constexpr uint16_t MAIN_LOCKED = 0x4000;
inline constexpr uint16_t MAIN_SOLID = 0x8000;

// File header bits.
inline constexpr uint16_t FILE_CONT_PREV = 0x1000;
inline constexpr uint16_t FILE_CONT_NEXT = 0x2000;
inline constexpr uint16_t FILE_ENCRYPTED = 0x4000;
inline constexpr uint16_t FILE_SOLID = 0x8000;

// File attribute bits (DOS form).
inline constexpr uint32_t ATTR_READONLY = 0x01;
inline constexpr uint32_t ATTR_HIDDEN = 0x02;
inline constexpr uint32_t ATTR_SYSTEM = 0x04;
inline constexpr uint32_t ATTR_DIRECTORY = 0x10;
inline constexpr uint32_t ATTR_ARCHIVE = 0x20;

// Host system codes written by this system.
inline constexpr uint8_t HOST_OS2 = 1;
inline constexpr uint8_t HOST_LINUX = 12;

// ---- Sizes ------------------------------------------------------------------------------

inline constexpr size_t HEADER_PREFIX_SIZE = 4;     // check and header size
inline constexpr size_t MAX_HEADER_SIZE = 32779;    // largest valid header-size field
inline constexpr size_t HEADER_BUFFER_SIZE = 33086; // holds a header plus widening room
inline constexpr size_t SIGNATURE_LENGTH = 7;       // the signature at offset 7
inline constexpr size_t MAX_STORED_NAME = 272;      // readers use at most this much of a name
inline constexpr size_t MAX_CODED_COMMENT = 32767;  // coded comment bytes taken from a header
inline constexpr size_t MAX_AV_TEXT = 255;          // authenticity verification text

// Header-size values of the fixed parts (the bytes from offset 4 up to the variable fields).
inline constexpr size_t MAIN_FIXED_SIZE = 27;   // + n (+ 2 + m)
inline constexpr size_t FILE32_FIXED_SIZE = 31; // + k (+ 2 + m)
inline constexpr size_t FILE64_FIXED_SIZE = 39; // + k (+ 2 + m)
inline constexpr size_t RECOVERY32_SIZE = 28;
inline constexpr size_t RECOVERY64_SIZE = 36;
inline constexpr size_t RECOVERY2_SIZE = 34;

// ---- Field offsets (in the widened, 64-bit form) ------------------------------------------

inline constexpr size_t OFS_CHECK = 0;
inline constexpr size_t OFS_HEADER_SIZE = 2;
inline constexpr size_t OFS_TYPE = 4;
inline constexpr size_t OFS_FLAGS = 5;
inline constexpr size_t OFS_DATA_SIZE = 7; // packed size / recovery data length

// Main header.
inline constexpr size_t OFS_MAIN_SIGNATURE = 7;
inline constexpr size_t OFS_MAIN_VERSION_EXTRACT = 14;
inline constexpr size_t OFS_MAIN_VERSION_CREATED = 15;
inline constexpr size_t OFS_MAIN_HOST = 16;
inline constexpr size_t OFS_MAIN_VOLUME = 17;
inline constexpr size_t OFS_MAIN_TIME = 18;
inline constexpr size_t OFS_MAIN_AV_CHECK1 = 22;
inline constexpr size_t OFS_MAIN_AV_CHECK2 = 24;
inline constexpr size_t OFS_MAIN_RESERVED = 26;
inline constexpr size_t OFS_MAIN_AV_LENGTH = 30;
inline constexpr size_t OFS_MAIN_AV_TEXT = 31;

// File header (type 3).
inline constexpr size_t OFS_FILE_PACKED = 7;
inline constexpr size_t OFS_FILE_UNPACKED = 15;
inline constexpr size_t OFS_FILE_TIME = 23;
inline constexpr size_t OFS_FILE_ATTRIBUTES = 27;
inline constexpr size_t OFS_FILE_CRC = 31;
inline constexpr size_t OFS_FILE_TECHNIQUE = 35;
inline constexpr size_t OFS_FILE_LEVEL = 36;
inline constexpr size_t OFS_FILE_PARAMETER = 37;
inline constexpr size_t OFS_FILE_RESERVED = 39;
inline constexpr size_t OFS_FILE_NAME_LENGTH = 41;
inline constexpr size_t OFS_FILE_NAME = 43;

// Recovery record (types 4 and 5).
inline constexpr size_t OFS_RECOVERY_LENGTH = 7;
inline constexpr size_t OFS_RECOVERY_SIGNATURE = 15;
inline constexpr size_t OFS_RECOVERY_PROTECTED = 22;
inline constexpr size_t OFS_RECOVERY_FIELDS = 30; // sector and parity fields

// ---- The header buffer ----------------------------------------------------------------------

// One block header as the program holds it: the bytes from offset 0 (check) on. Readers fill
// it with the header as read and widen it; writers build the 64-bit form in it. Field
// accessors read the widened layout and never leave the buffer (a field outside it reads 0);
// a header that passed verify_and_widen has every variable-length field inside its size.
struct BlockHeader {
    uint8_t bytes[HEADER_BUFFER_SIZE] = {};

    uint8_t u8(size_t off) const { return off < HEADER_BUFFER_SIZE ? bytes[off] : 0; }
    uint16_t u16(size_t off) const {
        return off + 2 <= HEADER_BUFFER_SIZE ? get_u16(bytes + off) : 0;
    }
    uint32_t u32(size_t off) const {
        return off + 4 <= HEADER_BUFFER_SIZE ? get_u32(bytes + off) : 0;
    }
    uint64_t u64(size_t off) const {
        return off + 8 <= HEADER_BUFFER_SIZE ? get_u64(bytes + off) : 0;
    }
    void set_u8(size_t off, uint8_t v) {
        if (off < HEADER_BUFFER_SIZE) bytes[off] = v;
    }
    void set_u16(size_t off, uint16_t v) {
        if (off + 2 <= HEADER_BUFFER_SIZE) put_u16(bytes + off, v);
    }
    void set_u32(size_t off, uint32_t v) {
        if (off + 4 <= HEADER_BUFFER_SIZE) put_u32(bytes + off, v);
    }
    void set_u64(size_t off, uint64_t v) {
        if (off + 8 <= HEADER_BUFFER_SIZE) put_u64(bytes + off, v);
    }

    // Common prefix.
    uint16_t check() const { return u16(OFS_CHECK); }
    uint16_t header_size() const { return u16(OFS_HEADER_SIZE); }
    // Check and size bytes plus the header-size bytes.
    size_t total_size() const { return HEADER_PREFIX_SIZE + header_size(); }
    uint8_t type() const { return u8(OFS_TYPE); }
    uint16_t flags() const { return u16(OFS_FLAGS); }
    bool has_flag(uint16_t f) const { return (flags() & f) != 0; }
    // Length of the data run after the header (0 without FLAG_ADDSIZE).
    uint64_t data_size() const { return has_flag(FLAG_ADDSIZE) ? u64(OFS_DATA_SIZE) : 0; }

    bool is_main() const { return type() == BLOCK_MAIN; }
    bool is_file() const { return type() == BLOCK_FILE64; } // widened
    bool is_recovery() const {
        return type() == BLOCK_RECOVERY64 || type() == BLOCK_RECOVERY2;
    } // widened

    // Main header.
    uint8_t version_extract() const { return u8(OFS_MAIN_VERSION_EXTRACT); }
    uint8_t version_created() const { return u8(OFS_MAIN_VERSION_CREATED); }
    uint8_t host() const { return u8(OFS_MAIN_HOST); }
    uint8_t volume_number() const { return u8(OFS_MAIN_VOLUME); }
    uint32_t creation_time() const { return u32(OFS_MAIN_TIME); }
    uint16_t av_check1() const { return u16(OFS_MAIN_AV_CHECK1); }
    uint16_t av_check2() const { return u16(OFS_MAIN_AV_CHECK2); }
    uint8_t av_length() const { return u8(OFS_MAIN_AV_LENGTH); }
    std::string_view av_text() const;

    // File header.
    uint64_t packed_size() const { return u64(OFS_FILE_PACKED); }
    uint64_t unpacked_size() const { return u64(OFS_FILE_UNPACKED); }
    uint32_t file_time() const { return u32(OFS_FILE_TIME); }
    uint32_t attributes() const { return u32(OFS_FILE_ATTRIBUTES); }
    uint32_t file_crc() const { return u32(OFS_FILE_CRC); }
    uint8_t technique() const { return u8(OFS_FILE_TECHNIQUE); }
    uint8_t level() const { return u8(OFS_FILE_LEVEL); }
    uint16_t parameter() const { return u16(OFS_FILE_PARAMETER); }
    // Dictionary exponent (parameter bits 0-3 plus 10).
    int dictionary_exponent() const { return (parameter() & 0x0F) + 10; }
    uint16_t name_length() const { return u16(OFS_FILE_NAME_LENGTH); }
    bool is_directory() const { return (attributes() & ATTR_DIRECTORY) != 0; }
    // The stored name, at most MAX_STORED_NAME bytes of it.
    std::string_view name() const;

    // Recovery record.
    uint64_t recovery_length() const { return u64(OFS_RECOVERY_LENGTH); }
    uint64_t protected_length() const { return u64(OFS_RECOVERY_PROTECTED); }

    // The coded comment of a main or file header (empty without FLAG_COMMENT), at most
    // MAX_CODED_COMMENT bytes.
    std::span<const uint8_t> comment() const;
};

// ---- Checks, widening, narrowing --------------------------------------------------------

// Low 16 bits of the CRC register over `header_size` bytes from offset 4 of `block`.
uint16_t compute_header_check(const uint8_t* block, size_t header_size);
// The stored check equals the computed one (header size above MAX_HEADER_SIZE: false).
bool header_check_matches(const BlockHeader& h);

enum HeaderStatus : int {
    HEADER_OK = 0,
    HEADER_BAD_CHECK = 1,  // check mismatch; the header was still widened (layout was sound)
    HEADER_BAD_LAYOUT = 2, // size above 32779, or the fields do not fit the size; not widened
};

// Tests a header as read, before widening: the size limit, and for each type that the header
// size holds the fixed fields (main 27, file 31 or 39, recovery 28, 36 or 34) and that
// FLAG_64BIT agrees with the type (types 1 and 2 without it, 3, 4 and 5 with it).
bool raw_layout_ok(const BlockHeader& h);
// Widens in place (types 1 -> 3, 2 -> 4; any other block with FLAG_ADDSIZE and without
// FLAG_64BIT gets a 64-bit size field); sets FLAG_64BIT. Call only when raw_layout_ok.
void widen_header(BlockHeader& h);
// Tests a widened header: the authenticity text, name and comment lengths lie inside the
// header size.
bool widened_fields_fit(const BlockHeader& h);
// All of it, in order: layout, check (against the header as read), widening, field lengths.
HeaderStatus verify_and_widen(BlockHeader& h);

enum HeaderReadStatus : int {
    HEADER_READ_OK = 0,    // prefix and header read as stored (not yet verified)
    HEADER_READ_END = 1,   // the file ends at the offset (no byte there)
    HEADER_READ_SHORT = 2, // a read error, a size field above MAX_HEADER_SIZE, or the file ends
                           // inside the header
};

// Reads the block header stored at `offset` into `h`: the four-byte prefix, then the header
// size it gives (the rest of `h` is left as it was; verify_and_widen comes next).
HeaderReadStatus read_block_header_at(int fd, uint64_t offset, BlockHeader& h);
// The same through `view`: the archive as committed (format/journal.h), as readers see it
// while a change is under way or after one was cut short.
class CommittedView;
HeaderReadStatus read_block_header_at(const CommittedView& view, int fd, uint64_t offset,
                                      BlockHeader& h);
// The same through a window of the committed archive that is read a few KiB at a time, for a
// pass over many headers: the headers of small entries lie close together, and each of them
// then costs no read of its own.
class HeaderWindow {
  public:
    HeaderWindow(const CommittedView& view, int fd) : view_(view), fd_(fd) {}
    // As CommittedView::read_at: the count (short at the end) or -1 on an error.
    ptrdiff_t read_at(uint8_t* out, size_t n, uint64_t offset);

  private:
    static constexpr size_t SIZE = 8192;
    const CommittedView& view_;
    int fd_;
    uint8_t data_[SIZE];
    uint64_t start_ = 0;
    size_t valid_ = 0;
};
HeaderReadStatus read_block_header_at(HeaderWindow& window, uint64_t offset, BlockHeader& h);

// Turns a 64-bit header into the bytes that go into the archive: type 3 with FLAG_ADDSIZE and
// an unpacked size of at most 0xF0000000 (and a packed size that fits 32 bits) becomes type 1;
// type 4 with FLAG_ADDSIZE and a protected length of at most 0xFFF00000 (and a data length
// that fits 32 bits) becomes type 2; everything else (type 5 always) is written as it is. The
// header check is computed last, over the bytes as written. `out` must hold
// h.total_size() bytes; returns the number of bytes written.
size_t narrow_header(const BlockHeader& h, uint8_t* out);
std::vector<uint8_t> narrow_header(const BlockHeader& h);

// ---- Building headers (writer side) -------------------------------------------------------

// Clears the buffer and sets type, flags and header size.
void init_header(BlockHeader& h, uint8_t type, uint16_t flags, uint16_t header_size);

struct MainHeaderFields {
    uint16_t flags = 0; // MAIN_* bits; FLAG_COMMENT is set from `comment`
    uint8_t version_extract = 20;
    uint8_t version_created = 20;
    uint8_t host = HOST_LINUX;
    uint8_t volume_number = 0;
    uint32_t creation_time = 0;
    std::string av_text;          // at most MAX_AV_TEXT bytes
    std::vector<uint8_t> comment; // coded comment; empty = none
};
// Builds a main header with the signature and both authenticity check values (computed for
// every archive, also with an empty text). False when the text or comment is too long.
bool build_main_header(const MainHeaderFields& f, BlockHeader& h);

struct FileHeaderFields {
    uint16_t flags = 0; // FILE_* bits; FLAG_ADDSIZE, FLAG_64BIT and FLAG_COMMENT are set here
    uint64_t packed_size = 0;
    uint64_t unpacked_size = 0;
    uint32_t time = 0;
    uint32_t attributes = 0;
    uint32_t crc = 0;
    uint8_t technique = 0;
    uint8_t level = 0;
    uint16_t parameter = 0;
    std::string name;             // stored name, "\" as separator
    std::vector<uint8_t> comment; // coded comment; empty = none
};
// Builds a type 3 header with FLAG_ADDSIZE and FLAG_64BIT. False when name and comment do
// not fit the header size limit.
bool build_file_header(const FileHeaderFields& f, BlockHeader& h);

// ---- Texts --------------------------------------------------------------------------------

// The seven signature bytes, assembled at run time (the program carries no copy of them as
// one piece, so the extractor never finds a false archive in its own file).
const uint8_t* archive_signature();
// True when the 7 bytes at `p` are the signature.
bool is_signature(const uint8_t* p);

// Host system text for a code ("Unknown" for 13 and above).
const char* host_name(unsigned code);
// "%d.%d" of (value / 10, value mod 10) for a header version byte.
std::string version_text(unsigned value);
// The properties' form of a version byte: (value / 10) shl 8 OR (value mod 10).
inline uint16_t packed_version(uint8_t value) {
    return uint16_t(((value / 10) << 8) | (value % 10));
}
// "%d.%d" of a packed version.
std::string packed_version_text(uint16_t packed);
