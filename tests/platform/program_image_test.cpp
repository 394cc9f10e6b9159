// The appended-data test of the self-extractor probe: the test program itself ends with its
// image; a copy with an archive's worth of bytes behind it does not; anything that is not a
// readable 64-bit ELF file is "may carry", so that the search still runs on it.
#include "platform/program_image.h"

#include "fixtures/archive_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using koz_test::TempDir;

namespace {

std::string own_program() {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST(ProgramImage, OnlyAnImageWithNothingBehindItCarriesNothing) {
    TempDir dir;
    const std::string image = own_program();
    ASSERT_GT(image.size(), 4096u);
    EXPECT_FALSE(may_carry_appended_data("/proc/self/exe"));
    struct Case {
        const char* what;
        std::string bytes;
        bool carries;
    };
    const Case cases[] = {
        {"copy", image, false},
        {"one byte behind", image + "x", true},
        {"an archive behind", image + std::string(20000, '\0') + "**KOZ**", true},
        {"cut short", image.substr(0, image.size() - 1), true},
        {"header only", image.substr(0, 64), true},
        {"not ELF", "MZ" + std::string(1000, 'z'), true},
        {"empty", "", true},
    };
    for (const Case& c : cases) {
        std::string path = dir.file(std::string(c.what) + ".bin");
        write(path, c.bytes);
        EXPECT_EQ(may_carry_appended_data(path), c.carries) << c.what;
    }
    EXPECT_TRUE(may_carry_appended_data(dir.file("missing.bin")));
}
