// SOUND and PIC blocks: the coders and the decoders run the same models (their states are
// compared byte by byte and row by row, not only the output), files of sound and images
// round-trip through the Compressor and Decompressor (solid, after other files, in odd
// pieces) and come out smaller than plain LZ77, hostile image headers are not images, SOUND
// blocks are whole frames, and damaged streams end short without overrunning anything.
#include "codec/decode/pic_decoder.h"
#include "codec/decode/sound_decoder.h"
#include "codec/encode/block_analyser.h"
#include "codec/encode/pic_encoder.h"
#include "codec/encode/picture_detector.h"
#include "codec/encode/sound_encoder.h"
#include "encode_support.h"
#include "media_support.h"

#include <array>
#include <cmath>

using namespace encode_test;

namespace {

std::vector<Packed> compress(const std::vector<Bytes>& files, bool special, bool solid = false,
                             size_t piece = 262144, int level = 3, bool delta = true) {
    Compressor c;
    EXPECT_TRUE(c.open(level, 20, solid));
    c.set_v20(true, delta, true, special, special);
    return run_files(c, files, piece);
}

SoundModel without_runs(SoundModel m) {
    m.run_state = 0;
    m.run_left = 0;
    return m;
}

} // namespace

TEST(SoundModels, CoderAndDecoderRunTheSameModelsInEveryMode) {
    // For each mode, the coder is fed a signal (with a zero stretch, so that runs of every
    // length occur) in pieces, and its models are taken after each piece (it has then coded
    // all but the last 4 bytes); the decoder's models after as many bytes hold the same
    // weights, trial errors, costs, averages and histories.
    Bytes signal = samples(6000, 2, 16);
    for (size_t i = 4000; i < 4000 + 400; i++) signal[i] = signal[3999 - (i & 3)];
    const size_t ends[] = {8, 1000, 4020, 4400, 9000, signal.size()};
    for (int mode = MODE_SOUND_8; mode <= MODE_SOUND_16X2_BE; mode++) {
        SCOPED_TRACE(mode);
        MemorySink sink;
        BitWriter out(&sink);
        SoundEncoder enc;
        enc.start(mode);
        std::vector<std::array<SoundModel, 3>> seen;
        size_t fed = 0;
        for (size_t k : ends) {
            enc.code(out, signal.data() + fed, k - fed);
            fed = k;
            seen.push_back({enc.model(0), enc.model(1), enc.model(2)});
        }
        enc.end(out, MODE_LZ77, 0);
        seen.push_back({enc.model(0), enc.model(1), enc.model(2)});
        out.put_bits(0x5A5A, 16);
        out.flush_bits();
        BitReader in;
        in.start_memory(sink.data(), sink.size());
        SoundDecoder dec;
        dec.start(mode);
        Bytes back(signal.size());
        size_t done = 0;
        for (size_t e = 0; e <= std::size(ends); e++) {
            const size_t k = e < std::size(ends) ? ends[e] - 4 : signal.size();
            ModeSwitch sw;
            ASSERT_EQ(dec.output(in, back.data() + done, k - done, sw), k - done);
            EXPECT_FALSE(sw.read || sw.damaged);
            done = k;
            for (int c = 0; c < 3; c++)
                EXPECT_TRUE(without_runs(dec.model(c)) == seen[e][size_t(c)])
                    << k << " model " << c;
        }
        EXPECT_TRUE(back == signal);
        EXPECT_GT(dec.model(0).w[0] != 0 || dec.model(0).w[1] != 0, 0);
        // The stretch ends with the switch back, read at a frame's start.
        ModeSwitch sw;
        EXPECT_EQ(dec.output(in, back.data(), 4, sw), 0u);
        EXPECT_TRUE(sw.read);
        EXPECT_EQ(sw.mode, MODE_LZ77);
        EXPECT_EQ(in.read_bits(16), 0x5A5Au);
    }
}

TEST(SoundModels, SilenceCodesAsRunsAndAnEmptyStretchStillSwitches) {
    // Silence in mode 3: after the first sample, pairs of a 32-zero run and a zero on the
    // third table; a long silence costs a few bits per 33 bytes.
    Bytes silence(33000, 0x80);
    MemorySink sink;
    BitWriter out(&sink);
    SoundEncoder enc;
    enc.start(MODE_SOUND_8);
    enc.code(out, silence.data(), silence.size());
    enc.end(out, MODE_EXE, 1);
    out.flush_bits();
    EXPECT_LT(sink.size(), 600u);
    BitReader in;
    in.start_memory(sink.data(), sink.size());
    SoundDecoder dec;
    dec.start(MODE_SOUND_8);
    Bytes back(silence.size() + 4);
    ModeSwitch sw;
    EXPECT_EQ(dec.output(in, back.data(), back.size(), sw), silence.size());
    EXPECT_TRUE(sw.read);
    EXPECT_EQ(sw.mode, MODE_EXE);
    EXPECT_EQ(sw.exe_flag, 1);
    back.resize(silence.size());
    EXPECT_TRUE(back == silence);
}

TEST(PicModels, CoderAndDecoderKeepTheSameContextsRowByRow) {
    struct Case {
        int width, planes;
    } cases[] = {{3 * 40, 3}, {50, 1}, {4 * 33, 4}, {2 * 21 + 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const int rows = 12;
        Bytes img =
            picture(uint32_t(c.width / c.planes + 1), rows, uint32_t(c.planes), uint32_t(c.width));
        MemorySink sink;
        BitWriter out(&sink);
        PicEncoder enc;
        enc.start(out, c.width, c.planes);
        enc.code(out, img.data(), img.size());
        enc.end(out, MODE_DELTA, 7u | 3u << 17);
        out.flush_bits();
        BitReader in;
        in.start_memory(sink.data(), sink.size());
        PicDecoder dec;
        ASSERT_TRUE(dec.start(in));
        EXPECT_EQ(dec.width(), c.width);
        EXPECT_EQ(dec.planes(), c.planes);
        Bytes back(img.size());
        for (int r = 1; r <= rows; r++) {
            ModeSwitch sw;
            ASSERT_EQ(
                dec.output(in, back.data() + (r - 1) * c.width, size_t(c.width), UINT64_MAX, sw),
                size_t(c.width));
            MemorySink scratch;
            BitWriter o2(&scratch);
            PicEncoder part;
            part.start(o2, c.width, c.planes);
            part.code(o2, img.data(), size_t(r * c.width));
            for (int t = 0; t < 2; t++)
                for (int k = 0; k < PIC_CONTEXTS; k++)
                    ASSERT_TRUE(dec.contexts(t)[k] == part.contexts(t)[k])
                        << "row " << r << " table " << t << " context " << k;
        }
        EXPECT_TRUE(back == img);
        ModeSwitch sw;
        EXPECT_EQ(dec.output(in, back.data(), 10, UINT64_MAX, sw), 0u);
        EXPECT_TRUE(sw.read);
        EXPECT_EQ(sw.mode, MODE_DELTA);
        EXPECT_EQ(sw.delta_distance, 3);
        EXPECT_EQ(sw.delta_length, 7u);
    }
}

TEST(PicModels, ExtendedCodeBits) {
    struct Case {
        uint32_t value;
        int k;
        uint32_t bits;
        int n;
    } cases[] = {{10, 2, 0b10110, 5}, {3, 2, 0b110, 3}, {0, 0, 0, 1}, {40, 1, 0, 0}};
    for (const Case& c : cases) {
        MemorySink sink;
        BitWriter out(&sink);
        write_extended(out, c.value, c.k);
        const uint64_t written = out.bit_count();
        out.flush_bits();
        if (c.n) {
            EXPECT_EQ(written, uint64_t(c.n)) << c.value;
        }
        BitReader in;
        in.start_memory(sink.data(), sink.size());
        if (c.n) {
            EXPECT_EQ(in.peek(c.n), c.bits) << c.value;
        } else {
            EXPECT_EQ(in.read_extended(c.k), c.value);
        }
    }
}

TEST(SoundPicRoundTrip, SoundAndImagesAfterOtherFilesSolidAndInOddPieces) {
    const Bytes s16 = wave_file(samples(30000, 2, 16), 2, 16);
    const Bytes m8 = wave_file(samples(40000, 1, 8), 1, 8);
    const Bytes m16 = wave_file(samples(30000, 1, 16), 1, 16);
    const Bytes bmp = bitmap_file(301, 150, 24, picture(301, 150, 3, 904));
    const Bytes grey = bitmap_file(400, -90, 8, picture(400, 90, 1, 400));
    const Bytes ppm = text_header("P6\n# photo\n333 70\n255\n", picture(333, 70, 3, 999));
    const Bytes pgm = text_header("P5 500 60 255 ", picture(500, 60, 1, 500));
    Bytes tga(18, 0);
    tga[2] = 2;
    tga[12] = 200 & 255;
    tga[14] = 80;
    tga[16] = 24;
    Bytes tga_rows = picture(200, 80, 3, 600);
    tga.insert(tga.end(), tga_rows.begin(), tga_rows.end());
    const std::vector<Bytes> files = {text_data(5000), s16, m8, bmp, m16, grey, ppm, pgm, tga};
    // Against LZ77 (DELTA blocks, which now take 16-bit samples at several distances too,
    // are off for the comparison).
    std::vector<Packed> plain = compress(files, false, false, 262144, 3, false);
    struct Case {
        bool solid;
        size_t piece;
        int level;
    } cases[] = {{false, 262144, 3}, {false, 777, 3}, {true, 262144, 5}, {true, 777, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.solid) + " " + std::to_string(c.piece) + " level " +
                     std::to_string(c.level));
        std::vector<Packed> packed = compress(files, true, c.solid, c.piece, c.level);
        std::vector<Bytes> back = decode_files(packed, sizes_of(files), 20, c.solid);
        ASSERT_EQ(back.size(), files.size());
        for (size_t f = 0; f < files.size(); f++) {
            EXPECT_TRUE(back[f] == files[f]) << f;
            EXPECT_EQ(packed[f].technique, TECH_V20);
            // SOUND and PIC must pay against v2.0 without them (whose DELTA blocks already take
            // dense 16-bit samples): at least 5% smaller.
            if (f > 0) {
                EXPECT_LT(packed[f].body.size() * 20, plain[f].body.size() * 19)
                    << "file " << f << ": " << packed[f].body.size() << " against "
                    << plain[f].body.size();
            }
        }
    }
}

TEST(SoundPicRoundTrip, FlatImagesStayWithLz77) {
    // A screenshot-like bitmap of a few flat colours, and a small logo (a disc with a soft
    // edge on white), code no worse than with PIC off.
    Bytes screen;
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 320; x++) {
            const uint8_t c = uint8_t((x / 40 + y / 30) % 3 * 100);
            screen.insert(screen.end(), {c, uint8_t(255 - c), 30});
        }
    Bytes logo;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 48; x++) {
            const double r = std::hypot(x - 23.5, y - 23.5);
            const double inside = std::clamp(20.0 - r, 0.0, 1.0);
            logo.insert(logo.end(), {uint8_t(255 - 200 * inside), uint8_t(255 - 120 * inside),
                                     uint8_t(255 - 30 * inside)});
        }
    for (const Bytes& bmp : {bitmap_file(320, 120, 24, screen), bitmap_file(48, 48, 24, logo)}) {
        std::vector<Packed> with = compress({bmp}, true);
        std::vector<Packed> without = compress({bmp}, false);
        EXPECT_LE(with[0].body.size(), without[0].body.size() + 16);
        EXPECT_TRUE(decode_files(with, {bmp.size()}, 20, false)[0] == bmp);
    }
}

TEST(PictureDetector, GeometryOfEachFormatAndHostileHeaders) {
    const Bytes rows = picture(100, 30, 3, 300);
    ImageGeometry g;
    ASSERT_TRUE(find_image_geometry(bitmap_file(100, 30, 24, rows).data(), 9054, g));
    EXPECT_EQ(g.row, 300u);
    EXPECT_EQ(g.planes, 3u);
    EXPECT_EQ(g.header, 54u);
    EXPECT_EQ(g.rows, 30u);
    // A top-down bitmap (negative height) has the same rows; widths are rounded to 4 bytes.
    ASSERT_TRUE(find_image_geometry(bitmap_file(99, -30, 24, rows).data(), 9054, g));
    EXPECT_EQ(g.rows, 30u);
    EXPECT_EQ(g.row, 300u);
    const Bytes pgm = text_header("P5\n#c\n#d 7\n100 30\n255\n", rows);
    ASSERT_TRUE(find_image_geometry(pgm.data(), pgm.size(), g));
    EXPECT_EQ(g.header, 22u);
    EXPECT_EQ(g.row, 100u);
    EXPECT_EQ(g.planes, 1u);

    auto rejected = [&](Bytes f) { return !find_image_geometry(f.data(), f.size(), g); };
    // Rows beyond 16384 bytes, zero height, compressed or coloured bitmaps.
    EXPECT_TRUE(rejected(bitmap_file(5462, 30, 24, rows)));
    EXPECT_FALSE(rejected(bitmap_file(5461, 30, 24, rows)));
    EXPECT_TRUE(rejected(bitmap_file(100, 0, 24, rows)));
    EXPECT_TRUE(rejected(bitmap_file(0x7FFFFFFF, 30, 24, rows)));
    EXPECT_TRUE(rejected(bitmap_file(100, int32_t(0x80000000), 24, rows)));
    Bytes coloured = bitmap_file(100, 30, 8, rows);
    coloured[54 + 4 * 7] = 1;
    EXPECT_TRUE(rejected(coloured));
    EXPECT_FALSE(rejected(bitmap_file(100, 30, 8, rows)));
    Bytes compressed = bitmap_file(100, 30, 24, rows);
    compressed[30] = 1;
    EXPECT_TRUE(rejected(compressed));
    // Portable maps with numbers that overflow, 16-bit samples, a header that never ends.
    EXPECT_TRUE(rejected(text_header("P6 99999999999999999999 30 255\n", rows)));
    EXPECT_TRUE(rejected(text_header("P6 100 30 65535\n", rows)));
    EXPECT_TRUE(rejected(text_header("P5 100 30", {})));
    EXPECT_TRUE(rejected(text_header("P6 6000 30 255\n", rows)));
    // TGA of 16 bits; Sun raster of depth 32 or with 2 planes beyond 16384 bytes.
    Bytes tga(18, 0);
    tga[2] = 2;
    tga[12] = 100;
    tga[14] = 30;
    tga[16] = 16;
    tga.insert(tga.end(), rows.begin(), rows.end());
    EXPECT_TRUE(rejected(tga));
    tga[16] = 24;
    EXPECT_FALSE(rejected(tga));
    Bytes sun = {0x59, 0xA6, 0x6A, 0x95, 0, 0, 0x40, 0, 0, 0, 0, 30, 0, 0, 0, 24};
    sun.resize(32, 0);
    sun.insert(sun.end(), rows.begin(), rows.end());
    EXPECT_TRUE(rejected(sun)); // 16384 pixels of 3 bytes
    sun[6] = 0;
    sun[7] = 100;
    EXPECT_FALSE(rejected(sun));
    sun[15] = 32;
    EXPECT_TRUE(rejected(sun));
    // TIFF: a directory with an offset beyond the file, a colour map, compression.
    Bytes tif = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 3, 0};
    auto tag = [&tif](uint32_t t, uint32_t type, uint32_t count, uint32_t v) {
        put16(tif, t);
        put16(tif, type);
        put32(tif, count);
        put32(tif, v);
    };
    tag(256, 3, 1, 100);
    tag(257, 3, 1, 30);
    tag(273, 4, 1, 100);
    put32(tif, 0);
    tif.resize(100, 0);
    tif.insert(tif.end(), rows.begin(), rows.end());
    ASSERT_FALSE(rejected(tif));
    EXPECT_EQ(g.header, 100u);
    EXPECT_EQ(g.row, 100u);
    Bytes far = tif;
    far[8 + 2 + 2 * 12 + 8] = 0xFF; // the strip offset beyond the file
    far[8 + 2 + 2 * 12 + 11] = 0x7F;
    EXPECT_TRUE(rejected(far));
    Bytes many = tif;
    many[9] = 0x40; // 16387 entries: beyond the file
    EXPECT_TRUE(rejected(many));
    Bytes palette = tif;
    palette[8 + 2 + 12] = 320 & 255;
    palette[8 + 2 + 13] = 320 >> 8;
    EXPECT_TRUE(rejected(palette));
}

TEST(SoundSplitting, SoundBlocksAreWholeFramesWhateverThePiece) {
    // The analyser's SOUND blocks have lengths that are multiples of 4, also when a piece
    // ends in the middle of a frame; the bytes before the samples (the header) are plain.
    const Bytes wav = wave_file(samples(40000, 2, 16), 2, 16);
    BlockAnalyser a;
    a.configure(true, true, true, true);
    a.begin_file();
    uint64_t done = 0;
    int sound_blocks = 0;
    uint64_t sound_start = 0;
    for (size_t piece : {size_t(50001), size_t(40003), size_t(wav.size())}) {
        const size_t n = std::min(piece, wav.size() - size_t(done));
        size_t at = 0;
        while (at < n) {
            BlockChoice b = a.analyse_block(wav.data() + done, at, n, done + at);
            ASSERT_LE(at + b.length, n);
            if (b.mode >= MODE_SOUND_8 && b.mode <= MODE_SOUND_16X2_BE) {
                if (sound_blocks++ == 0) sound_start = done + at;
                EXPECT_EQ(b.length % 4, 0u) << "at " << done + at;
                // In frame with the samples up to the first cut.
                if (done == 0) {
                    EXPECT_EQ(b.mode, MODE_SOUND_16X2_LE);
                }
            }
            at += b.length;
        }
        done += n;
        if (done == wav.size()) break;
    }
    EXPECT_GT(sound_blocks, 3);
    EXPECT_EQ(sound_start, 44u);
}

TEST(SoundPicDamage, DamagedStretchesEndShortWithinTheFile) {
    // Sound and an image, coded, then with bytes of the body flipped: every decode stays
    // within the file's size and the damaged ones fail the CRC.
    const Bytes wav = wave_file(samples(8000, 2, 16), 2, 16);
    const Bytes ppm = text_header("P6 120 40 255\n", picture(120, 40, 3, 360));
    for (const Bytes& file : {wav, ppm}) {
        std::vector<Packed> packed = compress({file}, true);
        std::mt19937 rng(3);
        int failed = 0;
        for (int trial = 0; trial < 40; trial++) {
            Packed p = packed[0];
            const size_t at = 40 + rng() % (p.body.size() - 40);
            p.body[at] ^= uint8_t(1 + rng() % 255);
            std::vector<Bytes> back = decode_files({p}, {file.size()}, 20, false);
            ASSERT_EQ(back.size(), 1u);
            EXPECT_LE(back[0].size(), file.size());
            if (back[0] != file) failed++;
        }
        EXPECT_GT(failed, 30);
    }
    // A PIC stretch announcing rows of 20000 bytes, or 5 planes, is refused before any row.
    for (uint32_t width_planes : {20000u | 1u << 16, 100u | 5u << 16, 0u | 1u << 16}) {
        MemorySink sink;
        BitWriter out(&sink);
        write_extended(out, width_planes & 0xFFFF, PIC_WIDTH_BITS);
        write_extended(out, width_planes >> 16, PIC_PLANES_BITS);
        out.put_bits(0xFFFFFFFF, 32);
        out.flush_bits();
        BitReader in;
        in.start_memory(sink.data(), sink.size());
        PicDecoder dec;
        EXPECT_FALSE(dec.start(in));
        ModeSwitch sw;
        uint8_t buf[16];
        EXPECT_EQ(dec.output(in, buf, sizeof buf, 100, sw), 0u);
        EXPECT_TRUE(sw.damaged);
    }
}
