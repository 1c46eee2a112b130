// The data track reader: runs of sectors, its ends, and what is no
// regular file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include "disc/disc_error.h"
#include "disc/rip/alcohol.h"
#include "disc/rip/clonecd.h"
#include "disc/rip/cue_sheet.h"
#include "disc/track/data_track.h"
#include "host/host_files.h"
#include "disc/iso9660/iso9660.h"
#include "disc/rip/raw_layout.h"
#include "disc/rip/rip.h"
#include "disc/rip/toc_sheet.h"
#include "disc/rip/image_forms.h"
#include "disc/rip/unread_forms.h"
#include "support/cannot_run.h"
#include "support/run_program.h"
#include "rip_sets.h"
#include "support/files.h"
#include "support/bmp_reader.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"
#include "disc/rip/rip_test_cases.h"

namespace fs = std::filesystem;

using namespace rip_test_cases;

namespace {

TEST(TrackReader, ReadsRunsOfSectorsAndStopsAtTheEnds) {
    TempFolder folder;
    struct Case {
        const char* what;
        uint32_t frame_size, user_offset;
        size_t lead;         // bytes before sector 0
        uint64_t frames;     // whole frames in the file after `lead`
        uint64_t sectors;    // as the track says
        uint64_t readable;
    };
    // `readable` is the smaller of the whole frames in the file and the sectors the track claims:
    // 70 against 1000 gives 70 in the first row, 70 against 33 gives 33 in the last.
    const std::vector<Case> cases = {
        {"2352 MODE1, half a frame at the end", 2352, 16, 0, 70, 1000, 70},
        {"2448 MODE2 after 1000 bytes", 2448, 24, 1000, 70, 1000, 70},
        {"2336", 2336, 8, 0, 40, 1000, 40},
        {"2048, read straight", 2048, 0, 4096, 70, 1000, 70},
        {"the track ends before the file", 2352, 16, 0, 70, 33, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = numbered_frames(c.frames, c.frame_size, c.user_offset, c.lead);
        // Half a frame more makes the first case's file 70 * 2352 + 1176 bytes long; that tail
        // must not count as a sector.
        bytes.resize(bytes.size() + c.frame_size / 2, 0xEE);
        write_bytes(folder / "track", bytes);
        TrackReader reader;
        ASSERT_TRUE(reader.open({folder / "track", c.lead, c.frame_size, c.user_offset, c.sectors}, host::host_files()));
        EXPECT_EQ(reader.sectors(), c.readable);

        // There is room for all the sectors asked for below, five more than can be read, so a
        // reader that fails to stop at the end does not write past the buffer.
        std::vector<uint8_t> dest((c.readable + 5) * USER_BYTES);
        ASSERT_EQ(reader.read_sectors(0, c.readable + 5, dest.data()), c.readable);  // more than the run buffer
        for (uint64_t s = 0; s < c.readable; ++s) ASSERT_TRUE(holds_sector(dest.data() + s * USER_BYTES, s)) << s;
        // With 70 readable this asks for sectors 68 to 77 and gets 68 and 69, so 69 is the second
        // one in `dest`.
        ASSERT_EQ(reader.read_sectors(c.readable - 2, 10, dest.data()), 2u);
        EXPECT_TRUE(holds_sector(dest.data() + USER_BYTES, c.readable - 1));
        EXPECT_EQ(reader.read_sectors(c.readable, 1, dest.data()), 0u);
        // The largest start there is: first + count wraps round to 0, so an end check built on
        // that sum would let the read through.
        EXPECT_EQ(reader.read_sectors(~uint64_t{0}, 1, dest.data()), 0u);
        EXPECT_TRUE(reader.read_sector(5, dest.data()));
        EXPECT_TRUE(holds_sector(dest.data(), 5));
    }
}

TEST(TrackReader, RefusesWhatIsNoRegularFileWithoutBlocking) {
    const HangGuard guard;
    TempFolder folder;
    // Opening a FIFO for reading normally waits for a writer, so a reader that does not guard
    // against it would hang here. /dev/zero below would give bytes without end.
    make_entries(folder, {{"folder", 0, Make::folder}, {"fifo", 0, Make::fifo}, {"file", 10 * F}});
    TrackReader reader;
    for (const std::string& path : {folder / "folder", folder / "fifo", std::string("/dev/zero"), folder / "missing"}) {
        EXPECT_FALSE(reader.open({path, 0, 2352, 16, 10}, host::host_files())) << path;
        EXPECT_EQ(reader.sectors(), 0u);
    }
    EXPECT_FALSE(reader.open({folder / "file", 0, 2000, 0, 10}, host::host_files()));   // no such frame size
    // 400 + 2048 is 2448, past the 2352 of the frame. The next open has 304 + 2048 = 2352, which
    // just fits and is accepted.
    EXPECT_FALSE(reader.open({folder / "file", 0, 2352, 400, 10}, host::host_files()));  // user bytes past the frame
    ASSERT_TRUE(reader.open({folder / "file", 0, 2352, 304, 10}, host::host_files()));
    EXPECT_EQ(reader.sectors(), 10u);
    // A start past the end is not refused: the track opens with no sectors, and the 10 of the open
    // before it on the same reader must not remain.
    ASSERT_TRUE(reader.open({folder / "file", 100 * F, 2352, 16, 10}, host::host_files()));  // starts past the end
    EXPECT_EQ(reader.sectors(), 0u);
}

}  // namespace
