// The sink that enciphers a file's data run on its way to the writer: the compressor's (or
// the stored copy's) bytes are collected into whole cipher blocks, enciphered in chained
// mode with the archive's password and passed on; the last part block of the run is padded
// with zeros when the file ends, so the run is a whole number of blocks and every block but
// the last holds only data (pieces of any length may come in).
#pragma once

#include "cipher/password_cipher.h"
#include "codec/encode/bit_writer.h"

#include <cstddef>
#include <cstdint>

class EncryptingSink : public EncodedSink {
  public:
    EncryptingSink(EncodedSink& next, PasswordCipher& cipher) : next_(next), cipher_(cipher) {}
    ~EncryptingSink() override;

    // Starts a file's data run: the chain restarts at zero, nothing is held.
    void start_file();
    bool write(const uint8_t* data, size_t n) override;
    // Pads and writes the held part block. False when the next sink refused a write.
    bool finish_file();

  private:
    static constexpr size_t CHUNK = 16384;

    EncodedSink& next_;
    PasswordCipher& cipher_;
    uint8_t buffer_[CHUNK];
    size_t held_ = 0; // bytes of an incomplete block at the front of buffer_
};
