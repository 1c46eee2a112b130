#include "disc/chd_disc.h"

#include <cstring>

#include "disc/chd/chd.h"
#include "disc/track/data_track.h"
#include "host/host_files.h"
#include "disc/sector_disc.h"

namespace {

// Where the 2048 user bytes lie in a frame of each kind of data track, or -1
// for a track that holds no file system.
int user_offset(ChdTrackType type) {
    switch (type) {
        case ChdTrackType::mode1_raw: return 16;
        case ChdTrackType::mode2_raw: return 24;  // form 1, as data tracks are
        case ChdTrackType::mode1:
        case ChdTrackType::mode2_form1: return 0;
        case ChdTrackType::mode2:
        case ChdTrackType::mode2_form_mix: return 8;  // after the subheader
        case ChdTrackType::audio:
        case ChdTrackType::mode2_form2: return -1;
    }
    return -1;
}

}  // namespace

DiscOutcome open_chd_disc(const std::string& argument, const char* first_archive) {
    auto image = std::make_shared<ChdImage>();
    if (!image->open(argument)) return unreadable_disc(argument, first_archive, "not a CHD image this program reads");
    for (const ChdTrack& track : image->tracks()) {
        const int offset = user_offset(track.type);
        if (offset < 0) continue;
        const uint64_t sectors = track.frames - (track.pregap_stored ? track.pregap : 0);
        const uint32_t start = track.start_frame;
        return DiscOutcome(std::make_unique<SectorDisc>(argument, [image, start, sectors, offset](uint64_t first, uint64_t count, uint8_t* dest) {
            uint8_t frame[CHD_SECTOR_BYTES];
            uint64_t done = 0;
            for (; done < count && first + done < sectors; ++done) {
                if (!image->read_frame(start + static_cast<uint32_t>(first + done), frame)) break;
                std::memcpy(dest + done * USER_BYTES, frame + offset, USER_BYTES);
            }
            return done;
        }));
    }
    return unreadable_disc(argument, first_archive, "no data track");
}
