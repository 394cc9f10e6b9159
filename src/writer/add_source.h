// Reading the entries of the archive an add operation changes, for the solid stream: the
// header of a block at its position, its data run as the decoder's packed source, and the
// decoding of one entry (into the compressor's window, or into the compressor as a new file
// when the entry is repacked). Also the sink that hands compressed bytes to the writer.
#pragma once

#include "cipher/password_cipher.h"
#include "codec/decode/decompressor.h"
#include "codec/encode/bit_writer.h"
#include "format/blocks.h"
#include "platform/files.h"
#include "platform/memory_budget.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>

class ArchiveWriter;
struct SourceBlock;

// A file being added that changed while it was read (its size or time differ from `before`,
// taken when it was opened, or fewer or more than that size were read): reported by name
// ("changed while being read"), the run's exit code becomes a read error, and true is
// returned so that a move keeps the file. `after`: the status as queried when the reading
// ended (null: queried here).
bool source_changed_while_read(int fd, const struct stat& before, uint64_t read,
                               const std::string& name, const struct stat* after = nullptr);

// The compressed bytes of a file body go to the writer's current output.
class WriterSink : public EncodedSink {
  public:
    explicit WriterSink(ArchiveWriter& writer) : writer_(writer) {}
    bool write(const uint8_t* data, size_t n) override;

  private:
    ArchiveWriter& writer_;
};

// The existing archive, read through (a duplicate of) the writer's locked descriptor, so that
// the entries read are those of the file the writer changes.
class SourceArchive {
  public:
    // `fd` is the writer's archive_fd(); `path` names it in messages. False (message,
    // ERR_OPEN) when it cannot be used.
    bool open(int fd, const std::string& path);
    void close() { fd_.close(); }
    // Reads the header of `block` and checks it; false (message, ERR_READ or ERR_BROKEN)
    // when it cannot be read or is broken.
    bool read_header(const SourceBlock& block, BlockHeader& header);
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

  private:
    FileDescriptor fd_;
    std::string path_;
};

// A data run of the source archive as the decoder's packed source. A read error shows its
// message, sets ERR_READ and ends the run.
class SourceRun : public PackedSource {
  public:
    SourceRun(const SourceArchive& archive, uint64_t position, uint64_t length)
        : archive_(archive), position_(position), left_(length) {}
    size_t read_packed(uint8_t* buffer, size_t n) override;

  private:
    const SourceArchive& archive_;
    uint64_t position_;
    uint64_t left_;
};

// An encrypted data run deciphered on its way to the decoder: whole blocks are deciphered in
// the caller's buffer; a request that ends inside a block takes the block and keeps its rest
// for the next request.
class DecipheredRun : public PackedSource {
  public:
    DecipheredRun(SourceRun& run, PasswordCipher& cipher) : run_(run), cipher_(cipher) {}
    ~DecipheredRun() override;
    size_t read_packed(uint8_t* buffer, size_t n) override;

  private:
    size_t read_fully(uint8_t* buffer, size_t n);

    SourceRun& run_;
    PasswordCipher& cipher_;
    uint8_t held_[CIPHER_BLOCK] = {};
    size_t held_at_ = 0;
    size_t held_end_ = 0;
};

// How decoding an entry ended.
enum DecodeResult : int {
    DECODE_OK = 0,         // every byte produced, CRC equal
    DECODE_UNREADABLE = 1, // encrypted without a key, or an unknown technique: nothing decoded
    DECODE_MISMATCH = 2,   // decoded, but the CRC or the size does not agree
    DECODE_FAILED = 3,     // an error or a user break is pending
};

// The decoder of the solid stream of the existing archive.
class EntryDecoder {
  public:
    // Opens the decoder with a dictionary of 2^bits bytes and its output buffer.
    bool open(int bits);
    void close();
    // Decodes the data run of the file header `header` (block `block`). `observer`
    // receives the dictionary bytes (priming); `sink` every decoded piece (repacking; it
    // returns false to stop). Either may be empty. An encrypted entry is deciphered with
    // `cipher` (its chain restarted here); without an active one it is unreadable.
    DecodeResult decode(const SourceArchive& archive, const SourceBlock& block,
                        const BlockHeader& header, OutputObserver* observer,
                        const std::function<bool(const uint8_t*, size_t)>& sink,
                        PasswordCipher* cipher = nullptr);

  private:
    Decompressor decoder_;
    BudgetBuffer buffer_;
    size_t capacity_ = 0;
};
