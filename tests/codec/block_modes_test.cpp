// The block-mode driver of TECH_V20 streams: the EXE and DELTA filters on streams built symbol
// by symbol, at many output request sizes and through both decode_output and decode_view, and
// hostile mode switches (absurd DELTA fields, switches inside a DELTA fill, operands cut by
// the file's end).
#include "codec/decode/block_filters.h"
#include "codec/decode/decompressor.h"
#include "codec/decode/lz_format.h"
#include "codec_test_support.h"
#include "common/crc.h"
#include "fixtures/byte_streams.h"
#include "fixtures/test_bit_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace testbits;
using koz_test::MemorySource;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes random_bytes(size_t n, uint32_t seed, int range = 256) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (uint8_t& b : v) b = uint8_t(rng() % unsigned(range));
    return v;
}

// The encoder's DELTA filter: columns of distance d, differences to the byte before.
Bytes delta_filter(const Bytes& in, uint32_t d, uint8_t& last) {
    Bytes out;
    for (uint32_t j = 0; j < d; j++) {
        for (size_t pos = j; pos < in.size(); pos += d) {
            out.push_back(uint8_t(in[pos] - last));
            last = in[pos];
        }
    }
    return out;
}

DecodeFile v20_file(uint64_t size) {
    DecodeFile f;
    f.unpacked_size = size;
    f.technique = TECH_V20;
    f.parameter = 6;
    return f;
}

// Writes `bytes` as literals, in blocks of at most 30000 symbols; the last block stays open.
void put_literals(LzStreamWriter& w, const Bytes& bytes, bool& open) {
    for (size_t i = 0; i < bytes.size(); i++) {
        if (!open) {
            w.begin_block();
            open = true;
        }
        w.literal(bytes[i]);
        if ((i + 1) % 30000 == 0 && i + 1 < bytes.size()) {
            w.end_block();
            open = false;
        }
    }
}

class BlockModesTest : public CodecTest {
  protected:
    void SetUp() override {
        CodecTest::SetUp();
        ASSERT_TRUE(d.open_decoder(16));
    }
    // Decodes one file with requests of `capacity` bytes (through decode_view with `view`).
    Bytes decode(const Bytes& packed, uint64_t size, size_t capacity, bool view = false,
                 bool solid = false) {
        MemorySource src(packed);
        Bytes out;
        if (!d.begin_file(v20_file(size), src, solid)) return out;
        Bytes buffer(capacity);
        for (int calls = 0;; calls++) {
            const uint8_t* shown = buffer.data();
            const size_t n =
                view ? d.decode_view(capacity, shown) : d.decode_output(buffer.data(), capacity);
            EXPECT_LE(n, capacity);
            if (n == 0) break;
            out.insert(out.end(), shown, shown + n);
            if (calls > 200000 || out.size() > size) {
                ADD_FAILURE() << "decoder does not stop";
                break;
            }
        }
        return out;
    }
    // Every request size and both ways deliver `want` with its CRC.
    void expect_everywhere(const Bytes& packed, const Bytes& want) {
        for (size_t capacity : {size_t(260), size_t(261), size_t(263), size_t(300), size_t(1000),
                                size_t(4096 + 259), size_t(65536), size_t(200000)}) {
            for (bool view : {false, true}) {
                SCOPED_TRACE(std::to_string(capacity) + (view ? " view" : ""));
                Bytes got = decode(packed, want.size(), capacity, view);
                ASSERT_EQ(got.size(), want.size());
                EXPECT_TRUE(got == want);
                EXPECT_EQ(d.crc(), crc_of(want.data(), want.size()));
            }
        }
        EXPECT_EQ(error_code(), 0);
        EXPECT_TRUE(ui_.boxes().empty());
    }

    Decompressor d;
};

} // namespace

TEST_F(BlockModesTest, ExeOperandsAreMadeRelativeAgain) {
    struct Case {
        const char* what;
        size_t offset; // of the opcode in the file
        uint8_t flag;
        Bytes in, out;
    } cases[] = {
        {"32-bit call", 0x20, 1, {0xE8, 0x10, 0, 0, 0}, {0xE8, 0xF0, 0xFF, 0xFF, 0xFF}},
        {"16-bit jump", 0x1000, 0, {0xE9, 0x34, 0x12}, {0xE9, 0x34, 0x02}},
        {"16-bit call", 0x1000, 0, {0xE8, 0x34, 0x12}, {0xE8, 0x34, 0x02}},
        {"jump stays 16-bit", 0x1000, 1, {0xE9, 0x34, 0x12, 0x00}, {0xE9, 0x34, 0x02, 0x00}},
        {"call in a call's operand", 0x20, 1, {0xE8, 0xE8, 0, 0, 0}, {0xE8, 0xC8, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes head = random_bytes(c.offset, 1, 200); // no 0xE8 or 0xE9 in it
        const Bytes tail(8, 0x90);
        LzStreamWriter w;
        w.begin_block();
        w.mode_switch(MODE_EXE, c.flag);
        w.literals(head);
        w.literals(c.in);
        w.literals(tail);
        w.end_block();
        Bytes want = head;
        want.insert(want.end(), c.out.begin(), c.out.end());
        want.insert(want.end(), tail.begin(), tail.end());
        expect_everywhere(w.finish(), want);
    }
}

TEST_F(BlockModesTest, ExeScanIsOneScanWhateverTheRequestSizes) {
    // Many calls at every alignment to the step ends, some operands holding 0xE8 bytes, an
    // LZ77 stretch in between, and matches inside the EXE stretch.
    std::mt19937 rng(5);
    Bytes code;
    while (code.size() < 20000) {
        if (rng() % 4 == 0) {
            code.push_back(rng() % 2 ? 0xE8 : 0xE9);
            for (int k = 0; k < 4; k++) code.push_back(uint8_t(rng() % 3 ? rng() : 0xE8));
        } else {
            code.push_back(uint8_t(rng() % 200));
        }
    }
    // The model: an encoder-side scan turning the operands absolute.
    auto absolute = [](Bytes b, size_t base) {
        for (size_t i = 0; i + 4 < b.size();) {
            uint32_t p = uint32_t(base + i);
            if (b[i] == 0xE8) {
                uint32_t v = b[i + 1] | b[i + 2] << 8 | b[i + 3] << 16 | uint32_t(b[i + 4]) << 24;
                v += p;
                for (int k = 0; k < 4; k++) b[i + 1 + size_t(k)] = uint8_t(v >> (8 * k));
                i += 5;
            } else if (b[i] == 0xE9) {
                uint16_t v = uint16_t((b[i + 1] | b[i + 2] << 8) + p);
                b[i + 1] = uint8_t(v);
                b[i + 2] = uint8_t(v >> 8);
                i += 3;
            } else {
                i++;
            }
        }
        return b;
    };
    const Bytes plain = random_bytes(3000, 2, 200);
    Bytes end_code(5000 + 8, 0x90); // the code, then eight NOPs
    std::copy(code.begin(), code.begin() + 5000, end_code.begin());
    LzStreamWriter w;
    bool open = false;
    put_literals(w, plain, open);
    w.mode_switch(MODE_EXE, 1);
    put_literals(w, absolute(code, plain.size()), open);
    w.mode_switch(MODE_LZ77);
    put_literals(w, plain, open);
    w.mode_switch(MODE_EXE, 1);
    put_literals(w, absolute(end_code, plain.size() * 2 + code.size()), open);
    w.end_block();
    Bytes want = plain;
    want.insert(want.end(), code.begin(), code.end());
    want.insert(want.end(), plain.begin(), plain.end());
    want.insert(want.end(), end_code.begin(), end_code.end());
    expect_everywhere(w.finish(), want);
}

TEST_F(BlockModesTest, DeltaBlocksAreSummedAndInterleavedBack) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, size_t>> blocks; // distance, length
    } cases[] = {
        {"four columns of two", {{4, 8}}},
        {"one column", {{1, 3000}}},
        {"length not a multiple of the distance", {{4, 10}, {7, 1000}}},
        {"shorter than the distance", {{9, 5}}},
        {"two in a row: the running byte carries over", {{3, 999}, {5, 2000}}},
        {"the longest block", {{2, 65536}}},
        {"a full block after a short one", {{1, 1}, {63, 65536 / 63 * 63}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LzStreamWriter w;
        bool open = false;
        Bytes want = random_bytes(100, 3);
        put_literals(w, want, open);
        uint8_t last = 0;
        uint32_t seed = 10;
        for (auto [dist, len] : c.blocks) {
            // Slowly changing records, as in a table.
            Bytes table(len);
            for (size_t i = 0; i < len; i++) table[i] = uint8_t(i / dist + (i % dist) * 7 + seed);
            seed++;
            if (!open) {
                w.begin_block();
                open = true;
            }
            w.mode_switch(MODE_DELTA, dist, uint32_t(len));
            put_literals(w, delta_filter(table, dist, last), open);
            want.insert(want.end(), table.begin(), table.end());
        }
        // A plain stretch after the DELTA blocks, or the file ends with the last of them.
        if (c.blocks.size() == 1) {
            if (!open) w.begin_block();
            open = true;
            w.mode_switch(MODE_LZ77);
            const Bytes after = random_bytes(500, 4);
            put_literals(w, after, open);
            want.insert(want.end(), after.begin(), after.end());
        }
        if (open) w.end_block();
        expect_everywhere(w.finish(), want);
    }
}

TEST_F(BlockModesTest, ExampleOfTheInterleave) {
    // After the sums the block holds a0 a1 b0 b1 c0 c1 d0 d1 (distance 4, two bytes a column).
    const Bytes block = {0xA0, 0xA1, 0xB0, 0xB1, 0xC0, 0xC1, 0xD0, 0xD1};
    Bytes diffs;
    uint8_t sum = 0;
    for (uint8_t b : block) {
        diffs.push_back(uint8_t(b - sum));
        sum = b;
    }
    LzStreamWriter w;
    w.begin_block();
    w.mode_switch(MODE_DELTA, 4, 8);
    w.literals(diffs);
    w.end_block();
    expect_everywhere(w.finish(), {0xA0, 0xB0, 0xC0, 0xD0, 0xA1, 0xB1, 0xC1, 0xD1});
}

// The filter pair itself (and its one-pass form), at lengths around the sixteen-byte steps of the
// sums and at distances that do and do not divide them, the running byte carried from piece to
// piece and from block to block.
TEST(DeltaFilter, SumsAndRowsUndoTheEncodersColumns) {
    for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(33),
                     size_t(1000), size_t(65536)}) {
        for (uint32_t d : {1u, 2u, 3u, 13u, 16u, 255u}) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " d=" << d);
            uint8_t enc_last = 0x5A, dec_sum = 0x5A, fused_sum = 0x5A;
            for (uint32_t block = 0; block < 2; block++) {
                const Bytes table = random_bytes(n, uint32_t(n * 31 + d + block));
                const Bytes diffs = delta_filter(table, d, enc_last);
                // Summed in two pieces, as a block that wraps around the ring's end is.
                Bytes sums(n);
                const size_t cut = n / 3;
                delta_sum_into(diffs.data(), sums.data(), cut, dec_sum);
                delta_sum_into(diffs.data() + cut, sums.data() + cut, n - cut, dec_sum);
                Bytes rows(n);
                delta_rows(sums.data(), n, d, rows.data());
                EXPECT_TRUE(rows == table) << block;
                EXPECT_EQ(dec_sum, enc_last);
                // Both steps in one pass, from the same running byte.
                Bytes fused(n);
                delta_sum_rows(diffs.data(), n, d, fused.data(), fused_sum);
                EXPECT_TRUE(fused == table) << block;
                EXPECT_EQ(fused_sum, enc_last);
            }
        }
    }
}

TEST_F(BlockModesTest, TheRunningByteStartsAtZeroInEachFile) {
    const Bytes table = {5, 6, 7, 8};
    uint8_t last = 0;
    const Bytes diffs = delta_filter(table, 1, last);
    for (int file = 0; file < 2; file++) {
        LzStreamWriter w;
        w.begin_block();
        w.mode_switch(MODE_DELTA, 1, 4);
        w.literals(diffs);
        w.end_block();
        EXPECT_TRUE(decode(w.finish(), 4, 1000, false, true) == table) << file;
    }
}

TEST_F(BlockModesTest, SwitchToTheModeInForceAtTheStartOfACallGoesOn) {
    // The first call ends just before the switch (its target is 1000 bytes); the second one
    // meets the switch first and must go on decoding rather than end the file.
    for (int mode : {int(MODE_LZ77), int(MODE_EXE)}) {
        SCOPED_TRACE(mode);
        const Bytes a = random_bytes(1000, 6, 200), b = random_bytes(2000, 7, 200);
        LzStreamWriter w;
        w.begin_block();
        if (mode == MODE_EXE) w.mode_switch(MODE_EXE, 1);
        w.literals(a);
        w.mode_switch(mode, 1);
        w.literals(b);
        w.end_block();
        Bytes want = a;
        want.insert(want.end(), b.begin(), b.end());
        const Bytes packed = w.finish();
        for (bool view : {false, true}) {
            Bytes got = decode(packed, want.size(), 1000 + OUTPUT_RESERVE, view);
            EXPECT_TRUE(got == want) << view;
        }
    }
}

TEST_F(BlockModesTest, HostileModeSwitchesStayInBounds) {
    // Each stream decodes to at most the file's size, ends, and reports nothing but a CRC
    // mismatch (left to the caller).
    const Bytes text = random_bytes(3000, 8, 200); // no 0xE8 or 0xE9
    struct Case {
        const char* what;
        std::function<void(LzStreamWriter&)> body;
        size_t size;
        bool exact; // the delivered bytes are text, then the rest as it came
    } cases[] = {
        {"DELTA distance 0",
         [&](LzStreamWriter& w) {
             w.mode_switch(MODE_DELTA, 0, 100);
             w.literals(text);
         },
         3000, false},
        {"DELTA length above 65536",
         [&](LzStreamWriter& w) {
             w.mode_switch(MODE_DELTA, 4, 0x1FFFF);
             w.literals(text);
         },
         3000, false},
        {"DELTA length beyond the file",
         [&](LzStreamWriter& w) {
             w.mode_switch(MODE_DELTA, 4, 60000);
             w.literals(text);
         },
         3000, false},
        {"DELTA length 0, then more",
         [&](LzStreamWriter& w) {
             w.mode_switch(MODE_DELTA, 4, 0);
             w.literals(text);
         },
         3000, true},
        {"switches inside a DELTA fill",
         [&](LzStreamWriter& w) {
             w.mode_switch(MODE_DELTA, 3, 2000);
             w.literals(Bytes(text.begin(), text.begin() + 700));
             w.mode_switch(MODE_EXE, 1);
             w.literals(Bytes(text.begin(), text.begin() + 700));
             w.mode_switch(MODE_DELTA, 7, 65536);
             w.mode_switch(MODE_LZ77);
             w.literals(text);
         },
         6000, false},
        {"a match running past the DELTA length",
         [&](LzStreamWriter& w) {
             w.mode_switch(MODE_DELTA, 2, 10);
             w.literals({1, 2, 3, 4, 5, 6, 7, 8});
             w.match_new(0, 255);
             w.mode_switch(MODE_LZ77);
             w.literals(text);
         },
         3500, false},
        {"a match running past a DELTA length of 65536",
         [&](LzStreamWriter& w) {
             w.mode_switch(MODE_DELTA, 3, 65536);
             for (int k = 0; k < 21; k++) {
                 if (k % 10 == 9) {
                     w.end_block(); // a block holds fewer than 32768 symbols
                     w.begin_block();
                 }
                 w.literals(text);
             }
             w.literals(Bytes(text.begin(), text.begin() + 2530));
             w.match_new(0, 255);
             w.mode_switch(MODE_LZ77);
             w.literals(text);
         },
         70000, false},
        {"EXE call at the very end",
         [&](LzStreamWriter& w) {
             w.mode_switch(MODE_EXE, 1);
             w.literals(Bytes(text.begin(), text.begin() + 2998));
             w.literals({0xE8, 0x01});
         },
         3000, true},
        {"EXE call cut by a switch to DELTA",
         [&](LzStreamWriter& w) {
             w.mode_switch(MODE_EXE, 1);
             w.literals({0x41, 0x42, 0xE8, 0x01});
             w.mode_switch(MODE_DELTA, 1, 2996);
             w.literals(Bytes(text.begin(), text.begin() + 2996));
         },
         3000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t capacity : {size_t(260), size_t(777), size_t(65536)}) {
            for (bool view : {false, true}) {
                LzStreamWriter w;
                w.begin_block();
                c.body(w);
                w.end_block();
                Bytes got = decode(w.finish(), c.size, capacity, view);
                EXPECT_LE(got.size(), c.size);
                if (c.exact) {
                    EXPECT_TRUE(got == w.expected());
                }
            }
        }
    }
    EXPECT_TRUE(ui_.boxes().empty());
}
