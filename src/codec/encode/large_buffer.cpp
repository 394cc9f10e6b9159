// LargeBuffer: budget-charged anonymous mappings, huge pages where available.
#include "codec/encode/large_buffer.h"

#include "platform/memory_budget.h"

#include <sys/mman.h>

namespace {
constexpr size_t HUGE_PAGE = size_t(2) << 20;
}

// Any earlier buffer is given up first, so a failed call leaves this one empty.
bool LargeBuffer::allocate(size_t n) {
    reset();
    if (!memory_budget().reserve(n)) return false;
    // From 2 MiB up, one extra huge page guarantees an aligned start inside the mapping: 3 MiB
    // maps 5 MiB.
    const size_t len = n < HUGE_PAGE ? ((n + 4095) & ~size_t(4095)) : n + HUGE_PAGE;
    // mmap rejects length 0, so an empty request still maps one page.
    void* p =
        mmap(nullptr, len ? len : 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        memory_budget().release(n);
        return false;
    }
    uint8_t* base = static_cast<uint8_t*>(p);
    uint8_t* start = base;
    if (n >= HUGE_PAGE) {
        // Align to a huge page and give the slack back.
        const uintptr_t a = (reinterpret_cast<uintptr_t>(base) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        start = reinterpret_cast<uint8_t*>(a);
        const size_t head = size_t(start - base);
        if (head) munmap(base, head);
        const size_t used = (n + 4095) & ~size_t(4095);
        // With a base 1 MiB past a boundary, those 5 MiB split into head 1, used 3, tail 1.
        const size_t tail = len - head - used;
        if (tail) munmap(start + used, tail);
#ifdef MADV_HUGEPAGE
        madvise(start, used, MADV_HUGEPAGE);
#endif
        mapped_ = used;
    } else {
        mapped_ = len ? len : 4096;
    }
    data_ = start;
    size_ = n;
    return true;
}

void LargeBuffer::reset() {
    if (data_) {
        munmap(data_, mapped_);
        // The budget was charged the requested size, not the rounded mapping, so exactly that goes
        // back.
        memory_budget().release(size_);
    }
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}
