// HeldBodySink: the body of a file whose header cannot be written yet (an earlier file of a
// solid stream is still being compressed on other threads). Its bytes collect in memory; once
// the header is written they are passed on to the archive's sink, and later bytes go straight
// through. Small, since a solid run of many tiny files queues one per file.
#pragma once

#include "codec/encode/bit_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

class HeldBodySink : public EncodedSink {
  public:
    HeldBodySink() = default;
    HeldBodySink(const HeldBodySink&) = delete;
    HeldBodySink& operator=(const HeldBodySink&) = delete;
    ~HeldBodySink() override {
        if (!live()) std::free(held_);
    }

    bool write(const uint8_t* data, size_t n) override {
        if (live()) return next_->write(data, n);
        if (size_t(size_) + n > capacity_) {
            size_t cap = capacity_ ? capacity_ : 256;
            while (cap < size_t(size_) + n) cap *= 2;
            void* p = cap < LIVE ? std::realloc(held_, cap) : nullptr;
            if (!p) return false;
            held_ = static_cast<uint8_t*>(p);
            capacity_ = uint32_t(cap);
        }
        if (n) std::memcpy(held_ + size_, data, n);
        size_ += uint32_t(n);
        return true;
    }
    // From now on into `next`, starting with what was held. False when `next` refused it.
    bool pass_on(EncodedSink& next) {
        const bool ok = size_ == 0 || next.write(held_, size_);
        std::free(held_);
        next_ = &next;
        size_ = 0;
        capacity_ = LIVE;
        return ok;
    }

  private:
    static constexpr uint32_t LIVE = UINT32_MAX; // capacity_ once the bytes pass on
    bool live() const { return capacity_ == LIVE; }

    union {
        uint8_t* held_ = nullptr; // until passed on
        EncodedSink* next_;       // from then on
    };
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
};
