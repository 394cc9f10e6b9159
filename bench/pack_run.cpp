// The codec round trip of the measurement tools: the Compressor writes each file's body into
// memory (fed in pieces of 256K, as the add pipeline does), the Decompressor decodes the
// bodies as the files of one archive, and the output is compared with the input.
#include "pack_run.h"

#include "codec/decode/decompressor.h"
#include "codec/encode/compressor.h"
#include "fixtures/byte_streams.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using koz_test::MemorySource;
using koz_test::VectorSink;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr size_t FEED_PIECE = 262144;

} // namespace

bool pack_run(const std::vector<const std::vector<uint8_t>*>& files, int level, int bits,
              bool solid, bool lazy, PackRun& out) {
    out = PackRun{};
    Compressor comp;
    if (!comp.open(level, bits, solid)) return false;
    if (lazy) comp.set_optimal_parse(false);
    std::vector<VectorSink> bodies(files.size());
    const double t0 = now();
    for (size_t f = 0; f < files.size(); f++) {
        comp.begin_file(bodies[f]);
        const std::vector<uint8_t>& d = *files[f];
        for (size_t off = 0; off < d.size(); off += FEED_PIECE)
            comp.feed(d.data() + off, std::min(FEED_PIECE, d.size() - off));
        comp.end_file();
        out.packed.push_back(comp.packed_size());
    }
    out.compress_seconds = now() - t0;
    comp.close();

    Decompressor dec;
    if (!dec.open_decoder(bits)) return false;
    std::vector<uint8_t> buffer(size_t(1) << 20);
    bool ok = true;
    const double t1 = now();
    for (size_t f = 0; f < files.size(); f++) {
        const std::vector<uint8_t>& want = *files[f];
        MemorySource src(bodies[f].bytes.data(), bodies[f].bytes.size());
        DecodeFile df;
        df.unpacked_size = want.size();
        df.technique = TECH_LZ77;
        df.parameter = uint16_t(bits - 10);
        dec.begin_file(df, src, solid);
        size_t pos = 0;
        for (;;) {
            const size_t n = dec.decode_output(buffer.data(), buffer.size());
            if (n == 0) break;
            if (pos + n > want.size() || std::memcmp(buffer.data(), want.data() + pos, n) != 0) {
                ok = false;
                break;
            }
            pos += n;
        }
        if (pos != want.size()) ok = false;
    }
    out.decompress_seconds = now() - t1;
    dec.close_decoder();
    out.round_trip_ok = ok;
    for (VectorSink& b : bodies) out.bodies.push_back(std::move(b.bytes));
    return true;
}
