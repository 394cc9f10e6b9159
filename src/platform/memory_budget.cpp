// The process-wide memory budget and budget-charged buffers.
#include "platform/memory_budget.h"

#include <cstdlib>
#include <new>

MemoryBudget& memory_budget() {
    static MemoryBudget budget;
    return budget;
}

bool BudgetBuffer::allocate(size_t n, bool zero) {
    reset();
    if (!memory_budget().reserve(n)) return false;
    // At least one byte is requested, because malloc(0) may return null, which would look like a
    // failure; the budget is still charged `n`.
    void* p = zero ? std::calloc(n ? n : 1, 1) : std::malloc(n ? n : 1);
    if (!p) {
        memory_budget().release(n);
        return false;
    }
    data_ = static_cast<uint8_t*>(p);
    size_ = n;
    return true;
}

void BudgetBuffer::reset() {
    if (data_) {
        std::free(data_);
        // Needs `size_` as it was charged, so the fields are cleared afterwards.
        memory_budget().release(size_);
    }
    data_ = nullptr;
    size_ = 0;
}
