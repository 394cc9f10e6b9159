// The wiped password buffer shared by both programs' settings.
#include "platform/password_buffer.h"

#include <cstring>
#include <string.h>

PasswordBuffer& PasswordBuffer::operator=(const PasswordBuffer& other) {
    if (this != &other) {
        explicit_bzero(text_, sizeof text_);
        std::memcpy(text_, other.text_, sizeof text_);
        length_ = other.length_;
        given_ = other.given_;
    }
    return *this;
}

void PasswordBuffer::set(std::string_view text) {
    explicit_bzero(text_, sizeof text_);
    length_ = text.size() < MAX_LENGTH ? text.size() : MAX_LENGTH;
    std::memcpy(text_, text.data(), length_);
    given_ = true;
}

void PasswordBuffer::clear() {
    explicit_bzero(text_, sizeof text_);
    length_ = 0;
    given_ = false;
}
