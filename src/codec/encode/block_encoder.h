// The block encoder: collects the symbols of the LZ77 block modes (literals, matches, mode
// switches), counts them, and writes them as blocks: the main and length code-length sets, the
// 15-bit symbol count and the coded symbols. A block is closed when it reaches the block limit,
// which is set after each block from the number of distinct literals it coded (many distinct
// literals: longer blocks), and at the end of every LZ77 stretch. Each code is the cheapest of
// a few smoothings, table included; in a short block a match of a length used only there may
// be written as two matches of lengths the block uses anyway when that makes the block
// smaller. It owns the file body's BitWriter.
#pragma once

#include "codec/decode/lz_format.h"
#include "codec/encode/bit_writer.h"
#include "codec/encode/huffman_encoder.h"

#include <cstdint>

class BlockEncoder {
  public:
    static constexpr int MAX_MAIN = 18008;   // main symbols a block buffer holds
    static constexpr int MAX_EXTRA = 9500;   // matches and mode switches a block buffer holds
    static constexpr int START_LIMIT = 8500; // block limit at a body start and mode change

    BlockEncoder() = default;

    // Starts a file body into `sink`: fresh BitWriter, empty buffer, limit 8500.
    void begin_body(EncodedSink* sink);
    // Forgets the codes and statistics of earlier blocks (a job parsed on its own starts as
    // a fresh encoder does, whatever this one coded before).
    void reset_statistics();

    void put_literal(uint8_t byte) {
        main_[n_main_++] = byte;
        main_freq_[byte]++;
        if (n_main_ >= limit_) close_block();
    }
    // `symbol` 256..282; `value` the new distance value (ignored for recent distances);
    // `length_symbol` 0..255.
    void put_match(int symbol, uint32_t value, int length_symbol) {
        main_[n_main_++] = uint16_t(symbol);
        main_freq_[symbol]++;
        extra_byte_[n_extra_] = uint8_t(length_symbol);
        extra_value_[n_extra_++] = value;
        length_freq_[length_symbol]++;
        if (n_main_ >= limit_) close_block();
    }
    // A DELTA switch's parameter is the DELTA length (low 17 bits) | distance << 17; an EXE
    // switch's is the EXE flag.
    void put_mode_switch(int mode, uint32_t parameter);

    // Writes the pending symbols as one block (nothing when none are pending).
    void close_block();
    bool has_pending() const { return n_main_ > 0; }
    // Pads the body to a word and writes the pending words. False when the sink refused.
    bool end_file_body();

    void set_block_limit(int limit) { limit_ = limit; }
    // Quick tables (levels 1 to 3): each table tries two smoothings and rare lengths are
    // never split, so a short file's tables cost a fraction of the thorough choice's time.
    void set_quick_tables(bool on) { quick_tables_ = on; }
    int block_limit() const { return limit_; }
    BitWriter& writer() { return bits_; }
    uint64_t body_bytes() const { return bits_.flushed_bytes(); }
    bool coded_filter_block() const { return filter_block_; }

    // Codes of the last written block (for price estimates) and a count of written blocks.
    const HuffmanCode& main_code() const { return main_code_; }
    const HuffmanCode& length_code() const { return length_code_; }
    const uint32_t* last_main_freq() const { return last_main_freq_; }
    const uint32_t* last_length_freq() const { return last_length_freq_; }
    uint64_t blocks_written() const { return blocks_; }
    // Symbols pending in the current block and their frequencies so far.
    int pending_symbols() const { return n_main_; }
    const uint32_t* main_freq() const { return main_freq_; }
    const uint32_t* length_freq() const { return length_freq_; }

  private:
    static constexpr int MAX_SPLITS = 32; // matches split in one block
    // Matches of rare lengths that are better written as two (see plan_splits).
    struct Splits {
        uint32_t main_freq[MAX_CODE_SYMBOLS]; // the block's frequencies after the splits
        uint32_t length_freq[MAX_CODE_SYMBOLS];
        uint16_t into[MAX_SPLITS][2]; // the two length symbols of each split length
        int which[MAX_SPLITS];        // the length symbol split
        int added;                    // matches added by the splits
    };
    int plan_splits(Splits& sp) const;
    void apply_splits(const Splits& sp, int splits);
    void keep_statistics();
    void write_symbols();

    BitWriter bits_;
    int limit_ = START_LIMIT;
    bool quick_tables_ = false;
    int n_main_ = 0;
    int n_extra_ = 0;
    bool filter_block_ = false;
    uint64_t blocks_ = 0;
    int body_blocks_ = 0; // blocks written in this file body
    int short_run_ = 0;   // short files (one short block each) in a row
    uint16_t main_[MAX_MAIN];
    uint8_t extra_byte_[MAX_EXTRA + 1]; // one more, read past the last match (write_symbols)
    uint32_t extra_value_[MAX_EXTRA + 1];
    uint32_t main_freq_[MAX_CODE_SYMBOLS] = {};
    uint32_t length_freq_[MAX_CODE_SYMBOLS] = {};
    uint32_t last_main_freq_[MAX_CODE_SYMBOLS] = {};
    uint32_t last_length_freq_[MAX_CODE_SYMBOLS] = {};
    uint64_t history_main_[MAX_CODE_SYMBOLS] = {}; // decayed counts of recent blocks, x256
    uint64_t history_length_[MAX_CODE_SYMBOLS] = {};
    HuffmanCode main_code_;
    HuffmanCode length_code_;
};

// Block limit after a block whose literals 0..255 got `n` non-zero code lengths.
int block_limit_for_literals(int n);
