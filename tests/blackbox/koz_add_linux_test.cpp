// koz a, m and u on Linux habits, from the outside: names that differ only in case, a
// directory argument completed with "/", "--help" and "--", honest exit codes for files that
// could not be added, an archive that another writer holds, a damaged archive that -y must not
// replace, names shown with "/", and koz without arguments on a terminal.
#include "fixtures/blackbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using blackbox::RunResult;
using blackbox::ScratchDir;

// KOZ_BINARY_DIR has to be a string literal supplied by the build: the compiler joins it with
// "/koz" into one literal before the string is made.
const std::string kKoz = KOZ_BINARY_DIR "/koz";
const std::string kDekoz = KOZ_BINARY_DIR "/dekoz";

RunResult run(const std::string& program, std::vector<std::string> args, const std::string& cwd) {
    return blackbox::run_isolated(program, std::move(args), cwd, "", 20000);
}

RunResult koz(std::vector<std::string> args, const std::string& cwd) {
    return run(kKoz, std::move(args), cwd);
}

// A file that cannot be read gives the text "<missing>", so a comparison fails with a readable
// difference instead of an exception.
std::string content(const std::string& path) {
    return blackbox::read_file(path).value_or("<missing>");
}

// The files an archive holds, as dekoz extracts them with paths into a fresh directory.
std::vector<std::string> stored_files(const ScratchDir& dir, const std::string& archive) {
    // The directory keeps this fixed name and stays in place after the call, so a test can go on
    // to read dir / "extracted/..." for the contents.
    std::string out = dir / "extracted";
    // A test may call this more than once; without the removal, files from the earlier extraction
    // would be listed as if they were in the archive now.
    blackbox::remove_tree(out);
    // The slash added to out marks it as the destination directory and not as a mask. The exit
    // code is checked with EXPECT because ASSERT macros cannot be used in a function that returns
    // a value.
    RunResult r = run(kDekoz, {"x", "-y", archive, out + "/"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << both(r);
    return blackbox::list_files(out);
}

// Mode bits do not stop root from reading, so a case that relies on chmod 0 would see no failure
// there.
bool running_as_root() {
    return geteuid() == 0;
}

TEST(KozAddLinux, NamesThatDifferOnlyInCaseAreTwoFiles) {
    ScratchDir dir;
    ASSERT_TRUE(blackbox::write_file(dir / "site/Index.html", "upper"));
    ASSERT_TRUE(blackbox::write_file(dir / "site/index.html", "lower"));
    RunResult r = koz({"a", "-r", "s.koz", "site"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << both(r);
    // The expected list is in byte order: 'I' (0x49) comes before 'i' (0x69).
    EXPECT_EQ(stored_files(dir, "s.koz"),
              (std::vector<std::string>{"site/Index.html", "site/index.html"}));
    EXPECT_EQ(content(dir / "extracted/site/Index.html"), "upper");
    EXPECT_EQ(content(dir / "extracted/site/index.html"), "lower");

    // Updating with the same two files keeps two entries.
    r = koz({"u", "-r", "-y", "s.koz", "site"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << both(r);
    // If names were matched without regard to case, one file would replace the other's entry and
    // the count would fall to 1.
    EXPECT_EQ(stored_files(dir, "s.koz").size(), 2u);
}

TEST(KozAddLinux, ATrailingSlashNamesAnExistingDirectory) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> stored;
    };
    // The literal "docs\\" is docs followed by one backslash. Neither docs nor missing is created
    // below, and the base directory goes in front of the stored name: "missing/" and "top.txt"
    // give missing/top.txt.
    const Case cases[] = {
        // Tab completion adds the slash: the directory itself, not a base directory.
        {{"a", "-r", "p.koz", "photos/"}, {"photos/a.jpg", "photos/sub/b.jpg"}},
        {{"a", "-r", "p.koz", "photos//"}, {"photos/a.jpg", "photos/sub/b.jpg"}},
        {{"u", "-r", "p.koz", "photos/"}, {"photos/a.jpg", "photos/sub/b.jpg"}},
        {{"m", "-r", "p.koz", "photos/"}, {"photos/a.jpg", "photos/sub/b.jpg"}},
        // A backslash, or a name that does not exist, keeps the base-directory meaning.
        {{"a", "p.koz", "docs\\", "top.txt"}, {"docs/top.txt"}},
        {{"a", "p.koz", "missing/", "top.txt"}, {"missing/top.txt"}},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        // Each case needs its own directory: m deletes its sources, and all cases write to the
        // same p.koz.
        ScratchDir dir;
        ASSERT_TRUE(blackbox::write_file(dir / "photos/a.jpg", "a"));
        ASSERT_TRUE(blackbox::write_file(dir / "photos/sub/b.jpg", "b"));
        ASSERT_TRUE(blackbox::write_file(dir / "top.txt", "top"));
        RunResult r = koz(c.args, dir.path());
        ASSERT_EQ(r.exit_code, 0) << both(r);
        EXPECT_EQ(stored_files(dir, "p.koz"), c.stored);
    }
}

TEST(KozAddLinux, HelpAndTheEndOfSwitches) {
    ScratchDir dir;
    for (const std::string& program : {kKoz, kDekoz}) {
        RunResult r = run(program, {"--help"}, dir.path());
        EXPECT_EQ(r.exit_code, 0) << program;
        EXPECT_NE(r.out.find("Usage:"), std::string::npos) << program;
    }
    // "--" ends the switches: "-dash.txt" is a file for koz and a mask for dekoz.
    ASSERT_TRUE(blackbox::write_file(dir / "-dash.txt", "dash"));
    ASSERT_TRUE(blackbox::write_file(dir / "plain.txt", "plain"));
    RunResult r = koz({"a", "d.koz", "--", "-dash.txt", "plain.txt"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << both(r);
    r = run(kDekoz, {"x", "--", "d.koz", "out/", "-dash.txt"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << both(r);
    // plain.txt is in the archive too, so a list with just -dash.txt shows that dekoz took the
    // word as a mask.
    EXPECT_EQ(blackbox::list_files(dir / "out"), std::vector<std::string>{"-dash.txt"});
    EXPECT_EQ(content(dir / "out/-dash.txt"), "dash");
    // Without "--" the same word is a switch.
    r = koz({"a", "e.koz", "-dash.txt"}, dir.path());
    EXPECT_EQ(r.exit_code, 255) << both(r);
}

TEST(KozAddLinux, AFileThatCannotBeAddedIsNamedAndSetsTheExitCode) {
    // make adds the troublesome file beside in/ok.txt, code is the exit code koz must give, and
    // shown must appear somewhere in its output. The lambdas capture nothing, which lets them
    // convert to the plain function pointer; an ASSERT that fails inside one leaves only the
    // lambda, not the test.
    struct Case {
        const char* what;
        bool needs_non_root;
        void (*make)(const ScratchDir&);
        int code;
        const char* shown; // in the report
    };
    const Case cases[] = {
        {"a backslash in the name", false,
         [](const ScratchDir& d) { ASSERT_TRUE(blackbox::write_file(d / "in/bad\\name", "x")); },
         10, "in/bad\\name"},
        {"a name too long to store", false,
         [](const ScratchDir& d) {
             // Each component stays at 100 characters, below the 255 Linux file systems usually
             // allow, so the file can be created. Only the whole path is long: 305 characters here
             // and 314 with "/long.txt".
             std::string deep = "in/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" +
                                std::string(100, 'c');
             ASSERT_TRUE(blackbox::write_file(d / (deep + "/long.txt"), "x"));
         },
         10, "Name too long"},
        {"a file that cannot be read", true,
         [](const ScratchDir& d) {
             ASSERT_TRUE(blackbox::write_file(d / "in/secret", "x"));
             // Mode 0 takes the read permission from the owner as well, so the file is still found
             // by name but opening it fails.
             ASSERT_EQ(chmod((d / "in/secret").c_str(), 0), 0);
         },
         5, "in/secret"},
        {"a directory that cannot be read", true,
         [](const ScratchDir& d) {
             ASSERT_TRUE(blackbox::write_file(d / "in/closed/f", "x"));
             // Here the directory itself is closed: koz can see in/closed but cannot list it, so
             // the report names the directory and not the file f inside.
             ASSERT_EQ(chmod((d / "in/closed").c_str(), 0), 0);
         },
         5, "in/closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_non_root && running_as_root()) continue; // root reads everything
        for (const char* command : {"a", "m"}) {
            SCOPED_TRACE(command);
            ScratchDir dir;
            ASSERT_TRUE(blackbox::write_file(dir / "in/ok.txt", "fine"));
            c.make(dir);
            RunResult r = koz({command, "-r", "t.koz", "in"}, dir.path());
            EXPECT_EQ(r.exit_code, c.code) << both(r);
            EXPECT_NE(both(r).find(c.shown), std::string::npos) << both(r);
            // The other files are in the archive; a move then deletes nothing.
            std::vector<std::string> stored = stored_files(dir, "t.koz");
            EXPECT_NE(std::find(stored.begin(), stored.end(), "in/ok.txt"), stored.end());
            // This holds for m as well: in/ok.txt was archived without trouble, yet it stays on
            // disk because another file failed.
            EXPECT_EQ(content(dir / "in/ok.txt"), "fine");
            if (std::string(command) == "m") {
                EXPECT_NE(r.err.find("Not all selected files copied."), std::string::npos)
                    << both(r);
            }
            // Opens the directory again before dir goes out of scope, since a directory with mode
            // 0 cannot be emptied by its owner. In the other cases the path does not exist and the
            // failing call is ignored.
            chmod((dir / "in/closed").c_str(), 0755);
        }
    }
}

TEST(KozAddLinux, AnArchiveHeldByAnotherWriterSaysSo) {
    ScratchDir dir;
    ASSERT_TRUE(blackbox::write_file(dir / "one.txt", "1"));
    ASSERT_TRUE(blackbox::write_file(dir / "two.txt", "2"));
    ASSERT_EQ(koz({"a", "l.koz", "one.txt"}, dir.path()).exit_code, 0);
    std::string before = content(dir / "l.koz");
    // An flock lock belongs to the open file description, so it conflicts with the one koz opens
    // for itself. O_CLOEXEC keeps this descriptor, and the lock with it, from passing to the
    // started program.
    int fd = open((dir / "l.koz").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the test fail at once instead of waiting if the lock cannot be had.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    RunResult r = koz({"a", "l.koz", "two.txt"}, dir.path());
    close(fd);
    EXPECT_EQ(r.exit_code, 5) << both(r);
    EXPECT_NE(r.err.find("Archive is being changed by another process:"), std::string::npos)
        << both(r);
    // The refusal has to give the real cause; the read-only explanation would mislead the user.
    EXPECT_EQ(r.err.find("probably read only"), std::string::npos) << both(r);
    EXPECT_EQ(content(dir / "l.koz"), before);
}

TEST(KozAddLinux, ADamagedArchiveIsNeverReplaced) {
    for (const char* command : {"a", "u", "m", "f"}) {
        SCOPED_TRACE(command);
        ScratchDir dir;
        ASSERT_TRUE(blackbox::write_file(dir / "one.txt", "1"));
        ASSERT_TRUE(blackbox::write_file(dir / "two.txt", "2"));
        ASSERT_EQ(koz({"a", "b.koz", "one.txt"}, dir.path()).exit_code, 0);
        // One byte of the main header behind its signature: the header's check fails.
        std::string bytes = content(dir / "b.koz");
        // Guards the access to bytes[20] below. It also stops the test when the archive could not
        // be read, as "<missing>" is shorter than that.
        ASSERT_GT(bytes.size(), 20u);
        // XOR with a value other than zero changes the byte whatever it held, so the damage is
        // certain.
        bytes[20] = char(bytes[20] ^ 0x5A);
        ASSERT_TRUE(blackbox::write_file(dir / "b.koz", bytes));
        RunResult r = koz({command, "-y", "b.koz", "two.txt"}, dir.path());
        EXPECT_EQ(r.exit_code, 9) << both(r);
        EXPECT_NE(r.err.find("repair"), std::string::npos) << both(r);
        // bytes is the damaged content, so this demands that koz left even the broken archive
        // exactly as it found it.
        EXPECT_EQ(content(dir / "b.koz"), bytes);
        // Matters most for m, which must not delete a source it has not stored.
        EXPECT_EQ(content(dir / "two.txt"), "2");
    }
}

TEST(KozAddLinux, ShownPathsUseSlashesAlsoWhenShortened) {
    ScratchDir dir;
    // The path has 75 characters (5 + 30 + 1 + 30 + 9), long enough for koz to shorten it on
    // screen; the "/.." looked for below is the mark of that shortening.
    std::string deep = "tree/" + std::string(30, 'd') + "/" + std::string(30, 'e') + "/file.txt";
    ASSERT_TRUE(blackbox::write_file(dir / deep, "x"));
    RunResult r = koz({"a", "-r", "w.koz", "tree"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << both(r);
    EXPECT_NE(r.out.find("/.."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\\'), std::string::npos) << r.out;
}

} // namespace
