// Raw frames checked and corrected as a drive does: real frames (raw_image.h
// writes them with their EDC and parity) damaged on purpose, byte by byte;
// then checked where they lie, by their sync and the address in their header.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "disc/iso9660/iso9660.h"
#include "disc/track/cd_ecc.h"
#include "disc/track/data_track.h"
#include "raw_image.h"
#include "rip_sets.h"
#include "support/cannot_run.h"
#include "support/console_lines.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"
#ifdef KADRIX_HAVE_CHD
#include "cd_set.h"
#include "disc/track/frame_check_test_cases.h"
#endif

namespace fs = std::filesystem;

using namespace frame_check_test_cases;

namespace {

// A frame of sector `lba` whose user bytes follow from `seed`.
Frame real_frame(RawMode mode, uint32_t lba = 166, uint32_t seed = 1) {
    std::vector<uint8_t> user(2048);
    uint32_t state = seed * 2654435761u;
    for (uint8_t& byte : user) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    Frame frame{};
    frame_data_sector(user.data(), lba, mode, frame.data());
    return frame;
}

// Bytes from the header on (frame byte 12 + index), as the parity counts
// them: P column of an index below 2236 (P and Q bytes of the P parity too).
uint32_t p_column(uint32_t index) { return index % 86; }

// The Q diagonal (plane and diagonal, 0 to 51) that holds index (below 2236).
uint32_t q_vector(uint32_t index) {
    const uint32_t plane = index & 1, word = index >> 1;
    for (uint32_t d = 0; d < 26; ++d)
        for (uint32_t m = 0; m < 43; ++m)
            if ((44 * m + 43 * d) % 1118 == word) return 2 * d + plane;
    ADD_FAILURE() << "no diagonal holds " << index;
    return 0;
}

// The frame bytes of Q diagonal `vector` (data and P bytes only).
std::vector<uint32_t> q_members(uint32_t vector) {
    std::vector<uint32_t> members;
    for (uint32_t m = 0; m < 43; ++m) members.push_back(12 + 2 * ((44 * m + 43 * (vector >> 1)) % 1118) + (vector & 1));
    return members;
}

// Five wrong bytes that only P, then Q, then P again set right: A and B share
// a P column; C, alone in its column, shares B's diagonal; D shares A's
// diagonal and a P column with E, whose diagonal holds no other. P fixes C;
// Q then fixes B and E; P then fixes A and D.
std::vector<uint32_t> alternating_damage() {
    const uint32_t a = 12 + 300, b = a + 86 * 7;
    std::set<uint32_t> columns = {p_column(a - 12)};
    uint32_t c = 0, d = 0, e = 0;
    for (uint32_t at : q_members(q_vector(b - 12)))
        if (at >= 16 && at < 2064 && !columns.count(p_column(at - 12)) && at != b) {
            c = at;
            break;
        }
    columns.insert(p_column(c - 12));
    for (uint32_t at : q_members(q_vector(a - 12)))
        if (at >= 16 && at < 2064 && !columns.count(p_column(at - 12)) && at != a) {
            d = at;
            break;
        }
    columns.insert(p_column(d - 12));
    const std::set<uint32_t> taken = {q_vector(a - 12), q_vector(b - 12), q_vector(c - 12), q_vector(d - 12)};
    for (uint32_t at = d + 86; at < 2064; at += 86)
        if (!taken.count(q_vector(at - 12))) {
            e = at;
            break;
        }
    EXPECT_TRUE(c != 0 && d != 0 && e != 0);
    return {a, b, c, d, e};
}

struct DamageCase {
    const char* what;
    RawMode mode;
    std::function<void(Frame&)> damage;
    FrameCheck expected;
};

DataMode data_mode(RawMode mode) { return mode == RawMode::mode1 ? DataMode::mode1 : DataMode::mode2; }

TEST(FrameCheck, DamagedFramesAreCorrectedOrRefusedAsADriveDoes) {
    const auto flip = [](std::vector<uint32_t> at) {
        return [at](Frame& frame) {
            for (uint32_t i : at) frame[i] ^= 0x5A;
        };
    };
    const std::vector<DamageCase> cases = {
        {"intact MODE1", RawMode::mode1, [](Frame&) {}, FrameCheck::intact},
        {"intact MODE2 form 1", RawMode::mode2_form1, [](Frame&) {}, FrameCheck::intact},
        {"one wrong user byte", RawMode::mode1, flip({1000}), FrameCheck::corrected},
        {"one wrong byte of the EDC", RawMode::mode1, flip({2065}), FrameCheck::corrected},
        {"one wrong byte of the Q parity, outside the EDC", RawMode::mode1, flip({2300}), FrameCheck::intact},
        {"two bytes in two P columns", RawMode::mode1, flip({100, 101}), FrameCheck::corrected},
        {"two bytes in one P column, two Q diagonals", RawMode::mode1, flip({100, 100 + 86}), FrameCheck::corrected},
        {"a wrong address in the header", RawMode::mode1, flip({13}), FrameCheck::corrected},
        {"a damaged sync (outside the parity)", RawMode::mode1, flip({3, 7}), FrameCheck::corrected},
        {"P, Q and P again", RawMode::mode1, flip(alternating_damage()), FrameCheck::corrected},
        {"P, Q and P again, MODE2", RawMode::mode2_form1, flip(alternating_damage()), FrameCheck::corrected},
        {"a subheader saying form 2", RawMode::mode2_form1, flip({18}), FrameCheck::corrected},
        {"both copies of the subheader damaged", RawMode::mode2_form1,
         [](Frame& frame) { frame[18] ^= 0x20, frame[22] ^= 0x20, frame[16] ^= 1; }, FrameCheck::corrected},
        {"a MODE2 header outside the EDC and the parity", RawMode::mode2_form1, flip({12, 13, 14}), FrameCheck::intact},
        {"a run of 100 wrong bytes: two at most in a P column", RawMode::mode1,
         [](Frame& frame) {
             for (uint32_t i = 500; i < 600; ++i) frame[i] ^= 0xA5;
         },
         FrameCheck::corrected},
        {"a run of 1000 wrong bytes", RawMode::mode1,
         [](Frame& frame) {
             for (uint32_t i = 100; i < 1100; ++i) frame[i] ^= static_cast<uint8_t>(i | 1);
         },
         FrameCheck::damaged},
        {"a run of 1000 wrong bytes, MODE2", RawMode::mode2_form1,
         [](Frame& frame) {
             for (uint32_t i = 100; i < 1100; ++i) frame[i] ^= static_cast<uint8_t>(i | 1);
         },
         FrameCheck::damaged},
        // Two P columns and two Q diagonals, each holding two of the four: 86
        // bytes on is the next diagonal, 88 bytes on the same one.
        {"four bytes that no column or diagonal holds alone", RawMode::mode1, flip({412, 412 + 86, 412 + 88, 412 + 174}),
         FrameCheck::damaged},
        {"form 2 with its EDC", RawMode::mode2_form2, [](Frame&) {}, FrameCheck::intact},
        {"form 2 with a zero EDC field", RawMode::mode2_form2,
         [](Frame& frame) { std::memset(frame.data() + 2348, 0, 4); }, FrameCheck::unchecked},
        {"form 2 with a zero EDC field and damaged data", RawMode::mode2_form2,
         [](Frame& frame) {
             std::memset(frame.data() + 2348, 0, 4);
             frame[900] ^= 1;
         },
         FrameCheck::unchecked},
        {"form 2 whose EDC fails (no parity to correct it)", RawMode::mode2_form2, flip({900}), FrameCheck::damaged},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Frame original = real_frame(c.mode);
        Frame frame = original;
        c.damage(frame);
        EXPECT_EQ(cd_check_frame(frame.data(), data_mode(c.mode)), c.expected);
        if (c.expected == FrameCheck::corrected || c.expected == FrameCheck::intact) {
            EXPECT_TRUE(c.mode == RawMode::mode2_form2 || cd_form1_edc_matches(frame.data(), data_mode(c.mode)));
            // The bytes the EDC covers are the frame's own (a MODE2 header is
            // left as it was, a wrong parity byte need not be set right).
            EXPECT_EQ(std::memcmp(frame.data() + 16, original.data() + 16, 2072 - 16), 0);
        }
    }
}

TEST(FrameCheck, TheCorrectorWorksOnTheTracksModeNotTheFramesModeByte) {
    Frame frame = real_frame(RawMode::mode1);
    const Frame original = frame;
    frame[15] = 2;  // the mode byte itself damaged
    frame[40] ^= 0xFF;
    EXPECT_TRUE(cd_correct_frame(frame.data(), DataMode::mode1));
    EXPECT_EQ(frame, original);
    // An intact frame of the other mode is no frame of this track.
    Frame mode2 = real_frame(RawMode::mode2_form1);
    EXPECT_EQ(cd_check_frame(mode2.data(), DataMode::mode1), FrameCheck::damaged);
}

TEST(FrameCheck, TheEdcOfEightBytesAStepIsTheCrcOfOneByteAStep) {
    const Frame frame = real_frame(RawMode::mode1);
    const auto bitwise = [](const uint8_t* bytes, size_t size) {
        uint32_t edc = 0;
        for (size_t i = 0; i < size; ++i) {
            edc ^= bytes[i];
            for (int bit = 0; bit < 8; ++bit) edc = (edc >> 1) ^ ((edc & 1) != 0 ? 0xD8018001u : 0);
        }
        return edc;
    };
    for (size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 2056, 2064, 2332, 2349})
        for (size_t from : {0, 3})
            EXPECT_EQ(cd_edc(frame.data() + from, size), bitwise(frame.data() + from, size)) << size << " from " << from;
    // The frame's own EDC field, least significant byte first.
    EXPECT_EQ(cd_edc(frame.data(), 2064), uint32_t{frame[2064]} | frame[2065] << 8 | frame[2066] << 16 |
                                              uint32_t{frame[2067]} << 24);
}

TEST(FrameCheck, TracksCheckTheirRawAnd2336ByteFramesOnly) {
    EXPECT_EQ(checked_mode(2352, 16), DataMode::mode1);
    EXPECT_EQ(checked_mode(2448, 24), DataMode::mode2);
    EXPECT_EQ(checked_mode(2336, 8), DataMode::mode2);
    EXPECT_EQ(checked_mode(2048, 0), std::nullopt);
    EXPECT_EQ(checked_mode(2352, 0), std::nullopt);  // a layout of another offset: nothing known to check

    // A 2336-byte frame is checked as the raw frame it was cut from.
    const Frame raw = real_frame(RawMode::mode2_form1);
    std::vector<uint8_t> cut(raw.begin() + 16, raw.end());
    cut[500] ^= 0x11;
    EXPECT_TRUE(frame_is_readable(cut.data(), 2336, DataMode::mode2));
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), raw.begin() + 16));
    for (uint32_t i = 400; i < 600; ++i) cut[i] ^= 0x33;
    EXPECT_FALSE(frame_is_readable(cut.data(), 2336, DataMode::mode2));
}

TEST(FrameCheck, TheReasonNamesTheFramesPlaceInItsFileAndItsSector) {
    EXPECT_EQ(damaged_frame_text("game.bin", 166, 166), "game.bin: the frame at 00:02:16 (sector 166) is damaged beyond its parity");
    EXPECT_EQ(damaged_frame_text("d/t.bin", 75 * 60 * 80 + 75 * 59 + 74, 12),
              "d/t.bin: the frame at 80:59:74 (sector 12) is damaged beyond its parity");
}

// A track of six real frames, frame 1 correctable and frame 4 not: reads
// deliver the true bytes up to frame 4, stop there and say why.
TEST(FrameCheck, ATrackReaderStopsAtAFrameDamagedBeyondItsParity) {
    for (const uint32_t frame_size : {2352u, 2448u}) {
        SCOPED_TRACE(frame_size);
        TempFolder folder;
        std::vector<uint8_t> bytes(frame_size * 7, 0);  // a lead of one frame
        for (uint32_t s = 0; s < 6; ++s) {
            const Frame frame = real_frame(RawMode::mode1, s, s + 1);
            std::memcpy(bytes.data() + (s + 1) * frame_size, frame.data(), RAW_FRAME);
        }
        bytes[2 * frame_size + 700] ^= 0x80;
        for (uint32_t i = 0; i < 300; ++i) bytes[5 * frame_size + 100 + i] ^= 0x42;
        write_bytes(folder / "game.bin", bytes);

        TrackReader reader;
        ASSERT_TRUE(reader.open({folder / "game.bin", frame_size, frame_size, 16, 6, 20}, host::host_files()));
        std::vector<uint8_t> dest(6 * 2048);
        EXPECT_EQ(reader.read_sectors(0, 6, dest.data()), 4u);
        EXPECT_EQ(reader.failure(), damaged_frame_text(folder / "game.bin", 5, 24));
        for (uint32_t s = 0; s < 4; ++s) {
            const Frame frame = real_frame(RawMode::mode1, s, s + 1);
            EXPECT_EQ(std::memcmp(dest.data() + s * 2048, frame.data() + 16, 2048), 0) << s;
        }
        EXPECT_EQ(reader.read_sectors(5, 1, dest.data()), 1u);
        EXPECT_EQ(reader.failure(), "");
        EXPECT_FALSE(reader.read_sector(4, dest.data()));
    }
}

TEST(FrameCheck, ARawFrameIsCheckedByItsSyncAndModeByteAroundItsEdc) {
    const struct {
        const char* what;
        RawMode mode;
        Damage damage;
        FrameFault fault;
        bool without_edc;
    } cases[] = {
        {"intact MODE1", RawMode::mode1, [](uint8_t*, const uint8_t*) {}, FrameFault::none, false},
        {"intact MODE2 form 1", RawMode::mode2_form1, [](uint8_t*, const uint8_t*) {}, FrameFault::none, false},
        {"intact MODE2 form 2", RawMode::mode2_form2, [](uint8_t*, const uint8_t*) {}, FrameFault::none, false},
        // The EDC of 2064 zero bytes is zero: only the sync tells.
        {"zeroed, MODE1", RawMode::mode1, zero_frame, FrameFault::zeroed, false},
        {"zeroed, MODE2", RawMode::mode2_form1, zero_frame, FrameFault::zeroed, false},
        // MODE1's EDC covers the sync: put back, the frame is proven whole.
        {"a broken sync, MODE1", RawMode::mode1, break_sync, FrameFault::none, false},
        {"a broken sync, MODE2 (outside its EDC)", RawMode::mode2_form1, break_sync, FrameFault::no_sync, false},
        {"a broken sync over a frame without EDC, MODE1", RawMode::mode1,
         [](uint8_t* frame, const uint8_t* next) { break_sync(frame, next), drop_edc_mode1(frame, next); },
         FrameFault::no_sync, false},
        {"no EDC or parity, MODE1", RawMode::mode1, drop_edc_mode1, FrameFault::none, true},
        {"no EDC or parity, MODE2", RawMode::mode2_form1, drop_edc_mode2, FrameFault::none, true},
        {"no EDC or parity, a user byte changed too (nothing can tell)", RawMode::mode1,
         [](uint8_t* frame, const uint8_t* next) { drop_edc_mode1(frame, next), frame[900] ^= 1; }, FrameFault::none, true},
        {"EDC zero but parity kept: a damaged EDC, corrected", RawMode::mode1,
         [](uint8_t* frame, const uint8_t*) { std::memset(frame + 2064, 0, 4); }, FrameFault::none, false},
        {"repairable, MODE1", RawMode::mode1, flip_two_bytes, FrameFault::none, false},
        {"unrepairable, MODE1", RawMode::mode1, flip_a_run, FrameFault::damaged, false},
        {"unrepairable, MODE2", RawMode::mode2_form1, flip_a_run, FrameFault::damaged, false},
        // The MODE2 header lies outside the EDC and the parity.
        {"mode byte 1 in a MODE2 frame", RawMode::mode2_form1, [](uint8_t* frame, const uint8_t*) { frame[15] = 1; },
         FrameFault::wrong_mode, false},
        // What chdman's rebuilt sync gives a frame of zeros: a header of mode 0.
        {"sync, then zeros, MODE1", RawMode::mode1,
         [](uint8_t* frame, const uint8_t*) { std::memset(frame + 12, 0, RAW_FRAME - 12); }, FrameFault::wrong_mode, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Frame frame = real_frame(c.mode, 300);
        const Frame next = real_frame(c.mode, 301, 2);
        c.damage(frame.data(), next.data());
        const FrameVerdict verdict = check_frame(frame.data(), RAW_FRAME, data_mode(c.mode));
        EXPECT_EQ(verdict.fault, c.fault);
        if (c.fault != FrameFault::none) continue;
        EXPECT_EQ(verdict.without_edc, c.without_edc);
        EXPECT_EQ(verdict.address, 300);
    }
    // A 2336-byte frame keeps neither sync nor header: an EDC and parity of
    // zeros is all that is left of its check, and it is refused as it was.
    Frame raw = real_frame(RawMode::mode2_form1);
    drop_edc_mode2(raw.data(), nullptr);
    std::vector<uint8_t> cut(raw.begin() + 16, raw.end());
    EXPECT_EQ(check_frame(cut.data(), 2336, DataMode::mode2).fault, FrameFault::damaged);
}

TEST(FrameCheck, HeaderAddressesAreBcdMinutesSecondsAndFramesFromTheLead) {
    Frame frame = real_frame(RawMode::mode1, 0);
    EXPECT_EQ(header_address(frame.data()), 0);  // 00:02:00
    frame = real_frame(RawMode::mode1, 15900);
    EXPECT_EQ(frame[12], 0x03);
    EXPECT_EQ(frame[13], 0x34);
    EXPECT_EQ(frame[14], 0x00);
    EXPECT_EQ(header_address(frame.data()), 15900);
    frame[12] = 0x00, frame[13] = 0x00, frame[14] = 0x00;
    EXPECT_EQ(header_address(frame.data()), -150);  // in the first pregap
    for (const uint8_t bad : {0x0A, 0x60, 0x75, 0xF0}) {
        frame[13] = bad == 0x75 ? 0 : bad;
        frame[14] = bad == 0x75 ? bad : 0;
        EXPECT_EQ(header_address(frame.data()), std::nullopt) << int{bad};
    }
}

// A track's frames by the address in their headers (none: not good by
// itself); sectors checked in order against the place.
TEST(FrameCheck, ATracksPlaceIsWhereItsFramesAgreeItLies) {
    const struct {
        const char* what;
        int64_t first;                                 // the rip's number of the track's sector 0
        std::map<uint64_t, std::optional<int64_t>> headers;  // where not at `lies` + sector
        int64_t lies;                                  // where the track lies
        std::vector<uint64_t> checked;                 // sectors checked, in turn
        std::vector<bool> holds;
        int64_t settled;
    } cases[] = {
        {"where the rip says", 0, {}, 0, {16, 17, 40}, {true, true, true}, 0},
        {"a copy of the next frame, first checked", 0, {{16, 17}}, 0, {16, 17, 40}, {false, true, true}, 0},
        {"a copy of the frame before, later", 0, {{40, 39}}, 0, {16, 40, 41}, {true, false, true}, 0},
        {"a CD-Extra's data session, read as the disc's only track", 0, {}, 15900, {16, 17, 40}, {true, true, true}, 15900},
        {"there, with a copied frame", 0, {{40, 15900 + 41}}, 15900, {16, 40, 41}, {true, false, true}, 15900},
        {"there, the first frame checked copied", 0, {{16, 15900 + 17}}, 15900, {16, 17}, {false, true}, 15900},
        {"there, a frame after the first checked copied", 0, {{17, 15900 + 18}}, 15900, {16, 17, 18}, {true, false, true},
         15900},
        {"the last frame of the track: those before it agree", 0, {}, 300, {99}, {true}, 300},
        {"no two frames agree: the rip's place holds", 0, {{17, std::nullopt}, {18, std::nullopt}}, 300, {16, 40},
         {false, true}, 300},
        {"a disc of several sessions numbers by disc address", 11400, {}, 11400, {16, 40}, {true, true}, 11400},
    };
    constexpr uint64_t SECTORS = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto header = [&](uint64_t sector) -> std::optional<int64_t> {
            const auto given = c.headers.find(sector);
            return given != c.headers.end() ? given->second : c.lies + static_cast<int64_t>(sector);
        };
        TrackPlace place(c.first);
        for (size_t i = 0; i < c.checked.size(); ++i) {
            const uint64_t sector = c.checked[i];
            const std::optional<int64_t> address = header(sector);
            ASSERT_TRUE(address.has_value());
            EXPECT_EQ(place.holds(sector, *address, SECTORS, header), c.holds[i]) << sector;
        }
        EXPECT_EQ(place.start(), c.settled);
    }
}

TEST(FrameCheck, TheReasonsSayWhatIsWrongWithTheFrame) {
    EXPECT_EQ(frame_fault_text("/d/game.bin", 166, 166, FrameFault::zeroed),
              "/d/game.bin: the frame at 00:02:16 (sector 166) is all zero bytes, as a ripper writes a sector that the "
              "drive could not read");
    EXPECT_EQ(frame_fault_text("/d/game.bin", 166, 166, FrameFault::no_sync),
              "/d/game.bin: the frame at 00:02:16 (sector 166) does not begin with the sync pattern of a frame");
    const Frame copied = real_frame(RawMode::mode2_form1, 167);
    EXPECT_EQ(misplaced_frame_text("/d/game.bin", 166, 166, copied.data(), 166),
              "/d/game.bin: the frame at 00:02:16 (sector 166) has the address 00:04:17 in its header, where its own "
              "is 00:04:16: a frame from another place");
    Frame garbled = copied;
    garbled[13] = 0xA4;
    EXPECT_EQ(misplaced_frame_text("/d/game.bin", 166, 166, garbled.data(), 15900 + 166),
              "/d/game.bin: the frame at 00:02:16 (sector 166) has the address 00:A4:17 in its header, where its own "
              "is 03:36:16: a frame from another place");
    EXPECT_EQ(without_edc_notice("/d/game.bin", 166, 166),
              "/d/game.bin: the frame at 00:02:16 (sector 166) has neither EDC nor parity (all zero, as some converters "
              "write frames); read as it stands, as is any other frame like it");
}

// A track reader settles the track's place from its frames when the rip's
// number is not where they lie, and keeps the notice of the first frame
// without an EDC; it names the frame that fails.
TEST(FrameCheck, ATrackReaderChecksEachFrameWhereItLies) {
    constexpr uint32_t LIES = 15900, SECTORS = 40;
    for (const uint32_t frame_size : {2352u, 2448u}) {
        SCOPED_TRACE(frame_size);
        TempFolder folder;
        std::vector<uint8_t> bytes(size_t{frame_size} * SECTORS, 0);
        for (uint32_t s = 0; s < SECTORS; ++s) {
            const Frame frame = real_frame(RawMode::mode2_form1, LIES + s, s + 1);
            std::memcpy(bytes.data() + size_t{s} * frame_size, frame.data(), RAW_FRAME);
        }
        drop_edc_mode2(bytes.data() + 20 * frame_size, nullptr);
        drop_edc_mode2(bytes.data() + 21 * frame_size, nullptr);
        std::memcpy(bytes.data() + 30 * frame_size, bytes.data() + 31 * frame_size, RAW_FRAME);
        write_bytes(folder / "game.bin", bytes);

        TrackReader reader;
        ASSERT_TRUE(reader.open({folder / "game.bin", 0, frame_size, 24, SECTORS, 0}, host::host_files()));
        std::vector<uint8_t> dest(SECTORS * 2048);
        EXPECT_EQ(reader.read_sectors(16, 1, dest.data()), 1u);
        EXPECT_EQ(reader.notice(), "");
        EXPECT_EQ(reader.read_sectors(0, SECTORS, dest.data()), 30u);
        Frame copied{};
        std::memcpy(copied.data(), bytes.data() + 31 * frame_size, RAW_FRAME);
        EXPECT_EQ(reader.failure(), misplaced_frame_text(folder / "game.bin", 30, 30, copied.data(), LIES + 30));
        EXPECT_EQ(reader.notice(), without_edc_notice(folder / "game.bin", 20, 20));
        for (uint32_t s = 0; s < 30; ++s) {
            const Frame frame = real_frame(RawMode::mode2_form1, LIES + s, s + 1);
            EXPECT_EQ(std::memcmp(dest.data() + s * 2048, frame.data() + 24, 2048), 0) << s;
        }
        EXPECT_EQ(reader.read_sectors(31, SECTORS, dest.data()), SECTORS - 31);
    }
}

}  // namespace
