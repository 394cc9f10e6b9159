// A password of at most 56 characters in a fixed buffer that is wiped whenever its text is
// replaced and when the holder ends, so copies of settings leave no password behind in freed
// memory. It is never shown, logged or saved.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The warning shown when a password given on a command line is longer than the cipher takes.
inline constexpr const char* PASSWORD_CUT_WARNING =
    "Warning: the password is longer than 56 characters; only its first 56 are used.";

class PasswordBuffer {
  public:
    static constexpr size_t MAX_LENGTH = 56;

    PasswordBuffer() = default;
    PasswordBuffer(const PasswordBuffer& other) { *this = other; }
    PasswordBuffer& operator=(const PasswordBuffer& other);
    ~PasswordBuffer() { clear(); }

    // Stores `text`, cut to MAX_LENGTH characters; an empty text is a given, empty password.
    // True when the text was longer and has been cut.
    bool set(std::string_view text);
    // Wipes the text and forgets that a password was given.
    void clear();
    bool given() const { return given_; }
    std::string_view text() const { return std::string_view(text_, length_); }

  private:
    char text_[MAX_LENGTH + 1] = {};
    size_t length_ = 0;
    bool given_ = false;
};

// Overwrites every byte a string holds (its whole capacity) and empties it: for the transient
// copies a typed password passes through.
void wipe_string(std::string& text);

// Overwrites the text of every "-p<password>" argument in the process's own argument vector
// with NUL bytes (after the program has copied the arguments), so that the password does not
// stay visible to other users in the process list. "-p" itself stays.
void hide_password_arguments(int argc, char** argv);

// After the arguments have been parsed: overwrites the text of every "-p<password>" argument
// of a copied argument list, which keeps "-p" (the same arguments hide_password_arguments
// wipes in the process's own vector).
void wipe_password_arguments(std::vector<std::string>& args);

// The same for the blank-separated words of a switch variable's copy (KOZ, DEKOZ): every
// "-p<password>" word keeps "-p".
void wipe_password_words(std::string& words);
