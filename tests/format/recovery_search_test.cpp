// The recovery record reader: the sizes for a protected length, the checks every field of a
// found header must pass (a hostile record is no record), and the search from the end of the
// file, which must reach back as far as the largest record of a 200 MB archive.
#include "format/blocks.h"
#include "format/recovery_search.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A sound record header (as stored) for protected length `L` at file offset `pos`.
std::vector<uint8_t> record_header(uint8_t type, uint64_t L) {
    // Only the RECOVERY2 type asks for the layout with several slots; the other two types get a
    // single slot, as large as the whole parity area.
    RecoveryLayout lay = recovery_layout(L, type == BLOCK_RECOVERY2);
    size_t size = type == BLOCK_RECOVERY32   ? RECOVERY32_SIZE
                  : type == BLOCK_RECOVERY64 ? RECOVERY64_SIZE
                                             : RECOVERY2_SIZE;
    // The stored size leaves out the first four bytes, which are the check at 0 and the size
    // itself at 2. The counted part therefore begins with the type byte at 4.
    std::vector<uint8_t> h(4 + size, 0);
    put_u16(h.data() + 2, uint16_t(size));
    h[4] = type;
    // The data run holds two bytes for each protected sector and then the parity. For 1000000
    // bytes in the RECOVERY2 form that is 1954 sectors, so 3908 + 4096 = 8004 bytes.
    uint64_t data = lay.sectors * 2 + lay.parity_size;
    if (type == BLOCK_RECOVERY32) {
        put_u16(h.data() + 5, FLAG_ADDSIZE);
        put_u32(h.data() + 7, uint32_t(data));
        std::memcpy(h.data() + 11, archive_signature(), 7);
        put_u32(h.data() + 18, uint32_t(L));
        put_u32(h.data() + 22, uint32_t(lay.sectors));
        put_u32(h.data() + 26, uint32_t(lay.sector_size));
    } else {
        // The data length takes eight bytes here instead of four, so the signature moves from 11
        // to 15 and the protected length from 18 to 22. That length is eight bytes wide too, which
        // puts the next field at 30.
        put_u16(h.data() + 5, FLAG_ADDSIZE | FLAG_64BIT);
        put_u64(h.data() + 7, data);
        std::memcpy(h.data() + 15, archive_signature(), 7);
        put_u64(h.data() + 22, L);
        if (type == BLOCK_RECOVERY64) {
            put_u32(h.data() + 30, uint32_t(lay.sectors));
            put_u32(h.data() + 34, uint32_t(lay.sector_size));
        } else {
            // Sector count and slot count are 16-bit fields in this form. A larger count keeps
            // only its low bits: 204800 sectors would be stored as 8192.
            put_u16(h.data() + 30, uint16_t(lay.sectors));
            put_u16(h.data() + 32, uint16_t(lay.slots));
            put_u32(h.data() + 34, uint32_t(lay.parity_size));
        }
    }
    // The check has to come last, since it is computed from the header as filled in above.
    put_u16(h.data(), compute_header_check(h.data(), size));
    return h;
}

// Makes a changed header pass its check again, so that the parser has to reject the changed field
// itself. The length comes from the vector and not from the stored size, which one of the
// mutations overwrites.
void recheck(std::vector<uint8_t>& h) {
    put_u16(h.data(), compute_header_check(h.data(), h.size() - 4));
}

// Size of header plus data run. A record placed at offset `L` therefore ends at `L` plus this
// value, which the tests use as the file size.
uint64_t record_total(uint8_t type, uint64_t L) {
    RecoveryLayout lay = recovery_layout(L, type == BLOCK_RECOVERY2);
    return record_header(type, L).size() + lay.sectors * 2 + lay.parity_size;
}

TEST(RecoveryLayout, SizesFollowTheProtectedLength) {
    // In each row the parity size is sector size times slots, for example 512 * 8 = 4096. The rows
    // 65535 and 65536 sit on either side of a step, where the single-slot parity doubles from 512
    // to 1024.
    struct Case {
        uint64_t L;
        bool type5;
        uint64_t parity, sector, slots;
    } cases[] = {
        {1000, false, 512, 512, 1},
        {65535, false, 512, 512, 1},
        {65536, false, 1024, 1024, 1},
        {1000000, true, 4096, 512, 8},
        {100ull << 20, true, 524288, 512, 1024},
        {1ull << 30, true, 0x100000, 2048, 512}, // L / 512 above 524288: larger sectors
        {1ull << 30, false, 0x100000, 0x100000, 1},
    };
    for (const Case& c : cases) {
        RecoveryLayout l = recovery_layout(c.L, c.type5);
        EXPECT_EQ(l.parity_size, c.parity) << c.L;
        EXPECT_EQ(l.sector_size, c.sector) << c.L;
        EXPECT_EQ(l.slots, c.slots) << c.L;
        // A partly filled last sector counts as a whole one: 1000 bytes in sectors of 512 give
        // (1000 + 511) / 512 = 2.
        EXPECT_EQ(l.sectors, (c.L + c.sector - 1) / c.sector) << c.L;
    }
}

TEST(RecoveryHeader, EveryFieldIsCheckedBeforeUse) {
    const uint64_t L = 1000000;
    for (uint8_t type : {BLOCK_RECOVERY32, BLOCK_RECOVERY64, BLOCK_RECOVERY2}) {
        std::vector<uint8_t> good = record_header(type, L);
        // The file ends exactly where the record ends, so a data run that is longer than it should
        // be also runs past the end of the file.
        uint64_t file = L + record_total(type, L);
        RecoveryRecordInfo r;
        ASSERT_TRUE(parse_recovery_header(good.data(), good.size(), L, file, r)) << int(type);
        // The record stands at offset `L` and protects `L` bytes, so the protected area has to
        // begin at byte 0.
        EXPECT_EQ(r.area_start, 0u);
        EXPECT_EQ(r.end(), file);

        bool wide = type != BLOCK_RECOVERY32;
        // The data length is at 7 in both header forms; the protected length moves by four bytes
        // because the field before it is wider.
        size_t ofs_len = 7, ofs_l = wide ? 22 : 18;
        struct Mutation {
            const char* what;
            std::function<void(std::vector<uint8_t>&)> change;
            bool recheck;
        } mutations[] = {
            {"check", [](std::vector<uint8_t>& h) { h[0] ^= 1; }, false},
            {"signature", [wide](std::vector<uint8_t>& h) { h[wide ? 16 : 12] ^= 1; }, true},
            {"header size", [](std::vector<uint8_t>& h) { put_u16(h.data() + 2, 200); }, true},
            {"no data flag", [](std::vector<uint8_t>& h) { h[5] &= uint8_t(~FLAG_ADDSIZE); }, true},
            {"width flag", [](std::vector<uint8_t>& h) { h[5] ^= FLAG_64BIT; }, true},
            {"protected length zero",
             [=](std::vector<uint8_t>& h) { std::memset(h.data() + ofs_l, 0, wide ? 8 : 4); },
             true},
            {"protected length before the file",
             [=](std::vector<uint8_t>& h) { put_u32(h.data() + ofs_l, uint32_t(L + 1)); }, true},
            {"data run too long",
             [=](std::vector<uint8_t>& h) { put_u32(h.data() + ofs_len, 0x7FFFFFFF); }, true},
            {"data run too short",
             [=](std::vector<uint8_t>& h) { h[ofs_len] = uint8_t(h[ofs_len] - 2); }, true},
        };
        for (const Mutation& m : mutations) {
            // Each mutation starts from a fresh copy of the good header, so a rejection can be
            // traced to that single change.
            std::vector<uint8_t> h = good;
            m.change(h);
            if (m.recheck) recheck(h);
            EXPECT_FALSE(parse_recovery_header(h.data(), h.size(), L, file, r))
                << int(type) << " " << m.what;
        }
        // Sector and slot fields that do not follow the size rule.
        std::vector<uint8_t> h = good;
        if (type == BLOCK_RECOVERY2) {
            // The size rule gives 8 slots for 1000000 bytes. Zero, too few, too many and the
            // largest 16-bit value must all be refused, even though the check is right.
            for (uint16_t slots : {0, 3, 16, 0xFFFF}) {
                h = good;
                put_u16(h.data() + 32, slots);
                recheck(h);
                EXPECT_FALSE(parse_recovery_header(h.data(), h.size(), L, file, r)) << slots;
            }
            h = good;
            put_u32(h.data() + 34, 0xFFFFFFFF); // parity size
        } else {
            // A sector of 1 GB is far larger than the 1000000 protected bytes, so it cannot be
            // what the size rule yields.
            put_u32(h.data() + (wide ? 34 : 26), 0x40000000); // sector size
        }
        recheck(h);
        EXPECT_FALSE(parse_recovery_header(h.data(), h.size(), L, file, r)) << int(type);
        // A file cut inside the record.
        EXPECT_FALSE(parse_recovery_header(good.data(), good.size(), L, file - 1, r));
        // The file is long enough here but the buffer lacks the last header byte, so the parser
        // has to respect the buffer length as well as the file size.
        EXPECT_FALSE(parse_recovery_header(good.data(), good.size() - 1, L, file, r));
    }
}

// A file of `size` bytes that is zero everywhere except for `header` at `pos`.
RecoveryReadAt sparse_file(uint64_t size, const std::vector<uint8_t>& header, uint64_t pos,
                           uint64_t* bytes_read = nullptr) {
    // The closure holds its own copy of the header, so a temporary may be passed in. `bytes_read`
    // is copied as a pointer, and the counter behind it must outlive the reader.
    return [=](uint8_t* out, size_t n, uint64_t off) -> ptrdiff_t {
        if (off >= size) return 0;
        // A read across the end of the file is cut to what is left; one that starts at or after
        // the end has already returned 0.
        n = size_t(std::min<uint64_t>(n, size - off));
        std::memset(out, 0, n);
        // The header is laid over the zeros byte by byte because a read may begin or end inside
        // it. With `pos` 1000 and `off` 1010, header byte 10 lands in `out[0]`.
        for (size_t i = 0; i < header.size(); i++)
            if (pos + i >= off && pos + i < off + n) out[pos + i - off] = header[i];
        if (bytes_read) *bytes_read += n;
        return ptrdiff_t(n);
    };
}

TEST(RecoverySearch, ReachesTheLargestRecordOfLargeArchives) {
    struct Case {
        uint64_t L;
        uint8_t type;
    } cases[] = {
        {20ull << 20, BLOCK_RECOVERY2},
        {200ull << 20, BLOCK_RECOVERY2},
        {20ull << 20, BLOCK_RECOVERY32},
        {200ull << 20, BLOCK_RECOVERY32},
        {1000, BLOCK_RECOVERY32}, // a small archive: the whole file is searched
        {(1ull << 32) + 12345, BLOCK_RECOVERY64},
    };
    // The lengths run from 1000 bytes to just over 4 GB. The last one does not fit a 32-bit length
    // field, so it is tried with the 64-bit form.
    for (const Case& c : cases) {
        std::vector<uint8_t> h = record_header(c.type, c.L);
        uint64_t size = c.L + record_total(c.type, c.L);
        RecoveryRecordInfo r;
        ASSERT_EQ(find_recovery_record(sparse_file(size, h, c.L), size, r), RECOVERY_FOUND)
            << c.L << " type " << int(c.type);
        EXPECT_EQ(r.position, c.L);
        EXPECT_EQ(r.protected_length, c.L);
        // The distance searched back from the end must cover the whole record, data run included,
        // because the header stands at its front.
        EXPECT_LE(size - r.position, recovery_search_reach(size));
    }
}

TEST(RecoverySearch, NearestUsableRecordWinsAndDamageNearTheEndIsSearched) {
    const uint64_t L = 300000;
    std::vector<uint8_t> h = record_header(BLOCK_RECOVERY2, L);
    // With 20 bytes behind it the record no longer ends at the end of the file, and the search
    // must still accept it.
    uint64_t size = L + record_total(BLOCK_RECOVERY2, L) + 20; // bytes after the record
    RecoveryRecordInfo r;
    ASSERT_EQ(find_recovery_record(sparse_file(size, h, L), size, r), RECOVERY_FOUND);
    EXPECT_EQ(r.position, L);

    // A damaged header is no record; the search stops within its reach, not at the start.
    h[20] ^= 0xFF;
    uint64_t read = 0;
    // The damaged byte 20 lies in the signature, and the check is not recomputed. The header is
    // placed 100000 bytes before the end of a 300 MB file.
    uint64_t big = 300ull << 20;
    EXPECT_EQ(find_recovery_record(sparse_file(big, h, big - 100000, &read), big, r),
              RECOVERY_NOT_FOUND);
    // The byte count may exceed the reach by up to 64 KB, but it must not grow with the size of
    // the file.
    EXPECT_LE(read, recovery_search_reach(big) + (64 << 10));

    // A break stops the search.
    EXPECT_EQ(find_recovery_record(sparse_file(big, h, 0), big, r, [](uint64_t) { return false; }),
              RECOVERY_SEARCH_BREAK);
}

} // namespace
