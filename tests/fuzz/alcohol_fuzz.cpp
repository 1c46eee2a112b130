// Fuzz target: the Alcohol .mds parser and the data track it locates in the
// .mdf, over any descriptor bytes, with the .mdf stubbed (see rip_fuzz.h).
// The descriptor is copied into a heap block of exactly its size, so that any
// read past it is caught.
#include <vector>

#include "disc/rip/alcohol.h"
#include "rip_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input;
    if (!input.read(data, size)) return 0;
    const std::vector<char> descriptor(input.sheet.begin(), input.sheet.end());
    const std::string_view bytes(descriptor.data(), descriptor.size());
    if (const auto tracks = parse_alcohol(bytes)) {
        if (tracks->size() > 99) __builtin_trap();  // a track block read again for each session that lists it
        std::string name;
        for (const AlcoholTrack& track : *tracks) {
            if (track.point < 1 || track.point > 99) fuzz_fail("a TOC point taken for a track");
            alcohol_file_name(bytes, track, "Game", name);  // every track's footer, not only the data track's
        }
    }
    check_located(input, alcohol_tracks(bytes, "Game", input.finder()));
    return 0;
}
