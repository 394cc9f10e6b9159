// The reading side's password dialogue and key (see file_password.h).
#include "extract/file_password.h"

#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"

#include <string>

namespace {

// Longest password the dialogue's input line takes.
constexpr size_t PASSWORD_INPUT_WIDTH = 50;

} // namespace

void FilePassword::start_operation(const PasswordBuffer& password, bool use_without_asking) {
    // Clearing first also resets set_up_; left true, use() would go on deciphering with the key of
    // the previous password.
    end_operation();
    password_ = password;
    without_asking_ = use_without_asking;
}

void FilePassword::end_operation() {
    password_.clear();
    cipher_.wipe();
    set_up_ = false;
    without_asking_ = false;
}

bool ask_password(PasswordBuffer& out, std::string_view prompt) {
    // `text` is declared inside the loop, so each new try starts from an empty line; `out` is not
    // touched until a non-empty entry arrives.
    for (;;) {
        std::string text;
        bool entered =
            ui().input_line(text, PASSWORD_INPUT_WIDTH, message(MSG_PASSWORD_TITLE), prompt, true);
        if (!entered) {
            wipe_string(text);
            // Escape; a time-out or the end of the input has set its own code.
            if (!has_error()) set_error(ERR_USER_BREAK);
            return false;
        }
        if (!text.empty()) {
            out.set(text);
            wipe_string(text);
            return true;
        }
        // An empty password would leave the data in the clear: asked again.
    }
}

bool FilePassword::ask_new_password() {
    if (!ask_password(password_, message(MSG_ENTER_PASSWORD))) return false;
    // The cipher still holds the old password's key; dropping the flag makes use() derive a new
    // one. When the dialogue fails, the old password and its key both stay valid together.
    set_up_ = false;
    return true;
}

bool FilePassword::use(bool encrypted) {
    // The key is derived once per password, at the first encrypted file that needs it, and then
    // reused; only the chain restarts for each file.
    if (encrypted && !set_up_) {
        cipher_.set_up(password_.text());
        set_up_ = true;
    }
    cipher_.start_file();
    return true;
}

bool FilePassword::start_file(bool encrypted) {
    if (!encrypted) return use(false);
    if (!password_.text().empty()) {
        if (without_asking_) return use(true);
        int answer = ui().query(message(MSG_EXTRACT_TITLE), message(MSG_FOUND_ENCRYPTED),
                                message(MSG_USE_CURRENT_PASSWORD));
        if (answer == ANSWER_ALWAYS) without_asking_ = true;
        if (answer == ANSWER_YES || answer == ANSWER_ALWAYS) return use(true);
        // without_asking_ stays false here, so the next encrypted file asks again, now about the
        // password just entered. A failed entry skips use(), leaving its error pending.
        if (answer == ANSWER_NO) return ask_new_password() && use(true);
        // Any other answer ends here; an error code that is already set is kept rather than
        // overwritten.
        if (!has_error()) set_error(ERR_USER_BREAK);
        return false;
    }
    ui().message_box(message(MSG_EXTRACT_TITLE), message(MSG_ENCRYPTED_NO_PASSWORD),
                     message(MSG_ENTER_PASSWORD));
    return ask_new_password() && use(true);
}
