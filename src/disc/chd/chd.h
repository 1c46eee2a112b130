// A read-only reader for CD images in CHD version 5 files (chdman createcd):
// the header, the compressed hunk map, the track metadata and the CD codecs
// cdlz (LZMA), cdzl (deflate) and cdfl (FLAC, audio), through liblzma, zlib and
// libFLAC. Built only where those libraries are found (KADRIX_HAVE_CHD).
//
// A CHD holds the disc as frames of 2448 bytes (2352 bytes of the raw frame,
// then 96 of subcode), eight to a hunk. Tracks follow each other, each padded
// to a multiple of 4 frames. Where a track's user sector 0 lies (measured on
// chdman 0.251 output):
//
//   start_frame = first_frame + (pregap_stored ? pregap : 0)
//
// A pregap that the cue sheet's file holds (INDEX 00 before INDEX 01, as in the
// usual one-file-per-track dump whose audio files begin with their 150-frame
// pregap) is stored as part of the track: PGTYPE starts with 'V', FRAMES counts
// it. A pregap that the file does not hold (a PREGAP line) is not stored.
// User sector N of the track is CHD frame start_frame + N, for N below
// frames - (pregap_stored ? pregap : 0).
//
// What a frame holds, by track type: mode1_raw and mode2_raw tracks hold the
// whole raw frame (sync, header, user data at 16 for MODE1 and at 24 for MODE2
// form 1, EDC/ECC). chdman strips the sync and the parity of frames whose ECC
// checks and read_frame puts both back, so every frame reads as it was dumped.
// mode1 (cooked 2048-byte) tracks hold the 2048 user bytes at offset 0 and
// zeros after them; mode2 (2336) tracks hold the 2336 bytes from the subheader
// on at offset 0. Audio frames hold 588 stereo samples, 16-bit big-endian (the
// byte order within each sample is swapped from a .bin file's).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/host_path.h"

inline constexpr uint32_t CHD_FRAME_BYTES = 2448;      // one unit: a frame and its subcode
inline constexpr uint32_t CHD_SECTOR_BYTES = 2352;     // the frame without its subcode
inline constexpr uint32_t CHD_SUBCODE_BYTES = 96;
inline constexpr uint32_t CHD_MAX_FRAMES = 1'000'000;  // about 220 minutes: more is no CD

enum class ChdTrackType { audio, mode1, mode1_raw, mode2, mode2_form1, mode2_form2, mode2_form_mix, mode2_raw };

struct ChdTrack {
    int number;           // 1, 2, ... in disc order
    ChdTrackType type;
    bool has_subcode;     // the subcode bytes were dumped (SUBTYPE RW or RW_RAW)
    uint32_t frames;      // frames the CHD holds for the track, a stored pregap included
    uint32_t pregap;      // pregap frames, stored or not
    bool pregap_stored;   // the pregap's frames are the first `pregap` of `frames`
    uint32_t first_frame; // CHD frame of the track's first stored frame (tracks padded to 4 frames)
    uint32_t start_frame; // CHD frame of the track's user sector 0 (its INDEX 01)
};

// How the bytes of one hunk are found.
enum class ChdHunkType : uint8_t {
    codec0, codec1, codec2, codec3,  // compressed with the header's codec of that slot
    uncompressed,                    // hunk_bytes stored as they are at `offset`
    self_reference,                  // the same data as hunk `offset`, an earlier hunk
    zero,                            // never written (uncompressed CHD): all zero
};

struct ChdMapEntry {
    uint64_t offset;  // in the file; for a self reference, the hunk that holds the data
    uint32_t length;  // stored bytes
    uint16_t crc16;   // of the decompressed hunk
    ChdHunkType type;
    bool has_crc;     // false for the hunks of an uncompressed CHD, which has none
};

enum class ChdCodec : uint8_t { none, cd_lzma, cd_deflate, cd_flac };

// Decodes a compressed v5 map: its 16-byte header (compressed length, first
// hunk's offset, CRC16, bit widths) followed by at least that many bytes.
// Self references are resolved to the hunk that holds the data. False when the
// map does not decode, refers to a parent CHD, refers forward or to itself,
// or fails its CRC16.
bool chd_decode_map(std::span<const uint8_t> map, uint32_t hunk_count, uint32_t hunk_bytes,
                    std::vector<ChdMapEntry>& out);

// Decompresses one CD hunk (a multiple of 2448 bytes) of `codec` into
// `hunk_out`, restoring the sync and parity of stripped frames; `scratch` is
// working space, resized as needed. False when the data do not decode to
// exactly the hunk's size. The caller checks the hunk's CRC16.
bool chd_decode_cd_hunk(ChdCodec codec, std::span<const uint8_t> compressed, std::span<uint8_t> hunk_out,
                        std::vector<uint8_t>& scratch);

// The CRC16 that CHD files use (CCITT polynomial 0x1021, initial value 0xFFFF).
uint16_t chd_crc16(std::span<const uint8_t> data);

// An open CHD CD image. Owns the file and one decompressed hunk.
class ChdImage {
public:
    ChdImage() = default;
    ~ChdImage();
    ChdImage(const ChdImage&) = delete;
    ChdImage& operator=(const ChdImage&) = delete;

    // Opens `path` and reads its header, map and track metadata. False on any
    // problem: not a CHD, not version 5, not a CD (2448-byte units), offsets or
    // sizes outside the file, a map that does not decode or fails its CRC16, a
    // parent CHD required, an unknown codec, no valid track metadata.
    bool open(const std::string& path);
    void close();

    const std::vector<ChdTrack>& tracks() const { return tracks_; }
    uint32_t frame_count() const { return frame_count_; }

    // Copies the 2352 bytes of CHD frame `frame` (its subcode left out) into
    // `out`. False when the frame is past the end or its hunk cannot be read,
    // decompressed or verified; `out` is then untouched.
    bool read_frame(uint32_t frame, uint8_t* out);

private:
    bool read_header();
    bool read_map();
    bool read_tracks();
    bool load_hunk(uint32_t hunk);
    bool read_at(uint64_t offset, uint8_t* dest, size_t size) const;

    host::ReadOnlyFile file_;
    uint64_t file_size_ = 0;
    uint32_t hunk_bytes_ = 0;
    uint32_t hunk_count_ = 0;
    uint32_t frame_count_ = 0;
    uint64_t map_offset_ = 0;
    uint64_t meta_offset_ = 0;
    ChdCodec codecs_[4] = {};
    bool compressed_ = false;
    std::vector<ChdMapEntry> map_;
    std::vector<ChdTrack> tracks_;
    std::vector<uint8_t> hunk_;        // the decompressed hunk `cached_hunk_`
    std::vector<uint8_t> stored_;      // one hunk's bytes as stored
    std::vector<uint8_t> scratch_;
    uint32_t cached_hunk_ = UINT32_MAX;
};
