// The volume splitter of a new archive (see volumes.h).
//
// Room left: v = the current volume's length (file plus write buffer); r = the room kept for
// the volume's recovery record when the archive gets one (two bytes per sector, the parity
// and 64 bytes of header, computed for a whole volume); room = size - v - r, with "detect"
// free space - r - 2048, the free space taken when the volume was started and counted down
// as it grows; never less than what brings the volume to 65600 bytes.
#include "writer/volumes.h"

#include "format/reader.h"
#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"
#include "texts/settings.h"
#include "writer/recovery_record.h"

#include <algorithm>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr size_t NAME_WIDTH_QUESTION = 26;
constexpr size_t NAME_WIDTH_BOX = 40;
constexpr uint64_t DETECT_MARGIN = 2048;
constexpr uint64_t RECOVERY_HEADER_ROOM = 64;

std::string shown(const std::string& name, size_t width) {
    return shorten_name(visible_name(name), width);
}

} // namespace

VolumeWriter::VolumeWriter(int64_t volume_size, bool assume_yes, bool sfx)
    : size_(volume_size), always_(assume_yes), replace_existing_(assume_yes), sfx_(sfx) {}

int64_t VolumeWriter::free_space(const std::string& path) const {
    if (free_space_hook) {
        int64_t n = free_space_hook(path);
        if (n >= 0) return n;
    }
    std::string dir = path;
    size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash + 1);
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) != 0) return 0;
    return int64_t(uint64_t(fs.f_bavail) * fs.f_frsize);
}

uint64_t VolumeWriter::recovery_reserve(const ArchiveWriter& w, uint64_t volume_size) const {
    if (!w.has_recovery_record() || volume_size == 0) return 0;
    // The record type is decided when it is written; keep room for the larger of the two.
    uint64_t reserve = 0;
    for (bool type5 : {false, true}) {
        RecoveryLayout l = recovery_layout(volume_size, type5);
        uint64_t slot = l.slots ? l.parity_size / l.slots : 0;
        if (slot == 0) continue;
        reserve =
            std::max(reserve, (volume_size / slot) * 2 + l.parity_size + RECOVERY_HEADER_ROOM);
    }
    return reserve;
}

uint64_t VolumeWriter::room_in_volume(const ArchiveWriter& w) {
    if (size_ == VOLUME_NONE) return UINT64_MAX;
    uint64_t v = w.position();
    if (current_.empty()) current_ = w.archive_path();
    int64_t room;
    if (size_ == VOLUME_DETECT) {
        if (sampled_volume_ != volumes_started_ || v < length_at_start_) {
            sampled_volume_ = volumes_started_;
            free_at_start_ = free_space(current_);
            length_at_start_ = v;
        }
        int64_t free_now = free_at_start_ - int64_t(v - length_at_start_);
        uint64_t whole = v + uint64_t(std::max<int64_t>(free_now, 0));
        room = free_now - int64_t(recovery_reserve(w, whole)) - int64_t(DETECT_MARGIN);
    } else {
        uint64_t size = uint64_t(size_);
        room = int64_t(size) - int64_t(v) - int64_t(recovery_reserve(w, size));
    }
    // A volume never ends below the minimum size, counted behind the SFX module of the first
    // volume (a module larger than the volume size still leaves the minimum for the archive).
    uint64_t module = first_volume_ ? std::min<uint64_t>(w.options().sfx_module.size(), v) : 0;
    uint64_t own = v - module;
    if (int64_t(own) + room < int64_t(MINIMUM_VOLUME_SIZE))
        room = own < MINIMUM_VOLUME_SIZE ? int64_t(MINIMUM_VOLUME_SIZE - own) : 0;
    return room < 0 ? 0 : uint64_t(room);
}

bool VolumeWriter::ask_for_volume(const std::string& name) {
    while (!always_) {
        ui().beep();
        int a = ui().query(message(MSG_COPY_TITLE_12), message(MSG_READY_NEXT_VOLUME),
                           shown(name, NAME_WIDTH_QUESTION));
        if (a == ANSWER_YES) return true;
        if (a == ANSWER_ALWAYS) {
            always_ = true;
            return true;
        }
        if (a == ANSWER_CANCEL || has_error() || break_requested()) {
            set_error(ERR_USER_BREAK);
            return false;
        }
        // "No": the next disk is not there yet; ask again.
    }
    return true;
}

bool VolumeWriter::create_volume(ArchiveWriter& w, const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) {
        // An existing file of that name is replaced only when the user agrees.
        if (S_ISDIR(st.st_mode)) return false;
        if (!replace_existing_) {
            int a =
                ui().query(message(MSG_CREATE_NEW_ARCHIVE_TITLE),
                           message(MSG_EXISTING_ARCHIVE_OVERWRITE), shown(name, NAME_WIDTH_BOX));
            if (a == ANSWER_CANCEL) {
                set_error(ERR_USER_BREAK);
                return false;
            }
            if (a != ANSWER_YES && a != ANSWER_ALWAYS) return false;
        }
        if (::unlink(name.c_str()) != 0) return false;
    }
    return w.begin_next_volume(name);
}

bool VolumeWriter::start_next_volume(ArchiveWriter& w) {
    if (has_error()) return false;
    if (current_.empty()) current_ = w.archive_path();

    // 1, 2. The pending file header is continued in the next volume: it is completed here
    // with FILE_CONT_NEXT, and a copy of it opens the next volume.
    bool continued = w.has_pending_header() && w.pending_header().is_file();
    BlockHeader kept;
    if (continued) {
        BlockHeader& p = w.pending_header();
        p.set_u16(OFS_FLAGS, uint16_t(p.flags() | FILE_CONT_NEXT));
        if (!w.complete_pending_header()) return false;
        kept = w.pending_header();
    }
    if (!w.close_volume()) return false;
    first_volume_ = false;
    volumes_started_++;

    // 3 to 5. The next name; the question; creating it (asked again until it works).
    std::string next = volume_name(current_, KIND_KOZ, 1, sfx_);
    for (;;) {
        if (!ask_for_volume(next)) return false;
        int before = error_code();
        if (create_volume(w, next)) break;
        if (break_requested() || error_code() == ERR_USER_BREAK) {
            if (!has_error()) set_error(ERR_USER_BREAK);
            return false;
        }
        // Only a volume that could not be created is asked for again; a write error in a
        // created one ends the operation.
        if (error_code() != 0 && error_code() != ERR_OPEN) return false;
        ui().error_box(message(MSG_ERROR_CREATING_VOLUME), shown(next, NAME_WIDTH_BOX));
        if (before == 0) clear_error();
        always_ = false;
    }
    current_ = next;

    // 6. The continuation part: same header, FILE_CONT_PREV, packed size counted anew.
    if (continued) {
        kept.set_u16(OFS_FLAGS, uint16_t((kept.flags() | FILE_CONT_PREV) & ~FILE_CONT_NEXT));
        if (kept.has_flag(FLAG_ADDSIZE)) kept.set_u64(OFS_DATA_SIZE, 0);
        if (!w.write_block_header(kept)) return false;
    }
    return true;
}
