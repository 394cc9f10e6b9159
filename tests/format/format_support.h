// Shared set-up of the format tests: the built-in catalogue, a clean process state, a
// recording interaction and a temporary directory.
#pragma once

#include "fixtures/archive_builder.h"
#include "fixtures/recording_interaction.h"
#include "format/blocks.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/numbers.h"

#include <cstring>
#include <gtest/gtest.h>

// A main header description with the given flags and volume number.
inline koz_test::MainSpec main_spec(uint16_t flags, uint8_t volume = 0) {
    koz_test::MainSpec m;
    m.flags = flags;
    m.volume = volume;
    return m;
}

class FormatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        load_catalogue("/nonexistent-koz-dir/", builtin_dekoz_catalogue(), DEKOZ_LAST_MESSAGE,
                       DEKOZ_END_MARKER);
        reset_process_state();
    }
    void TearDown() override { reset_process_state(); }

    // Puts block bytes into a header buffer as a reader would have read them.
    static BlockHeader load(const koz_test::Bytes& bytes) {
        BlockHeader h;
        std::memcpy(h.bytes, bytes.data(), std::min(bytes.size(), sizeof h.bytes));
        return h;
    }

    RecordingInteraction ui_;
    koz_test::TempDir dir_;
};
