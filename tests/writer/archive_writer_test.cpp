// The archive writer: placeholders of the final narrowed length patched in place, the main
// header and its check values as the reader sees them, in-place appending, dropping and
// keeping blocks, version raise, recovery records, the lock, -tk / -tl and setting main flags.
#include "writer_helpers.h"

#include "format/authenticity.h"
#include "platform/dos_time.h"
#include "writer/recovery_record.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace writer_test;

namespace {

// Adds nothing to the fixture; it only gives these tests a suite name of their own. Tests that
// need other settings copy or change `options` before they construct a writer, since the writer
// receives them in its constructor.
class ArchiveWriterTest : public WriterTest {};

// ---- Placeholders and narrowing ----------------------------------------------------------------

struct NarrowCase {
    // The size the header claims, not the amount of data written.
    uint64_t unpacked;
    uint8_t stored_type;
};

// All four entries go into one archive, so each one except the last is followed by another header
// that the reader must find at the right place.
TEST_F(ArchiveWriterTest, PlaceholderHasTheFinalNarrowedLength) {
    // The form is chosen by the unpacked size: up to 0xF0000000 the 32-bit header (type 1),
    // above it the 64-bit one. Each header is followed directly by its data and the next
    // header, so a placeholder of another length would show as a broken archive.
    const NarrowCase cases[] = {
        {0, BLOCK_FILE32},
        {0xF0000000u, BLOCK_FILE32},
        {0xF0000001u, BLOCK_FILE64},
        {0x100000000ull, BLOCK_FILE64},
    };
    std::string path = dir.file("n.koz");
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, true, true));
    std::vector<TestFile> files;
    for (size_t i = 0; i < std::size(cases); i++) {
        TestFile f{"f" + std::to_string(i), pattern(10 + i, unsigned(i))};
        // The override lets a header claim 4 GiB while only 10 to 13 bytes of content are written,
        // so the limit is tested without large files.
        f.unpacked_override = cases[i].unpacked;
        files.push_back(f);
        ASSERT_TRUE(add_file(w, f));
    }
    ASSERT_TRUE(w.finish_archive(true));

    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    std::vector<ReadBlock> got = rb.files();
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].stored_type, cases[i].stored_type);
        size_t name_len = files[i].name.size();
        // The stored header is the fixed part of its form plus the name, with no padding.
        // stored_size leaves out the first four bytes of a block, which is why sums that compute a
        // file position from it add 4.
        EXPECT_EQ(got[i].stored_size,
                  (cases[i].stored_type == BLOCK_FILE32 ? FILE32_FIXED_SIZE : FILE64_FIXED_SIZE) +
                      name_len);
        EXPECT_EQ(got[i].header.unpacked_size(), cases[i].unpacked);
        EXPECT_EQ(got[i].header.packed_size(), files[i].content.size());
        EXPECT_EQ(got[i].header.file_crc(),
                  crc_of(files[i].content.data(), files[i].content.size()));
        EXPECT_TRUE(got[i].data == files[i].content);
    }
}

// Recovery headers are written in their 64-bit form and narrowed by the protected length, with a
// limit of their own: 0xFFF00000 still fits the 32-bit type and one more does not. BLOCK_RECOVERY2
// keeps its type even for a length of 100.
TEST_F(ArchiveWriterTest, RecoveryPlaceholderNarrowsByItsProtectedLength) {
    struct Case {
        uint64_t protected_length;
        uint8_t type, stored_type;
    };
    const Case cases[] = {{0xFFF00000u, BLOCK_RECOVERY64, BLOCK_RECOVERY32},
                          {0xFFF00001u, BLOCK_RECOVERY64, BLOCK_RECOVERY64},
                          {100, BLOCK_RECOVERY2, BLOCK_RECOVERY2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protected_length);
        // The stored type makes the name different in each round. A repeated name would make the
        // open fail, since these options do not allow overwriting.
        std::string path = dir.file("rn" + std::to_string(c.stored_type) + ".koz");
        ArchiveWriter w(options);
        ASSERT_TRUE(w.open_archive_for_write(path, true, true));
        BlockHeader h;
        init_header(h, c.type, FLAG_ADDSIZE | FLAG_64BIT,
                    c.type == BLOCK_RECOVERY2 ? RECOVERY2_SIZE : RECOVERY64_SIZE);
        std::copy(archive_signature(), archive_signature() + SIGNATURE_LENGTH,
                  h.bytes + OFS_RECOVERY_SIGNATURE);
        // Only a claimed length, which need not match the tiny archive in front of it; it is there
        // to choose the header form.
        h.set_u64(OFS_RECOVERY_PROTECTED, c.protected_length);
        ASSERT_TRUE(w.write_block_header(h));
        // These ten bytes are the record's data run. Its length is not set in the header here;
        // finish_archive has it patched in, and recovery_length() reads it back as 10.
        ASSERT_TRUE(w.write("0123456789", 10));
        ASSERT_TRUE(w.finish_archive(true));
        ReadBack rb = read_back(path);
        ASSERT_TRUE(rb.ok);
        ASSERT_EQ(rb.blocks.size(), 2u);
        const ReadBlock& r = rb.blocks[1];
        EXPECT_EQ(r.stored_type, c.stored_type);
        EXPECT_EQ(r.header.protected_length(), c.protected_length);
        EXPECT_EQ(r.header.recovery_length(), 10u);
        // Position, the four bytes outside stored_size, the header and the ten data bytes add up
        // to the file's length, so nothing follows the record.
        EXPECT_EQ(read_file(path).size(), r.position + 4 + r.stored_size + 10);
    }
}

// The sizes lie on both sides of the buffer limit: 0x10000 bytes fill it exactly, though the
// header comes on top, while 200000 and 70001 exceed it. The empty file and the directory have
// headers with no data run to follow.
TEST_F(ArchiveWriterTest, HeadersArePatchedInTheBufferAndOnDisk) {
    // Small files are completed while their header is still buffered; files larger than the
    // 64 KiB output buffer are completed with a write at the remembered position.
    std::vector<TestFile> files = {
        {"empty", ""},
        {"small", pattern(100, 1)},
        {"buffer-size", pattern(0x10000, 2)},
        {"large", pattern(200000, 3)},
        {"d", "", dos_at(20), true},
        {"last", pattern(70001, 4)},
    };
    std::string path = dir.file("p.koz");
    ASSERT_TRUE(make_archive(path, files));
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    std::vector<ReadBlock> got = rb.files();
    ASSERT_EQ(got.size(), files.size());
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(std::string(got[i].header.name()), files[i].name);
        EXPECT_EQ(got[i].header.packed_size(), files[i].content.size());
        EXPECT_EQ(got[i].header.file_crc(),
                  crc_of(files[i].content.data(), files[i].content.size()));
        EXPECT_TRUE(got[i].data == files[i].content);
    }
    // Nothing but the blocks: main header, six files.
    EXPECT_EQ(rb.blocks.size(), 7u);
}

// An entry's header stays pending after add_file and can still be changed through
// pending_header(); it is completed when the archive is finished. The new size, 0x1F0000000, lies
// above the 0xF0000000 limit of the 32-bit form that "abc" was given.
TEST_F(ArchiveWriterTest, SizesThatOutgrowThePlaceholderFailInsteadOfCorrupting) {
    std::string path = dir.file("g.koz");
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, true, true));
    ASSERT_TRUE(add_file(w, {"a", "abc"}));
    // The placeholder went out in the 32-bit form; a size that needs 64 bits cannot be
    // patched into it.
    w.pending_header().set_u64(OFS_FILE_UNPACKED, 0x1F0000000ull);
    EXPECT_FALSE(w.finish_archive(true));
    EXPECT_EQ(error_code(), ERR_WRITE);
    EXPECT_TRUE(rec.has("error_box", "Error while writing archive"));
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0) << "a failed new archive is removed";
}

// Taking an entry back means cutting the output at its header and adding it again. At 150000 bytes
// the entry is larger than the output buffer, so the cut has to reach data already written to disk
// as well as data still buffered.
TEST_F(ArchiveWriterTest, StoringAgainCutsBackToThePendingHeader) {
    std::string path = dir.file("s.koz");
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, true, true));
    ASSERT_TRUE(add_file(w, {"first", pattern(300, 7)}));
    TestFile big{"big", pattern(150000, 8)};
    ASSERT_TRUE(add_file(w, big));
    // The add pipeline takes a file back out when compressing did not pay and stores it.
    uint64_t at = w.pending_position();
    ASSERT_TRUE(w.truncate_output(at));
    // The position must move back along with the cut, or the new header would be written behind a
    // gap.
    EXPECT_EQ(w.position(), at);
    TestFile stored{"big", pattern(1000, 9)};
    ASSERT_TRUE(add_file(w, stored));
    ASSERT_TRUE(w.finish_archive(true));
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    ASSERT_EQ(rb.files().size(), 2u);
    EXPECT_TRUE(rb.files()[1].data == stored.content);
    // The file ends right after the 1000 stored bytes; any rest of the longer first attempt would
    // make it larger.
    EXPECT_EQ(read_file(path).size(),
              rb.files()[1].position + rb.files()[1].stored_size + 4 + stored.content.size());
}

// ---- The main header --------------------------------------------------------------------------

TEST_F(ArchiveWriterTest, MainHeaderCheckValuesReadBackWithoutWarning) {
    // Each case sets the writer's options and is compared with what the reader reports. The text
    // counts only when authenticity is on, and authenticity only when there is a text, so just the
    // second case yields an archive with has_av set.
    struct Case {
        bool av;
        std::string text;
        bool solid, locked, recovery;
    };
    const Case cases[] = {
        {false, "", false, false, false},
        {true, "Registered to the test suite", true, false, false},
        {true, "", false, true, true}, // AV on without a text: no MAIN_AV
        {false, "Ignored text", true, true, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        std::string path = dir.file("m" + std::to_string(i++) + ".koz");
        WriterOptions o = options;
        o.authenticity = c.av;
        o.identity_text = c.text;
        o.solid = c.solid;
        o.locked = c.locked;
        o.recovery_record = c.recovery;
        // Recorded calls accumulate over the cases, and a warning from an earlier one would be
        // blamed on this one.
        rec.clear();
        ASSERT_TRUE(make_archive(path, {{"x", "data"}}, o));
        ReadBack rb = read_back(path);
        ASSERT_TRUE(rb.ok);
        EXPECT_FALSE(rec.has("message_box", "Warning"));
        EXPECT_FALSE(rb.properties.check_mismatch);
        EXPECT_FALSE(rb.properties.av_broken);
        const BlockHeader& m = rb.blocks[0].header;
        bool av = c.av && !c.text.empty();
        EXPECT_EQ(rb.properties.has_av, av);
        EXPECT_EQ(rb.properties.av_text, av ? c.text : "");
        EXPECT_EQ(rb.properties.solid, c.solid);
        EXPECT_EQ(rb.properties.locked, c.locked);
        EXPECT_EQ(rb.properties.has_recovery, c.recovery);
        EXPECT_EQ(rb.count_recovery(), c.recovery ? 1u : 0u);
        // The two check values are filled in even without authenticity information. They are then
        // computed from an empty text and the creation time, so the text given in the last case
        // must not influence them.
        AuthenticityValues v = authenticity_values(av ? c.text : "", m.creation_time());
        EXPECT_EQ(m.av_check1(), v.first);
        EXPECT_EQ(m.av_check2(), v.second);
        EXPECT_EQ(m.host(), HOST_LINUX);
        // The version that created the archive and the one needed to extract it are separate
        // fields; a plain archive asks for 10 even though it was written as 20.
        EXPECT_EQ(m.version_created(), 20);
        EXPECT_EQ(m.version_extract(), 10);
        // The creation time is the archive file's own time stamp.
        time_t created = 0;
        ASSERT_TRUE(unix_from_dos_time(m.creation_time(), created));
        // DOS times count in steps of two seconds and the test itself takes time, so a few seconds
        // of difference are allowed.
        EXPECT_LE(std::llabs(static_cast<long long>(created - time(nullptr))), 5);
    }
}

TEST_F(ArchiveWriterTest, SfxModuleAndCommentGoIntoTheMainHeaderOfTheFirstVolume) {
    // The module is plain filler that goes in front of the archive unchanged. The reader has to
    // find the archive behind it and report the module's 3000 bytes as base_offset.
    WriterOptions o = options;
    o.sfx_module = Bytes(3000, 0x90);
    o.sfx_module[0] = 0x7f;
    o.main_comment = Bytes{1, 2, 3, 4, 5, 6, 7, 8};
    o.v20 = true;
    std::string path = dir.file("sfx.exe");
    ASSERT_TRUE(make_archive(path, {{"a", "hello"}}, o));
    Bytes raw = read_file(path);
    ASSERT_GT(raw.size(), 3000u);
    EXPECT_TRUE(std::equal(o.sfx_module.begin(), o.sfx_module.end(), raw.begin()));
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    EXPECT_EQ(rb.properties.base_offset, 3000u);
    EXPECT_TRUE(rb.properties.sfx);
    EXPECT_TRUE(rb.properties.has_comment);
    // A plain archive needs version 10 to extract; with v20 set the main header asks for 20 from
    // the start.
    EXPECT_EQ(rb.blocks[0].header.version_extract(), 20);
    auto c = rb.blocks[0].header.comment();
    EXPECT_EQ(Bytes(c.begin(), c.end()), o.main_comment);
}

// ---- Opening ---------------------------------------------------------------------------------

TEST_F(ArchiveWriterTest, CreatingOverAnExistingFileNeedsConfirmation) {
    // The existing file is not even an archive. With `overwrite` off, creating an archive under
    // its name must fail before a single byte of it changes.
    std::string path = dir.file("e.koz");
    ASSERT_TRUE(write_file(path, koz_test::to_bytes("precious")));
    ArchiveWriter w(options);
    EXPECT_FALSE(w.open_archive_for_write(path, true, true));
    EXPECT_EQ(error_code(), ERR_OPEN);
    EXPECT_TRUE(rec.has("error_box", "Could not open archive for update (probably read only!):"));
    EXPECT_EQ(read_file(path), koz_test::to_bytes("precious"));
}

// The new archive is built beside the old file, which is replaced only when finish_archive
// succeeds. The first half aborts and expects the old contents, the second half saves and expects
// the new ones under the old file's mode.
TEST_F(ArchiveWriterTest, ConfirmedOverwriteReplacesOnlyWhenSaved) {
    std::string path = dir.file("o.koz");
    ASSERT_TRUE(write_file(path, koz_test::to_bytes("old contents")));
    chmod(path.c_str(), 0640);
    WriterOptions o = options;
    o.overwrite = true;
    {
        ArchiveWriter w(o);
        ASSERT_TRUE(w.open_archive_for_write(path, true, true));
        ASSERT_TRUE(add_file(w, {"a", "new"}));
        EXPECT_EQ(read_file(path), koz_test::to_bytes("old contents")) << "not yet saved";
        // Stands for a break by the user while adding. finish_archive looks at the pending error
        // code and rolls back although it is asked to save.
        set_error(ERR_USER_BREAK);
        EXPECT_FALSE(w.finish_archive(true));
    }
    EXPECT_EQ(read_file(path), koz_test::to_bytes("old contents"));
    EXPECT_TRUE(temp_leftovers(dir.path()).empty());
    // The error code belongs to the process and outlives the writer; left in place, it would make
    // the next finish_archive roll back too.
    reset_process_state();
    ASSERT_TRUE(make_archive(path, {{"a", "new"}}, o));
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    EXPECT_EQ(rb.files().at(0).data, "new");
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(temp_leftovers(dir.path()).empty());
}

// The second argument of open_archive_for_write says whether to create a new archive, the third
// whether failures are reported. With the third off, a missing file gives just a false result.
TEST_F(ArchiveWriterTest, OpenFailsOnBrokenOrMissingArchives) {
    std::string missing = dir.file("missing.koz");
    {
        ArchiveWriter w(options);
        EXPECT_FALSE(w.open_archive_for_write(missing, false, true));
        EXPECT_EQ(error_code(), ERR_OPEN);
    }
    reset_process_state();
    {
        // A silent probe leaves no message and no error code.
        rec.clear();
        ArchiveWriter w(options);
        EXPECT_FALSE(w.open_archive_for_write(missing, false, false));
        EXPECT_EQ(error_code(), 0);
        EXPECT_EQ(rec.count("error_box"), 0u);
    }
    std::string broken = dir.file("broken.koz");
    koz_test::ArchiveBuilder b;
    b.main_header().stored_file("a", "aaaa").corrupt_last_check();
    ASSERT_TRUE(b.write(broken));
    // The damaged header is found while opening, and an archive that cannot be read to its end
    // must not be altered.
    Bytes before = read_file(broken);
    ArchiveWriter w(options);
    EXPECT_FALSE(w.open_archive_for_write(broken, false, true));
    EXPECT_EQ(error_code(), ERR_BROKEN);
    EXPECT_TRUE(same_bytes(read_file(broken), before));

    // A data run that reaches past the end of the file: appending would end up inside it.
    reset_process_state();
    std::string cut = dir.file("cut.koz");
    koz_test::ArchiveBuilder c;
    // The object expression is evaluated before the argument, as C++17 guarantees, so c.size()
    // already includes the file entry. Cutting 10 bytes leaves 90 of the 100 data bytes that the
    // header announces.
    c.main_header().stored_file("a", std::string(100, 'a')).truncate(c.size() - 10);
    ASSERT_TRUE(c.write(cut));
    ArchiveWriter w2(options);
    EXPECT_FALSE(w2.open_archive_for_write(cut, false, true));
    EXPECT_NE(error_code(), 0);
}

// The lock meant here is the one a writer holds on the file while it is open, not the archive's
// MAIN_LOCKED flag. It lasts from opening until finish_archive, and set_main_flags respects it as
// well.
TEST_F(ArchiveWriterTest, ASecondWriterOnALockedArchiveFails) {
    std::string path = dir.file("l.koz");
    ASSERT_TRUE(make_archive(path, {{"a", "x"}}));
    ArchiveWriter first(options);
    ASSERT_TRUE(first.open_archive_for_write(path, false, true));
    {
        ArchiveWriter second(options);
        EXPECT_FALSE(second.open_archive_for_write(path, false, true));
        EXPECT_EQ(error_code(), ERR_OPEN);
        // Said as it is, not as a read-only archive.
        EXPECT_TRUE(rec.has("error_box", "Archive is being changed by another process:"));
        EXPECT_FALSE(
            rec.has("error_box", "Could not open archive for update (probably read only!):"));
        reset_process_state();
        rec.clear();
        EXPECT_FALSE(second.set_main_flags(path, MAIN_LOCKED, true));
        EXPECT_EQ(error_code(), ERR_OPEN);
        EXPECT_TRUE(rec.has("error_box", "Archive is being changed by another process:"));
    }
    // The refused second writer left ERR_OPEN in the state shared by the process. Without the
    // reset the first writer would take it for its own failure and not save.
    reset_process_state();
    ASSERT_TRUE(add_file(first, {"b", "y"}));
    ASSERT_TRUE(first.finish_archive(true));
    ArchiveWriter third(options);
    EXPECT_TRUE(third.open_archive_for_write(path, false, true)) << "free after finishing";
    EXPECT_TRUE(third.finish_archive(true));
}

TEST_F(ArchiveWriterTest, ReadOnlyArchiveCannotBeOpenedForUpdate) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores file modes";
    std::string path = dir.file("ro.koz");
    ASSERT_TRUE(make_archive(path, {{"a", "x"}}));
    chmod(path.c_str(), 0444);
    ArchiveWriter w(options);
    EXPECT_FALSE(w.open_archive_for_write(path, false, true));
    EXPECT_EQ(error_code(), ERR_OPEN);
}

// ---- In-place appending ----------------------------------------------------------------------

TEST_F(ArchiveWriterTest, AppendingWritesOnlyTheNewData) {
    // Opening places the output at the end of the existing archive, so old blocks are not read
    // again or moved. The test proves it three ways: the starting position, the unchanged leading
    // bytes and the same inode.
    std::string path = dir.file("a.koz");
    ASSERT_TRUE(make_archive(path, {{"one", pattern(5000, 1)}}));
    Bytes before = read_file(path);
    struct stat st0 {};
    stat(path.c_str(), &st0);
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    EXPECT_FALSE(w.archive_is_new());
    EXPECT_EQ(w.position(), before.size());
    ASSERT_TRUE(add_file(w, {"two", pattern(100000, 2)}));
    ASSERT_TRUE(w.finish_archive(true));
    Bytes after = read_file(path);
    ASSERT_GT(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    struct stat st1 {};
    stat(path.c_str(), &st1);
    EXPECT_EQ(st0.st_ino, st1.st_ino) << "appended in place, not replaced";
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    ASSERT_EQ(rb.files().size(), 2u);
    EXPECT_TRUE(rb.files()[1].data == pattern(100000, 2));
    EXPECT_TRUE(temp_leftovers(temp).empty());
}

// Keeping each block in place is not a change, so nothing may be rewritten, not even the recovery
// record. Neither keep_time nor latest_time is needed to preserve the time stamp in that case.
TEST_F(ArchiveWriterTest, NothingWrittenLeavesTheArchiveUntouched) {
    std::string path = dir.file("u.koz");
    WriterOptions o = options;
    o.recovery_record = true;
    ASSERT_TRUE(make_archive(path, {{"one", "1"}}, o));
    // A date far in the past, so that any write to the file would show as a newer time.
    set_mtime(path, 1000000000);
    Bytes before = read_file(path);
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    for (const SourceBlock& b : w.source_blocks()) {
        ASSERT_TRUE(w.keep_block(b.position));
    }
    ASSERT_TRUE(w.finish_archive(true));
    EXPECT_TRUE(same_bytes(read_file(path), before));
    EXPECT_EQ(mtime_of(path).tv_sec, 1000000000);
}

TEST_F(ArchiveWriterTest, V20FileRaisesTheVersionNeededToExtract) {
    std::string path = dir.file("v.koz");
    ASSERT_TRUE(make_archive(path, {{"old", "abc"}}));
    ASSERT_EQ(read_back(path).blocks[0].header.version_extract(), 10);
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    TestFile f{"new", pattern(500, 3)};
    // One entry packed with this technique is enough to raise the main header from 10 to 20. That
    // header lies at the start of the existing archive, so it has to be rewritten in place
    // together with its check.
    f.technique = TECH_V20;
    ASSERT_TRUE(add_file(w, f));
    ASSERT_TRUE(w.finish_archive(true));
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok) << "the raised main header has a valid check";
    EXPECT_EQ(rb.blocks[0].header.version_extract(), 20);
    EXPECT_FALSE(rec.has("message_box", "Warning"));
}

TEST_F(ArchiveWriterTest, AppendingToAnArchiveWithARecoveryRecordRenewsIt) {
    std::string path = dir.file("r.koz");
    WriterOptions o = options;
    o.recovery_record = true;
    ASSERT_TRUE(make_archive(path, {{"one", pattern(3000, 1)}}, o));
    ReadBack first = read_back(path);
    ASSERT_TRUE(first.ok);
    ASSERT_EQ(first.count_recovery(), 1u);
    ASSERT_TRUE(first.blocks.back().header.is_recovery());

    ArchiveWriter w(options); // recovery setting off: the existing record is still renewed
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    // New data would leave the old record in the middle of the archive and protecting too little.
    // It is therefore replaced by one record computed after the new entry, which again ends the
    // file.
    ASSERT_TRUE(add_file(w, {"two", pattern(90000, 2)}));
    ASSERT_TRUE(w.finish_archive(true));
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    ASSERT_EQ(rb.count_recovery(), 1u);
    const ReadBlock& r = rb.blocks.back();
    ASSERT_TRUE(r.header.is_recovery());
    EXPECT_EQ(r.stored_type, BLOCK_RECOVERY32);
    // Protection covers everything from the start of the archive up to the record itself; anything
    // in front of the archive is left out.
    EXPECT_EQ(r.header.protected_length(), r.position - rb.properties.base_offset);
    // It ends the file.
    EXPECT_EQ(read_file(path).size(), r.position + r.stored_size + 4 + r.header.recovery_length());
    ASSERT_EQ(rb.files().size(), 2u);
    EXPECT_TRUE(rb.files()[1].data == pattern(90000, 2));
}

TEST_F(ArchiveWriterTest, RecoveryRecordContentsMatchTheLayout) {
    struct Case {
        bool v20;
        uint8_t stored_type;
    };
    for (Case c : {Case{false, BLOCK_RECOVERY32}, Case{true, BLOCK_RECOVERY2}}) {
        SCOPED_TRACE(c.v20);
        std::string path = dir.file(c.v20 ? "r5.koz" : "r4.koz");
        WriterOptions o = options;
        o.recovery_record = true;
        o.v20 = c.v20;
        // With 300000 bytes in the first file the protected range spans many sectors, so they
        // share parity slots and the checks below cover more than the trivial case.
        ASSERT_TRUE(make_archive(path, {{"a", pattern(300000, 5)}, {"b", pattern(777, 6)}}, o));
        ReadBack rb = read_back(path);
        ASSERT_TRUE(rb.ok);
        const ReadBlock& r = rb.blocks.back();
        ASSERT_TRUE(r.header.is_recovery());
        EXPECT_EQ(r.stored_type, c.stored_type);
        Bytes raw = read_file(path);
        uint64_t L = r.header.protected_length();
        // There is no module in front, so base_offset is 0 and the protected length equals the
        // record's position.
        ASSERT_EQ(L, r.position);
        RecoveryLayout lay = recovery_layout(L, c.v20);
        // The record's data is one 16-bit check for each sector, followed by the parity bytes.
        EXPECT_EQ(r.header.recovery_length(), lay.sectors * 2 + lay.parity_size);
        // Recompute checks and parity from the protected bytes.
        size_t run = r.position + r.stored_size + 4;
        std::vector<uint8_t> parity(lay.parity_size, 0);
        for (uint64_t i = 0; i < lay.sectors; i++) {
            size_t off = size_t(i * lay.sector_size);
            // The last sector may be shorter than the others; it must stop at L, or the record's
            // own header would be included.
            size_t len = size_t(std::min<uint64_t>(lay.sector_size, L - off));
            // Only the low 16 bits of the CRC are stored.
            uint16_t check = uint16_t(crc_of(&raw[off], len));
            ASSERT_EQ(get_u16(&raw[run + i * 2]), check) << "sector " << i;
            // Sectors are dealt out to the slots in turn: with 8 slots, sectors 0, 8 and 16 share
            // slot 0. Neighbouring sectors thus land in different slots, and a damaged run no
            // longer than the number of slots hits each slot at most once.
            uint8_t* slot = &parity[size_t(i % lay.slots * lay.sector_size)];
            // XOR over the available bytes only, so a short last sector counts as if it were
            // filled up with zeros.
            for (size_t k = 0; k < len; k++) slot[k] ^= raw[off + k];
        }
        EXPECT_TRUE(std::equal(parity.begin(), parity.end(), raw.begin() + run + lay.sectors * 2));
        EXPECT_EQ(run + lay.sectors * 2 + lay.parity_size, raw.size());
    }
}

// Parity size is always slots times sector size: 8 * 512 = 4096 and 1024 * 512 = 524288. The
// sector count is rounded up: 60000 bytes are 117 full sectors plus 96 bytes, hence 118.
TEST(RecoveryLayout, SizesFollowTheProtectedLength) {
    RecoveryLayout a = recovery_layout(1000000, true);
    EXPECT_EQ(a.parity_size, 4096u);
    EXPECT_EQ(a.sector_size, 512u);
    EXPECT_EQ(a.slots, 8u);
    RecoveryLayout b = recovery_layout(100ull << 20, true);
    EXPECT_EQ(b.parity_size, 524288u);
    EXPECT_EQ(b.sector_size, 512u);
    EXPECT_EQ(b.slots, 1024u);
    RecoveryLayout c = recovery_layout(60000, false);
    EXPECT_EQ(c.parity_size, 512u);
    EXPECT_EQ(c.sector_size, 512u);
    EXPECT_EQ(c.slots, 1u);
    EXPECT_EQ(c.sectors, 118u);
    EXPECT_EQ(recovery_layout(1ull << 38, false).parity_size, 0x100000u);
}

// ---- Dropping and keeping ----------------------------------------------------------------------

TEST_F(ArchiveWriterTest, DroppingABlockRewritesThroughTheTemporaryArchive) {
    // Blocks are numbered with the main header as 0, so src[2] is file b. Keeping blocks leaves
    // the archive in place; the first drop starts a temporary archive that receives the blocks
    // kept so far.
    std::string path = dir.file("d.koz");
    WriterOptions o = options;
    o.solid = true;
    std::vector<TestFile> files = {{"a", pattern(1000, 1), dos_at(1)},
                                   {"b", pattern(80000, 2), dos_at(2)},
                                   {"c", pattern(3000, 3), dos_at(3)},
                                   {"d", "", dos_at(4), true}};
    ASSERT_TRUE(make_archive(path, files, o));
    chmod(path.c_str(), 0604);
    struct stat st0 {};
    stat(path.c_str(), &st0);

    ArchiveWriter w(options);
    w.faults().no_unnamed_files = true; // a named temporary file, to look at its mode
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    const std::vector<SourceBlock>& src = w.source_blocks();
    ASSERT_EQ(src.size(), 5u);
    EXPECT_TRUE(w.keep_block(src[0].position));
    EXPECT_TRUE(w.keep_block(src[1].position));
    EXPECT_FALSE(w.temporary_active());
    // Dropping an entry from a solid archive takes away data that later entries were packed
    // against. solid_drop() tells the caller about it; the writer itself copies those entries
    // unchanged.
    EXPECT_FALSE(w.solid_drop());
    ASSERT_TRUE(w.drop_block(src[2].position));
    EXPECT_TRUE(w.temporary_active());
    EXPECT_TRUE(w.solid_drop()) << "later entries of a solid archive must be repacked";
    EXPECT_TRUE(rec.has("status", "  creating temporary archive"));
    struct stat ts {};
    ASSERT_EQ(stat(w.temporary_path().c_str(), &ts), 0);
    EXPECT_EQ(ts.st_mode & 0777, 0600u) << "temporary files are private";
    // The block stays on disk until the archive is saved.
    EXPECT_EQ(read_back(path).files().size(), 4u);
    // Blocks not mentioned by the caller, here c and d, are carried over on finishing and
    // announced as "keeping".
    ASSERT_TRUE(w.finish_archive(true));
    EXPECT_TRUE(rec.has("status", "  keeping"));

    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    std::vector<ReadBlock> got = rb.files();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::string(got[0].header.name()), "a");
    EXPECT_EQ(std::string(got[1].header.name()), "c");
    EXPECT_TRUE(got[1].data == files[2].content);
    EXPECT_EQ(std::string(got[2].header.name()), "d");
    EXPECT_TRUE(rb.properties.solid);
    struct stat st1 {};
    stat(path.c_str(), &st1);
    EXPECT_EQ(st1.st_mode & 07777, 0604u) << "the replaced archive keeps its mode";
    // A different inode shows that the file was replaced as a whole and not edited.
    EXPECT_NE(st0.st_ino, st1.st_ino);
    EXPECT_TRUE(temp_leftovers(temp).empty());
    EXPECT_TRUE(temp_leftovers(dir.path()).empty());
}

TEST_F(ArchiveWriterTest, ReheadedEntryKeepsItsDataRun) {
    // A comment or encryption change: the old header goes, a new one takes its data run.
    std::string path = dir.file("h.koz");
    std::vector<TestFile> files = {{"a", pattern(100, 1)}, {"b", pattern(5000, 2)}};
    ASSERT_TRUE(make_archive(path, files));
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    // Taken by value, since its position and sizes are still needed after the block has been
    // dropped. Index 2 is file b, behind the main header and a.
    const SourceBlock b = w.source_blocks()[2];
    ASSERT_TRUE(w.drop_block(b.position));
    TestFile renamed{"b-renamed", ""};
    BlockHeader h = header_for(renamed);
    // header_for saw an entry without content, so the real unpacked size is put in by hand before
    // the header goes out.
    h.set_u64(OFS_FILE_UNPACKED, 5000);
    ASSERT_TRUE(w.write_block_header(h));
    // The data run begins directly after the old header. Its length becomes the new entry's packed
    // size once the header is completed.
    ASSERT_TRUE(w.copy_source_data(b.position + b.header_size, b.data_size));
    // The bytes are copied as they are stored, without unpacking, so the caller has to supply the
    // CRC of the original content.
    w.set_pending_crc(crc_of(files[1].content.data(), files[1].content.size()));
    ASSERT_TRUE(w.finish_archive(true));
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    ASSERT_EQ(rb.files().size(), 2u);
    EXPECT_EQ(std::string(rb.files()[1].header.name()), "b-renamed");
    EXPECT_TRUE(rb.files()[1].data == files[1].content);
}

// The main header is dropped and written anew, although it is the first block of the archive. The
// 5000 module bytes lie in front of it, belong to no block, and must still come along to the
// temporary archive.
TEST_F(ArchiveWriterTest, ReplacingTheMainHeaderKeepsAnSfxModuleInFront) {
    std::string path = dir.file("c.exe");
    WriterOptions o = options;
    o.sfx_module = Bytes(5000, 0x42);
    ASSERT_TRUE(make_archive(path, {{"a", "one"}, {"b", "two"}}, o));
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    ASSERT_EQ(w.archive_start(), 5000u);
    ASSERT_TRUE(w.drop_block(w.archive_start()));
    MainHeaderFields f;
    // Flags and creation time are taken from the old header, so that the comment is the only thing
    // that changes.
    f.flags = w.main_header().flags();
    f.creation_time = w.main_header().creation_time();
    f.comment = Bytes{9, 9, 9, 9};
    BlockHeader h;
    ASSERT_TRUE(build_main_header(f, h));
    ASSERT_TRUE(w.write_block_header(h));
    ASSERT_TRUE(w.finish_archive(true));
    Bytes raw = read_file(path);
    EXPECT_TRUE(std::equal(o.sfx_module.begin(), o.sfx_module.end(), raw.begin()));
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    EXPECT_TRUE(rb.properties.has_comment);
    EXPECT_EQ(rb.properties.base_offset, 5000u);
    ASSERT_EQ(rb.files().size(), 2u);
    EXPECT_TRUE(rb.files()[1].data == "two");
}

TEST_F(ArchiveWriterTest, ConvertingToSfxPutsTheModuleInFrontOfEveryBlock) {
    std::string path = dir.file("s.koz");
    WriterOptions o = options;
    o.recovery_record = true;
    ASSERT_TRUE(make_archive(path, {{"a", pattern(4000, 1)}, {"b", pattern(100, 2)}}, o));
    Bytes before = read_file(path);
    Bytes module(7000, 0x55);
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    // Starts the temporary archive with nothing carried over from the old file. The order matters
    // from here on: the module is written first and the blocks are kept after it, which moves
    // archive_start() from 0 to 7000.
    ASSERT_TRUE(w.switch_to_temporary_archive(0));
    ASSERT_TRUE(w.write(module.data(), module.size()));
    ASSERT_TRUE(w.keep_remaining_blocks());
    EXPECT_EQ(w.archive_start(), module.size());
    ASSERT_TRUE(w.finish_archive(true));
    Bytes raw = read_file(path);
    EXPECT_TRUE(std::equal(module.begin(), module.end(), raw.begin()));
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    EXPECT_EQ(rb.properties.base_offset, module.size());
    ASSERT_EQ(rb.files().size(), 2u);
    ASSERT_EQ(rb.count_recovery(), 1u);
    const ReadBlock& r = rb.blocks.back();
    // The renewed record counts from the end of the module, not from the start of the file.
    EXPECT_EQ(r.header.protected_length(), r.position - module.size());
    // Everything between the module and the new record is the old archive without its record.
    size_t old_record = 0;
    {
        std::string copy = dir.file("before.koz");
        ASSERT_TRUE(write_file(copy, before));
        // The old archive is read once more from a copy, as its record's position marks where the
        // comparable part ends. The record itself is computed anew and therefore left out of the
        // comparison.
        old_record = size_t(read_back(copy).blocks.back().position);
    }
    EXPECT_TRUE(
        std::equal(before.begin(), before.begin() + old_record, raw.begin() + module.size()));
}

// The old record protected data that is no longer there, so copying it would leave wrong checks.
// It is computed again even though the writer's own recovery setting is off; having had a record
// is enough.
TEST_F(ArchiveWriterTest, RecoveryRecordIsNotCopiedButComputedAgain) {
    std::string path = dir.file("rr.koz");
    WriterOptions o = options;
    o.recovery_record = true;
    ASSERT_TRUE(make_archive(path, {{"a", pattern(2000, 1)}, {"b", pattern(2000, 2)}}, o));
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    ASSERT_TRUE(w.drop_block(w.source_blocks()[1].position));
    ASSERT_TRUE(w.finish_archive(true));
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    ASSERT_EQ(rb.files().size(), 1u);
    ASSERT_EQ(rb.count_recovery(), 1u);
    EXPECT_TRUE(rb.blocks.back().header.is_recovery());
    EXPECT_EQ(rb.blocks.back().header.protected_length(), rb.blocks.back().position);
}

// ---- Archive times -----------------------------------------------------------------------------

TEST_F(ArchiveWriterTest, KeepTimeAndLatestTime) {
    // Without latest_time the archive keeps its former time; with it, the newest file time wins,
    // also when both settings are on as in the last case.
    struct Case {
        bool keep, latest, drop;
    };
    const Case cases[] = {{true, false, false},
                          {false, true, false},
                          {true, false, true},
                          {false, true, true},
                          {true, true, false}};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        std::string path = dir.file("t" + std::to_string(i++) + ".koz");
        ASSERT_TRUE(make_archive(path, {{"a", "1", dos_at(3)}, {"b", "2", dos_at(5)}}));
        // Differs from all the entry times, so a kept time and a newest file time cannot be
        // mistaken for each other.
        set_mtime(path, 1200000000);
        WriterOptions o = options;
        o.keep_time = c.keep;
        o.latest_time = c.latest;
        ArchiveWriter w(o);
        ASSERT_TRUE(w.open_archive_for_write(path, false, true));
        if (c.drop) {
            ASSERT_TRUE(w.drop_block(w.source_blocks()[2].position)); // b goes
        }
        ASSERT_TRUE(add_file(w, {"c", "3", dos_at(4)}));
        ASSERT_TRUE(add_file(w, {"dir", "", dos_at(28), true})); // directories do not count
        ASSERT_TRUE(w.finish_archive(true));
        time_t expect = 1200000000;
        if (c.latest) {
            // Entries are dated 3, 5 and 4, so the newest is 5. When b is dropped, its time no
            // longer counts and the newest is 4, from the added file.
            ASSERT_TRUE(unix_from_dos_time(c.drop ? dos_at(4) : dos_at(5), expect));
        }
        EXPECT_EQ(mtime_of(path).tv_sec, expect);
    }
}

TEST_F(ArchiveWriterTest, NewArchiveWithLatestTimeGetsTheNewestFileTime) {
    std::string path = dir.file("nt.koz");
    WriterOptions o = options;
    o.latest_time = true;
    // The newest file comes first, so taking the last entry's time would fail.
    ASSERT_TRUE(make_archive(path, {{"a", "1", dos_at(9)}, {"b", "2", dos_at(7)}}, o));
    time_t expect = 0;
    ASSERT_TRUE(unix_from_dos_time(dos_at(9), expect));
    EXPECT_EQ(mtime_of(path).tv_sec, expect);
}

// ---- Main flags in place -----------------------------------------------------------------------

TEST_F(ArchiveWriterTest, SetMainFlagsChangesOnlyTheFlagsAndTheCheck) {
    std::string path = dir.file("f.koz");
    // Starting with the multivolume flag set lets the test clear one flag and set another. Both go
    // through set_main_flags, which works on a path without open_archive_for_write.
    WriterOptions o = options;
    o.multivolume = true;
    ASSERT_TRUE(make_archive(path, {{"a", "x"}}, o));
    Bytes before = read_file(path);
    set_mtime(path, 1100000000);
    WriterOptions keep = options;
    keep.keep_time = true;
    ArchiveWriter w(keep);
    ASSERT_TRUE(w.set_main_flags(path, MAIN_LOCKED, true));
    ASSERT_TRUE(w.set_main_flags(path, MAIN_MULTIVOLUME, false));
    Bytes after = read_file(path);
    ASSERT_EQ(after.size(), before.size());
    // The flags and the header check lie within bytes 0, 1, 5 and 6; a difference at any other
    // offset fails.
    for (size_t k = 0; k < after.size(); k++)
        if (k != 0 && k != 1 && k != 5 && k != 6) {
            ASSERT_EQ(after[k], before[k]) << k;
        }
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    EXPECT_TRUE(rb.properties.locked);
    EXPECT_FALSE(rb.properties.multivolume);
    EXPECT_EQ(mtime_of(path).tv_sec, 1100000000);
    // Setting a flag that is already set changes nothing.
    ASSERT_TRUE(w.set_main_flags(path, MAIN_LOCKED, true));
    EXPECT_TRUE(same_bytes(read_file(path), after));
}

// Each round makes the n-th step that can fail do so, beginning with the first. The loop ends when
// n lies beyond the last such step, because then no fault is hit and the call has to succeed.
TEST_F(ArchiveWriterTest, SetMainFlagsFailureLeavesTheArchiveAsItWas) {
    std::string path = dir.file("ff.koz");
    ASSERT_TRUE(make_archive(path, {{"a", "x"}}));
    Bytes before = read_file(path);
    for (int n = 1;; n++) {
        SCOPED_TRACE(n);
        reset_process_state();
        set_mtime(path, 1100000000);
        ArchiveWriter w(options);
        w.faults().fail_at = n;
        bool ok = w.set_main_flags(path, MAIN_LOCKED, true);
        if (!w.faults().hit) {
            EXPECT_TRUE(ok);
            break;
        }
        // A hit fault together with success is allowed only after the commit, where the change
        // stands and can no longer be undone.
        if (ok) {
            // Past the commit (the journal removed) a failure only warns: the flag is set.
            EXPECT_TRUE(
                rec.has("message_box", "Archive saved, but the change may not be durable:"));
            EXPECT_EQ(error_code(), 0);
            EXPECT_FALSE(same_bytes(read_file(path), before));
            EXPECT_TRUE(temp_leftovers(dir.path()).empty());
            // The flag is set now, and setting it again would change nothing, so the next round
            // needs the unlocked archive back.
            ASSERT_TRUE(write_file(path, before));
            continue;
        }
        EXPECT_EQ(error_code(), ERR_WRITE);
        EXPECT_TRUE(rec.has("error_box", "Error while writing archive"));
        EXPECT_TRUE(same_bytes(read_file(path), before));
        // Undoing the change also restores the time stamp, even though keep_time is not set here.
        EXPECT_EQ(mtime_of(path).tv_sec, 1100000000);
        EXPECT_TRUE(temp_leftovers(dir.path()).empty()) << "no journal is left";
        ASSERT_TRUE(write_file(path, before));
        // A failed expectation would probably repeat for every further n, so the loop stops at the
        // first one.
        if (HasFailure()) break;
    }
}

// ---- Temporary archive names --------------------------------------------------------------------

TEST_F(ArchiveWriterTest, TemporaryArchiveNamesUseNumbersUpTo98) {
    EXPECT_EQ(ArchiveWriter::temporary_archive_name(temp), temp + "/$$$KOZ0.TMP");
    // Numbers 0 to 98 make 99 names. When all of them are taken the result is an empty string, not
    // a longer number.
    for (int n = 0; n < 99; n++) {
        ASSERT_TRUE(write_file(temp + "/$$$KOZ" + std::to_string(n) + ".TMP", {}));
    }
    EXPECT_EQ(ArchiveWriter::temporary_archive_name(temp), "");
    std::remove((temp + "/$$$KOZ57.TMP").c_str());
    // A gap in the middle is found, so the search does not simply continue after the highest
    // number.
    EXPECT_EQ(ArchiveWriter::temporary_archive_name(temp), temp + "/$$$KOZ57.TMP");
    struct stat st {};
    EXPECT_NE(stat((temp + "/$$$KOZ57.TMP").c_str(), &st), 0) << "the probe is deleted again";
}

TEST_F(ArchiveWriterTest, UnusableTemporaryDirectoryAsksForAnother) {
    // The configured directory does not exist, yet creating the archive still works; it is needed
    // only when drop_block starts a temporary archive.
    options.temp_dir = dir.file("gone") + "/";
    std::string other = dir.file("other");
    mkdir(other.c_str(), 0700);
    std::string path = dir.file("q.koz");
    ASSERT_TRUE(make_archive(path, {{"a", "1"}, {"b", "2"}}));
    // Answered in turn: the relative path is refused for not being a full path, the second for not
    // existing, and the third is taken. Each refusal shows its own message and asks again.
    rec.input_answers = {std::string("relative/dir"), dir.file("nonexistent"), other};
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    ASSERT_TRUE(w.drop_block(w.source_blocks()[1].position));
    EXPECT_TRUE(rec.has("error_box", "Could not create file in current temporary directory."));
    EXPECT_TRUE(rec.has("input_line", "Enter directory for temporary files"));
    EXPECT_TRUE(rec.has("error_box", "Specify full path of:"));
    EXPECT_TRUE(rec.has("error_box", "Directory does not exist:"));
    EXPECT_EQ(w.temporary_path(), temp_name(other));
    // The accepted directory replaces the configured one in the writer and gets a closing slash.
    EXPECT_EQ(w.temp_dir(), other + "/");
    ASSERT_TRUE(w.finish_archive(true));
    ASSERT_EQ(read_back(path).files().size(), 1u);
    EXPECT_TRUE(temp_leftovers(other).empty());
}

TEST_F(ArchiveWriterTest, EscapeAtTheTemporaryDirectoryQuestionRollsBack) {
    std::string gone = dir.file("gone") + "/";
    options.temp_dir = gone;
    std::string path = dir.file("esc.koz");
    ASSERT_TRUE(make_archive(path, {{"a", "1"}, {"b", "2"}}));
    Bytes before = read_file(path);
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    // No answers are queued, so the question ends as if Escape had been pressed. The drop fails
    // with ERR_USER_BREAK, and that pending code makes finish_archive give up as well, leaving the
    // archive unchanged.
    EXPECT_FALSE(w.drop_block(w.source_blocks()[1].position));
    EXPECT_EQ(error_code(), ERR_USER_BREAK);
    EXPECT_EQ(w.temp_dir(), gone) << "the former directory stays";
    EXPECT_FALSE(w.finish_archive(true));
    EXPECT_TRUE(same_bytes(read_file(path), before));
}

} // namespace
