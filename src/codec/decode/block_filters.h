// The EXE and DELTA filters of the v2.0 block modes, decoding direction. Both work on plain
// byte arrays; the block-mode driver of the Decompressor decides what they see.
//
// EXE: call (0xE8) and jump (0xE9) operands were made absolute by the encoder; the scan
// subtracts each opcode's file offset again (32-bit operands for 0xE8 when the EXE flag is
// set, 16-bit ones otherwise and always for 0xE9).
//
// DELTA: a block of T bytes was cut into D interleaved columns (column j holds the bytes at
// positions j, j+D, j+2D, ... of the block, ceil((T - j) / D) of them) written one after the
// other as differences to the byte before. Undoing it sums the differences with a running
// byte that carries over from block to block within a file, then reads the columns back
// row by row.
#pragma once

#include <cstddef>
#include <cstdint>

// Turns the operands of buffer[0..total) back into relative form. `base` is the file
// offset of buffer[0] (low 32 bits). Returns the offset from which bytes must be held back
// because an opcode there lacks part of its operand (total when nothing needs holding); with
// `final` (no more bytes follow) nothing is held and an incomplete operand stays as it is.
size_t exe_decode(uint8_t* buffer, size_t total, uint32_t base, uint8_t exe_flag, bool final);

// Sums the differences of (a piece of) a DELTA block from `in` into `out` (which may be
// `in`); `sum` is the running byte, carried from piece to piece.
void delta_sum_into(const uint8_t* in, uint8_t* out, size_t n, uint8_t& sum);

// Reads the D columns of a summed block of `n` bytes back row by row into `rows` (n bytes):
// rows[k * d + j] is the k-th byte of column j.
void delta_rows(const uint8_t* block, size_t n, uint32_t d, uint8_t* rows);

// Both steps in one pass: sums the differences of a whole block of `n` bytes (running byte
// `sum`, carried on) and puts the sums in row order into `rows`. The same bytes as
// delta_sum_into followed by delta_rows; the block's differences stay as they are.
void delta_sum_rows(const uint8_t* block, size_t n, uint32_t d, uint8_t* rows, uint8_t& sum);
