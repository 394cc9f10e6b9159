// The memory budget: an accounting of the large buffers an operation takes (decoder ring,
// compressor window and tables, read/write buffers, name pools). It starts at 48 MiB,
// shrinks with every reservation and grows again on release. It is a budget, not a real pool:
// the buffers themselves come from the heap.
#pragma once

#include <cstddef>
#include <cstdint>

class MemoryBudget {
  public:
    static constexpr size_t START = size_t(48) << 20;

    explicit MemoryBudget(size_t start = START) : remaining_(start) {}

    // Takes `n` bytes from the budget; false (nothing taken) when they do not fit.
    bool reserve(size_t n) {
        if (n > remaining_) return false;
        remaining_ -= n;
        return true;
    }
    void release(size_t n) { remaining_ += n; }
    // The budget of `n` compression threads: START for each (set again, not added).
    void set_threads(int n) {
        const size_t extra = START * size_t(n > 1 ? n - 1 : 0);
        remaining_ = remaining_ + extra - extra_;
        extra_ = extra;
    }
    size_t remaining() const { return remaining_; }

    // The size a request of class n gets: 2^(bit length of (budget >> (n + 11)) + 10) bytes.
    // At the start value class 5 gives 1 MiB and class 2 gives 8 MiB.
    size_t class_size(int n) const {
        size_t v = remaining_ >> (n + 11);
        int bits = 0;
        while (v) {
            bits++;
            v >>= 1;
        }
        return size_t(1) << (bits + 10);
    }

  private:
    size_t remaining_;
    size_t extra_ = 0;
};

// The process-wide budget.
MemoryBudget& memory_budget();

// A heap buffer whose size is charged to the process budget for its lifetime.
class BudgetBuffer {
  public:
    BudgetBuffer() = default;
    BudgetBuffer(const BudgetBuffer&) = delete;
    BudgetBuffer& operator=(const BudgetBuffer&) = delete;
    ~BudgetBuffer() { reset(); }
    // Allocates `n` bytes (zeroed when `zero`); false when the budget or the heap refuses.
    bool allocate(size_t n, bool zero = false);
    void reset();
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
