// Codec failures as the user sees them: each CodecError gives its box with the programs' texts
// and its error code; CODEC_OK shows nothing.
#include "extract/codec_report.h"

#include "fixtures/recording_interaction.h"
#include "platform/process_state.h"

#include <gtest/gtest.h>

// Feeds codec errors to report_codec_error and reads back, through a recording user interface, the
// box it showed and the process error code it left. Each error must return true with exactly one
// box; CODEC_OK must return false, show nothing and leave the code at 0. Each step runs in a
// RecordingScope of its own, so that calls and codes don't mix.
TEST(CodecReport, EachErrorShowsItsBoxAndSetsItsCode) {
    struct Case {
        CodecError error;
        const char* kind;
        const char* title;
        const char* line1;
        const char* line2;
        int code;
    };
    const Case cases[] = {
        {CODEC_NO_MEMORY, "error_box", "Error", "Not enough memory to perform operation.",
         "Select smaller dictionary size and try again.", ERR_MEMORY},
        {CODEC_DICTIONARY_TOO_LARGE, "message_box", "Extract",
         "Not enough memory or dictionary of archive too large.",
         "Reduce compression dictionary size. Then try again.", ERR_MEMORY},
        {CODEC_UNKNOWN_METHOD, "error_box", "Error", "File compressed with unknown method.",
         "Decompression not possible.", ERR_INVALID},
    };
    for (const Case& c : cases) {
        RecordingScope scope;
        // The dictionary row expects this text as its box title, while the error_box rows expect
        // the fixed title "Error".
        scope.ui.operation_title = "Extract";
        EXPECT_TRUE(report_codec_error(c.error)) << c.line1;
        ASSERT_EQ(scope.ui.box_calls().size(), 1u) << c.line1;
        const RecordedCall box = scope.ui.box_calls()[0];
        EXPECT_EQ(box.kind, c.kind);
        EXPECT_EQ(box.title, c.title);
        EXPECT_EQ(box.line1, c.line1);
        EXPECT_EQ(box.line2, c.line2);
        EXPECT_EQ(error_code(), c.code) << c.line1;
    }
    RecordingScope scope;
    EXPECT_FALSE(report_codec_error(CODEC_OK));
    EXPECT_TRUE(scope.ui.calls.empty());
    EXPECT_EQ(error_code(), 0);
}
