// The compressor's window and tables: a mapped buffer with huge pages asked for over all of
// it, as the tables are read at random positions and with small pages nearly every access
// would also miss the address translation cache.
#pragma once

#include "platform/mapped_buffer.h"

class LargeBuffer : public MappedBuffer {
  public:
    // Allocates `n` zero bytes; false (nothing taken) when the budget or the system refuses.
    bool allocate(size_t n) {
        if (!MappedBuffer::allocate(n)) return false;
        advise_huge(n);
        return true;
    }
};
