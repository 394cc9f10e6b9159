// One measured round trip through the codec: the files are compressed as one solid stream or
// each on its own, decoded back, and every byte is compared.
#pragma once

#include <cstdint>
#include <vector>

struct PackRun {
    std::vector<uint64_t> packed;             // body size of each file
    std::vector<std::vector<uint8_t>> bodies; // the bodies themselves
    double compress_seconds = 0;
    double decompress_seconds = 0;
    bool round_trip_ok = false;
};

// False when the compressor or decoder cannot be opened (memory). `lazy`: levels 4 and 5
// with the lazy rule instead of the optimal parse.
bool pack_run(const std::vector<const std::vector<uint8_t>*>& files, int level, int bits,
              bool solid, bool lazy, PackRun& out);
