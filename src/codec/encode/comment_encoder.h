// Encoding of archive and file comments: 15 bits of text length, one code-length set for the
// 284-symbol alphabet, then the symbols (literals, and matches of 2..16 bytes whose source is
// predicted from the sum of the two bytes before each symbol start), filled to
// (bits / 32 + 2) words. The decoder (expand_comment) mirrors the prediction table exactly.
#pragma once

#include "codec/decode/comment_decoder.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Codes the text up to its first zero byte (at most COMMENT_TEXT_MAX bytes are taken).
// An empty text gives no bytes. Symbols that would bring the coded bits to
// COMMENT_BIT_LIMIT are left out; the length still announces the whole text.
std::vector<uint8_t> compress_comment(std::string_view text);
