// The SOUND side of the detectors, for files recognised as sound data by their signatures.
//
// Channel layout: over a piece, the residual sizes of three simple predictors are summed:
// the previous byte (one stream: mode 3), the byte 2 back (two interleaved streams: mode 4)
// and the byte 4 back (16-bit stereo), the last split by even and odd positions (the noisier
// low bytes at the even positions: mode 5, else mode 6). The layout of the latest SOUND block
// is favoured by a sixteenth. Then a reduced channel model (two weights per model, on the
// last difference and its change, adjusted every 64 bytes) prices the piece in that layout.
// Pieces of 2048 bytes join the SOUND block while this estimate stays below two thirds of the
// plain LZ77 estimate and the layout stays the same, up to 65536 bytes; blocks are whole 4-byte
// frames. A piece of text (see text_probe.h) is never sound.
#pragma once

#include <cstddef>
#include <cstdint>

class DeltaDetector;

class SoundDetector {
  public:
    // p[0..n) the data from the examined offset, with `before` bytes of the piece in front of
    // p; `last_mode` the mode of the latest SOUND block of the file (0: none), `in_sound`
    // whether the current block is SOUND. True with the block's length and mode.
    bool detect(const uint8_t* p, size_t n, size_t before, int last_mode, bool in_sound,
                DeltaDetector& plain, uint32_t& length, uint8_t& mode);
    // The offset of the samples of a RIFF WAVE file (behind the "data" chunk's header) when
    // they begin within its first `n` (at most 2048) bytes, else 0.
    static uint32_t wave_data_offset(const uint8_t* p, size_t n);

    // The layout (mode 3..6) for p[0..n).
    static uint8_t layout(const uint8_t* p, size_t n, int last_mode);
    // Estimated bits, in sixteenths, of SOUND-coding p[0..n) in `mode`.
    static uint32_t estimate(const uint8_t* p, size_t n, uint8_t mode);
};
