// The maintenance operations without a command of their own (encrypting entries afterwards,
// adding authenticity verification), getting a comment, and the questions of a delete: unit
// tests on archives made by the add pipeline.
#include "add_test_support.h"
#include "codec/decode/comment_decoder.h"
#include "writer/archive_maintenance.h"

#include <gtest/gtest.h>

namespace {

using add_test::AddTest;
using add_test::text_data;
using koz_test::Bytes;
using writer_test::read_back;
using writer_test::same_bytes;

// A stand-in for the password cipher: each byte XORed with a key (0 = no password); the
// enciphered run is padded with zeros to whole 8-byte blocks, as the real cipher pads it.
class XorCipher : public EntryCipher {
  public:
    XorCipher(uint8_t old_key, uint8_t new_key) : old_(old_key), new_(new_key) {}
    // Bytes held back from an earlier entry must not run into this one, so the buffer is emptied
    // here. The count lets a test see how many entries went through the cipher.
    bool begin_entry(const BlockHeader&, bool) override {
        held_.clear();
        entries++;
        return true;
    }
    // Works in place and does not depend on the position in the run, so the caller may split the
    // data anywhere. A key of 0 leaves it as it is.
    void decipher(uint8_t* data, size_t n) override {
        for (size_t i = 0; i < n; i++) data[i] ^= old_;
    }
    // Only whole 8-byte blocks are put out, and up to 7 bytes wait in held_ for the next call. For
    // 13 bytes with more to come, 8 go out and 5 are held; if the 13 are the last, they are padded
    // to 16 and all go out.
    void encipher(const uint8_t* data, size_t n, bool last, std::vector<uint8_t>& out) override {
        // Without a new key the data passes straight through: nothing is held, and no padding is
        // added or stripped.
        if (!new_) {
            out.insert(out.end(), data, data + n);
            return;
        }
        held_.insert(held_.end(), data, data + n);
        size_t whole = held_.size() / 8 * 8;
        if (last && whole < held_.size()) {
            held_.resize(whole + 8, 0);
            whole += 8;
        }
        for (size_t i = 0; i < whole; i++) out.push_back(uint8_t(held_[i] ^ new_));
        // Only what was put out is removed; the rest has to stay at the front, ahead of the bytes
        // of the next call.
        held_.erase(held_.begin(), held_.begin() + long(whole));
    }
    bool encrypts() const override { return new_ != 0; }
    int entries = 0;

  private:
    uint8_t old_, new_;
    std::vector<uint8_t> held_;
};

class MaintenanceTest : public AddTest {
  protected:
    // Builds the archive the tests share: two .txt entries with b.dat between them, so that a mask
    // of *.txt leaves an unselected entry in the middle of a solid stream.
    void make(bool solid) {
        file("a.txt", text_data(30000, 1));
        file("b.dat", text_data(20000, 2));
        file("c.txt", text_data(25000, 3));
        ASSERT_EQ(add(MODE_COPY, arc, {"*"}, [solid](Settings& s) { s.solid = solid; }), 0);
    }
    // Resets the process state first, so an error code read after the operation belongs to that
    // operation. Without masks the request covers all entries. Questions are answered Yes in
    // advance; a test about a question must turn assume_yes off again.
    MaintenanceRequest request(std::vector<std::string> masks = {}) {
        reset_process_state();
        MaintenanceRequest r;
        r.archive = arc;
        r.settings = settings;
        r.settings.assume_yes = true;
        for (const std::string& m : masks) r.selection.masks.add(m);
        return r;
    }
    // The data run of every file as stored (read straight from the file).
    std::vector<Bytes> raw_runs() {
        Bytes all = koz_test::read_file(arc);
        std::vector<Bytes> out;
        for (const auto& b : read_back(arc).files()) {
            // The run begins 4 bytes after the block's position plus its stored size: position 20
            // and stored size 40 give 64. It is packed_size bytes long, so it includes any padding
            // added by enciphering.
            uint64_t start = b.position + b.stored_size + 4;
            out.emplace_back(all.begin() + long(start),
                             all.begin() + long(start + b.header.packed_size()));
        }
        return out;
    }
    void expect_extracts() {
        std::string out = extract(arc);
        EXPECT_TRUE(extract_ok);
        for (const char* n : {"a.txt", "b.dat", "c.txt"})
            EXPECT_EQ(blackbox::read_file(out + "/" + n), blackbox::read_file(src + "/" + n)) << n;
    }
    std::string arc = dir.file("arc.koz");
};

// The parameter tells whether the archive is solid.
class EncryptEntries : public MaintenanceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EncryptEntries, EnciphersSelectedRunsAndDecryptsBack) {
    make(GetParam());
    // The runs are kept before enciphering, as the expected result is computed from them.
    std::vector<Bytes> plain = raw_runs();
    XorCipher enc(0, 0x5A);
    encrypt_entries(request({"*.txt"}), &enc);
    ASSERT_EQ(error_code(), 0);
    EXPECT_EQ(enc.entries, GetParam() ? 3 : 2); // a solid archive decodes the other entry too
    auto files = read_back(arc).files();
    std::vector<Bytes> runs = raw_runs();
    ASSERT_EQ(files.size(), 3u);
    for (size_t i = 0; i < files.size(); i++) {
        bool selected = files[i].header.name() != "b.dat";
        EXPECT_EQ(files[i].header.has_flag(FILE_ENCRYPTED), selected) << i;
        Bytes want = plain[i];
        if (selected) {
            // Rounds up to whole blocks, so a run of 13 bytes becomes 16. The padding zeros are
            // enciphered as well and end up as 0x5A in the file.
            want.resize((want.size() + 7) / 8 * 8, 0);
            for (uint8_t& c : want) c ^= 0x5A;
        }
        EXPECT_TRUE(same_bytes(runs[i], want)) << i; // the compressed data itself is unchanged
    }

    // The keys swap roles: the old one deciphers and the new one is 0, so the flags must be
    // cleared. The cipher strips no padding itself, so the extraction below shows that the
    // decrypted archive is still usable.
    XorCipher dec(0x5A, 0);
    encrypt_entries(request(), &dec);
    ASSERT_EQ(error_code(), 0);
    for (const auto& f : read_back(arc).files()) EXPECT_FALSE(f.header.has_flag(FILE_ENCRYPTED));
    expect_extracts();
}

TEST_P(EncryptEntries, WrongPasswordChangesNothing) {
    make(GetParam());
    XorCipher enc(0, 0x5A);
    encrypt_entries(request(), &enc);
    ASSERT_EQ(error_code(), 0);
    Bytes before = koz_test::read_file(arc);
    rec.clear();
    // The old key does not match: data enciphered with 0x5A and deciphered with 0x33 is off by
    // 0x69 in each byte. The operation has to notice this before it replaces the archive.
    XorCipher wrong(0x33, 0x11);
    encrypt_entries(request(), &wrong);
    EXPECT_EQ(error_code(), ERR_BROKEN);
    EXPECT_TRUE(rec.has("error_box", "Encryption failed."));
    EXPECT_TRUE(same_bytes(koz_test::read_file(arc), before));
    EXPECT_TRUE(writer_test::temp_leftovers(temp).empty());
}

INSTANTIATE_TEST_SUITE_P(SolidAndNot, EncryptEntries, ::testing::Bool());

TEST_F(MaintenanceTest, EncryptWithoutCipherIsRefused) {
    make(false);
    Bytes before = koz_test::read_file(arc);
    encrypt_entries(request(), nullptr);
    EXPECT_EQ(error_code(), ERR_INVALID);
    EXPECT_TRUE(same_bytes(koz_test::read_file(arc), before));
}

TEST_F(MaintenanceTest, AuthenticityKeepsTheCommentAndVerifies) {
    make(true);
    // The answer is queued before the call, since add_main_comment asks for the text.
    rec.comment_answers = {std::string("kept comment")};
    add_main_comment(request());
    ASSERT_EQ(error_code(), 0);
    // Taken after the comment was added, so the comparison covers the comment too.
    Bytes before = koz_test::read_file(arc);
    add_authenticity(request(), "");
    EXPECT_TRUE(same_bytes(koz_test::read_file(arc), before)) << "no identity text: no change";

    add_authenticity(request(), "Jane Doe, Example Ltd.");
    ASSERT_EQ(error_code(), 0);
    ArchiveReader reader;
    ASSERT_TRUE(reader.open_archive(arc, true, false, false));
    EXPECT_TRUE(reader.properties().has_av);
    EXPECT_FALSE(reader.properties().av_broken);
    EXPECT_EQ(reader.properties().av_text, "Jane Doe, Example Ltd.");
    const auto& coded = reader.archive_comment();
    // The reader hands out the comment in its coded form, so it has to be expanded before it is
    // compared.
    EXPECT_EQ(expand_comment(coded.data(), coded.size()), "kept comment");
    reader.close_archive();
    expect_extracts();
    // An archive with a verifying text may still change.
    ArchiveProperties p;
    EXPECT_TRUE(check_modifiable(arc, p));
}

TEST_F(MaintenanceTest, CommentFromFileOrAsked) {
    Settings s = settings;
    std::string text;
    // From the file: at most 32767 bytes.
    ASSERT_TRUE(blackbox::write_file(src + "/long.txt", std::string(40000, 'x')));
    s.comment_file = src + "/long.txt";
    EXPECT_TRUE(get_comment(MSG_MAIN_COMMENT, s, text));
    // A text that is too long is cut, not refused: 40000 bytes become 32767, and the user is not
    // asked.
    EXPECT_EQ(text.size(), 32767u);
    EXPECT_EQ(rec.count("enter_comment"), 0u);
    // A file that cannot be read: asked instead.
    s.comment_file = src + "/missing.txt";
    // Two answers are queued: the typed text for the next call, and a cancel for the one after it.
    rec.comment_answers = {std::string("typed"), std::nullopt};
    EXPECT_TRUE(get_comment(MSG_MAIN_COMMENT, s, text));
    EXPECT_EQ(text, "typed");
    EXPECT_TRUE(rec.has("enter_comment", "Main comment"));
    // Cancelled: empty, ERR_INVALID.
    EXPECT_FALSE(get_comment(MSG_FILE_COMMENT, s, text));
    // The variable still held "typed" from the call before, so this shows that a cancel empties
    // it.
    EXPECT_EQ(text, "");
    EXPECT_EQ(error_code(), ERR_INVALID);
}

TEST_F(MaintenanceTest, CancelledMainCommentChangesNothing) {
    make(false);
    Bytes before = koz_test::read_file(arc);
    add_main_comment(request()); // no answer: cancelled
    EXPECT_EQ(error_code(), ERR_INVALID);
    EXPECT_TRUE(same_bytes(koz_test::read_file(arc), before));
}

TEST_F(MaintenanceTest, ProtectedEntriesAreConfirmed) {
    file("ro.txt", "read-only entry");
    // The mode is set before adding, so that the entry is stored as read-only; that is what makes
    // the delete ask.
    ASSERT_EQ(chmod((src + "/ro.txt").c_str(), 0444), 0);
    file("rw.txt", text_data(5000, 4));
    ASSERT_EQ(add(MODE_COPY, arc, {"*"}), 0);
    Bytes before = koz_test::read_file(arc);

    MaintenanceRequest r = request();
    // With assume_yes left on, the question would not reach the queued answers.
    r.settings.assume_yes = false;
    // Cancel gives up the whole delete: rw.txt, which needs no confirmation, stays as well.
    rec.query_answers = {ANSWER_CANCEL};
    EXPECT_EQ(delete_entries(r), 0u);
    EXPECT_EQ(error_code(), ERR_USER_BREAK);
    EXPECT_TRUE(same_bytes(koz_test::read_file(arc), before));

    // A new request also clears the user break left by the cancelled run.
    r = request();
    r.settings.assume_yes = false;
    // No spares only the entry asked about. Of the two selected entries rw.txt is deleted, hence
    // the count of 1.
    rec.query_answers = {ANSWER_NO};
    EXPECT_EQ(delete_entries(r), 1u);
    EXPECT_TRUE(rec.has("query", "is read-only, hidden or system-file."));
    EXPECT_EQ(names(arc), (std::vector<std::string>{"ro.txt"}));
}

} // namespace
