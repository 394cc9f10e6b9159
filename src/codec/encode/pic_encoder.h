// The PicCoder: writes PIC stretches (mode 7) with the decoder's contexts (pic_model.h).
// The stretch opens with its geometry; every complete row is announced by a 1-bit and coded
// plane by plane. For each plane after the first, the row's colour mode is the one (0, 1 or
// 2) whose running cost is lowest: the costs sum, over the rows so far including this one,
// the bit lengths of median-edge prediction residuals in each mode's decorrelated domain.
#pragma once

#include "codec/decode/pic_model.h"
#include "codec/encode/bit_writer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// k plain bits of `value`, then (value >> k) 1-bits and a closing 0-bit.
void write_extended(BitWriter& out, uint32_t value, int k);

class PicEncoder {
  public:
    // Starts a stretch of rows of `width` bytes (1..16384) with `planes` planes (1..4):
    // writes the geometry, zero rows, fresh contexts and colour costs.
    void start(BitWriter& out, int width, int planes);
    // Codes the bytes; each completed row is written.
    void code(BitWriter& out, const uint8_t* data, size_t n);
    // Ends the stretch: a partial row (only at a file's end) is completed with zeros, which
    // the decoder does not deliver. With `to_mode` >= 0 writes the switch (a 0-bit, the
    // 8-bit mode and its parameter as for the LZ77 switch).
    void end(BitWriter& out, int to_mode, uint32_t parameter);

    const PicContext* contexts(int t) const { return contexts_[t]; }
    int colour_mode(int p) const; // the mode plane p (>= 1) would use now

  private:
    void code_row(BitWriter& out);
    void update_colour_costs();

    std::unique_ptr<uint8_t[]> rows_;
    uint8_t* up_ = nullptr;
    uint8_t* cur_ = nullptr;
    int width_ = 0, planes_ = 1;
    int fill_ = 0;
    uint32_t colour_cost_[PIC_MAX_PLANES][3] = {};
    PicContext contexts_[2][PIC_CONTEXTS];
};
