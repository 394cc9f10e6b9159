// The password cipher behind encrypt_entries (see password_entry_cipher.h).
#include "writer/password_entry_cipher.h"

#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"

PasswordEntryCipher::PasswordEntryCipher(const PasswordBuffer& extraction, bool use_without_asking,
                                         const PasswordBuffer& new_password) {
    old_.start_operation(extraction, use_without_asking);
    new_.set_up(new_password.text());
}

PasswordEntryCipher::~PasswordEntryCipher() {
    old_.end_operation();
    new_.wipe();
}

bool PasswordEntryCipher::begin_entry(const BlockHeader&, bool encrypted) {
    if (!old_.start_file(encrypted)) return false;
    sink_.start_file();
    return true;
}

void PasswordEntryCipher::encipher(const uint8_t* data, size_t n, bool last,
                                   std::vector<uint8_t>& out) {
    if (!new_.active()) {
        if (n) out.insert(out.end(), data, data + n);
        return;
    }
    collector_.out = &out;
    if (n) sink_.write(data, n);
    if (last) sink_.finish_file();
    collector_.out = nullptr;
}

bool PasswordEntryCipher::Collector::write(const uint8_t* data, size_t n) {
    out->insert(out->end(), data, data + n);
    return true;
}

namespace {

// The new password of the operation, asked twice so that a mistyped one cannot lock the
// entries away.
bool ask_new_password(PasswordBuffer& password) {
    for (;;) {
        if (!ask_password(password, message(MSG_ENTER_PASSWORD))) return false;
        PasswordBuffer again;
        if (!ask_password(again, message(MSG_REENTER_PASSWORD))) return false;
        if (again.text() == password.text()) return true;
        ui().error_box(message(MSG_PASSWORDS_DO_NOT_MATCH), message(MSG_TRY_AGAIN));
    }
}

} // namespace

void encrypt_entries(const MaintenanceRequest& request) {
    ArchiveProperties properties;
    if (!check_modifiable(request.archive, properties)) return;
    MaintenanceRequest work = request;
    // The rewrite goes into one archive: no volume is split off.
    work.settings.volume_size = VOLUME_NONE;
    PasswordBuffer password = work.settings.password;
    bool without_asking = work.settings.use_current_password || work.settings.assume_yes;
    // Entries already encrypted ask "Use current password?" unless told not to: No there
    // takes their old password, so the question also changes an archive's password.
    if (password.text().empty() && !ask_new_password(password)) return;
    PasswordEntryCipher cipher(password, without_asking, password);
    work.settings.password.clear();
    encrypt_entries(work, &cipher);
}
