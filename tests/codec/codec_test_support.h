// Support for the codec tests: an Interaction that records the messages it is shown, and a
// fixture that installs it with a clean process state for each test.
#pragma once

#include "platform/interaction.h"
#include "platform/process_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class RecordingInteraction : public Interaction {
  public:
    struct Box {
        std::string title, line1, line2;
    };
    std::vector<Box> boxes;

    int query(std::string_view, std::string_view, std::string_view) override {
        return ANSWER_CANCEL;
    }
    bool input_line(std::string&, size_t, std::string_view, std::string_view, bool) override {
        return false;
    }
    void message_box(std::string_view title, std::string_view l1, std::string_view l2) override {
        boxes.push_back({std::string(title), std::string(l1), std::string(l2)});
    }
    void error_box(std::string_view l1, std::string_view l2) override {
        message_box("Error", l1, l2);
    }
    void notice(std::string_view, std::string_view) override {}
    void status(std::string_view, std::string_view, bool) override {}
    void progress(uint64_t, uint64_t, uint64_t, uint64_t, bool) override {}
    void result_mark(bool) override {}
    void print_line(std::string_view) override {}
    void print_line_paged(std::string_view) override {}
    void error_line(std::string_view) override {}
    void pause() override {}
    int poll() override { return error_code(); }
    void delay(int) override {}
};

class CodecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = process().ui;
        process().ui = &ui_;
        reset_process_state();
    }
    void TearDown() override {
        reset_process_state();
        process().ui = saved_;
    }
    RecordingInteraction ui_;

  private:
    Interaction* saved_ = nullptr;
};
