// The end of an ELF image: the furthest of the program header table, the section header
// table, every segment's file bytes and every section's file bytes. A file longer than that
// has bytes appended.
#include "platform/program_image.h"

#include "common/little_endian.h"
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t ELF_HEADER_SIZE = 64;
constexpr uint32_t SECTION_NOBITS = 8; // SHT_NOBITS: no bytes in the file
constexpr size_t MAX_TABLE_BYTES = size_t(1) << 20;

// The furthest end of the entries of one table (program or section headers): each entry's
// file offset and size at the given positions, entries of type `skip_type` left out.
bool table_end(int fd, uint64_t offset, uint64_t count, uint64_t entry_size, size_t offset_at,
               size_t size_at, uint32_t skip_type, uint64_t& end) {
    if (count == 0) return true;
    if (entry_size < size_at + 8 || count * entry_size > MAX_TABLE_BYTES) return false;
    std::vector<uint8_t> table(size_t(count * entry_size));
    if (!read_exactly_at(fd, table.data(), table.size(), offset)) return false;
    for (uint64_t i = 0; i < count; i++) {
        const uint8_t* e = table.data() + i * entry_size;
        if (skip_type && get_u32(e + 4) == skip_type) continue;
        uint64_t at = get_u64(e + offset_at), size = get_u64(e + size_at);
        if (at + size < at) return false;
        if (at + size > end) end = at + size;
    }
    return true;
}

} // namespace

bool may_carry_appended_data(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return true;
    struct stat st {};
    uint8_t h[ELF_HEADER_SIZE];
    if (::fstat(fd.get(), &st) != 0 || !read_exactly_at(fd.get(), h, sizeof h, 0)) return true;
    // "\x7fELF", 64-bit, little-endian.
    if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || h[4] != 2 || h[5] != 1)
        return true;
    const uint64_t ph_offset = get_u64(h + 0x20), sh_offset = get_u64(h + 0x28);
    const uint64_t ph_size = get_u16(h + 0x36), ph_count = get_u16(h + 0x38);
    const uint64_t sh_size = get_u16(h + 0x3A), sh_count = get_u16(h + 0x3C);
    if (sh_offset == 0 || sh_count == 0) return true; // no section table to be sure with
    uint64_t end = ELF_HEADER_SIZE;
    if (ph_offset + ph_count * ph_size > end) end = ph_offset + ph_count * ph_size;
    if (sh_offset + sh_count * sh_size > end) end = sh_offset + sh_count * sh_size;
    // Segments: offset at 8, file size at 32; sections: offset at 24, size at 32.
    if (!table_end(fd.get(), ph_offset, ph_count, ph_size, 8, 32, 0, end)) return true;
    if (!table_end(fd.get(), sh_offset, sh_count, sh_size, 24, 32, SECTION_NOBITS, end))
        return true;
    return uint64_t(st.st_size) > end;
}
