// The password holder of the extractor's settings: a fixed buffer that is wiped whenever its
// text is replaced or the holder ends, so no copy of a password outlives its use.
#include "frontend/dekoz_settings.h"

#include <cstring>
#include <string.h>

Password::Password(const Password& other) {
    *this = other;
}

Password& Password::operator=(const Password& other) {
    if (this != &other) {
        explicit_bzero(text_, sizeof text_);
        std::memcpy(text_, other.text_, sizeof text_);
        length_ = other.length_;
        given_ = other.given_;
    }
    return *this;
}

Password::~Password() {
    explicit_bzero(text_, sizeof text_);
}

void Password::set(std::string_view text) {
    explicit_bzero(text_, sizeof text_);
    length_ = text.size() < MAX_LENGTH ? text.size() : MAX_LENGTH;
    std::memcpy(text_, text.data(), length_);
    given_ = true;
}

void Password::clear() {
    explicit_bzero(text_, sizeof text_);
    length_ = 0;
    given_ = false;
}
