// Command s: an ordinary archive becomes a self-extracting one (x.koz -> x.exe).
#pragma once

#include "texts/settings.h"

#include <functional>
#include <string>

// Converts the archive at `path` (system form) with the module of `settings` ("default" when
// none is set). Refusals (already self-extracting, multi-volume, not modifiable, the ".exe"
// exists, a module that fails its check) come before anything is written. The new file is
// written beside the archive under a temporary name and given the ".exe" name without
// replacing a file that appeared meanwhile (unless the user agrees); only then is the old
// name removed. True when the ".exe" is in place; `exe` gets its name.
// `before_rename` (tests) runs once the copy is complete, just before it gets its name.
bool convert_to_sfx(const std::string& path, const Settings& settings, std::string& exe,
                    const std::function<void()>& before_rename = {});
