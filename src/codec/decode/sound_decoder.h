// The SOUND block modes (3..6) on the decoder side: the channel models of sound_model.h, their
// Huffman tables (three per model, read together at each block start), runs of zero
// residuals, and the mode switch that ends a stretch.
#pragma once

#include "codec/decode/bit_reader.h"
#include "codec/decode/huffman.h"
#include "codec/decode/sound_model.h"

#include <cstddef>
#include <cstdint>

// What ended a SOUND or PIC output call besides a full request.
struct ModeSwitch {
    bool read = false; // a switch was read: its fields follow
    bool damaged = false;
    uint8_t mode = 0;
    uint8_t delta_distance = 0;
    uint32_t delta_length = 0;
    uint8_t exe_flag = 0;
};

// Reads the fields behind a mode switch (the 8-bit mode and its parameters) into `s`.
void read_switch_fields(BitReader& in, ModeSwitch& s);

class SoundDecoder {
  public:
    SoundDecoder();
    // Enters SOUND mode `mode` (3..6): fresh models, new tables before the first symbol.
    void start(int mode);
    // Decodes up to `n` bytes (the caller asks for a multiple of 4). Fewer when a switch was
    // read (`sw.read`) or the stream is damaged (`sw.damaged`: a refused table, or the
    // packed data ran out at a block start).
    size_t output(BitReader& in, uint8_t* out, size_t n, ModeSwitch& sw);

    const SoundModel& model(int c) const { return models_[c]; }

  private:
    bool read_tables(BitReader& in);

    SoundModel models_[3];
    HuffmanTable tables_[9];
    const uint8_t* map_ = SOUND_CHANNEL_MAP[0];
    int tables_used_ = 3;
    uint32_t block_left_ = 0;
    uint32_t phase_ = 0; // bytes of the stretch so far, mod 4
};
