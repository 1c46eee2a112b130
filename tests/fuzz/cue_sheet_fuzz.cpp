// Fuzz target: the cue sheet parser and the data track it locates, over any
// sheet text, with the named files stubbed (see rip_fuzz.h). Every parsed
// sheet must keep the rules the parser promises.
#include "disc/rip/cue_sheet.h"
#include "rip_fuzz.h"

static void check_sheet(const CueSheet& sheet) {
    for (size_t t = 0; t < sheet.tracks.size(); ++t) {
        const CueTrack& track = sheet.tracks[t];
        if (track.number < 1 || track.number > 99 || (t > 0 && track.number != sheet.tracks[t - 1].number + 1))
            fuzz_fail("track numbers out of sequence");
        bool has_index_1 = false;
        for (const CueIndex& index : track.indexes) {
            if (index.file >= sheet.files.size()) fuzz_fail("an index in no file");
            has_index_1 = has_index_1 || index.number == 1;
        }
        if (!has_index_1) fuzz_fail("a track without INDEX 01");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input;
    if (!input.read(data, size)) return 0;
    const auto sheet = parse_cue_sheet(input.sheet);
    if (sheet) check_sheet(*sheet);
    check_located(input, cue_tracks(input.sheet, input.finder()));
    return 0;
}
