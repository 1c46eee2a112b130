// TrackFrames: the check of a track's raw frames where they lie, the other
// frames that settle the track's place read through TrackFrames::Frames, as
// every reader of raw frames (a rip's files, a CHD image) gives them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "disc/track/cd_frame.h"
#include "disc/track/data_track.h"
#include "host/host_path.h"
#include "raw_image.h"

namespace {

using Frame = std::array<uint8_t, RAW_FRAME_BYTES>;

// The frame of data sector `lba` (MODE1), with its EDC and parity.
Frame mode1_frame(uint32_t lba) {
    std::vector<uint8_t> user(USER_BYTES);
    for (size_t i = 0; i < user.size(); ++i) user[i] = static_cast<uint8_t>(i * 7 + lba);
    Frame frame{};
    frame_data_sector(user.data(), lba, RawMode::mode1, frame.data());
    return frame;
}

// Damaged beyond what its parity sets right, its header as it was.
Frame damaged(Frame frame) {
    for (size_t i = 100; i < 1100; ++i) frame[i] ^= 0x5A;
    return frame;
}

// The frames of a track, each handed out as the reader holds it; records the
// sectors asked for.
class HeldFrames final : public TrackFrames::Frames {
public:
    explicit HeldFrames(std::map<uint64_t, Frame> frames) : frames_(std::move(frames)) {}
    bool read_frame(uint64_t sector, uint8_t* frame) override {
        asked.push_back(sector);
        const auto held = frames_.find(sector);
        if (held == frames_.end()) return false;
        std::memcpy(frame, held->second.data(), held->second.size());
        return true;
    }
    std::vector<uint64_t> asked;

private:
    std::map<uint64_t, Frame> frames_;
};

// A track that lies at disc address 15900, where its rip does not say (it
// numbers it from 0): the frames after its first settle where it lies, but
// only those that are good by themselves.
TEST(TrackFrames, OnlyGoodFramesSettleWhereTheTrackLies) {
    constexpr uint32_t LIES = 15900;
    constexpr uint64_t SECTORS = 10;
    struct Case {
        const char* what;
        bool next_damaged;
        bool holds;
    } cases[] = {
        {"the next two frames agree with the first", false, true},
        {"the next two frames are damaged: nothing tells where the track lies", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldFrames others({{1, c.next_damaged ? damaged(mode1_frame(LIES + 1)) : mode1_frame(LIES + 1)},
                           {2, c.next_damaged ? damaged(mode1_frame(LIES + 2)) : mode1_frame(LIES + 2)}});
        TrackFrames frames(host::full_path("game.bin"), DataMode::mode1, RAW_FRAME_BYTES, 0);
        Frame first = mode1_frame(LIES);
        const std::string why = frames.check(first.data(), 0, SECTORS, 0, 0, others);
        EXPECT_EQ(others.asked, (std::vector<uint64_t>{1, 2})) << "the next two frames, by the track's sector";
        if (c.holds) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_EQ(why, misplaced_frame_text(host::full_path("game.bin"), 0, 0, first.data(), 0));
        }
    }
}

// Once settled, the place holds for every frame: a frame copied from another
// place is refused without asking for any other frame.
TEST(TrackFrames, ASettledPlaceAsksForNoOtherFrame) {
    HeldFrames none({});
    TrackFrames frames(host::full_path("game.bin"), DataMode::mode1, RAW_FRAME_BYTES, 0);
    Frame first = mode1_frame(0);
    ASSERT_EQ(frames.check(first.data(), 0, 10, 0, 0, none), "");
    Frame copied = mode1_frame(5);
    EXPECT_EQ(frames.check(copied.data(), 4, 10, 4, 4, none), misplaced_frame_text(host::full_path("game.bin"), 4, 4, copied.data(), 4));
    EXPECT_TRUE(none.asked.empty());
}

TEST(TrackFrames, OnlyLayoutsWithAnEdcAreChecked) {
    EXPECT_TRUE(TrackFrames::of_layout("game.bin", RAW_FRAME_BYTES, 16, 0).has_value());
    EXPECT_TRUE(TrackFrames::of_layout("game.bin", RAW_SUBCHANNEL_FRAME_BYTES, 24, 0).has_value());
    EXPECT_TRUE(TrackFrames::of_layout("game.bin", MODE2_FRAME_BYTES, 8, 0).has_value());
    EXPECT_FALSE(TrackFrames::of_layout("game.bin", USER_BYTES, 0, 0).has_value()) << "2048-byte frames keep no EDC";
    EXPECT_FALSE(TrackFrames::of_layout("game.bin", RAW_FRAME_BYTES, 0, 0).has_value()) << "user bytes of no mode";
}

}  // namespace
