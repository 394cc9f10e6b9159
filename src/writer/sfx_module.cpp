// Reading, checking and building SFX module files (see sfx_module.h). A module file is read
// whole up to its module offset (at most 64 KiB) and its records parsed within those bytes;
// the module check is then run over the module bytes in 64 KiB pieces.
#include "writer/sfx_module.h"

#include "common/crc.h"
#include "format/blocks.h"
#include "platform/ascii_case.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A module is handled in three steps: its source is opened, its table is parsed, and its bytes are
// compared with the stored check, each step relying on what the one before filled in. The built-in
// module is first laid out in memory as a complete module file, so it goes through the same parser
// as a file on disk. The installed pointer, its size and that cached image are shared by the whole
// process, so installation has to come before the first use of "default".
constexpr size_t SFX_HEADER_SIZE = 21;
constexpr uint8_t SFX_FORMAT_VERSION = 20;
constexpr uint16_t SFX_KIND_BUILTIN = 3;
constexpr uint16_t SFX_END_MARK = 0xFFFF;
constexpr size_t SHORT_NAME_SIZE = 8;
constexpr size_t TITLE_SIZE = 22;
constexpr size_t LONG_TITLE_SIZE = 44;
constexpr size_t RECORD_FIXED = SHORT_NAME_SIZE + TITLE_SIZE + LONG_TITLE_SIZE + 2; // 76
constexpr size_t CHECK_PIECE = 65536;
constexpr size_t NAME_WIDTH_SFX = 40;

// Borrowed, not copied: the bytes must stay valid until the table has been built from them.
const uint8_t* g_builtin = nullptr;
size_t g_builtin_size = 0;
std::vector<uint8_t> g_builtin_table; // built on first use

struct Record {
    uint16_t language;
    const char* short_name;
};

// The built-in table: languages 0 to 12, all for the same command-line module.
constexpr Record kRecords[] = {
    {0, "cmdl.OS2"},  {1, "Kmdz.OS2"},  {2, "opdr.OS2"},  {3, "cmdl.OS2"}, {4, "cmdl.OS2"},
    {5, "linp.OS2"},  {6, "cmdl.OS2"},  {7, "cmdl.OS2"},  {8, "cmdl.OS2"}, {9, "cmdl.OS2"},
    {10, "cmdl.OS2"}, {11, "kmdl.OS2"}, {12, "cmdl.OS2"},
};
constexpr const char* kTitle = "OS/2 (commandline)";
constexpr const char* kDescription =
    "A 32bit commandline SFX module (without graphical user interface) for OS/2.";

// Cuts or zero-pads the text to exactly `width` bytes. A text that fills the field, such as the 8
// characters of "cmdl.OS2", gets no terminating zero.
void put_field(std::vector<uint8_t>& out, const char* text, size_t width) {
    size_t n = std::min(std::strlen(text), width);
    out.insert(out.end(), text, text + n);
    out.insert(out.end(), width - n, 0);
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Stops at the width as well as at a zero, because a full field has no terminator.
std::string field_text(const uint8_t* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n] != 0) n++;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The source bytes of a table: the built-in table, or up to 64 KiB of a module file.
struct TableSource {
    std::vector<uint8_t> head;       // the bytes before the module (at least the header)
    // Points into g_builtin_table, so a source must not be used after another module is installed.
    const uint8_t* memory = nullptr; // the whole built-in table
    size_t memory_size = 0;
    FileDescriptor file;
    uint64_t file_size = 0;
};

bool open_source(const std::string& name, TableSource& src) {
    if (equal_ignoring_case(name, "default")) {
        if (!g_builtin) return false;
        if (g_builtin_table.empty()) g_builtin_table = build_sfx_file(g_builtin, g_builtin_size);
        src.memory = g_builtin_table.data();
        src.memory_size = g_builtin_table.size();
        // The module offset is a u16, so a table ends by byte 65535 and this much of the source
        // always holds all of it.
        src.head.assign(src.memory, src.memory + std::min<size_t>(src.memory_size, 65536 + 64));
        return true;
    }
    src.file = FileDescriptor(open_read(name));
    if (!src.file.valid()) return false;
    int64_t size = file_size(src.file.get());
    if (size < 0) return false;
    src.file_size = uint64_t(size);
    src.head.resize(size_t(std::min<uint64_t>(src.file_size, 65536 + 64)));
    ptrdiff_t n = read_fully(src.file.get(), src.head.data(), src.head.size());
    return n == ptrdiff_t(src.head.size());
}

// Parses the header and the records; false on any shortfall or mismatch.
bool parse_table(const TableSource& src, int language, size_t limit, SfxDescription& out,
                 uint32_t& check) {
    const std::vector<uint8_t>& h = src.head;
    // Guarantees the fixed-offset reads below, the last of which covers bytes 17 to 20.
    if (h.size() < SFX_HEADER_SIZE) return false;
    uint16_t offset = get_u16(h.data());
    if (std::memcmp(h.data() + 2, "SFXF", 4) != 0 || h[10] != SFX_FORMAT_VERSION) return false;
    check = get_u32(h.data() + 13);
    out.module_offset = offset;
    out.module_size = get_u32(h.data() + 17);
    size_t pos = SFX_HEADER_SIZE;
    // The first record serves as the fallback, and a later one with the wanted language overwrites
    // it. In the built-in table, language 5 first yields "cmdl.OS2", then "linp.OS2"; language 99
    // keeps the first.
    bool first = true;
    for (;;) {
        if (pos + 2 > h.size()) return false;
        uint16_t lang = get_u16(h.data() + pos);
        if (lang == SFX_END_MARK) break;
        // The fixed part must lie within the head before the text length at its end can be read.
        if (pos + 4 + RECORD_FIXED > h.size()) return false;
        size_t length = get_u16(h.data() + pos + 2);
        const uint8_t* r = h.data() + pos + 4;
        size_t n = get_u16(r + SHORT_NAME_SIZE + TITLE_SIZE + LONG_TITLE_SIZE);
        // The stated length may exceed the fixed part plus text; the surplus is skipped as
        // reserved bytes, but must still lie within the head.
        if (length < RECORD_FIXED + n || pos + 4 + length > h.size()) return false;
        if (first || lang == language) {
            out.short_name = field_text(r, SHORT_NAME_SIZE);
            out.title = field_text(r + SHORT_NAME_SIZE, TITLE_SIZE);
            out.long_title = field_text(r + SHORT_NAME_SIZE + TITLE_SIZE, LONG_TITLE_SIZE);
            // The limit counts a terminator, so 545 keeps at most 544 bytes. Zero is handled apart
            // because limit - 1 would wrap around.
            size_t keep = limit > 0 ? std::min(n, limit - 1) : 0;
            out.description.assign(reinterpret_cast<const char*>(r + RECORD_FIXED), keep);
            first = false;
        }
        pos += 4 + length;
    }
    if (first) return false; // a table without any record describes nothing
    // The module lies behind the table and inside the source.
    uint64_t total = src.memory ? src.memory_size : src.file_size;
    // `pos` is at the end mark, so the module may start at pos + 2 at the earliest. The sum is
    // taken in 64 bits so that a huge size cannot wrap past the test.
    return out.module_offset >= pos + 2 && uint64_t(out.module_offset) + out.module_size <= total;
}

// Reads `n` module bytes at `pos` of the source.
bool read_module_bytes(const TableSource& src, uint64_t pos, uint8_t* buffer, size_t n) {
    // No bounds are checked here; callers rely on parse_table having placed the module inside the
    // source.
    if (src.memory) {
        std::memcpy(buffer, src.memory + pos, n);
        return true;
    }
    return seek_to(src.file.get(), pos) && read_fully(src.file.get(), buffer, n) == ptrdiff_t(n);
}

bool check_matches(const TableSource& src, const SfxDescription& d, uint32_t check) {
    // The stored check is the raw register, started at all ones and not inverted at the end.
    uint32_t crc = 0xFFFFFFFFu;
    if (src.memory) {
        crc = crc_update(crc, src.memory + d.module_offset, d.module_size);
        return crc == check;
    }
    std::vector<uint8_t> piece(CHECK_PIECE);
    uint64_t done = 0;
    // A module of 150000 bytes is read as 65536, 65536 and 18928. An empty one skips the loop and
    // matches only a check of 0xFFFFFFFF.
    while (done < d.module_size) {
        size_t n = size_t(std::min<uint64_t>(CHECK_PIECE, d.module_size - done));
        if (!read_module_bytes(src, d.module_offset + done, piece.data(), n)) return false;
        crc = crc_update(crc, piece.data(), n);
        done += n;
    }
    return crc == check;
}

} // namespace

void set_builtin_sfx_module(const uint8_t* data, size_t size) {
    g_builtin = data;
    g_builtin_size = size;
    // Drops the image of the previous module, so the next use of "default" builds a new one.
    g_builtin_table.clear();
}

std::vector<uint8_t> build_sfx_file(const uint8_t* module, size_t size) {
    std::vector<uint8_t> out(SFX_HEADER_SIZE, 0);
    std::memcpy(out.data() + 2, "SFXF", 4);
    out[10] = SFX_FORMAT_VERSION;
    put_u16(out.data() + 11, SFX_KIND_BUILTIN);
    put_u32(out.data() + 13, crc_update(0xFFFFFFFFu, module, size));
    put_u32(out.data() + 17, uint32_t(size));
    size_t text = std::strlen(kDescription);
    for (const Record& r : kRecords) {
        put16(out, r.language);
        // The length counts what follows it: 76 fixed bytes plus 75 of text give 151, so a whole
        // record takes 155.
        put16(out, uint16_t(RECORD_FIXED + text));
        put_field(out, r.short_name, SHORT_NAME_SIZE);
        put_field(out, kTitle, TITLE_SIZE);
        put_field(out, kTitle, LONG_TITLE_SIZE);
        put16(out, uint16_t(text));
        out.insert(out.end(), kDescription, kDescription + text);
    }
    put16(out, SFX_END_MARK);
    // The offset is known only now, with the table complete and the module not yet appended: 21 +
    // 13 * 155 + 2 = 2038.
    put_u16(out.data(), uint16_t(out.size()));
    out.insert(out.end(), module, module + size);
    return out;
}

bool read_sfx_table(const std::string& name, int language, SfxDescription& out,
                    size_t description_limit) {
    TableSource src;
    uint32_t check = 0;
    // Clears old results, but a failed check can still leave parsed texts here, so `out` counts
    // only when the result is true.
    out = SfxDescription{};
    return open_source(name, src) && parse_table(src, language, description_limit, out, check) &&
           check_matches(src, out, check);
}

bool load_sfx_module(const std::string& name, std::vector<uint8_t>& module) {
    TableSource src;
    SfxDescription d;
    uint32_t check = 0;
    bool ok = open_source(name, src) && parse_table(src, 0, 545, d, check);
    if (ok) {
        // parse_table has bounded this size by the length of the source. The check runs over the
        // very bytes handed to the caller, not over a separate read.
        module.resize(d.module_size);
        ok = read_module_bytes(src, d.module_offset, module.data(), module.size()) &&
             crc_update(0xFFFFFFFFu, module.data(), module.size()) == check;
    }
    if (!ok) {
        // The caller never receives bytes that failed the check.
        module.clear();
        ui().error_box(message(MSG_ERROR_READING_SFX),
                       shorten_name(visible_name(name), NAME_WIDTH_SFX));
        set_error(ERR_INVALID);
    }
    return ok;
}

bool resolve_sfx_module_name(const std::string& name, std::string& description) {
    SfxDescription d;
    if (!read_sfx_table(name, 0, d)) return false;
    description = d.description;
    return true;
}

bool make_executable(const std::string& path) {
    // The type test and the mode change both go through this descriptor, so they concern the same
    // file even if the path is replaced meanwhile.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    mode_t mode = st.st_mode & 07777;
    // Shifting the read bits right by two lands them on the execute bits: 0640 gives 0110 and
    // becomes 0750.
    return ::fchmod(fd.get(), mode | ((mode & 0444) >> 2)) == 0;
}
