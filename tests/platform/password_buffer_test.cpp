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

TEST(PasswordBuffer, WipesPasswordTextsOfCopiedArgumentsAndSwitchWords) {
    // A heap-held argument: after the wipe its storage holds no byte of the password.
    std::string long_password = "-p" + std::string(40, 's');
    std::vector<std::string> args = {"x", long_password, "-P", "-Pother", "arc-psecret", "-y"};
    const char* held = args[1].data();
    wipe_password_arguments(args);
    EXPECT_EQ(args, (std::vector<std::string>{"x", "-p", "-P", "-P", "arc-psecret", "-y"}));
    EXPECT_EQ(args[1].data(), held);
    for (size_t i = 2; i < long_password.size(); i++) EXPECT_EQ(held[i], '\0') << i;

    // Passwords of "Q"s: no "Q" may stay anywhere in the storage the text held.
    struct Case {
        std::string words, wiped;
    };
    for (const Case& c : std::vector<Case>{
             {"", ""},
             {"-y -pQQQQQQ -r", "-y -p -r"},
             {"  -PQQQQQQ", "  -P"},
             {"-p -m5 x-pnot -pQ -pQQ", "-p -m5 x-pnot -p -p"},
             {"-pQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ -y", "-p -y"},
         }) {
        std::string w = c.words;
        wipe_password_words(w);
        EXPECT_EQ(w, c.wiped) << c.words;
        EXPECT_EQ(std::memchr(w.data(), 'Q', c.words.size()), nullptr) << c.words;
    }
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
