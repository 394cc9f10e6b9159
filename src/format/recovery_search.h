// Reading a recovery record: its sizes for a protected length, the checks on a header found
// in a damaged file, and the search for the record from the end of the file.
//
// Sizes, from the protected length L: parity size P = base shl b (base 1024 above 65535 bytes,
// else 512; b = bit length of L / 262144), at most 1 MiB. Type 4 (or its 32-bit form, type 2)
// has one parity slot of one sector of P bytes; type 5 has sectors of the smallest power of
// two from 512 for which L / S is at most 524288, and P / S slots. The data run holds one u16
// check per sector and then the P parity bytes.
//
// A header found by the search is used only when every field agrees with these rules, with
// itself and with the file: the exact header size of its type, the flags, a protected length
// that starts inside the file, the sector size, slot count and parity size the rules give
// for it, a data run of exactly 2 * sectors + P bytes that ends inside the file. So a hostile
// or damaged record is "no usable record": nothing it says is allocated or trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Sizes of a record for a protected length.
struct RecoveryLayout {
    uint64_t parity_size = 0; // P
    uint64_t sector_size = 0; // S
    uint64_t slots = 1;       // P / S
    uint64_t sectors = 0;     // ceil(L / S)
};

// `type5` selects the multi-slot layout (BLOCK_RECOVERY2).
RecoveryLayout recovery_layout(uint64_t protected_length, bool type5);

// A record found in a file, its fields checked.
struct RecoveryRecordInfo {
    uint64_t position = 0;    // file offset of the header
    size_t header_length = 0; // header bytes as stored (check and size included)
    uint8_t type = 0;         // 2, 4 or 5 as stored
    uint64_t data_length = 0; // checks and parity
    uint64_t protected_length = 0;
    uint64_t area_start = 0; // position - protected_length
    RecoveryLayout layout;
    uint16_t parity_check = 0; // types 2 and 4: low half of the CRC register over the parity
    bool has_parity_check = false;

    uint64_t data_start() const { return position + header_length; }
    uint64_t end() const { return data_start() + data_length; }
    bool type5() const { return type == 5; }
};

// Tests the `avail` bytes at `p` (file offset `position` of a file of `file_size` bytes) as
// a recovery record header: type byte, signature, header check, then every field (see the
// file comment). True with `out` filled when the record is usable.
bool parse_recovery_header(const uint8_t* p, size_t avail, uint64_t position, uint64_t file_size,
                           RecoveryRecordInfo& out);

// How far back from the end of a file of `file_size` bytes the search goes: the largest
// record any protected length up to the file size can have (checks and parity) plus its
// header, at least 128 KiB.
uint64_t recovery_search_reach(uint64_t file_size);

enum RecoverySearchResult : int {
    RECOVERY_FOUND = 0,
    RECOVERY_NOT_FOUND = 1,
    RECOVERY_SEARCH_BREAK = 2, // `keep_going` said stop
    RECOVERY_SEARCH_READ_ERROR = 3,
};

// Reads up to `n` bytes at `offset` of the file; the count (short at the end) or -1.
using RecoveryReadAt = std::function<ptrdiff_t(uint8_t* out, size_t n, uint64_t offset)>;

// Searches the file from its end backwards, window by window (32 KiB windows that overlap by
// 64 bytes, so every header lies whole in one of them), testing every offset from the last
// byte down; the usable record nearest the end is taken (a candidate that fails its checks
// is passed over). `keep_going` is called with the bytes searched so far once per window
// (the progress display and the break test); it returns false to stop.
RecoverySearchResult find_recovery_record(const RecoveryReadAt& read, uint64_t file_size,
                                          RecoveryRecordInfo& out,
                                          const std::function<bool(uint64_t)>& keep_going = {});
