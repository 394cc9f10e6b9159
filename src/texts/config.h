// The configuration file "KOZ.CFG" in the program directory: reading it into the settings
// record at start-up and writing the whole setup back (Save Setup).
//
// Reading blanks out comments (";" to the end of the line) and section headers ("[" to "]"),
// then looks every key up from the start of the text as a case-insensitive substring; the
// first occurrence counts, and it must be followed by a run of blanks holding an "=". Values
// end at a blank or line end and are normalised per key (clamped levels, dictionary sizes,
// volume sizes, an existing temporary directory, the v2.0 technique OR). The F3 and Enter
// lists take every "key = masks, command" line in file order, at most 16 each.
//
// Writing formats 37 fixed lines and the external program definitions, joined by CR LF with
// no final CR LF, into a temporary file beside KOZ.CFG that is renamed over it, so a failed
// save keeps the previous file. The password is never part of the file.
#pragma once

#include "texts/settings.h"

#include <string>

// Resolves an SFX module name ("default" or a module file) and yields its description;
// false when the name does not resolve. The SFX module table installs the full resolver;
// until then only "default" resolves.
using SfxModuleResolver = bool (*)(const std::string& name, std::string& description);
void set_sfx_module_resolver(SfxModuleResolver resolver);
bool resolve_sfx_module(const std::string& name, std::string& description);

// Applies the text of a configuration file to `s` (which holds the defaults or earlier
// values): every key absent from the text keeps its value, the external program lists are
// emptied first and refilled from the text.
void apply_setup_text(const std::string& text, Settings& s);

// The exact bytes Save Setup writes for `s`.
std::string format_setup_text(const Settings& s);

// Path of the configuration file in `program_dir`: "KOZ.CFG", or an existing file whose name
// differs from it only in case.
std::string setup_file_path(const std::string& program_dir);

// Start-up: defaults, then the configuration file of `program_dir` when it can be read.
// Missing or unreadable files leave the defaults without a message.
void load_setup(Settings& s, const std::string& program_dir);
void load_setup(); // the process-wide settings and startup_state().program_dir

// Writes `s` to the configuration file of `program_dir` and reports the outcome through the
// interaction interface ("Setup" / "Succesfully saved setup in" or the error box "Error while
// saving setup at"). Returns success.
bool save_setup(const Settings& s, const std::string& program_dir);
bool save_setup(); // the process-wide settings and startup_state().program_dir
