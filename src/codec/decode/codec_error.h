// What can stop the codec, as a value. The codec never talks to the user: a failing call
// records one of these, and the caller (the extraction engine, the add pipeline) tells the
// user and sets the process-wide error code.
#pragma once

#include <cstdint>

enum CodecError : uint8_t {
    CODEC_OK = 0,
    CODEC_NO_MEMORY = 1,            // not even the smallest window or tables could be had
    CODEC_DICTIONARY_TOO_LARGE = 2, // a file's dictionary is larger than the open ring
    CODEC_UNKNOWN_METHOD = 3,       // an unknown technique, or a block mode not decodable here
};
