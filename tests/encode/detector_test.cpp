// The decisions of the v2.0 block analysis on real-looking inputs: the modes the
// BlockAnalyser gives each kind of data (text none, not even with a stray sound signature;
// fixed-record tables DELTA with their record width; wave files SOUND; bitmaps PIC; machine
// code EXE), inputs shorter than a sample, structure that starts or ends inside a block, and
// a table behind a long stretch where the DELTA detector keeps failing.
#include "codec/decode/lz_format.h"
#include "codec/encode/block_analyser.h"
#include "codec/encode/delta_detector.h"
#include "codec/encode/sound_signatures.h"
#include "codec/encode/text_probe.h"
#include "encode_support.h"
#include "fixtures/elf_segment.h"
#include "media_support.h"

#include <fstream>
#include <iterator>

using namespace encode_test;

namespace {

struct Block {
    uint64_t at;
    uint32_t length;
    uint8_t mode;
    uint32_t parameter;
};

// The blocks the analyser gives a file fed in pieces of `piece` bytes (empty blocks left
// out); the blocks must cover the file exactly.
std::vector<Block> analyse(const Bytes& file, bool pic = true, size_t piece = 262144) {
    BlockAnalyser a;
    a.configure(true, true, true, pic);
    a.begin_file();
    std::vector<Block> out;
    uint64_t coded = 0;
    for (size_t off = 0; off < file.size(); off += piece) {
        const size_t n = std::min(piece, file.size() - off);
        size_t at = 0;
        while (at < n) {
            const BlockChoice b = a.analyse_block(file.data() + off, at, n, coded);
            EXPECT_LE(b.length, n - at);
            if (b.length > 0) out.push_back({coded, b.length, b.mode, b.parameter});
            at += b.length;
            coded += b.length;
        }
    }
    EXPECT_EQ(coded, file.size());
    return out;
}

// Bytes given to each mode.
std::array<uint64_t, 8> per_mode(const std::vector<Block>& blocks) {
    std::array<uint64_t, 8> sum{};
    for (const Block& b : blocks) sum[b.mode] += b.length;
    return sum;
}

constexpr int SOUND_ANY = -1;

uint64_t sound_bytes(const std::array<uint64_t, 8>& m) {
    return m[MODE_SOUND_8] + m[MODE_SOUND_8X2] + m[MODE_SOUND_16X2_LE] + m[MODE_SOUND_16X2_BE];
}

// A formatted manual page source: requests, font escapes, option lists, indented examples
// and prose, in the proportions of a real one.
Bytes manual_text(size_t n, uint32_t seed = 11) {
    static const char* words[] = {"the",     "file",    "is",     "written", "to",      "standard",
                                  "output",  "when",    "option", "given",   "archive", "each",
                                  "of",      "names",   "and",    "mode",    "a",       "with",
                                  "default", "program", "exits",  "status",  "error",   "not"};
    std::mt19937 rng(seed);
    std::string s = ".TH KOZ 1 \"December 2026\"\n.SH NAME\nkoz \\- archiver\n.SH OPTIONS\n";
    while (s.size() < n) {
        switch (rng() % 5) {
        case 0:
            s += ".TP\n\\fB\\-\\-" + std::string(words[rng() % 24]) + "\\fR=\\fI" +
                 words[rng() % 24] + "\\fR\n";
            break;
        case 1:
            s += ".nf\n        koz a \\-m" + std::to_string(rng() % 6) + " " + words[rng() % 24] +
                 ".koz *.txt\n.fi\n";
            break;
        default:
            for (int w = 0, len = 6 + int(rng() % 14); w < len; w++) {
                s += words[rng() % 24];
                s += w + 1 < len ? (rng() % 9 == 0 ? ", " : " ") : ".\n";
            }
            break;
        }
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// Records of slowly changing numbers: a counter, a measured value and a small code, `width`
// bytes each (at least 10).
Bytes records(size_t n, uint32_t width = 12, uint32_t seed = 9) {
    std::mt19937 rng(seed);
    Bytes t;
    uint32_t a = 1000, b = 50000;
    while (t.size() < n) {
        a += rng() % 7;
        b += rng() % 300 - 150;
        put32(t, a);
        put32(t, b);
        t.push_back(uint8_t(rng() % 4));
        t.resize(t.size() + width - 9, 0);
    }
    t.resize(n);
    return t;
}

// The three-letter codes "aaa", "aab", ... in order: text that is a table.
Bytes code_list(size_t n) {
    Bytes t;
    for (int k = 0; t.size() < n; k++) {
        t.push_back(uint8_t('a' + k / 676 % 26));
        t.push_back(uint8_t('a' + k / 26 % 26));
        t.push_back(uint8_t('a' + k % 26));
    }
    t.resize(n);
    return t;
}

Bytes machine_code(size_t n) {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string code = executable_segment(all);
    return Bytes(code.begin(), code.begin() + long(std::min(n, code.size())));
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes ascii(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

} // namespace

TEST(DetectorDecisions, EachKindOfDataGetsItsMode) {
    // The mode that must take at least `share` (in 1/16) of the file (SOUND_ANY: the SOUND
    // modes together), and modes that must get no byte at all.
    struct Case {
        const char* name;
        Bytes data;
        int mode;
        int share;
        std::vector<int> never;
    };
    const Bytes code = machine_code(200000);
    ASSERT_GT(code.size(), 100000u);
    const std::vector<int> special = {MODE_DELTA,     MODE_EXE,           MODE_SOUND_8,
                                      MODE_SOUND_8X2, MODE_SOUND_16X2_LE, MODE_SOUND_16X2_BE,
                                      MODE_PIC};
    const Case cases[] = {
        {"manual", manual_text(300000), MODE_LZ77, 16, special},
        {"prose", text_data(200000), MODE_LZ77, 16, special},
        {"source", source_data(200000), MODE_LZ77, 16, special},
        // A sound signature near the start ("RIFF", "WAVE", "fmt" in the prose) makes the
        // file sound data; its text still gets no special block.
        {"manual with a signature",
         join({ascii("RIFF files hold WAVE data behind a fmt chunk.\n"), manual_text(300000)}),
         MODE_LZ77, 16, special},
        {"records of 12", records(200000, 12), MODE_DELTA, 14, {MODE_EXE, MODE_PIC}},
        {"records of 10", records(200000, 10), MODE_DELTA, 14, {MODE_EXE, MODE_PIC}},
        {"three-letter codes", code_list(60000), MODE_DELTA, 12, {MODE_EXE, MODE_PIC}},
        {"16-bit stereo wave",
         wave_file(samples(60000, 2, 16), 2, 16),
         MODE_SOUND_16X2_LE,
         14,
         {MODE_EXE, MODE_PIC}},
        {"8-bit mono wave",
         wave_file(samples(120000, 1, 8), 1, 8),
         MODE_SOUND_8,
         14,
         {MODE_EXE, MODE_PIC}},
        {"24-bit bitmap",
         bitmap_file(300, 200, 24, picture(300, 200, 3, 900)),
         MODE_PIC,
         14,
         {MODE_DELTA, MODE_EXE}},
        {"machine code", code, MODE_EXE, 12, {MODE_SOUND_8, MODE_PIC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = per_mode(analyse(c.data));
        const uint64_t got = c.mode == SOUND_ANY ? sound_bytes(m) : m[c.mode];
        EXPECT_GE(got * 16, c.data.size() * c.share) << "mode " << c.mode;
        for (int k : c.never) EXPECT_EQ(m[k], 0u) << "mode " << k;
    }
}

TEST(DetectorDecisions, TextWithAStraySoundSignatureGetsNoSpecialBlock) {
    // Real prose and markup behind a sentence that names the strings of the wave signature:
    // the files are sound data from their start, yet no byte is DELTA or SOUND coded (a
    // long poem was once SOUND-coded to more than twice its plain size).
    const std::string dir = std::string(KOZ_SOURCE_DIR) + "/../shared/corpus/canterbury/";
    int found = 0;
    for (const char* name : {"plrabn12.txt", "alice29.txt", "lcet10.txt", "cp.html"}) {
        std::ifstream in(dir + name, std::ios::binary);
        if (!in) continue;
        found++;
        SCOPED_TRACE(name);
        const Bytes text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto m = per_mode(
            analyse(join({ascii("RIFF files hold WAVE data behind a fmt chunk.\n"), text})));
        EXPECT_EQ(m[MODE_DELTA], 0u);
        EXPECT_EQ(sound_bytes(m), 0u);
    }
    if (found == 0) GTEST_SKIP() << "no corpus at " << dir;
}

TEST(DetectorDecisions, TextTestCountsPrintableBytesAndWhiteSpace) {
    EXPECT_EQ(count_text_bytes(ascii("a b\tc\r\n\f~").data(), 9), 9u);
    const Bytes binary = {0, 1, 8, 11, 0x7F, 0x80, 0xFF, 0x1F};
    EXPECT_EQ(count_text_bytes(binary.data(), binary.size()), 0u);
    // 15 of 16 text bytes is text, less is not; a few bytes are never judged text.
    Bytes mostly = manual_text(1600);
    for (size_t i = 0; i < 100; i++) mostly[i * 16] = 0x90;
    EXPECT_TRUE(looks_like_text(mostly.data(), mostly.size()));
    mostly[8] = 0x90;
    EXPECT_FALSE(looks_like_text(mostly.data(), mostly.size()));
    EXPECT_FALSE(looks_like_text(mostly.data() + 1, 40));
}

TEST(DetectorDecisions, InputsShorterThanASampleAreCoveredWithoutSpecialBlocks) {
    // Tables, samples and code of a few bytes up to just under a sample: the blocks cover
    // the input and nothing reads beyond it (the sanitizer build checks the reads).
    for (size_t n : {1u, 5u, 6u, 64u, 259u, 323u, 324u, 1000u, 2047u, 2048u, 2049u}) {
        SCOPED_TRACE(n);
        Bytes sound = samples(n, 1, 8);
        sound.resize(n);
        for (const Bytes& data : {records(n), sound, machine_code(n), zeros(n)}) {
            const auto blocks = analyse(data);
            if (n <= 5) {
                for (const Block& b : blocks) EXPECT_EQ(b.mode, MODE_LZ77);
            }
        }
    }
    // The DELTA detector on its own, with the end of the data at every short length.
    DeltaDetector d;
    const Bytes table = records(4000);
    for (size_t n = 0; n < 700; n += 7) {
        uint32_t length = 0, distance = 0;
        if (d.detect(table.data(), n, 0, false, length, distance)) {
            EXPECT_LE(length, n);
            EXPECT_EQ(length % distance, 0u);
        }
    }
}

TEST(DetectorDecisions, StructureStartingAndEndingInsideABlockIsFound) {
    // Text, a table, text again, fed in pieces that cut through the table: the DELTA
    // blocks lie within the table (from its first scan offset on), cover most of it, and
    // no text is DELTA-coded.
    const size_t text1 = 5000, table_size = 100000, text2 = 30000;
    const Bytes file = join({manual_text(text1), records(table_size, 12), manual_text(text2, 12)});
    for (size_t piece : {262144u, 65536u, 40000u}) {
        SCOPED_TRACE(piece);
        uint64_t delta = 0;
        for (const Block& b : analyse(file, false, piece)) {
            if (b.mode != MODE_DELTA) continue;
            EXPECT_GE(b.at, text1 / 2048 * 2048);
            EXPECT_LE(b.at + b.length, text1 + table_size + 2048);
            EXPECT_EQ(b.parameter, 12u);
            delta += b.length;
        }
        EXPECT_GE(delta, table_size - 3 * 2048);
    }
}

TEST(DetectorDecisions, TableBehindDataWithoutStructureIsFoundSoon) {
    // Sparse binary records where every DELTA test fails clearly make the analyser test
    // less often; a table behind them is still found within four scan offsets.
    std::mt19937 rng(3);
    Bytes sparse(120000, 0);
    for (size_t i = 0; i < sparse.size(); i += 1 + rng() % 40) sparse[i] = uint8_t(rng());
    const Bytes file = join({sparse, records(60000, 12)});
    uint64_t first = UINT64_MAX;
    for (const Block& b : analyse(file, false))
        if (b.mode == MODE_DELTA) first = std::min(first, b.at);
    EXPECT_GE(first, sparse.size() / 2048 * 2048);
    EXPECT_LE(first, sparse.size() + 4 * 2048);
}

TEST(SoundSignatures, StringsCountAtEveryPositionOfTheScannedStretchOnly) {
    // Filler of capitals and prose (many positions pass the scan's quick filter) with the
    // strings of one row placed at chosen positions; a row counts once all its strings lie
    // within the first 2048 positions of one scan, at any position (vector blocks and tail).
    const std::string filler_text = "The SH NAME section, DESCRIPTION of FORMS and SAMPLES. ";
    auto filler = [&](size_t n) {
        std::string s;
        while (s.size() < n) s += filler_text;
        s.resize(n);
        return s;
    };
    struct Case {
        size_t size;
        std::vector<std::pair<size_t, std::string>> put;
        bool file_start;
        bool sound;
    } cases[] = {
        {3000, {{0, "RIFF"}, {17, "WAVE"}, {33, "fmt"}}, false, true},
        {3000, {{1, "RIFF"}, {2000, "WAVE"}, {2044, "fmt"}}, false, true},
        {3000, {{5, "RIFF"}, {40, "WAVE"}, {2047, "fmt"}}, false, true},  // last position: 2047
        {3000, {{5, "RIFF"}, {40, "WAVE"}, {2048, "fmt"}}, false, false}, // beyond the stretch
        {40, {{3, "M.K."}}, false, true},
        {40, {{36, "M.K."}}, false, true}, // ends at the buffer's end
        {40, {{37, "M.K"}}, false, false}, // cut by it
        {17, {{13, "FLT4"}}, false, true},
        {100, {{0, "if"}}, true, true},
        {100, {{0, "if"}}, false, false},
        {100, {{16, "if"}}, true, false},
        {100, {{0, "JN"}}, true, true},
        {100, {{31, "JN"}}, true, false},
        {100,
         {{50, "\nd\x01"
               "a"}},
         false,
         false}, // a row of two strings: one alone does not count
        {100,
         {{10, "FSM\xFE"},
          {50, "\nd\x01"
               "a"}},
         false,
         true},
        {100, {{20, "!Scream!"}}, false, true},
        {100, {{64, "2BIT"}}, false, true},
        // Strings that start with a capital and a small letter, or with one of the pairs.
        {3000, {{700, "DiamondWare Digitized\n"}}, false, true},
        {3000, {{1201, "Creative Voice File\x1A"}}, false, true},
        {3000,
         {{900, "AMS\x1A"},
          {1903, "\x07"
                 "c "}},
         false,
         true},
        {3000,
         {{900, "AMS\x1A"},
          {1903, "\x07"
                 "d "}},
         false,
         false},
        {3000, {{40, "RIFF"}, {1000, "CDDA"}, {2046, "fmt"}}, false, true},
        {3000, {{40, "RIFF"}, {1000, "CDDA"}, {1500, "fmu"}}, false, false},
    };
    // Both quick filters (the SSSE3 one where the processor has it, and the SSE2 one).
    for (bool nibbles : {true, false}) {
        SoundSignatures::allow_nibble_filter(nibbles);
        for (const Case& c : cases) {
            std::string text = filler(c.size);
            for (const auto& [at, s] : c.put) text.replace(at, s.size(), s);
            for (size_t shift : {0u, 1u, 7u}) {
                SCOPED_TRACE(text.substr(c.put[0].first, 8) + " shift " + std::to_string(shift) +
                             (nibbles ? "" : " SSE2"));
                // The same bytes at another alignment, scanned from `shift` on.
                const std::string shifted = filler(shift) + text;
                SoundSignatures sig;
                sig.scan(reinterpret_cast<const uint8_t*>(shifted.data()) + shift, text.size(),
                         c.file_start);
                EXPECT_EQ(sig.is_sound(), c.sound);
            }
        }
    }
    SoundSignatures::allow_nibble_filter(true);
    // Strings seen in two scans of one file add up; reset forgets them.
    const std::string first = filler(100).replace(10, 4, "RIFF").replace(30, 4, "WAVE");
    const std::string second = filler(100).replace(60, 3, "fmt");
    SoundSignatures sig;
    sig.scan(reinterpret_cast<const uint8_t*>(first.data()), first.size(), true);
    EXPECT_FALSE(sig.is_sound());
    sig.scan(reinterpret_cast<const uint8_t*>(second.data()), second.size(), false);
    EXPECT_TRUE(sig.is_sound());
    sig.reset();
    sig.scan(reinterpret_cast<const uint8_t*>(second.data()), second.size(), false);
    EXPECT_FALSE(sig.is_sound());
}
