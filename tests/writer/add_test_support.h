// Shared helpers of the add pipeline's tests: a fixture that works inside a scratch tree (the
// current directory is its "src" directory while a test runs), runs add operations with a
// settings copy of the test's choosing, and reads archives back through the extraction
// engine and the reader.
#pragma once

#include "extract/engine.h"
#include "fixtures/archive_builder.h"
#include "fixtures/blackbox.h"
#include "fixtures/recording_interaction.h"
#include "format/reader.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/catalogue_koz.h"
#include "writer/add_files.h"
#include "writer_helpers.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace add_test {

using koz_test::Bytes;

// Text with some repetition (compresses) of about `n` bytes.
inline std::string text_data(size_t n, unsigned seed) {
    static const char* const words[] = {"archive", "window", "match",  "literal",    "block",
                                        "solid",   "header", "stream", "dictionary", "file"};
    std::string s;
    uint32_t x = seed * 2654435761u + 7;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 10];
        s += (x & 0x100) ? "\n" : " ";
    }
    s.resize(n);
    return s;
}

class AddTest : public ::testing::Test {
  protected:
    void SetUp() override {
        load_catalogue("/nonexistent-program-directory", builtin_koz_catalogue(), KOZ_LAST_MESSAGE,
                       KOZ_END_MARKER);
        reset_process_state();
        char buf[4096];
        if (getcwd(buf, sizeof buf)) old_cwd_ = buf;
        src = dir.file("src");
        temp = dir.file("tmp");
        mkdir(src.c_str(), 0755);
        mkdir(temp.c_str(), 0700);
        ASSERT_EQ(chdir(src.c_str()), 0);
        settings = Settings{};
        settings.temp_dir = temp + "/";
        settings.std_output = true;
    }
    void TearDown() override {
        if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) {
        }
        reset_process_state();
    }

    // Creates `name` (relative to src) with `content`.
    void file(const std::string& name, const std::string& content) {
        ASSERT_TRUE(blackbox::write_file(src + "/" + name, content));
    }

    // Runs one add operation; returns the error code it left (the state is reset first).
    int add(AddMode mode, const std::string& archive, std::vector<std::string> masks,
            const std::function<void(Settings&)>& tweak = {}, const std::string& base = "") {
        reset_process_state();
        AddRequest r;
        r.mode = mode;
        r.archive = archive;
        r.base_dir = base;
        r.settings = settings;
        if (tweak) tweak(r.settings);
        for (const std::string& m : masks) r.selection.masks.add(m);
        for (const std::string& x : exclusions) r.selection.exclusions.add(x);
        totals = AddTotals{};
        add_files(r, totals);
        return error_code();
    }

    // Extracts the whole archive into a fresh directory below the scratch tree; returns it.
    std::string extract(const std::string& archive, const std::string& into = "out",
                        const std::string& password = "") {
        std::string out = dir.file(into);
        blackbox::remove_tree(out);
        mkdir(out.c_str(), 0755);
        ArchiveReader reader;
        Selection sel;
        ExtractSettings es;
        es.output_base = out + "/";
        es.assume_yes = true;
        es.overwrite = true;
        if (!password.empty()) es.password.set(password);
        ExtractTotals t;
        extract_ok = extract_archive(reader, sel, archive, es, t) && t.crc_errors == 0;
        return out;
    }

    // The stored names of the archive's file headers, in archive order.
    std::vector<std::string> names(const std::string& archive) {
        std::vector<std::string> out;
        for (const auto& b : writer_test::read_back(archive).files())
            out.emplace_back(b.header.name());
        return out;
    }

    // Statuses recorded with the word `word` (their name part).
    std::vector<std::string> statuses(const std::string& word) const {
        std::vector<std::string> out;
        for (const RecordedCall& c : rec.calls)
            if (c.kind == "status" && c.line1 == word) out.push_back(c.line2);
        return out;
    }

    RecordingInteraction rec;
    koz_test::TempDir dir;
    std::string src;
    std::string temp;
    Settings settings;
    std::vector<std::string> exclusions;
    AddTotals totals;
    bool extract_ok = false;

  private:
    std::string old_cwd_;
};

} // namespace add_test
