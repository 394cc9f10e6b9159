// The 22-byte record kept for each entry of a file list and of an archive summary: DOS
// date-time, unpacked size, packed size and an attribute word. The attribute word holds the
// header's low 16 attribute bits with 0x1000 (continued from the previous volume), 0x2000
// (continued in the next volume) and 0x4000 (encrypted) added. Directories have sizes 0.
#pragma once

#include <cstdint>

// The sizes come first so that the record takes 24 bytes, not 32 (no padding between the
// fields); lists keep one per entry.
struct FileListEntry {
    uint64_t unpacked_size = 0;
    uint64_t packed_size = 0;
    uint32_t time = 0; // DOS date-time
    uint16_t attributes = 0;
};

inline constexpr uint16_t ENTRY_CONT_PREV = 0x1000;
inline constexpr uint16_t ENTRY_CONT_NEXT = 0x2000;
inline constexpr uint16_t ENTRY_ENCRYPTED = 0x4000;
