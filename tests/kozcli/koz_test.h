// The fixture of the archiver front end's unit tests: the recording interaction (answering
// every query "Yes") with the archiver's built-in catalogue loaded.
#pragma once

#include "fixtures/recording_interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/catalogue_koz.h"
#include "texts/settings.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// Installs a fresh RecordingInteraction and the archiver's catalogue; resets the process state
// and the settings to their built-in defaults.
class KozTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool loaded = false;
        if (!loaded) {
            load_catalogue("/nonexistent-koz-dir/", builtin_koz_catalogue(), 717,
                           "END OF KOZ PART");
            loaded = true;
        }
        ui_.default_answer = ANSWER_YES;
        reset_process_state();
        startup_state().program_dir.clear();
        startup_state().temp_dir = "/tmp/";
        settings() = Settings();
        reset_setup_defaults(settings());
    }
    void TearDown() override { reset_process_state(); }

    RecordingInteraction ui_;
};
