// The password cipher as the data-run transform of encrypting entries afterwards.
//
// An entry that is already encrypted is deciphered with the extraction password: the reading
// side's password dialogue (FilePassword) makes sure one is there before each encrypted entry
// ("Found encrypted file." / "Use current password?", or the question for a password when none
// is set). Every entry is enciphered again with the new password through the add pipeline's
// EncryptingSink: whole blocks in chained mode, restarted for every entry, the last part block
// padded with zeros only where the run ends. An empty new password leaves the runs in the
// clear (the entries lose FILE_ENCRYPTED). Both keys are wiped when the adapter goes.
#pragma once

#include "cipher/password_cipher.h"
#include "codec/encode/bit_writer.h"
#include "extract/file_password.h"
#include "platform/password_buffer.h"
#include "writer/archive_maintenance.h"
#include "writer/encrypting_sink.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class PasswordEntryCipher : public EntryCipher {
  public:
    // `extraction`: the password for entries already encrypted, used without asking when
    // `use_without_asking` (-p, -y, "Use current password"); `new_password`: the password of
    // the rewritten runs (empty: deciphered runs stay in the clear).
    PasswordEntryCipher(const PasswordBuffer& extraction, bool use_without_asking,
                        const PasswordBuffer& new_password);
    ~PasswordEntryCipher() override;

    bool begin_entry(const BlockHeader& header, bool encrypted) override;
    void decipher(uint8_t* data, size_t n) override { old_.decipher(data, n); }
    void encipher(const uint8_t* data, size_t n, bool last, std::vector<uint8_t>& out) override;
    bool encrypts() const override { return new_.active(); }

  private:
    // Appends what the EncryptingSink passes on to the vector of the current call.
    class Collector : public EncodedSink {
      public:
        bool write(const uint8_t* data, size_t n) override;
        std::vector<uint8_t>* out = nullptr;
    };

    FilePassword old_;
    PasswordCipher new_;
    Collector collector_;
    EncryptingSink sink_{collector_, new_};
};

// Encrypt (the shell's file option "Encrypt") with the password cipher: check_modifiable
// first; the operation's new password is the settings' password, asked for when none is set
// (the masked input line "Password" / "Enter password.", then "Reenter password." — two
// different entries: "Passwords do not match." / "Try again." and asked again; an empty entry
// is refused, Escape is a user break); entries already encrypted are deciphered with the same
// password unless the user gives another one in the dialogue. Then encrypt_entries.
void encrypt_entries(const MaintenanceRequest& request);
