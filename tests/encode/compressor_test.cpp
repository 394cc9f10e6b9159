// The Compressor as the add pipeline drives it: stored files, the store-instead signal, a
// refused write, and extending a solid archive by priming the window from the decoder.
#include "encode_support.h"

#include "fixtures/recording_interaction.h"

using namespace encode_test;

namespace {

// Error state belongs to the process, so it is reset on both sides of each test; an error provoked
// on purpose does not reach the next one.
class CompressorTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_process_state(); }
    void TearDown() override { reset_process_state(); }
    RecordingInteraction ui_;
};

TEST_F(CompressorTest, IncompressibleDataAsksToBeStored) {
    auto random = compress_files({noise_data(50000, 1)}, 3, 16, false);
    EXPECT_TRUE(random[0].store_smaller);
    // The signal is advice to the caller: the compressed body has still been produced, and it is
    // no smaller than the input.
    EXPECT_GE(random[0].packed_size, 50000u);
    auto text = compress_files({text_data(50000, 1)}, 3, 16, false);
    EXPECT_FALSE(text[0].store_smaller);
    EXPECT_LT(text[0].packed_size, 20000u);
}

TEST_F(CompressorTest, StoredFilesAreTheBytesThemselves) {
    const Bytes d = text_data(3000, 2);
    for (int level : {0, 4}) {
        Compressor c;
        ASSERT_TRUE(c.open(level, 15, false));
        VectorSink sink;
        // Level 0 stores without being asked, while level 4 needs the second argument to force it.
        // Both must end up as TECH_STORE.
        c.begin_file(sink, level != 0);
        // Fed in two unequal pieces to show that the sizes and the CRC run on across calls.
        c.feed(d.data(), 1000);
        c.feed(d.data() + 1000, 2000);
        EXPECT_TRUE(c.end_file());
        EXPECT_EQ(c.technique(), TECH_STORE);
        EXPECT_EQ(sink.bytes, d);
        EXPECT_EQ(c.packed_size(), d.size());
        EXPECT_EQ(c.unpacked_size(), d.size());
        EXPECT_EQ(c.crc(), crc_of(d.data(), d.size()));
        EXPECT_FALSE(c.store_would_be_smaller());
    }
}

TEST_F(CompressorTest, RefusedWriteIsReported) {
    Compressor c;
    ASSERT_TRUE(c.open(1, 16, false));
    VectorSink sink;
    sink.fail_after = true;
    sink.limit = 100;
    const Bytes d = noise_data(100000, 3);
    c.begin_file(sink);
    bool ok = true;
    // Thirteen pieces, twelve of 8192 bytes and a last one of 1696. Feeding goes on after the
    // refusal, and &= keeps a failure from whichever call reports it, since buffered output may be
    // refused as late as end_file.
    for (size_t off = 0; off < d.size(); off += 8192)
        ok &= c.feed(d.data() + off, std::min<size_t>(8192, d.size() - off));
    ok &= c.end_file();
    EXPECT_FALSE(ok);
    // The next file starts clean.
    VectorSink good;
    // Reuses the same Compressor without opening it again, so the earlier failure must not carry
    // over.
    c.begin_file(good);
    c.feed(d.data(), 1000);
    EXPECT_TRUE(c.end_file());
}

TEST_F(CompressorTest, EmptyFileHasAnEmptyBody) {
    auto p = compress_files({Bytes{}}, 5, 22, false);
    EXPECT_TRUE(p[0].body.empty());
    // With no bytes fed, the CRC is still at its starting value.
    EXPECT_EQ(p[0].crc, CRC_START);
}

// Extending a solid archive: the decoder walks the existing files, its output primes a new
// Compressor, and the new file can refer to the old ones.
class PrimeTest : public ::testing::TestWithParam<std::tuple<int, int>> {
  protected:
    RecordingInteraction ui_;
};

TEST_P(PrimeTest, NewFilesContinueTheSolidStream) {
    const auto [level, bits] = GetParam();
    const Bytes a = far_repeats(70000, 5);
    const Bytes b = text_data(20000, 6);
    Bytes c = a;
    // Differs from the first file in a single bit, so nearly all of it can be copied from the old
    // data if the window still holds it.
    c[30000] ^= 1;
    auto old = compress_files({a, b}, level, bits, true);

    Compressor more;
    ASSERT_TRUE(more.open(level, bits, true));
    {
        Decompressor d;
        ASSERT_TRUE(d.open_decoder(bits));
        // Attached before the first file, so that the primer sees the decoded output from the
        // start of the stream and its window matches the one a decoder will have later.
        d.set_observer(&more.primer());
        Bytes buf(65536);
        const Bytes* files[2] = {&a, &b};
        // The files must be decoded in archive order, because the second may refer back to the
        // first.
        for (int f = 0; f < 2; f++) {
            MemorySource src(old[f].body.data(), old[f].body.size());
            DecodeFile df{files[f]->size(), TECH_LZ77, uint16_t(bits - 10)};
            ASSERT_TRUE(d.begin_file(df, src, true));
            // The decoded bytes in buf are not used. The loop has to run until nothing is left, so
            // that the whole file reaches the observer.
            while (d.decode_output(buf.data(), buf.size()) > 0) {
            }
        }
        d.close_decoder();
    }
    VectorSink sink;
    more.begin_file(sink);
    more.feed(c.data(), c.size());
    ASSERT_TRUE(more.end_file());
    Packed pc;
    pc.body = sink.bytes;
    // The old data plus the margin is 92048 bytes. With 18 bits the window is 262144 and the size
    // is checked; with 15 bits it is 32768, too small to reach the first file, and only the round
    // trip is checked.
    const bool window_holds_a = (size_t(1) << bits) > a.size() + b.size() + 2048;
    if (window_holds_a) {
        EXPECT_LT(pc.body.size(), 2000u);
    }
    // Decodes all three as one solid stream, which fails to match if the primed window differed
    // from the decoder's.
    auto decoded = decode_files({old[0], old[1], pc}, {a.size(), b.size(), c.size()}, bits, true);
    EXPECT_EQ(decoded[0], a);
    EXPECT_EQ(decoded[1], b);
    EXPECT_EQ(decoded[2], c);
}

// Three levels with two dictionary sizes give six runs, on both sides of the window condition.
INSTANTIATE_TEST_SUITE_P(LevelsAndDictionaries, PrimeTest,
                         ::testing::Combine(::testing::Values(1, 3, 5), ::testing::Values(15, 18)));

} // namespace
