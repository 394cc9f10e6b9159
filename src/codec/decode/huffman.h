// Huffman tables of the compressed stream, shared by the decoder and the encoder.
//
// A code is transmitted as a code-length set: LAST (9 bits), LOWER (4 bits), U (4 bits), the
// U+1 three-bit lengths of a small "width" code, then the raw values R[0..LAST] in the width
// code (symbol U = a run of 4..19 zeros followed by a 4-bit count), delta-coded modulo U.
// Code lengths are R + LOWER (0 stays 0).
//
// Canonical codes follow the order left by `order_code_lengths`, a fixed non-stable quicksort
// by falling length. The encoder assigns codes from the same order, so both halves must call
// this one function: which of two equal-length symbols gets the smaller code is decided by
// its exact steps. The shortest code (last used position of the order) gets code 0.
//
// Decoding is one lookup of W bits: each of the 2^W entries holds the symbol and the length
// to consume. The table is filled by one walk over that order, shortest codes first, while it
// has room: the codes of an over-subscribed set that find no room are ignored, and entries no
// code covers decode symbol 0 (consuming symbol 0's code length, possibly none). Only a code
// longer than the table that the walk reaches is refused.
#pragma once

#include "codec/decode/bit_reader.h"

#include <cstdint>

// ---- Alphabets ----------------------------------------------------------------------------

inline constexpr int MAIN_SYMBOLS = 284; // LZ77 main symbols and compressed comments
inline constexpr int MAIN_TABLE_BITS = 11;
inline constexpr int MAIN_LAST_LIMIT = 284; // largest LAST taken for the main/comment tables
inline constexpr int LENGTH_SYMBOLS = 256;  // LZ77 match lengths
inline constexpr int LENGTH_TABLE_BITS = 11;
inline constexpr int LENGTH_LAST_LIMIT = 255;
inline constexpr int SOUND_SYMBOLS = 289; // SOUND residuals
inline constexpr int SOUND_TABLE_BITS = 10;
inline constexpr int SOUND_LAST_LIMIT = 289;
inline constexpr int WIDTH_SYMBOLS = 16; // the width code carries U+1 <= 16 lengths
inline constexpr int WIDTH_TABLE_BITS = 7;

inline constexpr int MAX_TABLE_BITS = 11;
// Room for lengths 0..LAST at the largest limit (a set may name one symbol above the alphabet).
inline constexpr int MAX_CODE_SYMBOLS = 290;
// Runs of one decode table: one per used symbol and one for the entries no code covers.
inline constexpr int MAX_CODE_RUNS = MAX_CODE_SYMBOLS + 1;

// ---- Decode tables ------------------------------------------------------------------------

// A decode entry is (symbol << 4) | length. This entry (symbol 4095, length 0) fills the
// table of a refused set; decoding it yields CORRUPT_SYMBOL.
inline constexpr uint16_t HUFFMAN_CORRUPT_ENTRY = 0xFFF0;
inline constexpr int CORRUPT_SYMBOL = 0xFFF;

struct HuffmanTable {
    int size = 0;  // alphabet size N
    int limit = 0; // largest LAST a code-length set may give
    int bits = 0;  // lookup width W (at most MAX_TABLE_BITS)
    // Code length of each symbol as transmitted (0 = unused), symbols 0..limit.
    uint16_t length[MAX_CODE_SYMBOLS] = {};
    uint16_t entry[1 << MAX_TABLE_BITS] = {};

    void configure(int alphabet_size, int last_limit, int lookup_bits) {
        size = alphabet_size;
        limit = last_limit;
        bits = lookup_bits;
    }
};

// Sorts the parallel arrays key[0..last] (code lengths) and sym[0..last] by falling key with
// the fixed non-stable quicksort; every swap exchanges entries in both arrays. Callers set
// sym[i] = i first. Nothing is sorted when last is 0.
void order_code_lengths(uint16_t* key, uint16_t* sym, int last);

// The same order for entries (key << 16) | symbol, defined only where it matters for codes:
// the used entries (key above 0), which come first and in exactly the order above, and the
// first entry. Stretches holding only unused entries are left unordered, which makes it
// faster.
void order_used_code_lengths(uint32_t* entry, int last);

// One code of a decode table: `count` entries from `first` decode `symbol`, consuming
// `length` bits.
struct CodeRun {
    uint16_t symbol;
    uint8_t length;
    uint32_t first;
    uint32_t count;
};

// The runs of table.length[0..last] in table order, covering all 2^W entries (at most
// MAX_CODE_RUNS): the codes the walk placed, shortest first, then the entries no code covers,
// as symbol 0 with symbol 0's code length. Returns the number of runs, or -1 when the walk
// reaches a length above table.bits with room left in the table. With fewer than two used
// symbols the first symbol of the order covers 2^(W-L) entries (all when no symbol is used)
// and is decoded with one bit (symbol 0's length is then 1 if it is that symbol).
int code_runs(const HuffmanTable& table, int last, CodeRun* runs);

// Builds table.entry from table.length[0..last] (all lengths above `last` must be 0) by the
// walk of code_runs. Fails (the table is then all corrupt) when code_runs refuses the set.
bool build_decode_table(HuffmanTable& table, int last);

// Reads one code-length set for `table`'s alphabet into table.length without building the
// decode table. Returns LAST, or -1 for a refused width code.
int read_length_set(BitReader& reader, HuffmanTable& table);

// Reads one code-length set for `table`'s alphabet and builds its decode table. Fails when
// the walk refuses the code (a code longer than the table that it reaches).
bool read_code_lengths(BitReader& reader, HuffmanTable& table);

// Decodes one symbol: one lookup of table.bits bits, then an advance by its length.
// Returns CORRUPT_SYMBOL (consuming nothing) from a refused table. `Bits` is a BitReader or a
// BitReader::Local.
template <class Bits> inline int decode_symbol(Bits& reader, const HuffmanTable& table) {
    uint16_t e = table.entry[reader.peek(table.bits)];
    reader.skip_bits(e & 15);
    return e >> 4;
}
