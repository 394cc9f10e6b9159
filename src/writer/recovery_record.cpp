// The recovery record writer. The protected area is read back from the output in large
// pieces; each sector's check is the low half of the CRC register over its bytes, and each
// sector (zero-padded to the full sector size) is XORed into parity slot (index mod slots).
#include "writer/recovery_record.h"

#include "common/crc.h"
#include "format/blocks.h"
#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "writer/archive_writer.h"

#include <algorithm>
#include <vector>

namespace {

// Appends a recovery block to the writer's output: a provisional header goes out first, the
// archive is read back to compute checks and parity, and both follow as the block's data. Fields
// that depend on the final length or on the parity are filled in through the pending header. A
// false result leaves the rollback to the caller, which passes it to finish_archive.
constexpr size_t READ_PIECE = 1 << 20;

} // namespace

bool write_recovery_record(ArchiveWriter& w) {
    ui().status(message(MSG_ADDING_RECOVERY_RECORD), "", false);
    // From extract version 20 the header stores 16-bit sector and slot counts plus the parity
    // size; below that it stores a 32-bit sector count and sector size.
    bool type5 = w.version_extract() >= 20;
    BlockHeader h;
    if (type5) {
        init_header(h, BLOCK_RECOVERY2, FLAG_ADDSIZE | FLAG_64BIT, RECOVERY2_SIZE);
    } else {
        init_header(h, BLOCK_RECOVERY64, FLAG_ADDSIZE | FLAG_64BIT, RECOVERY64_SIZE);
        // Known now, so that the placeholder gets its final (narrowed) length.
        h.set_u64(OFS_RECOVERY_PROTECTED, w.position() - w.archive_start());
    }
    std::copy(archive_signature(), archive_signature() + SIGNATURE_LENGTH,
              h.bytes + OFS_RECOVERY_SIGNATURE);

    bool ok = false;
    w.suspend_volume_splitting(true);
    // Runs once; each break leaves ok false yet still reaches the line that switches volume
    // splitting back on.
    do {
        if (!w.write_block_header(h)) break;
        uint64_t start = w.archive_start();
        uint64_t length = w.pending_position() - start;
        RecoveryLayout lay = recovery_layout(length, type5);
        BlockHeader& p = w.pending_header();
        p.set_u64(OFS_RECOVERY_PROTECTED, length);
        if (type5) {
            p.set_u16(OFS_RECOVERY_FIELDS, uint16_t(lay.sectors));
            p.set_u16(OFS_RECOVERY_FIELDS + 2, uint16_t(lay.slots));
            p.set_u32(OFS_RECOVERY_FIELDS + 4, uint32_t(lay.parity_size));
        } else {
            p.set_u32(OFS_RECOVERY_FIELDS, uint32_t(lay.sectors));
            p.set_u32(OFS_RECOVERY_FIELDS + 4, uint32_t(lay.sector_size));
        }

        std::vector<uint8_t> parity(size_t(lay.parity_size), 0);
        std::vector<uint8_t> checks;
        checks.reserve(size_t(lay.sectors) * 2);
        size_t sector = size_t(lay.sector_size);
        // Rounded down to whole sectors so that none straddles two reads: 3000-byte sectors give
        // 349 * 3000 = 1047000. A sector larger than READ_PIECE would round to 0, hence the max.
        size_t piece = std::max(sector, READ_PIECE / sector * sector);
        std::vector<uint8_t> buf(piece);
        uint64_t done = 0, index = 0;
        bool failed = false;
        while (done < length) {
            if (break_requested() || has_error()) {
                if (!has_error()) set_error(ERR_USER_BREAK);
                failed = true;
                break;
            }
            size_t n = size_t(std::min<uint64_t>(piece, length - done));
            if (!w.read_output(start + done, buf.data(), n)) {
                failed = true;
                break;
            }
            for (size_t off = 0; off < n; off += sector, index++) {
                size_t len = std::min(sector, n - off);
                uint16_t c = uint16_t(crc_of(buf.data() + off, len));
                checks.push_back(uint8_t(c));
                checks.push_back(uint8_t(c >> 8));
                // Neighbouring sectors land in different slots: with 4 slots, sector 5 goes to
                // slot 1 and sector 6 to slot 2.
                uint8_t* slot = parity.data() + size_t(index % lay.slots) * sector;
                const uint8_t* src = buf.data() + off;
                // Stopping at len equals zero padding, since XOR with zero changes nothing.
                for (size_t i = 0; i < len; i++) slot[i] ^= src[i];
            }
            done += n;
        }
        if (failed) break;
        if (!w.write(checks.data(), checks.size())) break;
        if (!w.write(parity.data(), parity.size())) break;
        // Possible only now, with the parity complete.
        if (!type5)
            p.set_u16(OFS_RECOVERY_FIELDS + 8, uint16_t(crc_of(parity.data(), parity.size())));
        ok = true;
    } while (false);
    w.suspend_volume_splitting(false);
    return ok;
}
