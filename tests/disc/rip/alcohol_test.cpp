// Alcohol 120% descriptors (.mds): the sample descriptor, its variants and
// hostile ones.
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

// The descriptor of the sample Alcohol sets for a data track of `frames`
// frames, and its .mdf, in a folder.
struct AlcoholFixture {
    // Kept well below what the .mdf holds, so a length taken from the file's size differs from the
    // one the descriptor gives.
    static constexpr uint32_t DATA_FRAMES = 20;
    TempFolder folder;
    // The unpatched descriptor. Tests change a copy of it, so that one case's damage does not
    // reach the next.
    std::vector<uint8_t> mds = alcohol_descriptor(DATA_FRAMES, RawMode::mode1, 2352, "*.mdf");

    // Only the .mdf is made here; the descriptor is written by locate, once for each call.
    AlcoholFixture() { make_entries(folder, {{"Game.mdf", mixed_mode_frames(DATA_FRAMES) * F}}); }

    // Overwrites any descriptor of the same name from an earlier call. The name matters beyond the
    // file itself, as a "*.mdf" inside the descriptor is resolved against its stem.
    RipOutcome locate(const std::vector<uint8_t>& descriptor, const std::string& name = "Game.mds") {
        write_bytes(folder / name, descriptor);
        return locate_rip(folder / name, host::host_files());
    }
    // The failure, or nothing when the track is found.
    std::optional<RipFailure> failure_of(const std::vector<uint8_t>& descriptor) {
        // Success comes back as nullopt, so a test that expects any refusal at all compares with
        // EXPECT_NE against nullopt.
        const RipOutcome got = locate(descriptor);
        if (got) return std::nullopt;
        return got.error().why;
    }
};

// Writes the value low byte first: 0x01020304 becomes 04 03 02 01. The four bytes must already
// exist, as the index is not checked and the vector does not grow.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Offsets in the sample descriptor (see alcohol_descriptor): the session block
// at 0x58, six track blocks from 0x70 (tracks 1 to 3 are the last three).
constexpr size_t TRACK_1 = 0x70 + 3 * 80;

// Goes from the plain descriptor to other frame sizes, names and file lengths. The steps share one
// folder and build on it, so the shortening of Game.mdf has to stay last: the earlier steps need
// the whole file.
TEST(Alcohol, TheSampleDescriptorAndItsVariants) {
    AlcoholFixture alcohol;
    const std::string mdf = alcohol.folder / "Game.mdf";
    RipOutcome got = alcohol.locate(alcohol.mds);
    ASSERT_TRUE(got.ok());
    // A copy, because got is assigned again for the next variant.
    DataTrack track = got->tracks.at(0);
    EXPECT_EQ(track.file, mdf);
    EXPECT_EQ(track.start, 0u);
    EXPECT_EQ(track.frame_size, 2352u);
    EXPECT_EQ(track.user_offset, 16u);
    EXPECT_EQ(track.sectors, AlcoholFixture::DATA_FRAMES);  // the extra block's length, not the whole .mdf

    // The name is spelled out here, so Game.mdf is found although the descriptor is called
    // Other.mds.
    const auto variant = alcohol_descriptor(AlcoholFixture::DATA_FRAMES, RawMode::mode2_form1, 2448, "Game.mdf");
    got = alcohol.locate(variant, "Other.mds");
    ASSERT_TRUE(got.ok());
    track = got->tracks.at(0);
    EXPECT_EQ(track.file, mdf);
    EXPECT_EQ(track.frame_size, 2448u);
    // MODE2 form 1 puts 12 sync, 4 header and 8 subheader bytes before the user data, which makes
    // 24; MODE1 has no subheader and gives 16. The 96 bytes that 2448 has over 2352 follow the
    // frame and do not move this offset.
    EXPECT_EQ(track.user_offset, 24u);

    // "*.mdf" is the descriptor's own stem.
    got = alcohol.locate(alcohol.mds, "Other.mds");
    // The same descriptor that succeeded as Game.mds fails under this name, and the failure
    // carries the path that was looked for.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().why, RipFailure::missing_file);
    EXPECT_EQ(got.error().file, alcohol.folder / "Other.mdf");

    // A UTF-16 name, appended and pointed at by the footer.
    std::vector<uint8_t> wide = alcohol.mds;
    // The footer's offset is the field at byte 52 of the track block. Its two low bytes are enough
    // while the descriptor is smaller than 64 KiB.
    const uint32_t footer = static_cast<uint32_t>(wide[TRACK_1 + 52] | wide[TRACK_1 + 53] << 8);
    // The name offset is the present size, so this must come before the units are appended: they
    // then land exactly where the footer points.
    put32(wide, footer, static_cast<uint32_t>(wide.size()));
    // The footer's second field marks the name as UTF-16; with 0 there it would be read as single
    // bytes.
    put32(wide, footer + 4, 1);
    // Iterates over UTF-16 units, not characters, so the disc emoji goes in as a surrogate pair of
    // four bytes, each unit low byte first.
    for (const char16_t unit : std::u16string(u"G\u00e4me \U0001F4BF.mdf")) {
        wide.push_back(static_cast<uint8_t>(unit));
        wide.push_back(static_cast<uint8_t>(unit >> 8));
    }
    // The terminator is a whole zero unit, two bytes; a name without it is refused, as the hostile
    // cases below check.
    wide.insert(wide.end(), {0, 0});
    // The same name in UTF-8, as the file system holds it. With 30 frames in the file, the 20
    // expected below can only come from the descriptor.
    make_entries(alcohol.folder, {{"G\xC3\xA4me \xF0\x9F\x92\xBF.mdf", 30 * F}});
    got = alcohol.locate(wide);
    ASSERT_TRUE(got.ok());
    track = got->tracks.at(0);
    EXPECT_EQ(track.file, alcohol.folder / "G\xC3\xA4me \xF0\x9F\x92\xBF.mdf");
    EXPECT_EQ(track.sectors, AlcoholFixture::DATA_FRAMES);

    // An .mdf shorter than the track: the file's end bounds it.
    fs::resize_file(mdf, 7 * F + 5);
    got = alcohol.locate(alcohol.mds);
    ASSERT_TRUE(got.ok());
    // The file holds 7 whole frames and 5 bytes; the partial frame is not counted.
    EXPECT_EQ(got->tracks.at(0).sectors, 7u);
}

// Changes one field at a time in an otherwise good descriptor and checks the kind of failure and,
// where a reason is given, its exact words. Cut descriptors and broken UTF-16 names follow.
TEST(Alcohol, HostileDescriptors) {
    AlcoholFixture alcohol;
    struct Patch {
        const char* what;
        size_t at;
        uint32_t value;
        // How many low bytes of value are written, at most 4. It must match the field's own width,
        // or the patch would spill into the field after it.
        size_t width;
        RipFailure expected;
        std::string reason{};  // after the descriptor's path, as standard error gives it; "" for the plain phrase
        std::function<void(std::vector<uint8_t>&)> grow{};  // before the patch
    };
    // The size before any grow. Offsets counted back from it overshoot by as little as possible:
    // an 8-byte extra block at past_end - 7 lacks just its last byte, and so does a 16-byte footer
    // at past_end - 15.
    const uint32_t past_end = static_cast<uint32_t>(alcohol.mds.size());
    const std::string size = std::to_string(past_end);
    // Closes the parenthesis that the caller's text leaves open, so the text passed in must
    // contain "(" and end before its ")".
    const auto beyond = [&size](const std::string& what) {
        return what + ") reach past the end of the descriptor, which holds " + size + " bytes";
    };
    // One wording covers all the ways a name can be unreadable, so the cases that use it differ
    // only in the byte they report, which is where the footer lies.
    const std::string no_name = "track 1's footer gives no file name that can be read (its name offset is out of "
                                "bounds, or the name is empty, unterminated or broken UTF-16)";
    // The byte reported is often not the byte patched: too large a count is reported at the field
    // holding the blocks' offset, so 40 sessions patched at byte 20 are reported at byte 80. The
    // offset 0xFFFFFFF0 checks the arithmetic, since adding 24 in 32 bits would wrap to 8 and seem
    // to fit. The last two start cases patch the low and high halves of one 64-bit start.
    const std::vector<Patch> patches = {
        {"another signature", 0, 'm', 1, RipFailure::malformed, "at byte 0: no signature \"MEDIA DESCRIPTOR\""},
        {"version 2", 16, 2, 1, RipFailure::malformed, "at byte 16: major version 2 (1 is read)"},
        {"no sessions", 0x14, 0, 2, RipFailure::no_data_track},
        {"sessions past the end", 0x14, 40, 2, RipFailure::malformed,
         "at byte 80: " + beyond("the session blocks (40 of 24 bytes from byte 88")},
        {"session block past the end", 0x50, past_end, 4, RipFailure::malformed,
         "at byte 80: " + beyond("the session blocks (1 of 24 bytes from byte " + size)},
        {"session block far past the end", 0x50, 0xFFFFFFF0, 4, RipFailure::malformed,
         "at byte 80: " + beyond("the session blocks (1 of 24 bytes from byte 4294967280")},
        {"255 track blocks", 0x58 + 10, 255, 1, RipFailure::malformed,
         "at byte 108: " + beyond("the track blocks of session 1 (255 of 80 bytes from byte 112")},
        {"track blocks past the end", 0x58 + 20, past_end - 79, 4, RipFailure::malformed,
         "at byte 108: " + beyond("the track blocks of session 1 (6 of 80 bytes from byte " +
                                  std::to_string(past_end - 79))},
        {"extra block past the end", TRACK_1 + 12, past_end - 7, 4, RipFailure::malformed,
         "at byte 364: " + beyond("the extra block of track 1 (1 of 8 bytes from byte " + std::to_string(past_end - 7))},
        {"footer past the end", TRACK_1 + 52, past_end - 15, 4, RipFailure::malformed,
         "at byte " + std::to_string(past_end - 15) + ": " + no_name},
        {"no footer", TRACK_1 + 52, 0, 4, RipFailure::malformed, "at byte 404: track 1 has no footer (its offset is 0)"},
        {"no file", TRACK_1 + 48, 0, 4, RipFailure::malformed, "at byte 400: track 1 lies in no file (its file count is 0)"},
        {"name past the end", past_end - 16 - 6, past_end, 4, RipFailure::malformed,
         "at byte " + std::to_string(past_end - 22) + ": " + no_name},
        {"an unknown frame size", TRACK_1 + 16, 2000, 2, RipFailure::malformed,
         "at byte 368: track 1 has frames of 2000 bytes (2048, 2336, 2352 or 2448 are read)"},
        {"a MODE1 track of 2336-byte frames", TRACK_1 + 16, 2336, 2, RipFailure::no_data_track},
        {"track 1 audio", TRACK_1, 0xA9, 1, RipFailure::no_data_track},
        {"track 1 MODE2 form 2", TRACK_1, 0xAD, 1, RipFailure::no_data_track},
        {"start past the .mdf", TRACK_1 + 40, 0x7FFFFFFF, 4, RipFailure::track_past_end},
        {"start beyond 4 GiB", TRACK_1 + 44, 1, 4, RipFailure::track_past_end},
        {"100 sessions", 0x14, 100, 2, RipFailure::beyond_cd_limits, "at byte 20: more sessions or tracks than a CD holds",
         [](std::vector<uint8_t>& mds) { mds.resize(mds.size() + 100 * 24); }},
    };
    for (const Patch& patch : patches) {
        SCOPED_TRACE(patch.what);
        std::vector<uint8_t> mds = alcohol.mds;
        // Growing comes first so that 100 session blocks of 24 bytes do fit. Otherwise the bounds
        // check would refuse the descriptor before the limit of a CD is reached.
        if (patch.grow) patch.grow(mds);
        // The index is unchecked, so each patch has to lie within the descriptor.
        for (size_t i = 0; i < patch.width; ++i) mds[patch.at + i] = static_cast<uint8_t>(patch.value >> (8 * i));
        const RipOutcome got = alcohol.locate(mds);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().why, patch.expected);
        const std::string descriptor = alcohol.folder / "Game.mds";
        if (!patch.reason.empty()) {
            // The table leaves out the descriptor's path, as the temporary folder differs from run
            // to run; it is put in front here.
            EXPECT_EQ(rip_reason(descriptor, got.error()), descriptor + " " + patch.reason);
        }
    }
    // Every descriptor cut short: the name's terminator goes first, then the
    // footer, the blocks and the header.
    for (size_t size = 0; size < alcohol.mds.size(); ++size) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
        // Runs from the empty file to one byte short of the whole, which loses only the name's
        // terminator.
        const std::vector<uint8_t> cut(alcohol.mds.begin(), alcohol.mds.begin() + static_cast<long>(size));
        // Any failure will do, since the kind depends on which structure the cut reaches.
        EXPECT_NE(alcohol.failure_of(cut), std::nullopt);
    }
    // A UTF-16 name with a lone surrogate, and one without its terminator.
    for (const std::vector<uint8_t>& name : {std::vector<uint8_t>{'a', 0, 0x00, 0xD8, 'b', 0, 0, 0},
                                             std::vector<uint8_t>{'a', 0, 'b'}}) {
        std::vector<uint8_t> mds = alcohol.mds;
        const uint32_t footer = static_cast<uint32_t>(mds[TRACK_1 + 52] | mds[TRACK_1 + 53] << 8);
        // As above, the offset is set before the name is appended. The name then ends the
        // descriptor, so the unterminated one runs into the end of the data with half a unit left
        // over.
        put32(mds, footer, static_cast<uint32_t>(mds.size()));
        put32(mds, footer + 4, 1);
        mds.insert(mds.end(), name.begin(), name.end());
        // The first name does have its terminator, so it can fail only for 0xD800, a high
        // surrogate followed by 'b' instead of a low one.
        EXPECT_EQ(alcohol.failure_of(mds), RipFailure::malformed);
    }
}

}  // namespace
