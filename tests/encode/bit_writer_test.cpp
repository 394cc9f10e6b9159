// BitWriter::Local against put_bits: the same stream bit for bit and the same pieces handed to
// the sink, across many buffer fills, with runs of Local steps and put_bits calls mixed.
#include "codec/encode/bit_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Keeps the bytes and the size of every write.
class PieceSink : public EncodedSink {
  public:
    bool write(const uint8_t* data, size_t n) override {
        bytes.insert(bytes.end(), data, data + n);
        pieces.push_back(n);
        return true;
    }
    std::vector<uint8_t> bytes;
    std::vector<size_t> pieces;
};

struct Field {
    uint32_t value;
    int bits; // 0..32
};

TEST(BitWriterLocal, SameStreamAndPiecesAsPutBits) {
    std::mt19937 rng(17);
    for (int round = 0; round < 4; round++) {
        // Steps of up to three fields of at most 64 bits together, as a block's symbols are.
        std::vector<std::vector<Field>> steps;
        for (int i = 0; i < 30000; i++) {
            std::vector<Field> step;
            int left = 64;
            const int fields = 1 + int(rng() % 3);
            for (int f = 0; f < fields; f++) {
                const int n = std::min(left, int(rng() % 33));
                const uint32_t v = rng();
                step.push_back({n == 32 ? v : v & ((uint32_t(1) << n) - 1), n});
                left -= n;
            }
            steps.push_back(step);
        }
        PieceSink expected, got;
        BitWriter ref(&expected), w(&got);
        const int lead = int(rng() % 40); // some bits before, so runs start mid-word
        ref.put_bits(0x5A5A5A5Au, lead % 32 + 1);
        w.put_bits(0x5A5A5A5Au, lead % 32 + 1);
        size_t i = 0;
        while (i < steps.size()) {
            // A run through Local (up to steps() steps), then a few steps through put_bits.
            BitWriter::Local out(w);
            const size_t run = std::min(steps.size() - i, size_t(1 + rng() % 3000));
            for (size_t done = 0; done < run;) {
                const size_t end = std::min(run - done, out.steps()) + done;
                for (; done < end; done++, i++)
                    for (const Field& f : steps[i]) out.put(f.value, unsigned(f.bits));
                out.sync();
            }
            for (size_t j = 0; j < 5 && i < steps.size(); j++, i++)
                for (const Field& f : steps[i])
                    if (f.bits) w.put_bits(f.value, f.bits);
        }
        for (const auto& step : steps)
            for (const Field& f : step)
                if (f.bits) ref.put_bits(f.value, f.bits);
        EXPECT_EQ(w.bit_count(), ref.bit_count());
        ASSERT_TRUE(ref.flush_bits());
        ASSERT_TRUE(w.flush_bits());
        EXPECT_EQ(got.pieces, expected.pieces);
        EXPECT_TRUE(got.bytes == expected.bytes) << "round " << round;
    }
}

} // namespace
