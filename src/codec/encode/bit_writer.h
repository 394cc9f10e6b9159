// The writer side of the compressed bit stream: fields are packed into 32-bit words from the
// most significant bit down, and each completed word is stored little-endian. Words collect in
// a 16384-byte buffer that goes to an EncodedSink (the archive writer's current output) when it
// is full and at the end of each file body.
#pragma once

#include <cstddef>
#include <cstdint>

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

  private:
    void store_word(uint32_t w) {
        uint8_t* p = buffer_ + words_ * 4;
        p[0] = uint8_t(w);
        p[1] = uint8_t(w >> 8);
        p[2] = uint8_t(w >> 16);
        p[3] = uint8_t(w >> 24);
        if (++words_ == BUFFER_WORDS) write_buffer();
    }
    void write_buffer();

    EncodedSink* sink_ = nullptr;
    uint64_t acc_ = 0;
    int pending_ = 0;
    size_t words_ = 0;
    uint64_t flushed_bytes_ = 0;
    bool failed_ = false;
    uint8_t buffer_[BUFFER_WORDS * 4];
};
