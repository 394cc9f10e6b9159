// Crash safety: a child process runs a change and is killed with SIGKILL just before its
// Nth checked system call, for N = 1, 2, ... until a run completes. After each kill, a reader
// sees the archive as it was (the committed view, journal or not), and the next writer run
// leaves it byte-identical to before or completely changed, with nothing left in the
// temporary directory or beside the archive. Covered: an in-place append to an archive that
// ends with a recovery record and gets its version raised, a new archive (unnamed and named
// temporary files), and an update that rewrites the archive through a temporary archive.
#include "format/authenticity.h"
#include "writer_helpers.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace writer_test;

namespace {

// `image` with its main header's creation time (the moment the file was made, to two seconds)
// set to that of `like`, the authenticity checks and the header check recomputed: two runs
// of the same change a clock tick apart then give the same bytes.
Bytes with_creation_time_of(Bytes image, const Bytes& like) {
    if (image.size() < OFS_MAIN_AV_TEXT || like.size() < OFS_MAIN_AV_TEXT) return image;
    uint8_t* h = image.data();
    size_t size = get_u16(h + OFS_HEADER_SIZE);
    size_t av_length = h[OFS_MAIN_AV_LENGTH];
    size_t end = HEADER_PREFIX_SIZE + size;
    if (size < MAIN_FIXED_SIZE || end > image.size() || OFS_MAIN_AV_TEXT + av_length > end)
        return image;
    uint32_t time = get_u32(like.data() + OFS_MAIN_TIME);
    put_u32(h + OFS_MAIN_TIME, time);
    std::string_view av(reinterpret_cast<const char*>(h + OFS_MAIN_AV_TEXT), av_length);
    AuthenticityValues v = authenticity_values(av, time);
    put_u16(h + OFS_MAIN_AV_CHECK1, v.first);
    put_u16(h + OFS_MAIN_AV_CHECK2, v.second);
    put_u16(h + OFS_CHECK, compute_header_check(h, size));
    return image;
}

class CrashTest : public WriterTest {
  protected:
    using Operation = std::function<bool(ArchiveWriter&, const std::string& path)>;

    // Runs `op` in a child that is killed at its call `kill_at` (0: never). True when the
    // child was killed, false when it ran to the end.
    bool run_child(const std::string& path, const Operation& op, int kill_at, bool named) {
        pid_t pid = fork();
        if (pid == 0) {
            reset_process_state();
            ArchiveWriter w(options);
            w.faults().no_unnamed_files = named;
            int count = 0;
            w.faults().on_call = [&](const char*) {
                if (++count == kill_at) ::raise(SIGKILL);
            };
            bool ok = op(w, path);
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGKILL);
            return true;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "clean run failed";
        return false;
    }

    // What a reader sees: the entries' names and data, or "" when it finds no archive.
    static std::string reader_view(const std::string& path) {
        reset_process_state();
        ReadBack rb = read_back(path);
        if (!rb.ok) return "";
        std::string view;
        for (const auto& f : rb.files()) view += std::string(f.header.name()) + "=" + f.data + ";";
        return view;
    }

    // The next run: what any writer does on opening the archive (restore from a journal),
    // then nothing; for a new archive the clean-up of leftovers in its directory.
    void next_run(const std::string& path) {
        reset_process_state();
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            ArchiveWriter w(options);
            EXPECT_TRUE(w.open_archive_for_write(path, false, true));
            w.finish_archive(false);
        }
        ArchiveWriter::remove_stale_temporaries(dir.path());
        ArchiveWriter::remove_stale_temporaries(temp);
        EXPECT_EQ(error_code(), 0);
    }

    // Kills `op` at every call; `original` is empty for a new archive (no file before).
    int kill_everywhere(const std::string& path, const Bytes& original, const Operation& op,
                        bool named = false) {
        auto put_back = [&]() {
            if (original.empty())
                ::unlink(path.c_str());
            else
                write_file(path, original);
        };
        put_back();
        std::string before_view = original.empty() ? "" : reader_view(path);
        EXPECT_FALSE(run_child(path, op, 0, named));
        Bytes expected = read_file(path);
        std::string after_view = reader_view(path);
        int n = 1;
        for (;; n++) {
            SCOPED_TRACE("killed at call " + std::to_string(n));
            put_back();
            if (!run_child(path, op, n, named)) break;
            std::string seen = reader_view(path);
            EXPECT_TRUE(seen == before_view || seen == after_view) << "a reader saw: " << seen;
            next_run(path);
            Bytes now = read_file(path);
            struct stat st {};
            bool exists = ::lstat(path.c_str(), &st) == 0;
            // A new archive made in full carries the moment it was made, which may be a
            // clock tick after the clean run's.
            if (original.empty()) {
                EXPECT_TRUE(!exists || with_creation_time_of(now, expected) == expected)
                    << "a partial new archive: "
                    << same_bytes(with_creation_time_of(now, expected), expected).message();
            } else {
                EXPECT_TRUE(same_bytes(now, original) || same_bytes(now, expected));
            }
            EXPECT_TRUE(temp_leftovers(temp).empty());
            EXPECT_TRUE(temp_leftovers(dir.path()).empty());
            if (HasFailure()) break;
        }
        return n;
    }
};

TEST_F(CrashTest, InPlaceAppendWithRecoveryRecordAndVersionRaise) {
    std::string path = dir.file("a.koz");
    WriterOptions o = options;
    o.recovery_record = true;
    ASSERT_TRUE(make_archive(path, {{"one", pattern(3000, 1)}}, o));
    int runs = kill_everywhere(path, read_file(path), [](ArchiveWriter& w, const std::string& p) {
        if (!w.open_archive_for_write(p, false, true)) return false;
        TestFile two{"two", pattern(70000, 2)};
        two.technique = TECH_V20; // raises the main header's version byte
        add_file(w, two);
        return w.finish_archive(!has_error());
    });
    EXPECT_GT(runs, 8);
}

TEST_F(CrashTest, NewArchive) {
    std::string path = dir.file("n.koz");
    Operation create = [](ArchiveWriter& w, const std::string& p) {
        if (!w.open_archive_for_write(p, true, true)) return false;
        add_file(w, {"a", pattern(70000, 1)});
        return w.finish_archive(!has_error());
    };
    {
        SCOPED_TRACE("unnamed");
        EXPECT_GT(kill_everywhere(path, {}, create), 3);
    }
    {
        SCOPED_TRACE("named temporary");
        EXPECT_GT(kill_everywhere(path, {}, create, true), 3);
    }
}

TEST_F(CrashTest, UpdateThroughTheTemporaryArchive) {
    std::string path = dir.file("u.koz");
    ASSERT_TRUE(make_archive(path, {{"a", pattern(2000, 1)}, {"b", pattern(40000, 2)}}));
    Operation update = [](ArchiveWriter& w, const std::string& p) {
        if (!w.open_archive_for_write(p, false, true)) return false;
        if (w.drop_block(w.source_blocks()[1].position) && w.keep_remaining_blocks())
            add_file(w, {"a", pattern(5000, 9)});
        return w.finish_archive(!has_error());
    };
    {
        SCOPED_TRACE("unnamed");
        EXPECT_GT(kill_everywhere(path, read_file(path), update), 3);
    }
    {
        SCOPED_TRACE("named temporary");
        EXPECT_GT(kill_everywhere(path, read_file(path), update, true), 3);
    }
}

} // namespace
