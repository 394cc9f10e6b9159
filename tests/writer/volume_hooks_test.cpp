// The writer's primitives for volumes: a splitter asks for the room left before each header
// and piece of data, closes the volume and begins the next one; every volume starts with its
// own main header, and a failure deletes every volume written.
#include "writer_helpers.h"

#include "codec/encode/bit_writer.h"
#include "writer/archive_sink.h"

#include <sys/stat.h>

using namespace writer_test;

namespace {

// A fixed volume size; the file being written continues in the next volume.
class FixedVolumes : public VolumeSplitter {
  public:
    FixedVolumes(std::string base, uint64_t size) : base_(std::move(base)), size_(size) {}
    uint64_t room_in_volume(const ArchiveWriter& w) override {
        // Were the output already past the limit, the unsigned subtraction would wrap to an
        // enormous room, so the result stops at 0.
        return w.position() < size_ ? size_ - w.position() : 0;
    }
    bool start_next_volume(ArchiveWriter& w) override {
        bool continued = w.has_pending_header() && w.pending_header().is_file();
        // Copied before FILE_CONT_NEXT is set and before the volume is closed: the pending header
        // belongs to the volume being closed, while this copy becomes the header of the next part.
        BlockHeader h = w.pending_header();
        if (continued)
            w.pending_header().set_u16(OFS_FLAGS, w.pending_header().flags() | FILE_CONT_NEXT);
        if (!w.close_volume()) return false;
        // The list holds continuation volumes only, so the first switch asks for number 1. The
        // name is stored before the volume is begun and stays listed even if that step fails.
        names.push_back(koz_test::volume_file_name(base_, names.size() + 1));
        if (!w.begin_next_volume(names.back())) return false;
        if (!continued) return true;
        // A part in the middle of a file ends up with both marks: FILE_CONT_PREV from here,
        // FILE_CONT_NEXT from the following call if its own volume fills up too.
        h.set_u16(OFS_FLAGS, uint16_t((h.flags() | FILE_CONT_PREV) & ~FILE_CONT_NEXT));
        return w.write_block_header(h);
    }
    std::vector<std::string> names;

  private:
    std::string base_;
    uint64_t size_;
};

struct VolumeBlock {
    std::string name;
    uint16_t flags;
    std::string data;
};

// The blocks of one volume, read without following it into the next.
std::vector<VolumeBlock> volume_blocks(const std::string& path, uint8_t& volume_number) {
    // An archive that does not open gives an empty list and leaves volume_number untouched.
    std::vector<VolumeBlock> out;
    Bytes raw = read_file(path);
    ArchiveReader r;
    r.set_forbid_volume_switch(true);
    if (!r.open_archive(path, true, false, false)) return out;
    volume_number = r.header().volume_number();
    while (r.read_next_block()) {
        const BlockHeader& h = r.header();
        if (!h.is_file()) continue;
        // The size field at offset 2 does not count the block's first 4 bytes: a block at 100 with
        // 50 stored there has its data at 154.
        size_t at = size_t(r.block_position()) + 4 + get_u16(&raw[r.block_position() + 2]);
        out.push_back({std::string(h.name()), h.flags(),
                       std::string(raw.begin() + at, raw.begin() + at + h.packed_size())});
    }
    return out;
}

class VolumeHooksTest : public WriterTest {};

TEST_F(VolumeHooksTest, FilesContinueInTheNextVolume) {
    std::string base = dir.file("v");
    FixedVolumes volumes(base, 40000);
    WriterOptions o = options;
    o.multivolume = true;
    o.volumes = &volumes;
    std::vector<TestFile> files = {
        {"a", pattern(30000, 1)}, {"b", pattern(30000, 2)}, {"c", pattern(30000, 3)}};
    ArchiveWriter w(o);
    ASSERT_TRUE(w.open_archive_for_write(base + ".koz", true, true));
    ArchiveSink sink(w);
    for (const TestFile& f : files) {
        ASSERT_TRUE(w.write_block_header(header_for(f)));
        ASSERT_TRUE(
            sink.write(reinterpret_cast<const uint8_t*>(f.content.data()), f.content.size()));
    }
    ASSERT_TRUE(w.finish_archive(true));
    // 90000 stored bytes need three volumes of 40000. The test named the first one itself, so the
    // splitter lists two.
    ASSERT_EQ(volumes.names.size(), 2u);
    EXPECT_EQ(w.volumes_written(), 3);

    std::string joined[3];
    std::vector<std::string> paths = {base + ".koz", volumes.names[0], volumes.names[1]};
    for (size_t v = 0; v < paths.size(); v++) {
        SCOPED_TRACE(paths[v]);
        EXPECT_LE(read_file(paths[v]).size(), 40000u + 100);
        // No volume here has number 255, so a volume that could not be opened fails the check
        // below.
        uint8_t number = 255;
        std::vector<VolumeBlock> blocks = volume_blocks(paths[v], number);
        EXPECT_EQ(number, v);
        ASSERT_FALSE(blocks.empty());
        // The names are single letters from 'a' to 'c', which index the three strings; taking the
        // volumes in order puts the parts of each file in sequence.
        for (const VolumeBlock& b : blocks) joined[b.name[0] - 'a'] += b.data;
        // The limits near 40000 and 80000 fall inside "b" and "c", so every volume but the first
        // opens with a continued part and every one but the last ends with one.
        EXPECT_EQ((blocks.front().flags & FILE_CONT_PREV) != 0, v > 0);
        EXPECT_EQ((blocks.back().flags & FILE_CONT_NEXT) != 0, v + 1 < paths.size());
    }
    for (size_t i = 0; i < files.size(); i++) EXPECT_TRUE(joined[i] == files[i].content) << i;
}

TEST_F(VolumeHooksTest, FailureDeletesEveryVolume) {
    std::string base = dir.file("w");
    FixedVolumes volumes(base, 20000);
    WriterOptions o = options;
    o.multivolume = true;
    o.volumes = &volumes;
    {
        ArchiveWriter w(o);
        ASSERT_TRUE(w.open_archive_for_write(base + ".koz", true, true));
        ASSERT_TRUE(add_file(w, {"a", pattern(50000, 1)}));
        ASSERT_EQ(volumes.names.size(), 2u);
        set_error(ERR_USER_BREAK); // Cancel at the next-volume question
        // Success is asked for, yet the recorded error must win and make the writer drop all three
        // volumes.
        EXPECT_FALSE(w.finish_archive(true));
    }
    struct stat st {};
    EXPECT_NE(stat((base + ".koz").c_str(), &st), 0);
    for (const std::string& n : volumes.names) EXPECT_NE(stat(n.c_str(), &st), 0) << n;
}

} // namespace
