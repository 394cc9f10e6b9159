// Passwords from the outside: koz a -p enciphers stored, solid and non-solid archives that
// dekoz and koz give back byte for byte; a wrong password is a CRC error with the password
// hint and leaves no file; the password dialogue answered through a real pipe in each of its
// branches; -p alone asking without echo; the password kept out of the screen and the log.
#include "fixtures/blackbox.h"

#include <gtest/gtest.h>

namespace {

using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;

const std::string kKoz = KOZ_BINARY_DIR "/koz";
const std::string kDekoz = KOZ_BINARY_DIR "/dekoz";
const std::string kPassword = "Tr0ub4dor&3";

RunResult run(const std::string& program, std::vector<std::string> args, const std::string& cwd,
              const std::string& input = "") {
    RunResult r = blackbox::run_isolated(program, std::move(args), cwd, input,
                                         blackbox::RunOptions{}.timeout_ms, false);
    // Whatever happens, the password itself is never shown.
    EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
    return r;
}

std::string text(size_t n, uint32_t seed) {
    std::string s;
    while (s.size() < n) {
        seed = seed * 1103515245u + 12345u;
        s += "word" + std::to_string((seed >> 16) % 50) + ((seed & 0x300) ? " " : ".\n");
    }
    s.resize(n);
    return s;
}

struct Tree {
    ScratchDir dir;
    std::string src = dir / "src";
    std::string arc = dir / "e.koz";
    Tree() {
        EXPECT_TRUE(blackbox::write_file(src + "/one.txt", text(70000, 1)));
        EXPECT_TRUE(blackbox::write_file(src + "/sub/two.txt", text(300000, 2)));
        EXPECT_TRUE(blackbox::write_file(src + "/thirteen", "thirteen byte"));
        EXPECT_TRUE(blackbox::write_file(src + "/empty", ""));
    }
    std::string out(const std::string& name) {
        std::string o = dir / name;
        blackbox::remove_tree(o);
        EXPECT_TRUE(blackbox::write_file(o + "/.keep", ""));
        return o;
    }
    bool same(const std::string& out_dir, const std::string& file) {
        return blackbox::read_file(out_dir + "/" + file) == blackbox::read_file(src + "/" + file);
    }
};

const char* const kFiles[] = {"one.txt", "sub/two.txt", "thirteen", "empty"};

TEST(Password, RoundTripsStoredSolidAndNonSolidThroughBothPrograms) {
    for (const char* kind : {"-m0", "-s", "-s-"}) {
        SCOPED_TRACE(kind);
        Tree t;
        RunResult r = run(kKoz, {"a", "-r", "-std", kind, "-p" + kPassword, t.arc, "*"}, t.src);
        ASSERT_EQ(r.exit_code, 0) << both(r);
        std::string raw = blackbox::read_file(t.arc).value_or("");
        EXPECT_EQ(raw.find("thirteen byte"), std::string::npos); // not in the clear
        EXPECT_EQ(raw.find("word1"), std::string::npos);

        // The listing marks enciphered files (not the empty one) and needs no password.
        r = run(kKoz, {"l", "-std", t.arc}, t.dir.path());
        EXPECT_EQ(r.exit_code, 0) << both(r);
        EXPECT_NE(r.out.find("*one.txt"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("*thirteen"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" empty"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("*empty"), std::string::npos) << r.out;

        std::string o = t.out("dekoz");
        r = run(kDekoz, {"x", "-p" + kPassword, t.arc}, o);
        EXPECT_EQ(r.exit_code, 0) << both(r);
        for (const char* f : kFiles) EXPECT_TRUE(t.same(o, f)) << f;

        o = t.out("koz");
        r = run(kKoz, {"x", "-std", "-p" + kPassword, t.arc}, o);
        EXPECT_EQ(r.exit_code, 0) << both(r);
        for (const char* f : kFiles) EXPECT_TRUE(t.same(o, f)) << f;
        r = run(kKoz, {"t", "-std", "-p" + kPassword, t.arc}, o);
        EXPECT_EQ(r.exit_code, 0) << both(r);

        if (std::string(kind) != "-s") continue;
        // A wrong password: the enciphered file fails its CRC check with the hint and is not
        // left behind, and nothing else goes wrong (in the solid archive the files before it
        // are decoded on the way). One file only: each CRC error pauses half a second.
        o = t.out("wrong");
        r = run(kDekoz, {"x", "-pwrong", t.arc, "two.txt", "empty"}, o);
        EXPECT_EQ(r.exit_code, 9) << both(r);
        EXPECT_EQ(blackbox::count_of(both(r), "CRC-check error on sub/two.txt"), 1u) << both(r);
        EXPECT_EQ(blackbox::count_of(both(r), "Password might be incorrect."), 1u);
        EXPECT_EQ(blackbox::list_files(o), (std::vector<std::string>{".keep", "empty"}));
    }
}

// Two enciphered files; the answers come through standard input as keys.
TEST(Password, DialogueThroughAPipe) {
    Tree t;
    ASSERT_TRUE(blackbox::write_file(t.src + "/b.txt", "second file"));
    ASSERT_EQ(run(kKoz, {"a", "-s-", "-std", "-p" + kPassword, t.arc, "one.txt", "b.txt"}, t.src)
                  .exit_code,
              0);
    struct Case {
        const char* what;
        std::vector<std::string> switches;
        std::string input;
        int exit_code;
        size_t password_inputs; // "Enter password." lines
        size_t queries;         // "Use current password?" questions
        bool first, second;     // extracted
    };
    const std::string pw = kPassword + "\r";
    std::vector<Case> cases = {
        {"entered, then yes", {}, pw + "y", 0, 1, 1, true, true},
        {"entered, then always", {}, pw + "a", 0, 1, 1, true, true},
        {"entered, then no and again", {}, pw + "n" + pw, 0, 2, 1, true, true},
        {"no, then a wrong one", {}, pw + "nwrong\r", 9, 2, 1, true, false},
        {"empty refused", {}, "\r" + pw + "y", 0, 2, 1, true, true},
        {"escape", {}, "\x1b", 255, 1, 0, false, false},
        {"cancel at the question", {}, pw + "c", 255, 1, 1, true, false},
        {"-y asks only for the missing one", {"-y"}, pw, 0, 1, 0, true, true},
        {"given on the command line", {"-p" + kPassword}, "", 0, 0, 0, true, true},
        {"end of input", {}, "", 10, 1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string o = t.out("o");
        std::vector<std::string> args = {"x"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        args.push_back(t.arc);
        RunResult r = run(kDekoz, args, o, c.input);
        EXPECT_EQ(r.exit_code, c.exit_code) << both(r);
        EXPECT_EQ(blackbox::count_of(r.out, "Enter password."), c.password_inputs) << r.out;
        EXPECT_EQ(blackbox::count_of(r.out, "Use current password?"), c.queries) << r.out;
        if (c.password_inputs) {
            EXPECT_NE(both(r).find("Found encrypted file. No password specified."),
                      std::string::npos);
        }
        if (c.exit_code == 255) {
            EXPECT_NE(both(r).find("User break"), std::string::npos);
        }
        EXPECT_EQ(t.same(o, "one.txt"), c.first);
        EXPECT_EQ(blackbox::read_file(o + "/b.txt") == "second file", c.second);
        // Nothing half-written stays behind.
        if (!c.first) {
            EXPECT_FALSE(blackbox::file_exists(o + "/one.txt"));
        }
        if (!c.second) {
            EXPECT_FALSE(blackbox::file_exists(o + "/b.txt"));
        }
    }
}

TEST(Password, PasswordSwitchAloneAsksWithoutEcho) {
    Tree t;
    // koz asks twice before enciphering; two different entries are asked again.
    std::string pw = kPassword + "\r";
    RunResult r = run(kKoz, {"a", "-std", "-p", t.arc, "one.txt"}, t.src, pw + "x\r" + pw + pw);
    ASSERT_EQ(r.exit_code, 0) << both(r);
    EXPECT_EQ(blackbox::count_of(r.out, "Reenter password."), 2u) << r.out;
    EXPECT_NE(both(r).find("Passwords do not match."), std::string::npos) << both(r);
    EXPECT_NE(r.out.find(std::string(kPassword.size(), '*')), std::string::npos);

    std::string o = t.out("o");
    r = run(kDekoz, {"x", "-p", t.arc}, o, pw);
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_EQ(blackbox::count_of(r.out, "Enter password."), 1u) << r.out;
    EXPECT_EQ(r.out.find("Use current password?"), std::string::npos);
    EXPECT_TRUE(t.same(o, "one.txt"));

    // Escape at the start is a user break; nothing is written.
    std::string other = t.dir / "none.koz";
    r = run(kKoz, {"a", "-std", "-p", other, "one.txt"}, t.src, "\x1b");
    EXPECT_EQ(r.exit_code, 255) << both(r);
    EXPECT_FALSE(blackbox::file_exists(other));
}

TEST(Password, LongPasswordIsCutWithAWarningAndTheLogMasksIt) {
    Tree t;
    std::string long_pw = kPassword + std::string(60, 'z'); // 71 characters
    std::string log = t.dir / "log.txt";
    RunResult r = run(kKoz, {"a", "-std", "-p" + long_pw, "-out" + log, t.arc, "one.txt"}, t.src);
    ASSERT_EQ(r.exit_code, 0) << both(r);
    EXPECT_NE(both(r).find("only its first 56 are used"), std::string::npos) << both(r);
    std::string logged = blackbox::read_file(log).value_or("");
    EXPECT_NE(logged.find("-p***"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kPassword), std::string::npos) << logged;

    // The first 56 characters are the key.
    std::string o = t.out("o");
    r = run(kDekoz, {"x", "-p" + long_pw.substr(0, 56), t.arc}, o);
    EXPECT_EQ(r.exit_code, 0) << both(r);
    EXPECT_TRUE(t.same(o, "one.txt"));
}

} // namespace
