// The password holder and the clean-up of a password's other copies: cutting at 56 characters
// (reported), the argument vector's "-p" texts overwritten, typed strings wiped.
#include "platform/password_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(PasswordBuffer, CutsAt56AndSaysSo) {
    PasswordBuffer b;
    EXPECT_FALSE(b.set(std::string(56, 'a')));
    EXPECT_EQ(b.text().size(), 56u);
    EXPECT_TRUE(b.set(std::string(57, 'b')));
    EXPECT_EQ(b.text(), std::string(56, 'b'));
    EXPECT_FALSE(b.set(""));
    EXPECT_TRUE(b.given());
    EXPECT_TRUE(b.text().empty());
}

TEST(PasswordBuffer, HidesPasswordArgumentsOnly) {
    std::vector<std::string> texts = {"koz", "x", "-psecret", "-P", "-Pother", "arc-psecret", "-y"};
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    for (const std::string& t : texts) {
        storage.emplace_back(t.begin(), t.end());
        storage.back().push_back('\0');
    }
    for (auto& s : storage) argv.push_back(s.data());
    hide_password_arguments(int(argv.size()), argv.data());
    EXPECT_STREQ(argv[1], "x");
    EXPECT_STREQ(argv[2], "-p");
    EXPECT_EQ(std::memcmp(argv[2], "-p\0\0\0\0\0\0", 9), 0); // every byte of the text
    EXPECT_STREQ(argv[3], "-P");
    EXPECT_STREQ(argv[4], "-P");
    EXPECT_STREQ(argv[5], "arc-psecret");
    EXPECT_STREQ(argv[6], "-y");
}

TEST(PasswordBuffer, WipeStringClearsEveryHeldByte) {
    std::string s = "a typed password that is long enough for the heap";
    const char* data = s.data();
    size_t capacity = s.capacity();
    wipe_string(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data(), data); // the same storage, now all zero
    for (size_t i = 0; i < capacity; i++) EXPECT_EQ(data[i], '\0') << i;
}

} // namespace
