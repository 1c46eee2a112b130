// src/disc/chd/: a read-only reader for CD images in CHD version 5 files
// (chdman createcd). It owns the container and its track metadata (this file,
// chd_image.cpp), the compressed hunk map (chd_map.*), the CD codecs cdlz
// (LZMA), cdzl (deflate), cdzs (zstd) and cdfl (FLAC) through liblzma, zlib,
// libzstd and libFLAC (chd_codecs.*), the parent CHDs found beside a CHD made against one
// (chd_parent.*), and the hunks decompressed ahead of the reads by worker
// threads (hunk_cache.*). It may include only disc/track/ and host/ of the
// program, and failure.h. Built only where zlib, liblzma and libFLAC are found
// (KADRIX_HAVE_CHD), cdzs only where libzstd is too (KADRIX_HAVE_ZSTD);
// disc/chd_disc.cpp turns an image into a Disc.
//
// A CHD holds the disc as frames of 2448 bytes (2352 bytes of the raw frame,
// then 96 of subcode), eight to a hunk unless chdman was given another hunk
// size (-hs, 1 to 428 frames). Tracks follow each other, each padded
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "disc/chd/chd_codecs.h"
#include "disc/chd/chd_format.h"
#include "disc/chd/chd_map.h"
#include "failure.h"
#include "host/readable_file.h"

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

// What went wrong with a CHD image, in the reader's own terms.
enum class ChdFault {
    unreadable,       // no regular file, or it cannot be opened or read
    not_cd_v5,        // not a CHD, not version 5, not CD frames, sizes outside the file
    parent_needed,    // made against a parent CHD (chdman -op) that no .chd file beside it is
    parent_loop,      // the parent found is a CHD of its own chain of parents
    too_many_parents, // a chain of more than CHD_MAX_PARENTS parents
    parent_hunk_size, // (of a parent) hunks of another size than its child's
    past_parent_end,  // the hunk `hunk` lies past the end of the parent's data
    hard_disk,        // a hard-disk CHD (chdman createhd: GDDD metadata), no CD
    dvd,              // a DVD CHD (chdman createdvd), no CD
    raw_data,         // a CHD of raw data (chdman createraw: no track metadata), no CD
    unknown_codec,    // a codec slot of another kind than the CD codecs this build decodes (`codec`)
    bad_map,          // the hunk map does not decode or fails its CRC16
    bad_metadata,     // no valid track metadata
    frame_past_end,   // a frame past the last one
    hunk_unreadable,  // the hunk's bytes lie outside the file, or cannot be read
    hunk_undecodable, // the hunk does not decompress to its size
    hunk_crc,         // the decompressed hunk fails its CRC16
    raw_sha1_mismatch, // the hunks' data is not what the header's raw SHA-1 was taken of
    sha1_unavailable,  // the system could not take the SHA-1 of the data: nothing is said of it
    out_of_memory,    // working memory for the image or a hunk cannot be had: nothing is said of the data
};

struct ChdError {
    ChdFault fault;
    uint32_t hunk = 0;          // for the hunk faults
    std::string parent_sha1{};  // for parent_needed: the parent's SHA-1, in hex as chdman info shows it
    // The parent CHD where the fault lies (then `hunk` is its own), as the
    // opener that opened it shows it (host::FileOpener::shown); empty: the image.
    std::string parent_path{};
    std::string codec{};        // for unknown_codec: its name as the header has it, quoted ('huff')
};

// A short English phrase for the error ("not a CHD v5 CD image", "hunk 12
// fails its CRC"), for the reason that standard error shows.
std::string chd_error_text(const ChdError& error);

// Empty when the step succeeded.
using ChdStatus = std::optional<ChdError>;

class HunkCache;
struct HunkSource;

// Starts a thread that decodes hunks, running `body`: std::thread's own
// start, or in the tests one that is refused at the calls they choose. Throws
// std::system_error when the system has no thread to give (a limit of
// processes or of the address space), or std::bad_alloc.
using StartDecodeThread = std::function<std::thread(std::function<void()> body)>;
std::thread start_system_decode_thread(std::function<void()> body);

// An open CHD CD image: the file, its map and tracks, the parents it was made
// against, and the decompressed hunks. Frames are read by one thread at a time.
class ChdImage {
public:
    // Opens `path` and reads its header, map and track metadata, and the
    // header and map of each parent CHD in its chain, found beside it. With
    // `threads` above 1 (the run's resolved count, taken as it is), up to that
    // many threads decompress the hunks ahead of the reads, no more than the
    // image has hunks; with 1 the reading thread does, one hunk at a time.
    // Threads that `start_thread` cannot start are done without: the reader
    // decodes what the others do not. Fails with out_of_memory, not by
    // throwing, when the image's buffers cannot be had. The image and its
    // parents are opened through `files`, each once.
    static Outcome<std::unique_ptr<ChdImage>, ChdError> open(
        const std::string& path, const host::FileOpener& files, int threads,
        const StartDecodeThread& start_thread = start_system_decode_thread);
    ~ChdImage();
    ChdImage(const ChdImage&) = delete;
    ChdImage& operator=(const ChdImage&) = delete;

    const std::vector<ChdTrack>& tracks() const { return tracks_; }
    uint32_t frame_count() const { return frame_count_; }
    uint32_t hunk_bytes() const;

    // Copies the 2352 bytes of CHD frame `frame` (its subcode left out) into
    // `out`. Fails when the frame is past the end or its hunk cannot be read,
    // decompressed or verified, or when the memory to decompress it cannot be
    // had (out_of_memory, from whichever thread decompressed it); `out` is then
    // untouched. Throws nothing.
    ChdStatus read_frame(uint32_t frame, uint8_t* out);

    // Checks the whole image as chdman verify does, the image first, then
    // each parent of its chain: every hunk decoded against its map and the
    // data against the raw SHA-1 its header records, on as many threads as
    // the image was opened with. raw_sha1_mismatch, the fault of the first
    // hunk that cannot be decoded (out_of_memory among them), or none; a
    // parent's fault names the parent. `progress` is told of the hunks checked
    // so far, of all there are. Throws nothing. (A run's reads never need
    // this: each hunk they read is checked against its CRC as it is decoded.)
    using Progress = std::function<void(uint64_t checked, uint64_t total)>;
    ChdStatus check_data(const Progress& progress = {});

    // The threads decoding hunks ahead of the reads (none: the reader decodes).
    size_t decode_threads() const;

private:
    ChdImage();
    static Outcome<std::unique_ptr<ChdImage>, ChdError> open_image(const std::string& path,
                                                                   const host::FileOpener& files, int threads,
                                                                   const StartDecodeThread& start_thread);
    // The CHD `path`, open as `file` (nullptr: not readable), with its
    // parents, opened through `files`; `chain` the CHDs taken so far (from
    // the image on, `path` the last); the tracks of the image alone.
    static Outcome<std::unique_ptr<ChdImage>, ChdError> load(const std::string& path,
                                                             std::unique_ptr<host::ReadableFile> file,
                                                             const host::FileOpener& files,
                                                             std::vector<std::string>& chain);
    ChdStatus attach_parent(std::vector<std::string>& chain, const host::FileOpener& files);
    ChdStatus check_parent_holds(const HunkSource& parent) const;
    ChdStatus read_header();
    ChdStatus read_map();
    ChdStatus read_tracks();
    // The kind of a CHD that is no CD, told by its metadata; nothing for a
    // disc of tracks, or when the metadata cannot be read.
    std::optional<ChdFault> other_than_cd() const;

    std::unique_ptr<HunkSource> source_;
    std::unique_ptr<HunkCache> cache_;
    int threads_ = 1;
    StartDecodeThread start_thread_;
    uint32_t frame_count_ = 0;
    uint64_t map_offset_ = 0;
    uint64_t meta_offset_ = 0;
    bool compressed_ = false;
    bool has_parent_ = false;
    uint8_t parent_sha1_[CHD_SHA1_BYTES] = {};
    std::vector<ChdTrack> tracks_;
};
