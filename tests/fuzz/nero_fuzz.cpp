// Fuzz target: the Nero chain parser and the data track it places, over any
// end of an image. The input's first bytes (see rip_fuzz.h) give how many
// bytes of the image come before it; the rest is the image's end, copied into
// a heap block of exactly its size, so that any read past it is caught.
#include <vector>

#include "disc/rip/nero.h"
#include "rip_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input;
    if (!input.read(data, size)) return 0;
    const std::vector<char> tail(input.sheet.begin(), input.sheet.end());
    const std::string_view bytes(tail.data(), tail.size());
    const uint64_t file_size = input.size + bytes.size();
    const auto image = parse_nero(bytes, file_size);
    if (!image) return 0;
    if (image->version != 1 && image->version != 2) fuzz_fail("a version that is neither footer's");
    if (image->tracks.size() > 99) fuzz_fail("more than 99 tracks");
    for (const NeroTrack& track : image->tracks)
        if (track.session >= image->sessions) fuzz_fail("a track in a session that is not counted");
    const auto placed = nero_data_track(*image, file_size, "rip/Game.nrg");
    if (!placed) return 0;
    if (placed->tracks.empty()) fuzz_fail("a rip without tracks");
    if (image->sessions == 1 && (placed->tracks.size() != 1 || placed->session_start != 0))
        fuzz_fail("more than the first data track of a disc of one session");
    uint64_t next_free = 0;
    for (const DataTrack& track : placed->tracks) {
        if (!is_known_layout(track.frame_size, track.user_offset)) fuzz_fail("an unknown layout");
        if (track.sectors == 0 || track.start > file_size || track.sectors > (file_size - track.start) / track.frame_size)
            fuzz_fail("the track reaches past its file");
        if (track.first_sector < next_free) fuzz_fail("tracks out of order or overlapping");
        if (track.first_sector > UINT64_MAX - track.sectors) fuzz_fail("sector numbers that overflow");
        next_free = track.first_sector + track.sectors;
    }
    return 0;
}
