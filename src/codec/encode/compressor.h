// The Compressor: the archiver's side of the codec for the add pipeline. One is opened per
// archive operation with the level (0..5), the dictionary exponent (15..22) and the solid flag;
// each file is begun, fed in pieces (up to 256K each, any split gives the same stream), and
// ended, which pads the body to a whole word. The packed bytes go to the EncodedSink that the
// archive writer gives for the file. Files of a solid stream continue one window and one parse;
// the window can be primed with the earlier data of a solid archive that is being extended.
// Level 0, and any file begun as stored, copies the bytes as they are (TECH_STORE).
#pragma once

#include "codec/decode/decompressor.h"
#include "codec/encode/bit_writer.h"

#include <cstddef>
#include <cstdint>

struct CompressorState;

class Compressor {
  public:
    Compressor();
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Once per operation. Allocates the window and tables from the memory budget (level 0
    // needs none). False when they cannot be had (for the caller to report as
    // CODEC_NO_MEMORY); nothing is shown.
    bool open(int level, int dictionary_bits, bool solid);
    // Threads for the next open (default 1). The output is the same for any number: the
    // stream (of a file, or of all files of a solid operation) is cut into jobs at fixed
    // offsets, each parsed with the bytes before it as history. Lanes beyond the first are
    // taken only as far as the memory budget allows.
    void set_threads(int n);
    // Tests: jobs of `bytes` (a multiple of 256K up to the normal 4 MiB) from the next open.
    void set_job_size(size_t bytes);
    // Threads in use since open.
    int threads() const;
    // Frees everything; the Compressor may be opened again.
    void close();
    bool is_open() const;
    int level() const;
    int dictionary_bits() const;

    // Starts a file body written to `sink`. With `store_only` (or at level 0) the body is the
    // bytes themselves. A non-solid operation restarts the window for every file; a solid one
    // carries it on (the recent distances restart either way).
    void begin_file(EncodedSink& sink, bool store_only = false);
    // Feeds the next piece of the file. Returns false once the sink has refused a write.
    bool feed(const uint8_t* data, size_t n);
    // Ends the file body: parses the tail, writes the last block and pads to a word.
    // Returns false when the sink refused a write.
    bool end_file();

    // Solid operations on several threads: the jobs of the stream run while later files are
    // fed, so a body is complete in its sink only once the job holding its end has run
    // (bodies_completed counts the files begun since open whose bodies are complete, in
    // order). Each sink must stay valid until then. One thread, or not solid: every body is
    // complete at end_file.
    bool defers_bodies() const;
    uint64_t bodies_completed() const;
    // Between files: ends the current job, so every body begun is complete, and the next
    // bytes start a fresh job primed with the stream's last bytes. It changes the stream in
    // the same way for any number of threads. Returns false when a sink refused a write.
    bool end_run();

    // v2.0 compression (off until set): files are then written with TECH_V20, split into
    // plain, EXE, DELTA, SOUND and PIC blocks as the techniques switched on find them.
    // Between files.
    void set_v20(bool on, bool delta, bool exe, bool sound = false, bool pic = false);

    // Technique of the current (or last) file: TECH_STORE, TECH_LZ77 or TECH_V20.
    uint8_t technique() const;
    // Bytes of the file fed so far / bytes of its body (complete after end_file; not known
    // when bodies are deferred).
    uint64_t unpacked_size() const;
    uint64_t packed_size() const;
    // CRC register (CRC_START, never inverted) over the file's bytes.
    uint32_t crc() const;
    // After end_file: the body is not smaller than the file and no DELTA or EXE block was coded,
    // so the archive writer should write the file again as stored.
    bool store_would_be_smaller() const;

    // Appends earlier data of a solid stream to the window without coding it (the decoder's
    // output while an existing solid archive is walked). Only between files.
    void prime_window(const uint8_t* data, size_t n);
    // An observer for Decompressor::set_observer that forwards to prime_window.
    OutputObserver& primer();
    // Forgets the window and tables (as at the start of a non-solid file).
    void reset_stream();

    // Tuning for measurements and tests: levels 4 and 5 use a cost-based optimal parse unless
    // this is switched off, in which case they use the lazy cost-probe rule as level 3 does.
    void set_optimal_parse(bool on);
    // Called with every emitted match distance (1-based) and the history it may reach; tests
    // use it to check the bounds. Null (the default) costs nothing.
    using DistanceHook = void (*)(void* context, uint32_t distance, uint64_t history,
                                  uint32_t limit);
    void set_distance_hook(DistanceHook hook, void* context);

    // Bytes of the memory budget taken by the window and tables; table entries cleared by
    // stream restarts so far.
    size_t memory_used() const;
    uint64_t cleared_entries() const;

  private:
    CompressorState* s_;
};
