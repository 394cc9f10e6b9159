// v2.0 compression end to end: files split into plain, EXE and DELTA blocks round-trip at every
// level and several dictionaries, solid across files, on real executable code (this test
// program) and a real table (the corpus's spreadsheet, or generated records without it); the
// splitting rules are checked on the symbol stream.
#include "encode_support.h"
#include "fixtures/elf_segment.h"

#include <cmath>
#include <fstream>
#include <iterator>

using namespace encode_test;

namespace {

// The whole file is read before the cut, so n limits what is returned and not what is read. An
// offset at or past the end gives an empty result, and so does a file that can't be opened; a file
// that ends early gives what is left, so a caller has to compare sizes to know it got all n bytes.
Bytes read_file(const std::string& path, size_t from, size_t n) {
    std::ifstream in(path, std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Past this point from is below all.size(), so the unsigned subtraction in the next statement
    // can't wrap around.
    if (from >= all.size()) return {};
    return Bytes(all.begin() + long(from),
                 all.begin() + long(std::min(all.size() - from, n) + from));
}

// Machine code: a stretch of this test program's own executable segment.
Bytes exe_data(size_t n) {
    const Bytes all = read_file("/proc/self/exe", 0, SIZE_MAX / 2);
    const std::string code = executable_segment(std::string(all.begin(), all.end()));
    // A code segment shorter than n gives fewer bytes, so a test that depends on the length has to
    // check it.
    return Bytes(code.begin(), code.begin() + long(std::min(n, code.size())));
}

// A fixed-record table: the corpus's spreadsheet, else records of slowly changing numbers.
Bytes table_data(size_t n) {
    Bytes t =
        read_file(std::string(KOZ_SOURCE_DIR) + "/../shared/corpus/canterbury/kennedy.xls", 0, n);
    // A table file that is missing or shorter than n is not used in part; the generated records
    // then supply all n bytes.
    if (t.size() == n) return t;
    t.clear();
    std::mt19937 rng(9);
    uint32_t a = 1000, b = 50000;
    while (t.size() < n) {
        // A generated record has 10 bytes: a and b with the low byte first, a random byte from 0
        // to 3 and a zero. a grows by 0 to 6 and b moves by -150 to 149, where unsigned
        // wrap-around still gives the right sum. Bytes 10 apart therefore differ little, which
        // suits a DELTA block.
        a += rng() % 7;
        b += rng() % 300 - 150;
        for (int k = 0; k < 4; k++) t.push_back(uint8_t(a >> (8 * k)));
        for (int k = 0; k < 4; k++) t.push_back(uint8_t(b >> (8 * k)));
        t.push_back(uint8_t(rng() % 4));
        t.push_back(0);
    }
    t.resize(n);
    return t;
}

// {} leaves both filters on, {false, true} allows only EXE blocks and {true, false} only DELTA
// blocks.
struct V20 {
    bool delta = true, exe = true;
};

// One Compressor takes all the files, so a solid run can carry its state from one to the next. The
// result holds one Packed for each file, in the same order.
std::vector<Packed> compress_v20(const std::vector<Bytes>& files, int level, int bits, bool solid,
                                 V20 v, size_t piece = 262144) {
    Compressor c;
    EXPECT_TRUE(c.open(level, bits, solid));
    c.set_v20(true, v.delta, v.exe);
    std::vector<Packed> out = run_files(c, files, piece);
    for (const Packed& p : out) EXPECT_EQ(p.packed_size, p.body.size());
    return out;
}

struct Switches {
    int delta = 0, exe = 0;
};

// Counts the mode switches of a body and checks the block rules: DELTA blocks are whole
// records of at most 65535 bytes, EXE blocks have no call or jump opcode among their last 6
// bytes.
Switches check_blocks(const Packed& p, const Bytes& data) {
    Switches n;
    std::vector<Symbol> symbols = read_symbols(p.body, data.size());
    int mode = MODE_LZ77;
    uint64_t start = 0;
    // Checks the block that ends at end, judged by the mode still in force. Near the start of the
    // file the window begins at 0, since end - 6 would wrap.
    auto close = [&](uint64_t end) {
        if (mode != MODE_EXE) return;
        for (uint64_t k = end >= 6 ? end - 6 : 0; k < end; k++)
            EXPECT_FALSE(data[k] == 0xE8 || data[k] == 0xE9) << "EXE block ends at " << end;
    };
    for (const Symbol& s : symbols) {
        // A negative mode marks a symbol that is not a mode switch.
        if (s.mode < 0) continue;
        // This has to come before mode is overwritten, because the block ending here belongs to
        // the old mode.
        close(s.at);
        mode = s.mode;
        start = s.at;
        if (s.mode == MODE_DELTA) {
            n.delta++;
            EXPECT_GE(s.parameter, 1u);
            EXPECT_LE(s.delta_length, 65535u);
            // The max keeps a parameter of 0 from dividing by zero; the check two lines up has
            // already reported it.
            EXPECT_EQ(s.delta_length % std::max(s.parameter, 1u), 0u);
            EXPECT_LE(start + s.delta_length, data.size());
        } else if (s.mode == MODE_EXE) {
            n.exe++;
        }
    }
    // No switch follows the last block, so it is closed at the end of the data.
    close(data.size());
    return n;
}

} // namespace

TEST(V20RoundTrip, EveryLevelSeveralDictionariesSolidAcrossFiles) {
    const Bytes exe = exe_data(160000);
    const Bytes table = table_data(150000);
    // Only the executable needs this check: exe_data may return less than asked, while table_data
    // fills up to n.
    ASSERT_EQ(exe.size(), 160000u);
    const std::vector<Bytes> files = {exe, table, text_data(30000), {}, table_data(9000), exe};
    struct Case {
        int level, bits;
        bool solid;
    } cases[] = {{1, 15, true}, {2, 22, true}, {3, 17, true}, {3, 16, false},
                 {4, 15, true}, {5, 22, true}, {5, 16, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " bits " + std::to_string(c.bits) +
                     (c.solid ? " solid" : ""));
        std::vector<Packed> packed = compress_v20(files, c.level, c.bits, c.solid, {});
        for (const Packed& p : packed) EXPECT_EQ(p.technique, TECH_V20);
        std::vector<Bytes> back = decode_files(packed, sizes_of(files), c.bits, c.solid);
        ASSERT_EQ(back.size(), files.size());
        for (size_t f = 0; f < files.size(); f++) EXPECT_TRUE(back[f] == files[f]) << f;
        // The executable got EXE blocks, the table DELTA blocks.
        EXPECT_GT(check_blocks(packed[0], exe).exe, 0);
        EXPECT_GT(check_blocks(packed[1], table).delta, 0);
    }
}

// The files are packed without solid mode, so each body's size depends on its own file and can be
// compared between the four settings.
TEST(V20RoundTrip, SingleTechniquesAndTheGainOverPlainLz77) {
    const Bytes exe = exe_data(160000);
    const Bytes table = table_data(150000);
    const std::vector<Bytes> files = {exe, table};
    std::vector<Packed> plain = compress_files(files, 3, 20, false);
    std::vector<Packed> both = compress_v20(files, 3, 20, false, {});
    std::vector<Packed> exe_only = compress_v20(files, 3, 20, false, {false, true});
    std::vector<Packed> delta_only = compress_v20(files, 3, 20, false, {true, false});
    EXPECT_LT(both[0].body.size(), plain[0].body.size());
    EXPECT_LT(both[1].body.size(), plain[1].body.size());
    for (size_t f = 0; f < files.size(); f++) {
        EXPECT_EQ(check_blocks(exe_only[f], files[f]).delta, 0);
        EXPECT_EQ(check_blocks(delta_only[f], files[f]).exe, 0);
        EXPECT_EQ(plain[f].technique, TECH_LZ77);
        EXPECT_EQ(read_symbols(plain[f].body, files[f].size()).back().mode, -1);
    }
    for (auto* set : {&exe_only, &delta_only}) {
        std::vector<Bytes> back = decode_files(*set, sizes_of(files), 20, false);
        EXPECT_TRUE(back == files);
    }
}

// Pieces of 777 bytes cut the first file into 129 parts, while 1 << 20 exceeds both file sizes.
// Equal bodies show that block borders follow from the data alone.
TEST(V20Splitting, TheSameStreamWhateverThePiecesFed) {
    const std::vector<Bytes> files = {exe_data(100000), table_data(120000)};
    std::vector<Packed> a = compress_v20(files, 2, 18, true, {}, 777);
    std::vector<Packed> b = compress_v20(files, 2, 18, true, {}, 1 << 20);
    for (size_t f = 0; f < files.size(); f++) EXPECT_TRUE(a[f].body == b[f].body) << f;
}

TEST(V20Splitting, DosRelocationTableBecomesADeltaBlock) {
    // "MZ", 40 relocations (160 bytes) listed from offset 0x40, then code.
    Bytes mz(0x40, 0);
    mz[0] = 'M';
    mz[1] = 'Z';
    // The count at offset 6 and the table offset at 0x18 are 16-bit little-endian fields of the
    // DOS header; their high bytes stay zero.
    mz[6] = 40;
    mz[0x18] = 0x40;
    for (uint32_t r = 0; r < 40; r++) {
        // The entries are 0x100, 0x137, 0x16E and so on, so at a distance of 4 the low bytes
        // differ by a constant 0x37.
        const uint32_t at = 0x100 + r * 0x37;
        for (int k = 0; k < 4; k++) mz.push_back(uint8_t(at >> (8 * k)));
    }
    const Bytes code = exe_data(20000);
    mz.insert(mz.end(), code.begin(), code.end());
    std::vector<Packed> p = compress_v20({mz}, 3, 16, false, {});
    bool found = false;
    for (const Symbol& s : read_symbols(p[0].body, mz.size())) {
        // Other DELTA blocks may occur in the code behind the table; only the one at 0x40 is
        // judged.
        if (s.mode != MODE_DELTA || s.at != 0x40) continue;
        EXPECT_EQ(s.parameter, 4u);
        EXPECT_EQ(s.delta_length, 160u);
        found = true;
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(decode_files(p, {mz.size()}, 16, false)[0] == mz);
}

TEST(V20Splitting, DenseStereoSamplesAreFilteredAtTheirFrameWidth) {
    // 16-bit stereo samples: two noisy waves, too dense for byte recurrence to show a period.
    Bytes pcm;
    std::mt19937 rng(5);
    for (int i = 0; i < 30000; i++) {
        for (int ch = 0; ch < 2; ch++) {
            const double w = std::sin(i * (ch ? 0.031 : 0.017)) * 9000.0;
            // Noise of -256 to 255 on an amplitude of 9000 stays within int16_t. Two channels of
            // two bytes make the frame width of 4 expected below.
            const int16_t s = int16_t(w + double(int(rng() % 512) - 256));
            pcm.push_back(uint8_t(s));
            pcm.push_back(uint8_t(uint16_t(s) >> 8));
        }
    }
    const std::vector<Packed> on = compress_v20({pcm}, 3, 18, false, {});
    const std::vector<Packed> off = compress_v20({pcm}, 3, 18, false, {false, true});
    // Without at least one DELTA block the loop below would pass with nothing checked.
    EXPECT_GT(check_blocks(on[0], pcm).delta, 0);
    for (const Symbol& s : read_symbols(on[0].body, pcm.size())) {
        if (s.mode == MODE_DELTA) {
            EXPECT_EQ(s.parameter, 4u);
        }
    }
    EXPECT_LT(on[0].body.size(), off[0].body.size());
    EXPECT_TRUE(decode_files(on, {pcm.size()}, 18, false)[0] == pcm);
}
