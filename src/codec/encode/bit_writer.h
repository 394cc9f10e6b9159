// The writer side of the compressed bit stream: fields are packed into 32-bit words from the
// most significant bit down, and each completed word is stored little-endian. Words collect in
// a 16384-byte buffer that goes to an EncodedSink (the archive writer's current output) when it
// is full and at the end of each file body. BitWriter::Local keeps the state in registers
// for a long run of fields (the symbols of a block).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Receives the packed bytes of a file body or a comment. The archive writer implements it
// (writing, enciphering, crossing volumes); a failed write is reported by returning false.
class EncodedSink {
  public:
    virtual ~EncodedSink() = default;
    virtual bool write(const uint8_t* data, size_t n) = 0;
};

// A sink that collects everything in memory (comments, tests, measuring).
class MemorySink : public EncodedSink {
  public:
    bool write(const uint8_t* data, size_t n) override;
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }
    ~MemorySink() override;

  private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

class BitWriter {
  public:
    static constexpr size_t BUFFER_WORDS = 4096;

    BitWriter() = default;
    explicit BitWriter(EncodedSink* sink) : sink_(sink) {}

    // Starts a new stream into `sink`: no pending bits, empty buffer, counters at zero.
    void start(EncodedSink* sink) {
        sink_ = sink;
        acc_ = 0;
        pending_ = 0;
        words_ = 0;
        flushed_bytes_ = 0;
        failed_ = false;
    }

    // Appends the `n` (1..32) low bits of `value`, most significant first.
    void put_bits(uint32_t value, int n) {
        uint64_t v = n == 32 ? value : (value & ((uint32_t(1) << n) - 1));
        acc_ = (acc_ << n) | v;
        pending_ += n;
        if (pending_ >= 32) {
            pending_ -= 32;
            store_word(uint32_t(acc_ >> pending_));
        }
    }

    // Pads the pending bits with 0-bits to a word boundary and writes the buffer's words.
    // Returns false when the sink refused a write (now or earlier).
    bool flush_bits();
    // Writes the buffered whole words to the sink and keeps the pending bits (fewer than 32),
    // so that the stream can be continued by another writer (append_stream).
    bool flush_words() {
        write_buffer();
        return !failed_;
    }
    int pending_bits() const { return pending_; }
    uint32_t pending_value() const {
        return pending_ ? uint32_t(acc_ & ((uint64_t(1) << pending_) - 1)) : 0;
    }
    // Appends whole words written by another BitWriter (little-endian, as stored), bit for
    // bit, as if they had been put here.
    void append_words(const uint8_t* bytes, size_t n);

    // Bits written so far in this stream (flushed, buffered and pending).
    uint64_t bit_count() const { return (flushed_bytes_ + words_ * 4) * 8 + pending_; }
    // Bytes handed to the sink so far.
    uint64_t flushed_bytes() const { return flushed_bytes_; }
    bool failed() const { return failed_; }

    class Local;

  private:
    // Words past BUFFER_WORDS that a Local may store before it hands the buffer on.
    static constexpr size_t SLACK_WORDS = 2;

    void store_word(uint32_t w) {
        uint8_t* p = buffer_ + words_ * 4;
        p[0] = uint8_t(w);
        p[1] = uint8_t(w >> 8);
        p[2] = uint8_t(w >> 16);
        p[3] = uint8_t(w >> 24);
        if (++words_ == BUFFER_WORDS) write_buffer();
    }
    void write_buffer();
    // Writes the first BUFFER_WORDS words and moves the words after them to the front.
    void write_full_buffer();

    EncodedSink* sink_ = nullptr;
    uint64_t acc_ = 0;
    int pending_ = 0;
    size_t words_ = 0;
    uint64_t flushed_bytes_ = 0;
    bool failed_ = false;
    uint8_t buffer_[(BUFFER_WORDS + SLACK_WORDS) * 4];
};

// The writer's state in registers for a run of fields, as the bit position in the buffer and
// the accumulator. Each put() stores the word it writes into without a branch: when the word
// is complete it is the right one, and when it is not it is overwritten by a later put() (or
// it is the word the BitWriter finishes). A caller takes at most steps() steps of at most 64
// bits each, then calls sync(), which puts the state back and hands a full buffer on. The
// stream is bit for bit the one put_bits() makes, and the sink gets it in the same pieces.
class BitWriter::Local {
  public:
    explicit Local(BitWriter& w) : w_(w), buffer_(w.buffer_) { load(); }
    void load() {
        acc_ = w_.acc_;
        pos_ = w_.words_ * 32 + unsigned(w_.pending_);
    }
    // Steps that may be taken before the next sync(), each putting at most 64 bits: a step
    // stores at most two words past the word it starts in, so every store, counted or not,
    // stays inside the buffer and its slack. At least one.
    size_t steps() const { return (BUFFER_WORDS + SLACK_WORDS - 1 - (pos_ >> 5)) / 2; }
    // Appends the `n` (0..32) bits of `value` (below 2^n), most significant first.
    void put(uint64_t value, unsigned n) {
        const size_t word = pos_ >> 5;
        acc_ = (acc_ << n) | value;
        pos_ += n;
        uint32_t w = uint32_t(acc_ >> (pos_ & 31));
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
        std::memcpy(buffer_ + word * 4, &w, 4);
    }
    // Puts the state back into the BitWriter, which writes its buffer once it is full.
    void sync() {
        w_.acc_ = acc_;
        w_.pending_ = int(pos_ & 31);
        w_.words_ = pos_ >> 5;
        if (w_.words_ >= BUFFER_WORDS) {
            w_.write_full_buffer();
            load();
        }
    }

  private:
    BitWriter& w_;
    uint8_t* buffer_;
    uint64_t acc_;
    size_t pos_; // bits in the buffer, the pending ones included
};
