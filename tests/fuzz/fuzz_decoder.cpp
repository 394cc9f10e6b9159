// Fuzz target for the decoding half: the first bytes choose a file header (technique,
// dictionary field, unpacked size up to 4 MiB, ring size 1K to 4096K, solid continuation,
// output request size), the rest is the packed stream, or for TECH_V20 with bit 7 of the
// dictionary field a script of the symbols of a well-formed v2.0 stream (with well-formed SOUND
// and PIC stretches among them). Each input is decoded to
// its end, once more as a solid second file (shown in place, through decode_view), and also read as
// a coded comment. The decoder must not crash, hang, read or write out of bounds, or deliver more
// than the header's size.
#include "codec/decode/comment_decoder.h"
#include "codec/decode/decompressor.h"
#include "codec/decode/lz_format.h"
#include "codec/encode/block_encoder.h"
#include "codec/encode/pic_encoder.h"
#include "codec/encode/sound_encoder.h"
#include "fixtures/byte_streams.h"
#include "fixtures/quiet_interaction.h"
#include "platform/interaction.h"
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

// A v2.0 stream with valid tables whose symbols a script chooses: literals, matches at new and
// recent distances, mode switches with any fields (DELTA distance and length, EXE flag) and
// block ends, so that the block modes are reached with hostile parameters.
std::vector<uint8_t> scripted_stream(const uint8_t* p, size_t n) {
    static BlockEncoder enc;
    koz_test::VectorSink sink;
    enc.begin_body(&sink);
    for (size_t i = 0; i + 5 <= n; i += 5) {
        const uint8_t* a = p + i;
        switch (a[0] % 8) {
        case 4: {
            // A distance value the format can code (below 2^22, symbols up to 282), as the
            // match finder hands out: the encoder takes its symbols as given.
            const uint32_t v =
                ((a[1] | a[2] << 8 | uint32_t(a[3]) << 16) >> (a[0] >> 3)) & ((1u << 22) - 1);
            enc.put_match(new_distance_symbol(v), v, a[4]);
            break;
        }
        case 5:
            enc.put_match(SYM_FIRST_RECENT + a[1] % 4, 0, a[4]);
            break;
        case 6:
            if (a[0] & 0x40 && a[1] % 10 >= MODE_SOUND_8 && a[1] % 10 <= MODE_PIC) {
                // A well-formed SOUND or PIC stretch over the script bytes that follow.
                const int mode = a[1] % 10;
                enc.put_mode_switch(mode, 0);
                enc.close_block();
                const size_t len = std::min<size_t>(size_t(a[2]) * 4, n - i - 5);
                if (mode == MODE_PIC) {
                    static PicEncoder pic;
                    pic.start(enc.writer(), 1 + a[3] % 64, 1 + a[4] % 4);
                    pic.code(enc.writer(), a + 5, len);
                    pic.end(enc.writer(), MODE_LZ77, 0);
                } else {
                    static SoundEncoder sound;
                    sound.start(mode);
                    sound.code(enc.writer(), a + 5, len);
                    sound.end(enc.writer(), MODE_LZ77, 0);
                }
                i += len;
                break;
            }
            enc.put_mode_switch(a[1] % 10,
                                a[1] % 10 == MODE_DELTA
                                    ? (a[2] | a[3] << 8 | (a[0] >> 7) << 16) | uint32_t(a[4]) << 17
                                    : a[2]);
            break;
        case 7:
            enc.close_block();
            break;
        default:
            for (int k = 1; k < 5; k++) enc.put_literal(a[k]);
        }
    }
    enc.end_file_body();
    return sink.bytes;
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
    size_t body_size = size - 8;
    std::vector<uint8_t> scripted;
    if (file.technique == TECH_V20 && (data[1] & 0x80)) {
        scripted = scripted_stream(body, body_size);
        body = scripted.data();
        body_size = scripted.size();
    }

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
