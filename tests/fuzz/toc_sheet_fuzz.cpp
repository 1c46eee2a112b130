// Fuzz target: the cdrdao .toc parser and the data track it locates, over any
// text, with the named files stubbed (see rip_fuzz.h). Every parsed sheet
// must keep the rules the parser promises.
#include "disc/rip/toc_sheet.h"
#include "rip_fuzz.h"

static void check_sheet(const TocSheet& sheet) {
    if (sheet.tracks.empty() || sheet.tracks.size() > 99) fuzz_fail("a track count out of range");
    for (const TocTrack& track : sheet.tracks) {
        if (track.parts.empty()) fuzz_fail("a track without data");
        if (track.start_parts > track.parts.size()) fuzz_fail("START after parts that do not exist");
        for (const TocPart& part : track.parts)
            if (part.to_end && (part.file.empty() || part.bytes != 0)) fuzz_fail("a part to the end of no file");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input;
    if (!input.read(data, size)) return 0;
    const auto sheet = parse_toc(input.sheet);
    if (sheet) check_sheet(*sheet);
    const RipOutcome located = toc_tracks(input.sheet, input.finder());
    check_located(input, located);
    if (located && located->session_start != 0) fuzz_fail("a session start from a .toc of one session");
    return 0;
}
