// Where the bits of LZ77 file bodies go: the bodies are read back symbol by symbol (no
// output is produced) and every bit is put into one class: the main and length code-length
// sets, the block symbol counts, literals, match symbols, distance extra bits, length
// symbols, mode switches and the padding at the end of each body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct BodyBreakdown {
    uint64_t bodies = 0;
    uint64_t blocks = 0;
    uint64_t main_table = 0; // bits of the main code-length sets
    uint64_t length_table = 0;
    uint64_t counts = 0; // the 15-bit symbol counts
    uint64_t literals = 0;
    uint64_t literal_count = 0;
    uint64_t match_symbols = 0; // main codes of matches (recent and new distances)
    uint64_t match_count = 0;
    uint64_t extra = 0; // distance extra bits
    uint64_t lengths = 0;
    uint64_t modes = 0; // mode-switch codes and fields
    uint64_t padding = 0;
    bool ok = true; // false when a body could not be read as a plain LZ77 stream
};

// Adds the bits of one TECH_LZ77 body to `out`.
void add_body_breakdown(const uint8_t* body, size_t size, BodyBreakdown& out);
// Prints `b` per body in bytes, one class per line.
void print_body_breakdown(const BodyBreakdown& b);
