// An interaction that records everything the front end shows and answers queries and input
// lines from a script, so the program's run can be checked without a console.
#pragma once

#include "platform/interaction.h"
#include "platform/process_state.h"

#include <deque>
#include <string>
#include <vector>

class RecordingUi : public Interaction {
  public:
    struct Query {
        std::string title, line1, line2;
    };

    std::vector<std::string> lines;       // print_line and print_line_paged, in order
    std::vector<std::string> paged_lines; // print_line_paged only
    std::vector<std::string> errors;      // error_line
    std::vector<std::string> boxes;       // message boxes as "title|line1|line2"
    std::vector<std::string> statuses;    // "text|name"
    std::vector<Query> queries;
    std::deque<int> answers;                // for query; ANSWER_CANCEL when empty
    std::deque<std::string> inputs;         // for input_line; "\x1b" means Escape
    std::vector<std::string> input_prompts; // "title|prompt|width"

    int query(std::string_view title, std::string_view line1, std::string_view line2) override {
        queries.push_back({std::string(title), std::string(line1), std::string(line2)});
        if (answers.empty()) return ANSWER_CANCEL;
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    bool input_line(std::string& buffer, size_t width, std::string_view title,
                    std::string_view prompt, bool) override {
        input_prompts.push_back(std::string(title) + "|" + std::string(prompt) + "|" +
                                std::to_string(width));
        if (inputs.empty() || inputs.front() == "\x1b") {
            if (!inputs.empty()) inputs.pop_front();
            return false;
        }
        buffer = inputs.front().substr(0, width);
        inputs.pop_front();
        return true;
    }
    void message_box(std::string_view title, std::string_view line1,
                     std::string_view line2) override {
        boxes.push_back(std::string(title) + "|" + std::string(line1) + "|" + std::string(line2));
    }
    void error_box(std::string_view line1, std::string_view line2) override {
        message_box("Error", line1, line2);
    }
    void notice(std::string_view, std::string_view) override {}
    void status(std::string_view text, std::string_view name, bool) override {
        statuses.push_back(std::string(text) + "|" + std::string(name));
    }
    void progress(uint64_t, uint64_t, uint64_t, uint64_t, bool) override {}
    void result_mark(bool) override {}
    void print_line(std::string_view text) override { lines.emplace_back(text); }
    void print_line_paged(std::string_view text) override {
        lines.emplace_back(text);
        paged_lines.emplace_back(text);
    }
    void error_line(std::string_view text) override { errors.emplace_back(text); }
    void pause() override {}
    int poll() override { return error_code(); }
    void delay(int) override {}

    // All printed lines joined by "\n".
    std::string text() const {
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        return all;
    }
    bool printed(std::string_view line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
};

// Installs a fresh RecordingUi and a clean process state for one test.
struct UiScope {
    RecordingUi ui;
    UiScope() {
        reset_process_state();
        process().ui = &ui;
    }
    ~UiScope() {
        reset_process_state();
        process().ui = nullptr;
    }
};
