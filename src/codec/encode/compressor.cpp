// The Compressor: drives the match finder and block encoder per file for the add pipeline.
#include "codec/encode/compressor.h"

#include "codec/encode/block_analyser.h"
#include "codec/encode/block_encoder.h"
#include "codec/encode/filter_encoder.h"
#include "codec/encode/match_finder.h"
#include "codec/encode/pic_encoder.h"
#include "codec/encode/sound_encoder.h"
#include "common/crc.h"
#include "platform/memory_budget.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace {

// v2.0 compression analyses a file in pieces of this size (any split of the input by the
// caller gives the same stream).
constexpr size_t V20_PIECE = 256 * 1024;
// DELTA-filtered data is full of long runs, which the optimal parse would price at every
// length at every position: there a match of this length is taken as it is (at most the
// level's own length: level 4 takes 64).
constexpr uint32_t DELTA_LONG_MATCH = 160;

// The LZ77 stream (the bytes handed to the parse: of each file when not solid, of all files in
// order when solid, stored ones included) is cut into jobs of this size at fixed offsets,
// whatever the number of threads: the first job continues the stream of the main lane, every
// later one is parsed by a lane restarted and primed with the bytes just before it, and the
// jobs' bit streams are joined in order, each file's body cut where it ends. The output is
// therefore the same for any number of threads. A multiple of V20_PIECE, so a job never splits
// a block.
constexpr size_t JOB_SIZE = size_t(4) << 20;
// History a later job is primed with (at most the window and the job size): a job's first
// matches reach this far back; past that it has its own data.
constexpr size_t JOB_HISTORY = size_t(4) << 20;
// A single-threaded job hands its bits to the file body once this many have collected.
constexpr size_t DRAIN_BYTES = 256 * 1024;
constexpr int MAX_THREADS = 64;
// Levels up to this one choose their code tables the quick way (BlockEncoder).
constexpr int QUICK_TABLE_LEVEL = 3;
// Further lanes leave this much of the memory budget to the rest of the operation (its read
// buffers, the decoder of a test after adding): lanes with small tables would take it all.
constexpr size_t LANE_HEADROOM = size_t(8) << 20;
// Memory of a further lane: its jobs in the two batch buffers. In a solid stream the packed
// bodies that wait for the bodies before them to be written (about two batches of output at
// most) are not counted: with them a lane at level 5 and 4096K would pass 48 MiB, and the
// best level would then run on one thread.
constexpr size_t lane_reserve(bool /*solid*/) {
    return 2 * JOB_SIZE;
}

// One operation of a job: a piece of the LZ77 stream to parse, a mode switch (the stretch
// before it is parsed to its end first), the start or end of a file body, or the bytes of a
// stored file of a solid stream (entered into the window only).
struct JobOp {
    enum Kind { PARSE, SWITCH, STRETCH, STRETCH_END, FILE_START, FILE_END, PRIME };
    // Small: a job of many tiny files holds two per file.
    JobOp(Kind k, int m, int f, uint32_t p, uint32_t lm, size_t n)
        : kind(uint8_t(k)), mode(int8_t(m)), from(int8_t(f)), parameter(p), long_match(lm),
          length(uint32_t(n)) {}
    uint8_t kind;
    int8_t mode;         // switch: the new mode (-1 with STRETCH_END: the file ends); stretch
    int8_t from;         // switch, stretch end: the mode before it
    uint32_t parameter;  // switch: its parameter
    uint32_t long_match; // switch: the optimal parse's long-match length from here on
    uint32_t length;     // parse, stretch, prime: bytes (at most a job)
};

// The SOUND and PIC coders of a compressor: a stretch continues across job edges, so the jobs
// of a batch with a stretch in it run one after the other on their lanes, handing these on.
struct StretchCoders {
    SoundEncoder sound;
    PicEncoder pic;
};

// A job of the batch (several threads): its bytes in the batch buffer and its operations.
struct Job {
    size_t offset = 0; // of its first byte in the batch buffer
    size_t length = 0;
    bool fresh = false;      // a later job of the stream: parsed by a restarted, primed lane
    bool body_open = false;  // starts inside a compressed file body
    uint32_t long_match = 0; // in force at its start
    bool stretch = false;    // has or continues a SOUND or PIC stretch
    std::vector<JobOp> ops;
};

// A match finder with its block encoder, whose bits collect in memory until they are joined
// to the file bodies.
struct Lane {
    // Where a file body ends in `out`: its last bits, padded to a word by the body.
    struct Cut {
        size_t offset;
        uint32_t value;
        int bits;
        bool filter_block;
    };
    MatchFinder finder;
    BlockEncoder encoder;
    MemorySink out;
    std::vector<Cut> cuts;     // bodies that ended in the current job
    bool body_open = false;    // the encoder is inside a file body
    bool filter_block = false; // a DELTA or EXE switch was coded in the body's part of this job

    // Starts a job: `history` bytes before it are primed into a restarted window when fresh
    // (`in_place`: the finder has already been restarted as if primed with them); `open`: a
    // file body continues from the job before.
    void begin_job(bool fresh, const uint8_t* history, size_t history_length, uint32_t long_match,
                   bool open, bool in_place = false) {
        if (fresh) {
            if (!in_place) {
                finder.start_stream();
                finder.prime_window(history, history_length);
            }
            finder.begin_job();
            encoder.reset_statistics();
            finder.set_long_match(long_match);
        }
        out.clear();
        cuts.clear();
        body_open = open;
        if (open) encoder.begin_body(&out);
        filter_block = false;
    }
    void apply(const JobOp& op, const uint8_t* data, StretchCoders& st) {
        BitWriter& w = encoder.writer();
        switch (op.kind) {
        case JobOp::PARSE:
            finder.parse(data, op.length);
            break;
        case JobOp::PRIME:
            finder.prime_window(data, op.length);
            break;
        case JobOp::FILE_START:
            finder.begin_file();
            encoder.begin_body(&out);
            body_open = true;
            filter_block = false;
            break;
        case JobOp::FILE_END:
            close_body_part();
            cuts.push_back(Cut{out.size(), w.pending_value(), w.pending_bits(), filter_block});
            body_open = false;
            filter_block = false;
            break;
        case JobOp::STRETCH:
            finder.prime_window(data, op.length);
            if (op.mode == MODE_PIC)
                st.pic.code(w, data, op.length);
            else
                st.sound.code(w, data, op.length);
            break;
        case JobOp::STRETCH_END:
            if (op.from == MODE_PIC)
                st.pic.end(w, op.mode, op.parameter);
            else
                st.sound.end(w, op.mode, op.parameter);
            break;
        case JobOp::SWITCH:
            if (op.from >= MODE_SOUND_8) {
                if (op.from == MODE_PIC)
                    st.pic.end(w, op.mode, op.parameter);
                else
                    st.sound.end(w, op.mode, op.parameter);
            } else {
                finder.finish_parse();
                encoder.put_mode_switch(op.mode, op.parameter);
                if (op.mode >= MODE_SOUND_8) encoder.close_block();
            }
            encoder.set_block_limit(BlockEncoder::START_LIMIT);
            finder.set_long_match(op.long_match);
            if (op.mode == MODE_PIC)
                st.pic.start(w, int(op.parameter & 0xFFFF), int(op.parameter >> 16));
            else if (op.mode >= MODE_SOUND_8)
                st.sound.start(op.mode);
            break;
        }
    }
    // The tail is parsed and the last block written; whole words are in `out`, the bits after
    // them in the writer.
    void close_body_part() {
        finder.finish_parse();
        encoder.close_block();
        encoder.writer().flush_words();
        filter_block = encoder.coded_filter_block();
    }
    // Ends the job (the part of the body it holds, when one is open).
    void end_job() {
        if (body_open) close_body_part();
    }
};

class PrimeObserver : public OutputObserver {
  public:
    explicit PrimeObserver(Compressor* c) : c_(c) {}
    void observe(const uint8_t* data, size_t n) override { c_->prime_window(data, n); }

  private:
    Compressor* c_;
};

} // namespace

struct CompressorState {
    explicit CompressorState(Compressor* owner) : primer(owner) {}

    bool open = false;
    int level = 0;
    int bits = 0;
    bool solid = false;
    int threads = 1;           // lanes in use
    int requested_threads = 1; // asked for by set_threads
    // Lane 0 carries the stream from file to file; the others parse later jobs of the stream.
    std::vector<std::unique_ptr<Lane>> lanes;
    PrimeObserver primer;
    // The file bodies being joined: the jobs' bits in order, into the sink of the earliest body
    // not yet complete. With several threads a solid stream's bodies complete when the jobs
    // holding their ends have run.
    BitWriter body;
    std::deque<EncodedSink*> joining; // sinks of the compressed bodies not yet complete
    bool attached = false;            // `body` writes into joining.front()
    uint64_t completed = 0;           // bodies complete since open, in order
    uint64_t last_packed = 0;         // bytes of the body completed last
    bool body_in_stream = false;      // a compressed body is open at the end of the stream
    // The stream has had more than one job since it started: lane 0 then did not run them
    // all on every number of threads, so its statistics are not carried into the next one.
    bool multi_job = false;
    bool body_pending = false; // a compressed file is begun but nothing fed yet
    bool write_failed = false; // a sink refused a write
    bool filter_coded = false;
    bool lane_failed = false; // a job's bits could not be kept in memory
    bool optimal = true;
    Compressor::DistanceHook hook = nullptr;
    void* hook_context = nullptr;

    // The jobs of the stream.
    size_t job_fill = 0;                // bytes of the current job so far
    uint32_t long_match = 0;            // long-match length in force (0: the level's own)
    std::unique_ptr<uint8_t[]> history; // single thread: the bytes before a fresh job
    // Several threads: a batch buffer holds JOB_HISTORY bytes of history, then the jobs. One
    // batch runs on the lanes while the next is collected in the other buffer.
    std::unique_ptr<uint8_t[]> buffers[2];
    uint8_t* batch = nullptr; // the buffer being collected
    size_t batch_fill = 0;    // bytes after the history
    size_t batch_history = 0;
    std::vector<Job> jobs;         // being collected
    std::vector<Job> running_jobs; // running on lanes 0, 1, ... (their bytes in the other buffer)
    const uint8_t* running_batch = nullptr;
    std::vector<std::thread> workers;

    MatchFinder& finder() { return lanes[0]->finder; }
    size_t job_size = JOB_SIZE;           // in force since open
    size_t requested_job_size = JOB_SIZE; // by set_job_size, for the next open
    size_t history_size() const { return std::min({JOB_HISTORY, size_t(1) << bits, job_size}); }
    bool defers() const { return solid && threads > 1; }
    void join(const uint8_t* data, size_t n);
    void join_bits(uint32_t value, int n) {
        if (joining.empty()) return;
        if (!attached) {
            body.start(joining.front());
            attached = true;
        }
        body.put_bits(value, n);
    }
    void complete_body();
    void start_body();
    void drain(Lane& lane);
    void finish_job_bits(Lane& lane);
    void start_jobs();
    void next_job();
    void prime_stream(const uint8_t* data, size_t n);
    void keep_history(const uint8_t* data, size_t n);
    void end_run();
    void lz_switch(int from, int mode, uint32_t parameter, uint32_t long_match);
    void add_op(const JobOp& op, const uint8_t* data, size_t n);
    void lz_parse(const uint8_t* data, size_t n);
    void run_batch();
    void wait_batch();
    void abandon_batch();

    EncodedSink* sink = nullptr;
    uint8_t technique = TECH_STORE;
    uint64_t unpacked = 0;
    uint64_t packed = 0;
    uint32_t crc = CRC_START;
    bool failed = false;
    bool ended = false;
    bool in_file = false;

    // v2.0 compression.
    bool v20 = false, v20_delta = false, v20_exe = false, v20_sound = false, v20_pic = false;
    StretchCoders stretch;
    BlockAnalyser analyser;
    std::unique_ptr<uint8_t[]> piece;    // V20_PIECE bytes being collected
    std::unique_ptr<uint8_t[]> filtered; // a filtered block
    size_t piece_fill = 0;
    uint64_t coded = 0;  // bytes of the file handed to the parse
    int block_mode = -1; // mode of the last block coded (-1: none yet)
    uint32_t exe_flag = 0;
    uint8_t delta_last = 0;

    void code_piece();
    void code_block(const uint8_t* data, const BlockChoice& b);
    void end_stretch(int from_mode);
    void stretch_code(int mode, const uint8_t* data, size_t n);
};

void CompressorState::code_piece() {
    size_t at = 0;
    while (at < piece_fill) {
        const BlockChoice b = analyser.analyse_block(piece.get(), at, piece_fill, coded);
        code_block(piece.get() + at, b);
        at += b.length;
    }
    piece_fill = 0;
}

// A mode switch before each block whose mode differs from the last one's and before every
// DELTA block; the stretch before it is parsed to its end first, so that a DELTA block's
// symbols produce exactly its bytes. A SOUND or PIC stretch writes the switch that ends it
// itself; one that begins closes the LZ77 block at once, its bits following the switch.
void CompressorState::code_block(const uint8_t* data, const BlockChoice& b) {
    const int previous = block_mode < 0 ? MODE_LZ77 : block_mode;
    block_mode = b.mode;
    if (b.length == 0) return;
    if (b.mode != previous || b.mode == MODE_DELTA ||
        (b.mode == MODE_EXE && b.parameter != exe_flag)) {
        const uint32_t parameter =
            b.mode == MODE_DELTA ? b.length | b.parameter << DELTA_LENGTH_BITS : b.parameter;
        if (b.mode == MODE_EXE) exe_flag = b.parameter;
        lz_switch(previous, b.mode, parameter, b.mode == MODE_DELTA ? DELTA_LONG_MATCH : 0);
    }
    if (b.mode == MODE_DELTA) {
        delta_encode(data, b.length, b.parameter, delta_last, filtered.get());
        lz_parse(filtered.get(), b.length);
    } else if (b.mode == MODE_EXE) {
        std::memcpy(filtered.get(), data, b.length);
        exe_encode(filtered.get(), b.length, coded, uint8_t(b.parameter));
        lz_parse(filtered.get(), b.length);
    } else if (b.mode >= MODE_SOUND_8) {
        // The decoder's dictionary holds these bytes too: later matches may copy them.
        stretch_code(b.mode, data, b.length);
    } else {
        lz_parse(data, b.length);
    }
    coded += b.length;
}

// Bits of the earliest body not yet complete.
void CompressorState::join(const uint8_t* data, size_t n) {
    if (n == 0 || joining.empty()) return;
    if (!attached) {
        body.start(joining.front());
        attached = true;
    }
    body.append_words(data, n);
}

// The earliest open body has all its bits: it is padded to a word and written out.
void CompressorState::complete_body() {
    if (joining.empty()) return;
    if (!attached) body.start(joining.front());
    if (!body.flush_bits()) write_failed = true;
    last_packed = body.flushed_bytes();
    joining.pop_front();
    attached = false;
    completed++;
    // Empty bodies behind it are complete with it.
    while (!joining.empty() && joining.front() == nullptr) {
        joining.pop_front();
        completed++;
    }
}

// The first bytes of a compressed file: its body starts in the stream.
void CompressorState::start_body() {
    body_pending = false;
    if (job_fill == job_size) next_job();
    joining.push_back(sink);
    add_op(JobOp{JobOp::FILE_START, 0, 0, 0, 0, 0}, nullptr, 0);
    body_in_stream = true;
}

// Whole words of a lane go to the body they belong to.
void CompressorState::drain(Lane& lane) {
    join(lane.out.data(), lane.out.size());
    lane.out.clear();
}

// A job's bits: the bodies that ended in it are completed, the one still open takes the rest.
void CompressorState::finish_job_bits(Lane& lane) {
    if (lane.encoder.writer().failed()) lane_failed = true;
    size_t at = 0;
    for (const Lane::Cut& cut : lane.cuts) {
        join(lane.out.data() + at, cut.offset - at);
        if (cut.bits > 0 && !joining.empty()) join_bits(cut.value, cut.bits);
        filter_coded |= cut.filter_block;
        complete_body();
        at = cut.offset;
    }
    join(lane.out.data() + at, lane.out.size() - at);
    lane.out.clear();
    lane.cuts.clear();
    BitWriter& w = lane.encoder.writer();
    if (lane.body_open) {
        if (w.pending_bits() > 0) join_bits(w.pending_value(), w.pending_bits());
        filter_coded |= lane.filter_block;
    }
}

// The first job of a stream (of a file when not solid): it continues lane 0.
void CompressorState::start_jobs() {
    job_fill = 0;
    jobs.clear();
    batch_fill = 0;
    batch_history = 0;
    if (threads <= 1) {
        lanes[0]->begin_job(false, nullptr, 0, long_match, false);
    } else {
        Job j;
        j.long_match = long_match;
        jobs.push_back(std::move(j));
    }
}

// The current job is full (or was ended): the next one starts on a restarted, primed lane.
void CompressorState::next_job() {
    multi_job = true;
    if (threads <= 1) {
        Lane& lane = *lanes[0];
        const bool open = lane.body_open;
        lane.end_job();
        finish_job_bits(lane);
        if (lane.finder.restart_primed(history_size())) {
            lane.begin_job(true, nullptr, 0, long_match, open, true);
        } else {
            const size_t h = lane.finder.copy_recent(history.get(), history_size());
            lane.begin_job(true, history.get(), h, long_match, open);
        }
    } else {
        if (jobs.size() == size_t(threads)) run_batch();
        Job j;
        j.offset = batch_history + batch_fill;
        j.fresh = true;
        j.body_open = body_in_stream;
        j.long_match = long_match;
        j.stretch = block_mode >= MODE_SOUND_8;
        jobs.push_back(std::move(j));
    }
    job_fill = 0;
}

// The bytes of a stored file of a solid stream: cut at job edges like the parse's, they enter
// the window of the lane that runs their job.
void CompressorState::prime_stream(const uint8_t* data, size_t n) {
    while (n > 0) {
        if (job_fill == job_size) next_job();
        const size_t take = std::min(n, job_size - job_fill);
        add_op(JobOp{JobOp::PRIME, 0, 0, 0, 0, take}, data, take);
        job_fill += take;
        data += take;
        n -= take;
    }
}

// Several threads, between runs: bytes primed into lane 0 are also the history of the next
// fresh job.
void CompressorState::keep_history(const uint8_t* data, size_t n) {
    const size_t keep = history_size();
    if (n >= keep) {
        std::memcpy(batch, data + n - keep, keep);
        batch_history = keep;
        return;
    }
    const size_t old = std::min(batch_history, keep - n);
    std::memmove(batch, batch + batch_history - old, old);
    std::memcpy(batch + old, data, n);
    batch_history = old + n;
}

// Ends the current job between files: every body begun is complete, and the next bytes of the
// stream start a fresh job, at the same place for any number of threads.
void CompressorState::end_run() {
    if (lanes.empty()) return;
    if (threads > 1) {
        run_batch();
        wait_batch();
    }
    job_fill = job_size;
}

void CompressorState::lz_switch(int from, int mode, uint32_t parameter, uint32_t lm) {
    if (job_fill == job_size) next_job();
    long_match = lm;
    add_op(JobOp{JobOp::SWITCH, mode, from, parameter, lm, 0}, nullptr, 0);
}

// The file ends in a SOUND or PIC stretch: its held bytes are coded.
void CompressorState::end_stretch(int from_mode) {
    add_op(JobOp{JobOp::STRETCH_END, -1, from_mode, 0, 0, 0}, nullptr, 0);
}

// An operation for the current job: applied at once on one thread, collected on several.
void CompressorState::add_op(const JobOp& op, const uint8_t* data, size_t n) {
    if (threads <= 1) {
        Lane& lane = *lanes[0];
        lane.apply(op, data, stretch);
        if (op.kind == JobOp::FILE_END)
            finish_job_bits(lane);
        else if (lane.out.size() >= DRAIN_BYTES)
            drain(lane);
        return;
    }
    Job& j = jobs.back();
    if (op.kind == JobOp::STRETCH || op.kind == JobOp::STRETCH_END) j.stretch = true;
    if (op.kind == JobOp::SWITCH && (op.mode >= MODE_SOUND_8 || op.from >= MODE_SOUND_8))
        j.stretch = true;
    if (n > 0) {
        std::memcpy(batch + batch_history + batch_fill, data, n);
        batch_fill += n;
        j.length += n;
    }
    if (!j.ops.empty() && j.ops.back().kind == op.kind &&
        (op.kind == JobOp::PARSE || op.kind == JobOp::PRIME))
        j.ops.back().length += n;
    else if (!j.ops.empty() && j.ops.back().kind == op.kind && op.kind == JobOp::STRETCH &&
             j.ops.back().mode == op.mode)
        j.ops.back().length += n;
    else
        j.ops.push_back(op);
}

void CompressorState::lz_parse(const uint8_t* data, size_t n) {
    while (n > 0) {
        if (job_fill == job_size) next_job();
        const size_t take = std::min(n, job_size - job_fill);
        add_op(JobOp{JobOp::PARSE, 0, 0, 0, 0, take}, data, take);
        job_fill += take;
        data += take;
        n -= take;
    }
}

// A SOUND or PIC stretch's bytes, cut at job edges like the parse's: the next job continues
// the stretch with the same coders.
void CompressorState::stretch_code(int mode, const uint8_t* data, size_t n) {
    while (n > 0) {
        if (job_fill == job_size) next_job();
        const size_t take = std::min(n, job_size - job_fill);
        add_op(JobOp{JobOp::STRETCH, mode, mode, 0, 0, take}, data, take);
        job_fill += take;
        data += take;
        n -= take;
    }
}

// Starts the collected jobs, one per lane, once the batch before them has ended; the next
// batch is collected in the other buffer, starting with the last bytes of this one as history.
void CompressorState::run_batch() {
    wait_batch();
    running_jobs.swap(jobs);
    jobs.clear();
    running_batch = batch;
    auto run = [this](size_t i) {
        Lane& lane = *lanes[i];
        const Job& j = running_jobs[i];
        const size_t h = j.fresh ? std::min(history_size(), j.offset) : 0;
        lane.begin_job(j.fresh, running_batch + j.offset - h, h, j.long_match, j.body_open);
        const uint8_t* data = running_batch + j.offset;
        for (const JobOp& op : j.ops) {
            lane.apply(op, data, stretch);
            data += op.length;
        }
        lane.end_job();
    };
    // The stretch coders pass from job to job: the jobs that use them run in order on one
    // thread, the others (in a solid batch of many files, most of them) each on its own.
    std::vector<size_t> chain;
    for (size_t i = 0; i < running_jobs.size(); i++) {
        if (running_jobs[i].stretch)
            chain.push_back(i);
        else
            workers.emplace_back(run, i);
    }
    if (!chain.empty()) {
        workers.emplace_back([run, chain = std::move(chain)] {
            for (size_t i : chain) run(i);
        });
    }
    uint8_t* next = batch == buffers[0].get() ? buffers[1].get() : buffers[0].get();
    const size_t total = batch_history + batch_fill;
    const size_t keep = std::min(total, history_size());
    std::memcpy(next, batch + total - keep, keep);
    batch = next;
    batch_history = keep;
    batch_fill = 0;
}

// Waits for the running batch and joins its jobs' bits to the body in order.
void CompressorState::wait_batch() {
    for (std::thread& t : workers) t.join();
    workers.clear();
    for (size_t i = 0; i < running_jobs.size(); i++) finish_job_bits(*lanes[i]);
    running_jobs.clear();
}

// A file left unfinished (a failed write, an operation given up): the running jobs end and
// their bits are dropped.
void CompressorState::abandon_batch() {
    for (std::thread& t : workers) t.join();
    workers.clear();
    running_jobs.clear();
}

Compressor::Compressor() : s_(new CompressorState(this)) {}
Compressor::~Compressor() {
    close();
    delete s_;
}

bool Compressor::open(int level, int dictionary_bits, bool solid) {
    close();
    CompressorState& s = *s_;
    s.level = std::clamp(level, 0, 5);
    s.bits = std::clamp(dictionary_bits, 15, 22);
    s.job_size = s.requested_job_size;
    s.solid = solid;
    s.long_match = 0;
    if (s.level > 0) {
        s.lanes.push_back(std::make_unique<Lane>());
        if (!s.finder().begin_compression(s.level, s.bits)) {
            s.lanes.clear();
            return false;
        }
        // Further lanes as far as the memory allows: fewer threads give the same output.
        const int wanted = std::clamp(s.requested_threads, 1, MAX_THREADS);
        while (int(s.lanes.size()) < wanted) {
            auto lane = std::make_unique<Lane>();
            if (!lane->finder.begin_compression(s.level, s.bits) ||
                lane->finder.hash_bits() != s.finder().hash_bits() ||
                !memory_budget().reserve(lane_reserve(solid) + LANE_HEADROOM)) {
                lane->finder.end_compression();
                break;
            }
            memory_budget().release(LANE_HEADROOM);
            s.lanes.push_back(std::move(lane));
        }
        s.threads = int(s.lanes.size());
        if (s.threads > 1) {
            for (auto& b : s.buffers)
                b.reset(new uint8_t[s.history_size() + size_t(s.threads) * s.job_size]);
            s.batch = s.buffers[0].get();
        } else {
            s.history.reset(new uint8_t[JOB_HISTORY]);
        }
        for (auto& lane : s.lanes) {
            lane->finder.set_encoder(&lane->encoder);
            lane->encoder.set_quick_tables(s.level <= QUICK_TABLE_LEVEL);
            lane->finder.set_optimal_parse(s.optimal);
            lane->finder.set_distance_hook(s.hook, s.hook_context);
        }
        if (s.solid) s.start_jobs();
    }
    s.joining.clear();
    s.attached = false;
    s.completed = 0;
    s.body_in_stream = false;
    s.write_failed = false;
    s.open = true;
    return true;
}

void Compressor::close() {
    CompressorState& s = *s_;
    s.abandon_batch();
    for (size_t i = 1; i < s.lanes.size(); i++) memory_budget().release(lane_reserve(s.solid));
    s.lanes.clear();
    for (auto& b : s.buffers) b.reset();
    s.batch = nullptr;
    s.history.reset();
    s.jobs.clear();
    s.joining.clear();
    s.attached = false;
    s.threads = 1;
    s.open = false;
    s.in_file = false;
}

void Compressor::set_job_size(size_t bytes) {
    s_->requested_job_size = std::clamp<size_t>(bytes / V20_PIECE * V20_PIECE, V20_PIECE, JOB_SIZE);
}

void Compressor::set_threads(int n) {
    s_->requested_threads = std::max(1, n);
}

int Compressor::threads() const {
    return s_->threads;
}

bool Compressor::is_open() const {
    return s_->open;
}
int Compressor::level() const {
    return s_->level;
}
int Compressor::dictionary_bits() const {
    return s_->bits;
}

void Compressor::begin_file(EncodedSink& sink, bool store_only) {
    CompressorState& s = *s_;
    if (s.in_file && !s.lanes.empty()) {
        // The last file was given up: its jobs are dropped and the stream starts again.
        s.abandon_batch();
        s.joining.clear();
        s.attached = false;
        s.body_in_stream = false;
        s.body_pending = false;
        s.finder().start_stream();
        s.start_jobs();
    }
    s.sink = &sink;
    s.technique = (s.level == 0 || store_only) ? TECH_STORE : s.v20 ? TECH_V20 : TECH_LZ77;
    s.unpacked = 0;
    s.packed = 0;
    s.crc = CRC_START;
    s.failed = false;
    s.ended = false;
    s.in_file = true;
    s.block_mode = -1;
    if (!s.defers()) s.write_failed = false; // a refused write belongs to its own file
    if (!s.lanes.empty()) {
        if (s.solid && s.technique == TECH_STORE) {
            // A stored body is written as it is read: the bodies before it complete first.
            s.end_run();
        } else if (!s.solid) {
            s.finder().start_stream();
            if (s.multi_job) s.lanes[0]->encoder.reset_statistics();
            s.multi_job = false;
            // A file starts in LZ77 mode: a long-match length set by a DELTA switch of the
            // last file does not carry over (on several threads that switch may have run on
            // another lane).
            s.long_match = 0;
            s.finder().set_long_match(0);
            s.start_jobs();
        }
    }
    if (s.technique != TECH_STORE) {
        s.filter_coded = false;
        s.lane_failed = false;
        s.body_pending = true;
    }
    if (s.technique == TECH_V20) {
        if (!s.piece) {
            s.piece.reset(new uint8_t[V20_PIECE]);
            s.filtered.reset(new uint8_t[V20_PIECE]);
        }
        s.analyser.configure(s.v20_delta, s.v20_exe, s.v20_sound, s.v20_pic);
        s.analyser.begin_file();
        s.piece_fill = 0;
        s.coded = 0;
        s.block_mode = -1;
        s.exe_flag = 0;
        s.delta_last = 0;
    }
}

void Compressor::set_v20(bool on, bool delta, bool exe, bool sound, bool pic) {
    CompressorState& s = *s_;
    s.v20_pic = pic;
    s.v20 = on;
    s.v20_delta = delta;
    s.v20_exe = exe;
    s.v20_sound = sound;
}

bool Compressor::feed(const uint8_t* data, size_t n) {
    CompressorState& s = *s_;
    if (!s.in_file || n == 0) return !s.failed;
    if (s.body_pending) s.start_body();
    s.crc = crc_update(s.crc, data, n);
    s.unpacked += n;
    if (s.technique == TECH_STORE) {
        if (!s.failed && !s.sink->write(data, n)) s.failed = true;
        s.packed += n;
        // A stored file of a solid stream is part of the decoder's dictionary too.
        if (s.solid && !s.lanes.empty()) s.prime_stream(data, n);
        return !s.failed;
    }
    if (s.technique == TECH_V20) {
        while (n > 0) {
            const size_t take = std::min(n, V20_PIECE - s.piece_fill);
            std::memcpy(s.piece.get() + s.piece_fill, data, take);
            s.piece_fill += take;
            data += take;
            n -= take;
            if (s.piece_fill == V20_PIECE) s.code_piece();
        }
    } else {
        s.lz_parse(data, n);
    }
    return !s.write_failed && !s.body.failed() && !s.lane_failed;
}

bool Compressor::end_file() {
    CompressorState& s = *s_;
    if (!s.in_file) return !s.failed;
    s.in_file = false;
    s.ended = true;
    if (s.technique == TECH_V20) {
        s.code_piece();
        if (s.block_mode >= MODE_SOUND_8) s.end_stretch(s.block_mode);
    }
    if (s.body_pending) {
        // An empty file has an empty body and leaves the stream as it was.
        s.body_pending = false;
        if (s.joining.empty())
            s.completed++;
        else
            s.joining.push_back(nullptr);
        s.packed = 0;
    } else if (s.technique != TECH_STORE) {
        s.add_op(JobOp{JobOp::FILE_END, 0, 0, 0, 0, 0}, nullptr, 0);
        s.body_in_stream = false;
        if (!s.solid && s.threads > 1) {
            s.run_batch();
            s.wait_batch();
        }
        if (s.write_failed || s.lane_failed) s.failed = true;
        s.packed = s.defers() ? 0 : s.last_packed;
    } else {
        s.completed++;
    }
    return !s.failed;
}

bool Compressor::end_run() {
    CompressorState& s = *s_;
    if (s.in_file) return false;
    s.end_run();
    return !s.write_failed && !s.lane_failed;
}

bool Compressor::defers_bodies() const {
    return s_->open && s_->defers();
}

uint64_t Compressor::bodies_completed() const {
    return s_->completed;
}

uint8_t Compressor::technique() const {
    return s_->technique;
}
uint64_t Compressor::unpacked_size() const {
    return s_->unpacked;
}
uint64_t Compressor::packed_size() const {
    return s_->technique != TECH_STORE && !s_->ended ? s_->body.flushed_bytes() : s_->packed;
}
uint32_t Compressor::crc() const {
    return s_->crc;
}

bool Compressor::store_would_be_smaller() const {
    const CompressorState& s = *s_;
    return s.technique != TECH_STORE && !s.defers() && s.packed >= s.unpacked && !s.filter_coded;
}

void Compressor::prime_window(const uint8_t* data, size_t n) {
    CompressorState& s = *s_;
    if (s.lanes.empty() || s.in_file) return;
    if (s.threads > 1) {
        // Only before the stream's first job has run: lane 0 is idle and continues it.
        if (s.batch_fill != 0 || !s.workers.empty() || s.jobs.size() != 1 || !s.jobs[0].ops.empty())
            return;
        s.keep_history(data, n);
        s.jobs[0].offset = s.batch_history;
    }
    s.finder().prime_window(data, n);
}

OutputObserver& Compressor::primer() {
    return s_->primer;
}

void Compressor::reset_stream() {
    CompressorState& s = *s_;
    if (s.lanes.empty() || s.in_file) return;
    s.end_run();
    s.finder().start_stream();
    if (s.solid) s.start_jobs();
}

void Compressor::set_optimal_parse(bool on) {
    s_->optimal = on;
    for (auto& lane : s_->lanes) lane->finder.set_optimal_parse(on);
}

void Compressor::set_distance_hook(DistanceHook hook, void* context) {
    s_->hook = hook;
    s_->hook_context = context;
    for (auto& lane : s_->lanes) lane->finder.set_distance_hook(hook, context);
}

size_t Compressor::memory_used() const {
    size_t total = 0;
    for (const auto& lane : s_->lanes) total += lane->finder.memory_used();
    return total;
}
uint64_t Compressor::cleared_entries() const {
    uint64_t total = 0;
    for (const auto& lane : s_->lanes) total += lane->finder.cleared_entries();
    return total;
}
