// The CHD reader on CHD files that chdman makes from cue/bin sets of a small
// data disc (a single raw MODE1 track, the ISO image as a cooked MODE1/2048
// track, and a MODE2 data track with two audio tracks; every raw data frame
// with its EDC and parity, as dumped), with chdman's defaults and with hunk
// sizes and codec sets of its own, on damaged copies of them, and on small CHD
// files written here for what chdman does not write (uncompressed hunks,
// references to a parent, to the hunk itself, to a later hunk); and CHDs made
// against parents, found beside them. The runs of
// the program on CHDs of the sample disc are in rip_runs_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "cd_set.h"
#include "chd_edit.h"
#include "disc/chd/chd.h"
#include "disc/chd/chd_codecs.h"
#include "raw_image.h"
#include "sample_disc.h"
#include "support/files.h"
#include "support/bmp_reader.h"
#include "support/cannot_run.h"
#include "support/shared_fixture.h"
#include "support/short_of_memory.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t ISO_SECTOR = 2048;
constexpr uint32_t HUNK_BYTES = 8 * CHD_FRAME_BYTES;
constexpr uint32_t SYSTEM_AREA = 16;  // sectors that a MODE2 fixture keeps in form 2 frames

std::vector<uint8_t> frame_of(const std::vector<uint8_t>& bin, uint32_t frame) {
    const auto at = bin.begin() + static_cast<long>(frame) * CHD_SECTOR_BYTES;
    return {at, at + CHD_SECTOR_BYTES};
}

// The image at `path`, or null (with the failure reported) when it does not open.
std::unique_ptr<ChdImage> open_chd(const std::string& path, int threads = 1) {
    auto opened = ChdImage::open(path, host::host_files(), threads);
    if (!opened) {
        ADD_FAILURE() << path << ": " << chd_error_text(opened.error());
        return nullptr;
    }
    return std::move(opened.value());
}

// The fault that keeps `path` from opening, or none.
std::optional<ChdFault> open_fault(const std::string& path) {
    auto opened = ChdImage::open(path, host::host_files(), 1);
    if (opened) return std::nullopt;
    return opened.error().fault;
}

bool read_ok(ChdImage& chd, uint32_t frame, std::vector<uint8_t>& out) { return !chd.read_frame(frame, out.data()); }

// The map of a CHD file's bytes, as the reader decodes it.
std::vector<ChdMapEntry> map_of(const std::vector<uint8_t>& chd) {
    const uint64_t map_offset = big_endian(chd, 40, 8);
    const auto hunk_bytes = static_cast<uint32_t>(big_endian(chd, 56, 4));
    const auto hunks = static_cast<uint32_t>((big_endian(chd, 32, 8) + hunk_bytes - 1) / hunk_bytes);
    std::vector<ChdMapEntry> map;
    EXPECT_TRUE(chd_decode_map(std::span(chd).subspan(map_offset), hunks, hunk_bytes, map));
    return map;
}

// Every frame of `bin` read back from `chd_path` from CHD frame `start` on,
// by `threads` threads, in order, then again from the middle on (a jump back).
void expect_frames(const std::string& chd_path, const std::vector<uint8_t>& bin, uint32_t start, int threads) {
    SCOPED_TRACE(chd_path + ", threads " + std::to_string(threads));
    const std::unique_ptr<ChdImage> chd = open_chd(chd_path, threads);
    ASSERT_TRUE(chd);
    const auto frames = static_cast<uint32_t>(bin.size() / CHD_SECTOR_BYTES);
    std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
    for (uint32_t pass_start : {0u, frames / 2})
        for (uint32_t i = pass_start; i < frames; ++i) {
            ASSERT_TRUE(read_ok(*chd, start + i, frame)) << i;
            ASSERT_EQ(frame, frame_of(bin, i)) << i;
        }
}

struct ExpectedTrack {
    ChdTrackType type;
    uint32_t frames, pregap;
    bool pregap_stored;
    uint32_t first_frame, start_frame;
};

// A small data disc, quick to compress: one file of 4 MB of bytes that
// compress somewhat, as the ISO image NAME.iso and as raw MODE1 and MODE2
// tracks (mode1.bin, mode2.bin, with their cue sheets).
void write_small_disc(const fs::path& work, const std::string& name) {
    const fs::path folder = work / name;
    fs::create_directory(folder);
    std::vector<uint8_t> data(4 << 20);
    std::mt19937 random(5);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random() & 0x1F);
    write_bytes(folder / "EVEGRAPH.BIN", data);
    build_iso(folder, work / (name + ".iso"), false);
    write_raw_image(work / (name + ".iso"), work / "mode1.bin", work / "mode1.cue", RawMode::mode1);
    write_raw_image(work / (name + ".iso"), work / "mode2.bin", work / "mode2.cue", RawMode::mode2_form1);
}

// The small disc, its tracks with audio beside them, and chdman's CHD of each
// set (mode1, multi, cooked).
void write_chd_sets(const fs::path& work) {
    write_small_disc(work, "disc");
    write_audio_track(work / "noise.bin", 150, 301, AudioKind::noise, 7);
    write_audio_track(work / "tone.bin", 150, 250, AudioKind::tone, 8);
    write_multi_track_cue(work / "multi.cue", "mode2.bin", RawMode::mode2_form1, "noise.bin", "tone.bin");
    std::ofstream(work / "cooked.cue") << "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    for (const char* name : {"mode1", "multi", "cooked"})
        create_chd(work / (std::string(name) + ".cue"), work / (std::string(name) + ".chd"));
#ifdef KADRIX_HAVE_ZSTD
    // chdman here writes no cdzs: its cdzl hunks recompressed with zstd, as newer chdman frames them.
    create_chd(work / "multi.cue", work / "multi-cdzl.chd", {"-c", "cdzl,cdfl"});
    write_bytes(work / "multi-cdzs.chd", chd_recoded_as_cdzs(read_file(work / "multi-cdzl.chd")));
#endif
}

class ChdImages : public ::testing::Test {
protected:
    // The tools first, then the fixture: a builder that throws fails the test.
    void SetUp() override {
        REQUIRE_TOOL("chdman");
        REQUIRE_TOOL("xorriso");  // the small disc's ISO
        if (work != nullptr) return;
        work = new fs::path(shared_fixture("chd-sets", write_chd_sets));
        iso = new std::vector<uint8_t>(read_file(*work / "disc.iso"));
    }
    static void TearDownTestSuite() {
        delete iso;
        delete work;
        iso = nullptr;
        work = nullptr;
    }
    static uint32_t iso_sectors() { return static_cast<uint32_t>(iso->size() / ISO_SECTOR); }

    // A copy of `name` with `change` applied to its bytes.
    std::string damaged_copy(const std::string& name, const std::function<void(std::vector<uint8_t>&)>& change) {
        std::vector<uint8_t> bytes = read_file(*work / name);
        change(bytes);
        const std::string path = out / "damaged.chd";
        write_bytes(path, bytes);
        return path;
    }

    static fs::path* work;  // the shared chd-sets fixture: only read
    static std::vector<uint8_t>* iso;
    TempFolder out;
};

fs::path* ChdImages::work = nullptr;
std::vector<uint8_t>* ChdImages::iso = nullptr;

TEST_F(ChdImages, TracksAndEveryDataSectorAsTheIsoHasThem) {
    const uint32_t sectors = iso_sectors();
    const uint32_t data_padded = (sectors + 3) / 4 * 4;
    struct Case {
        const char* chd;
        const char* bin;  // the raw frames, or nullptr for a cooked track
        uint32_t user_data_at;
        std::vector<ExpectedTrack> tracks;
    };
    const std::vector<Case> cases = {
        {"mode1.chd", "mode1.bin", 16, {{ChdTrackType::mode1_raw, sectors, 0, false, 0, 0}}},
        {"cooked.chd", nullptr, 0, {{ChdTrackType::mode1, sectors, 0, false, 0, 0}}},
        {"multi.chd", "mode2.bin", 24,
         {{ChdTrackType::mode2_raw, sectors, 0, false, 0, 0},
          {ChdTrackType::audio, 451, 150, true, data_padded, data_padded + 150},
          {ChdTrackType::audio, 400, 150, true, data_padded + 452, data_padded + 452 + 150}}},
    };
    std::vector<Case> all = cases;
#ifdef KADRIX_HAVE_ZSTD
    all.push_back(cases[2]);
    all.back().chd = "multi-cdzs.chd";
#endif
    for (const Case& c : all) {
        SCOPED_TRACE(c.chd);
        const std::unique_ptr<ChdImage> chd = open_chd(*work / c.chd);
        ASSERT_TRUE(chd);
        ASSERT_EQ(chd->tracks().size(), c.tracks.size());
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            const ChdTrack& track = chd->tracks()[i];
            const ExpectedTrack& expected = c.tracks[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(track.number, static_cast<int>(i + 1));
            EXPECT_EQ(track.type, expected.type);
            EXPECT_FALSE(track.has_subcode);
            EXPECT_EQ(track.frames, expected.frames);
            EXPECT_EQ(track.pregap, expected.pregap);
            EXPECT_EQ(track.pregap_stored, expected.pregap_stored);
            EXPECT_EQ(track.first_frame, expected.first_frame);
            EXPECT_EQ(track.start_frame, expected.start_frame);
        }
        // User sector N of the data track is frame start_frame + N; a raw
        // track's whole frame is the dumped one, its sync and parity put back
        // where chdman stripped them; a cooked track's frame holds the sector
        // and zeros.
        const std::vector<uint8_t> bin = c.bin != nullptr ? read_file(*work / c.bin) : std::vector<uint8_t>();
        std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
        for (uint32_t sector = 0; sector < sectors; ++sector) {
            ASSERT_TRUE(read_ok(*chd, chd->tracks()[0].start_frame + sector, frame)) << sector;
            ASSERT_EQ(0, std::memcmp(frame.data() + c.user_data_at, iso->data() + size_t(sector) * ISO_SECTOR, ISO_SECTOR))
                << sector;
            if (c.bin != nullptr) {
                ASSERT_EQ(frame, frame_of(bin, sector)) << sector;
            } else {
                ASSERT_TRUE(std::all_of(frame.begin() + ISO_SECTOR, frame.end(), [](uint8_t b) { return b == 0; }));
            }
        }
        const ChdStatus past_end = chd->read_frame(chd->frame_count(), frame.data());
        ASSERT_TRUE(past_end);
        EXPECT_EQ(past_end->fault, ChdFault::frame_past_end);
    }
}

TEST_F(ChdImages, ChdmanStripsEveryDataFrameAndExtractsTheFramesBack) {
    // chdman strips the sync and parity of the frames whose parity verifies:
    // every MODE1 and MODE2 form 1 frame, none of the form 2 frames of the
    // MODE2 track's system area. A stripped frame is marked in the bitmap that
    // begins a cdlz or cdzl hunk.
    const uint32_t sectors = iso_sectors();
    for (const auto& [name, form2_frames] : {std::pair{"mode1", 0u}, std::pair{"multi", SYSTEM_AREA}}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> chd = read_file(*work / (std::string(name) + ".chd"));
        const std::vector<ChdMapEntry> map = map_of(chd);
        uint32_t stripped = 0, kept = 0;
        for (uint32_t hunk = 0; hunk < sectors / 8; ++hunk) {
            ChdMapEntry entry = map.at(hunk);
            if (entry.type == ChdHunkType::self_reference) entry = map.at(entry.offset);
            ASSERT_LE(entry.type, ChdHunkType::codec1) << hunk;  // cdlz or cdzl
            for (uint32_t frame = 0; frame < 8; ++frame) ++((chd.at(entry.offset) >> frame & 1) != 0 ? stripped : kept);
        }
        EXPECT_EQ(kept, form2_frames);
        EXPECT_EQ(stripped, sectors / 8 * 8 - form2_frames);
        // Stripped of 12 + 276 bytes a frame, the data track takes less room
        // than its 2048 user bytes a frame would.
        EXPECT_LT(chd.size(), size_t(sectors) * ISO_SECTOR);

        // What chdman extracts again is the data track as it was dumped.
        extract_chd(*work / (std::string(name) + ".chd"), out / "back.cue", out / "back.bin");
        const std::vector<uint8_t> back = read_file(out / "back.bin");
        const std::vector<uint8_t> bin = read_file(*work / (std::string(name) == "mode1" ? "mode1.bin" : "mode2.bin"));
        ASSERT_GE(back.size(), bin.size());
        EXPECT_TRUE(std::equal(bin.begin(), bin.end(), back.begin()));
    }
}

// The EDC from its definition, bit by bit and apart from the program's table:
// the CRC of x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, least significant
// bit first (0xD8018001 reflected), from 0, nothing inverted.
uint32_t edc_by_definition(const uint8_t* bytes, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (crc & 1 ? 0xD8018001u : 0u);
    }
    return crc;
}

uint32_t little_endian_at(const uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The raw frames of every fixture come from tools/raw_image, which takes its
// EDC and parity from the program's own code: here they are checked once
// against others. The EDC against its definition (whose check value for
// "123456789" the CRC catalogues give as 0x6EC2EDC4); the sync and the P and Q
// parity against chdman, whose CD codec verifies them with MAME's code and
// marks each frame that verifies in the bitmap that begins its hunk. A frame
// whose Q parity is changed by one byte must lose its mark.
TEST_F(ChdImages, FixtureFramesHaveTheEdcOfItsDefinitionAndTheParityChdmanVerifies) {
    const std::string check = "123456789";
    ASSERT_EQ(edc_by_definition(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x6EC2EDC4u);
    const uint32_t sectors = iso_sectors();
    for (const char* name : {"mode1.bin", "mode2.bin"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bin = read_file(*work / name);
        ASSERT_EQ(bin.size(), size_t(sectors) * CHD_SECTOR_BYTES);
        for (uint32_t sector = 0; sector < sectors; ++sector) {
            const uint8_t* frame = bin.data() + size_t(sector) * CHD_SECTOR_BYTES;
            const bool mode1 = frame[15] == 1, form2 = !mode1 && (frame[18] & 0x20) != 0;
            // MODE1: over sync, header and user bytes; MODE2: over subheader and user bytes.
            const size_t from = mode1 ? 0 : 16, edc_at = mode1 ? 2064 : form2 ? 2348 : 2072;
            ASSERT_EQ(little_endian_at(frame + edc_at), edc_by_definition(frame + from, edc_at - from)) << sector;
        }
    }

    std::vector<uint8_t> bin = read_file(*work / "mode1.bin");
    constexpr uint32_t CHANGED = 20;
    bin[size_t(CHANGED) * CHD_SECTOR_BYTES + 2300] ^= 0x01;  // a byte of its Q parity
    write_bytes(out / "changed.bin", bin);
    std::ofstream(out / "changed.cue") << "FILE \"changed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    for (const auto& [cue, chd_name] : {std::pair{*work / "mode1.cue", out / "mode1.chd"},
                                        std::pair{fs::path(out / "changed.cue"), out / "changed.chd"}}) {
        SCOPED_TRACE(chd_name);
        create_chd(cue, chd_name, {"-c", "cdzl"});
        const std::vector<uint8_t> chd = read_file(chd_name);
        const std::vector<ChdMapEntry> map = map_of(chd);
        for (uint32_t hunk = 0; hunk < sectors / 8; ++hunk) {
            ChdMapEntry entry = map.at(hunk);
            if (entry.type == ChdHunkType::self_reference) entry = map.at(entry.offset);
            ASSERT_EQ(entry.type, ChdHunkType::codec0) << hunk;
            for (uint32_t frame = 0; frame < 8; ++frame) {
                const bool verified = (chd.at(entry.offset) >> frame & 1) != 0;
                const bool changed = chd_name == out / "changed.chd" && hunk * 8 + frame == CHANGED;
                ASSERT_EQ(verified, !changed) << "frame " << hunk * 8 + frame;
            }
        }
    }
}

#ifdef KADRIX_HAVE_ZSTD
// A cdzs CHD (zstd for the sector data and for the subcode) reads as the cdzl
// CHD it was recoded from: every frame of every track, the data track as
// chdman extracts it, and the data's raw SHA-1 that chdman recorded.
TEST_F(ChdImages, CdzsHunksGiveTheFramesOfTheCdzlChdTheyWereMadeFrom) {
    const std::vector<uint8_t> bytes = read_file(*work / "multi-cdzs.chd");
    ASSERT_EQ(std::string(bytes.begin() + 16, bytes.begin() + 24), "cdzscdfl");
    const std::vector<ChdMapEntry> map = map_of(bytes);
    EXPECT_GT(std::count_if(map.begin(), map.end(), [](const ChdMapEntry& e) { return e.type == ChdHunkType::codec0; }),
              100);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const std::unique_ptr<ChdImage> cdzs = open_chd(*work / "multi-cdzs.chd", threads);
        const std::unique_ptr<ChdImage> cdzl = open_chd(*work / "multi-cdzl.chd");
        ASSERT_TRUE(cdzs && cdzl);
        ASSERT_EQ(cdzs->frame_count(), cdzl->frame_count());
        std::vector<uint8_t> frame(CHD_SECTOR_BYTES), expected(CHD_SECTOR_BYTES);
        for (uint32_t i = 0; i < cdzs->frame_count(); ++i) {
            ASSERT_TRUE(read_ok(*cdzl, i, expected)) << i;
            ASSERT_TRUE(read_ok(*cdzs, i, frame)) << i;
            ASSERT_EQ(frame, expected) << i;
        }
        EXPECT_EQ(cdzs->check_data(), std::nullopt);
    }
    extract_chd(*work / "multi-cdzl.chd", out / "back.cue", out / "back.bin");
    const std::vector<uint8_t> back = read_file(out / "back.bin");
    const std::unique_ptr<ChdImage> cdzs = open_chd(*work / "multi-cdzs.chd");
    ASSERT_TRUE(cdzs);
    std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
    for (uint32_t i = 0; i < iso_sectors(); ++i) {
        ASSERT_TRUE(read_ok(*cdzs, i, frame)) << i;
        ASSERT_EQ(frame, frame_of(back, i)) << i;
    }
}

// A cdzs hunk whose zstd blocks are damaged does not decode, whichever block.
TEST_F(ChdImages, DamagedCdzsBlocksDoNotDecode) {
    const std::vector<uint8_t> chd = read_file(*work / "multi-cdzs.chd");
    const auto hunk_bytes = static_cast<size_t>(big_endian(chd, 56, 4));
    const std::vector<ChdMapEntry> map = map_of(chd);
    const auto entry = std::find_if(map.begin(), map.end(), [](const ChdMapEntry& e) { return e.type == ChdHunkType::codec0; });
    ASSERT_NE(entry, map.end());
    const std::vector<uint8_t> stored(chd.begin() + static_cast<long>(entry->offset),
                                      chd.begin() + static_cast<long>(entry->offset + entry->length));
    const size_t header = 1 + 2;  // the bitmap of 8 frames, a 2-byte length
    const size_t base = static_cast<size_t>(big_endian(stored, 1, 2));
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    const std::vector<Case> cases = {
        {"the sector data's frame magic", [&](std::vector<uint8_t>& b) { b[header] ^= 0xFF; }},
        {"the subcode's frame magic", [&](std::vector<uint8_t>& b) { b[header + base] ^= 0xFF; }},
        {"the sector data's length one short", [&](std::vector<uint8_t>& b) { put_big_endian(b, 1, base - 1, 2); }},
        {"the subcode cut short", [&](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"a byte after the subcode", [&](std::vector<uint8_t>& b) { b.push_back(0); }},
    };
    std::vector<uint8_t> hunk(hunk_bytes), scratch;
    ASSERT_EQ(chd_decode_cd_hunk(ChdCodec::cd_zstd, stored, hunk, scratch), ChdDecoded::whole);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> damaged = stored;
        c.change(damaged);
        EXPECT_EQ(chd_decode_cd_hunk(ChdCodec::cd_zstd, damaged, hunk, scratch), ChdDecoded::undecodable);
    }
}
#endif

TEST_F(ChdImages, AudioFramesHoldTheSamplesBigEndian) {
    const std::unique_ptr<ChdImage> chd = open_chd(*work / "multi.chd");
    ASSERT_TRUE(chd);
    // The audio needs every hunk kind chdman writes: FLAC, and references to
    // earlier hunks for the silent pregaps.
    bool flac = false, self_reference = false;
    for (const ChdMapEntry& entry : map_of(read_file(*work / "multi.chd"))) {
        flac = flac || entry.type == ChdHunkType::codec2;
        self_reference = self_reference || entry.type == ChdHunkType::self_reference;
    }
    EXPECT_TRUE(flac);
    EXPECT_TRUE(self_reference);
    for (int track : {1, 2}) {
        const std::vector<uint8_t> bin = read_file(*work / (track == 1 ? "noise.bin" : "tone.bin"));
        const ChdTrack& info = chd->tracks()[static_cast<size_t>(track)];
        ASSERT_EQ(bin.size(), size_t(info.frames) * CHD_SECTOR_BYTES);
        std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
        for (uint32_t i = 0; i < info.frames; ++i) {
            ASSERT_TRUE(read_ok(*chd, info.first_frame + i, frame)) << track << " " << i;
            std::vector<uint8_t> expected = frame_of(bin, i);
            for (size_t b = 0; b < expected.size(); b += 2) std::swap(expected[b], expected[b + 1]);
            ASSERT_EQ(frame, expected) << track << " " << i;
        }
    }
}

#if KADRIX_ALLOCATIONS_CAN_BE_REFUSED  // the sanitizers end the process when memory runs out
// A hunk of each codec from chdman's images, decoded as it is stored: the
// hunk back (its CRC16) when memory can be had; where no allocation succeeds,
// out_of_memory (the run's memory failure); and with budgets between, either,
// never undecodable nor a crash, whichever allocation of whichever library
// (liblzma, zlib, libFLAC) could not be had.
TEST_F(ChdImages, EachCodecShortOfMemoryIsOutOfMemoryNotUndecodable) {
    const auto codec_of = [](const std::vector<uint8_t>& chd, ChdHunkType type) {
        const size_t slot = static_cast<size_t>(type);
        const std::string tag(reinterpret_cast<const char*>(&chd[16 + 4 * slot]), 4);
        return tag == "cdlz"   ? ChdCodec::cd_lzma
               : tag == "cdzl" ? ChdCodec::cd_deflate
               : tag == "cdzs" ? ChdCodec::cd_zstd
               : tag == "cdfl" ? ChdCodec::cd_flac
                               : ChdCodec::none;
    };
    std::vector<ChdCodec> tried;
    std::vector<const char*> names = {"mode1.chd", "multi.chd"};
#ifdef KADRIX_HAVE_ZSTD
    names.push_back("multi-cdzs.chd");
#endif
    for (const char* name : names) {
        const std::vector<uint8_t> chd = read_file(*work / name);
        const auto hunk_bytes = static_cast<size_t>(big_endian(chd, 56, 4));
        for (const ChdMapEntry& entry : map_of(chd)) {
            if (entry.type > ChdHunkType::codec3) continue;
            const ChdCodec codec = codec_of(chd, entry.type);
            if (codec == ChdCodec::none || std::find(tried.begin(), tried.end(), codec) != tried.end()) continue;
            tried.push_back(codec);
            SCOPED_TRACE(std::string(name) + ", codec " + std::to_string(static_cast<int>(codec)));
            const std::span<const uint8_t> stored(&chd[entry.offset], entry.length);
            std::vector<uint8_t> hunk(hunk_bytes), scratch;
            ASSERT_EQ(chd_decode_cd_hunk(codec, stored, hunk, scratch), ChdDecoded::whole);
            EXPECT_EQ(chd_crc16(hunk), entry.crc16);
            // The hunk's own buffers are had already, as a reader's are after its first hunk.
            constexpr int WRONG_HUNK = 9;
            const auto decode = [&] {
                const ChdDecoded decoded = chd_decode_cd_hunk(codec, stored, hunk, scratch);
                return decoded == ChdDecoded::whole && chd_crc16(hunk) != entry.crc16 ? WRONG_HUNK : static_cast<int>(decoded);
            };
            EXPECT_EQ(run_short_of_memory(decode), static_cast<int>(ChdDecoded::out_of_memory));
            bool whole = false;
            for (size_t budget = 256; budget <= (size_t{16} << 20) && !whole; budget += std::max<size_t>(256, budget / 8)) {
                SCOPED_TRACE("a budget of " + std::to_string(budget) + " bytes");
                const int decoded = run_short_of_memory(decode, budget);
                EXPECT_TRUE(decoded == static_cast<int>(ChdDecoded::whole) ||
                            decoded == static_cast<int>(ChdDecoded::out_of_memory))
                    << decoded;
                whole = decoded == static_cast<int>(ChdDecoded::whole);
            }
            EXPECT_TRUE(whole) << "no budget was large enough for the codec";
        }
    }
    EXPECT_EQ(tried.size(), names.size() + 1) << "a hunk of each of cdlz, cdzl, cdfl (and cdzs)";
}
#endif

TEST_F(ChdImages, FileCutShortInsideTheHunksReadsOnlyTheHunksItHolds) {
    // Hunks come between the metadata and the map: keep the first half of them
    // and the map, with the header pointing at the map's new place.
    const std::vector<uint8_t> whole = read_file(*work / "mode1.chd");
    const std::vector<ChdMapEntry> map = map_of(whole);
    const uint64_t map_offset = big_endian(whole, 40, 8);
    const uint64_t cut = (map.at(0).offset + map_offset) / 2;
    const std::string path = damaged_copy("mode1.chd", [&](std::vector<uint8_t>& bytes) {
        bytes.erase(bytes.begin() + static_cast<long>(cut), bytes.begin() + static_cast<long>(map_offset));
        put_big_endian(bytes, 40, cut, 8);
    });
    const std::vector<uint8_t> bin = read_file(*work / "mode1.bin");
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const std::unique_ptr<ChdImage> chd = open_chd(path, threads);
        ASSERT_TRUE(chd);
        uint32_t readable = 0, unreadable = 0;
        std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
        for (uint32_t i = 0; i < iso_sectors(); ++i) {
            ChdMapEntry entry = map.at(i / 8);
            if (entry.type == ChdHunkType::self_reference) entry = map.at(entry.offset);
            const bool held = entry.offset + entry.length <= cut;
            const ChdStatus failed = chd->read_frame(i, frame.data());
            ASSERT_EQ(!failed, held) << i;
            if (held) {
                ASSERT_EQ(frame, frame_of(bin, i)) << i;
            } else {
                // Cut off, or in their place the map that now follows the cut.
                ASSERT_TRUE(failed->fault == ChdFault::hunk_unreadable || failed->fault == ChdFault::hunk_undecodable)
                    << i;
            }
            ++(held ? readable : unreadable);
        }
        EXPECT_GT(readable, 500u);
        EXPECT_GT(unreadable, 500u);
    }
}

TEST_F(ChdImages, HunkThatFailsItsCrcIsNamed) {
    // One byte of hunk 12's stored data changed: the hunk no longer decodes to
    // the bytes its CRC16 was taken of, or does not decode at all.
    const std::vector<ChdMapEntry> map = map_of(read_file(*work / "mode1.chd"));
    ASSERT_NE(map.at(12).type, ChdHunkType::self_reference);
    const std::string path = damaged_copy("mode1.chd", [&](std::vector<uint8_t>& bytes) {
        bytes.at(map.at(12).offset + map.at(12).length / 2) ^= 0x10;
    });
    for (int threads : {1, 8}) {
        const std::unique_ptr<ChdImage> chd = open_chd(path, threads);
        ASSERT_TRUE(chd);
        std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
        for (uint32_t i = 0; i < 12 * 8; ++i) ASSERT_TRUE(read_ok(*chd, i, frame)) << i;
        const ChdStatus failed = chd->read_frame(12 * 8 + 3, frame.data());
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->hunk, 12u);
        EXPECT_TRUE(failed->fault == ChdFault::hunk_crc || failed->fault == ChdFault::hunk_undecodable);
        EXPECT_TRUE(read_ok(*chd, 13 * 8, frame));
    }
    EXPECT_EQ(chd_error_text({ChdFault::hunk_crc, 12}), "hunk 12 fails its CRC");
}

TEST_F(ChdImages, DamagedMapIsRefused) {
    const std::vector<uint8_t> whole = read_file(*work / "mode1.chd");
    const uint64_t map = big_endian(whole, 40, 8);
    const uint64_t map_bytes = big_endian(whole, map, 4);
    const auto flip = [](uint64_t at, uint8_t bits) {
        return [=](std::vector<uint8_t>& bytes) { bytes.at(at) ^= bits; };
    };
    const auto map_length = [map](uint64_t length) {
        return [=](std::vector<uint8_t>& bytes) { put_big_endian(bytes, map, length, 4); };
    };
    const std::vector<std::pair<const char*, std::function<void(std::vector<uint8_t>&)>>> cases = {
        {"its length past the file", map_length(whole.size())},
        {"its length 64 bytes short", map_length(map_bytes - 64)},
        {"its CRC16", flip(map + 11, 0x01)},
        {"a bit width", flip(map + 12, 0x02)},
        {"the code lengths", flip(map + 16, 0xFF)},
        {"the first coded types", flip(map + 16 + 8, 0x10)},
        {"the lengths and CRCs", flip(map + 16 + map_bytes / 2, 0xFF)},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(open_fault(damaged_copy("mode1.chd", change)), ChdFault::bad_map);
    }
}

TEST_F(ChdImages, DamagedHeaderOrMetadataIsRefused) {
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        ChdFault fault;
    };
    const std::vector<Case> cases = {
        {"another signature", 7, {'E'}, ChdFault::not_cd_v5},
        {"version 4", 12, {0, 0, 0, 4}, ChdFault::not_cd_v5},
        {"another header length", 8, {0, 0, 0, 108}, ChdFault::not_cd_v5},
        {"a codec this reader lacks (zlib)", 20, {'z', 'l', 'i', 'b'}, ChdFault::unknown_codec},
        {"a codec after an empty slot", 16, {0, 0, 0, 0}, ChdFault::not_cd_v5},
        {"2352-byte units: no CD", 60, {0, 0, 0x09, 0x30}, ChdFault::not_cd_v5},
        {"hunks that hold no whole frames", 56, {0, 0, 0x4C, 0x7F}, ChdFault::not_cd_v5},
        {"hunks larger than chdman makes", 56, {0, 0x10, 0x06, 0x50}, ChdFault::not_cd_v5},
        {"a logical size of a terabyte", 32, {0, 0, 1, 0, 0, 0, 0, 0}, ChdFault::not_cd_v5},
        {"the map past the end", 40, {0, 0, 0, 1, 0, 0, 0, 0}, ChdFault::not_cd_v5},
        {"the metadata past the end", 48, {0, 0, 0, 1, 0, 0, 0, 0}, ChdFault::bad_metadata},
        {"a parent CHD", 104, {0x5A}, ChdFault::parent_needed},
        {"metadata that points back at itself", 124 + 8, {0, 0, 0, 0, 0, 0, 0, 124}, ChdFault::bad_metadata},
        {"a track type that is no CD's", 124 + 16 + 13, {'M', 'O', 'D', 'E', '3'}, ChdFault::bad_metadata},
        {"more frames than the CHD holds", 124 + 16 + 43, {'9'}, ChdFault::bad_metadata},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(open_fault(damaged_copy("mode1.chd", [&](std::vector<uint8_t>& bytes) {
                      std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.at));
                  })),
                  c.fault);
    }
    EXPECT_EQ(open_fault(damaged_copy("mode1.chd", [](std::vector<uint8_t>& bytes) { bytes.resize(100); })),
              ChdFault::not_cd_v5);
    EXPECT_EQ(open_fault(*work / "mode1.cue"), ChdFault::not_cd_v5);
    EXPECT_EQ(open_fault(work->string()), ChdFault::unreadable);
}

#ifdef KADRIX_HAVE_ZSTD
const std::string CODECS_READ = "cdlz, cdzl, cdzs and cdfl";
#else
const std::string CODECS_READ = "cdlz, cdzl and cdfl; cdzs needs a build with libzstd";
#endif

// A CD CHD whose header names a codec this program lacks (one of chdman's
// codecs for other CHDs, or bytes of no codec) is refused with its name.
TEST_F(ChdImages, CodecThisProgramLacksIsNamed) {
    struct Case {
        size_t slot;
        std::vector<uint8_t> name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {0, {'h', 'u', 'f', 'f'}, "'huff'"},
        {1, {'a', 'v', 'h', 'u'}, "'avhu'"},
        {2, {'z', 'l', 'i', 'b'}, "'zlib'"},
        {0, {'c', 'd', 0, 1}, "0x63640001"},
#ifndef KADRIX_HAVE_ZSTD
        {0, {'c', 'd', 'z', 's'}, "'cdzs'"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string path = damaged_copy("mode1.chd", [&](std::vector<uint8_t>& bytes) {
            std::copy(c.name.begin(), c.name.end(), bytes.begin() + static_cast<long>(16 + 4 * c.slot));
        });
        auto opened = ChdImage::open(path, host::host_files(), 1);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().fault, ChdFault::unknown_codec);
        EXPECT_EQ(chd_error_text(opened.error()),
                  "needs the codec " + c.shown + ", which this program does not decompress (it reads " + CODECS_READ + ")");
    }
}

// The error that keeps `path` from opening; not_cd_v5 (with a test failure) when it opens.
ChdError open_error(const std::string& path) {
    auto opened = ChdImage::open(path, host::host_files(), 1);
    if (!opened) return opened.error();
    ADD_FAILURE() << path << " opened";
    return ChdError{ChdFault::not_cd_v5};
}

// CHDs that chdman makes of what is no CD: named for what they are, not for
// the codecs that such CHDs have.
TEST_F(ChdImages, ChdsOfNoCdAreNamedForWhatTheyAre) {
    const std::string data = *work / "disc.iso";  // a whole number of 512-byte sectors
    run_tool({"chdman", "createhd", "-f", "-i", data, "-o", out / "hd.chd"});
    run_tool({"chdman", "createhd", "-f", "-c", "none", "-s", "1048576", "-o", out / "blank-hd.chd"});
    run_tool({"chdman", "createraw", "-f", "-i", data, "-o", out / "raw.chd", "-hs", "4096", "-us", "512"});
    run_tool({"chdman", "createraw", "-f", "-c", "none", "-i", data, "-o", out / "raw-2448.chd", "-hs", "9792", "-us",
              "2448"});
    struct Case {
        const char* name;
        ChdFault fault;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"hd.chd", ChdFault::hard_disk, "a hard-disk CHD (chdman createhd), not a CD image: make it with chdman createcd"},
        {"blank-hd.chd", ChdFault::hard_disk,
         "a hard-disk CHD (chdman createhd), not a CD image: make it with chdman createcd"},
        {"raw.chd", ChdFault::raw_data, "a CHD of raw data (chdman createraw), not a CD image: make it with chdman createcd"},
        {"raw-2448.chd", ChdFault::bad_metadata, "no valid track metadata"},  // CD-sized units, no tracks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChdError error = open_error(out / c.name);
        EXPECT_EQ(error.fault, c.fault);
        EXPECT_EQ(chd_error_text(error), c.text);
    }
    // A DVD CHD (chdman 0.252 and later: createdvd) is known by its metadata tag.
    std::vector<uint8_t> hd = read_file(out / "hd.chd");
    const auto meta = static_cast<size_t>(big_endian(hd, 48, 8));
    ASSERT_EQ(std::string(hd.begin() + static_cast<long>(meta), hd.begin() + static_cast<long>(meta) + 4), "GDDD");
    std::copy_n("DVD ", 4, hd.begin() + static_cast<long>(meta));
    write_bytes(out / "dvd.chd", hd);
    EXPECT_EQ(chd_error_text(open_error(out / "dvd.chd")), "a DVD CHD (chdman createdvd), not a CD image");
}

std::string own_sha1(const std::string& path) { return chd_own_sha1(read_file(path)); }

std::string no_parent_text(const std::string& sha1) {
    return "needs its parent CHD, whose SHA-1 is " + sha1 + ", and none of the .chd files beside it has that SHA-1";
}

// A CHD made against a parent (chdman createcd -op) that is not beside it:
// refused with the parent's SHA-1, as chdman info shows it.
TEST_F(ChdImages, ChdOfAParentNotBesideItNamesTheParent) {
    const std::string parent = *work / "mode1.chd", child = out / "child.chd";
    create_chd(*work / "mode2.cue", child, {"-op", parent});
    const ChdError error = open_error(child);
    EXPECT_EQ(error.fault, ChdFault::parent_needed);
    EXPECT_EQ(error.parent_sha1, own_sha1(parent));
    EXPECT_EQ(chd_error_text(error), no_parent_text(own_sha1(parent)));
}

// The small disc's CHDs made against parents, made once a run: shifted.chd
// holds the disc's frames after three others, so that each hunk of the disc
// starts inside one of its hunks; shifted-4.chd the same data in hunks of 4
// frames (the same SHA-1, which is of the data and the metadata);
// middle.chd the disc with 100 frames zeroed, made against shifted.chd;
// child.chd the disc against shifted.chd, grandchild.chd against middle.chd;
// plain.chd the disc with no compression. mode1.bin stays, for the frames.
// chdman reads no parent's parent, so grandchild.chd is made against a CHD of
// middle's data made whole: the SHA-1 it records is middle.chd's all the same.
fs::path small_chd_family() {
    return shared_fixture("chd-small-parents", [](const fs::path& folder) {
        write_small_disc(folder, "disc");
        const std::vector<uint8_t> bin = read_file(folder / "mode1.bin");
        const auto write_set = [&](const std::string& name, const std::vector<uint8_t>& frames) {
            write_bytes(folder / (name + ".bin"), frames);
            std::ofstream(folder / (name + ".cue"))
                << "FILE \"" << name << ".bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
        };
        std::vector<uint8_t> shifted(bin.begin(), bin.begin() + 3 * CHD_SECTOR_BYTES);
        shifted.insert(shifted.end(), bin.begin(), bin.end());
        write_set("shifted", shifted);
        std::vector<uint8_t> middle = bin;
        std::fill_n(middle.begin() + 1000 * CHD_SECTOR_BYTES, 100 * CHD_SECTOR_BYTES, 0);
        write_set("middle", middle);
        create_chd(folder / "shifted.cue", folder / "shifted.chd");
        create_chd(folder / "shifted.cue", folder / "shifted-4.chd", {"-hs", std::to_string(4 * CHD_FRAME_BYTES)});
        create_chd(folder / "middle.cue", folder / "middle.chd", {"-op", folder / "shifted.chd"});
        create_chd(folder / "mode1.cue", folder / "child.chd", {"-op", folder / "shifted.chd"});
        create_chd(folder / "middle.cue", folder / "middle-whole.chd");
        create_chd(folder / "mode1.cue", folder / "grandchild.chd", {"-op", folder / "middle-whole.chd"});
        fs::remove(folder / "middle-whole.chd");
        create_chd(folder / "mode1.cue", folder / "plain.chd", {"-c", "none"});
        for (const char* name : {"shifted", "middle"}) fs::remove(folder / (std::string(name) + ".bin"));
    });
}

// A folder of copies of the family's CHDs: each of `files` (the family's
// name, the name beside the child), then the child as "Game.chd".
struct Beside {
    const char* family_name;
    const char* name;
};
std::string child_with(const fs::path& family, const fs::path& folder, const char* child,
                       const std::vector<Beside>& files) {
    for (const Beside& file : files) fs::copy_file(family / file.family_name, folder / file.name);
    fs::copy_file(family / child, folder / "Game.chd");
    return folder / "Game.chd";
}

class ChdParents : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("chdman");
        REQUIRE_TOOL("xorriso");  // the small disc's ISO
        family = small_chd_family();
    }
    fs::path family;
    TempFolder out;
};

// The child's hunks that are its parent's: most of them, some starting inside
// a parent hunk. The frames read back by one thread and by several are the
// disc's, and the data meets the raw SHA-1 of the child's header.
TEST_F(ChdParents, ParentsBesideTheChildGiveItsFrames) {
    for (const char* name : {"child.chd", "grandchild.chd"}) {
        const std::vector<ChdMapEntry> map = map_of(read_file(family / name));
        const auto of_parent = [](const ChdMapEntry& entry) { return entry.type == ChdHunkType::parent; };
        EXPECT_GT(std::count_if(map.begin(), map.end(), of_parent), static_cast<long>(map.size() / 2)) << name;
    }
    const std::vector<ChdMapEntry> child_map = map_of(read_file(family / "child.chd"));
    EXPECT_TRUE(std::any_of(child_map.begin(), child_map.end(), [](const ChdMapEntry& entry) {
        return entry.type == ChdHunkType::parent && entry.offset % 8 != 0;
    }));
    struct Case {
        const char* what;
        const char* child;
        std::vector<Beside> files;
    };
    const std::vector<Case> cases = {
        {"the parent under another name, .CHD", "child.chd", {{"shifted.chd", "Game (Parent).CHD"}}},
        {"the parent among CHDs of other data", "child.chd",
         {{"middle.chd", "a.chd"}, {"shifted.chd", "b.chd"}, {"plain.chd", "c.chd"}}},
        {"a chain of two parents", "grandchild.chd", {{"middle.chd", "b.Chd"}, {"shifted.chd", "a.chd"}}},
        {"the parent after a CHD of its data in hunks of another size", "child.chd",
         {{"shifted-4.chd", "a.chd"}, {"shifted.chd", "b.chd"}}},
    };
    const std::vector<uint8_t> bin = read_file(family / "mode1.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string child = child_with(family, folder.path, c.child, c.files);
        for (const int threads : {1, 6}) {
            expect_frames(child, bin, 0, threads);
            const std::unique_ptr<ChdImage> image = open_chd(child, threads);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->check_data(), std::nullopt);
        }
    }
}

// An uncompressed CHD's hunk number 0 is, with a parent, the parent's hunk of
// the same number: here a CHD of the disc whose hunks from 10 to 19 are left
// to its parent, child.chd, itself made against shifted.chd.
TEST_F(ChdParents, UncompressedChdTakesItsUnwrittenHunksFromTheParent) {
    std::vector<uint8_t> plain = read_file(family / "plain.chd");
    const auto map_offset = static_cast<size_t>(big_endian(plain, 40, 8));
    for (size_t hunk = 10; hunk < 20; ++hunk) put_big_endian(plain, map_offset + hunk * 4, 0, 4);
    const std::vector<uint8_t> parent = read_file(family / "child.chd");
    std::copy(parent.begin() + 84, parent.begin() + 104, plain.begin() + 104);
    fs::copy_file(family / "shifted.chd", out / "shifted.chd");
    fs::copy_file(family / "child.chd", out / "parent.chd");
    write_bytes(out / "Game.chd", plain);
    const std::vector<uint8_t> bin = read_file(family / "mode1.bin");
    expect_frames(out / "Game.chd", bin, 0, 1);
    expect_frames(out / "Game.chd", bin, 0, 6);
    // Without its parent, it is refused as any CHD made against one.
    fs::remove(out / "parent.chd");
    EXPECT_EQ(open_error(out / "Game.chd").fault, ChdFault::parent_needed);
}

TEST_F(ChdParents, ParentsThatCannotBeUsedAreRefused) {
    const std::string shifted_sha1 = own_sha1(family / "shifted.chd");
    // middle.chd made to name its child as its parent.
    std::vector<uint8_t> looping = read_file(family / "middle.chd");
    const std::vector<uint8_t> grandchild = read_file(family / "grandchild.chd");
    std::copy(grandchild.begin() + 84, grandchild.begin() + 104, looping.begin() + 104);
    struct Case {
        const char* what;
        const char* child;
        std::vector<Beside> files;
        ChdFault fault;
        std::string text;  // with PARENT for the full path of parent.chd
    };
    const std::vector<Case> cases = {
        {"nothing beside it", "child.chd", {}, ChdFault::parent_needed, no_parent_text(shifted_sha1)},
        {"other CHDs, of the disc itself too, and no CHD named .chd", "child.chd",
         {{"middle.chd", "parent.chd"}, {"plain.chd", "plain.chd"}, {"mode1.cue", "sheet.chd"}},
         ChdFault::parent_needed, no_parent_text(shifted_sha1)},
        {"the parent's parent missing", "grandchild.chd", {{"middle.chd", "parent.chd"}}, ChdFault::parent_needed,
         "parent CHD PARENT: " + no_parent_text(shifted_sha1)},
        {"a parent of hunks of another size", "child.chd", {{"shifted-4.chd", "parent.chd"}},
         ChdFault::parent_hunk_size, "parent CHD PARENT: its hunks are not of the size of its child's"},
        {"a parent that names the child as its parent", "grandchild.chd", {{"middle.chd", "parent.chd"}},
         ChdFault::parent_loop, "its chain of parent CHDs comes back to a CHD of the chain"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string child = child_with(family, folder.path, c.child, c.files);
        if (c.fault == ChdFault::parent_loop) write_bytes(folder / "parent.chd", looping);
        const ChdError error = open_error(child);
        EXPECT_EQ(error.fault, c.fault);
        std::string text = c.text;
        if (const size_t at = text.find("PARENT"); at != std::string::npos)
            text.replace(at, 6, folder / "parent.chd");
        EXPECT_EQ(chd_error_text(error), text);
    }
    // A folder of that name is no CHD, and the folder listed is the child's own.
    fs::create_directory(out / "parent.chd");
    const std::string child = child_with(family, out.path, "child.chd", {});
    EXPECT_EQ(chd_error_text(open_error(child)), no_parent_text(shifted_sha1));
}

// A damaged hunk of the parent fails the reads that need it, named as the
// parent's hunk.
TEST_F(ChdParents, DamagedHunkOfTheParentIsNamedAsTheParents) {
    std::vector<uint8_t> parent = read_file(family / "shifted.chd");
    const std::vector<ChdMapEntry> map = map_of(parent);
    constexpr uint32_t DAMAGED = 100;
    ASSERT_LE(map.at(DAMAGED).type, ChdHunkType::codec3);
    parent.at(map[DAMAGED].offset + map[DAMAGED].length / 2) ^= 0x55;
    const std::string child = child_with(family, out.path, "child.chd", {});
    write_bytes(out / "parent.chd", parent);
    const std::unique_ptr<ChdImage> image = open_chd(child);
    ASSERT_TRUE(image);
    std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
    std::optional<ChdError> failed;
    for (uint32_t i = 0; i < image->frame_count() && !failed; ++i)
        if (const ChdStatus status = image->read_frame(i, frame.data())) failed = *status;
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->parent_path, out / "parent.chd");
    EXPECT_EQ(failed->hunk, DAMAGED);
    const std::string text = chd_error_text(*failed);
    EXPECT_TRUE(text == "parent CHD " + (out / "parent.chd") + ": hunk 100 fails its CRC" ||
                text == "parent CHD " + (out / "parent.chd") + ": hunk 100 does not decompress")
        << text;
    const ChdStatus checked = image->check_data();
    ASSERT_TRUE(checked);
    EXPECT_EQ(chd_error_text(*checked), text) << "the whole check names the same hunk of the parent";
}

// The whole check of a child goes on to its parent: the parent's data
// against the raw SHA-1 of the parent's own header, which the child's reads
// never look at. A mismatch there is named as the parent's, after every hunk
// of both was counted.
TEST_F(ChdParents, WholeCheckGoesOnToTheParentsOwnSha1) {
    std::vector<uint8_t> parent = read_file(family / "shifted.chd");
    const auto hunk_count = [](const std::vector<uint8_t>& chd) {
        const uint64_t hunk_bytes = big_endian(chd, 56, 4);
        return (big_endian(chd, 32, 8) + hunk_bytes - 1) / hunk_bytes;
    };
    const uint64_t hunks = hunk_count(parent) + hunk_count(read_file(family / "child.chd"));
    parent.at(64) ^= 0xFF;  // the raw SHA-1 of its data; its own SHA-1, which finds it, stays
    const std::string child = child_with(family, out.path, "child.chd", {});
    write_bytes(out / "parent.chd", parent);
    const std::vector<uint8_t> bin = read_file(family / "mode1.bin");
    for (const int threads : {1, 6}) {
        SCOPED_TRACE(threads);
        expect_frames(child, bin, 0, threads);
        const std::unique_ptr<ChdImage> image = open_chd(child, threads);
        ASSERT_TRUE(image);
        uint64_t last_checked = 0, last_total = 0;
        const ChdStatus failed = image->check_data([&](uint64_t checked, uint64_t total) {
            EXPECT_GE(checked, last_checked);
            last_checked = checked;
            last_total = total;
        });
        ASSERT_TRUE(failed);
        EXPECT_EQ(chd_error_text(*failed),
                  "parent CHD " + (out / "parent.chd") + ": its data does not match the SHA-1 its header records");
        EXPECT_EQ(last_total, hunks);
        EXPECT_EQ(last_checked, hunks);
    }
}

TEST(ChdHunkSizes, EveryHunkSizeAndCodecSetGivesTheFramesBack) {
    REQUIRE_TOOL("chdman");
    REQUIRE_TOOL("xorriso");  // the small disc's ISO
    struct Case {
        const char* set;  // mode1 or mode2
        uint32_t hunk_frames;
        const char* codecs;
    };
    const std::vector<Case> cases = {
        {"mode1", 1, "cdlz,cdzl,cdfl"}, {"mode1", 65, "cdzl"},  {"mode1", 16, "cdlz"},
        {"mode1", 8, "none"},           {"mode2", 3, "cdzl"},   {"mode2", 100, "cdlz,cdzl,cdfl"},
        {"mode2", 300, "none"},         {"mode2", 32, "cdlz"},
    };
    // (The largest hunk, 428 frames, is in the runs of the whole sample disc:
    // of this small disc, chdman 0.251 writes CHDs with hunks of 200 frames or
    // more that it cannot read itself.)
    const auto name_of = [](const Case& c) {
        return std::string(c.set) + "-" + std::to_string(c.hunk_frames) + "-" + c.codecs;
    };
    // The small disc and chdman's CHD of each case, made once a run.
    const fs::path work = shared_fixture("chd-hunk-sizes", [&](const fs::path& folder) {
        write_small_disc(folder, "small");
        for (const Case& c : cases)
            create_chd(folder / (std::string(c.set) + ".cue"), folder / (name_of(c) + ".chd"),
                       {"-hs", std::to_string(c.hunk_frames * CHD_FRAME_BYTES), "-c", c.codecs});
    });
    int threads = 1;
    for (const Case& c : cases) {
        const std::string name = name_of(c);
        SCOPED_TRACE(name);
        const std::unique_ptr<ChdImage> chd = open_chd(work / (name + ".chd"));
        ASSERT_TRUE(chd);
        EXPECT_EQ(chd->hunk_bytes(), c.hunk_frames * CHD_FRAME_BYTES);
        expect_frames(work / (name + ".chd"), read_file(work / (std::string(c.set) + ".bin")), 0, threads);
        // chdman records no SHA-1 in an uncompressed CHD (zeros): nothing to check, no mismatch.
        EXPECT_EQ(chd->check_data(), std::nullopt);
        threads = threads == 1 ? 6 : 1;
    }
}

// ---------------------------------------------------------------------------
// Small CHD files written here, for hunk kinds that chdman does not write.


struct TestHunk {
    int type;             // 4 stored as it is, 5 same as hunk `reference`, 6 in a parent
    uint32_t reference = 0;
    bool bad_crc = false;
};

std::vector<uint8_t> hunk_data(uint32_t hunk) {
    std::vector<uint8_t> data(HUNK_BYTES);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + hunk * 31 + i / 2448);
    return data;
}

// A CHD of one MODE1_RAW track whose hunks are stored uncompressed or refer
// to others. Every type has a 4-bit code equal to its value; no runs.
std::vector<uint8_t> synthetic_chd(const std::vector<TestHunk>& hunks, const std::string& track_text) {
    std::vector<uint8_t> file(124, 0);
    std::memcpy(file.data(), "MComprHD", 8);
    put_big_endian(file, 8, 124, 4);
    put_big_endian(file, 12, 5, 4);
    std::memcpy(&file[16], "cdlzcdzlcdfl", 12);
    put_big_endian(file, 32, uint64_t(hunks.size()) * HUNK_BYTES, 8);
    put_big_endian(file, 48, 124, 8);
    put_big_endian(file, 56, HUNK_BYTES, 4);
    put_big_endian(file, 60, CHD_FRAME_BYTES, 4);
    const std::vector<uint8_t> meta_header = {'C', 'H', 'T', '2', 1, 0, 0, static_cast<uint8_t>(track_text.size() + 1),
                                              0, 0, 0, 0, 0, 0, 0, 0};
    file.insert(file.end(), meta_header.begin(), meta_header.end());
    file.insert(file.end(), track_text.begin(), track_text.end());
    file.push_back(0);

    BitWriter bits;
    for (int symbol = 0; symbol < 16; ++symbol) bits.put(4, 4);
    for (const TestHunk& hunk : hunks) bits.put(static_cast<uint64_t>(hunk.type), 4);
    std::vector<uint8_t> records;
    const uint64_t first_offset = file.size();
    uint64_t offset = first_offset;
    for (uint32_t i = 0; i < hunks.size(); ++i) {
        std::vector<uint8_t> record(12, 0);
        record[0] = static_cast<uint8_t>(hunks[i].type);
        if (hunks[i].type == 4) {
            const std::vector<uint8_t> data = hunk_data(i);
            const auto crc = static_cast<uint16_t>(chd_crc16(data) ^ (hunks[i].bad_crc ? 1 : 0));
            bits.put(crc, 16);
            put_big_endian(record, 1, HUNK_BYTES, 3);
            put_big_endian(record, 4, offset, 6);
            put_big_endian(record, 10, crc, 2);
            file.insert(file.end(), data.begin(), data.end());
            offset += HUNK_BYTES;
        } else {
            bits.put(hunks[i].reference, 8);
            put_big_endian(record, 4, hunks[i].reference, 6);
        }
        records.insert(records.end(), record.begin(), record.end());
    }
    std::vector<uint8_t> map_header(16, 0);
    put_big_endian(map_header, 0, bits.bytes.size(), 4);
    put_big_endian(map_header, 4, first_offset, 6);
    put_big_endian(map_header, 10, chd_crc16(records), 2);
    map_header[12] = 0;  // no compressed hunks: no lengths
    map_header[13] = map_header[14] = 8;
    put_big_endian(file, 40, file.size(), 8);
    file.insert(file.end(), map_header.begin(), map_header.end());
    file.insert(file.end(), bits.bytes.begin(), bits.bytes.end());
    return file;
}

std::string track_text(size_t hunks) {
    return "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:" + std::to_string(hunks * 8) +
           " PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
}

TEST(ChdSynthetic, UncompressedHunksAndReferencesToEarlierHunks) {
    TempFolder folder;
    // Hunk 3 refers to 2, which refers to 0; hunk 4's CRC16 is wrong.
    const std::vector<TestHunk> hunks = {{4}, {4}, {5, 0}, {5, 2}, {4, 0, true}, {4}};
    write_bytes(folder / "test.chd", synthetic_chd(hunks, track_text(hunks.size())));
    const std::unique_ptr<ChdImage> chd = open_chd(folder / "test.chd");
    ASSERT_TRUE(chd);
    ASSERT_EQ(chd->frame_count(), 48u);
    const uint32_t data_hunk[] = {0, 1, 0, 0, 4, 5};
    std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
    for (uint32_t i = 0; i < 48; ++i) {
        const bool readable = i / 8 != 4;
        ASSERT_EQ(read_ok(*chd, i, frame), readable) << i;
        if (!readable) continue;
        const std::vector<uint8_t> data = hunk_data(data_hunk[i / 8]);
        ASSERT_EQ(0, std::memcmp(frame.data(), &data[i % 8 * CHD_FRAME_BYTES], CHD_SECTOR_BYTES)) << i;
    }
}

// However many threads a run may use, no more decode than the image has hunks
// to decode ahead of the reader, and the frames read are the same.
TEST(ChdSynthetic, DecodeThreadsAreBoundByTheHunks) {
    struct Case {
        size_t hunks;
        int threads;
        size_t decode_threads;
    };
    for (const Case c : {Case{1, 64, 0}, Case{3, 64, 3}, Case{3, 2, 2}, Case{6, 1, 0}, Case{6, 64, 6}}) {
        SCOPED_TRACE(std::to_string(c.hunks) + " hunks, " + std::to_string(c.threads) + " threads");
        TempFolder folder;
        write_bytes(folder / "test.chd", synthetic_chd(std::vector<TestHunk>(c.hunks, TestHunk{4}), track_text(c.hunks)));
        const std::unique_ptr<ChdImage> chd = open_chd(folder / "test.chd", c.threads);
        ASSERT_TRUE(chd);
        EXPECT_EQ(chd->decode_threads(), c.decode_threads);
        std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
        for (uint32_t i = 0; i < c.hunks * 8; ++i) {
            ASSERT_TRUE(read_ok(*chd, i, frame)) << i;
            const std::vector<uint8_t> data = hunk_data(i / 8);
            ASSERT_EQ(0, std::memcmp(frame.data(), &data[i % 8 * CHD_FRAME_BYTES], CHD_SECTOR_BYTES)) << i;
        }
    }
}

// Decode threads that the system refuses, at the first, a middle or the last
// of those the image asks for: the image works with the ones started before
// the refusal, asks for no more, and every frame and the data's check come
// out as with all of them.
TEST(ChdSynthetic, DecodeThreadsRefusedAtTheStartLeaveTheReadsWhole) {
    constexpr size_t HUNKS = 6;  // as many decode threads as hunks
    TempFolder folder;
    write_bytes(folder / "test.chd", synthetic_chd(std::vector<TestHunk>(HUNKS, TestHunk{4}), track_text(HUNKS)));
    const ChdStatus check_with_all = open_chd(folder / "test.chd", 8)->check_data();
    for (const size_t refused : {size_t{1}, size_t{3}, HUNKS}) {
        SCOPED_TRACE("thread " + std::to_string(refused) + " refused");
        size_t calls = 0;
        const StartDecodeThread refusing = [&](std::function<void()> body) {
            if (++calls >= refused)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
        };
        auto opened = ChdImage::open(folder / "test.chd", host::host_files(), 8, refusing);
        ASSERT_TRUE(opened);
        const std::unique_ptr<ChdImage> chd = std::move(opened.value());
        EXPECT_EQ(chd->decode_threads(), refused - 1);
        // Read twice over, so that hunks leave the slots and are decoded again.
        std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
        for (int round = 0; round < 2; ++round)
            for (uint32_t i = 0; i < HUNKS * 8; ++i) {
                ASSERT_TRUE(read_ok(*chd, i, frame)) << i;
                const std::vector<uint8_t> data = hunk_data(i / 8);
                ASSERT_EQ(0, std::memcmp(frame.data(), &data[i % 8 * CHD_FRAME_BYTES], CHD_SECTOR_BYTES)) << i;
            }
        EXPECT_EQ(calls, refused) << "threads were asked for after the refusal";
        // The whole image's check asks for threads of its own, and is refused too.
        EXPECT_EQ(chd->check_data().has_value(), check_with_all.has_value());
    }
}

// `chd` with the header's own SHA-1 all bytes `own` and its parent's all bytes
// `parent` (0: none): synthetic CHDs that name each other.
std::vector<uint8_t> with_sha1s(std::vector<uint8_t> chd, uint8_t own, uint8_t parent) {
    std::fill(chd.begin() + 84, chd.begin() + 104, own);
    std::fill(chd.begin() + 104, chd.begin() + 124, parent);
    return chd;
}

// A hunk of the parent is hunk_bytes of its data from the frame the map
// gives: a whole parent hunk, or the end of one and the start of the next;
// one that reaches past the parent's last hunk is refused at open.
TEST(ChdSynthetic, HunksOfTheParentStartAtTheFrameTheMapGives) {
    TempFolder folder;
    write_bytes(folder / "parent.chd", with_sha1s(synthetic_chd({{4}, {4}}, track_text(2)), 1, 0));
    write_bytes(folder / "game.chd", with_sha1s(synthetic_chd({{6, 0}, {6, 5}, {4}}, track_text(3)), 2, 1));
    const std::unique_ptr<ChdImage> chd = open_chd(folder / "game.chd", 1);
    ASSERT_TRUE(chd);
    const std::vector<uint8_t> first = hunk_data(0), second = hunk_data(1);
    std::vector<uint8_t> expected = first;  // frames 0 to 7 of the parent, then 5 to 12
    expected.insert(expected.end(), first.begin() + 5 * CHD_FRAME_BYTES, first.end());
    expected.insert(expected.end(), second.begin(), second.begin() + 5 * CHD_FRAME_BYTES);
    const std::vector<uint8_t> own = hunk_data(2);
    expected.insert(expected.end(), own.begin(), own.end());
    std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
    for (uint32_t i = 0; i < 24; ++i) {
        ASSERT_TRUE(read_ok(*chd, i, frame)) << i;
        ASSERT_EQ(0, std::memcmp(frame.data(), &expected[i * CHD_FRAME_BYTES], CHD_SECTOR_BYTES)) << i;
    }
    write_bytes(folder / "game.chd", with_sha1s(synthetic_chd({{4}, {6, 9}}, track_text(2)), 2, 1));
    const ChdError error = open_error(folder / "game.chd");
    EXPECT_EQ(error.fault, ChdFault::past_parent_end);
    EXPECT_EQ(chd_error_text(error), "hunk 1 lies past the end of its parent CHD");
}

// A chain of 16 parents opens; one of 17 is refused, before the 17th is looked for.
TEST(ChdSynthetic, ChainOfParentsIsBounded) {
    TempFolder folder;
    const std::vector<uint8_t> one_hunk = synthetic_chd({{4}}, track_text(1));
    for (int i = 0; i <= 16; ++i)
        write_bytes(folder / ("chain-" + std::to_string(i) + ".chd"),
                    with_sha1s(one_hunk, static_cast<uint8_t>(i + 1), i == 16 ? 0 : static_cast<uint8_t>(i + 2)));
    EXPECT_EQ(open_fault(folder / "chain-0.chd"), std::nullopt);
    write_bytes(folder / "chain-16.chd", with_sha1s(one_hunk, 17, 18));
    const ChdError error = open_error(folder / "chain-0.chd");
    EXPECT_EQ(error.fault, ChdFault::too_many_parents);
    EXPECT_EQ(chd_error_text(error), "has a chain of more than 16 parent CHDs");
}

TEST(ChdSynthetic, MapsThatCannotBeReadAreRefused) {
    struct Case {
        const char* what;
        std::vector<TestHunk> hunks;
    };
    const std::vector<Case> cases = {
        {"a hunk of a parent CHD", {{4}, {6, 8}}},
        {"a reference to itself", {{4}, {5, 1}}},
        {"a reference to a later hunk", {{5, 1}, {4}}},
        {"two hunks that refer to each other", {{4}, {5, 2}, {5, 1}}},
        {"a type that does not exist", {{4}, {15}}},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(folder / "test.chd", synthetic_chd(c.hunks, track_text(c.hunks.size())));
        EXPECT_EQ(open_fault(folder / "test.chd"), ChdFault::bad_map);
    }
    // The writer itself is right: the first case's file opens without the parent hunk.
    write_bytes(folder / "test.chd", synthetic_chd({{4}, {5, 0}}, track_text(2)));
    EXPECT_EQ(open_fault(folder / "test.chd"), std::nullopt);
}

}  // namespace
