// An interaction that records every line it is given, for the archiver front end's unit
// tests, and a fixture that installs it with the archiver's built-in catalogue loaded.
#pragma once

#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/catalogue_koz.h"
#include "texts/settings.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

class RecordingUi : public Interaction {
  public:
    std::vector<std::string> lines; // output and error lines, one per call
    std::vector<std::string> boxes; // "title|line1|line2"
    int answer = ANSWER_YES;

    int query(std::string_view, std::string_view, std::string_view) override { return answer; }
    bool input_line(std::string&, size_t, std::string_view, std::string_view, bool) override {
        return false;
    }
    void message_box(std::string_view title, std::string_view l1, std::string_view l2) override {
        boxes.push_back(std::string(title) + "|" + std::string(l1) + "|" + std::string(l2));
    }
    void error_box(std::string_view l1, std::string_view l2) override {
        message_box("Error", l1, l2);
    }
    void notice(std::string_view, std::string_view) override {}
    void status(std::string_view text, std::string_view name, bool) override {
        lines.push_back(std::string(text) + " " + std::string(name));
    }
    void progress(uint64_t, uint64_t, uint64_t, uint64_t, bool) override {}
    void result_mark(bool) override {}
    void print_line(std::string_view text) override { lines.emplace_back(text); }
    void print_line_paged(std::string_view text) override { lines.emplace_back(text); }
    void error_line(std::string_view text) override { lines.emplace_back(text); }
    void pause() override {}
    int poll() override { return process().error_code; }
    void delay(int) override {}

    std::string all() const {
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        for (const std::string& b : boxes) s += b + "\n";
        return s;
    }
};

// Installs a fresh RecordingUi and the archiver's catalogue; resets the process state and the
// settings to their built-in defaults.
class KozTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool loaded = false;
        if (!loaded) {
            load_catalogue("/nonexistent-koz-dir/", builtin_koz_catalogue(), 717,
                           "END OF KOZ PART");
            loaded = true;
        }
        saved_ui_ = process().ui;
        process().ui = &ui_;
        reset_process_state();
        startup_state().program_dir.clear();
        startup_state().temp_dir = "/tmp/";
        settings() = Settings();
        reset_setup_defaults(settings());
    }
    void TearDown() override {
        reset_process_state();
        process().ui = saved_ui_;
    }

    RecordingUi ui_;
    Interaction* saved_ui_ = nullptr;
};
