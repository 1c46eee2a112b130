// Fuzz target: the CloneCD .ccd parser and the data track it locates in the
// .img, over any text, with the image stubbed (see rip_fuzz.h).
#include "disc/rip/clonecd.h"
#include "rip_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input;
    if (!input.read(data, size)) return 0;
    if (const auto parsed = parse_clonecd(input.sheet)) {
        const std::vector<CloneCdTrack>& tracks = *parsed;
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].index1 < 0 || tracks[i].mode > 2 || (i > 0 && tracks[i].number <= tracks[i - 1].number))
                fuzz_fail("a track that breaks the rules");
    }
    const RipOutcome located = clonecd_tracks(input.sheet, "Game.img", input.finder());
    check_located(input, located);
    if (located && (located->tracks[0].frame_size != 2352 || located->tracks[0].start % 2352 != 0))
        fuzz_fail("a CloneCD track not in whole 2352-byte frames from address 0");
    return 0;
}
