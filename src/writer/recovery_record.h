// Writing the recovery record: a block at the end of an archive whose data run holds a 16-bit
// check per sector of the protected area (from the archive start up to the record) followed
// by XOR parity over those sectors. Type 4 (narrowed to type 2 when small) has one parity
// slot of one sector; type 5, used when the archive needs version 2.0 to extract, spreads
// the parity over a power-of-two number of slots of 512 or more bytes.
#pragma once

#include "format/recovery_search.h"

#include <cstdint>

class ArchiveWriter;

// Writes the record at the writer's current output position: the placeholder header through
// write_block_header, then the checks and the parity through write. The header is completed
// by the writer (next header or finish_archive). False with the error set on failure.
bool write_recovery_record(ArchiveWriter& w);
