// Support for the encoder tests: data generators of several kinds, compressing a list of
// files with the Compressor, decoding the bodies back with the Decompressor, and a symbol
// reader that lists the main symbols of an LZ77 body (for checks on the parse itself).
#pragma once

#include "codec/decode/bit_reader.h"
#include "codec/decode/decompressor.h"
#include "codec/decode/huffman.h"
#include "codec/decode/lz_format.h"
#include "codec/encode/compressor.h"
#include "common/crc.h"
#include "fixtures/byte_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace encode_test {

using Bytes = std::vector<uint8_t>;

using koz_test::MemorySource;
using koz_test::VectorSink;

// ---- data kinds ------------------------------------------------------------------------------

inline Bytes text_data(size_t n, uint32_t seed = 1) {
    static const char* words[] = {"the ",   "archive ", "of ",         "compressed ", "files ",
                                  "and ",   "a ",       "dictionary ", "window ",     "match ",
                                  "is ",    "found ",   "in ",         "block ",      "Huffman ",
                                  "code\n", "length, ", "table. "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

inline Bytes source_data(size_t n, uint32_t seed = 2) {
    std::mt19937 rng(seed);
    Bytes out;
    int id = 0;
    while (out.size() < n) {
        std::string line = "    if (value_" + std::to_string(rng() % 40) + " > limit) {\n" +
                           "        count += " + std::to_string(id++ % 17) + ";\n" +
                           "        return table[" + std::to_string(rng() % 300) + "];\n    }\n";
        out.insert(out.end(), line.begin(), line.end());
    }
    out.resize(n);
    return out;
}

inline Bytes noise_data(size_t n, uint32_t seed = 3) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

inline Bytes zeros(size_t n) {
    return Bytes(n, 0);
}

inline Bytes pattern2(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; i++) out[i] = i & 1 ? 0x5A : 0xC3;
    return out;
}

// Random blocks repeated at long and short distances: the matches reach far back.
inline Bytes far_repeats(size_t n, uint32_t seed = 4) {
    std::mt19937 rng(seed);
    Bytes unit = noise_data(48 * 1024, seed);
    Bytes out;
    while (out.size() < n) {
        size_t from = rng() % (unit.size() - 4096);
        size_t len = 300 + rng() % 3000;
        out.insert(out.end(), unit.begin() + long(from), unit.begin() + long(from + len));
        for (int k = 0; k < 20; k++) out.push_back(uint8_t(rng()));
    }
    out.resize(n);
    return out;
}

// ---- compressing and decoding ----------------------------------------------------------------

struct Packed {
    Bytes body;
    uint8_t technique = TECH_LZ77;
    uint32_t crc = 0;
    uint64_t packed_size = 0;
    bool store_smaller = false;
};

struct DistanceCheck {
    uint64_t matches = 0;
    uint64_t violations = 0;
    uint32_t longest = 0;
    static void hook(void* ctx, uint32_t distance, uint64_t history, uint32_t limit) {
        auto* c = static_cast<DistanceCheck*>(ctx);
        c->matches++;
        c->longest = std::max(c->longest, distance);
        if (distance < 1 || distance > history || distance > limit) c->violations++;
    }
};

// Feeds `files` through the opened compressor `c` as the files of one run, each in pieces of
// `piece` bytes (file f stored when (*stored)[f]), and ends the run. Every sink lives until
// then: on several threads a solid stream completes its bodies after later files began.
inline std::vector<Packed> run_files(Compressor& c, const std::vector<Bytes>& files, size_t piece,
                                     const std::vector<bool>* stored = nullptr) {
    std::deque<VectorSink> sinks;
    std::vector<Packed> out;
    for (size_t f = 0; f < files.size(); f++) {
        VectorSink& sink = sinks.emplace_back();
        c.begin_file(sink, stored && (*stored)[f]);
        const Bytes& d = files[f];
        for (size_t off = 0; off < d.size(); off += piece)
            EXPECT_TRUE(c.feed(d.data() + off, std::min(piece, d.size() - off)));
        EXPECT_TRUE(c.end_file());
        Packed p;
        p.technique = c.technique();
        p.crc = c.crc();
        p.packed_size = c.packed_size();
        p.store_smaller = c.store_would_be_smaller();
        out.push_back(std::move(p));
    }
    EXPECT_TRUE(c.end_run());
    for (size_t f = 0; f < files.size(); f++) out[f].body = std::move(sinks[f].bytes);
    return out;
}

// Compresses `files` as the files of one operation, each fed in pieces of `piece` bytes.
inline std::vector<Packed> compress_files(const std::vector<Bytes>& files, int level, int bits,
                                          bool solid, size_t piece = 262144,
                                          DistanceCheck* check = nullptr,
                                          const std::vector<bool>* stored = nullptr) {
    Compressor c;
    EXPECT_TRUE(c.open(level, bits, solid));
    if (check) c.set_distance_hook(&DistanceCheck::hook, check);
    std::vector<Packed> out = run_files(c, files, piece, stored);
    for (const Packed& p : out) EXPECT_EQ(p.packed_size, p.body.size());
    return out;
}

// Decodes the bodies as the files of one archive (solid or not) with dictionary `bits`.
inline std::vector<Bytes> decode_files(const std::vector<Packed>& packed,
                                       const std::vector<size_t>& sizes, int bits, bool solid) {
    Decompressor d;
    EXPECT_TRUE(d.open_decoder(bits));
    std::vector<Bytes> out;
    Bytes buf(65536);
    for (size_t f = 0; f < packed.size(); f++) {
        MemorySource src(packed[f].body.data(), packed[f].body.size());
        DecodeFile df;
        df.unpacked_size = sizes[f];
        df.technique = packed[f].technique;
        df.parameter = uint16_t(packed[f].technique == TECH_STORE ? 0 : bits - 10);
        EXPECT_TRUE(d.begin_file(df, src, solid));
        Bytes file;
        for (;;) {
            size_t n = d.decode_output(buf.data(), buf.size());
            if (n == 0) break;
            file.insert(file.end(), buf.begin(), buf.begin() + long(n));
            if (file.size() > sizes[f]) break;
        }
        out.push_back(std::move(file));
    }
    d.close_decoder();
    return out;
}

inline std::vector<size_t> sizes_of(const std::vector<Bytes>& files) {
    std::vector<size_t> s;
    for (auto& f : files) s.push_back(f.size());
    return s;
}

// ---- symbol reader ---------------------------------------------------------------------------

struct Symbol {
    int main;           // main symbol
    uint32_t value = 0; // new distance value
    int length = 0;     // match length in bytes
    int mode = -1;      // a mode switch's mode, and its DELTA distance or EXE flag
    uint32_t parameter = 0;
    uint32_t delta_length = 0;
    uint64_t at = 0; // bytes the symbols before this one produce
};

// Lists the main symbols of an LZ77 body that produces `size` bytes.
inline std::vector<Symbol> read_symbols(const Bytes& body, uint64_t size) {
    std::vector<Symbol> out;
    BitReader r;
    r.start_memory(body.data(), body.size());
    HuffmanTable main_table, length_table;
    main_table.configure(MAIN_SYMBOLS, MAIN_LAST_LIMIT, MAIN_TABLE_BITS);
    length_table.configure(LENGTH_SYMBOLS, LENGTH_LAST_LIMIT, LENGTH_TABLE_BITS);
    uint64_t produced = 0;
    uint32_t reps[4] = {0, 0, 0, 0};
    int newest = 0;
    while (produced < size) {
        if (!read_code_lengths(r, main_table) || !read_code_lengths(r, length_table)) break;
        uint32_t n = r.read_bits(BLOCK_COUNT_BITS);
        for (uint32_t i = 0; i < n; i++) {
            Symbol s{decode_symbol(r, main_table)};
            if (s.main < 256) {
                produced++;
            } else if (s.main < SYM_NEW_DISTANCE) {
                const int rr = s.main - SYM_FIRST_RECENT;
                const int e = (newest - rr) & 3;
                const uint32_t v = reps[e];
                for (int k = e; k != newest; k = (k + 1) & 3) reps[k] = reps[(k + 1) & 3];
                reps[newest] = v;
                s.value = v;
                s.length = recent_distance_base(rr) + decode_symbol(r, length_table);
                produced += uint64_t(s.length);
            } else if (s.main < SYM_MODE_SWITCH) {
                const int k = distance_extra_bits(s.main);
                uint32_t v = s.main < SYM_FIRST_EXTRA ? uint32_t(s.main - SYM_NEW_DISTANCE)
                                                      : (1u << k) + (k ? r.read_bits(k) : 0);
                s.value = v;
                newest = (newest + 1) & 3;
                reps[newest] = v;
                s.length = new_distance_base(v) + decode_symbol(r, length_table);
                produced += uint64_t(s.length);
            } else {
                s.mode = int(r.read_bits(MODE_BITS));
                if (s.mode == MODE_DELTA) {
                    s.parameter = r.read_bits(DELTA_DISTANCE_BITS);
                    s.delta_length = r.read_bits(DELTA_LENGTH_BITS);
                } else if (s.mode == MODE_EXE) {
                    s.parameter = r.read_bits(EXE_FLAG_BITS);
                }
                s.at = produced;
                out.push_back(s);
                continue;
            }
            out.push_back(s);
        }
    }
    return out;
}

} // namespace encode_test
