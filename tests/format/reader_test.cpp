// The archive reader: signature search, block reading and its checks, data runs, volumes
// (names, prompts, switching both ways) and the archive summary.
#include "format/reader.h"

#include "common/crc.h"
#include "format/authenticity.h"
#include "format_support.h"

#include <string>

using namespace koz_test;

namespace {

// Fixture shared by these tests. The helpers put a built archive on disk and drive a reader over
// it, while the base class supplies the temporary directory and the recorded user interface calls
// that the checks look at.
class ReaderTest : public FormatTest {
  protected:
    // A failed write is recorded as a test failure but does not stop the test, so the path comes
    // back in either case. Tests that write twice under the default name work on the same path.
    std::string write(const ArchiveBuilder& b, const std::string& name = "x.koz") {
        std::string path = dir_.file(name);
        EXPECT_TRUE(b.write(path));
        return path;
    }

    // Reads the current file's whole data run in pieces of `piece` bytes.
    static std::string read_all(ArchiveReader& r, size_t piece = 7) {
        // Stops at the first zero result, which is not proof of a complete run: a cancelled volume
        // prompt or encrypted data without a cipher also give zero, so callers compare the
        // collected text. With the default piece of 7, a run of 10 bytes arrives as 7 and then 3.
        std::string out;
        std::vector<uint8_t> buf(piece);
        for (;;) {
            size_t n = r.read_data(buf.data(), piece);
            if (n == 0) break;
            out.append(reinterpret_cast<char*>(buf.data()), n);
        }
        return out;
    }

    // Names of the file headers that read_next_block delivers.
    static std::vector<std::string> walk(ArchiveReader& r) {
        // No data is read here, so each call of read_next_block has to skip the run of the block
        // before it. The loop ends alike on a clean end and on a broken header; callers that care
        // ask last_result() afterwards.
        std::vector<std::string> names;
        while (r.read_next_block())
            if (r.header().is_file()) names.emplace_back(r.header().name());
        return names;
    }

    // Repeatable test data. 31 and 71 have no common factor, so the pattern takes 71 steps to
    // repeat: offsets 0, 1, 2, 3 add 0, 31, 62 and 22 (93 - 71) to the seed. A lost or doubled
    // piece therefore shows up unless its length is a multiple of 71.
    static std::string content(size_t n, char seed) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; i++) s[i] = char(seed + (i * 31) % 71);
        return s;
    }
};

// The two files hold 5 and 6 bytes. The builder is returned by value, so a test may append further
// blocks to its own copy.
ArchiveBuilder simple_archive() {
    ArchiveBuilder b;
    b.main_header().stored_file("a.txt", "alpha").stored_file("dir\\b.txt", "bravo!", true);
    return b;
}

} // namespace

// ---- Signature search ---------------------------------------------------------------------------

TEST_F(ReaderTest, PlainArchiveHasBaseOffsetZero) {
    MainSpec m;
    m.flags = MAIN_SOLID | MAIN_LOCKED | MAIN_RECOVERY;
    m.version_extract = 10;
    m.version_created = 25;
    m.host = 1;
    m.volume = 0;
    m.time = dos_time(2001, 2, 3, 4, 5, 6);
    ArchiveBuilder b;
    b.main_header(m);
    std::string path = write(b);
    ArchiveReader r;
    ASSERT_TRUE(r.find_archive(path));
    const ArchiveProperties& p = r.properties();
    EXPECT_EQ(p.base_offset, 0u);
    EXPECT_TRUE(p.solid);
    EXPECT_TRUE(p.locked);
    EXPECT_TRUE(p.has_recovery);
    EXPECT_FALSE(p.multivolume);
    EXPECT_FALSE(p.sfx);
    EXPECT_FALSE(p.has_comment);
    // The decimal version number is split into its digits, tens in the high byte and units in the
    // low byte: 10 becomes 0x0100, and 25 becomes 0x0205 on the next line.
    EXPECT_EQ(p.version_extract, 0x0100);
    EXPECT_EQ(p.version_created, 0x0205);
    EXPECT_EQ(p.host, 1);
    EXPECT_EQ(p.creation_time, m.time);
    EXPECT_FALSE(p.check_mismatch);
    EXPECT_EQ(ui_.count("message_box"), 0u); // the writer's values give no warning
}

// The signature stands 7 bytes into the main header, here at 20007. Windows are 512 bytes, so 39
// of them cover offsets 0 to 19967 and miss it, while the 40th covers 19968 to 20479.
TEST_F(ReaderTest, ArchiveBehindAProgramIsFoundInThe40thWindow) {
    ArchiveBuilder b;
    b.stub_elf(20000);
    b.main_header().stored_file("a", "x");
    std::string path = write(b, "x.exe");
    ArchiveReader r;
    EXPECT_FALSE(r.find_archive(path, 39));
    ASSERT_TRUE(r.find_archive(path, 40));
    EXPECT_EQ(r.properties().base_offset, 20000u);
    EXPECT_TRUE(r.properties().sfx); // "\x7fELF" counts like "MZ"

    // And reading starts there.
    ASSERT_TRUE(r.open_archive(path, true, false, false));
    // After opening, the current block is the main header itself, so its position equals the base
    // offset and not the start of the file.
    EXPECT_EQ(r.block_position(), 20000u);
    EXPECT_EQ(walk(r), std::vector<std::string>{"a"});
}

TEST_F(ReaderTest, MzProgramOrSfxFlagMarksSelfExtracting) {
    ArchiveBuilder mz;
    mz.stub_mz(100).main_header();
    ArchiveReader r;
    ASSERT_TRUE(r.find_archive(write(mz, "mz.exe")));
    EXPECT_TRUE(r.properties().sfx);

    // No program stands in front of this archive, so the header flag alone has to set the
    // property.
    ArchiveBuilder flag;
    flag.main_header(main_spec(MAIN_SFX));
    ASSERT_TRUE(r.find_archive(write(flag, "flag.koz")));
    EXPECT_TRUE(r.properties().sfx);
}

// The header start is the signature offset minus 7. A signature at offset 6 would put it at -1, so
// the search must not accept such a hit or compute an unsigned position from it.
TEST_F(ReaderTest, SignatureAtTheFirstSevenOffsetsIsIgnored) {
    Bytes header = main_header_bytes({});
    for (size_t cut = 1; cut <= 7; cut++) {
        SCOPED_TRACE(cut);
        // The header's first `cut` bytes are missing: the signature sits at offset 7 - cut.
        ArchiveBuilder b;
        b.raw(Bytes(header.begin() + long(cut), header.end()));
        // The zeros take the file past 512 bytes, the size of one search window, so there is more
        // than a header's remainder to search.
        b.raw(Bytes(600, 0));
        ArchiveReader r;
        EXPECT_FALSE(r.find_archive(write(b, "cut.koz")));
    }
}

// The search has to go on after a hit whose header fails its check. There are two of them here:
// the candidate header at offset 1000, with its signature at 1007, and the damaged main header at
// 1000 + 14 + 2000 = 3014.
TEST_F(ReaderTest, FalseSignatureIsPassedOver) {
    ArchiveBuilder b;
    b.stub_mz(1000);
    // A signature whose "header" does not check out (inside the program).
    b.raw(Bytes{0x01, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00}).raw(std::string("**K") + "OZ**");
    b.raw(Bytes(2000, 0x33));
    // A main header with a wrong check.
    b.main_header().corrupt_last_check();
    // Must be taken before the next main header is appended: at this moment the builder's size is
    // the offset at which that header will begin.
    size_t real = b.size();
    b.main_header().stored_file("f", "data");
    ArchiveReader r;
    ASSERT_TRUE(r.find_archive(write(b)));
    EXPECT_EQ(r.properties().base_offset, real);
}

TEST_F(ReaderTest, ArchiveBeyond512KiBIsNotFound) {
    // 1024 windows of 512 bytes, 524288 in all, is as far as the search goes when the caller gives
    // no window count.
    const size_t limit = 1024 * 512;
    // The stub sizes allow for the 7 bytes between header start and signature: limit - 8 + 7 is
    // the last offset searched, limit - 7 + 7 is the first one beyond it. The limit applies to the
    // signature, not to the header start.
    for (size_t stub : {limit - 8, limit - 7}) {
        SCOPED_TRACE(stub);
        ArchiveBuilder b;
        b.stub_elf(stub);
        b.main_header();
        ArchiveReader r;
        // The signature at offset limit - 1 is in the last window; at `limit` it is not.
        EXPECT_EQ(r.find_archive(write(b, "big.exe")), stub == limit - 8);
    }
}

TEST_F(ReaderTest, InterruptStopsTheSearch) {
    ArchiveBuilder b;
    // The signature lies at 5007, which is in the tenth window (5007 / 512 = 9, counted from 0). A
    // stop at the third call thus comes well before the archive could be found.
    b.stub_elf(5000).main_header();
    std::string path = write(b);
    ArchiveReader r;
    int calls = 0;
    EXPECT_FALSE(r.find_archive(path, 1024, [&] { return ++calls >= 3; }));
    // The callback is not asked again once it has returned true, and the interrupted search
    // returns false just as an unsuccessful one does.
    EXPECT_EQ(calls, 3);
}

TEST_F(ReaderTest, EmptyMissingAndNonArchiveFiles) {
    ArchiveReader r;
    EXPECT_FALSE(r.find_archive(dir_.file("missing.koz")));
    ArchiveBuilder empty;
    EXPECT_FALSE(r.find_archive(write(empty, "empty.koz")));
    ArchiveBuilder text;
    text.raw("just some text, no archive");
    std::string path = write(text, "text.koz");
    EXPECT_FALSE(r.find_archive(path));
    EXPECT_EQ(error_code(), 0); // the search itself reports nothing

    // Unlike find_archive, open_archive reports its failure. Both causes set the same error code,
    // so only the message tells a file without an archive from a file that cannot be opened.
    EXPECT_FALSE(r.open_archive(path, true, false, false));
    EXPECT_EQ(error_code(), ERR_OPEN);
    EXPECT_TRUE(ui_.has("error_box", "Is no KOZ archive:"));
    // Clears the code left by the failed open above; without this the next ERR_OPEN check would
    // pass on the old value.
    reset_process_state();
    EXPECT_FALSE(r.open_archive(dir_.file("missing.koz"), true, false, false));
    EXPECT_EQ(error_code(), ERR_OPEN);
    EXPECT_TRUE(ui_.has("error_box", "Could not open file:"));
}

// The two stored values are judged separately. A wrong first value gives the compatibility warning
// with or without MAIN_AV. The authenticity warning needs MAIN_AV and either a wrong second value
// or, if test_first_av_value is set, a wrong first one.
TEST_F(ReaderTest, AuthenticityWarnings) {
    const uint32_t t = dos_time(2010, 1, 2, 3, 4, 6);
    AuthenticityValues good = authenticity_values("Maker", t);
    struct Case {
        const char* what;
        uint16_t flags;
        uint16_t av1, av2;
        // Passed to the reader as test_first_av_value. When false, a wrong first value no longer
        // counts as broken authenticity but still causes the compatibility warning.
        bool test_first;
        bool av_warning, compat_warning;
    } cases[] = {
        {"sound", MAIN_AV, good.first, good.second, true, false, false},
        {"second wrong", MAIN_AV, good.first, uint16_t(good.second + 1), true, true, false},
        {"first wrong", MAIN_AV, uint16_t(good.first + 1), good.second, true, true, true},
        {"first wrong, extractor", MAIN_AV, uint16_t(good.first + 1), good.second, false, false,
         true},
        {"first wrong without MAIN_AV", 0, uint16_t(good.first + 1), good.second, true, false,
         true},
        {"second wrong without MAIN_AV", 0, good.first, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui_.clear();
        MainSpec m;
        m.flags = c.flags;
        m.time = t;
        m.av_text = "Maker";
        // Keeps the builder from working out the values itself, so that the ones set below reach
        // the file. The table's casts bring value + 1 back to 16 bits; 65535 would wrap to 0,
        // which still differs from the right value.
        m.compute_av = false;
        m.av_check1 = c.av1;
        m.av_check2 = c.av2;
        ArchiveBuilder b;
        b.main_header(m);
        ArchiveReader r(ReaderOptions{.test_first_av_value = c.test_first});
        ASSERT_TRUE(r.find_archive(write(b)));
        EXPECT_EQ(ui_.has("message_box", "Authenticity verification of archive is broken."),
                  c.av_warning);
        EXPECT_EQ(ui_.has("message_box", "This is not a fully KOZ compatible archive."),
                  c.compat_warning);
        for (const RecordedCall& call : ui_.of_kind("message_box"))
            EXPECT_EQ(call.title, "Warning");
        // Only the first value decides this property. A wrong second value leaves it false, even
        // in the case where it causes the authenticity warning.
        EXPECT_EQ(r.properties().check_mismatch, c.av1 != good.first);
        EXPECT_EQ(r.properties().av_text, "Maker");
    }
}

// ---- Blocks ------------------------------------------------------------------------------------

TEST_F(ReaderTest, BlocksAndDataRuns) {
    ArchiveBuilder b = simple_archive();
    b.directory("dir");
    b.recovery(BLOCK_RECOVERY2, 100, Bytes(300, 0xEE));
    std::string path = write(b);
    ArchiveReader r;
    ASSERT_TRUE(r.open_archive(path, true, false, false));
    EXPECT_TRUE(r.header().is_main());
    ASSERT_TRUE(r.read_next_block());
    EXPECT_EQ(r.header().name(), "a.txt");
    EXPECT_EQ(r.header().type(), BLOCK_FILE64); // widened
    EXPECT_EQ(r.data_remaining(), 5u);
    EXPECT_EQ(read_all(r), "alpha");
    ASSERT_TRUE(r.read_next_block());
    EXPECT_EQ(r.header().name(), "dir\\b.txt");
    // Read part of the run; the rest is skipped.
    uint8_t two[2];
    // Takes 2 of the 6 bytes of "bravo!". The next read_next_block must skip the other 4, or it
    // would read file data as a header.
    EXPECT_EQ(r.read_data(two, 2), 2u);
    ASSERT_TRUE(r.read_next_block());
    EXPECT_TRUE(r.header().is_directory());
    EXPECT_EQ(read_all(r), "");
    ASSERT_TRUE(r.read_next_block());
    EXPECT_TRUE(r.header().is_recovery());
    EXPECT_EQ(read_all(r), ""); // only file data is delivered
    EXPECT_FALSE(r.read_next_block());
    // read_next_block returns false both at the end and on damage; last_result() is what tells the
    // two apart.
    EXPECT_EQ(r.last_result(), BLOCK_END);
    EXPECT_EQ(error_code(), 0);
}

// Each case damages only the last block, "bad", so the walk must still deliver "good" before it
// fails. The damage covers a wrong check, an impossible size, two kinds of cut-off header and a
// header whose check is right but whose content is not.
TEST_F(ReaderTest, BrokenHeadersEndTheWalkWithErrorNine) {
    struct Case {
        const char* what;
        std::function<void(ArchiveBuilder&)> damage;
    } cases[] = {
        {"bad check", [](ArchiveBuilder& b) { b.corrupt_last_check(); }},
        {"size above the limit", [](ArchiveBuilder& b) { b.set_last_header_size(32780); }},
        {"incomplete header", [](ArchiveBuilder& b) { b.truncate(b.last_header_offset() + 10); }},
        {"a few bytes, no block",
         [](ArchiveBuilder& b) { b.truncate(b.last_header_offset() + 3); }},
        {"name beyond the header",
         [](ArchiveBuilder& b) {
             // Claims a name of 255 bytes, far more than the header holds. The check is then
             // recomputed on a copy and only its first two bytes, where the check is kept, are
             // copied back. Without the new check the block would already fail as "bad check" and
             // the name length would not be tested.
             size_t at = b.last_header_offset();
             b.bytes()[at + 33] = 0xFF; // type 1 name length
             Bytes h(b.bytes().begin() + long(at), b.bytes().end());
             reseal(h);
             std::copy(h.begin(), h.begin() + 2, b.bytes().begin() + long(at));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The error code belongs to the process, not to the reader, so without a reset each case
        // would see the code of the one before.
        reset_process_state();
        ui_.clear();
        ArchiveBuilder b;
        b.main_header().stored_file("good", "1");
        b.stored_file("bad", "2");
        c.damage(b);
        ArchiveReader r;
        ASSERT_TRUE(r.open_archive(write(b), true, false, false));
        EXPECT_EQ(walk(r), std::vector<std::string>{"good"});
        EXPECT_EQ(r.last_result(), BLOCK_BROKEN);
        // The broken state lasts: a further call fails again and adds no second message, which is
        // why exactly one box is expected below.
        EXPECT_FALSE(r.read_next_block()); // nothing is read behind a broken header
        EXPECT_EQ(error_code(), ERR_BROKEN);
        auto boxes = ui_.of_kind("message_box");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Header broken");
        EXPECT_EQ(boxes[0].line1, "Error while reading archive");
        EXPECT_EQ(boxes[0].line2, "Use repair-function to recover files of archive.");
    }
}

TEST_F(ReaderTest, RunPastTheEndOfTheFileEndsTheVolume) {
    // 1000 is simply too long for the 10 bytes present. The last value, 2^64 - 41, aims at
    // overflow: added to a data start at offset 100 it wraps to 59, which looks like a position
    // inside the file. The end must therefore be checked without trusting that sum.
    for (uint64_t claimed : {uint64_t(1000), ~uint64_t(0), ~uint64_t(0) - 40}) {
        SCOPED_TRACE(claimed);
        reset_process_state();
        FileSpec f;
        f.name = "short";
        f.data = to_bytes("0123456789");
        f.packed = claimed;
        // The claimed sizes need the wide header, since 2^64 - 41 does not fit into a 32-bit size
        // field.
        f.wide = true;
        ArchiveBuilder b;
        b.main_header().file(f);
        ArchiveReader r;
        ASSERT_TRUE(r.open_archive(write(b), true, false, false));
        ASSERT_TRUE(r.read_next_block());
        // The run is cut to what the file really holds, whatever the header claims.
        EXPECT_EQ(r.data_remaining(), 10u);
        // The reader tells (the caller reports); ~0 is the builder's "as long as the data".
        EXPECT_EQ(r.data_run_cut(), claimed != FileSpec::AUTO);
        EXPECT_EQ(read_all(r), "0123456789");
        // The cut run counts as an ordinary end and not as a broken header, and the error code
        // stays 0. The caller has to ask data_run_cut() to learn of the loss.
        EXPECT_FALSE(r.read_next_block());
        EXPECT_EQ(r.last_result(), BLOCK_END);
        // Skipping it instead of reading it also ends at the end of the file.
        ASSERT_TRUE(r.open_archive(write(b), true, false, false));
        ASSERT_TRUE(r.read_next_block());
        EXPECT_FALSE(r.read_next_block());
        EXPECT_EQ(r.last_result(), BLOCK_END);
        EXPECT_EQ(error_code(), 0);
    }
}

TEST_F(ReaderTest, RunThatEndsAtTheEndOfTheFileIsWhole) {
    ArchiveBuilder b;
    // File "b" has no data and its header ends the file, so its run starts and ends exactly at the
    // end of the file. Reaching the end must not count as running past it.
    b.main_header().stored_file("a", "12345").stored_file("b", "");
    ArchiveReader r;
    ASSERT_TRUE(r.open_archive(write(b), true, false, false));
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(r.read_next_block());
        EXPECT_FALSE(r.data_run_cut()) << i;
    }
    EXPECT_FALSE(r.read_next_block());
    EXPECT_EQ(r.last_result(), BLOCK_END);
}

TEST_F(ReaderTest, LargeDataRunIsReadThroughTheBufferAndSkippedBySeeking) {
    std::string big = content(300000, 'a');
    ArchiveBuilder b;
    b.main_header().stored_file("big", big).stored_file("after", "tail");
    std::string path = write(b);
    ArchiveReader r;
    ASSERT_TRUE(r.open_archive(path, true, false, false));
    ASSERT_TRUE(r.read_next_block());
    // Pieces of 40000 give seven full reads and one of 20000. Reading "tail" correctly afterwards
    // shows that the reader stands right behind the long run.
    EXPECT_EQ(read_all(r, 40000), big);
    ASSERT_TRUE(r.read_next_block());
    EXPECT_EQ(read_all(r), "tail");

    // The second pass reads no data, so the reader has to get past all 300000 bytes by itself to
    // find "after".
    ASSERT_TRUE(r.open_archive(path, true, false, false));
    EXPECT_EQ(walk(r), (std::vector<std::string>{"big", "after"}));
}

TEST_F(ReaderTest, EncryptedDataNeedsADecipherStep) {
    FileSpec f;
    f.name = "secret";
    f.flags = FILE_ENCRYPTED;
    f.data = to_bytes("ABCDEFGHIJKLMNOPQRSTUVWX"); // 24 bytes, three blocks of 8
    ArchiveBuilder b;
    b.main_header().file(f);
    std::string path = write(b);
    ArchiveReader r;
    ASSERT_TRUE(r.open_archive(path, true, false, false));
    ASSERT_TRUE(r.read_next_block());
    uint8_t buf[32];
    EXPECT_EQ(r.read_data(buf, sizeof buf), 0u); // not readable without a cipher

    // A toy cipher (lower-casing per block) shows the rounding and the kept surplus.
    struct Lower : DataDecipher {
        // Records the length of each call, so that the test can check that the cipher gets whole
        // blocks only. Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61).
        std::vector<size_t> sizes;
        size_t block_size() const override { return 8; }
        void decipher(uint8_t* d, size_t n) override {
            sizes.push_back(n);
            for (size_t i = 0; i < n; i++) d[i] = uint8_t(d[i] | 0x20);
        }
    } lower;
    // The cipher is given by pointer, so it must exist for as long as data is read. It is set
    // before the archive is opened and stays in force through open_archive.
    r.set_decipher(&lower);
    ASSERT_TRUE(r.open_archive(path, true, false, false));
    ASSERT_TRUE(r.read_next_block());
    // Requests of 5 do not match blocks of 8: serving the first one takes a whole deciphered
    // block, and the 3 bytes left over must be handed out by the next call, not dropped.
    EXPECT_EQ(read_all(r, 5), "abcdefghijklmnopqrstuvwx");
    for (size_t n : lower.sizes) EXPECT_EQ(n % 8, 0u);
}

TEST_F(ReaderTest, ProgressHookCountsDataBytes) {
    ArchiveReader r;
    uint64_t counted = 0;
    r.set_progress_hook([&](uint64_t n) { counted += n; });
    ASSERT_TRUE(r.open_archive(write(simple_archive()), true, false, false));
    ASSERT_TRUE(r.read_next_block());
    read_all(r, 2);
    // Just the 5 bytes of "alpha", read as 2, 2 and 1. The headers passed on the way, and the file
    // that is never read, add nothing.
    EXPECT_EQ(counted, 5u);
}

TEST_F(ReaderTest, SolidCatchUpDecodesTheRestOfASkippedFile) {
    ArchiveBuilder b;
    b.main_header(main_spec(MAIN_SOLID)).stored_file("one", "11111").stored_file("two", "22");
    b.stored_file("three", "3");
    std::string path = write(b);
    ArchiveReader r;
    std::vector<std::string> caught;
    // Runs inside read_next_block, before the header changes, so header() still names the file
    // being left and read_data still delivers its remaining bytes. In a solid archive later files
    // need the data of earlier ones, which is why the rest is decoded and not skipped.
    r.set_catch_up_hook([&] {
        caught.emplace_back(r.header().name());
        read_all(r, 2);
    });
    ASSERT_TRUE(r.open_archive(path, true, false, false));
    ASSERT_TRUE(r.read_next_block()); // one: untouched
    ASSERT_TRUE(r.read_next_block()); // two: one byte read, one left
    uint8_t c;
    r.read_data(&c, 1);
    // Leaves "two" with one of its 2 bytes unread, so the hook runs for it as well. The call after
    // this one leaves "three" and finds the end; the last file is caught up too, although nothing
    // follows it.
    ASSERT_TRUE(r.read_next_block());
    ASSERT_TRUE(r.read_next_block() == false);
    EXPECT_EQ(caught, (std::vector<std::string>{"one", "two", "three"}));
    auto statuses = ui_.of_kind("status");
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].line1, "  analyzing");
    EXPECT_EQ(statuses[0].line2, "one");

    // Not solid: no catch-up.
    ArchiveBuilder plain = simple_archive();
    // The hook stays set on the reader. With the list emptied, anything found in it after the walk
    // would come from the archive that is not solid.
    caught.clear();
    ASSERT_TRUE(r.open_archive(write(plain, "plain.koz"), true, false, false));
    walk(r);
    EXPECT_TRUE(caught.empty());
}

// ---- Volume names
// --------------------------------------------------------------------------------

TEST_F(ReaderTest, VolumeNames) {
    // The plain extension counts as the volume before number 0. From x.c05, -1000 falls far below
    // 0 and gives the first volume's name. Numbers up to 99 follow the letter and 100 replaces it,
    // so x.c99 + 1 is x.100 and back again. A dot in a directory name is no extension.
    struct {
        const char* name;
        int kind, delta;
        // Matters only when the result is the first volume: it then gets the extension EXE and not
        // KOZ.
        bool sfx;
        const char* result;
    } cases[] = {
        {"x.koz", 0, 1, false, "x.c00"},
        {"x.c00", 0, 1, false, "x.c01"},
        {"x.c09", 0, 1, false, "x.c10"},
        {"x.c99", 0, 1, false, "x.100"},
        {"x.100", 0, 1, false, "x.101"},
        {"x.100", 0, -1, false, "x.c99"},
        {"x.c00", 0, -1, false, "x.KOZ"},
        {"x.c00", 0, -1, true, "x.EXE"},
        {"x.exe", 0, 1, true, "x.c00"},
        {"x.c05", 0, -1000, false, "x.KOZ"},
        {"x.c05", 0, -1000, true, "x.EXE"},
        {"dir.v1/x.koz", 0, 1, false, "dir.v1/x.c00"},
        {"dir.v1/x", 0, 1, false, "dir.v1/x.c00"}, // no extension: one is added
        {"x.rar", 1, 1, false, "x.R00"},
        {"x.zip", 2, 1, false, "x.Z00"},
        {"x.R00", 1, -1, false, "x.RAR"},
        {"x.arj", 3, 1, false, "x.A01"}, // kind 3 skips 0
        {"x.A01", 3, -1, false, "x.ARJ"},
    };
    for (auto& c : cases)
        EXPECT_EQ(volume_name(c.name, c.kind, c.delta, c.sfx), c.result)
            << c.name << " " << c.delta;
}

// ---- Volumes
// ---------------------------------------------------------------------------------------

namespace {

// Three volumes: "first" whole in volume 0, "split" across all three, "last" whole in volume 2.
struct ThreeVolumes {
    std::string split_content;
    // The braces make three empty builders, one for each volume; the constructor indexes them as 0
    // to 2.
    std::vector<ArchiveBuilder> volumes{3};

    explicit ThreeVolumes(uint16_t main_flags = 0) {
        split_content = std::string(1000, 's');
        // The alphabet runs on across the cuts: the parts start at offsets 300 and 800, with 'o'
        // (300 % 26 = 14) and 'u' (800 % 26 = 20). A part that is missing or out of order breaks
        // the sequence.
        for (size_t i = 0; i < split_content.size(); i++) split_content[i] = char('a' + i % 26);
        FileSpec whole;
        whole.name = "split";
        whole.data = to_bytes(split_content);
        // The part sizes add up to the 1000 bytes of the content: 300 + 500 + 200.
        std::vector<FileSpec> parts = split_file(whole, {300, 500, 200});
        for (uint8_t v = 0; v < 3; v++) {
            MainSpec m;
            m.flags = uint16_t(MAIN_MULTIVOLUME | main_flags);
            m.volume = v;
            volumes[v].main_header(m);
            // The builder writes blocks in the order of these calls. The split file has to be the
            // last block of volume 0 and the first of volume 2, so "first" goes before it here and
            // "last" after it there.
            if (v == 0) volumes[v].stored_file("first", "F");
            volumes[v].file(parts[v]);
            if (v == 2) volumes[v].stored_file("last", "L");
        }
    }
};

} // namespace

TEST_F(ReaderTest, ReadDataCrossesVolumes) {
    ThreeVolumes set;
    std::string base = dir_.file("x");
    ASSERT_TRUE(write_volumes(base, set.volumes));
    ArchiveReader r(ReaderOptions{.assume_yes = true});
    ASSERT_TRUE(r.open_archive(base + ".koz", true, false, false));
    ASSERT_TRUE(r.read_next_block());
    EXPECT_EQ(r.header().name(), "first");
    ASSERT_TRUE(r.read_next_block());
    EXPECT_EQ(r.header().name(), "split");
    // One read_data loop covers all three parts. Four reads of 64 use 256 of the first 300 bytes,
    // so the fifth request starts 44 bytes before the end of the first part and meets the volume
    // change.
    EXPECT_EQ(read_all(r, 64), set.split_content);
    EXPECT_EQ(r.volume_counter(), 2);
    EXPECT_EQ(r.volume_file(), base + ".c01");
    // The reader has moved on to volume 2 while reading, so the next block is the one behind the
    // last part, and "split" is not delivered again.
    ASSERT_TRUE(r.read_next_block());
    EXPECT_EQ(r.header().name(), "last");
    EXPECT_FALSE(r.read_next_block());
    EXPECT_EQ(error_code(), 0);
    // assume yes and existing volumes: no question, just the status lines.
    EXPECT_EQ(ui_.count("query"), 0u);
    EXPECT_TRUE(ui_.has("status", "looking for"));
    EXPECT_TRUE(ui_.has("status", "processing"));
}

TEST_F(ReaderTest, SkippedContinuedFileResumesAfterItsContinuation) {
    ThreeVolumes set;
    std::string base = dir_.file("x");
    ASSERT_TRUE(write_volumes(base, set.volumes));
    ArchiveReader r(ReaderOptions{.assume_yes = true});
    ASSERT_TRUE(r.open_archive(base + ".koz", true, false, false));
    // Walking without reading data: each continuation block is passed over.
    EXPECT_EQ(walk(r), (std::vector<std::string>{"first", "split", "last"}));
    // Here the volumes were changed by read_next_block, with no call of read_data. "split" is
    // listed once although each volume holds a header for it.
    EXPECT_EQ(r.volume_counter(), 2);
}

TEST_F(ReaderTest, VolumePromptAnswers) {
    ThreeVolumes set;
    std::string base = dir_.file("x");
    ASSERT_TRUE(write_volumes(base, set.volumes));

    // Yes, then Always: two volumes, one question only after "Always"... the second is skipped.
    {
        // One answer is enough for two volume changes: Always is remembered in volume_always(),
        // and the second change asks nothing.
        ui_.query_answers = {ANSWER_ALWAYS};
        ArchiveReader r;
        ASSERT_TRUE(r.open_archive(base + ".koz", true, false, false));
        EXPECT_EQ(walk(r), (std::vector<std::string>{"first", "split", "last"}));
        auto queries = ui_.of_kind("query");
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0].title, "Copy");
        EXPECT_EQ(queries[0].line1, "Ready to process");
        EXPECT_EQ(queries[0].line2, shorten_name(base + ".c00", 26));
        EXPECT_EQ(ui_.count("beep"), 1u);
        EXPECT_TRUE(r.volume_always());
    }
    // Yes each time.
    {
        ui_.clear();
        // Yes holds for one volume only, so each of the two changes needs an answer of its own.
        ui_.query_answers = {ANSWER_YES, ANSWER_YES};
        ArchiveReader r;
        ASSERT_TRUE(r.open_archive(base + ".koz", true, false, false));
        EXPECT_EQ(walk(r).size(), 3u);
        EXPECT_EQ(ui_.count("query"), 2u);
    }
    // Cancel: user break.
    {
        ui_.clear();
        ui_.query_answers = {ANSWER_CANCEL};
        ArchiveReader r;
        ASSERT_TRUE(r.open_archive(base + ".koz", true, false, false));
        ASSERT_TRUE(r.read_next_block());
        ASSERT_TRUE(r.read_next_block());
        // The question comes up inside read_data. After Cancel it returns 0, so the loop ends
        // normally with the 300 bytes of the first volume, and only the error code tells that the
        // file is incomplete.
        std::string got = read_all(r, 64);
        EXPECT_EQ(got, set.split_content.substr(0, 300));
        EXPECT_EQ(error_code(), ERR_USER_BREAK);
        EXPECT_FALSE(r.read_next_block());
    }
}

TEST_F(ReaderTest, VolumePromptNoAsksForANewPath) {
    ThreeVolumes set;
    std::string base = dir_.file("x");
    ASSERT_TRUE(set.volumes[0].write(base + ".koz"));
    ASSERT_TRUE(make_directory(dir_.file("elsewhere")));
    ASSERT_TRUE(set.volumes[1].write(dir_.file("elsewhere/x.c00")));
    ASSERT_TRUE(set.volumes[2].write(dir_.file("elsewhere/x.c01")));
    ui_.query_answers = {ANSWER_NO, ANSWER_YES, ANSWER_YES};
    // Only a directory is entered; the volume's file name, x.c00, is kept and looked for there.
    ui_.input_answers = {dir_.file("elsewhere")};
    ArchiveReader r;
    ASSERT_TRUE(r.open_archive(base + ".koz", true, false, false));
    ASSERT_TRUE(r.read_next_block());
    ASSERT_TRUE(r.read_next_block());
    EXPECT_EQ(read_all(r, 100), set.split_content);
    // The last volume is found in the new directory although the path was entered once. The
    // directory is carried on when the next name is derived.
    EXPECT_EQ(r.volume_file(), dir_.file("elsewhere/x.c01"));
    auto inputs = ui_.of_kind("input_line");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].title, "New Path");
    EXPECT_EQ(inputs[0].line1, "Enter new source path.");
    EXPECT_EQ(inputs[0].number, 70);
    EXPECT_EQ(inputs[0].line2, dir_.path() + "/"); // prefilled with the directory part
}

TEST_F(ReaderTest, MissingVolumeRepeatsTheQuestion) {
    ThreeVolumes set;
    std::string base = dir_.file("x");
    ASSERT_TRUE(set.volumes[0].write(base + ".koz"));
    // Neither Yes nor Always can open a file that does not exist, so the question returns after
    // each of them. Cancel is the way out of this loop.
    ui_.query_answers = {ANSWER_YES, ANSWER_ALWAYS, ANSWER_CANCEL};
    ArchiveReader r(ReaderOptions{.assume_yes = true}); // assume yes never skips a missing file
    ASSERT_TRUE(r.open_archive(base + ".koz", true, false, false));
    ASSERT_TRUE(r.read_next_block());
    // The first call delivers "split" and the second needs the missing volume. The expression
    // would also be false if the first call failed, so the three questions counted next show that
    // the volume change was reached.
    EXPECT_FALSE(r.read_next_block() && r.read_next_block());
    EXPECT_EQ(ui_.count("query"), 3u);
    EXPECT_EQ(error_code(), ERR_USER_BREAK);
}

TEST_F(ReaderTest, BrokenVolumeIsReportedAndAskedAgain) {
    ThreeVolumes set;
    std::string base = dir_.file("x");
    ASSERT_TRUE(set.volumes[0].write(base + ".koz"));
    // The file exists, so with assume_yes it is opened without a question. Only after this open
    // fails is the user asked, which explains the single query below.
    ASSERT_TRUE(write_file(base + ".c00", to_bytes("not a volume")));
    ui_.query_answers = {ANSWER_CANCEL};
    ArchiveReader r(ReaderOptions{.assume_yes = true});
    ASSERT_TRUE(r.open_archive(base + ".koz", true, false, false));
    ASSERT_TRUE(r.read_next_block());
    ASSERT_TRUE(r.read_next_block());
    EXPECT_FALSE(r.read_next_block());
    EXPECT_TRUE(ui_.has("error_box", "File not found or archive broken."));
    // The failed open did not leave its own code behind; the user's Cancel ended it.
    EXPECT_EQ(ui_.count("query"), 1u);
    EXPECT_EQ(error_code(), ERR_USER_BREAK);
}

TEST_F(ReaderTest, VolumeNamesAreLookedUpWithoutRegardToCase) {
    ThreeVolumes set;
    std::string base = dir_.file("x");
    ASSERT_TRUE(set.volumes[0].write(base + ".koz"));
    // The reader derives x.c00 from x.koz, so on a file system that tells upper from lower case
    // the exact name is not there and the directory entry must be matched without regard to case.
    ASSERT_TRUE(set.volumes[1].write(base + ".C00"));
    ASSERT_TRUE(set.volumes[2].write(base + ".c01"));
    ArchiveReader r(ReaderOptions{.assume_yes = true});
    ASSERT_TRUE(r.open_archive(base + ".koz", true, false, false));
    ASSERT_TRUE(r.read_next_block());
    ASSERT_TRUE(r.read_next_block());
    EXPECT_EQ(read_all(r, 100), set.split_content);
    EXPECT_EQ(error_code(), 0);
}

TEST_F(ReaderTest, ForbiddenSwitchingKeepsToOneVolume) {
    ThreeVolumes set;
    std::string base = dir_.file("x");
    ASSERT_TRUE(write_volumes(base, set.volumes));
    ArchiveReader r(ReaderOptions{.assume_yes = true});
    // Set before opening, and still in force for the second open_archive below.
    r.set_forbid_volume_switch(true);
    ASSERT_TRUE(r.open_archive(base + ".koz", true, false, false));
    EXPECT_EQ(walk(r), (std::vector<std::string>{"first", "split"}));
    // The split file's missing parts are no error here: the volume's end is the archive's end, and
    // reading gives just the 300 bytes stored in it.
    EXPECT_EQ(r.last_result(), BLOCK_END);
    ASSERT_TRUE(r.open_archive(base + ".koz", true, false, false));
    ASSERT_TRUE(r.read_next_block());
    ASSERT_TRUE(r.read_next_block());
    EXPECT_EQ(read_all(r, 100).size(), 300u);
    EXPECT_EQ(ui_.count("query"), 0u);
    EXPECT_FALSE(r.next_volume(false));
}

TEST_F(ReaderTest, GoingBackFromALaterVolumeHappensOnce) {
    ThreeVolumes set;
    std::string base = dir_.file("x");
    ASSERT_TRUE(write_volumes(base, set.volumes));
    ArchiveReader r(ReaderOptions{.assume_yes = true});
    ASSERT_TRUE(r.open_archive(base + ".c01", true, false, false));
    ASSERT_TRUE(r.read_next_block());
    ASSERT_TRUE(r.header().has_flag(FILE_CONT_PREV));
    ASSERT_TRUE(r.previous_volume());
    EXPECT_EQ(r.volume_file(), base + ".c00");
    // ".c00" is the second volume of the set and so has number 1, with the ".koz" file as number
    // 0.
    EXPECT_EQ(r.volume_properties().volume_number, 1);
    // Going back starts the volume anew at its main header; the caller continues with
    // read_next_block from there.
    EXPECT_TRUE(r.header().is_main());
    EXPECT_FALSE(r.previous_volume()); // once only
    // From a first volume there is nowhere to go back to (x.c00 -1 would be x.KOZ again).
    ArchiveReader first(ReaderOptions{.assume_yes = true});
    ASSERT_TRUE(first.open_archive(base + ".koz", true, false, false));
    EXPECT_FALSE(first.previous_volume());
}

TEST_F(ReaderTest, PreviousVolumeFindsTheFirstVolumeInLowerCase) {
    ThreeVolumes set;
    std::string base = dir_.file("x");
    ASSERT_TRUE(write_volumes(base, set.volumes));
    ArchiveReader r(ReaderOptions{.assume_yes = true});
    ASSERT_TRUE(r.open_archive(base + ".c00", true, false, false));
    ASSERT_TRUE(r.previous_volume()); // x.c00 - 1 = x.KOZ, on disk x.koz
    EXPECT_EQ(r.volume_file(), base + ".koz");
    // Changing forward still works after going back: the walk starts in the first volume and
    // passes through all three again.
    EXPECT_EQ(walk(r), (std::vector<std::string>{"first", "split", "last"}));
}

TEST_F(ReaderTest, OpenFirstVolumeOfASolidArchiveStartsAtTheFirstVolume) {
    ThreeVolumes solid(MAIN_SOLID);
    std::string base = dir_.file("s");
    ASSERT_TRUE(write_volumes(base, solid.volumes));
    ArchiveReader r(ReaderOptions{.assume_yes = true});
    // Starts two volumes behind the first, so one step back is not enough. In a solid set decoding
    // has to begin with the first file, and the counter is 0 as if the first volume had been
    // opened directly.
    ASSERT_TRUE(r.open_first_volume(base + ".c01"));
    EXPECT_EQ(r.volume_file(), base + ".koz");
    EXPECT_EQ(r.properties().volume_number, 0);
    EXPECT_EQ(r.volume_counter(), 0);

    ThreeVolumes plain;
    std::string pbase = dir_.file("p");
    ASSERT_TRUE(write_volumes(pbase, plain.volumes));
    // Without the solid flag the volume that was asked for is opened as it is.
    ASSERT_TRUE(r.open_first_volume(pbase + ".c01"));
    EXPECT_EQ(r.volume_file(), pbase + ".c01");
}

// ---- Archive summary ----------------------------------------------------------------------------

TEST_F(ReaderTest, ScanArchiveSummary) {
    ArchiveBuilder b;
    b.stub_mz(700);
    b.main_header(main_spec(MAIN_SOLID));
    FileSpec lz;
    lz.name = "dir\\packed.bin";
    lz.technique = 1;
    // The dictionary exponent is the parameter plus 10: 9 gives 2^19, or 512K, and the 12 used by
    // "v2" gives 2^22, or 4M. The largest one in the archive is reported, and the 15 of the stored
    // file must not raise it to 25.
    lz.parameter = 9; // 512K
    lz.unpacked = 5000;
    lz.data = Bytes(1200, 7);
    lz.time = dos_time(1999, 12, 31, 23, 59, 58);
    lz.flags = FILE_CONT_NEXT | FILE_ENCRYPTED;
    lz.comment = {1, 2, 3, 4};
    b.file(lz);
    FileSpec v2;
    v2.name = "v2";
    v2.technique = 2;
    v2.parameter = 12;
    v2.data = Bytes(10, 1);
    v2.wide = true;
    // Wider than 16 bits on purpose: the summary keeps 0x2345 and drops the bit above, then adds
    // its own entry marks.
    v2.attributes = 0x12345;
    v2.flags = FILE_CONT_PREV;
    b.file(v2);
    b.directory("dir");
    FileSpec stored;
    stored.name = "stored";
    stored.parameter = 15; // ignored: technique 0
    stored.data = Bytes(3, 3);
    b.file(stored);
    b.recovery(BLOCK_RECOVERY64, 99, Bytes(50, 0));

    ArchiveReader r;
    ArchiveSummary s = r.scan_archive(write(b));
    EXPECT_EQ(s.result, SUMMARY_OK);
    EXPECT_EQ(s.properties.base_offset, 700u);
    EXPECT_TRUE(s.properties.solid);
    // The directory is an entry but is left out of file_count, which is 3. The recovery block
    // gives no entry at all.
    ASSERT_EQ(s.entries.size(), 4u);
    ASSERT_EQ(s.names.size(), 4u);
    EXPECT_EQ(s.names[0], "dir\\packed.bin");
    EXPECT_EQ(s.names[2], "dir");
    EXPECT_EQ(s.entries[0].time, lz.time);
    EXPECT_EQ(s.entries[0].unpacked_size, 5000u);
    EXPECT_EQ(s.entries[0].packed_size, 1200u);
    EXPECT_EQ(s.entries[0].attributes, ATTR_ARCHIVE | ENTRY_CONT_NEXT | ENTRY_ENCRYPTED);
    EXPECT_EQ(s.entries[1].attributes, 0x2345 | ENTRY_CONT_PREV);
    EXPECT_EQ(s.entries[2].attributes, ATTR_DIRECTORY);
    EXPECT_EQ(s.file_count, 3u);
    // "v2" and "stored" set no unpacked size, so the builder's value equals their data length, 10
    // and 3. Only the packed file differs, with 5000 bytes from 1200.
    EXPECT_EQ(s.total_unpacked, 5000u + 10 + 0 + 3);
    EXPECT_EQ(s.total_packed, 1200u + 10 + 0 + 3);
    EXPECT_TRUE(s.has_encrypted);
    EXPECT_TRUE(s.has_file_comments);
    EXPECT_EQ(s.largest_dictionary_exponent, 22);
    EXPECT_EQ(s.dictionary_size(), uint64_t(4) << 20);
    EXPECT_EQ(error_code(), 0);
}

TEST_F(ReaderTest, ScanArchiveFailures) {
    // A check mismatch marks the archive broken but the scan goes on.
    {
        ArchiveBuilder b;
        // A wrong check leaves the header's size usable, so the scan can still find the block
        // behind it. It even lists "a", whereas read_next_block stops at such a header.
        b.main_header().stored_file("a", "1").corrupt_last_check().stored_file("b", "2");
        ArchiveReader r;
        ArchiveSummary s = r.scan_archive(write(b));
        EXPECT_EQ(s.result, SUMMARY_BROKEN);
        EXPECT_EQ(s.names, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(error_code(), ERR_BROKEN);
        EXPECT_TRUE(ui_.has("error_box", "Header broken"));
    }
    // A size above the limit ends it.
    {
        reset_process_state();
        ArchiveBuilder b;
        b.main_header().stored_file("a", "1").stored_file("b", "2");
        // The size is changed before "c" is appended, so it is the header of "b" that gets it.
        // With an impossible size the start of the next block is unknown, and neither "b" nor "c"
        // is listed.
        b.set_last_header_size(40000).stored_file("c", "3");
        ArchiveReader r;
        ArchiveSummary s = r.scan_archive(write(b));
        EXPECT_EQ(s.result, SUMMARY_BROKEN);
        EXPECT_EQ(s.names, (std::vector<std::string>{"a"}));
    }
    // Not an archive.
    {
        reset_process_state();
        ui_.clear();
        ArchiveBuilder b;
        b.raw("plain text");
        ArchiveReader r;
        ArchiveSummary s = r.scan_archive(write(b, "t.txt"));
        EXPECT_EQ(s.result, SUMMARY_NOT_ARCHIVE);
        // The message is the same as from open_archive, but the scan sets ERR_INVALID where
        // opening sets ERR_OPEN.
        EXPECT_EQ(error_code(), ERR_INVALID);
        EXPECT_TRUE(ui_.has("error_box", "Is no KOZ archive:"));
    }
    // Without reports nothing is shown or set.
    {
        reset_process_state();
        ui_.clear();
        ArchiveReader r;
        // With reports turned off, the returned result is the only sign of the failure. It also
        // separates a file that cannot be opened from one that holds no archive.
        EXPECT_EQ(r.scan_archive(dir_.file("none.koz"), false).result, SUMMARY_OPEN_FAILED);
        EXPECT_EQ(error_code(), 0);
        EXPECT_TRUE(ui_.calls.empty());
    }
}
