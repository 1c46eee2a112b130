// Nero images (.nrg): the parser on chains that break each of its rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "disc/rip/nero.h"
#include "nero_image.h"
#include "support/cannot_run.h"
#include "support/console_lines.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"
#include "disc/rip/nero_test_cases.h"

namespace fs = std::filesystem;

using namespace nero_test_cases;

namespace {

// Hands the parser the whole image as the end of the file, so an offset in the chain is also an
// index into `bytes`. The tests build an image, parse it here, then pass the result to
// nero_data_track, which places the tracks; the last test calls parse_nero itself to give it less
// than the file.
Outcome<NeroImage, NeroFailure> parse_whole(const std::string& bytes) { return parse_nero(bytes, bytes.size()); }

// Crosses both versions, both layouts and four frame sizes, with 20 frames of data each time. The
// ASSERTs on ok() come before each dereference, since a failed outcome holds no image to look at.
TEST(NeroChain, BothVersionsAndLayoutsGiveTheirDataTrack) {
    for (const NeroVersion version : {NeroVersion::v1, NeroVersion::v2})
        for (const NeroLayout layout : {NeroLayout::disc_at_once, NeroLayout::track_at_once})
            for (const uint32_t frame_size : {2048u, 2336u, 2352u, 2448u}) {
                SCOPED_TRACE(std::to_string(frame_size));
                const std::string bytes = image_bytes(uint64_t{20} * frame_size, {data_track(frame_size, 20)}, {version, layout, 0});
                const auto image = parse_whole(bytes);
                ASSERT_TRUE(image.ok());
                EXPECT_EQ(image->version, version == NeroVersion::v1 ? 1u : 2u);
                EXPECT_EQ(image->disc_at_once, layout == NeroLayout::disc_at_once);
                const auto placed = nero_data_track(*image, bytes.size(), "x.nrg");
                ASSERT_TRUE(placed.ok());
                const DataTrack& track = placed->tracks.at(0);
                EXPECT_EQ(track.frame_size, frame_size);
                EXPECT_EQ(track.sectors, 20u);
                // Where the 2048 user bytes begin in a frame: at once in a bare sector, after the
                // 8-byte subheader in 2336, and after 12 sync bytes and a 4-byte header in 2352
                // and 2448.
                EXPECT_EQ(track.user_offset, frame_size == 2048 ? 0u : frame_size == 2336 ? 8u : 16u);
            }
}

TEST(NeroChain, TheFirstDataTrackAfterAudioAndTheSessionsOfSinf) {
    // An audio track, then the data track 30 frames into the file.
    const NeroChainTrack audio{7, 2352, 0, 30, 0};
    // Fields are mode, frame size, byte offset in the file, frames and disc address. The offset is
    // 30 * 2352 = 70560, while the address 180 is a separate number that must not be mistaken for
    // it.
    const NeroChainTrack data{nero_data_mode(2352), 2352, 30 * 2352, 10, 180};
    std::string bytes = image_bytes(40 * 2352, {audio, data}, {NeroVersion::v2, NeroLayout::track_at_once, 0});
    const auto image = parse_whole(bytes);
    ASSERT_TRUE(image.ok());
    ASSERT_EQ(image->tracks.size(), 2u);
    const auto placed = nero_data_track(*image, bytes.size(), "x.nrg");
    ASSERT_TRUE(placed.ok());
    // Mode 7 is audio, so the track at offset 0 is passed over and the first placed track is the
    // second of the table.
    EXPECT_EQ(placed->tracks.at(0).start, 30u * 2352);
    EXPECT_EQ(placed->tracks.at(0).sectors, 10u);
}

// Two sessions of one data track each: both tracks at the addresses that the
// TAO table or CUEX gives, the file system read from the second; version 1
// cue sheets give no address that is taken, so there the first track alone.
TEST(NeroChain, SeveralSessionsGiveEveryDataTrackByAddress) {
    const NeroChainTrack first{nero_data_mode(2048), 2048, 0, 10, 0};
    // The file holds the second track right after the first, at byte 20480 or frame 10, yet its
    // disc address is 11400. A reader that took the address from the file position would fail
    // here.
    const NeroChainTrack second{nero_data_mode(2048), 2048, 10 * 2048, 10, 11400};
    for (const NeroLayout layout : {NeroLayout::track_at_once, NeroLayout::disc_at_once}) {
        SCOPED_TRACE(layout == NeroLayout::disc_at_once ? "DAO" : "TAO");
        // The last option, {1, 1}, is the number of tracks in each session.
        const std::string bytes = image_bytes(20 * 2048, {first, second}, {NeroVersion::v2, layout, 0, {1, 1}});
        const auto image = parse_whole(bytes);
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image->sessions, 2u);
        const auto placed = nero_data_track(*image, bytes.size(), "x.nrg");
        ASSERT_TRUE(placed.ok());
        ASSERT_EQ(placed->tracks.size(), 2u);
        EXPECT_EQ(placed->tracks[0].first_sector, 0u);
        EXPECT_EQ(placed->tracks[1].first_sector, 11400u);
        EXPECT_EQ(placed->tracks[1].start, 10u * 2048);
        EXPECT_EQ(placed->session_start, 11400u);
    }
    // The same two tracks in version 1: the second is left out, and the session start stays 0
    // instead of 11400.
    const std::string v1 = image_bytes(20 * 2048, {first, second}, {NeroVersion::v1, NeroLayout::disc_at_once, 0, {1, 1}});
    const auto image = parse_whole(v1);
    ASSERT_TRUE(image.ok());
    const auto placed = nero_data_track(*image, v1.size(), "x.nrg");
    ASSERT_TRUE(placed.ok());
    ASSERT_EQ(placed->tracks.size(), 1u);
    EXPECT_EQ(placed->session_start, 0u);
}

TEST(NeroChain, EachBrokenRuleHasItsFailure) {
    const NeroChainOptions dao{NeroVersion::v2, NeroLayout::disc_at_once, 0};
    // The image that most cases damage, each in a copy of its own. Its data bytes are all zero, so
    // a search for a chunk name can match only in the chain, which starts at byte 8192.
    const std::string good = image_bytes(4 * 2048, {data_track(2048, 4)}, dao);
    const size_t chain = 4 * 2048;
    const size_t daox = good.find("DAOX");  // after CUEX
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        NeroFailure failure;
    };
    // A chunk is a 4-byte name, a 4-byte big-endian length and its payload, so chain + 4 is the
    // length of CUEX and daox + 8 the payload of DAOX. There a 22-byte header precedes the track
    // entry, whose sector size is at 12 and mode at 14: bytes 07 D0 give 2000, no known size. The
    // version 2 footer is 12 bytes with a 64-bit offset; writing its last four bytes changes the
    // low half.
    const std::vector<Case> cases = {
        {"no footer", [&] { return good.substr(0, good.size() - 1); }, NeroFailure::no_footer},
        {"an empty file", [] { return std::string(); }, NeroFailure::no_footer},
        {"footer past the end", [&] { std::string b = good; put_be32(b, b.size() - 4, 0x7FFFFFFF); return b; },
         NeroFailure::chain_outside},
        {"footer pointing at itself", [&] { std::string b = good; put_be32(b, b.size() - 4, static_cast<uint32_t>(b.size() - 12)); return b; },
         NeroFailure::chain_outside},
        {"version 1 footer past the end",
         [&] {
             // In version 1 the last four bytes are the whole offset of the chain, so this sets
             // all of it.
             std::string b = image_bytes(4 * 2048, {data_track(2048, 4)}, {NeroVersion::v1, NeroLayout::disc_at_once, 0});
             put_be32(b, b.size() - 4, 0xFFFFFFFF);
             return b;
         },
         NeroFailure::chain_outside},
        {"chunk length past the chain", [&] { std::string b = good; put_be32(b, chain + 4, 0xFFFFFFF0); return b; },
         NeroFailure::chunk_past_end},
        {"no END!", [&] { std::string b = good; b.replace(b.find("END!"), 4, "XND!"); return b; }, NeroFailure::no_end_chunk},
        {"no track table", [&] { std::string b = good; b.replace(daox, 4, "DAOZ"); return b; }, NeroFailure::no_track_table},
        {"track table of a broken size", [] { return chain_of(std::string("ETN2\0\0\0\x1F", 8) + std::string(31, '\0')); },
         NeroFailure::bad_track_table},
        {"DAOX shorter than its header", [] { return chain_of(std::string("DAOX\0\0\0\x10", 8) + std::string(16, '\0')); },
         NeroFailure::bad_track_table},
        {"SINF shorter than its count", [] { return chain_of(std::string("SINF\0\0\0\2\0\1", 10)); },
         NeroFailure::bad_session_table},
        {"CUEX of a broken size", [&] { std::string b = good; put_be32(b, chain + 4, 12); return b; }, NeroFailure::bad_cue_sheet},
        {"CUEX track that is no number", [&] { std::string b = good; b[chain + 8 + 8 + 1] = '\x1F'; return b; },
         NeroFailure::bad_cue_sheet},
        {"too many tracks",
         [] { return image_bytes(2048, std::vector<NeroChainTrack>(100, data_track(2048, 1)), {NeroVersion::v1, NeroLayout::track_at_once, 0}); },
         NeroFailure::too_many_tracks},
        {"sessions of more tracks than the table",
         [&] { std::string b = good; put_be32(b, b.find("SINF") + 8, 5); return b; }, NeroFailure::bad_session_table},
        {"unknown sector size",
         [&] { std::string b = good; b[daox + 8 + 22 + 12] = '\x07'; b[daox + 8 + 22 + 13] = '\xD0'; return b; },
         NeroFailure::unknown_frame_size},
        {"data track past the file", [] { return image_bytes(4 * 2048, {data_track(2048, 8)}, {NeroVersion::v2, NeroLayout::disc_at_once, 0}); },
         NeroFailure::track_outside},
        {"TAO track whose length overflows",
         [] {
             std::string b = image_bytes(4 * 2048, {data_track(2048, 4)}, {NeroVersion::v2, NeroLayout::track_at_once, 0});
             // Skips the chunk's 8-byte head and the entry's 8-byte start offset to reach its
             // 64-bit length.
             const size_t length = b.find("ETN2") + 8 + 8;
             // The largest 64-bit length must be refused as outside the file, not wrap or be cut
             // to a size that fits.
             b.replace(length, 8, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
             return b;
         },
         NeroFailure::track_outside},
        {"only audio", [&] { std::string b = good; b[daox + 8 + 22 + 14] = '\x07'; return b; }, NeroFailure::no_data_track},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes();
        auto image = parse_whole(bytes);
        // A rule may be broken in the parse or only when the tracks are placed, as with a track
        // past the file. Either stage may report the failure, but it must be the one named.
        if (image) {
            const auto placed = nero_data_track(*image, bytes.size(), "x.nrg");
            ASSERT_FALSE(placed.ok());
            EXPECT_EQ(placed.error(), c.failure);
        } else {
            EXPECT_EQ(image.error(), c.failure);
        }
    }
}

TEST(NeroChain, AChainLargerThanTheTailReadIsTooLarge) {
    const std::string bytes = image_bytes(2048, {data_track(2048, 1)}, {NeroVersion::v2, NeroLayout::disc_at_once, 0});
    const std::string tail = bytes.substr(2100);  // the reader saw only the file's end, past the chain's start
    // The chain starts at byte 2048 and the tail at 2100, so the footer is present but the first
    // 52 bytes of the chain are not. The full file size lets the parser tell this from an offset
    // outside the file.
    const auto image = parse_nero(tail, bytes.size());
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error(), NeroFailure::chain_too_large);
}

}  // namespace
