// The Compressor: drives the match finder and block encoder per file for the add pipeline.
#include "codec/encode/compressor.h"

#include "codec/encode/block_analyser.h"
#include "codec/encode/block_encoder.h"
#include "codec/encode/filter_encoder.h"
#include "codec/encode/match_finder.h"
#include "codec/encode/pic_encoder.h"
#include "codec/encode/sound_encoder.h"
#include "common/crc.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// v2.0 compression analyses a file in pieces of this size (any split of the input by the
// caller gives the same stream).
constexpr size_t V20_PIECE = 256 * 1024;
// DELTA-filtered data is full of long runs, which the optimal parse would price at every
// length at every position: there a match of this length is taken as it is.
constexpr uint32_t DELTA_LONG_MATCH = 96;

class PrimeObserver : public OutputObserver {
  public:
    explicit PrimeObserver(Compressor* c) : c_(c) {}
    void observe(const uint8_t* data, size_t n) override { c_->prime_window(data, n); }

  private:
    Compressor* c_;
};

} // namespace

struct CompressorState {
    explicit CompressorState(Compressor* owner) : primer(owner) {}

    bool open = false;
    int level = 0;
    int bits = 0;
    bool solid = false;
    MatchFinder finder;
    BlockEncoder encoder;
    PrimeObserver primer;

    EncodedSink* sink = nullptr;
    uint8_t technique = TECH_STORE;
    uint64_t unpacked = 0;
    uint64_t packed = 0;
    uint32_t crc = CRC_START;
    bool failed = false;
    bool ended = false;
    bool in_file = false;

    // v2.0 compression.
    bool v20 = false, v20_delta = false, v20_exe = false, v20_sound = false, v20_pic = false;
    SoundEncoder sound;
    PicEncoder pic;
    BlockAnalyser analyser;
    std::unique_ptr<uint8_t[]> piece;    // V20_PIECE bytes being collected
    std::unique_ptr<uint8_t[]> filtered; // a filtered block
    size_t piece_fill = 0;
    uint64_t coded = 0;  // bytes of the file handed to the parse
    int block_mode = -1; // mode of the last block coded (-1: none yet)
    uint32_t exe_flag = 0;
    uint8_t delta_last = 0;

    void code_piece();
    void code_block(const uint8_t* data, const BlockChoice& b);
    void end_stretch(int from_mode, int to_mode, uint32_t parameter);
};

void CompressorState::code_piece() {
    size_t at = 0;
    while (at < piece_fill) {
        const BlockChoice b = analyser.analyse_block(piece.get(), at, piece_fill, coded);
        code_block(piece.get() + at, b);
        at += b.length;
    }
    piece_fill = 0;
}

// A mode switch before each block whose mode differs from the last one's and before every
// DELTA block; the stretch before it is parsed to its end first, so that a DELTA block's
// symbols produce exactly its bytes. A SOUND or PIC stretch writes the switch that ends it
// itself; one that begins closes the LZ77 block at once, its bits following the switch.
void CompressorState::code_block(const uint8_t* data, const BlockChoice& b) {
    const int previous = block_mode < 0 ? MODE_LZ77 : block_mode;
    block_mode = b.mode;
    if (b.length == 0) return;
    if (b.mode != previous || b.mode == MODE_DELTA ||
        (b.mode == MODE_EXE && b.parameter != exe_flag)) {
        const uint32_t parameter =
            b.mode == MODE_DELTA ? b.length | b.parameter << DELTA_LENGTH_BITS : b.parameter;
        if (previous >= MODE_SOUND_8) {
            end_stretch(previous, b.mode, parameter);
        } else {
            finder.finish_parse();
            encoder.put_mode_switch(b.mode, parameter);
            if (b.mode >= MODE_SOUND_8) encoder.close_block();
        }
        if (b.mode == MODE_EXE) exe_flag = b.parameter;
        encoder.set_block_limit(BlockEncoder::START_LIMIT);
        finder.set_long_match(b.mode == MODE_DELTA ? DELTA_LONG_MATCH : 0);
        if (b.mode == MODE_PIC)
            pic.start(encoder.writer(), int(b.parameter & 0xFFFF), int(b.parameter >> 16));
        else if (b.mode >= MODE_SOUND_8)
            sound.start(b.mode);
    }
    if (b.mode == MODE_DELTA) {
        delta_encode(data, b.length, b.parameter, delta_last, filtered.get());
        finder.parse(filtered.get(), b.length);
    } else if (b.mode == MODE_EXE) {
        std::memcpy(filtered.get(), data, b.length);
        exe_encode(filtered.get(), b.length, coded, uint8_t(b.parameter));
        finder.parse(filtered.get(), b.length);
    } else if (b.mode >= MODE_SOUND_8) {
        // The decoder's dictionary holds these bytes too: later matches may copy them.
        finder.prime_window(data, b.length);
        if (b.mode == MODE_PIC)
            pic.code(encoder.writer(), data, b.length);
        else
            sound.code(encoder.writer(), data, b.length);
    } else {
        finder.parse(data, b.length);
    }
    coded += b.length;
}

// Ends the SOUND or PIC stretch in `from_mode`, with the switch to `to_mode` (-1: the file
// ends).
void CompressorState::end_stretch(int from_mode, int to_mode, uint32_t parameter) {
    if (from_mode == MODE_PIC)
        pic.end(encoder.writer(), to_mode, parameter);
    else
        sound.end(encoder.writer(), to_mode, parameter);
}

Compressor::Compressor() : s_(new CompressorState(this)) {}
Compressor::~Compressor() {
    close();
    delete s_;
}

bool Compressor::open(int level, int dictionary_bits, bool solid) {
    close();
    s_->level = std::clamp(level, 0, 5);
    s_->bits = std::clamp(dictionary_bits, 15, 22);
    s_->solid = solid;
    if (s_->level > 0) {
        if (!s_->finder.begin_compression(s_->level, s_->bits)) return false;
        s_->finder.set_encoder(&s_->encoder);
    }
    s_->open = true;
    return true;
}

void Compressor::close() {
    s_->finder.end_compression();
    s_->open = false;
    s_->in_file = false;
}

bool Compressor::is_open() const {
    return s_->open;
}
int Compressor::level() const {
    return s_->level;
}
int Compressor::dictionary_bits() const {
    return s_->bits;
}

void Compressor::begin_file(EncodedSink& sink, bool store_only) {
    CompressorState& s = *s_;
    s.sink = &sink;
    s.technique = (s.level == 0 || store_only) ? TECH_STORE : s.v20 ? TECH_V20 : TECH_LZ77;
    s.unpacked = 0;
    s.packed = 0;
    s.crc = CRC_START;
    s.failed = false;
    s.ended = false;
    s.in_file = true;
    if (s.finder.active()) {
        if (!s.solid) s.finder.start_stream();
        s.finder.begin_file();
    }
    if (s.technique != TECH_STORE) s.encoder.begin_body(&sink);
    if (s.technique == TECH_V20) {
        if (!s.piece) {
            s.piece.reset(new uint8_t[V20_PIECE]);
            s.filtered.reset(new uint8_t[V20_PIECE]);
        }
        s.analyser.configure(s.v20_delta, s.v20_exe, s.v20_sound, s.v20_pic);
        s.analyser.begin_file();
        s.piece_fill = 0;
        s.coded = 0;
        s.block_mode = -1;
        s.exe_flag = 0;
        s.delta_last = 0;
    }
}

void Compressor::set_v20(bool on, bool delta, bool exe, bool sound, bool pic) {
    CompressorState& s = *s_;
    s.v20_pic = pic;
    s.v20 = on;
    s.v20_delta = delta;
    s.v20_exe = exe;
    s.v20_sound = sound;
}

bool Compressor::feed(const uint8_t* data, size_t n) {
    CompressorState& s = *s_;
    if (!s.in_file || n == 0) return !s.failed;
    s.crc = crc_update(s.crc, data, n);
    s.unpacked += n;
    if (s.technique == TECH_STORE) {
        if (!s.failed && !s.sink->write(data, n)) s.failed = true;
        s.packed += n;
        // A stored file of a solid stream is part of the decoder's dictionary too.
        if (s.solid && s.finder.active()) s.finder.prime_window(data, n);
        return !s.failed;
    }
    if (s.technique == TECH_V20) {
        while (n > 0) {
            const size_t take = std::min(n, V20_PIECE - s.piece_fill);
            std::memcpy(s.piece.get() + s.piece_fill, data, take);
            s.piece_fill += take;
            data += take;
            n -= take;
            if (s.piece_fill == V20_PIECE) s.code_piece();
        }
    } else {
        s.finder.parse(data, n);
    }
    return !s.encoder.writer().failed();
}

bool Compressor::end_file() {
    CompressorState& s = *s_;
    if (!s.in_file) return !s.failed;
    s.in_file = false;
    s.ended = true;
    if (s.technique == TECH_V20) {
        s.code_piece();
        if (s.block_mode >= MODE_SOUND_8) s.end_stretch(s.block_mode, -1, 0);
    }
    if (s.technique != TECH_STORE) {
        s.finder.finish_parse();
        if (!s.encoder.end_file_body()) s.failed = true;
        s.packed = s.encoder.body_bytes();
    }
    return !s.failed;
}

uint8_t Compressor::technique() const {
    return s_->technique;
}
uint64_t Compressor::unpacked_size() const {
    return s_->unpacked;
}
uint64_t Compressor::packed_size() const {
    return s_->technique != TECH_STORE && !s_->ended ? s_->encoder.body_bytes() : s_->packed;
}
uint32_t Compressor::crc() const {
    return s_->crc;
}

bool Compressor::store_would_be_smaller() const {
    const CompressorState& s = *s_;
    return s.technique != TECH_STORE && s.packed >= s.unpacked && !s.encoder.coded_filter_block();
}

void Compressor::prime_window(const uint8_t* data, size_t n) {
    if (s_->finder.active() && !s_->in_file) s_->finder.prime_window(data, n);
}

OutputObserver& Compressor::primer() {
    return s_->primer;
}

void Compressor::reset_stream() {
    if (s_->finder.active()) s_->finder.start_stream();
}

void Compressor::set_optimal_parse(bool on) {
    s_->finder.set_optimal_parse(on);
}

void Compressor::set_distance_hook(DistanceHook hook, void* context) {
    s_->finder.set_distance_hook(hook, context);
}

size_t Compressor::memory_used() const {
    return s_->finder.memory_used();
}
uint64_t Compressor::cleared_entries() const {
    return s_->finder.cleared_entries();
}
