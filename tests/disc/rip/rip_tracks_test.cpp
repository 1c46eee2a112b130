// SessionTracks: the data tracks of a disc of several sessions as the cue,
// Alcohol and Nero readers gather them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/rip/rip_tracks.h"

namespace {

// One call of SessionTracks::add: the track's disc address, its session number and its length
// before any cut.
struct Added {
    uint64_t address;
    uint32_t session;
    uint64_t sectors;
};

// The part of a resulting track that add and take decide; the file and frame layout are the same
// for all cases.
struct Kept {
    uint64_t first_sector;
    uint64_t sectors;
    // EXPECT_EQ on the two vectors needs this comparison.
    bool operator==(const Kept&) const = default;
};

// A track ends at the latest where the next begins: 12000 sectors from 0 become 11400 when the
// next starts at 11400, and a track at that same address would keep none, so it is dropped. The
// session start goes by the highest session number, not by the highest address.
TEST(SessionTracks, TracksByAddressAndTheStartOfTheLastSession) {
    struct Case {
        const char* what;
        std::vector<Added> added;  // in address order
        std::vector<Kept> tracks;
        uint64_t session_start;
    } cases[] = {
        {"two sessions of one track each", {{0, 1, 4000}, {11400, 2, 500}}, {{0, 4000}, {11400, 500}}, 11400},
        {"the first data track of the last session, not its last",
         {{0, 1, 4000}, {11400, 2, 500}, {11900, 2, 300}},
         {{0, 4000}, {11400, 500}, {11900, 300}},
         11400},
        {"a track that runs into the next is cut where that begins", {{0, 1, 12000}, {11400, 2, 500}},
         {{0, 11400}, {11400, 500}}, 11400},
        {"a track that the next begins with is left out", {{11400, 1, 100}, {11400, 2, 500}}, {{11400, 500}}, 11400},
        {"sessions listed out of order: the highest is the last", {{0, 2, 4000}, {11400, 1, 500}},
         {{0, 4000}, {11400, 500}}, 0},
        {"a single session", {{0, 1, 4000}}, {{0, 4000}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionTracks disc;
        for (const Added& a : c.added) {
            DataTrack track;
            track.file = "game.bin";
            track.frame_size = 2352;
            track.user_offset = 16;
            track.sectors = a.sectors;
            // The tracks go in by address, and take() follows once all are in.
            disc.add(track, a.address, a.session);
        }
        const RipTracks rip = disc.take();
        std::vector<Kept> kept;
        for (const DataTrack& t : rip.tracks) kept.push_back({t.first_sector, t.sectors});
        EXPECT_EQ(kept, c.tracks);
        EXPECT_EQ(rip.session_start, c.session_start);
    }
}

}  // namespace
