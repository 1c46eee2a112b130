// The layout of a raw image read from its first frames.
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

// The first bytes of a raw image: frames of `frame_size` bytes, with the sync
// pattern at frames 0 and 16 and the mode byte in their headers.
std::vector<uint8_t> raw_head(uint32_t frame_size, uint8_t mode, bool sync_at_16 = true) {
    // The 0x5A filler is neither 0 nor 0xFF, so a frame left unwritten cannot pass for one with
    // the sync pattern.
    std::vector<uint8_t> head(RAW_HEAD_BYTES, 0x5A);
    for (const size_t frame : {size_t{0}, size_t{16}}) {
        if (frame == 16 && !sync_at_16) continue;
        uint8_t* at = head.data() + frame * frame_size;
        at[0] = at[11] = 0;
        std::memset(at + 1, 0xFF, 10);
        // Byte 15 ends the frame's header: 12 bytes of sync, 3 of address, then the mode.
        at[15] = mode;
    }
    return head;
}

// A head that is zero but for the start of an ISO 9660 volume descriptor in sector 16. Its place
// is 16 * frame_size + user_offset: byte 32768 for 2048-byte frames, byte 37384 for 2336-byte
// frames with user data at 8.
std::vector<uint8_t> cooked_head(uint32_t frame_size, uint32_t user_offset) {
    std::vector<uint8_t> head(RAW_HEAD_BYTES, 0);
    // The literal is split because C, D, 0 and 1 are hex digits, which the \x01 escape would
    // otherwise take in.
    std::memcpy(head.data() + 16 * frame_size + user_offset, "\x01" "CD001", 6);
    return head;
}

TEST(RawImages, LayoutFromTheFirstFrames) {
    struct Case {
        const char* what;
        std::vector<uint8_t> head;
        // Less than the whole head makes a short file; the buffer itself keeps its full length.
        size_t size;  // bytes of head that the file holds
        bool found;
        uint32_t frame_size, user_offset;
    };
    const size_t all = RAW_HEAD_BYTES;
    // The cut cases stand at the exact limits. Frame 16 of 2352 bytes begins at 37632 with its
    // mode at byte 37647, so 37648 bytes are enough and 37647 are not. For 2048, 5 of the 6
    // descriptor bytes remain.
    const std::vector<Case> cases = {
        {"2352 MODE1", raw_head(2352, 1), all, true, 2352, 16},
        {"2352 MODE2", raw_head(2352, 2), all, true, 2352, 24},
        {"2448 MODE1", raw_head(2448, 1), all, true, 2448, 16},
        {"2448 MODE2", raw_head(2448, 2), all, true, 2448, 24},
        {"2352 ending just after the header of frame 16", raw_head(2352, 1), 16 * 2352 + 16, true, 2352, 16},
        {"2048", cooked_head(2048, 0), all, true, 2048, 0},
        {"2336", cooked_head(2336, 8), all, true, 2336, 8},
        {"zeros", std::vector<uint8_t>(all, 0), all, false, 0, 0},
        {"sync at frame 0 only", raw_head(2352, 1, false), all, false, 0, 0},
        {"mode 0 (audio) in frame 16", raw_head(2352, 0), all, false, 0, 0},
        {"mode 3", raw_head(2448, 3), all, false, 0, 0},
        {"2352 cut before frame 16's mode byte", raw_head(2352, 1), 16 * 2352 + 15, false, 0, 0},
        {"2048 cut inside its volume descriptor", cooked_head(2048, 0), 16 * 2048 + 5, false, 0, 0},
        {"CD001 one byte off", cooked_head(2048, 1), all, false, 0, 0},
        {"nothing", {}, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = detect_raw_layout(c.head.data(), c.size);
        // This must end the test on a mismatch, since the lines below read through the optional.
        ASSERT_EQ(layout.has_value(), c.found);
        if (!c.found) continue;
        EXPECT_EQ(layout->frame_size, c.frame_size);
        EXPECT_EQ(layout->user_offset, c.user_offset);
    }
}

TEST(RawImages, FilesThatAreNoImages) {
    // Opening a FIFO that has no writer blocks, so the alarm has to be set before the first
    // lookup.
    const HangGuard guard;
    TempFolder folder;
    make_entries(folder, {{"empty.iso", 0}, {"folder.bin", 0, Make::folder}, {"fifo.img", 0, Make::fifo},
                          {"zero.mdf", 0, Make::link_to_dev_zero}});
    write_text(folder / "notes.bin", "not a disc\n");
    // These two can be read but match no layout, one being empty and the other a short text.
    for (const char* name : {"empty.iso", "notes.bin"}) expect_located(folder / name, folder, failure(RipFailure::unknown_layout));
    // None of these is a regular file that can be read, and missing.iso is never made. The refusal
    // names no file, as expect_located checks.
    for (const char* name : {"folder.bin", "fifo.img", "zero.mdf", "missing.iso"})
        expect_located(folder / name, folder, failure(RipFailure::unreadable));
}

}  // namespace
