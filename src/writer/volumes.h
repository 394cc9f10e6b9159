// Splitting a new archive into volumes: the volume splitter the archive writer asks before
// every header and every piece of data. A volume may always grow to 65600 bytes whatever the
// size setting; a volume that gets a recovery record keeps room for it. When the room is used
// up the pending file header is marked "continued in the next volume", the volume is closed,
// the user is asked for the next one ("Ready to process next volume", unless "Always" or -y),
// the next volume (x.c00, x.c01, ...) is created with its own main header, and the pending
// header is written again there, marked "continued from the previous volume".
#pragma once

#include "writer/archive_writer.h"

#include <cstdint>
#include <string>

// Every volume may grow to this many bytes, whatever the size setting.
constexpr uint64_t MINIMUM_VOLUME_SIZE = 0x10040;

class VolumeWriter : public VolumeSplitter {
  public:
    // `volume_size`: bytes per volume, or VOLUME_DETECT (each volume takes its disk's free
    // space). `assume_yes`: -y answers the next-volume question with "Always" in advance.
    // `sfx`: the first volume is a self-extractor (its name ends in ".exe").
    VolumeWriter(int64_t volume_size, bool assume_yes, bool sfx);

    uint64_t room_in_volume(const ArchiveWriter& w) override;
    bool start_next_volume(ArchiveWriter& w) override;

    // The name of the volume being written ("" before the first call).
    const std::string& current_volume() const { return current_; }

    // Test hook: free bytes of the drive of `path` for "detect" (< 0: ask the system).
    int64_t (*free_space_hook)(const std::string& path) = nullptr;

  private:
    uint64_t recovery_reserve(const ArchiveWriter& w, uint64_t volume_size) const;
    int64_t free_space(const std::string& path) const;
    bool ask_for_volume(const std::string& name);
    bool create_volume(ArchiveWriter& w, const std::string& name);

    int64_t size_;
    bool always_;           // "Always" answered to the next-volume question
    bool replace_existing_; // -y: an existing file of a volume's name is replaced
    bool sfx_;
    std::string current_;
    bool first_volume_ = true; // the first volume, which may start with an SFX module
    // "detect": free space when the current volume was started, and its length then.
    int volumes_started_ = 0; // volumes begun after the first
    int sampled_volume_ = -1;
    int64_t free_at_start_ = 0;
    uint64_t length_at_start_ = 0;
};
