// Support for the codec tests: a fixture that installs the recording interaction with a clean
// process state for each test.
#pragma once

#include "fixtures/recording_interaction.h"
#include "platform/process_state.h"

#include <gtest/gtest.h>

class CodecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui_.cancel_is_break = false;
        reset_process_state();
    }
    void TearDown() override { reset_process_state(); }
    RecordingInteraction ui_;
};
