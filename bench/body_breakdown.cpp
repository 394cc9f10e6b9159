// Reads LZ77 bodies back with the decoder's table reader and counts the bits of each class.
#include "body_breakdown.h"

#include "codec/decode/huffman.h"
#include "codec/decode/lz_format.h"

#include <cstdio>

// Parses each body the way a decoder would but keeps only the bit positions: the cost of an item
// is the reader's position after it minus the position before it. add_body_breakdown adds to the
// totals already in `out`, so one BodyBreakdown can gather many bodies, and print_body_breakdown
// then turns the sums into bytes. A body that fails to parse clears `ok`, which is not set again
// here, and the bits counted up to that point stay in the sums.
void add_body_breakdown(const uint8_t* body, size_t size, BodyBreakdown& out) {
    BitReader in;
    in.start_memory(body, size);
    const uint64_t total = uint64_t(size) * 8;
    // Being static, the tables are shared by all calls, so two calls must not run at the same
    // time.
    static HuffmanTable main_table, length_table; // large: kept off the stack
    main_table.configure(MAIN_SYMBOLS, MAIN_LAST_LIMIT, MAIN_TABLE_BITS);
    length_table.configure(LENGTH_SYMBOLS, LENGTH_LAST_LIMIT, LENGTH_TABLE_BITS);
    out.bodies++;
    // A body ends with fewer than 32 padding bits, and a block takes more than 32 (two sets
    // of at least 25 bits and the count), so fewer than 32 bits after a block are padding.
    while (total - in.bits_consumed() >= 32 && !in.exhausted()) {
        uint64_t at = in.bits_consumed();
        if (!read_code_lengths(in, main_table)) {
            out.ok = false;
            return;
        }
        out.main_table += in.bits_consumed() - at;
        at = in.bits_consumed();
        if (!read_code_lengths(in, length_table)) {
            out.ok = false;
            return;
        }
        out.length_table += in.bits_consumed() - at;
        const int n = int(in.read_bits(BLOCK_COUNT_BITS));
        out.counts += BLOCK_COUNT_BITS;
        out.blocks++;
        for (int k = 0; k < n; k++) {
            at = in.bits_consumed();
            const int s = decode_symbol(in, main_table);
            const uint64_t code = in.bits_consumed() - at;
            // The order of the symbol ranges decides the class: literals first, then matches, then
            // the mode switch; a higher symbol ends the reading as a failure.
            if (s < SYM_FIRST_RECENT) {
                out.literals += code;
                out.literal_count++;
            } else if (s < SYM_MODE_SWITCH) {
                out.match_symbols += code;
                out.match_count++;
                // The extra bits stand between the main code and the length code, so they must be
                // skipped before the length is decoded.
                const int e = distance_extra_bits(s);
                if (e) in.skip_bits(e);
                out.extra += uint64_t(e);
                at = in.bits_consumed();
                decode_symbol(in, length_table);
                out.lengths += in.bits_consumed() - at;
            } else if (s == SYM_MODE_SWITCH) {
                const int mode = int(in.read_bits(MODE_BITS));
                // `f` includes the mode bits already read, so only the rest is skipped, while the
                // whole of `f` is charged to the modes.
                int f = MODE_BITS;
                if (mode == MODE_DELTA) f += DELTA_DISTANCE_BITS + DELTA_LENGTH_BITS;
                if (mode == MODE_EXE) f += EXE_FLAG_BITS;
                if (f > MODE_BITS) in.skip_bits(f - MODE_BITS);
                out.modes += code + uint64_t(f);
            } else {
                out.ok = false;
                return;
            }
        }
        // The last block of a body: what is left is shorter than a word.
        if (total - in.bits_consumed() < 32) break;
    }
    // `total` is unsigned, so without this check a body read beyond its end would wrap the padding
    // to a huge number.
    if (in.bits_consumed() > total) {
        out.ok = false;
        return;
    }
    out.padding += total - in.bits_consumed();
}

void print_body_breakdown(const BodyBreakdown& b) {
    // With no bodies the divisor is 1, which avoids 0/0 in the last column.
    const double n = b.bodies ? double(b.bodies) : 1.0;
    auto line = [&](const char* name, uint64_t bits) {
        std::printf("    %-18s %12.1f bytes  %8.2f bytes per body\n", name, double(bits) / 8.0,
                    double(bits) / 8.0 / n);
    };
    std::printf("  %llu bodies, %llu blocks, %llu literals, %llu matches%s\n",
                (unsigned long long)b.bodies, (unsigned long long)b.blocks,
                (unsigned long long)b.literal_count, (unsigned long long)b.match_count,
                b.ok ? "" : "  (SOME BODIES NOT READ)");
    line("main table", b.main_table);
    line("length table", b.length_table);
    line("symbol counts", b.counts);
    line("literals", b.literals);
    line("match symbols", b.match_symbols);
    line("distance bits", b.extra);
    line("length symbols", b.lengths);
    line("mode switches", b.modes);
    line("padding", b.padding);
    line("total", b.main_table + b.length_table + b.counts + b.literals + b.match_symbols +
                      b.extra + b.lengths + b.modes + b.padding);
}
