// The CHD reader on CHD files that chdman makes from cue/bin sets of the sample
// disc (a single raw MODE1 track with and without valid ECC, the ISO image as
// a cooked MODE1/2048 track, and a MODE2 data track with two audio tracks), on
// damaged copies of them, and on small CHD files written here for what chdman
// does not write (uncompressed hunks, references to a parent, to the hunk
// itself, to a later hunk).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cd_set.h"
#include "disc/chd/chd.h"
#include "raw_image.h"
#include "sample_disc.h"
#include "support/files.h"
#include "support/bmp_reader.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Compares what the CHD reader returns with contents known beforehand, and checks that it refuses
// files it can't read. The ChdImages fixture makes one set of CHD files for the whole suite, and
// its tests compare frames with the ISO image and the raw track files they came from. Damage is
// done to copies, so the shared set stays whole. The synthetic tests need no chdman: synthetic_chd
// writes header, metadata, hunks and map itself, with hunk contents that hunk_data can work out
// again.
constexpr uint32_t ISO_SECTOR = 2048;
// Eight frames to a hunk; the tests rely on it when they take i / 8 as the hunk of frame i.
constexpr uint32_t HUNK_BYTES = 8 * CHD_FRAME_BYTES;







// The raw files hold sectors back to back without subcode, so the step is the sector size and not
// the CHD's larger frame size. The caller must keep `frame` inside the file.
std::vector<uint8_t> frame_of(const std::vector<uint8_t>& bin, uint32_t frame) {
    const auto at = bin.begin() + static_cast<long>(frame) * CHD_SECTOR_BYTES;
    return {at, at + CHD_SECTOR_BYTES};
}

// The map of a CHD file's bytes, as the reader decodes it.
std::vector<ChdMapEntry> map_of(const std::vector<uint8_t>& chd) {
    const uint64_t map_offset = big_endian(chd, 40, 8);
    // The hunk count is the logical size at byte 32 rounded up, so a last hunk that is partly
    // filled still counts.
    const auto hunks = static_cast<uint32_t>((big_endian(chd, 32, 8) + HUNK_BYTES - 1) / HUNK_BYTES);
    std::vector<ChdMapEntry> map;
    // A function that returns a value can't use ASSERT here, so a map that fails to decode marks
    // the test as failed and the caller still gets the vector.
    EXPECT_TRUE(chd_decode_map(std::span(chd).subspan(map_offset), hunks, HUNK_BYTES, map));
    return map;
}

// first_frame is where the track's stored frames begin and start_frame where its index 01 lies.
// With a stored pregap of 150 they are 150 frames apart, and `frames` counts the pregap too.
struct ExpectedTrack {
    ChdTrackType type;
    uint32_t frames, pregap;
    bool pregap_stored;
    uint32_t first_frame, start_frame;
};

class ChdImages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set-up runs once and has no test of its own to skip, so the reason is kept in
        // missing_tool and SetUp skips each test with it.
        if (!have_chdman()) {
            missing_tool = "chdman (Debian package mame-tools) is not installed";
            return;
        }
        work = new TempFolder;
        const std::string disc = *work / "disc";
        fs::create_directory(disc);
        build_sample_disc(disc);
        try {
            build_iso(disc, *work / "disc.iso", false);
            write_raw_image(*work / "disc.iso", *work / "mode1.bin", *work / "mode1.cue", RawMode::mode1);
            write_raw_image(*work / "disc.iso", *work / "ecc.bin", *work / "ecc.cue", RawMode::mode1);
            // ecc.bin differs from mode1.bin only in its EDC and ECC, which decides whether chdman
            // can strip a frame's parity.
            add_mode1_edc_ecc(*work / "ecc.bin");
            write_raw_image(*work / "disc.iso", *work / "mode2.bin", *work / "mode2.cue", RawMode::mode2_form1);
            // 150 pregap frames and 301 of sound make the 451 frames that the track test expects;
            // the tone's 150 and 250 make 400.
            write_audio_track(*work / "noise.bin", 150, 301, AudioKind::noise, 7);
            write_audio_track(*work / "tone.bin", 150, 250, AudioKind::tone, 8);
            write_multi_track_cue(*work / "multi.cue", "mode2.bin", RawMode::mode2_form1, "noise.bin", "tone.bin");
            std::ofstream(*work / "cooked.cue") << "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
            for (const char* name : {"mode1", "ecc", "multi", "cooked"}) create_chd(*work / (std::string(name) + ".cue"), *work / (std::string(name) + ".chd"));
        } catch (const std::exception& error) {
            // An error while the set is built skips the tests too. iso is then still null, which
            // is harmless because no test body runs.
            missing_tool = error.what();
            return;
        }
        iso = new std::vector<uint8_t>(read_file(*work / "disc.iso"));
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also holds when set-up stopped early.
        delete iso;
        delete work;
        iso = nullptr;
        work = nullptr;
    }
    void SetUp() override {
        if (!missing_tool.empty()) GTEST_SKIP() << missing_tool;
    }

    static uint32_t iso_sectors() { return static_cast<uint32_t>(iso->size() / ISO_SECTOR); }

    // A copy of `name` with `change` applied to its bytes.
    std::string damaged_copy(const std::string& name, const std::function<void(std::vector<uint8_t>&)>& change) {
        // The shared file is read whole and left as it is. The copy goes to the same path each
        // time, so a second call in one test replaces the first copy.
        std::vector<uint8_t> bytes = read_file(*work / name);
        change(bytes);
        const std::string path = out / "damaged.chd";
        write_bytes(path, bytes);
        return path;
    }

    static TempFolder* work;
    static std::vector<uint8_t>* iso;
    static std::string missing_tool;
    TempFolder out;
};

TempFolder* ChdImages::work = nullptr;
std::vector<uint8_t>* ChdImages::iso = nullptr;
std::string ChdImages::missing_tool;

TEST_F(ChdImages, TracksAndEveryDataSectorAsTheIsoHasThem) {
    const uint32_t sectors = iso_sectors();
    // A track's frames are padded to a multiple of 4 before the next track starts: 451 frames take
    // up 452, and 4097 would take up 4100.
    const uint32_t data_padded = (sectors + 3) / 4 * 4;
    struct Case {
        const char* chd;
        const char* bin;  // the raw frames, or nullptr for a cooked track
        uint32_t user_data_at;
        std::vector<ExpectedTrack> tracks;
    };
    // User data starts after 12 sync and 4 header bytes in MODE1, after 8 more subheader bytes in
    // MODE2, and at 0 in a cooked track. The third track of multi.chd starts at data_padded + 452,
    // the second one's 451 frames rounded up.
    const std::vector<Case> cases = {
        {"mode1.chd", "mode1.bin", 16, {{ChdTrackType::mode1_raw, sectors, 0, false, 0, 0}}},
        {"ecc.chd", "ecc.bin", 16, {{ChdTrackType::mode1_raw, sectors, 0, false, 0, 0}}},
        {"cooked.chd", nullptr, 0, {{ChdTrackType::mode1, sectors, 0, false, 0, 0}}},
        {"multi.chd", "mode2.bin", 24,
         {{ChdTrackType::mode2_raw, sectors, 0, false, 0, 0},
          {ChdTrackType::audio, 451, 150, true, data_padded, data_padded + 150},
          {ChdTrackType::audio, 400, 150, true, data_padded + 452, data_padded + 452 + 150}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chd);
        ChdImage chd;
        ASSERT_TRUE(chd.open(*work / c.chd));
        ASSERT_EQ(chd.tracks().size(), c.tracks.size());
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            const ChdTrack& track = chd.tracks()[i];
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
            ASSERT_TRUE(chd.read_frame(chd.tracks()[0].start_frame + sector, frame.data())) << sector;
            ASSERT_EQ(0, std::memcmp(frame.data() + c.user_data_at, iso->data() + size_t(sector) * ISO_SECTOR, ISO_SECTOR))
                << sector;
            if (c.bin != nullptr) {
                ASSERT_EQ(frame, frame_of(bin, sector)) << sector;
            } else {
                ASSERT_TRUE(std::all_of(frame.begin() + ISO_SECTOR, frame.end(), [](uint8_t b) { return b == 0; }));
            }
        }
        // Frame numbers start at 0, so frame_count() is the first one past the end.
        EXPECT_FALSE(chd.read_frame(chd.frame_count(), frame.data()));
    }
}

TEST_F(ChdImages, StrippedFramesGetTheirSyncAndParityBack) {
    // chdman strips the frames whose ECC checks: all of ecc.bin's, none of mode1.bin's.
    const auto stripped_bitmap = [](const std::string& path) {
        const std::vector<uint8_t> chd = read_file(path);
        const ChdMapEntry first = map_of(chd).at(0);
        // This relies on the codec types being numbered in order from the first codec's.
        EXPECT_LE(first.type, ChdHunkType::codec1);  // cdlz or cdzl: they start with the bitmap
        // The bitmap has one bit for each frame, so a hunk of eight frames needs one byte: 0xFF
        // means all eight were stripped, 0x00 none.
        return chd.at(first.offset);
    };
    EXPECT_EQ(stripped_bitmap(*work / "ecc.chd"), 0xFF);
    EXPECT_EQ(stripped_bitmap(*work / "mode1.chd"), 0x00);
}

TEST_F(ChdImages, AudioFramesHoldTheSamplesBigEndian) {
    ChdImage chd;
    ASSERT_TRUE(chd.open(*work / "multi.chd"));
    // The audio needs every hunk kind chdman writes: FLAC, and references to
    // earlier hunks for the silent pregaps.
    bool flac = false, self_reference = false;
    // Without this check the comparison below could pass on a file that holds neither kind of
    // hunk.
    for (const ChdMapEntry& entry : map_of(read_file(*work / "multi.chd"))) {
        flac = flac || entry.type == ChdHunkType::codec2;
        self_reference = self_reference || entry.type == ChdHunkType::self_reference;
    }
    EXPECT_TRUE(flac);
    EXPECT_TRUE(self_reference);
    // Index 0 is the data track, so 1 and 2 are the noise and the tone.
    for (int track : {1, 2}) {
        const std::vector<uint8_t> bin = read_file(*work / (track == 1 ? "noise.bin" : "tone.bin"));
        const ChdTrack& info = chd.tracks()[static_cast<size_t>(track)];
        ASSERT_EQ(bin.size(), size_t(info.frames) * CHD_SECTOR_BYTES);
        std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
        for (uint32_t i = 0; i < info.frames; ++i) {
            // Counting from first_frame takes in the stored pregap, which the raw file holds as
            // well.
            ASSERT_TRUE(chd.read_frame(info.first_frame + i, frame.data())) << track << " " << i;
            std::vector<uint8_t> expected = frame_of(bin, i);
            // The raw file has its 16-bit samples low byte first and the CHD high byte first, so
            // each pair is swapped before comparing.
            for (size_t b = 0; b < expected.size(); b += 2) std::swap(expected[b], expected[b + 1]);
            ASSERT_EQ(frame, expected) << track << " " << i;
        }
    }
}

TEST_F(ChdImages, FileCutShortInsideTheHunksReadsOnlyTheHunksItHolds) {
    // Hunks come between the metadata and the map: keep the first half of them
    // and the map, with the header pointing at the map's new place.
    const std::vector<uint8_t> whole = read_file(*work / "ecc.chd");
    const std::vector<ChdMapEntry> map = map_of(whole);
    const uint64_t map_offset = big_endian(whole, 40, 8);
    // Halfway between the first hunk and the map, which may fall inside a hunk.
    const uint64_t cut = (map.at(0).offset + map_offset) / 2;
    const std::string path = damaged_copy("ecc.chd", [&](std::vector<uint8_t>& bytes) {
        bytes.erase(bytes.begin() + static_cast<long>(cut), bytes.begin() + static_cast<long>(map_offset));
        // The map now begins at the cut, so the header must say so or the file would not open. The
        // offsets inside the map stay as they were, and those past the cut no longer lead to their
        // hunks.
        put_big_endian(bytes, 40, cut, 8);
    });
    const std::vector<uint8_t> bin = read_file(*work / "ecc.bin");
    ChdImage chd;
    ASSERT_TRUE(chd.open(path));
    uint32_t readable = 0, unreadable = 0;
    std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
    for (uint32_t i = 0; i < iso_sectors(); ++i) {
        ChdMapEntry entry = map.at(i / 8);
        // For a self reference the offset is a hunk number, not a place in the file, so whether
        // the frame is held depends on the hunk it names.
        if (entry.type == ChdHunkType::self_reference) entry = map.at(entry.offset);
        // A hunk counts as held only if its last byte lies before the cut; one cut in two must
        // fail as a whole.
        const bool held = entry.offset + entry.length <= cut;
        ASSERT_EQ(chd.read_frame(i, frame.data()), held) << i;
        if (held) {
            ASSERT_EQ(frame, frame_of(bin, i)) << i;
        }
        ++(held ? readable : unreadable);
    }
    // Both kinds must occur in large numbers, or the loop would have tested one side only.
    EXPECT_GT(readable, 1000u);
    EXPECT_GT(unreadable, 1000u);
}

TEST_F(ChdImages, DamagedMapIsRefused) {
    const std::vector<uint8_t> whole = read_file(*work / "ecc.chd");
    const uint64_t map = big_endian(whole, 40, 8);
    // The map's header begins with the length of its coded part in 4 bytes; the coded part follows
    // 16 bytes after the map's start.
    const uint64_t map_bytes = big_endian(whole, map, 4);
    const auto flip = [](uint64_t at, uint8_t bits) {
        // The bits are flipped with XOR, so the byte is sure to change whatever it was. at()
        // throws if the place lies past the file.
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
        ChdImage chd;
        EXPECT_FALSE(chd.open(damaged_copy("ecc.chd", change)));
    }
}

TEST_F(ChdImages, DamagedHeaderOrMetadataIsRefused) {
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    // Offsets below 124 are in the header; the first metadata entry follows at 124 with a 16-byte
    // header of its own, its next pointer 8 bytes in. In the text after it, "TRACK:1 TYPE:" is 13
    // characters long, so 13 is the M of MODE1, and 43 is the first digit after "FRAMES:".
    const std::vector<Case> cases = {
        {"another signature", 7, {'E'}},
        {"version 4", 12, {0, 0, 0, 4}},
        {"another header length", 8, {0, 0, 0, 108}},
        {"a codec this reader lacks (zlib)", 20, {'z', 'l', 'i', 'b'}},
        {"a codec after an empty slot", 16, {0, 0, 0, 0}},
        {"2352-byte units: no CD", 60, {0, 0, 0x09, 0x30}},
        {"hunks that hold no whole frames", 56, {0, 0, 0x4C, 0x7F}},
        {"a logical size of a terabyte", 32, {0, 0, 1, 0, 0, 0, 0, 0}},
        {"the map past the end", 40, {0, 0, 0, 1, 0, 0, 0, 0}},
        {"the metadata past the end", 48, {0, 0, 0, 1, 0, 0, 0, 0}},
        {"a parent CHD", 104, {0x5A}},
        {"metadata that points back at itself", 124 + 8, {0, 0, 0, 0, 0, 0, 0, 124}},
        {"a track type that is no CD's", 124 + 16 + 13, {'M', 'O', 'D', 'E', '3'}},
        {"more frames than the CHD holds", 124 + 16 + 43, {'9'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChdImage chd;
        EXPECT_FALSE(chd.open(damaged_copy("mode1.chd", [&](std::vector<uint8_t>& bytes) {
            // The bytes are overwritten in place, so the file keeps its length and its other
            // offsets stay valid.
            std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.at));
        })));
    }
    ChdImage chd;
    // 100 bytes end inside the 124-byte header.
    EXPECT_FALSE(chd.open(damaged_copy("mode1.chd", [](std::vector<uint8_t>& bytes) { bytes.resize(100); })));
    EXPECT_FALSE(chd.open(*work / "mode1.cue"));
    // A folder instead of a file must be refused as well.
    EXPECT_FALSE(chd.open(work->path.string()));
}

// ---------------------------------------------------------------------------
// Small CHD files written here, for hunk kinds that chdman does not write.

// Bits written most significant first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;
    // Calls follow on from each other inside a byte: put(4, 4) on an empty writer gives 0x40, and
    // a second put(4, 4) makes it 0x44.
    void put(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i, ++bits) {
            // A new zero byte is needed whenever the bits so far fill whole bytes; the OR below
            // then sets bits in it from the top down.
            if (bits % 8 == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>((value >> i & 1) << (7 - bits % 8));
        }
    }
};

struct TestHunk {
    int type;             // 4 stored as it is, 5 same as hunk `reference`, 6 in a parent
    uint32_t reference = 0;
    // Only a stored hunk (type 4) looks at this; the others carry no CRC.
    bool bad_crc = false;
};

std::vector<uint8_t> hunk_data(uint32_t hunk) {
    std::vector<uint8_t> data(HUNK_BYTES);
    // The hunk number shifts each byte by 31 and the frame's place in the hunk adds 1 per 2448
    // bytes, so a read from the wrong hunk or frame shows up.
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
    // The metadata follows the header at once, so its offset is the header's length.
    put_big_endian(file, 48, 124, 8);
    put_big_endian(file, 56, HUNK_BYTES, 4);
    put_big_endian(file, 60, CHD_FRAME_BYTES, 4);
    // The text's length, with its closing zero, goes into one byte here, so the text may have at
    // most 254 characters.
    const std::vector<uint8_t> meta_header = {'C', 'H', 'T', '2', 1, 0, 0, static_cast<uint8_t>(track_text.size() + 1),
                                              0, 0, 0, 0, 0, 0, 0, 0};
    file.insert(file.end(), meta_header.begin(), meta_header.end());
    file.insert(file.end(), track_text.begin(), track_text.end());
    file.push_back(0);

    BitWriter bits;
    // Sixteen symbols with a length of 4 bits each use up all 4-bit codes, so the codes handed out
    // in order equal the symbols.
    for (int symbol = 0; symbol < 16; ++symbol) bits.put(4, 4);
    // All types come first in the bit stream, and the hunks' CRCs and references follow in hunk
    // order, so this can't be merged with the loop below.
    for (const TestHunk& hunk : hunks) bits.put(static_cast<uint64_t>(hunk.type), 4);
    std::vector<uint8_t> records;
    const uint64_t first_offset = file.size();
    uint64_t offset = first_offset;
    for (uint32_t i = 0; i < hunks.size(); ++i) {
        // The decoded form of a map entry: type in 1 byte, length in 3, offset in 6 and CRC16 in
        // 2. These records are built only for the map's checksum, and the file holds the coded
        // bits instead.
        std::vector<uint8_t> record(12, 0);
        record[0] = static_cast<uint8_t>(hunks[i].type);
        if (hunks[i].type == 4) {
            const std::vector<uint8_t> data = hunk_data(i);
            // The wrong CRC goes into both the bits and the record, so the map's own checksum
            // still holds and the file opens; only reading that hunk fails.
            const auto crc = static_cast<uint16_t>(chd_crc16(data) ^ (hunks[i].bad_crc ? 1 : 0));
            bits.put(crc, 16);
            put_big_endian(record, 1, HUNK_BYTES, 3);
            put_big_endian(record, 4, offset, 6);
            put_big_endian(record, 10, crc, 2);
            file.insert(file.end(), data.begin(), data.end());
            // The bit stream has no offset for a stored hunk. The reader adds up the sizes from
            // first_offset, so the data must lie in hunk order without gaps.
            offset += HUNK_BYTES;
        } else {
            // Eight bits match the widths set in the map's header below, so a reference must be
            // less than 256.
            bits.put(hunks[i].reference, 8);
            put_big_endian(record, 4, hunks[i].reference, 6);
        }
        records.insert(records.end(), record.begin(), record.end());
    }
    std::vector<uint8_t> map_header(16, 0);
    put_big_endian(map_header, 0, bits.bytes.size(), 4);
    put_big_endian(map_header, 4, first_offset, 6);
    // The checksum is taken over the decoded records, not over the bits as stored.
    put_big_endian(map_header, 10, chd_crc16(records), 2);
    map_header[12] = 0;  // no compressed hunks: no lengths
    map_header[13] = map_header[14] = 8;
    // The map goes at the end, so its offset is the file's size before the map is appended.
    put_big_endian(file, 40, file.size(), 8);
    file.insert(file.end(), map_header.begin(), map_header.end());
    file.insert(file.end(), bits.bytes.begin(), bits.bytes.end());
    return file;
}

std::string track_text(size_t hunks) {
    // The frame count must fit the hunks, eight frames each: 6 hunks give 48.
    return "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:" + std::to_string(hunks * 8) +
           " PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
}

TEST(ChdSynthetic, UncompressedHunksAndReferencesToEarlierHunks) {
    TempFolder folder;
    // Hunk 3 refers to 2, which refers to 0; hunk 4's CRC16 is wrong.
    const std::vector<TestHunk> hunks = {{4}, {4}, {5, 0}, {5, 2}, {4, 0, true}, {4}};
    write_bytes(folder / "test.chd", synthetic_chd(hunks, track_text(hunks.size())));
    ChdImage chd;
    ASSERT_TRUE(chd.open(folder / "test.chd"));
    ASSERT_EQ(chd.frame_count(), 48u);
    // The hunk whose data each hunk should give: 2 gives hunk 0's, and 3 reaches hunk 0 through 2.
    const uint32_t data_hunk[] = {0, 1, 0, 0, 4, 5};
    std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
    for (uint32_t i = 0; i < 48; ++i) {
        // A wrong CRC in hunk 4 spoils frames 32 to 39 alone; the hunks on either side still read.
        const bool readable = i / 8 != 4;
        ASSERT_EQ(chd.read_frame(i, frame.data()), readable) << i;
        if (!readable) continue;
        const std::vector<uint8_t> data = hunk_data(data_hunk[i / 8]);
        // Hunks hold whole CHD frames, so the step is the frame size, but read_frame is compared
        // over the sector's bytes only.
        ASSERT_EQ(0, std::memcmp(frame.data(), &data[i % 8 * CHD_FRAME_BYTES], CHD_SECTOR_BYTES)) << i;
    }
}

TEST(ChdSynthetic, MapsThatCannotBeReadAreRefused) {
    struct Case {
        const char* what;
        std::vector<TestHunk> hunks;
    };
    // A reference is good only if it names an earlier hunk. In the pair that refer to each other,
    // hunk 1 names hunk 2, which comes later, so no chain can run in a circle.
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
        ChdImage chd;
        EXPECT_FALSE(chd.open(folder / "test.chd"));
    }
    // The writer itself is right: the first case's file opens without the parent hunk.
    write_bytes(folder / "test.chd", synthetic_chd({{4}, {5, 0}}, track_text(2)));
    ChdImage chd;
    EXPECT_TRUE(chd.open(folder / "test.chd"));
}

}  // namespace
