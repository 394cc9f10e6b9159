// Repair of a damaged archive into a new file, and its first stage: repair by the recovery
// record.
//
// The record stage reads the protected area once, sector by sector: each sector's check is
// compared with the stored one (a mismatch notes the sector as damaged) and the sector is
// XORed into its parity slot, so that afterwards each slot holds the XOR of the differences
// of its damaged sectors. A slot with one damaged sector gives that sector back whole (the
// residual XORed into it). Two damaged sectors in one slot can still both be recovered when
// their damaged bytes do not overlap: the residual is applied byte by byte from the front
// until one sector's check matches, then from the back for the other. A 16-bit check can
// match wrong bytes by chance, so nothing is claimed on the checks alone: the output is
// written in a second pass that recomputes every check and the whole parity of the repaired
// area, and only when all of them equal the record is the output kept and its files tested.
#include "writer/repair_internal.h"

#include "common/crc.h"
#include "format/blocks.h"
#include "format/recovery_search.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "writer/writer_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace writer_detail;

namespace repair_detail {

constexpr size_t MAX_DAMAGED_SECTORS = 65536;
constexpr int MAX_DAMAGED_PER_SLOT = 16;
constexpr size_t PIECE = 1 << 20;

namespace {

// The output of the record stage: written unnamed (or under a temporary name) in the
// output's directory, and put at its name only when the repair has been verified.
class StagedFile {
  public:
    ~StagedFile() { discard(); }
    bool create(const std::string& target) {
        target_ = target;
        std::string dir = directory_of(target);
        if (dir.empty()) dir = ".";
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            temp_ = target + "." + std::to_string(::getpid()) + ".tmp";
            fd_ = ::open(temp_.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
            if (fd_ < 0) temp_.clear();
        }
        return fd_ >= 0;
    }
    bool write_at(const uint8_t* p, size_t n, uint64_t pos) {
        while (n > 0) {
            ssize_t w = ::pwrite(fd_, p, n, off_t(pos));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= size_t(w);
            pos += uint64_t(w);
        }
        return true;
    }
    // fsync, mode 0666 minus the umask, then the name (replacing a file there only when
    // `replace`).
    bool place(bool replace) {
        if (::fchmod(fd_, new_file_mode()) != 0 || ::fsync(fd_) != 0) return false;
        std::string from = temp_;
        if (from.empty()) {
            // An unnamed file gets a temporary name first, then the rename puts it in place.
            std::string proc = "/proc/self/fd/" + std::to_string(fd_);
            from = target_ + "." + std::to_string(::getpid()) + ".tmp";
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, from.c_str(), AT_SYMLINK_FOLLOW) != 0)
                return false;
        }
        bool ok = replace ? ::rename(from.c_str(), target_.c_str()) == 0
                          : ::link(from.c_str(), target_.c_str()) == 0;
        if (!replace || !ok) ::unlink(from.c_str());
        temp_.clear();
        if (!ok) return false;
        std::string dir = directory_of(target_);
        int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        ::close(fd_);
        fd_ = -1;
        return true;
    }
    void discard() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

  private:
    int fd_ = -1;
    std::string target_;
    std::string temp_;
};

uint16_t check_of(const uint8_t* p, size_t n) {
    return uint16_t(crc_of(p, n));
}

void xor_into(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; i++) dst[i] ^= src[i];
}

bool all_zero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

void show_cannot_repair() {
    ui().message_box(message(MSG_REPAIR_TITLE), message(MSG_UNABLE_TO_REPAIR),
                     message(MSG_TOO_MANY_BYTES_DAMAGED));
}

} // namespace
} // namespace repair_detail

using namespace repair_detail;

RepairStage repair_by_recovery_record(const RepairRequest& r, RepairSource& src,
                                      OutputPermission& permission) {
    // 1. The record nearest the end whose every field is sound.
    RecoveryRecordInfo rec;
    uint64_t reach = std::min(src.size, recovery_search_reach(src.size));
    RecoverySearchResult found = find_recovery_record(
        [&src](uint8_t* out, size_t n, uint64_t off) { return src.read_at(out, n, off); }, src.size,
        rec,
        [reach](uint64_t done) {
            ui().progress(done, reach, done, reach, false);
            return repair_may_go_on();
        });
    ui().progress(reach, reach, reach, reach, true);
    if (found == RECOVERY_SEARCH_BREAK) return STAGE_FAILED;
    if (found == RECOVERY_SEARCH_READ_ERROR) {
        ui().error_box(message(MSG_ERROR_READING_ARCHIVE), shown(src.path, NAME_WIDTH_READ));
        set_error(ERR_READ);
        return STAGE_FAILED;
    }
    if (found != RECOVERY_FOUND) {
        action(MSG_FOUND_NO_RECOVERY_DATA, "", false);
        return STAGE_NO_RECORD;
    }
    action(MSG_FOUND_RECOVERY_DATA, "", false);

    // 2. Checks and parity (sizes validated: at most about 2 MiB each).
    const RecoveryLayout& lay = rec.layout;
    const size_t S = size_t(lay.sector_size);
    const size_t P = size_t(lay.parity_size);
    std::vector<uint8_t> checks(size_t(lay.sectors) * 2);
    std::vector<uint8_t> parity(P);
    if (!src.read_all(checks.data(), checks.size(), rec.data_start()) ||
        !src.read_all(parity.data(), P, rec.data_start() + checks.size())) {
        ui().error_box(message(MSG_ERROR_READING_ARCHIVE), shown(src.path, NAME_WIDTH_READ));
        set_error(ERR_READ);
        return STAGE_FAILED;
    }
    // A type 4 record whose parity does not match its own check cannot repair anything.
    bool parity_sound = !rec.has_parity_check || check_of(parity.data(), P) == rec.parity_check;
    auto stored_check = [&checks](uint64_t i) { return get_u16(checks.data() + 2 * i); };

    // 3. One pass over the protected area: damaged sectors and the residual of each slot.
    std::vector<uint8_t> residual = parity;
    std::vector<uint64_t> damaged;
    std::map<uint64_t, std::vector<uint8_t>> as_read; // the damaged sectors, zero-padded
    std::map<uint64_t, int> per_slot;
    std::vector<uint8_t> buf(std::max(S, PIECE / S * S));
    uint64_t L = rec.protected_length;
    uint64_t done = 0, index = 0;
    while (done < L) {
        if (!repair_may_go_on()) return STAGE_FAILED;
        size_t n = size_t(std::min<uint64_t>(buf.size(), L - done));
        if (!src.read_all(buf.data(), n, rec.area_start + done)) {
            ui().error_box(message(MSG_ERROR_READING_ARCHIVE), shown(src.path, NAME_WIDTH_READ));
            set_error(ERR_READ);
            return STAGE_FAILED;
        }
        for (size_t off = 0; off < n; off += S, index++) {
            size_t len = std::min(S, n - off);
            xor_into(residual.data() + size_t(index % lay.slots) * S, buf.data() + off, len);
            if (check_of(buf.data() + off, len) != stored_check(index)) {
                // Past these limits the record cannot help (and the work stays bounded:
                // at most 16 sectors of each slot are kept).
                if (damaged.size() == MAX_DAMAGED_SECTORS ||
                    ++per_slot[index % lay.slots] > MAX_DAMAGED_PER_SLOT) {
                    show_cannot_repair();
                    return STAGE_CANNOT;
                }
                damaged.push_back(index);
                std::vector<uint8_t>& copy = as_read[index];
                copy.assign(S, 0);
                std::memcpy(copy.data(), buf.data() + off, len);
            }
        }
        done += n;
        ui().progress(done, L, done, L, false);
    }
    ui().progress(L, L, L, L, true);
    if (damaged.empty()) {
        // Every check matches. Bytes that differ in spite of that show in the residual; the
        // area is then damaged in a way the record cannot place, and the scan follows.
        if (parity_sound && all_zero(residual.data(), P)) {
            ui().error_box(message(MSG_ARCHIVE_NOT_DAMAGED), "");
            set_error(ERR_INVALID);
            return STAGE_FAILED;
        }
        show_cannot_repair();
        return STAGE_CANNOT;
    }
    if (!parity_sound) {
        show_cannot_repair();
        return STAGE_CANNOT;
    }

    // 4. Repair the noted sectors in memory.
    auto sector_length = [&](uint64_t i) { return size_t(std::min<uint64_t>(S, L - i * S)); };
    std::map<uint64_t, std::vector<uint8_t>> repaired;
    std::vector<uint64_t> open_sectors;
    for (uint64_t i : damaged) {
        std::vector<uint8_t> sector = as_read[i];
        size_t len = sector_length(i);
        uint8_t* slot = residual.data() + size_t(i % lay.slots) * S;
        if (per_slot[i % lay.slots] == 1) {
            // The only damaged sector of its slot: the residual is its whole difference.
            xor_into(sector.data(), slot, S);
            if (all_zero(sector.data() + len, S - len) &&
                check_of(sector.data(), len) == stored_check(i)) {
                std::memset(slot, 0, S);
                sector.resize(len);
                repaired[i] = std::move(sector);
                continue;
            }
            xor_into(sector.data(), slot, S); // back as read
        }
        open_sectors.push_back(i);
    }
    // Two or more in one slot: byte by byte from the front, then from the back.
    bool progress = true;
    while (progress && !open_sectors.empty()) {
        progress = false;
        for (int from_back = 0; from_back < 2 && !progress; from_back++) {
            for (size_t k = 0; k < open_sectors.size(); k++) {
                uint64_t i = open_sectors[k];
                size_t len = sector_length(i);
                std::vector<uint8_t> sector = as_read[i];
                uint8_t* slot = residual.data() + size_t(i % lay.slots) * S;
                bool hit = false;
                for (size_t step = 0; step < len && !hit; step++) {
                    size_t j = from_back ? len - 1 - step : step;
                    if (slot[j] == 0) continue;
                    sector[j] ^= slot[j];
                    if (check_of(sector.data(), len) == stored_check(i)) {
                        hit = true;
                        if (from_back)
                            std::memset(slot + j, 0, S - j);
                        else
                            std::memset(slot, 0, j + 1);
                    }
                }
                if (!hit) continue;
                sector.resize(len);
                repaired[i] = std::move(sector);
                open_sectors.erase(open_sectors.begin() + ptrdiff_t(k));
                progress = true;
                break;
            }
        }
    }
    if (!open_sectors.empty()) {
        show_cannot_repair();
        return STAGE_CANNOT;
    }

    // 5. The output: the bytes before the area, the repaired area, the record and whatever
    // follows; every check and the whole parity of the area are computed again on the way.
    StagedFile out;
    if (!out.create(r.output)) {
        ui().error_box(message(MSG_ERROR_WHILE_OPENING), shown(r.output, NAME_WIDTH_WRITE));
        set_error(ERR_OPEN);
        return STAGE_FAILED;
    }
    std::vector<uint8_t> again(P, 0);
    bool verified = true;
    uint64_t pos = 0;
    index = 0;
    while (pos < src.size) {
        if (!repair_may_go_on()) return STAGE_FAILED;
        uint64_t end = pos < rec.area_start ? rec.area_start
                       : pos < rec.position ? rec.position
                                            : src.size;
        size_t n = size_t(std::min<uint64_t>(buf.size(), end - pos));
        if (!src.read_all(buf.data(), n, pos)) {
            ui().error_box(message(MSG_ERROR_READING_ARCHIVE), shown(src.path, NAME_WIDTH_READ));
            set_error(ERR_READ);
            return STAGE_FAILED;
        }
        if (pos >= rec.area_start && pos < rec.position) {
            // Pieces of the area start at sector boundaries (the piece is a multiple of S).
            for (size_t off = 0; off < n; off += S, index++) {
                size_t len = std::min(S, n - off);
                auto it = repaired.find(index);
                if (it != repaired.end()) std::memcpy(buf.data() + off, it->second.data(), len);
                if (check_of(buf.data() + off, len) != stored_check(index)) verified = false;
                xor_into(again.data() + size_t(index % lay.slots) * S, buf.data() + off, len);
            }
        }
        if (!out.write_at(buf.data(), n, pos)) {
            ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(r.output, NAME_WIDTH_WRITE));
            set_error(errno == ENOSPC || errno == EDQUOT ? ERR_DISK_FULL : ERR_WRITE);
            return STAGE_FAILED;
        }
        pos += n;
        ui().progress(pos, src.size, pos, src.size, false);
    }
    ui().progress(src.size, src.size, src.size, src.size, true);
    if (!verified || again != parity) {
        // The checks were satisfied by wrong bytes: this output is not the archive.
        show_cannot_repair();
        return STAGE_CANNOT;
    }
    if (!may_write_output(r, src, permission)) return STAGE_FAILED;
    if (!out.place(permission.exists)) {
        ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(r.output, NAME_WIDTH_WRITE));
        set_error(ERR_WRITE);
        return STAGE_FAILED;
    }
    // The area is what the record was computed over; its files must also pass their test.
    if (!test_output(r.output)) return STAGE_FAILED;
    return STAGE_REPAIRED;
}

bool repair_archive(const RepairRequest& request) {
    RepairSource src;
    if (!src.open(request.archive)) {
        ui().error_box(message(MSG_COULD_NOT_OPEN), shown(request.archive, NAME_WIDTH_OPEN));
        set_error(ERR_OPEN);
        return false;
    }
    OutputPermission permission;
    RepairStage stage = repair_by_recovery_record(request, src, permission);
    if (stage == STAGE_NO_RECORD || stage == STAGE_CANNOT) {
        clear_error();
        stage = repair_by_scanning(request, src, permission);
    }
    src.close();
    if (stage != STAGE_REPAIRED) {
        if (!has_error()) set_error(ERR_BROKEN);
        return false;
    }
    action(MSG_ARCHIVE_REPAIRED, "", false);
    return true;
}
