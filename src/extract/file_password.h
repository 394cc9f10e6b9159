// The password of a reading operation (extract, test, the solid catch-up) and its dialogue.
// It deciphers the data runs of encrypted files for the reader and, before each encrypted
// file, makes sure a key is there:
//   - a password given on the command line, an earlier "Always", assume-yes (-y) and the
//     "use current password" option use the current password without asking;
//   - otherwise, with a password set: "Found encrypted file." / "Use current password?" —
//     Yes uses it for this file, Always for the rest of the operation, No asks for a new one,
//     Cancel is a user break;
//   - with no password: "Found encrypted file. No password specified." / "Enter password.",
//     then the masked input line "Password" / "Enter password." (at most 50 characters).
// An empty entry is refused and asked again; Escape is a user break. A password entered in
// the dialogue replaces the current one for the rest of the operation. The key and every
// copy of the password are wiped when the operation ends (end_operation, or the destructor).
#pragma once

#include "cipher/password_cipher.h"
#include "format/reader.h"
#include "platform/password_buffer.h"

#include <string_view>

// The masked input line "Password" / `prompt` (at most 50 characters), asked again while the
// entry is empty. False on Escape (ERR_USER_BREAK) or a time-out / end of input (its own
// code); on success `out` holds the entry. The typed text is wiped.
bool ask_password(PasswordBuffer& out, std::string_view prompt);

class FilePassword : public DataDecipher {
  public:
    // The current password of the operation and whether it is used without asking.
    void start_operation(const PasswordBuffer& password, bool use_without_asking);
    void end_operation();
    ~FilePassword() override { end_operation(); }

    // Before every file's data run: restarts the chain; for an encrypted file runs the
    // dialogue and sets up the key. False on a user break or a failed input (error pending).
    bool start_file(bool encrypted);

    size_t block_size() const override { return CIPHER_BLOCK; }
    void decipher(uint8_t* data, size_t n) override { cipher_.decrypt(data, n); }

  private:
    bool ask_new_password();
    bool use(bool encrypted);

    PasswordBuffer password_;
    bool without_asking_ = false;
    bool set_up_ = false; // the cipher holds the key of password_
    PasswordCipher cipher_;
};
