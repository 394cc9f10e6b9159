// Length-limited Huffman code lengths, canonical codes and code-length set writing.
#include "codec/encode/huffman_encoder.h"

#include <algorithm>

namespace {

// Huffman lengths of `n` leaves whose weights w[0..n-1] rise, by the two-queue method: the
// leaves and the joined nodes each come out in rising weight, so the two lightest are always
// at the heads of the queues (a leaf before a node of the same weight). depth[i] receives the
// length of leaf i. w[n] must be writable: a sentinel above every weight stands behind each
// queue, so that taking a head is chosen without a branch.
void huffman_depths(uint32_t* w, int n, uint16_t* depth) {
    constexpr uint32_t NONE = UINT32_MAX;
    uint32_t node_weight[MAX_CODE_SYMBOLS + 1];
    int16_t parent[2 * MAX_CODE_SYMBOLS]; // leaves 0..n-1, joined nodes n..2n-2
    w[n] = NONE;
    node_weight[0] = NONE;
    int leaf = 0, joined = 0;
    auto take = [&](uint32_t& weight) {
        const uint32_t lw = w[leaf], jw = node_weight[joined];
        const bool is_leaf = lw <= jw;
        const int id = is_leaf ? leaf : n + joined;
        weight = is_leaf ? lw : jw;
        leaf += is_leaf;
        joined += !is_leaf;
        return id;
    };
    for (int made = 0; made < n - 1; made++) {
        uint32_t wa, wb;
        const int a = take(wa);
        const int b = take(wb);
        node_weight[made] = wa + wb;
        node_weight[made + 1] = NONE;
        parent[a] = int16_t(n + made);
        parent[b] = int16_t(n + made);
    }
    uint16_t node_depth[MAX_CODE_SYMBOLS];
    node_depth[n - 2] = 0; // the root
    for (int k = n - 3; k >= 0; k--) node_depth[k] = uint16_t(node_depth[parent[n + k] - n] + 1);
    for (int i = 0; i < n; i++) depth[i] = uint16_t(node_depth[parent[i] - n] + 1);
}

} // namespace

int order_by_frequency(const uint32_t* freq, int last, uint16_t* sym) {
    // Frequencies of one block stay far below 65536; the clamp only keeps the order sane.
    uint32_t e[MAX_CODE_SYMBOLS];
    int used = 0;
    for (int i = 0; i <= last; i++) {
        e[i] = std::min<uint32_t>(freq[i], 0xFFFF) << 16 | uint32_t(i);
        used += freq[i] != 0;
    }
    // The used symbols as the fixed quicksort leaves them (and its first entry when none is
    // used); the unused follow by rising symbol.
    order_used_code_lengths(e, last);
    if (used == 0) {
        for (int i = 0; i <= last; i++) sym[i] = uint16_t(e[i]);
        return 0;
    }
    for (int k = 0; k < used; k++) sym[k] = uint16_t(e[k]);
    int k = used;
    for (int i = 0; i <= last && k <= last; i++) {
        sym[k] = uint16_t(i);
        k += freq[i] == 0;
    }
    return used;
}

int order_by_frequency_and_symbol(const uint32_t* freq, int last, uint16_t* sym) {
    int used = 0;
    uint32_t top = 0;
    for (int i = 0; i <= last; i++) {
        // Every symbol is written and only a used one kept: no branch per symbol.
        sym[used] = uint16_t(i);
        used += freq[i] != 0;
        top = std::max(top, freq[i]);
    }
    if (used == 0) {
        // Nothing used: the first symbol of the lengths' order stands for the set.
        uint16_t key[MAX_CODE_SYMBOLS] = {};
        for (int i = 0; i <= last; i++) sym[i] = uint16_t(i);
        order_code_lengths(key, sym, last);
        return 0;
    }
    // Frequencies of one block stay far below 65536; the clamp only keeps the order sane.
    auto count_of = [&](uint16_t s) { return std::min<uint32_t>(freq[s], 0xFFFF); };
    if (used <= 24) {
        // Few symbols: by insertion, the rising symbols kept in order among equal counts.
        for (int k = 1; k < used; k++) {
            const uint16_t x = sym[k];
            const uint32_t c = count_of(x);
            int j = k;
            for (; j > 0 && count_of(sym[j - 1]) < c; j--) sym[j] = sym[j - 1];
            sym[j] = x;
        }
    } else {
        // Many: a stable radix sort by falling count, a byte at a time (the high byte only
        // when some count needs it), so equal counts keep their rising symbols.
        uint16_t other[MAX_CODE_SYMBOLS];
        uint16_t* from = sym;
        uint16_t* to = other;
        const uint32_t clamped = std::min<uint32_t>(top, 0xFFFF);
        const int passes = clamped > 0xFF ? 2 : 1;
        for (int pass = 0; pass < passes; pass++) {
            const int shift = 8 * pass;
            // Digits 0..high occur (the high byte of a block's counts is small): only their
            // buckets are cleared and summed. Bucket high - d takes digit d.
            const int high = pass == 0 ? std::min<int>(int(clamped), 0xFF) : int(clamped >> 8);
            uint32_t start[257];
            std::fill_n(start, high + 2, 0u);
            for (int k = 0; k < used; k++) start[high + 1 - (count_of(from[k]) >> shift & 0xFF)]++;
            for (int d = 1; d <= high + 1; d++) start[d] += start[d - 1];
            for (int k = 0; k < used; k++)
                to[start[high - (count_of(from[k]) >> shift & 0xFF)]++] = from[k];
            std::swap(from, to);
        }
        if (from != sym) std::copy_n(from, used, sym);
    }
    int k = used;
    for (int i = 0; i <= last && k <= last; i++) {
        sym[k] = uint16_t(i);
        k += freq[i] == 0;
    }
    return used;
}

void build_code_lengths(const uint32_t* freq, int last, int longest, uint16_t* length) {
    uint16_t sym[MAX_CODE_SYMBOLS];
    const int used = order_by_frequency(freq, last, sym);
    build_code_lengths_ordered(freq, last, longest, sym, used, length);
}

void build_code_lengths_ordered(const uint32_t* freq, int last, int longest, const uint16_t* order,
                                int used, uint16_t* length) {
    std::fill_n(length, last + 1, uint16_t(0));
    if (used < 2) {
        length[order[0]] = 1;
        return;
    }
    // The order holds the used symbols first, by falling frequency; the queues want them
    // rising.
    uint32_t w[MAX_CODE_SYMBOLS + 1]; // and huffman_depths' sentinel
    uint16_t depth[MAX_CODE_SYMBOLS];
    for (int j = 0; j < used; j++) w[j] = std::max<uint32_t>(freq[order[used - 1 - j]], 1);
    huffman_depths(w, used, depth);
    int deepest = 0;
    for (int j = 0; j < used; j++) {
        length[order[used - 1 - j]] = depth[j];
        deepest = std::max<int>(deepest, depth[j]);
    }
    if (deepest <= longest) return;

    // Too long: count codes per length, fold the overlong ones into the longest level, then
    // move codes one level down until the code fits (Kraft sum at most 2^longest).
    uint32_t bl[2 * MAX_CODE_SYMBOLS + 1] = {};
    for (int j = 0; j < used; j++) bl[std::min<int>(depth[j], longest)]++;
    uint64_t s = 0;
    for (int l = 1; l <= longest; l++) s += uint64_t(bl[l]) << (longest - l);
    const uint64_t full = uint64_t(1) << longest;
    int l = longest - 1;
    while (s > full && l > 0) {
        if (bl[l] > 0) {
            bl[l]--;
            bl[l + 1]++;
            s -= uint64_t(1) << (longest - l - 1);
        } else {
            l--;
        }
    }
    // Hand out the new lengths, longest first, to the symbols by falling old length; of equal
    // old lengths the rarer symbol first (j counts up from the rarest). Only used symbols
    // take part.
    int start[2 * MAX_CODE_SYMBOLS + 2] = {};
    for (int j = 0; j < used; j++) start[deepest - depth[j] + 1]++;
    for (int d = 1; d <= deepest; d++) start[d] += start[d - 1];
    uint16_t by_length[MAX_CODE_SYMBOLS];
    for (int j = 0; j < used; j++) by_length[start[deepest - depth[j]]++] = uint16_t(j);
    int pos = 0;
    for (int len = longest; len >= 1; len--)
        for (uint32_t k = 0; k < bl[len]; k++)
            length[order[used - 1 - by_length[pos++]]] = uint16_t(len);
}

void assign_codes(const uint16_t* length, int last, uint16_t* code) {
    uint32_t e[MAX_CODE_SYMBOLS];
    int used = 0;
    for (int i = 0; i <= last; i++) {
        e[i] = uint32_t(length[i]) << 16 | uint32_t(i);
        code[i] = 0;
        if (length[i]) used++;
    }
    // Only the used symbols' order (and the first entry's) decides codes.
    order_used_code_lengths(e, last);
    if (used < 2) return; // the first symbol of the order: code 0, one bit
    auto key = [&](int k) { return int(e[k] >> 16); };
    uint32_t c = 0;
    int prev = key(used - 1);
    code[uint16_t(e[used - 1])] = 0;
    for (int k = used - 2; k >= 0; k--) {
        c = (c + 1) << (key(k) - prev);
        prev = key(k);
        code[uint16_t(e[k])] = uint16_t(c);
    }
}

int write_code_lengths(BitWriter& out, const uint32_t* freq, int limit, int longest,
                       HuffmanCode& code) {
    int last = limit;
    while (last > 0 && freq[last] == 0) last--;
    out.put_bits(uint32_t(last), 9);

    std::fill_n(code.length, MAX_CODE_SYMBOLS, uint16_t(0));
    std::fill_n(code.code, MAX_CODE_SYMBOLS, uint16_t(0));
    build_code_lengths(freq, last, longest, code.length);
    assign_codes(code.length, last, code.code);

    int lowest = longest;
    for (int i = 0; i <= last; i++)
        if (code.length[i] && code.length[i] < lowest) lowest = code.length[i];
    out.put_bits(uint32_t(lowest - 1), 4);

    uint16_t r[MAX_CODE_SYMBOLS];
    int top = 0;
    for (int i = 0; i <= last; i++) {
        r[i] = code.length[i] ? uint16_t(code.length[i] - lowest + 1) : 0;
        top = std::max<int>(top, r[i]);
    }
    const int u = top + 1;
    out.put_bits(uint32_t(u), 4);
    for (int i = last; i >= 1; i--) r[i] = uint16_t((r[i] + u - r[i - 1]) % u);

    // Width symbols: a raw value, or U for a run of 4..19 zeros (never reaching LAST).
    uint8_t seq[MAX_CODE_SYMBOLS];
    uint8_t run[MAX_CODE_SYMBOLS];
    int n = 0;
    uint32_t wfreq[WIDTH_SYMBOLS + 1] = {};
    for (int i = 0; i <= last;) {
        int zeros = 0;
        while (i + zeros < last && zeros < 19 && r[i + zeros] == 0) zeros++;
        if (zeros >= 4) {
            seq[n] = uint8_t(u);
            run[n++] = uint8_t(zeros - 4);
            i += zeros;
        } else {
            seq[n++] = uint8_t(r[i]);
            i++;
        }
    }
    for (int k = 0; k < n; k++) wfreq[seq[k]]++;

    uint16_t wlen[WIDTH_SYMBOLS + 1];
    uint16_t wcode[WIDTH_SYMBOLS + 1];
    build_code_lengths(wfreq, u, WIDTH_LONGEST_CODE, wlen);
    assign_codes(wlen, u, wcode);
    for (int s = 0; s <= u; s++) out.put_bits(wlen[s], 3);
    for (int k = 0; k < n; k++) {
        // A single used width symbol is transmitted with length 1 and coded as one 0-bit.
        out.put_bits(wcode[seq[k]], wlen[seq[k]]);
        if (seq[k] == u) out.put_bits(run[k], 4);
    }
    return last;
}
