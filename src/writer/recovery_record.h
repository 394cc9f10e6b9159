// Writing the recovery record: a block at the end of an archive whose data run holds a 16-bit
// check per sector of the protected area (from the archive start up to the record) followed
// by XOR parity over those sectors. Type 4 (narrowed to type 2 when small) has one parity
// slot of one sector; type 5, used when the archive needs version 2.0 to extract, spreads
// the parity over a power-of-two number of slots of 512 or more bytes.
#pragma once

#include <cstdint>

class ArchiveWriter;

// Sizes of a record for a protected length.
struct RecoveryLayout {
    uint64_t parity_size = 0; // P
    uint64_t sector_size = 0; // S
    uint64_t slots = 1;       // P / S
    uint64_t sectors = 0;     // ceil(L / S)
};

// `type5` selects the multi-slot layout (BLOCK_RECOVERY2).
RecoveryLayout recovery_layout(uint64_t protected_length, bool type5);

// Writes the record at the writer's current output position: the placeholder header through
// write_block_header, then the checks and the parity through write. The header is completed
// by the writer (next header or finish_archive). False with the error set on failure.
bool write_recovery_record(ArchiveWriter& w);
