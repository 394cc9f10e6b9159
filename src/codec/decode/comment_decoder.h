// Decoding of archive and file comments. A coded comment is 15 bits of text length N, one
// code-length set for the 284-symbol main alphabet, then the symbols: 0-255 a literal byte,
// 256 and up a match of (symbol - 254) bytes. The match source is predicted: a table keyed by
// the sum of the two bytes before each symbol start remembers where that pair last ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t COMMENT_TEXT_MAX = 32767;     // longest comment text
inline constexpr size_t COMMENT_CODED_MAX = 32768;    // coded bytes a decoder looks at
inline constexpr size_t COMMENT_BUFFER_SIZE = 32768;  // text plus its terminating zero
inline constexpr int COMMENT_POSITION_SUMS = 511;     // byte-pair sums 0..510
inline constexpr uint32_t COMMENT_BIT_LIMIT = 130560; // encoder bound for items 1-3
inline constexpr int COMMENT_MAX_MATCH = 16;          // longest match the encoder makes

// Decodes `size` coded bytes (at most the first COMMENT_CODED_MAX are used) into `text`
// (COMMENT_BUFFER_SIZE bytes): the N bytes of text followed by a zero at text[N]. Returns N.
// Size 0 gives the empty comment. A refused code-length set or coded data that end early
// leave the rest of the text as zero bytes.
size_t expand_comment(const uint8_t* coded, size_t size, char* text);

// The same, returning the text up to its first zero byte.
std::string expand_comment(const uint8_t* coded, size_t size);
