// Huffman tables: the fixed ordering of code lengths, building the one-lookup decode table,
// and reading a transmitted code-length set.
#include "codec/decode/huffman.h"

#include <algorithm>

namespace {

// One range of the quicksort: a Hoare partition around the last key, then the left part by
// recursion and the right part by looping; ranges of two entries are ordered by one compare.
// Each entry is (key << 16) | symbol, so that a swap moves both and a key comparison is one
// compare of the whole entry against a bound.
//
// With USED_ONLY, a right part left by a pivot of 0 is not ordered: it holds only keys 0
// (unused symbols), and ordering it moves nothing outside it, so the order of every used
// symbol, and the first entry, come out as from the full procedure.
template <bool USED_ONLY> void order_range(uint32_t* e, int lo, int hi) {
    for (;;) {
        const uint32_t pivot = e[hi] >> 16;
        const uint32_t above = pivot << 16 | 0xFFFF; // key > pivot: entry > above
        const uint32_t below = pivot << 16;          // key < pivot: entry < below
        int i = lo;
        int j = hi;
        do {
            while (e[i] > above) i++;
            while (e[j] < below) j--;
            if (j >= i) {
                std::swap(e[i], e[j]);
                i++;
                j--;
            }
        } while (i < j);
        if (lo < j) {
            if (lo < j - 1) {
                order_range<USED_ONLY>(e, lo, j);
            } else if ((e[j] >> 16) > (e[lo] >> 16)) {
                std::swap(e[lo], e[j]);
            }
        }
        if (USED_ONLY && pivot == 0) return;
        if (i < hi) {
            if (i < hi - 1) {
                lo = i;
                continue;
            }
            if ((e[i] >> 16) < (e[hi] >> 16)) std::swap(e[i], e[hi]);
        }
        return;
    }
}

void mark_corrupt(HuffmanTable& table) {
    std::fill_n(table.entry, size_t(1) << table.bits, HUFFMAN_CORRUPT_ENTRY);
}

} // namespace

void order_code_lengths(uint16_t* key, uint16_t* sym, int last) {
    if (last <= 0) return;
    uint32_t e[MAX_CODE_SYMBOLS];
    for (int i = 0; i <= last; i++) e[i] = uint32_t(key[i]) << 16 | sym[i];
    order_range<false>(e, 0, last);
    for (int i = 0; i <= last; i++) {
        key[i] = uint16_t(e[i] >> 16);
        sym[i] = uint16_t(e[i]);
    }
}

void order_used_code_lengths(uint32_t* entry, int last) {
    if (last > 0) order_range<true>(entry, 0, last);
}

namespace {

// code_runs for the lengths `length[0..last]` and lookup width `w`: the walk over the order,
// shortest codes first, while the table has room.
int runs_of(const uint16_t* length, int w, int last, CodeRun* runs) {
    const uint32_t full = uint32_t(1) << w;
    uint32_t e[MAX_CODE_SYMBOLS];
    int used = 0;
    for (int i = 0; i <= last; i++) {
        const uint32_t len = length[i];
        e[i] = len << 16 | uint32_t(i);
        if (len) used++;
    }
    // Only the used symbols' order matters here (and the first entry's, when fewer than two
    // are used).
    order_used_code_lengths(e, last);
    auto key = [&](int k) { return uint32_t(e[k] >> 16); };
    auto sym = [&](int k) { return uint16_t(e[k]); };

    uint32_t p = 0;
    int n = 0;
    // The length that an entry of symbol 0 consumes (an uncovered entry decodes symbol 0).
    uint32_t zero_length = length[0];
    if (used < 2) {
        // The first symbol of the order covers 2^(W-L) entries (all when unused) and is
        // decoded with one bit.
        if (key(0) > uint32_t(w)) return -1; // a code longer than the table
        runs[n++] = {sym(0), 1, 0, full >> key(0)};
        p = full >> key(0);
        if (sym(0) == 0) zero_length = 1;
    } else {
        // Shortest codes first; each takes the next 2^(W-L) entries. Once the table is full
        // the remaining (longer) codes of an over-subscribed set are ignored.
        for (int k = used - 1; k >= 0 && p < full; k--) {
            if (key(k) > uint32_t(w)) return -1; // a code longer than the table, with room left
            const uint32_t d = full >> key(k);
            if (p + d > full) return -1;
            runs[n++] = {sym(k), uint8_t(key(k)), p, d};
            p += d;
        }
    }
    // Entries no code covers keep symbol 0. Only a set whose codes all found room leaves
    // some, so symbol 0's length is within the table.
    if (p < full) runs[n++] = {0, uint8_t(zero_length), p, full - p};
    return n;
}

} // namespace

int code_runs(const HuffmanTable& table, int last, CodeRun* runs) {
    return runs_of(table.length, table.bits, last, runs);
}

bool build_decode_table(HuffmanTable& table, int last) {
    CodeRun runs[MAX_CODE_RUNS];
    const int n = code_runs(table, last, runs);
    if (n < 0) {
        mark_corrupt(table);
        return false;
    }
    for (int k = 0; k < n; k++) {
        std::fill_n(table.entry + runs[k].first, runs[k].count,
                    uint16_t(runs[k].symbol << 4 | runs[k].length));
    }
    return true;
}

int read_length_set(BitReader& reader, HuffmanTable& table) {
    std::fill_n(table.length, table.limit + 1, uint16_t(0));
    int last = int(reader.read_bits(9));
    if (last > table.limit) last = table.limit;
    const int lower = int(reader.read_bits(4));
    const int u = int(reader.read_bits(4));

    // The width code: a small table of its own (symbol << 4 | length per entry).
    uint16_t width_length[WIDTH_SYMBOLS];
    for (int s = 0; s <= u; s++) width_length[s] = uint16_t(reader.read_bits(3));
    CodeRun runs[WIDTH_SYMBOLS + 1];
    const int n = runs_of(width_length, WIDTH_TABLE_BITS, u, runs);
    if (n < 0) return -1;
    uint16_t width[1 << WIDTH_TABLE_BITS];
    for (int k = 0; k < n; k++) {
        std::fill_n(width + runs[k].first, runs[k].count,
                    uint16_t(runs[k].symbol << 4 | runs[k].length));
    }

    // Raw values: width symbols below U, or U followed by a 4-bit count of 4..19 zeros. Each
    // is summed with the one before modulo U as it is read (both terms are below U, so the
    // sum is at most one subtraction away; a zero repeats the one before), and stored as its
    // code length.
    const uint16_t low = uint16_t(lower);
    uint16_t* const length = table.length;
    int i = 0;
    int value = 0;
    BitReader::Local in(reader);
    while (i <= last) {
        const uint16_t e = width[in.peek(WIDTH_TABLE_BITS)];
        in.skip_bits(e & 15);
        const int s = e >> 4;
        if (s < u) {
            value += s;
            if (value >= u) value -= u;
            length[i++] = value ? uint16_t(value + low) : 0;
        } else if (s == u) {
            int run = int(in.read_bits(4)) + 4;
            const uint16_t repeated = value ? uint16_t(value + low) : 0;
            while (run-- > 0 && i <= last) length[i++] = repeated;
        } else {
            in.store();
            return -1;
        }
    }
    in.store();
    return last;
}

bool read_code_lengths(BitReader& reader, HuffmanTable& table) {
    const int last = read_length_set(reader, table);
    if (last < 0) {
        mark_corrupt(table);
        return false;
    }
    return build_decode_table(table, last);
}
