// A large zero-filled buffer for the compressor's window and tables, charged to the memory
// budget for its lifetime. It is mapped directly and, where the system offers it, backed by
// huge pages: the tables are read at random positions, and with small pages nearly every
// access would also miss the address translation cache.
#pragma once

#include <cstddef>
#include <cstdint>

class LargeBuffer {
  public:
    LargeBuffer() = default;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    ~LargeBuffer() { reset(); }

    // Allocates `n` zero bytes; false (nothing taken) when the budget or the system refuses.
    bool allocate(size_t n);
    void reset();
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;
};
