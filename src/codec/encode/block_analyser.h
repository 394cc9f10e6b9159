// The BlockAnalyser of v2.0 compression: splits each piece of a file into blocks, each with
// a block mode (plain LZ77, EXE, DELTA, SOUND or PIC), by asking the detectors at offsets 0,
// 2048, 4096, ... of the rest of the piece: the PIC detector (the rows of an image found at
// the file's start), at the file start the MZ relocation rule, then for sound data the SOUND
// detector, then the DELTA detector, then the EXE detector. An answer at the offset itself
// is the block; one further on makes the bytes before it a plain block and waits in a queue
// of deferred blocks. Blocks are then trimmed so that none ends 1 to 5 bytes before the
// piece's end, a block longer than the piece is cut there (DELTA blocks at a multiple of
// their distance, SOUND blocks at a multiple of 4 so that the channel map keeps its phase)
// with the rest queued, and every file starts with a plain block. Text never gets a DELTA or
// SOUND block (see text_probe.h); where the DELTA detector keeps failing clearly, and the
// SOUND detector in a file flagged sound only far in, they are tested at fewer offsets.
//
// PIC detector: the header of an image is a plain block; the rows are judged in stretches of
// whole rows (about 2048 bytes), PIC-estimated against the plain LZ77 estimate; consecutive
// PIC stretches form one block of up to 64K. The bytes behind the last row go to the other
// detectors.
//
// EXE detector: windows of 2048 bytes; each call (0xE8) operand is looked up in two
// move-to-front lists of 32 recent values, as it stands (relative) and plus its file offset
// (absolute). A window with more absolute than relative hits is machine code; the block
// grows window by window while that holds, and is then cut back so that no call or jump
// opcode lies among its last 6 bytes or just after it.
#pragma once

#include "codec/encode/delta_detector.h"
#include "codec/encode/picture_detector.h"
#include "codec/encode/sound_detector.h"
#include "codec/encode/sound_signatures.h"

#include <cstddef>
#include <cstdint>

struct BlockChoice {
    uint32_t length = 0;
    uint8_t mode = 0;       // a BlockMode
    uint32_t parameter = 0; // DELTA: distance; EXE: the EXE flag; PIC: row | planes << 16
};

class BlockAnalyser {
  public:
    void configure(bool delta, bool exe, bool sound, bool pic = false);
    // A new file: queue, lists and signatures start afresh.
    void begin_file();
    // The next block of piece[at..end); `compressed` is the bytes of the file coded before
    // piece[at].
    BlockChoice analyse_block(const uint8_t* piece, size_t at, size_t end, uint64_t compressed);

  private:
    struct MoveToFront {
        uint32_t v[32] = {};
        bool hit(uint32_t x);
    };
    struct ExeLists {
        MoveToFront relative, absolute;
    };

    bool mz_rule(const uint8_t* p, size_t n, BlockChoice& answer);
    bool exe_detect(const uint8_t* p, size_t n, uint64_t position, bool file_start,
                    BlockChoice& answer);
    bool exe_window(const uint8_t* p, size_t n, uint64_t position, bool wide);
    void push_front(const BlockChoice& b);
    bool pic_detect(const uint8_t* piece, size_t from, size_t end, uint64_t position,
                    BlockChoice& answer);
    bool sound_detect(const uint8_t* piece, size_t from, size_t end, uint64_t position,
                      BlockChoice& answer);

    // Sampling of the DELTA detector over stretches where it keeps failing clearly: after k
    // such failures in a row the next min(k, 3) scan offsets are not tested (a success
    // resets it), so that data without that structure is tested at every fourth offset.
    // The SOUND detector is sampled so only in files that became sound data late (a stray
    // signature): in sound files the samples return to SOUND blocks after each silence,
    // and a late return costs more than the test.
    struct Backoff {
        uint8_t misses = 0, wait = 0;
        bool skip() {
            if (wait == 0) return false;
            wait--;
            return true;
        }
        void result(bool found) {
            misses = found ? 0 : uint8_t(misses < 3 ? misses + 1 : 3);
            wait = misses;
        }
    };

    bool delta_on_ = true, exe_on_ = true, sound_on_ = true, pic_on_ = false;
    // The image found at the file's start: its rows lie at [image_start_, image_end_).
    bool image_ = false;
    ImageGeometry geometry_;
    uint64_t image_start_ = 0, image_end_ = 0;
    uint8_t last_mode_ = 0;       // mode of the last block answered
    uint8_t last_sound_mode_ = 0; // of the last SOUND block (0: none yet)
    BlockChoice queue_[3];
    int queued_ = 0;
    bool coded_any_ = false;
    uint8_t exe_flag_ = 1;
    ExeLists lists_[2]; // 16-bit, 32-bit operands
    Backoff delta_backoff_, sound_backoff_;
    uint64_t sound_since_ = 0; // where the file became sound data
    SoundSignatures signatures_;
    DeltaDetector delta_;
    SoundDetector sound_;
};
