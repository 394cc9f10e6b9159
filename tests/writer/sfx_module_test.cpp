// SFX module files and the conversion of an archive into a self-extractor: the table is read
// (first record, or the wanted language's), a module whose check does not match its bytes is
// refused, and the conversion never replaces an ".exe" that appeared while it was copying
// unless the user agrees.
#include "writer/sfx_convert.h"
#include "writer/sfx_module.h"
#include "writer_helpers.h"

#include <cstring>
#include <unistd.h>

using namespace writer_test;

namespace {

std::vector<uint8_t> fake_module() {
    std::string m = "\x7f"
                    "ELF" +
                    pattern(5000, 9);
    return std::vector<uint8_t>(m.begin(), m.end());
}

class SfxModuleTest : public WriterTest {
  protected:
    void SetUp() override {
        WriterTest::SetUp();
        module = fake_module();
        set_builtin_sfx_module(module.data(), module.size());
    }
    void TearDown() override {
        set_builtin_sfx_module(nullptr, 0);
        WriterTest::TearDown();
    }
    std::vector<uint8_t> module;
};

TEST_F(SfxModuleTest, TableOfABuiltFileReadsBackAndItsCheckGuardsEveryModuleByte) {
    std::vector<uint8_t> file = build_sfx_file(module.data(), module.size());
    std::string path = dir.file("m.sfx");
    write_file(path, Bytes(file.begin(), file.end()));
    SfxDescription d;
    ASSERT_TRUE(read_sfx_table(path, 1, d));
    EXPECT_EQ(d.short_name, "Kmdz.OS2"); // the wanted language's record
    EXPECT_EQ(d.module_size, module.size());
    ASSERT_TRUE(read_sfx_table(path, 77, d));
    EXPECT_EQ(d.short_name, "cmdl.OS2"); // no such language: the first record
    EXPECT_EQ(d.title, "OS/2 (commandline)");
    ASSERT_TRUE(read_sfx_table(path, 0, d, 10));
    EXPECT_EQ(d.description, "A 32bit c"); // cut to the buffer less one
    ASSERT_TRUE(read_sfx_table("DEFAULT", 0, d));

    std::vector<uint8_t> loaded;
    ASSERT_TRUE(load_sfx_module(path, loaded));
    EXPECT_EQ(loaded, module);

    // Damage: a module byte, the signature, the version, a size reaching past the end.
    struct Case {
        size_t offset;
        uint8_t value;
    };
    for (Case c : {Case{file.size() - 1, uint8_t(file.back() ^ 1)}, Case{2, 'X'}, Case{10, 21},
                   Case{20, 0x7F}}) {
        std::vector<uint8_t> bad = file;
        bad[c.offset] = c.value;
        write_file(path, Bytes(bad.begin(), bad.end()));
        EXPECT_FALSE(read_sfx_table(path, 0, d)) << c.offset;
        reset_process_state();
        EXPECT_FALSE(load_sfx_module(path, loaded)) << c.offset;
        EXPECT_EQ(error_code(), ERR_INVALID);
        EXPECT_TRUE(loaded.empty());
    }
    write_file(path, Bytes(file.begin(), file.begin() + 30)); // cut inside the records
    EXPECT_FALSE(read_sfx_table(path, 0, d));
    EXPECT_FALSE(read_sfx_table(dir.file("missing.sfx"), 0, d));
}

TEST_F(SfxModuleTest, ConversionNeverReplacesAnExeThatAppearedMeanwhileWithoutConsent) {
    std::string arc = dir.file("old.koz"), exe = dir.file("old.exe");
    ASSERT_TRUE(make_archive(arc, {{"a.txt", pattern(3000, 1)}, {"b.txt", pattern(500, 2)}}));
    Bytes before = read_file(arc);
    Settings s;
    for (int answer : {ANSWER_NO, ANSWER_YES}) {
        reset_process_state();
        rec.query_answers = {answer};
        std::string made;
        bool ok = convert_to_sfx(arc, s, made, [&] { write_file(exe, Bytes{'m', 'i', 'n', 'e'}); });
        EXPECT_EQ(made, exe);
        EXPECT_TRUE(temp_leftovers(dir.path()).empty());
        if (answer == ANSWER_NO) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(read_file(exe), (Bytes{'m', 'i', 'n', 'e'}));
            EXPECT_TRUE(same_bytes(read_file(arc), before));
            ::unlink(exe.c_str());
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_NE(::access(arc.c_str(), F_OK), 0);
        Bytes out = read_file(exe);
        ASSERT_EQ(out.size(), module.size() + before.size());
        EXPECT_TRUE(std::equal(module.begin(), module.end(), out.begin()));
        ReadBack rb = read_back(exe);
        ASSERT_TRUE(rb.ok);
        EXPECT_EQ(rb.properties.base_offset, module.size());
        EXPECT_TRUE(rb.properties.main_flags & MAIN_SFX);
        ASSERT_EQ(rb.files().size(), 2u);
        EXPECT_EQ(rb.files()[0].data, pattern(3000, 1));
    }
}

} // namespace
