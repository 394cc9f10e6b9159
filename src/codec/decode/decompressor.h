// The Decompressor: turns the compressed body of one file back into its bytes
// (TECH_STORE, TECH_LZ77, TECH_V20), writing every mode into one dictionary ring that
// survives across the files of a solid archive. It pulls packed bytes from a PackedSource
// (the archive reader's read_data) and keeps the file's running CRC.
#pragma once

#include "codec/decode/codec_error.h"
#include "common/byte_source.h"
#include "common/techniques.h"

#include <cstddef>
#include <cstdint>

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

    // Once per operation: allocates the input buffer and a ring of 2^b_wanted bytes (b_wanted
    // taken into 10..22) from the memory budget, lowering the exponent while memory cannot be
    // had. Fails with CODEC_NO_MEMORY when not even 2^10 bytes can be had. Opening again
    // closes first; the next file is the first of a solid stream.
    bool open_decoder(int b_wanted);
    // Before each file body. `solid_archive` is the main header's MAIN_SOLID: the ring
    // position carries over unless this is the first file since open_decoder. For techniques 1
    // and 2, a dictionary exponent (10 + parameter bits 0-3) above the ring's fails with
    // CODEC_DICTIONARY_TOO_LARGE (nothing is read); otherwise the first piece of packed data
    // is read.
    bool begin_file(const DecodeFile& file, PackedSource& source, bool solid_archive);
    // Delivers up to `capacity` bytes (0 at the end of the file). Stored files deliver the
    // capacity less 8, rounded up to a multiple of 8 (0 for a capacity of 8 or less). For
    // techniques 1 and 2 the capacity must be at least 260 (less yields 0); a step aims at
    // capacity - 259 bytes. Never more than the bytes still owed. An unknown technique records
    // CODEC_UNKNOWN_METHOD and ends the file. EXE and DELTA blocks are filtered back (a DELTA
    // block with distance 0 or a length above 65536 ends the file as damaged). A damaged stream
    // (failing table, undecodable symbol) delivers the rest of the request as zero bytes and
    // ends the file; a stream that runs out of packed data, and a SOUND or PIC stretch with a
    // refused table or geometry, end it short. The CRC check then reports either.
    size_t decode_output(uint8_t* buffer, size_t capacity);
    // The same bytes without a copy: decodes the next piece of the file (at most `limit`
    // bytes, which for techniques 1 and 2 must be at least 260; a step aims at limit - 259)
    // into the dictionary ring and points `data` at it. The bytes stay valid until the next
    // call; a piece that wraps around the ring's end is shown in two calls. Returns the
    // count, 0 at the end of the file. Errors, CRC and observer as for decode_output.
    size_t decode_view(size_t limit, const uint8_t*& data);
    void close_decoder();

    // The failure of the last call that failed or ended a file early for a reason the user is
    // told (CODEC_OK when none), once: taking it clears it. open_decoder and begin_file start
    // with none.
    CodecError take_error();

    // Running CRC register (started at CRC_START, never inverted) over the bytes delivered.
    uint32_t crc() const;
    // Exponent of the allocated ring (0 when not open).
    int dictionary_bits() const;
    // Bytes still to produce for the current file.
    uint64_t remaining() const;
    // Every byte produced (stored bytes and LZ77 output, before any filter) is also handed
    // to `observer` (null: none). Used to prime the compressor's window.
    void set_observer(OutputObserver* observer);
    // A hint after open_decoder: about `bytes` will be decoded in this operation. A large
    // ring then gets huge pages for the part that will be filled (fewer page faults).
    void expect_output(uint64_t bytes);

  private:
    DecoderState* s_;
};
