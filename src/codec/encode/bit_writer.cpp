// BitWriter buffer handling and the in-memory sink.
#include "codec/encode/bit_writer.h"

#include <cstdlib>
#include <cstring>

// Collects bytes in a doubling memory block, and hands BitWriter's stored words to its sink. The
// words leave through write_buffer(), where a refused write sets failed_ until the next start();
// later words are then dropped but still counted.
bool MemorySink::write(const uint8_t* data, size_t n) {
    if (size_ + n > capacity_) {
        size_t cap = capacity_ ? capacity_ : 4096;
        while (cap < size_ + n) cap *= 2;
        // The old pointer is kept until realloc succeeds, so a failure leaves the collected bytes
        // intact.
        void* p = std::realloc(bytes_, cap);
        if (!p) return false;
        bytes_ = static_cast<uint8_t*>(p);
        capacity_ = cap;
    }
    if (n) std::memcpy(bytes_ + size_, data, n);
    size_ += n;
    return true;
}

MemorySink::~MemorySink() {
    std::free(bytes_);
}

void BitWriter::write_buffer() {
    size_t n = words_ * 4;
    words_ = 0;
    if (n == 0) return;
    if (!failed_ && (!sink_ || !sink_->write(buffer_, n))) failed_ = true;
    flushed_bytes_ += n;
}

void BitWriter::write_full_buffer() {
    const size_t over = words_ - BUFFER_WORDS;
    words_ = BUFFER_WORDS;
    write_buffer();
    std::memcpy(buffer_, buffer_ + BUFFER_WORDS * 4, over * 4);
    words_ = over;
}

bool BitWriter::flush_bits() {
    // With 5 bits pending, 27 zeros complete the word and put_bits() stores it.
    if (pending_ > 0) put_bits(0, 32 - pending_);
    write_buffer();
    return !failed_;
}

void BitWriter::append_words(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
        const uint32_t w = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 |
                           uint32_t(bytes[i + 2]) << 16 | uint32_t(bytes[i + 3]) << 24;
        // At a word boundary the word is stored unchanged; otherwise put_bits() splits it across
        // two.
        if (pending_ == 0)
            store_word(w);
        else
            put_bits(w, 32);
    }
}
