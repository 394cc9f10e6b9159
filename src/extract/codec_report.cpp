// The user's view of a codec failure.
#include "extract/codec_report.h"

#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"

// Maps a codec failure value to a message box and a process-wide error code, with the
// unknown-method box callable without the code.
void show_unknown_method() {
    ui().error_box(message(MSG_UNKNOWN_METHOD), message(MSG_DECOMPRESSION_NOT_POSSIBLE));
}

bool report_codec_error(CodecError error) {
    switch (error) {
    case CODEC_OK:
        return false;
    case CODEC_NO_MEMORY:
        ui().error_box(message(MSG_NO_MEMORY), message(MSG_SELECT_SMALLER_DICTIONARY));
        set_error(ERR_MEMORY);
        return true;
    case CODEC_DICTIONARY_TOO_LARGE:
        // ExtractionEngine::run sets this title before it opens the decoder.
        ui().message_box(ui().operation_title, message(MSG_DICTIONARY_TOO_LARGE),
                         message(MSG_REDUCE_DICTIONARY));
        set_error(ERR_MEMORY);
        return true;
    case CODEC_UNKNOWN_METHOD:
        show_unknown_method();
        set_error(ERR_INVALID);
        return true;
    }
    // A value outside the cases above gets the same answer as CODEC_OK.
    return false;
}
