// The test after a change (-t): every file of the saved archive is decoded and its CRC checked,
// nothing is written.
#pragma once

#include "platform/password_buffer.h"

#include <string>

// True when every file of the archive at `path` decodes with a matching CRC. With `password`,
// encrypted files are tested with it without asking (the files were just enciphered with it).
bool test_saved_archive(const std::string& path, bool assume_yes,
                        const PasswordBuffer* password = nullptr);
