// The recovery record's sizes, the checks on a found header and the search from the end of
// the file (see recovery_search.h).
#include "format/recovery_search.h"

#include "common/crc.h"
#include "format/blocks.h"

#include <algorithm>
#include <vector>

namespace {

// Finds a recovery record by scanning backwards from the end of a file, and accepts a header only
// when its sizes can be recomputed. find_recovery_record bounds the scan with
// recovery_search_reach, slides a window towards the front and hands offsets with a plausible type
// byte to parse_recovery_header. That function decodes the fields, derives the sizes again from
// the protected length through recovery_layout and rejects a mismatch. No state survives a call;
// file access and cancellation come from the caller's callbacks.
constexpr uint64_t MAX_PARITY = 0x100000;
constexpr uint64_t MAX_SECTORS_TYPE5 = 0x80000;
constexpr size_t WINDOW = 0x8000;
constexpr size_t OVERLAP = 64;            // more than the longest record header (40)
constexpr uint64_t MIN_REACH = 0x20000;   // 128 KiB
constexpr size_t LONGEST_HEADER = 4 + 36; // type 4

int bit_length(uint64_t v) {
    int n = 0;
    while (v) {
        n++;
        v >>= 1;
    }
    return n;
}

} // namespace

// For 1,000,000 bytes the base is 1024 and b is 2 (the quotient is 3), so P is 4096. Type 5 then
// gets 8 slots of 512 bytes and 1954 sectors, the other types one slot of 4096 bytes and 245
// sectors. P reaches its cap at 128 MiB.
RecoveryLayout recovery_layout(uint64_t protected_length, bool type5) {
    RecoveryLayout r;
    uint64_t base = protected_length > 0xFFFF ? 1024 : 512;
    int b = bit_length(protected_length / 0x40000);
    r.parity_size = b >= 20 ? MAX_PARITY : std::min<uint64_t>(base << b, MAX_PARITY);
    if (type5) {
        r.sector_size = 512;
        while (protected_length / r.sector_size > MAX_SECTORS_TYPE5) r.sector_size <<= 1;
        // The scheme needs at least one slot (holds for every length below 2^40 bytes).
        if (r.parity_size < r.sector_size) r.parity_size = r.sector_size;
        r.slots = r.parity_size / r.sector_size;
    } else {
        r.sector_size = r.parity_size;
        r.slots = 1;
    }
    r.sectors = (protected_length + r.sector_size - 1) / r.sector_size;
    return r;
}

bool parse_recovery_header(const uint8_t* p, size_t avail, uint64_t position, uint64_t file_size,
                           RecoveryRecordInfo& out) {
    // Covers the type byte and the fixed part; the full length is tested once the type is known.
    if (avail < 11) return false;
    uint8_t type = p[OFS_TYPE];
    size_t size;
    size_t sig;
    if (type == BLOCK_RECOVERY32) {
        size = RECOVERY32_SIZE;
        sig = 11;
    } else if (type == BLOCK_RECOVERY64) {
        size = RECOVERY64_SIZE;
        sig = 15;
    } else if (type == BLOCK_RECOVERY2) {
        size = RECOVERY2_SIZE;
        sig = 15;
    } else {
        return false;
    }
    size_t total = HEADER_PREFIX_SIZE + size;
    if (avail < total || get_u16(p + OFS_HEADER_SIZE) != size) return false;
    if (!is_signature(p + sig)) return false;
    if (compute_header_check(p, size) != get_u16(p + OFS_CHECK)) return false;

    uint16_t flags = get_u16(p + OFS_FLAGS);
    bool wide = type != BLOCK_RECOVERY32;
    if (!(flags & FLAG_ADDSIZE) || bool(flags & FLAG_64BIT) != wide) return false;

    // Filled locally and copied to `out` last, so a rejected candidate leaves the caller's record
    // untouched.
    RecoveryRecordInfo r;
    r.position = position;
    r.header_length = total;
    r.type = type;
    uint64_t sector_size = 0, slots = 1, parity = 0, sectors = 0;
    bool have_sectors = false;
    if (type == BLOCK_RECOVERY32) {
        r.data_length = get_u32(p + 7);
        r.protected_length = get_u32(p + 18);
        sectors = get_u32(p + 22);
        sector_size = get_u32(p + 26);
        r.parity_check = get_u16(p + 30);
        r.has_parity_check = have_sectors = true;
        parity = sector_size;
    } else if (type == BLOCK_RECOVERY64) {
        r.data_length = get_u64(p + 7);
        r.protected_length = get_u64(p + 22);
        sectors = get_u32(p + 30);
        sector_size = get_u32(p + 34);
        r.parity_check = get_u16(p + 38);
        r.has_parity_check = have_sectors = true;
        parity = sector_size;
    } else {
        r.data_length = get_u64(p + 7);
        r.protected_length = get_u64(p + 22);
        slots = get_u16(p + 32);
        parity = get_u32(p + 34);
        // Must precede the division below, which a zero count would break.
        if (slots == 0) return false;
        sector_size = parity / slots;
    }
    // The protected area lies inside the file, before the record.
    if (r.protected_length == 0 || r.protected_length > position) return false;
    RecoveryLayout lay = recovery_layout(r.protected_length, type == BLOCK_RECOVERY2);
    if (sector_size != lay.sector_size || slots != lay.slots || parity != lay.parity_size)
        return false;
    if (have_sectors && sectors != lay.sectors) return false;
    // No sector count is read for type 5, so this is where its sectors are checked: 1954 sectors
    // and 4096 parity bytes need 8004.
    if (r.data_length != lay.sectors * 2 + lay.parity_size) return false;
    // The first test keeps the unsigned subtraction in the second from wrapping.
    if (file_size < r.data_length || position + total > file_size - r.data_length) return false;
    r.area_start = position - r.protected_length;
    r.layout = lay;
    out = r;
    return true;
}

uint64_t recovery_search_reach(uint64_t file_size) {
    // Checks of the most sectors a type 4 or type 5 record over at most the file can have.
    uint64_t type4 = file_size / 1024 + 2;
    // The layout limit applies to a truncated quotient, so a partial last sector can add one.
    uint64_t sectors = std::max<uint64_t>(type4, MAX_SECTORS_TYPE5 + 1);
    uint64_t reach = LONGEST_HEADER + 2 * sectors + MAX_PARITY + OVERLAP;
    return std::max(reach, MIN_REACH);
}

RecoverySearchResult find_recovery_record(const RecoveryReadAt& read, uint64_t file_size,
                                          RecoveryRecordInfo& out,
                                          const std::function<bool(uint64_t)>& keep_going) {
    uint64_t reach = std::min(file_size, recovery_search_reach(file_size));
    uint64_t floor = file_size - reach; // the search ends here
    std::vector<uint8_t> buf(WINDOW);
    uint64_t untested = file_size; // offsets at and above it are tested
    uint64_t end = file_size;      // end of the next window
    while (untested > floor) {
        uint64_t start = end > WINDOW ? end - WINDOW : 0;
        ptrdiff_t got = read(buf.data(), size_t(end - start), start);
        if (got < 0) return RECOVERY_SEARCH_READ_ERROR;
        size_t len = size_t(got);
        uint64_t low = std::max(start, floor);
        // Compares before decrementing, so offset 0 is tested without the counter wrapping.
        for (uint64_t off = untested; off-- > low;) {
            size_t i = size_t(off - start);
            // Too near the window's end to hold a type byte; lower offsets may still fit, so the
            // loop goes on.
            if (i + OFS_TYPE >= len) continue;
            uint8_t t = buf[i + OFS_TYPE];
            if (t != BLOCK_RECOVERY32 && t != BLOCK_RECOVERY64 && t != BLOCK_RECOVERY2) continue;
            if (parse_recovery_header(buf.data() + i, len - i, off, file_size, out))
                return RECOVERY_FOUND;
        }
        untested = low;
        // Leaves before the callback, so `keep_going` is not asked after the last window.
        if (low == floor) break;
        // With 100,000 bytes the first window starts at 67,232 and the next ends at 67,296, so a
        // header starting at 67,231 is whole there.
        end = start + OVERLAP;
        if (keep_going && !keep_going(file_size - untested)) return RECOVERY_SEARCH_BREAK;
    }
    return RECOVERY_NOT_FOUND;
}
