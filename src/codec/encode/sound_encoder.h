// The SoundCoder: writes SOUND blocks (modes 3..6) with the decoder's channel models
// (sound_model.h). Zero residuals are grouped into runs of up to 32: a run's symbol is
// reserved at the place where the run began, so that the decoder meets it when it starts
// decoding that run, and is filled in when the run ends; the value that ends a run goes on
// the model's third table. A block (all the mode's tables, the 15-bit symbol count, the
// symbols) is written once it holds 2000 symbols per table and no run is open. The last 4
// bytes of the stretch are coded as if the block were full, which closes every run before
// the stretch ends.
#pragma once

#include "codec/decode/sound_model.h"
#include "codec/encode/bit_writer.h"
#include "codec/encode/huffman_encoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class SoundEncoder {
  public:
    static constexpr int SYMBOLS_PER_TABLE = 2000;

    // Starts a stretch in SOUND mode `mode` (3..6): cleared models, no runs.
    void start(int mode);
    // Codes the next bytes of the stretch (the last 4 wait for more, or for end).
    void code(BitWriter& out, const uint8_t* data, size_t n);
    // Ends the stretch: codes the held bytes, and with `to_mode` >= 0 writes the mode switch
    // (symbol 288, then after the block the 8-bit mode and its parameter: for DELTA the
    // length | distance << 17, for EXE the flag). At the file's end `to_mode` is -1.
    void end(BitWriter& out, int to_mode, uint32_t parameter);

    const SoundModel& model(int c) const { return models_[c]; }

  private:
    void code_byte(BitWriter& out, uint8_t b, bool full);
    void append(int table, int symbol) {
        symbols_.push_back(uint32_t(table) << 16 | uint32_t(symbol));
        freq_[table][symbol]++;
    }
    bool full() const { return symbols_.size() >= limit_; }
    void write_block(BitWriter& out);

    SoundModel models_[3];
    bool in_run_[3] = {};
    uint32_t run_zeros_[3] = {};
    size_t run_place_[3] = {};
    int open_runs_ = 0;
    const uint8_t* map_ = SOUND_CHANNEL_MAP[0];
    int tables_ = 3;
    size_t limit_ = 3 * SYMBOLS_PER_TABLE;
    uint32_t phase_ = 0;
    uint8_t held_[4] = {};
    size_t held_n_ = 0;
    std::vector<uint32_t> symbols_; // table << 16 | symbol
    uint32_t freq_[9][MAX_CODE_SYMBOLS] = {};
    HuffmanCode codes_[9];
};
