// Raw frames checked and corrected as a drive does: real frames (raw_image.h
// writes them with their EDC and parity) damaged on purpose, byte by byte.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "disc/track/cd_ecc.h"
#include "disc/track/data_track.h"
#include "raw_image.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace {

using Frame = std::array<uint8_t, RAW_FRAME>;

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
        ASSERT_TRUE(reader.open({folder / "game.bin", frame_size, frame_size, 16, 6, 20}));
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

}  // namespace
