// The Compressor: drives the match finder and block encoder per file for the add pipeline.
#include "codec/encode/compressor.h"

#include "codec/encode/block_encoder.h"
#include "codec/encode/match_finder.h"
#include "common/crc.h"

#include <algorithm>

namespace {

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
};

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
    s.technique = (s.level == 0 || store_only) ? TECH_STORE : TECH_LZ77;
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
    if (s.technique == TECH_LZ77) s.encoder.begin_body(&sink);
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
    s.finder.parse(data, n);
    return !s.encoder.writer().failed();
}

bool Compressor::end_file() {
    CompressorState& s = *s_;
    if (!s.in_file) return !s.failed;
    s.in_file = false;
    s.ended = true;
    if (s.technique == TECH_LZ77) {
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
    return s_->technique == TECH_LZ77 && !s_->ended ? s_->encoder.body_bytes() : s_->packed;
}
uint32_t Compressor::crc() const {
    return s_->crc;
}

bool Compressor::store_would_be_smaller() const {
    const CompressorState& s = *s_;
    return s.technique == TECH_LZ77 && s.packed >= s.unpacked && !s.encoder.coded_filter_block();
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
