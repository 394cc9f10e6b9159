// Fuzz target: compresses arbitrary bytes at a level and dictionary chosen by the first byte
// (also solid or not, the piece size and v2.0 compression), decodes them with the Decompressor and
// compares.
#include "codec/decode/decompressor.h"
#include "codec/encode/compressor.h"
#include "fixtures/byte_streams.h"
#include "fixtures/quiet_interaction.h"
#include "platform/process_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Check {
    static void hook(void*, uint32_t distance, uint64_t history, uint32_t limit) {
        if (distance < 1 || distance > history || distance > limit) std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietInteraction quiet;
    process().ui = &quiet;
    if (size == 0) return 0;
    const uint8_t sel = data[0];
    const int level = 1 + sel % 5;
    const int bits = 15 + (sel / 5) % 3; // 32K..128K keeps runs fast
    const bool solid = (sel & 0x80) != 0;
    const size_t piece = (sel & 0x40) ? 7 : 262144;
    const bool v20 = (sel / 15) % 2 != 0;
    data++;
    size--;
    // Two files: the input, then its second half again (exercises the solid continuation).
    const size_t half = size / 2;
    const uint8_t* file_data[2] = {data, data + half};
    const size_t file_size[2] = {size, size - half};

    Compressor c;
    if (!c.open(level, bits, solid)) return 0;
    c.set_distance_hook(&Check::hook, nullptr);
    c.set_v20(v20, true, true, true, true);
    koz_test::VectorSink bodies[2];
    uint8_t technique[2];
    for (int f = 0; f < 2; f++) {
        c.begin_file(bodies[f]);
        for (size_t off = 0; off < file_size[f]; off += piece)
            c.feed(file_data[f] + off, std::min(piece, file_size[f] - off));
        c.end_file();
        technique[f] = c.technique();
    }
    c.close();

    Decompressor d;
    if (!d.open_decoder(bits)) return 0;
    std::vector<uint8_t> out(70000);
    for (int f = 0; f < 2; f++) {
        koz_test::MemorySource src(bodies[f].bytes.data(), bodies[f].bytes.size());
        DecodeFile df{file_size[f], technique[f], uint16_t(bits - 10)};
        if (!d.begin_file(df, src, solid)) std::abort();
        size_t pos = 0;
        for (;;) {
            const size_t n = d.decode_output(out.data(), out.size());
            if (n == 0) break;
            if (pos + n > file_size[f] || std::memcmp(out.data(), file_data[f] + pos, n) != 0)
                std::abort();
            pos += n;
        }
        if (pos != file_size[f]) std::abort();
    }
    d.close_decoder();
    return 0;
}
