// Helpers that the tests beside this header share.
#pragma once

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

namespace fs = std::filesystem;

inline std::ostream& operator<<(std::ostream& out, RipFailure failure) { return out << rip_failure_text(failure); }

namespace rip_test_cases {

inline constexpr uint64_t F = 2352;

// What a case puts beside its sheet.
// A WAVE file: CD audio whose data chunk holds `size` bytes, after its fmt
// chunk and a LIST chunk of odd length (padded to an even one).
enum class Make { file, folder, fifo, link_to_dev_zero, wave };

struct Entry {
    std::string name;
    uint64_t size = 0;
    Make make = Make::file;
};

inline void make_entries(const TempFolder& folder, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        const fs::path path = folder.path / entry.name;
        fs::create_directories(path.parent_path());
        switch (entry.make) {
            case Make::file:
                write_text(path.string(), "");
                fs::resize_file(path, entry.size);
                break;
            case Make::folder: fs::create_directory(path); break;
            case Make::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
            case Make::link_to_dev_zero: fs::create_symlink("/dev/zero", path); break;
            case Make::wave: {
                const auto le32 = [](uint64_t value) {
                    std::string bytes(4, '\0');
                    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
                    return bytes;
                };
                const std::string fmt = std::string("\x01\x00\x02\x00", 4) + le32(44100) + le32(44100 * 4) +
                                        std::string("\x04\x00\x10\x00", 4);
                const std::string list = "LIST" + le32(5) + "INFOx" + std::string(1, '\0');
                const std::string head = "WAVE" + std::string("fmt ") + le32(fmt.size()) + fmt + list + "data" +
                                         le32(entry.size);
                write_text(path.string(), "RIFF" + le32(head.size() + entry.size) + head);
                fs::resize_file(path, fs::file_size(path) + entry.size);
                break;
            }
        }
    }
}

// What locate_rip must give: the data track (file relative to the
// case's folder), or a failure and, for the failures that name a file, that
// file relative to the folder.
struct Expected {
    std::optional<RipFailure> failure;  // nothing when the track is found
    std::string file;
    uint64_t start = 0;
    uint32_t frame_size = 0, user_offset = 0;
    uint64_t sectors = 0;
};

inline Expected track_at(const std::string& file, uint64_t start, uint32_t frame_size, uint32_t user_offset,
                  uint64_t sectors) {
    return {std::nullopt, file, start, frame_size, user_offset, sectors};
}

inline Expected failure(RipFailure failure, const std::string& file = "") { return {failure, file, 0, 0, 0, 0}; }

inline void expect_located(const std::string& argument, const TempFolder& folder, const Expected& want) {
    const RipOutcome got = locate_rip(argument, host::host_files());
    if (want.failure) {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().why, *want.failure);
        EXPECT_EQ(got.error().file, want.file.empty() ? "" : folder / want.file);
        return;
    }
    ASSERT_TRUE(got.ok()) << got.error().why;
    ASSERT_EQ(got->tracks.size(), 1u);
    EXPECT_EQ(got->session_start, 0u);
    const DataTrack& track = got->tracks[0];
    EXPECT_EQ(track.file, folder / want.file);
    EXPECT_EQ(track.start, want.start);
    EXPECT_EQ(track.frame_size, want.frame_size);
    EXPECT_EQ(track.user_offset, want.user_offset);
    EXPECT_EQ(track.sectors, want.sectors);
    EXPECT_EQ(track.first_sector, 0u);
}

// The one track of a rip that must be found.
inline DataTrack located_track(const std::string& argument) {
    const RipOutcome got = locate_rip(argument, host::host_files());
    if (!got) {
        ADD_FAILURE() << argument << ": " << got.error().why;
        return {};
    }
    EXPECT_EQ(got->tracks.size(), 1u);
    return got->tracks.at(0);
}

// The failure of a rip that must not be found.
inline RipError located_failure(const std::string& argument) {
    const RipOutcome got = locate_rip(argument, host::host_files());
    if (got) {
        ADD_FAILURE() << argument << " was found";
        return {RipFailure::unreadable};
    }
    return got.error();
}

// Ends the test process if a case blocks (opening a FIFO would).
struct HangGuard {
    HangGuard() { alarm(30); }
    ~HangGuard() { alarm(0); }
};

struct SheetCase {
    const char* what;
    std::string sheet;
    std::vector<Entry> entries;
    Expected expected;
};

inline void run_sheet_cases(const std::string& sheet_name, const std::vector<SheetCase>& cases) {
    const HangGuard guard;
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        write_text(folder / sheet_name, c.sheet);
        make_entries(folder, c.entries);
        expect_located(folder / sheet_name, folder, c.expected);
    }
}

inline const std::string ONE_TRACK = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";

// What a rip of several tracks must give: each track (file relative to the
// case's folder) and the session start.
struct TrackAt {
    std::string file;
    uint64_t start, sectors, first_sector;
};

inline void expect_tracks(const std::string& argument, const TempFolder& folder, const std::vector<TrackAt>& want,
                   uint64_t session_start) {
    const RipOutcome got = locate_rip(argument, host::host_files());
    ASSERT_TRUE(got.ok()) << got.error().why << " " << got.error().file;
    EXPECT_EQ(got->session_start, session_start);
    ASSERT_EQ(got->tracks.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("track " + std::to_string(i));
        EXPECT_EQ(got->tracks[i].file, folder / want[i].file);
        EXPECT_EQ(got->tracks[i].start, want[i].start);
        EXPECT_EQ(got->tracks[i].sectors, want[i].sectors);
        EXPECT_EQ(got->tracks[i].first_sector, want[i].first_sector);
    }
}

// A file of `frames` frames of `frame_size` bytes whose user bytes say which
// sector they are (byte k of sector s is (s * 7 + k) % 251), everything else 0xEE.
// Frames of sector s holding the bytes (s * 7 + k) % 251, k = 0 to 2047: raw
// frames as a disc has them (raw_image.h, with their EDC and parity; MODE1 at
// user offset 16, MODE2 form 1 at 24 and in 2336-byte frames), or the user
// bytes alone; 0xEE in `lead` and in the subchannel of 2448-byte frames.
inline std::vector<uint8_t> numbered_frames(uint64_t frames, uint32_t frame_size, uint32_t user_offset, size_t lead = 0) {
    std::vector<uint8_t> bytes(lead + frames * frame_size, 0xEE);
    std::vector<uint8_t> user(USER_BYTES), raw(RAW_FRAME);
    for (uint64_t s = 0; s < frames; ++s) {
        for (uint32_t k = 0; k < USER_BYTES; ++k) user[k] = static_cast<uint8_t>((s * 7 + k) % 251);
        uint8_t* const frame = bytes.data() + lead + s * frame_size;
        if (frame_size == USER_BYTES) {
            std::memcpy(frame, user.data(), USER_BYTES);
            continue;
        }
        frame_data_sector(user.data(), static_cast<uint32_t>(s), user_offset == 16 ? RawMode::mode1 : RawMode::mode2_form1,
                          raw.data());
        const uint32_t cut = frame_size == MODE2_FRAME_BYTES ? RAW_FRAME - MODE2_FRAME_BYTES : 0;
        std::memcpy(frame, raw.data() + cut, RAW_FRAME - cut);
    }
    return bytes;
}

inline bool holds_sector(const uint8_t* user, uint64_t sector) {
    for (uint32_t k = 0; k < USER_BYTES; ++k)
        if (user[k] != static_cast<uint8_t>((sector * 7 + k) % 251)) return false;
    return true;
}

}  // namespace
