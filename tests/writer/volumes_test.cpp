// The volume splitter of new archives: the room left (size setting, minimum volume, the SFX
// module of the first volume), a file ending exactly where the room ends (the next header
// starts the next volume behind an empty continuation part), the next-volume question and a
// volume name that cannot be created or already exists.
#include "texts/settings.h"
#include "writer/volumes.h"
#include "writer_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace writer_test;

namespace {

class VolumesTest : public WriterTest {
  protected:
    // The options keep only a pointer, so the tests declare the splitter before the writer and it
    // is destroyed after it.
    WriterOptions volume_options(VolumeWriter& v) {
        WriterOptions o = options;
        o.multivolume = true;
        o.volumes = &v;
        return o;
    }
    // Every file of a volume set read back through the reader, which joins the parts.
    std::vector<std::pair<std::string, std::string>> read_set(const std::string& first) {
        std::vector<std::pair<std::string, std::string>> out;
        ArchiveReader r;
        r.options().assume_yes = true;
        if (!r.open_first_volume(first)) return out;
        while (r.read_next_block()) {
            const BlockHeader& h = r.header();
            if (!h.is_file()) continue;
            // The name is copied before any data is read, because reading can move on to the
            // file's part in the next volume.
            std::string name(h.name()), d;
            uint8_t buf[4096];
            size_t n;
            while ((n = r.read_data(buf, sizeof buf)) > 0)
                d.append(reinterpret_cast<char*>(buf), n);
            // The header is fetched again once the data is drained, and its CRC is compared with
            // that of the joined content.
            EXPECT_EQ(r.header().file_crc(), crc_of(d.data(), d.size())) << name;
            out.emplace_back(name, d);
        }
        // The loop stops on a failed read as well as at the end; this tells the two apart.
        EXPECT_EQ(r.last_result(), BLOCK_END);
        return out;
    }
};

// The expected rooms follow one rule: the volume ends at the larger of the size setting and the
// module plus 65600. With 65000 and a module of 300000 the end is 365600, leaving 65500 at
// position 300100; with 1456000 the setting is larger and already includes the module, leaving
// 1155900.
TEST_F(VolumesTest, RoomKeepsTheMinimumVolumeAndCountsItBehindTheModule) {
    struct Case {
        int64_t size;
        size_t module;
        uint64_t position; // output length when asked
        uint64_t room;
    };
    for (Case c : {Case{1456000, 0, 1000, 1455000}, Case{65000, 0, 1000, 64600},
                   Case{65000, 0, 65600, 0}, Case{65000, 0, 70000, 0},
                   Case{65000, 300000, 300100, 65500}, Case{1456000, 300000, 300100, 1155900}}) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.module) + " " +
                     std::to_string(c.position));
        reset_process_state();
        VolumeWriter v(c.size, true, c.module != 0);
        // The writer itself does not split here: the test puts the output where it wants.
        WriterOptions o = options;
        o.sfx_module.assign(c.module, 'M');
        ArchiveWriter w(o);
        ASSERT_TRUE(w.open_archive_for_write(dir.file("r.koz"), true, true));
        BlockHeader h = header_for({"f", ""});
        ASSERT_TRUE(w.write_block_header(h));
        // The target position must not lie below what is already written, or the unsigned
        // difference wraps. In the module cases the archive's headers have to fit into 100 bytes.
        std::string fill(c.position - w.position(), 'x');
        ASSERT_TRUE(w.write(fill.data(), fill.size()));
        ASSERT_EQ(w.position(), c.position);
        EXPECT_EQ(v.room_in_volume(w), c.room);
        // The filler only served to reach a length, so the output is given up.
        w.finish_archive(false);
    }
}

TEST_F(VolumesTest, DetectTakesTheFreeSpaceWhenTheVolumeStartsAndCountsItDown) {
    VolumeWriter v(VOLUME_DETECT, true, false);
    // The hook keeps answering 200000, so any later drop in the room comes from counting the bytes
    // written, not from asking the disk again.
    v.free_space_hook = [](const std::string&) -> int64_t { return 200000; };
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(dir.file("d.koz"), true, true));
    ASSERT_TRUE(w.write_block_header(header_for({"f", ""})));
    EXPECT_EQ(v.room_in_volume(w), 200000u - 2048);
    std::string more(1000, 'x');
    ASSERT_TRUE(w.write(more.data(), more.size()));
    EXPECT_EQ(v.room_in_volume(w), 200000u - 2048 - 1000);
    v.free_space_hook = [](const std::string&) -> int64_t { return 10000; };
    // A nearly full disk still gets the minimum volume.
    VolumeWriter full(VOLUME_DETECT, true, false);
    // A fresh splitter is needed because v has already taken its figure. 10000 less 2048 would
    // leave 7952; the room instead reaches the minimum, counted from the start of the file.
    full.free_space_hook = v.free_space_hook;
    EXPECT_EQ(full.room_in_volume(w), MINIMUM_VOLUME_SIZE - w.position());
    w.finish_archive(false);
}

TEST_F(VolumesTest, AFileEndingWhereTheRoomEndsLeavesAnEmptyPartInTheNextVolume) {
    std::string base = dir.file("x");
    VolumeWriter v(65000, true, false);
    ArchiveWriter w(volume_options(v));
    ASSERT_TRUE(w.open_archive_for_write(base + ".koz", true, true));
    // Longer than any room a minimum volume can have left behind its headers, so the resize below
    // can only shorten it.
    std::string a = pattern(65600, 1);
    ASSERT_TRUE(w.write_block_header(header_for({"a", a})));
    a.resize(size_t(v.room_in_volume(w)));
    BlockHeader ha = header_for({"a", a});
    // The first header was written just to learn the room. It has to be cut off before the
    // corrected one goes out, or both would stay in the archive; the same name keeps the header
    // length, and with it the room, unchanged.
    ASSERT_TRUE(w.truncate_output(w.pending_position()));
    ASSERT_TRUE(w.write_block_header(ha));
    ASSERT_TRUE(w.write(a.data(), a.size()));
    w.set_pending_crc(crc_of(a.data(), a.size()));
    EXPECT_EQ(v.room_in_volume(w), 0u);
    std::string b = pattern(5000, 2);
    // No room is left, so the header of "b" forces the volume change while "a" is still pending,
    // and "a" is carried over with no data.
    ASSERT_TRUE(add_file(w, {"b", b}));
    ASSERT_TRUE(w.finish_archive(true));
    // Exactly the minimum size shows that "a" filled the volume to its last byte.
    EXPECT_EQ(read_file(base + ".koz").size(), MINIMUM_VOLUME_SIZE);

    ReadBack second = read_back(base + ".c00");
    ASSERT_TRUE(second.ok);
    std::vector<ReadBlock> files = second.files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].header.name(), "a");
    // Only FILE_CONT_PREV may be set: the empty part ends the file.
    EXPECT_EQ(files[0].header.flags() & (FILE_CONT_PREV | FILE_CONT_NEXT), FILE_CONT_PREV);
    EXPECT_EQ(files[0].header.packed_size(), 0u);
    EXPECT_EQ(files[1].header.name(), "b");
    EXPECT_EQ(second.properties.volume_number, 1);
    auto set = read_set(base + ".koz");
    ASSERT_EQ(set.size(), 2u);
    EXPECT_TRUE(set[0].second == a);
    EXPECT_TRUE(set[1].second == b);
}

TEST_F(VolumesTest, NextVolumeIsAskedForAndAVolumeThatCannotBeCreatedIsAskedForAgain) {
    std::string base = dir.file("q");
    // "No" repeats the question (the disk is not in yet), "Yes" goes on.
    {
        VolumeWriter v(65000, false, false);
        rec.query_answers = {ANSWER_NO, ANSWER_YES};
        ArchiveWriter w(volume_options(v));
        ASSERT_TRUE(w.open_archive_for_write(base + ".koz", true, true));
        ASSERT_TRUE(add_file(w, {"a", pattern(100000, 3)}));
        ASSERT_TRUE(w.finish_archive(true));
        size_t asked = 0;
        for (const RecordedCall& c : rec.calls)
            if (c.kind == "query") {
                EXPECT_EQ(c.title, "Copy");
                EXPECT_EQ(c.line1, "Ready to process next volume");
                EXPECT_NE(c.line2.find("q.c00"), std::string::npos);
                asked++;
            }
        // 100000 bytes need a single change of volume, so both questions concern the same one: the
        // refused and the accepted.
        EXPECT_EQ(asked, 2u);
        EXPECT_EQ(read_set(base + ".koz").size(), 1u);
    }
    // A directory in the way: "Error creating volume", the question again; Cancel ends it
    // and nothing of the new archive stays.
    for (const char* suffix : {".koz", ".c00", ".c01"}) ::unlink((base + suffix).c_str());
    // A directory cannot be opened as a file for writing, so creating this volume fails whatever
    // the permissions.
    ASSERT_EQ(mkdir((base + ".c00").c_str(), 0755), 0);
    reset_process_state();
    // Forgets the calls of the first half, so the error box looked for below can only come from
    // this run.
    rec.calls.clear();
    {
        VolumeWriter v(65000, false, false);
        // Even after ANSWER_ALWAYS the failed creation brings the question back, and Cancel then
        // answers it.
        rec.query_answers = {ANSWER_ALWAYS, ANSWER_CANCEL};
        ArchiveWriter w(volume_options(v));
        ASSERT_TRUE(w.open_archive_for_write(base + ".koz", true, true));
        EXPECT_FALSE(add_file(w, {"a", pattern(100000, 3)}));
        EXPECT_EQ(error_code(), ERR_USER_BREAK);
        EXPECT_FALSE(w.finish_archive(true));
    }
    bool error_box = false;
    for (const RecordedCall& c : rec.calls)
        error_box |= c.kind == "error_box" && c.line1 == "Error creating volume";
    EXPECT_TRUE(error_box);
    struct stat st {};
    EXPECT_NE(stat((base + ".koz").c_str(), &st), 0);
    // Cleaning up after the cancel must leave the directory alone, since the writer did not create
    // it.
    EXPECT_EQ(stat((base + ".c00").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(VolumesTest, AnExistingFileOfAVolumeNameIsReplacedOnlyWhenConfirmed) {
    std::string base = dir.file("e");
    for (int replace : {ANSWER_NO, ANSWER_YES}) {
        // Clears the error left by the cancelled first pass, which would otherwise make
        // has_error() fail the second.
        reset_process_state();
        write_file(base + ".c00", Bytes{'o', 'l', 'd'});
        VolumeWriter v(65000, false, false);
        // Next volume: Yes; replace: as the case says; after a refusal: Cancel.
        rec.query_answers = {ANSWER_YES, replace, ANSWER_CANCEL};
        ArchiveWriter w(volume_options(v));
        ASSERT_TRUE(w.open_archive_for_write(base + ".koz", true, true));
        bool ok = add_file(w, {"a", pattern(100000, 4)});
        // Called after a failure too, with false, so that the writer gives up its output instead
        // of completing it.
        ok = w.finish_archive(ok && !has_error());
        EXPECT_EQ(ok, replace == ANSWER_YES);
        if (replace == ANSWER_NO) {
            EXPECT_EQ(read_file(base + ".c00"), (Bytes{'o', 'l', 'd'}));
        } else {
            // Reading the whole set back proves the replacement: the three old bytes could not
            // supply the rest of "a".
            auto set = read_set(base + ".koz");
            ASSERT_EQ(set.size(), 1u);
            EXPECT_TRUE(set[0].second == pattern(100000, 4));
        }
    }
}

} // namespace
