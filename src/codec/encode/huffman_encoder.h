// Huffman codes on the writer side: length-limited code lengths from symbol frequencies,
// canonical code values in the order the decoder derives them (the same order_code_lengths),
// and the code-length set that carries a code in the stream.
//
// Code lengths: the used symbols are ordered by falling frequency, joined two lightest at a
// time, and, when the longest code exceeds the limit, the counts per length are moved down
// level by level until the code fits and handed out again to the symbols in order of their old
// length (of equal old lengths the rarer first).
#pragma once

#include "codec/decode/huffman.h"
#include "codec/encode/bit_writer.h"

#include <cstdint>

inline constexpr int MAIN_LONGEST_CODE = 11; // main, length and comment tables
inline constexpr int WIDTH_LONGEST_CODE = 7;

// A code for one alphabet: length and code value of each symbol 0..MAX_CODE_SYMBOLS-1.
struct HuffmanCode {
    uint16_t length[MAX_CODE_SYMBOLS] = {};
    uint16_t code[MAX_CODE_SYMBOLS] = {};
};

// Code lengths (at most `longest`) of symbols 0..last from their frequencies. With fewer than
// two used symbols the first symbol of the frequency order gets length 1, all others 0.
void build_code_lengths(const uint32_t* freq, int last, int longest, uint16_t* length);

// The two steps of build_code_lengths, for codes built from several variants of one set of
// frequencies that keep its order (every used count raised by the same amount, say):
// symbols 0..last into `sym`, the used ones first by falling frequency, the unused behind by
// rising symbol, returning the number of used symbols; then the lengths for frequencies in
// that order. Any order by falling frequency makes a valid code; which symbol of equal counts
// comes first decides only which of them gets the longer code. order_by_frequency leaves
// equal counts as the fixed quicksort of order_code_lengths does (the order build_code_lengths
// takes); order_by_frequency_and_symbol, a faster radix sort for the tables of the quick
// levels, puts them by rising symbol.
int order_by_frequency(const uint32_t* freq, int last, uint16_t* sym);
int order_by_frequency_and_symbol(const uint32_t* freq, int last, uint16_t* sym);
void build_code_lengths_ordered(const uint32_t* freq, int last, int longest, const uint16_t* order,
                                int used, uint16_t* length);

// Canonical code values of symbols 0..last from their lengths: the order of
// order_code_lengths, the shortest code (last used position) getting code 0. With fewer than
// two used symbols the first symbol of the order gets code 0 (written with one bit).
void assign_codes(const uint16_t* length, int last, uint16_t* code);

// Writes the code-length set for frequencies freq[0..limit] with codes of at most `longest`
// bits, and fills `out` with the lengths and codes of every symbol (0 above LAST). Returns LAST.
int write_code_lengths(BitWriter& out, const uint32_t* freq, int limit, int longest,
                       HuffmanCode& code);

// Writes symbol `s` of `code`.
inline void put_symbol(BitWriter& out, const HuffmanCode& code, int s) {
    out.put_bits(code.code[s], code.length[s]);
}
