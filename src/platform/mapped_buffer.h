// A large zero-filled buffer charged to the memory budget for its lifetime: an anonymous
// mapping, aligned to 2 MiB when it is at least that large, so that huge pages can back it
// where asked for (a few page faults instead of one per 4 KiB, and far fewer misses of the
// address translation cache for data read at random positions).
#pragma once

#include <cstddef>
#include <cstdint>

class MappedBuffer {
  public:
    MappedBuffer() = default;
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;
    ~MappedBuffer() { reset(); }

    // Allocates `n` zero bytes (a buffer of 0 bytes still gets a page); false (nothing taken)
    // when the budget or the system refuses.
    bool allocate(size_t n) { return allocate(n, n); }
    // The same, charging only `charged` (at most n) of them to the budget: for buffers that
    // share the mapping and were never counted there.
    bool allocate(size_t n, size_t charged);
    void reset();
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    // Asks for huge pages over the first `n` bytes (whole huge pages, within the buffer).
    void advise_huge(size_t n);

    static constexpr size_t HUGE_PAGE = size_t(2) << 20;

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;
    size_t charged_ = 0;
};
