// A password of at most 56 characters in a fixed buffer that is wiped whenever its text is
// replaced and when the holder ends, so copies of settings leave no password behind in freed
// memory. It is never shown, logged or saved.
#pragma once

#include <cstddef>
#include <string_view>

class PasswordBuffer {
  public:
    static constexpr size_t MAX_LENGTH = 56;

    PasswordBuffer() = default;
    PasswordBuffer(const PasswordBuffer& other) { *this = other; }
    PasswordBuffer& operator=(const PasswordBuffer& other);
    ~PasswordBuffer() { clear(); }

    // Stores `text`, cut to MAX_LENGTH characters; an empty text is a given, empty password.
    void set(std::string_view text);
    // Wipes the text and forgets that a password was given.
    void clear();
    bool given() const { return given_; }
    std::string_view text() const { return std::string_view(text_, length_); }

  private:
    char text_[MAX_LENGTH + 1] = {};
    size_t length_ = 0;
    bool given_ = false;
};
