// Comment encoding: tokenise with the pair-sum predictor, code with one Huffman table.
#include "codec/encode/comment_encoder.h"

#include "codec/encode/bit_writer.h"
#include "codec/encode/huffman_encoder.h"

#include <cstring>

std::vector<uint8_t> compress_comment(std::string_view text) {
    size_t n = text.size();
    const void* zero = n ? std::memchr(text.data(), 0, n) : nullptr;
    if (zero) n = size_t(static_cast<const char*>(zero) - text.data());
    if (n > COMMENT_TEXT_MAX) n = COMMENT_TEXT_MAX;
    if (n == 0) return {};
    const uint8_t* t = reinterpret_cast<const uint8_t*>(text.data());

    // Tokenise: only positions where a symbol starts enter the table.
    std::vector<uint16_t> symbols;
    symbols.reserve(n);
    // A sum not seen yet predicts position 0, a valid source because lookups start at position 2.
    uint16_t table[COMMENT_POSITION_SUMS] = {};
    uint32_t freq[MAX_CODE_SYMBOLS] = {};
    for (size_t pos = 0; pos < n;) {
        size_t len = 0;
        if (pos >= 2) {
            const int h = t[pos - 1] + t[pos - 2];
            const size_t cand = table[h];
            // The old entry is read first, so the source lies before `pos`; it may still overlap
            // the bytes being matched.
            table[h] = uint16_t(pos);
            // Keeps the comparison inside the text: with 3 bytes left, a match has at most 3.
            const size_t most = std::min<size_t>(COMMENT_MAX_MATCH, n - pos);
            while (len < most && t[cand + len] == t[pos + len]) len++;
        }
        uint16_t s;
        if (len >= 2) {
            // Matches follow the 256 literals: length 2 becomes symbol 256, length 3 symbol 257.
            s = uint16_t(254 + len);
            pos += len;
        } else {
            s = t[pos];
            pos++;
        }
        symbols.push_back(s);
        freq[s]++;
    }

    MemorySink sink;
    BitWriter out(&sink);
    out.put_bits(uint32_t(n), 15);
    HuffmanCode code;
    // Counts cover every symbol, even those the bit limit drops below.
    write_code_lengths(out, freq, MAIN_LAST_LIMIT, MAIN_LONGEST_CODE, code);
    for (uint16_t s : symbols) {
        if (out.bit_count() + code.length[s] >= COMMENT_BIT_LIMIT) break;
        put_symbol(out, code, s);
    }
    // Fill: (bits / 32 + 2) words in all.
    const uint64_t words = out.bit_count() / 32 + 2;
    // `words` is taken before this flush, from the coded bits alone: 40 bits give 40 / 32 + 2 = 3
    // words, so zeros follow up to 96 bits.
    out.flush_bits();
    while (out.bit_count() < words * 32) out.put_bits(0, 32);
    out.flush_bits();
    return std::vector<uint8_t>(sink.data(), sink.data() + sink.size());
}
