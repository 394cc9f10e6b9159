// Comment decoding: N in 15 bits, one code-length set, then literals and predicted matches.
// Before each symbol from position 2 on, the sum of the two preceding bytes selects a table
// entry: its old value is the match source, and the current position is stored in its place.
// Every copy is bounded by the text length, so damaged input cannot write beyond N.
#include "codec/decode/comment_decoder.h"

#include "codec/decode/bit_reader.h"
#include "codec/decode/huffman.h"

#include <algorithm>
#include <cstring>
#include <memory>

size_t expand_comment(const uint8_t* coded, size_t size, char* text) {
    if (size == 0) {
        text[0] = 0;
        return 0;
    }
    BitReader reader;
    reader.start_memory(coded, std::min(size, COMMENT_CODED_MAX));
    const size_t n = reader.read_bits(15);
    uint8_t* out = reinterpret_cast<uint8_t*>(text);
    std::memset(out, 0, n + 1);

    auto table = std::make_unique<HuffmanTable>();
    table->configure(MAIN_SYMBOLS, MAIN_LAST_LIMIT, MAIN_TABLE_BITS);
    if (!read_code_lengths(reader, *table)) return n;

    uint16_t position[COMMENT_POSITION_SUMS] = {};
    size_t cand = 0;
    size_t i = 0;
    while (i < n && !reader.exhausted()) {
        if (i >= 2) {
            const int h = out[i - 1] + out[i - 2];
            cand = position[h];
            position[h] = uint16_t(i);
        }
        const int s = decode_symbol(reader, *table);
        if (s < 256) {
            out[i++] = uint8_t(s);
        } else if (s < MAX_CODE_SYMBOLS) {
            // Ascending byte copy (an overlapping match repeats its pattern), cut at N.
            const size_t len = std::min(size_t(s - 254), n - i);
            for (size_t k = 0; k < len; k++) out[i + k] = out[cand + k];
            i += len;
        } else {
            break; // not from a built table (every entry holds a symbol of the set)
        }
    }
    out[n] = 0;
    return n;
}

std::string expand_comment(const uint8_t* coded, size_t size) {
    auto text = std::make_unique<char[]>(COMMENT_BUFFER_SIZE);
    expand_comment(coded, size, text.get());
    return std::string(text.get());
}
