// The PIC block mode (7) on the decoder side: the stretch's geometry (WIDTH bytes per row,
// PLANES interleaved planes), then rows, each announced by a 1-bit (a 0-bit is the mode
// switch), coded plane by plane with the contexts of pic_model.h.
#pragma once

#include "codec/decode/bit_reader.h"
#include "codec/decode/pic_model.h"
#include "codec/decode/sound_decoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class PicDecoder {
  public:
    // Enters PIC mode: reads WIDTH and PLANES and starts from zero rows and fresh contexts.
    // False for a geometry no encoder writes (WIDTH outside 1..16384, PLANES outside 1..4):
    // damaged data, nothing is allocated.
    bool start(BitReader& in);
    // Delivers up to `n` bytes, at most `left` (the file's bytes still owed). Fewer when a
    // switch was read (`sw.read`).
    size_t output(BitReader& in, uint8_t* out, size_t n, uint64_t left, ModeSwitch& sw);
    // Frees the row buffers (after every file).
    void release();

    int width() const { return width_; }
    int planes() const { return planes_; }
    const PicContext* contexts(int t) const { return contexts_[t]; }

  private:
    void decode_row(BitReader& in);

    std::unique_ptr<uint8_t[]> rows_;
    uint8_t* up_ = nullptr;
    uint8_t* cur_ = nullptr;
    int width_ = 0, planes_ = 1;
    int row_left_ = 0; // bytes of the last row not yet delivered
    PicContext contexts_[2][PIC_CONTEXTS];
};
