// Huffman tables: the fixed ordering of code lengths, building the one-lookup decode table,
// and reading a transmitted code-length set.
#include "codec/decode/huffman.h"

#include <algorithm>

namespace {

inline void swap_pair(uint16_t* key, uint16_t* sym, int a, int b) {
    std::swap(key[a], key[b]);
    std::swap(sym[a], sym[b]);
}

// One range of the quicksort: a Hoare partition around the last key, then the left part by
// recursion and the right part by looping; ranges of two entries are ordered by one compare.
void order_range(uint16_t* key, uint16_t* sym, int lo, int hi) {
    for (;;) {
        const uint16_t pivot = key[hi];
        int i = lo;
        int j = hi;
        do {
            while (key[i] > pivot) i++;
            while (key[j] < pivot) j--;
            if (j >= i) {
                swap_pair(key, sym, i, j);
                i++;
                j--;
            }
        } while (i < j);
        if (lo < j) {
            if (lo < j - 1) {
                order_range(key, sym, lo, j);
            } else if (key[j] > key[lo]) {
                swap_pair(key, sym, lo, j);
            }
        }
        if (i < hi) {
            if (i < hi - 1) {
                lo = i;
                continue;
            }
            if (key[i] < key[hi]) swap_pair(key, sym, i, hi);
        }
        return;
    }
}

void mark_corrupt(HuffmanTable& table) {
    std::fill_n(table.entry, size_t(1) << table.bits, HUFFMAN_CORRUPT_ENTRY);
}

} // namespace

void order_code_lengths(uint16_t* key, uint16_t* sym, int last) {
    if (last > 0) order_range(key, sym, 0, last);
}

bool build_decode_table(HuffmanTable& table, int last) {
    const int w = table.bits;
    const uint32_t full = uint32_t(1) << w;
    uint16_t key[MAX_CODE_SYMBOLS];
    uint16_t sym[MAX_CODE_SYMBOLS];
    int used = 0;
    for (int i = 0; i <= last; i++) {
        key[i] = table.length[i];
        sym[i] = uint16_t(i);
        if (key[i] > w) {
            mark_corrupt(table);
            return false;
        }
        if (key[i]) used++;
    }
    order_code_lengths(key, sym, last);

    uint32_t p = 0;
    if (used < 2) {
        // The first symbol of the order covers 2^(W-L) entries (all when unused) and is
        // decoded with one bit.
        uint32_t d = full >> key[0];
        std::fill_n(table.entry, d, uint16_t(sym[0] << 4 | 1));
        p = d;
    } else {
        // Shortest codes first; each takes the next 2^(W-L) entries.
        for (int k = used - 1; k >= 0; k--) {
            uint32_t d = full >> key[k];
            if (p + d > full) {
                mark_corrupt(table);
                return false;
            }
            std::fill_n(table.entry + p, d, uint16_t(sym[k] << 4 | key[k]));
            p += d;
        }
    }
    std::fill(table.entry + p, table.entry + full, HUFFMAN_CORRUPT_ENTRY);
    return true;
}

bool read_code_lengths(BitReader& reader, HuffmanTable& table) {
    std::fill_n(table.length, table.limit + 1, uint16_t(0));
    int last = int(reader.read_bits(9));
    if (last > table.limit) last = table.limit;
    const int lower = int(reader.read_bits(4));
    const int u = int(reader.read_bits(4));

    HuffmanTable width;
    width.configure(u + 1, u, WIDTH_TABLE_BITS);
    for (int s = 0; s <= u; s++) width.length[s] = uint16_t(reader.read_bits(3));
    if (!build_decode_table(width, u)) {
        mark_corrupt(table);
        return false;
    }

    // Raw values: width symbols below U, or U followed by a 4-bit count of 4..19 zeros.
    uint8_t raw[MAX_CODE_SYMBOLS];
    int i = 0;
    while (i <= last) {
        int s = decode_symbol(reader, width);
        if (s < u) {
            raw[i++] = uint8_t(s);
        } else if (s == u) {
            int run = int(reader.read_bits(4)) + 4;
            while (run-- > 0 && i <= last) raw[i++] = 0;
        } else {
            mark_corrupt(table);
            return false;
        }
    }
    if (u > 0) {
        for (int k = 1; k <= last; k++) raw[k] = uint8_t((raw[k - 1] + raw[k]) % u);
    }
    for (int k = 0; k <= last; k++) {
        table.length[k] = raw[k] ? uint16_t(raw[k] + lower) : 0;
    }
    return build_decode_table(table, last);
}
