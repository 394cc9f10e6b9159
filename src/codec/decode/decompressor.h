// The Decompressor: turns the compressed body of one file back into its bytes
// (TECH_STORE, TECH_LZ77, TECH_V20), writing every mode into one dictionary ring that
// survives across the files of a solid archive. It pulls packed bytes from a PackedSource
// (the archive reader's read_data) and keeps the file's running CRC.
#pragma once

#include <cstddef>
#include <cstdint>

enum Technique : uint8_t { TECH_STORE = 0, TECH_LZ77 = 1, TECH_V20 = 2 };

// Supplier of a file's packed bytes (crossing volumes and deciphering is its business).
class PackedSource {
  public:
    virtual ~PackedSource() = default;
    // Delivers up to `n` bytes; fewer only at the end of the data (0 = nothing left).
    virtual size_t read_packed(uint8_t* buffer, size_t n) = 0;
};

// Receives every byte produced before the EXE/DELTA filters (priming the compressor).
class OutputObserver {
  public:
    virtual ~OutputObserver() = default;
    virtual void observe(const uint8_t* data, size_t n) = 0;
};

// What the decoder needs of a file header.
struct DecodeFile {
    uint64_t unpacked_size = 0;
    uint8_t technique = TECH_STORE;
    uint16_t parameter = 0; // bits 0-3: dictionary exponent - 10
};

// Defined in the implementation: bit reader, tables, ring, group, mode state.
struct DecoderState;

class Decompressor {
  public:
    Decompressor();
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Once per operation: allocates the input buffer and a ring of 2^b_wanted bytes, lowering
    // the exponent while memory cannot be had. On failure shows "Not enough memory to perform
    // operation." and sets ERR_MEMORY.
    bool open_decoder(int b_wanted);
    // Before each file body. `solid_archive` is the main header's MAIN_SOLID. Fails (message,
    // ERR_MEMORY) when the file's dictionary exceeds the ring.
    bool begin_file(const DecodeFile& file, PackedSource& source, bool solid_archive);
    // Delivers up to `capacity` bytes (0 at the end of the file). For techniques 1 and 2 the
    // capacity must be at least 259. An unknown technique shows its message, sets
    // ERR_INVALID and delivers nothing.
    size_t decode_output(uint8_t* buffer, size_t capacity);
    void close_decoder();

    // Running CRC register over the bytes delivered for the current file.
    uint32_t crc() const;
    // Exponent of the allocated ring (0 when not open).
    int dictionary_bits() const;
    // Bytes still to produce for the current file.
    uint64_t remaining() const;
    void set_observer(OutputObserver* observer);

  private:
    DecoderState* s_;
};
