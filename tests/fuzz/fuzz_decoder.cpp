// Fuzz target for the decoding half: the first bytes choose a file header (technique,
// dictionary field, unpacked size up to 4 MiB, ring size 1K to 4096K, solid continuation,
// output request size), the rest is the packed stream. Each input is decoded to its end, once more
// as a solid second file (shown in place, through decode_view), and also read as a coded comment.
// The decoder must not crash, hang, read or write out of bounds, or deliver more than the header's
// size.
#include "codec/decode/comment_decoder.h"
#include "codec/decode/decompressor.h"
#include "fixtures/byte_streams.h"
#include "fixtures/quiet_interaction.h"
#include "platform/process_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Decodes through decode_output into a buffer, or (`view`) through decode_view, reading
// every byte shown.
void decode_file(Decompressor& d, const DecodeFile& file, const uint8_t* data, size_t size,
                 size_t piece, bool solid, size_t capacity, bool view) {
    koz_test::MemorySource source(data, size, piece);
    if (!d.begin_file(file, source, solid)) return;
    std::vector<uint8_t> buffer(capacity);
    uint64_t total = 0;
    unsigned sum = 0;
    for (;;) {
        const uint8_t* shown = nullptr;
        size_t n = view ? d.decode_view(capacity, shown) : d.decode_output(buffer.data(), capacity);
        if (n == 0) break;
        if (n > capacity) std::abort();
        if (view) {
            for (size_t i = 0; i < n; i++) sum += shown[i];
        }
        total += n;
        if (total > file.unpacked_size) std::abort();
    }
    if (sum == 1u) buffer[0] = 1; // keeps the reads
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietInteraction quiet;
    process().ui = &quiet;
    reset_process_state();
    if (size < 8) return 0;

    DecodeFile file;
    file.technique = uint8_t(data[0] % 5); // 3 and 4 are unknown techniques
    file.parameter = uint16_t(data[1] | data[2] << 8);
    file.unpacked_size =
        (uint32_t(data[3]) | uint32_t(data[4]) << 8 | uint32_t(data[5]) << 16) & ((1u << 22) - 1);
    const int ring_bits = 10 + data[6] % 13; // 1K to 4096K
    const bool solid = data[7] & 1;
    const size_t capacity = 1 + size_t(data[7] >> 1) * 613;
    const size_t piece = data[7] & 2 ? 1 + data[6] : SIZE_MAX;
    const uint8_t* body = data + 8;
    const size_t body_size = size - 8;

    Decompressor d;
    if (d.open_decoder(ring_bits)) {
        decode_file(d, file, body, body_size, piece, solid, capacity, false);
        reset_process_state();
        decode_file(d, file, body + body_size / 2, body_size - body_size / 2, piece, true,
                    capacity + 259, true);
        d.close_decoder();
    }

    static char text[COMMENT_BUFFER_SIZE];
    size_t n = expand_comment(body, body_size, text);
    if (n > COMMENT_TEXT_MAX || text[n] != 0) std::abort();
    return 0;
}
