// The byte-source interface between the archive reader and the decoder: whoever holds a
// file's packed bytes (the reader, crossing volumes and deciphering; the add pipeline's source
// archive) hands them out through it, so neither side needs the other's headers.
#pragma once

#include <cstddef>
#include <cstdint>

// Supplier of a file's packed bytes (crossing volumes and deciphering is its business).
class PackedSource {
  public:
    virtual ~PackedSource() = default;
    // Delivers up to `n` bytes; fewer only at the end of the data (0 = nothing left).
    virtual size_t read_packed(uint8_t* buffer, size_t n) = 0;
};
