// Shared helpers of the writer tests: a fixture with the archiver catalogue, a recording
// interaction and a scratch directory; writing files through the writer the way the add
// pipeline does (placeholder header, data, CRC); reading an archive back with the reader.
#pragma once

#include "common/crc.h"
#include "fixtures/archive_builder.h"
#include "fixtures/recording_interaction.h"
#include "format/blocks.h"
#include "format/reader.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/catalogue_koz.h"
#include "writer/archive_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace writer_test {

using koz_test::Bytes;
using koz_test::read_file;
using koz_test::TempDir;
using koz_test::write_file;

// 2010-06-15 12:30:00 and a few later times, as DOS values.
inline uint32_t dos_at(int day, int hour = 12) {
    return koz_test::dos_time(2010, 6, day, hour, 30, 0);
}

struct TestFile {
    std::string name;
    std::string content;
    uint32_t time = dos_at(15);
    bool directory = false;
    uint8_t technique = TECH_STORE;
    uint64_t unpacked_override = ~uint64_t(0); // header's unpacked size when set
};

inline BlockHeader header_for(const TestFile& f) {
    FileHeaderFields h;
    h.name = f.name;
    h.unpacked_size =
        f.unpacked_override != ~uint64_t(0) ? f.unpacked_override : uint64_t(f.content.size());
    h.time = f.time;
    h.attributes = f.directory ? ATTR_DIRECTORY : ATTR_ARCHIVE;
    h.technique = f.technique;
    h.level = f.technique == TECH_STORE ? 0 : 3;
    BlockHeader b;
    build_file_header(h, b);
    return b;
}

// Header, data in pieces of `piece` bytes, CRC: as the add pipeline writes a file.
inline bool add_file(ArchiveWriter& w, const TestFile& f, size_t piece = 4096) {
    if (!w.write_block_header(header_for(f))) return false;
    for (size_t off = 0; off < f.content.size(); off += piece) {
        size_t n = std::min(piece, f.content.size() - off);
        if (!w.write(f.content.data() + off, n)) return false;
    }
    w.set_pending_crc(crc_of(f.content.data(), f.content.size()));
    return true;
}

inline std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 24);
    }
    return s;
}

// One block as read back.
struct ReadBlock {
    uint64_t position = 0;
    uint8_t stored_type = 0; // type byte as stored (before widening)
    uint16_t stored_size = 0;
    BlockHeader header; // widened
    std::string data;   // data run of file headers
};

struct ReadBack {
    bool ok = false;
    ArchiveProperties properties;
    std::vector<ReadBlock> blocks; // main header first
    std::vector<ReadBlock> files() const {
        std::vector<ReadBlock> out;
        for (const ReadBlock& b : blocks)
            if (b.header.is_file()) out.push_back(b);
        return out;
    }
    size_t count_recovery() const {
        size_t n = 0;
        for (const ReadBlock& b : blocks) n += b.header.is_recovery();
        return n;
    }
};

inline ReadBack read_back(const std::string& path) {
    ReadBack rb;
    Bytes raw = read_file(path);
    ArchiveReader r;
    r.set_forbid_volume_switch(true);
    if (!r.open_archive(path, true, false, false)) return rb;
    rb.properties = r.properties();
    bool first = true;
    while (first || r.read_next_block()) {
        first = false;
        ReadBlock b;
        b.position = r.block_position();
        if (b.position + 7 <= raw.size()) {
            b.stored_type = raw[b.position + 4];
            b.stored_size = get_u16(&raw[b.position + 2]);
        }
        b.header = r.header();
        if (b.header.is_file()) {
            std::string d;
            uint8_t buf[8192];
            size_t n;
            while ((n = r.read_data(buf, sizeof buf)) > 0)
                d.append(reinterpret_cast<char*>(buf), n);
            b.data = d;
        }
        rb.blocks.push_back(std::move(b));
    }
    rb.ok = r.last_result() == BLOCK_END && !has_error();
    return rb;
}

// The name of this process's temporary file number `n` in `dir`.
inline std::string temp_name(const std::string& dir, int n = 0) {
    return dir + "/$$$KOZ" + std::to_string(getpid()) + "_" + std::to_string(n) + ".TMP";
}

inline std::vector<std::string> temp_leftovers(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        bool journal = n.size() > 8 && n.compare(n.size() - 8, 8, ".journal") == 0;
        if (n.find("$$$KOZ") != std::string::npos || journal) out.push_back(n);
    }
    closedir(d);
    return out;
}

// Byte images compared without dumping them: the sizes and the first difference.
inline ::testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    return ::testing::AssertionFailure()
           << "sizes " << got.size() << " and " << want.size() << ", first difference at " << i;
}

inline timespec mtime_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

inline void set_mtime(const std::string& path, time_t t) {
    timespec ts[2];
    ts[0].tv_sec = t;
    ts[0].tv_nsec = 0;
    ts[1].tv_sec = t;
    ts[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

class WriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        load_catalogue("/nonexistent-program-directory", builtin_koz_catalogue(), KOZ_LAST_MESSAGE,
                       KOZ_END_MARKER);
        reset_process_state();
        temp = dir.file("tmp");
        mkdir(temp.c_str(), 0700);
        options.temp_dir = temp + "/";
    }
    void TearDown() override { reset_process_state(); }

    // A new archive holding `files`, made by the writer.
    bool make_archive(const std::string& path, const std::vector<TestFile>& files,
                      WriterOptions o) {
        ArchiveWriter w(std::move(o));
        if (!w.open_archive_for_write(path, true, true)) return false;
        for (const TestFile& f : files)
            if (!add_file(w, f)) break;
        return w.finish_archive(!has_error());
    }
    bool make_archive(const std::string& path, const std::vector<TestFile>& files) {
        return make_archive(path, files, options);
    }

    RecordingInteraction rec;
    TempDir dir;
    std::string temp;
    WriterOptions options;
};

} // namespace writer_test
