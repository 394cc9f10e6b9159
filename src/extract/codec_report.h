// Telling the user why the codec stopped: the codec returns its failures as values
// (CodecError), and the extraction engine and the add pipeline report them here, in the
// programs' own texts and with the process-wide error code.
#pragma once

#include "codec/decode/codec_error.h"

// Shows the message for `error` and sets its error code; nothing for CODEC_OK. Returns
// whether there was an error.
//   CODEC_NO_MEMORY            error box "Not enough memory to perform operation." / "Select
//                              smaller dictionary size and try again.", ERR_MEMORY
//   CODEC_DICTIONARY_TOO_LARGE box titled with ui().operation_title: "Not enough memory or
//                              dictionary of archive too large." / "Reduce compression
//                              dictionary size. Then try again.", ERR_MEMORY
//   CODEC_UNKNOWN_METHOD       error box "File compressed with unknown method." /
//                              "Decompression not possible.", ERR_INVALID
bool report_codec_error(CodecError error);

// The unknown-method box alone, without an error code: the extraction engine reports such a
// file and goes on with the next one, setting the code once the walk is over.
void show_unknown_method();
