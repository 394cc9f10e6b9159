// Encrypting entries afterwards with the password cipher: archives made by the add pipeline,
// rewritten by encrypt_entries, read back by the real extractor (dekoz) and by the reader.
#include "add_test_support.h"
#include "cipher/password_cipher.h"
#include "writer/archive_writer.h"
#include "writer/password_entry_cipher.h"

#include <gtest/gtest.h>

namespace {

using add_test::AddTest;
using add_test::text_data;
using koz_test::Bytes;
using writer_test::read_back;
using writer_test::same_bytes;

const std::string kDekoz = KOZ_BINARY_DIR "/dekoz";
const std::vector<std::string> kFiles = {"a.txt", "b.dat", "c.txt", "odd.txt", "empty.txt"};

struct Layout {
    bool solid;
    int level; // 0: every entry stored
};

class EncryptEntriesWithPassword : public AddTest, public ::testing::WithParamInterface<Layout> {
  protected:
    void SetUp() override {
        AddTest::SetUp();
        file("a.txt", text_data(30000, 1));
        file("b.dat", text_data(20000, 2));
        file("c.txt", text_data(25000, 3));
        file("odd.txt", "13 bytes long"); // a run that is no whole number of cipher blocks
        file("empty.txt", "");
        Layout l = GetParam();
        ASSERT_EQ(add(MODE_COPY, arc, {"*"},
                      [l](Settings& s) {
                          s.solid = l.solid;
                          s.level = l.level;
                      }),
                  0);
        plain_runs = runs();
    }
    MaintenanceRequest request(const std::string& password, std::vector<std::string> masks = {}) {
        reset_process_state();
        MaintenanceRequest r;
        r.archive = arc;
        r.settings = settings;
        if (!password.empty()) {
            r.settings.password.set(password);
            r.settings.use_current_password = true; // as -p sets it
        }
        for (const std::string& m : masks) r.selection.masks.add(m);
        return r;
    }
    // The data run of every file header as stored, by name.
    std::map<std::string, Bytes> runs() {
        Bytes all = koz_test::read_file(arc);
        std::map<std::string, Bytes> out;
        for (const auto& b : read_back(arc).files()) {
            uint64_t start = b.position + b.stored_size + 4;
            out[std::string(b.header.name())] = Bytes(
                all.begin() + long(start), all.begin() + long(start + b.header.packed_size()));
        }
        return out;
    }
    std::map<std::string, bool> encrypted_flags() {
        std::map<std::string, bool> out;
        for (const auto& b : read_back(arc).files())
            out[std::string(b.header.name())] = b.header.has_flag(FILE_ENCRYPTED);
        return out;
    }
    // Every file extracted by dekoz (with `args` before the archive) equals its source.
    void expect_dekoz_extracts(std::vector<std::string> args) {
        std::string out = dir.file("dekoz_out");
        blackbox::remove_tree(out);
        mkdir(out.c_str(), 0755);
        blackbox::RunOptions o;
        o.args = {"x"};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.args.push_back(arc);
        o.cwd = out;
        blackbox::RunResult r = blackbox::run_program(kDekoz, o);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        for (const std::string& n : kFiles)
            EXPECT_EQ(blackbox::read_file(out + "/" + n), blackbox::read_file(src + "/" + n)) << n;
    }

    std::string arc = dir.file("arc.koz");
    std::map<std::string, Bytes> plain_runs;
};

// The deciphered run of `run` with `password`.
Bytes deciphered(Bytes run, const std::string& password) {
    PasswordCipher c;
    c.set_up(password);
    c.decrypt(run.data(), run.size());
    return run;
}

TEST_P(EncryptEntriesWithPassword, EncipheredAfterwardsDekozExtractsAndDecryptedBack) {
    // Only the *.txt entries: in a solid archive b.dat stays in the clear between enciphered
    // neighbours, and the chain of the solid stream still decodes across it.
    encrypt_entries(request("secret"), nullptr); // no cipher: refused, nothing changes
    EXPECT_EQ(error_code(), ERR_INVALID);
    reset_process_state();
    EXPECT_EQ(runs(), plain_runs);

    encrypt_entries(request("secret", {"*.txt"}));
    ASSERT_EQ(error_code(), 0);
    EXPECT_EQ(encrypted_flags(), (std::map<std::string, bool>{{"a.txt", true},
                                                              {"b.dat", false},
                                                              {"c.txt", true},
                                                              {"odd.txt", true},
                                                              {"empty.txt", false}}));
    std::map<std::string, Bytes> now = runs();
    for (const auto& [name, plain] : plain_runs) {
        if (name == "b.dat" || name == "empty.txt") {
            EXPECT_EQ(now[name], plain) << name;
            continue;
        }
        // Only the encryption changed: the compressed data comes back padded to whole blocks.
        Bytes want = plain;
        want.resize(round_to_block(want.size()), 0);
        EXPECT_EQ(now[name].size(), want.size()) << name;
        EXPECT_TRUE(same_bytes(deciphered(now[name], "secret"), want)) << name;
        EXPECT_NE(now[name], want) << name;
    }
    expect_dekoz_extracts({"-psecret"});

    // A wrong password: the CRC check fails with the hint (one file: each error pauses).
    std::string out = dir.file("wrong_out");
    mkdir(out.c_str(), 0755);
    blackbox::RunOptions o;
    o.args = {"x", "-pwrong", arc, "c.txt"};
    o.cwd = out;
    blackbox::RunResult r = blackbox::run_program(kDekoz, o);
    EXPECT_EQ(r.exit_code, 9) << r.out << r.err;
    EXPECT_EQ(blackbox::count_of(r.out + r.err, "Password might be incorrect."), 1u)
        << r.out << r.err;
    EXPECT_FALSE(blackbox::file_exists(out + "/c.txt"));

    // Decrypting: an empty new password clears the flag and leaves the runs in the clear.
    PasswordBuffer old_password, none;
    old_password.set("secret");
    PasswordEntryCipher decrypt(old_password, true, none);
    encrypt_entries(request(""), &decrypt);
    ASSERT_EQ(error_code(), 0);
    for (const auto& [name, flag] : encrypted_flags()) EXPECT_FALSE(flag) << name;
    expect_dekoz_extracts({});
}

TEST_P(EncryptEntriesWithPassword, WrongOldPasswordRollsBackAndTheDialogueChangesIt) {
    encrypt_entries(request("one"));
    ASSERT_EQ(error_code(), 0);
    Bytes before = koz_test::read_file(arc);

    // -ptwo for entries enciphered with "one": every CRC fails, nothing changes.
    encrypt_entries(request("two"));
    EXPECT_EQ(error_code(), ERR_BROKEN);
    EXPECT_TRUE(rec.has("error_box", "CRC-check error. Password might be incorrect."));
    EXPECT_TRUE(rec.has("error_box", "Encryption failed."));
    EXPECT_TRUE(same_bytes(koz_test::read_file(arc), before));
    EXPECT_TRUE(writer_test::temp_leftovers(temp).empty());

    // Without "use current password" each enciphered entry asks; No takes the old password
    // (the new one stays "two"), Always keeps it for the rest.
    MaintenanceRequest r = request("two");
    r.settings.use_current_password = false;
    rec.clear();
    rec.query_answers = {ANSWER_NO, ANSWER_ALWAYS};
    rec.input_answers = {std::string("one")};
    encrypt_entries(r);
    ASSERT_EQ(error_code(), 0);
    EXPECT_TRUE(rec.has("query", "Found encrypted file."));
    EXPECT_TRUE(rec.query_answers.empty());
    expect_dekoz_extracts({"-ptwo"});
}

TEST_P(EncryptEntriesWithPassword, PasswordAskedWhenNoneIsSet) {
    // Escape: a user break before anything is opened for writing.
    Bytes before = koz_test::read_file(arc);
    rec.input_answers = {std::nullopt};
    encrypt_entries(request(""));
    EXPECT_EQ(error_code(), ERR_USER_BREAK);
    EXPECT_TRUE(same_bytes(koz_test::read_file(arc), before));

    // An empty entry is refused; two different entries are asked again.
    rec.clear();
    rec.input_answers = {std::string(""), std::string("pw"), std::string("px"), std::string("pw"),
                         std::string("pw")};
    encrypt_entries(request(""));
    ASSERT_EQ(error_code(), 0);
    EXPECT_TRUE(rec.input_answers.empty());
    EXPECT_TRUE(rec.has("input_line", "Reenter password."));
    EXPECT_TRUE(rec.has("error_box", "Passwords do not match."));
    expect_dekoz_extracts({"-ppw"});
}

INSTANTIATE_TEST_SUITE_P(Layouts, EncryptEntriesWithPassword,
                         ::testing::Values(Layout{false, 3}, Layout{true, 3}, Layout{true, 0},
                                           Layout{false, 0}),
                         [](const auto& info) {
                             return std::string(info.param.solid ? "Solid" : "NotSolid") +
                                    (info.param.level ? "Compressed" : "Stored");
                         });

// A multi-volume archive is refused before the password question, and not touched.
class EncryptEntriesRefusal : public AddTest {};

TEST_F(EncryptEntriesRefusal, VolumesAreRefused) {
    file("a.txt", text_data(3000, 1));
    std::string arc = dir.file("vol.koz");
    ASSERT_EQ(add(MODE_COPY, arc, {"*"}), 0);
    {
        ArchiveWriter w(WriterOptions{});
        ASSERT_TRUE(w.set_main_flags(arc, MAIN_MULTIVOLUME, true));
    }
    Bytes before = koz_test::read_file(arc);
    reset_process_state();
    MaintenanceRequest r;
    r.archive = arc;
    r.settings = settings;
    encrypt_entries(r);
    EXPECT_EQ(error_code(), ERR_INVALID);
    EXPECT_TRUE(rec.has("error_box", "Modify of volumes impossible."));
    EXPECT_FALSE(rec.has("input_line", "Enter password."));
    EXPECT_TRUE(same_bytes(koz_test::read_file(arc), before));
}

} // namespace
