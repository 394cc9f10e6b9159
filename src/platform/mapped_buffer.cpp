// MappedBuffer: a buffer of 2 MiB or more is mapped with 2 MiB of slack, and the parts before
// the first 2 MiB boundary and behind the buffer's pages are given back at once.
#include "platform/mapped_buffer.h"

#include "platform/memory_budget.h"

#include <algorithm>
#include <sys/mman.h>

namespace {
constexpr size_t PAGE = 4096;
}

// Capping the charge before reserving makes `charged_` exactly the amount that `reset` later
// releases. A failed mapping hands it back at once, leaving the buffer empty.
bool MappedBuffer::allocate(size_t n, size_t charged) {
    reset();
    if (charged > n) charged = n;
    if (!memory_budget().reserve(charged)) return false;
    // Rounds up to whole pages: 5000 bytes give 8192.
    const size_t pages = n ? (n + PAGE - 1) & ~(PAGE - 1) : PAGE;
    const bool huge = n >= HUGE_PAGE;
    // mmap aligns only to a page, so the extra 2 MiB guarantees an aligned start with `pages`
    // bytes behind it.
    const size_t len = huge ? pages + HUGE_PAGE : pages;
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        memory_budget().release(charged);
        return false;
    }
    uint8_t* start = static_cast<uint8_t*>(p);
    if (huge) {
        const uintptr_t a = (reinterpret_cast<uintptr_t>(start) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        uint8_t* aligned = reinterpret_cast<uint8_t*>(a);
        const size_t head = size_t(aligned - start);
        if (head) munmap(start, head);
        if (len - head > pages) munmap(aligned + pages, len - head - pages);
        start = aligned;
    }
    data_ = start;
    size_ = n;
    mapped_ = pages;
    charged_ = charged;
    return true;
}

void MappedBuffer::reset() {
    if (data_) {
        // Unmaps the page-rounded length, since `size_` may end inside a page.
        munmap(data_, mapped_);
        memory_budget().release(charged_);
    }
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
    charged_ = 0;
}

void MappedBuffer::advise_huge(size_t n) {
#ifdef MADV_HUGEPAGE
    // The request rounds up, the buffer's size down: in a 5 MiB buffer, asking for 3 MiB or 5 MiB
    // advises 4 MiB. Below 2 MiB this gives 0 and nothing is advised.
    n = std::min((n + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1), size_ & ~(HUGE_PAGE - 1));
    if (data_ && n) madvise(data_, n, MADV_HUGEPAGE);
#else
    (void)n;
#endif
}
