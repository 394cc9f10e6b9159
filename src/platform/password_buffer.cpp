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

bool PasswordBuffer::set(std::string_view text) {
    explicit_bzero(text_, sizeof text_);
    length_ = text.size() < MAX_LENGTH ? text.size() : MAX_LENGTH;
    std::memcpy(text_, text.data(), length_);
    given_ = true;
    return text.size() > MAX_LENGTH;
}

void PasswordBuffer::clear() {
    explicit_bzero(text_, sizeof text_);
    length_ = 0;
    given_ = false;
}

void wipe_string(std::string& text) {
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

void hide_password_arguments(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        char* a = argv[i];
        if (a && a[0] == '-' && (a[1] == 'p' || a[1] == 'P') && a[2] != '\0')
            explicit_bzero(a + 2, std::strlen(a + 2));
    }
}
