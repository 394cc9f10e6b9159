// Recovery records and repair at the writer level: rr as one change that every failure rolls
// back whole, a record that stays current after every change (appending, the temporary
// archive, flags set in place), and the repair against a table of damage patterns, with what
// each one must give back.
#include "format/recovery_search.h"
#include "writer/recovery_command.h"
#include "writer_helpers.h"

#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

using namespace writer_test;

class RecoveryTest : public WriterTest {
  protected:
    // Three stored files of 1.2 MB in all: the record of a v2.0 archive has 16 slots of 512
    // bytes, the one of a v1.0 archive one sector of 8192 bytes.
    std::string make_protected(const std::string& name, bool v20) {
        std::string path = dir.file(name);
        WriterOptions o = options;
        o.recovery_record = true;
        o.v20 = v20;
        EXPECT_TRUE(make_archive(path,
                                 {{"a.bin", pattern(300000, 1)},
                                  {"b.bin", pattern(400000, 2)},
                                  {"c.bin", pattern(500000, 3)}},
                                 o));
        return path;
    }
    RecoveryRecordInfo record_of(const std::string& path) {
        Bytes b = read_file(path);
        RecoveryRecordInfo r;
        EXPECT_EQ(find_recovery_record(
                      [&b](uint8_t* out, size_t n, uint64_t off) -> ptrdiff_t {
                          if (off >= b.size()) return 0;
                          n = std::min<size_t>(n, b.size() - off);
                          std::memcpy(out, b.data() + off, n);
                          return ptrdiff_t(n);
                      },
                      b.size(), r),
                  RECOVERY_FOUND);
        return r;
    }
    // Repairs `path` into Repaired.koz beside it; the error code it ends with.
    int repair(const std::string& path) {
        reset_process_state();
        rec.clear();
        rec.default_answer = ANSWER_NO;
        RepairRequest r;
        r.archive = path;
        r.output = dir.file("Repaired.koz");
        r.writer = options;
        repair_archive(r);
        return error_code();
    }
    std::string output() { return dir.file("Repaired.koz"); }
    bool file_exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
    bool said(const std::string& text) {
        for (const auto& c : rec.calls)
            if (c.line1 == text) return true;
        return false;
    }
};

TEST_F(RecoveryTest, RrIsOneChangeThatEveryFailureRollsBack) {
    std::string path = dir.file("plain.koz");
    ASSERT_TRUE(make_archive(path, {{"a", pattern(70000, 1)}, {"b", pattern(5000, 2)}}));
    Bytes original = read_file(path);
    for (int n = 1;; n++) {
        SCOPED_TRACE("failure at call " + std::to_string(n));
        write_file(path, original);
        reset_process_state();
        bool hit, ok, committed;
        {
            ArchiveWriter w(options);
            w.faults().fail_at = n;
            ok = add_recovery_record(w, path);
            hit = w.faults().hit;
            committed = w.committed();
        }
        if (!hit) {
            ASSERT_TRUE(ok);
            break;
        }
        if (!committed) {
            EXPECT_FALSE(ok);
            // No MAIN_RECOVERY without a record: the flag goes back with the rest.
            ASSERT_TRUE(same_bytes(read_file(path), original));
        }
        EXPECT_TRUE(temp_leftovers(dir.path()).empty());
        ASSERT_LT(n, 100);
    }
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    EXPECT_TRUE(rb.properties.has_recovery);
    EXPECT_EQ(rb.count_recovery(), 1u);
    EXPECT_TRUE(rb.blocks.back().header.is_recovery());
    EXPECT_EQ(repair(path), ERR_INVALID); // the record fits the archive as it is

    // A second rr changes nothing.
    Bytes protected_bytes = read_file(path);
    reset_process_state();
    EXPECT_TRUE(add_recovery_record(path, options));
    EXPECT_TRUE(same_bytes(read_file(path), protected_bytes));
}

TEST_F(RecoveryTest, EveryChangeWritesAFreshRecord) {
    std::string path = make_protected("p.koz", true);
    struct Change {
        const char* what;
        std::function<bool(const std::string&)> run;
    } changes[] = {
        {"append in place",
         [&](const std::string& p) {
             ArchiveWriter w(options);
             if (!w.open_archive_for_write(p, false, true)) return false;
             add_file(w, {"d.bin", pattern(3000, 4)});
             return w.finish_archive(!has_error());
         }},
        {"temporary archive",
         [&](const std::string& p) {
             ArchiveWriter w(options);
             if (!w.open_archive_for_write(p, false, true)) return false;
             w.drop_block(w.source_blocks()[1].position); // a.bin goes
             return w.finish_archive(!has_error());
         }},
        {"flag set in place",
         [&](const std::string& p) {
             ArchiveWriter w(options);
             return w.set_main_flags(p, MAIN_LOCKED, true);
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        reset_process_state();
        ASSERT_TRUE(c.run(path));
        ReadBack rb = read_back(path);
        ASSERT_TRUE(rb.ok);
        EXPECT_EQ(rb.count_recovery(), 1u);
        ASSERT_TRUE(rb.blocks.back().header.is_recovery());
        EXPECT_EQ(record_of(path).protected_length, rb.blocks.back().position);
        // Current: the undamaged archive is "not damaged", and a damaged main header comes
        // back as it is now (not as it was when the record was made).
        EXPECT_EQ(repair(path), ERR_INVALID);
        EXPECT_FALSE(file_exists(output()));
        Bytes now = read_file(path);
        Bytes hurt = now;
        for (int i = 0; i < 20; i++) hurt[i] = 0;
        std::string damaged = dir.file("hurt.koz");
        write_file(damaged, hurt);
        EXPECT_EQ(repair(damaged), 0);
        EXPECT_TRUE(same_bytes(read_file(output()), now));
        unlink(output().c_str());
    }
    ReadBack rb = read_back(path);
    EXPECT_TRUE(rb.properties.locked);
}

TEST_F(RecoveryTest, AFlagWithoutARecordGetsOneAtTheNextChange) {
    std::string path = make_protected("p.koz", false);
    RecoveryRecordInfo r = record_of(path);
    ASSERT_EQ(truncate(path.c_str(), off_t(r.position)), 0); // MAIN_RECOVERY, no record
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    add_file(w, {"d.bin", pattern(3000, 4)});
    ASSERT_TRUE(w.finish_archive(!has_error()));
    ReadBack rb = read_back(path);
    EXPECT_EQ(rb.count_recovery(), 1u);
    EXPECT_EQ(repair(path), ERR_INVALID);
}

// Where the damage goes and what the repair must give back.
enum Outcome {
    EXACT,       // repaired by the record, byte for byte
    FILES_SOUND, // repaired by scanning: a new archive whose every file is intact
    SOME_LOST,   // the scan saved what it could: ERR_BROKEN, the output is there
    NOT_DAMAGED, // ERR_INVALID, no output
};

TEST_F(RecoveryTest, DamageTable) {
    std::string v20 = make_protected("v20.koz", true);
    std::string v10 = make_protected("v10.koz", false);
    const Bytes good20 = read_file(v20), good10 = read_file(v10);
    const RecoveryRecordInfo r20 = record_of(v20), r10 = record_of(v10);
    ASSERT_EQ(r20.layout.slots, 16u);
    ASSERT_EQ(r20.layout.sector_size, 512u);
    ASSERT_EQ(r10.layout.slots, 1u);
    const size_t S = 512;

    using Damage = std::function<void(Bytes&, const RecoveryRecordInfo&)>;
    struct Case {
        const char* what;
        bool type5;
        Damage damage;
        Outcome outcome;
    } cases[] = {
        {"one byte", true, [](Bytes& b, auto&) { b[50000] ^= 0x40; }, EXACT},
        {"one byte, one slot", false, [](Bytes& b, auto&) { b[50000] ^= 0x40; }, EXACT},
        {"a whole sector", true,
         [&](Bytes& b, auto&) { std::fill(b.begin() + 100 * S, b.begin() + 101 * S, 0); }, EXACT},
        {"16 sectors in a row (one per slot)", true,
         [&](Bytes& b, auto&) { std::fill(b.begin() + 200 * S, b.begin() + 216 * S, 0xEE); },
         EXACT},
        {"the main header", true, [](Bytes& b, auto&) { std::fill(b.begin(), b.begin() + 30, 0); },
         EXACT},
        {"the main header, one slot", false,
         [](Bytes& b, auto&) { std::fill(b.begin(), b.begin() + 30, 0); }, EXACT},
        {"a file header", true,
         [](Bytes& b, auto&) { std::fill(b.begin() + 40, b.begin() + 60, 0xFF); }, EXACT},
        {"two sectors of a slot, apart in the sector", true,
         [&](Bytes& b, auto&) {
             b[300 * S + 10] ^= 1;
             b[316 * S + 500] ^= 1;
         },
         EXACT},
        {"two sectors of a slot, same bytes", true,
         [&](Bytes& b, auto&) {
             b[300 * S + 10] ^= 1;
             b[316 * S + 10] ^= 2;
         },
         SOME_LOST},
        {"two sectors, one slot, front and back", false,
         [](Bytes& b, auto&) {
             b[50000] ^= 1;  // byte 848 of its sector
             b[900000] ^= 1; // byte 7712 of its sector
         },
         EXACT},
        {"two sectors, one slot, same bytes", false,
         [](Bytes& b, auto&) {
             b[50000] ^= 1;
             b[50000 + 100 * 8192] ^= 1;
         },
         SOME_LOST},
        {"the record's header", true,
         [](Bytes& b, const RecoveryRecordInfo& r) { b[r.position + 20] ^= 0xFF; }, FILES_SOUND},
        {"the record's checks", true,
         [](Bytes& b, const RecoveryRecordInfo& r) { b[r.data_start() + 7] ^= 0xFF; }, FILES_SOUND},
        {"the record's parity", true, [](Bytes& b, auto&) { b[b.size() - 3] ^= 0xFF; },
         FILES_SOUND},
        {"the record's parity, one slot", false, [](Bytes& b, auto&) { b[b.size() - 3] ^= 0xFF; },
         FILES_SOUND},
        {"cut inside the record", true, [](Bytes& b, auto&) { b.resize(b.size() - 1000); },
         FILES_SOUND},
        {"cut inside the last file", true,
         [](Bytes& b, const RecoveryRecordInfo& r) { b.resize(size_t(r.position - 1000)); },
         SOME_LOST},
        {"a sector whose check still matches, beside a damaged one of its slot", true,
         [&](Bytes& b, auto&) {
             // Two bytes changed so that the low 16 bits of the CRC stay the same.
             uint8_t* s = b.data() + 400 * S;
             uint16_t want = uint16_t(crc_of(s, S));
             uint8_t x = s[20], y = s[21];
             bool found = false;
             for (int i = 1; i < 256 && !found; i++)
                 for (int j = 0; j < 256 && !found; j++) {
                     s[20] = uint8_t(x ^ i);
                     s[21] = uint8_t(y ^ j);
                     found = uint16_t(crc_of(s, S)) == want;
                 }
             ASSERT_TRUE(found);
             b[416 * S + 100] ^= 0x08;
         },
         SOME_LOST},
        {"nothing", true, [](Bytes&, auto&) {}, NOT_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes& good = c.type5 ? good20 : good10;
        Bytes bad = good;
        c.damage(bad, c.type5 ? r20 : r10);
        std::string path = dir.file("damaged.koz");
        write_file(path, bad);
        unlink(output().c_str());
        int code = repair(path);
        EXPECT_TRUE(same_bytes(read_file(path), bad)); // never changed
        switch (c.outcome) {
        case EXACT:
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(same_bytes(read_file(output()), good));
            break;
        case FILES_SOUND: {
            EXPECT_EQ(code, 0);
            ReadBack rb = read_back(output());
            ASSERT_EQ(rb.files().size(), 3u);
            EXPECT_EQ(rb.files()[0].data, pattern(300000, 1));
            EXPECT_EQ(rb.files()[2].data, pattern(500000, 3));
            break;
        }
        case SOME_LOST:
            EXPECT_EQ(code, ERR_BROKEN);
            EXPECT_TRUE(file_exists(output()));
            EXPECT_FALSE(said("Archive repaired"));
            break;
        case NOT_DAMAGED:
            EXPECT_EQ(code, ERR_INVALID);
            EXPECT_FALSE(file_exists(output()));
            break;
        }
    }
}

TEST_F(RecoveryTest, OutputIsNeverTheDamagedArchiveAndAnExistingOneIsAsked) {
    std::string path = make_protected("p.koz", true);
    Bytes good = read_file(path);
    Bytes bad = good;
    bad[70000] ^= 1;
    // The damaged archive is itself named Repaired.koz: it is not written over.
    write_file(output(), bad);
    EXPECT_EQ(repair(output()), ERR_OPEN);
    EXPECT_TRUE(same_bytes(read_file(output()), bad));
    // Another file of that name: replaced only when the question is answered Yes.
    std::string damaged = dir.file("d.koz");
    write_file(damaged, bad);
    write_file(output(), koz_test::to_bytes("mine"));
    EXPECT_EQ(repair(damaged), ERR_OPEN); // answered No
    EXPECT_EQ(read_file(output()), koz_test::to_bytes("mine"));
    reset_process_state();
    rec.clear();
    rec.query_answers = {ANSWER_YES};
    RepairRequest r;
    r.archive = damaged;
    r.output = output();
    EXPECT_TRUE(repair_archive(r));
    EXPECT_TRUE(same_bytes(read_file(output()), good));
}

// The repaired archive stands alone (volume 0), so that its files can be tested.
TEST_F(RecoveryTest, ScanningTakesTheMainHeadersFactsOnlyWhenItsCheckIsSound) {
    std::string path = dir.file("plain.koz");
    WriterOptions o = options;
    o.solid = true;
    ASSERT_TRUE(make_archive(path, {{"a", pattern(5000, 1)}, {"b", pattern(7000, 2)}}, o));
    Bytes b = read_file(path);
    b[OFS_MAIN_VOLUME] = 3; // a later volume of its set
    put_u16(b.data(), compute_header_check(b.data(), get_u16(b.data() + 2)));
    write_file(path, b);
    EXPECT_EQ(repair(path), 0);
    ReadBack rb = read_back(output());
    ASSERT_EQ(rb.files().size(), 2u);
    EXPECT_EQ(rb.blocks.front().header.volume_number(), 0);
    EXPECT_TRUE(rb.properties.solid);
    EXPECT_FALSE(said("Mark archive as solid?"));

    // A main header whose check is wrong: the solid question decides.
    b[OFS_MAIN_VERSION_CREATED] ^= 1;
    write_file(path, b);
    unlink(output().c_str());
    EXPECT_EQ(repair(path), 0); // answered No
    rb = read_back(output());
    ASSERT_EQ(rb.files().size(), 2u);
    EXPECT_EQ(rb.blocks.front().header.volume_number(), 0);
    EXPECT_FALSE(rb.properties.solid);
    EXPECT_TRUE(said("Mark archive as solid?"));
}

} // namespace
