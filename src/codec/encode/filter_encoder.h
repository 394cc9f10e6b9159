// The EXE and DELTA filters, encoding direction: the inverse of codec/decode/block_filters.
//
// EXE: each call (0xE8) operand is made absolute by adding the opcode's file offset (32 bits
// with the EXE flag set, else 16 bits); each jump (0xE9) operand takes the offset's low 16
// bits. Repeated calls of one routine then read alike.
//
// DELTA: a block is cut into D interleaved columns (positions j, j+D, j+2D, ... for column
// j), written column after column, each byte replaced by its difference to the byte before
// it in that order. The running byte `last` carries from block to block within a file.
#pragma once

#include <cstddef>
#include <cstdint>

// Filters buffer[0..n) in place; `position` is the file offset of buffer[0]. An opcode among
// the last 4 bytes is left as it is, as the decoder leaves it (blocks are cut so that none
// lies there).
void exe_encode(uint8_t* buffer, size_t n, uint64_t position, uint8_t exe_flag);

// Writes the filtered form of in[0..n) with distance d (>= 1) to out.
void delta_encode(const uint8_t* in, size_t n, uint32_t d, uint8_t& last, uint8_t* out);
