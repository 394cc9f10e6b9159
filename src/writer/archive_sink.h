// The archive writer as the compressor's sink: the packed bytes of a file body go to the
// writer's current output (buffered, across volumes, with the disk-full handling of the
// writer). A cipher, when one is used, sits in front of it.
#pragma once

#include "codec/encode/bit_writer.h"
#include "writer/archive_writer.h"

class ArchiveSink : public EncodedSink {
  public:
    explicit ArchiveSink(ArchiveWriter& writer) : writer_(writer) {}
    bool write(const uint8_t* data, size_t n) override { return writer_.write(data, n); }

  private:
    ArchiveWriter& writer_;
};
