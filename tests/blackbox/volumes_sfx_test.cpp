// Volumes and self-extractors from the outside: koz a -v writing x.koz, x.c00, ... that dekoz
// and koz walk back (asking for each volume unless -y, never taking a missing volume as the
// end), refusals to change a volume set; koz a -sfx and koz s making .exe files that extract
// when run, module files made by make_sfx_module and their module check, and -sfx with a
// volume size smaller than the module.
#include "fixtures/blackbox.h"
#include "fixtures/elf_segment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using blackbox::RunResult;
using blackbox::ScratchDir;

const std::string kKoz = KOZ_BINARY_DIR "/koz";
const std::string kDekoz = KOZ_BINARY_DIR "/dekoz";
const std::string kMakeSfx = KOZ_BINARY_DIR "/make_sfx_module";

constexpr size_t kMinimumVolume = 65600;
constexpr uint16_t kMainSfx = 0x0200;
constexpr uint16_t kMainMultivolume = 0x0800;

RunResult run(const std::string& program, std::vector<std::string> args, const std::string& cwd,
              const std::string& input = "") {
    return blackbox::run_isolated(program, std::move(args), cwd, input, 60000);
}

std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s[i] = char(seed >> 24);
    }
    return s;
}

std::string bytes(const std::string& path) {
    return blackbox::read_file(path).value_or("");
}

uint16_t main_flags(const std::string& volume, size_t offset = 0) {
    std::string b = bytes(volume);
    if (b.size() < offset + 18) return 0xFFFF;
    return uint16_t(uint8_t(b[offset + 5]) | uint8_t(b[offset + 6]) << 8);
}

// A tree with an incompressible file larger than several volumes, text, and many small
// stored-size files (so headers meet volume ends in many places).
void make_tree(const std::string& root) {
    ASSERT_TRUE(blackbox::write_file(root + "/big/noise.bin", noise(200000, 7)));
    std::string text;
    for (int i = 0; i < 4000; i++)
        text += "line " + std::to_string(i * 7919 % 10007) + " of text\n";
    ASSERT_TRUE(blackbox::write_file(root + "/text.txt", text));
    for (int i = 0; i < 60; i++)
        ASSERT_TRUE(blackbox::write_file(root + "/small/f" + std::to_string(i) + ".bin",
                                         noise(700 + 37 * i, 100 + i)));
}

bool same_tree(const std::string& a, const std::string& b) {
    std::vector<std::string> fa = blackbox::list_files(a), fb = blackbox::list_files(b);
    if (fa != fb || fa.empty()) return false;
    for (const std::string& f : fa)
        if (bytes(a + "/" + f) != bytes(b + "/" + f)) return false;
    return true;
}

// The volumes of `base` ("x" for x.koz or x.exe, x.c00, ...) in order.
std::vector<std::string> volumes_of(const ScratchDir& dir, const std::string& base,
                                    const std::string& first_ext = "koz") {
    std::vector<std::string> v;
    if (!blackbox::file_exists(dir / (base + "." + first_ext))) return v;
    v.push_back(dir / (base + "." + first_ext));
    for (int i = 0; i < 100; i++) {
        char ext[8];
        std::snprintf(ext, sizeof ext, "c%02d", i);
        std::string name = dir / (base + "." + ext);
        if (!blackbox::file_exists(name)) break;
        v.push_back(name);
    }
    return v;
}

// The type byte of the last block of a volume whose main header is at `offset` (255 when the
// blocks do not end exactly at the end of the file).
int last_block_type(const std::string& path, size_t offset = 0) {
    std::string b = bytes(path);
    size_t pos = offset;
    int type = 255;
    while (pos + 7 <= b.size()) {
        auto u16 = [&](size_t at) {
            return unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8;
        };
        unsigned size = u16(pos + 2), flags = u16(pos + 5);
        uint64_t data = 0;
        if (flags & 1) {
            int width = (flags & 4) ? 8 : 4;
            if (pos + 7 + width > b.size()) return 255;
            for (int i = width - 1; i >= 0; i--) data = data << 8 | uint8_t(b[pos + 7 + i]);
        }
        type = uint8_t(b[pos + 4]);
        pos += 4 + size + data;
    }
    return pos == b.size() ? type : 255;
}

size_t file_size(const std::string& path);

// An archive is found only within the first 512 KiB of a file: behind a sanitizer build's
// dekoz (megabytes) no self-extractor can find its archive, so those builds skip running one.
bool self_extractors_work() {
    return file_size(kDekoz) < 448 * 1024;
}
#define SKIP_UNLESS_SELF_EXTRACTORS_WORK()                                                         \
    if (!self_extractors_work())                                                                   \
    GTEST_SKIP() << "dekoz of this build (" << file_size(kDekoz)                                   \
                 << " bytes) is too large for an archive behind it to be found"

bool is_executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

size_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

TEST(KozVolumes, SplitAtTheMinimumVolumeAndWalkedBackByEveryReader) {
    ScratchDir dir;
    make_tree(dir / "src");
    RunResult a = run(kKoz, {"a", "-y", "-r", "-m0", "-v65", "big.koz", "src"}, dir.path());
    ASSERT_EQ(a.exit_code, 0) << both(a);
    std::vector<std::string> v = volumes_of(dir, "big");
    ASSERT_GE(v.size(), 5u);
    for (size_t i = 0; i < v.size(); i++) {
        // The minimum volume wins over the setting; only the last volume may be shorter.
        size_t size = file_size(v[i]);
        EXPECT_LE(size, kMinimumVolume) << v[i];
        if (i + 1 < v.size()) {
            EXPECT_GT(size, kMinimumVolume - 300) << v[i];
        }
        EXPECT_TRUE(main_flags(v[i]) & kMainMultivolume) << v[i];
        EXPECT_EQ(uint8_t(bytes(v[i])[17]), i) << v[i]; // volume number
    }
    // dekoz x and koz x/t walk every volume without a question under -y.
    ASSERT_TRUE(blackbox::write_file(dir / "d/.k", ""));
    ::unlink((dir / "d/.k").c_str());
    RunResult x = run(kDekoz, {"x", "-y", "../big.koz"}, dir / "d");
    EXPECT_EQ(x.exit_code, 0) << both(x);
    EXPECT_TRUE(same_tree(dir / "src", dir / "d/src"));
    ASSERT_TRUE(blackbox::write_file(dir / "k/.k", ""));
    ::unlink((dir / "k/.k").c_str());
    RunResult kx = run(kKoz, {"x", "-y", "../big.koz"}, dir / "k");
    EXPECT_EQ(kx.exit_code, 0) << both(kx);
    EXPECT_TRUE(same_tree(dir / "src", dir / "k/src"));
    RunResult t = run(kKoz, {"t", "-y", "big.koz"}, dir.path());
    EXPECT_EQ(t.exit_code, 0) << both(t);
    EXPECT_NE(t.out.find("tested: 62 files"), std::string::npos) << both(t);
    // Without -y each next volume is asked for; "Yes" to each goes through.
    RunResult asked = run(kDekoz, {"t", "big.koz"}, dir.path(), std::string(v.size() + 2, 'y'));
    EXPECT_EQ(asked.exit_code, 0) << both(asked);
    EXPECT_EQ(blackbox::count_of(both(asked), "Ready to process"), v.size() - 1) << both(asked);
    // A listing shows one volume, with the continuation marks of the file it cuts.
    RunResult l = run(kKoz, {"l", "big.c00"}, dir.path());
    EXPECT_EQ(l.exit_code, 0) << both(l);
    EXPECT_NE(l.out.find("noise.bin"), std::string::npos) << both(l);
}

TEST(KozVolumes, WithRecoveryRecordsEveryVolumeEndsWithItsOwnAndKeepsTheSize) {
    ScratchDir dir;
    make_tree(dir / "src");
    ASSERT_TRUE(blackbox::write_file(dir / "src/more.bin", noise(300000, 11)));
    RunResult a = run(kKoz, {"a", "-y", "-rr", "-r", "-v200", "rec.koz", "src"}, dir.path());
    ASSERT_EQ(a.exit_code, 0) << both(a);
    std::vector<std::string> v = volumes_of(dir, "rec");
    ASSERT_GE(v.size(), 3u);
    for (const std::string& f : v) {
        EXPECT_LE(file_size(f), 200000u) << f;
        int type = last_block_type(f);
        EXPECT_TRUE(type == 2 || type == 4 || type == 5) << f << " ends with block type " << type;
    }
    RunResult t = run(kKoz, {"t", "-y", "rec.koz"}, dir.path());
    EXPECT_EQ(t.exit_code, 0) << both(t);
}

// The chain of an enciphered run goes on across volumes, and a volume may end inside a cipher
// block: the readers join the block from both volumes before deciphering it.
TEST(KozVolumes, EncipheredRunsCrossVolumesByteExact) {
    for (const char* kind : {"-s", "-s-", "-m0"}) {
        SCOPED_TRACE(kind);
        ScratchDir dir;
        make_tree(dir / "src");
        RunResult a =
            run(kKoz, {"a", "-y", "-r", kind, "-psecret", "-v65", "enc.koz", "src"}, dir.path());
        ASSERT_EQ(a.exit_code, 0) << both(a);
        ASSERT_GE(volumes_of(dir, "enc").size(), 4u);
        ASSERT_TRUE(blackbox::write_file(dir / "d/.k", ""));
        ::unlink((dir / "d/.k").c_str());
        RunResult x = run(kDekoz, {"x", "-y", "-psecret", "../enc.koz"}, dir / "d");
        EXPECT_EQ(x.exit_code, 0) << both(x);
        EXPECT_TRUE(same_tree(dir / "src", dir / "d/src"));
        ASSERT_TRUE(blackbox::write_file(dir / "k/.k", ""));
        ::unlink((dir / "k/.k").c_str());
        RunResult kx = run(kKoz, {"x", "-y", "-psecret", "../enc.koz"}, dir / "k");
        EXPECT_EQ(kx.exit_code, 0) << both(kx);
        EXPECT_TRUE(same_tree(dir / "src", dir / "k/src"));
        // A wrong password: the file spanning the volumes fails its CRC check with the hint.
        if (std::string(kind) == "-s") continue; // (solid: every file before it would fail too)
        ASSERT_TRUE(blackbox::write_file(dir / "w/.k", ""));
        RunResult w = run(kDekoz, {"x", "-y", "-pwrong", "../enc.koz", "noise.bin"}, dir / "w");
        EXPECT_EQ(w.exit_code, 9) << both(w);
        EXPECT_EQ(blackbox::count_of(both(w), "CRC-check error on src/big/noise.bin"), 1u)
            << both(w);
        EXPECT_EQ(blackbox::count_of(both(w), "Password might be incorrect."), 1u) << both(w);
        EXPECT_EQ(blackbox::list_files(dir / "w"), (std::vector<std::string>{".k"}));
    }
}

// v2.0 files (DELTA on a table of records, EXE on machine code) split across volumes: one
// begins a few bytes before the first volume's end (behind an incompressible pad), the other
// begins in the second volume and goes on into the third. Every part of a split file carries
// the file's technique, so each reader decodes it by the part it begins with.
TEST(KozVolumes, V20FilesSplitAcrossVolumesByteExact) {
    std::string table;
    uint32_t seed = 5, a = 0, b = 1u << 20;
    for (int i = 0; i < 25000; i++) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 16;
        a += 1 + (r & 7);
        b += ((r >> 3) & 63) - 31;
        for (uint32_t v : {a, b})
            for (int k = 0; k < 4; k++) table.push_back(char(v >> (8 * k)));
    }
    const std::string code = executable_segment(bytes(kDekoz)).substr(0, 100000);
    ASSERT_GE(code.size(), 100000u);
    struct Case {
        const char* solid;
        size_t pad;       // puts the start of the file behind it this close to the volume end
        bool delta_first; // the DELTA file right behind the pad, else the EXE file
        const char* password;
    };
    // The solid order sorts by extension: pad.bin, then t.dat or x.com, then the other.
    const Case cases[] = {
        {"-s-", 65120, true, nullptr}, {"-s-", 65120, false, nullptr},
        {"-s", 64990, true, nullptr},  {"-s", 64990, false, nullptr},
        {"-s-", 65120, true, "-pkey"}, {"-s", 65075, false, "-pkey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.solid) + " pad " + std::to_string(c.pad) +
                     (c.delta_first ? " DELTA first" : " EXE first") +
                     (c.password ? " enciphered" : ""));
        ScratchDir dir;
        const std::string first = c.delta_first ? "t.dat" : "x.com";
        const std::string second = c.delta_first ? "x.exe" : "t.dat";
        ASSERT_TRUE(blackbox::write_file(dir / "src/pad.bin", noise(c.pad, 9)));
        ASSERT_TRUE(blackbox::write_file(dir / ("src/" + first), c.delta_first ? table : code));
        ASSERT_TRUE(blackbox::write_file(dir / ("src/" + second), c.delta_first ? code : table));
        std::vector<std::string> args = {"a", "-y", "-v65", c.solid};
        if (c.password) args.push_back(c.password);
        for (const std::string& f :
             {std::string("../v.koz"), std::string("pad.bin"), first, second})
            args.push_back(f);
        RunResult add = run(kKoz, args, dir / "src");
        ASSERT_EQ(add.exit_code, 0) << both(add);
        ASSERT_GE(volumes_of(dir, "v").size(), 2u); // (the program differs between builds)
        // The file behind the pad begins in the first volume and goes on in the next.
        std::vector<std::string> list = {"l"};
        if (c.password) list.push_back(c.password);
        list.push_back("v.koz");
        RunResult l = run(kKoz, list, dir.path());
        size_t at = l.out.find(first);
        ASSERT_NE(at, std::string::npos) << "the pad leaves no room for " << first << "\n" << l.out;
        const size_t line = l.out.rfind('\n', at);
        EXPECT_NE(l.out.substr(line, at - line).find("\xe2\x96\xba"), std::string::npos) << l.out;
        for (const std::string& program : {kDekoz, kKoz}) {
            ASSERT_TRUE(blackbox::write_file(dir / "out/.k", ""));
            ::unlink((dir / "out/.k").c_str());
            std::vector<std::string> x = {"x", "-y"};
            if (c.password) x.push_back(c.password);
            x.push_back("../v.koz");
            RunResult r = run(program, x, dir / "out");
            EXPECT_EQ(r.exit_code, 0) << program << "\n" << both(r);
            EXPECT_TRUE(same_tree(dir / "src", dir / "out")) << program;
            blackbox::remove_tree(dir / "out");
        }
    }
}

TEST(KozVolumes, DataThatFitsOneVolumeIsAnOrdinaryArchive) {
    ScratchDir dir;
    ASSERT_TRUE(blackbox::write_file(dir / "a.txt", "just a little text\n"));
    RunResult a = run(kKoz, {"a", "-y", "-v65", "one.koz", "a.txt"}, dir.path());
    ASSERT_EQ(a.exit_code, 0) << both(a);
    EXPECT_EQ(volumes_of(dir, "one").size(), 1u);
    EXPECT_FALSE(main_flags(dir / "one.koz") & kMainMultivolume);
}

TEST(KozVolumes, NoAnswerToTheNextVolumeQuestionLeavesNothing) {
    ScratchDir dir;
    ASSERT_TRUE(blackbox::write_file(dir / "n.bin", noise(150000, 3)));
    RunResult a = run(kKoz, {"a", "-v65", "big.koz", "n.bin"}, dir.path());
    EXPECT_NE(a.exit_code, 0) << both(a);
    EXPECT_NE(both(a).find("Ready to process next volume"), std::string::npos) << both(a);
    EXPECT_EQ(blackbox::list_files(dir.path()), std::vector<std::string>{"n.bin"});
}

TEST(KozVolumes, AMissingVolumeIsAskedForAndNeverTakenAsTheEnd) {
    ScratchDir dir;
    make_tree(dir / "src");
    ASSERT_EQ(run(kKoz, {"a", "-y", "-r", "-v65", "big.koz", "src"}, dir.path()).exit_code, 0);
    std::vector<std::string> v = volumes_of(dir, "big");
    ASSERT_GE(v.size(), 3u);
    ASSERT_EQ(::rename(v[1].c_str(), (dir / "away").c_str()), 0);
    for (const std::string& program : {kDekoz, kKoz}) {
        ASSERT_TRUE(blackbox::write_file(dir / "out/.k", ""));
        RunResult x = run(program, {"x", "-y", "../big.koz"}, dir / "out");
        EXPECT_NE(x.exit_code, 0) << both(x);
        EXPECT_NE(both(x).find("Ready to process"), std::string::npos) << both(x);
        // What came out is whole; the files the missing volume held (or cut) are not there.
        std::vector<std::string> out = blackbox::list_files(dir / "out/src");
        EXPECT_LT(out.size(), blackbox::list_files(dir / "src").size()) << program;
        for (const std::string& f : out)
            EXPECT_EQ(bytes(dir / "out/src/" + f), bytes(dir / "src/" + f)) << program << " " << f;
        blackbox::remove_tree(dir / "out");
    }
}

TEST(KozVolumes, AVolumeSetIsNeverChanged) {
    ScratchDir dir;
    ASSERT_TRUE(blackbox::write_file(dir / "n.bin", noise(150000, 3)));
    ASSERT_TRUE(blackbox::write_file(dir / "more.txt", "more"));
    ASSERT_EQ(run(kKoz, {"a", "-y", "-v65", "big.koz", "n.bin"}, dir.path()).exit_code, 0);
    std::vector<std::string> v = volumes_of(dir, "big");
    ASSERT_GE(v.size(), 2u);
    std::vector<std::string> before;
    for (const std::string& f : v) before.push_back(bytes(f));
    for (const std::string& target : {std::string("big.koz"), std::string("big.c00")}) {
        RunResult a = run(kKoz, {"a", "-y", target, "more.txt"}, dir.path());
        EXPECT_EQ(a.exit_code, 10) << both(a);
        EXPECT_NE(both(a).find("Modify of volumes impossible."), std::string::npos) << both(a);
    }
    RunResult s = run(kKoz, {"s", "big.koz"}, dir.path());
    EXPECT_EQ(s.exit_code, 10) << both(s);
    EXPECT_NE(both(s).find("Adding SFX-module to multiple-volume archive impossible."),
              std::string::npos)
        << both(s);
    for (size_t i = 0; i < v.size(); i++) EXPECT_EQ(bytes(v[i]), before[i]) << v[i];
    EXPECT_FALSE(blackbox::file_exists(dir / "big.exe"));
}

TEST(KozSfx, SelfExtractorIsDekozFollowedByTheArchiveAndExtractsWhenRun) {
    SKIP_UNLESS_SELF_EXTRACTORS_WORK();
    ScratchDir dir;
    make_tree(dir / "src");
    RunResult a = run(kKoz, {"a", "-sfx", "-r", "new", "src"}, dir.path());
    ASSERT_EQ(a.exit_code, 0) << both(a);
    std::string exe = dir / "new.exe", dekoz = bytes(kDekoz);
    ASSERT_TRUE(is_executable(exe));
    ASSERT_GT(dekoz.size(), 0u);
    EXPECT_EQ(bytes(exe).substr(0, dekoz.size()), dekoz); // the module is dekoz, byte for byte
    EXPECT_TRUE(main_flags(exe, dekoz.size()) & kMainSfx);
    // Started without arguments it asks first, then extracts with paths.
    ASSERT_TRUE(blackbox::write_file(dir / "out/.k", ""));
    ::unlink((dir / "out/.k").c_str());
    RunResult x = run(exe, {}, dir / "out", "y");
    EXPECT_EQ(x.exit_code, 0) << both(x);
    EXPECT_NE(both(x).find("Extract archive to current directory:"), std::string::npos);
    EXPECT_TRUE(same_tree(dir / "src", dir / "out/src"));
    // Its commands and switches are dekoz's; nothing it extracted is run or made executable.
    RunResult t = run(exe, {"t"}, dir.path());
    EXPECT_EQ(t.exit_code, 0) << both(t);
    EXPECT_FALSE(is_executable(dir / "out/src/text.txt"));
    RunResult none = run(exe, {"x", "-y", "nomatch*"}, dir / "out");
    EXPECT_EQ(none.exit_code, 2) << both(none);
    // dekoz itself holds no archive: started alone it is no self-extractor.
    RunResult plain = run(kDekoz, {}, dir.path());
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.out.find("KOZ-SFX"), std::string::npos) << plain.out;
}

TEST(KozSfx, SmallSelfExtractorStaysBelowTheLimit) {
    if (file_size(kDekoz) >= 400 * 1024)
        GTEST_SKIP() << "dekoz of this build is not a release build";
    ScratchDir dir;
    ASSERT_TRUE(blackbox::write_file(dir / "a.txt", "a"));
    ASSERT_EQ(run(kKoz, {"a", "-sfx", "tiny", "a.txt"}, dir.path()).exit_code, 0);
    EXPECT_LT(file_size(dir / "tiny.exe"), 400u * 1024);
}

TEST(KozSfx, ConvertKeepsEveryBlockAndRefusesWhatItMustNotChange) {
    SKIP_UNLESS_SELF_EXTRACTORS_WORK();
    ScratchDir dir;
    make_tree(dir / "src");
    ASSERT_EQ(run(kKoz, {"a", "-r", "old", "src"}, dir.path()).exit_code, 0);
    std::string archive = bytes(dir / "old.koz");
    RunResult s = run(kKoz, {"s", "old"}, dir.path());
    ASSERT_EQ(s.exit_code, 0) << both(s);
    EXPECT_FALSE(blackbox::file_exists(dir / "old.koz"));
    std::string exe = bytes(dir / "old.exe"), dekoz = bytes(kDekoz);
    ASSERT_EQ(exe.size(), dekoz.size() + archive.size());
    EXPECT_EQ(exe.substr(0, dekoz.size()), dekoz);
    // Every block after the main header is the same, byte for byte.
    EXPECT_EQ(exe.substr(dekoz.size() + 40), archive.substr(40));
    EXPECT_TRUE(main_flags(dir / "old.exe", dekoz.size()) & kMainSfx);
    EXPECT_TRUE(is_executable(dir / "old.exe"));
    ASSERT_TRUE(blackbox::write_file(dir / "out/.k", ""));
    ::unlink((dir / "out/.k").c_str());
    RunResult x = run(dir / "old.exe", {"-y"}, dir / "out");
    EXPECT_EQ(x.exit_code, 0) << both(x);
    EXPECT_TRUE(same_tree(dir / "src", dir / "out/src"));

    // Already self-extracting; an .exe of the new name exists.
    RunResult again = run(kKoz, {"s", "old.exe"}, dir.path());
    EXPECT_EQ(again.exit_code, 10) << both(again);
    EXPECT_NE(both(again).find("Archive is already self-extracting:"), std::string::npos);
    ASSERT_EQ(run(kKoz, {"a", "two", "src/text.txt"}, dir.path()).exit_code, 0);
    ASSERT_TRUE(blackbox::write_file(dir / "two.exe", "someone else's"));
    RunResult exists = run(kKoz, {"s", "two"}, dir.path());
    EXPECT_EQ(exists.exit_code, 10) << both(exists);
    EXPECT_NE(both(exists).find("File already exists:"), std::string::npos);
    EXPECT_EQ(bytes(dir / "two.exe"), "someone else's");
    EXPECT_TRUE(blackbox::file_exists(dir / "two.koz"));
}

TEST(KozSfx, ModuleFilesAreFoundAndCheckedBeforeUse) {
    SKIP_UNLESS_SELF_EXTRACTORS_WORK();
    ScratchDir dir;
    ASSERT_TRUE(blackbox::write_file(dir / "a.txt", "text to extract\n"));
    // A copy of koz with a module in its SFXfiles directory finds it by name.
    ASSERT_TRUE(blackbox::write_file(dir / "bin/koz", bytes(kKoz)));
    ::chmod((dir / "bin/koz").c_str(), 0755);
    ASSERT_TRUE(blackbox::write_file(dir / "bin/SFXfiles/.k", ""));
    RunResult m = run(kMakeSfx, {kDekoz, dir / "bin/SFXfiles/mine.sfx"}, dir.path());
    ASSERT_EQ(m.exit_code, 0) << both(m);
    RunResult a = run(dir / "bin/koz", {"a", "-sfxmine", "x", "a.txt"}, dir.path());
    ASSERT_EQ(a.exit_code, 0) << both(a);
    EXPECT_EQ(bytes(dir / "x.exe").substr(0, file_size(kDekoz)), bytes(kDekoz));
    ASSERT_TRUE(blackbox::write_file(dir / "out/.k", ""));
    RunResult x = run(dir / "x.exe", {"e", "-y"}, dir / "out");
    EXPECT_EQ(x.exit_code, 0) << both(x);
    EXPECT_EQ(bytes(dir / "out/a.txt"), "text to extract\n");

    // One changed module byte fails the module check: nothing is written.
    std::string module = bytes(dir / "bin/SFXfiles/mine.sfx");
    module[module.size() / 2] ^= 0x40;
    ASSERT_TRUE(blackbox::write_file(dir / "bad.sfx", module));
    RunResult bad = run(kKoz, {"a", "-sfx./bad", "y", "a.txt"}, dir.path());
    EXPECT_EQ(bad.exit_code, 10) << both(bad);
    EXPECT_NE(both(bad).find("Error reading SFX file:"), std::string::npos) << both(bad);
    EXPECT_FALSE(blackbox::file_exists(dir / "y.exe"));
    RunResult missing = run(kKoz, {"a", "-sfxnothere", "z", "a.txt"}, dir.path());
    EXPECT_EQ(missing.exit_code, 10) << both(missing);
    EXPECT_FALSE(blackbox::file_exists(dir / "z.exe"));
}

TEST(KozSfx, ModuleLargerThanTheVolumeSizeLeavesTheFirstVolumeTheMinimum) {
    SKIP_UNLESS_SELF_EXTRACTORS_WORK();
    ScratchDir dir;
    make_tree(dir / "src");
    RunResult a = run(kKoz, {"a", "-y", "-r", "-sfx", "-v65", "set", "src"}, dir.path());
    ASSERT_EQ(a.exit_code, 0) << both(a);
    std::vector<std::string> v = volumes_of(dir, "set", "exe");
    ASSERT_GE(v.size(), 3u);
    size_t module = file_size(kDekoz);
    EXPECT_LE(file_size(v[0]), module + kMinimumVolume);
    EXPECT_GT(file_size(v[0]), module + kMinimumVolume - 300);
    EXPECT_EQ(bytes(v[0]).substr(0, module), bytes(kDekoz));
    // Only the first volume has the module (the others start with their main header); every
    // one is marked self-extracting.
    for (size_t i = 1; i < v.size(); i++) {
        EXPECT_TRUE(main_flags(v[i]) & kMainSfx) << v[i];
        EXPECT_LE(file_size(v[i]), kMinimumVolume) << v[i];
    }
    ASSERT_TRUE(blackbox::write_file(dir / "out/.k", ""));
    ::unlink((dir / "out/.k").c_str());
    RunResult x = run(v[0], {"-y"}, dir / "out");
    EXPECT_EQ(x.exit_code, 0) << both(x);
    EXPECT_TRUE(same_tree(dir / "src", dir / "out/src"));
}

} // namespace
