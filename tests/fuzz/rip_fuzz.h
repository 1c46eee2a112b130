// What the sheet and descriptor fuzz targets share: the file that a sheet names
// stands in for by a FindFile stub whose kind and size come from the input's
// first bytes, and the checks on what a parser returns.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "disc/rip/rip_tracks.h"
#include "host/host_files.h"

// The input: one byte for the named file's kind (0 missing, 1 a folder, else a
// regular file), five bytes of its size (little-endian), then the sheet.
struct FuzzInput {
    FileKind kind = FileKind::missing;
    uint64_t size = 0;
    std::string_view sheet;
    mutable uint64_t lookups = 0;  // of names, through finder()

    bool read(const uint8_t* data, size_t size_of_data) {
        if (size_of_data < 6) return false;
        kind = data[0] == 0 ? FileKind::missing : data[0] == 1 ? FileKind::other : FileKind::regular;
        for (int i = 5; i >= 1; --i) size = size << 8 | data[i];
        sheet = std::string_view(reinterpret_cast<const char*>(data + 6), size_of_data - 6);
        return true;
    }

    // Every name resolves to "rip/" + the name, of the input's kind and size.
    FindFile finder() const {
        return [this](const std::string& name) {
            ++lookups;
            FoundFile found;
            found.path = "rip/" + name;
            found.kind = kind;
            found.size = kind == FileKind::regular ? size : 0;
            return found;
        };
    }
};

[[noreturn]] inline void fuzz_fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The most work a sheet may cost: a name looked up or a track located for
// every few bytes of it, beyond what 99 tracks need. A parser that looks a
// name up again for every session, part or track that repeats it goes past
// this on inputs that repeat one small block.
inline uint64_t work_bound(const FuzzInput& input) { return 2 * 99 + input.sheet.size() / 4; }

// Every located track must lie within its file in whole frames of a known
// layout, the tracks in order of their numbers without overlapping; a failure
// must name the file exactly for the failures that name one.
inline void check_located(const FuzzInput& input, const RipOutcome& located) {
    if (input.lookups > work_bound(input)) __builtin_trap();
    if (located && located->tracks.size() > work_bound(input)) __builtin_trap();
    if (!located) {
        const RipError& error = located.error();
        const bool names_file = error.why == RipFailure::missing_file || error.why == RipFailure::not_a_regular_file;
        if (names_file != !error.file.empty()) fuzz_fail("a file is named for the wrong failure");
        if (names_file && (error.file.rfind("rip/", 0) != 0 ||
                           (error.why == RipFailure::missing_file) != (input.kind == FileKind::missing)))
            fuzz_fail("the failure names another file or does not fit its kind");
        return;
    }
    if (located->tracks.empty()) fuzz_fail("a rip without tracks");
    uint64_t next_free = 0;
    for (const DataTrack& track : located->tracks) {
        if (input.kind != FileKind::regular || track.file.rfind("rip/", 0) != 0) fuzz_fail("a track in no regular file");
        if (!is_known_layout(track.frame_size, track.user_offset)) fuzz_fail("an unknown layout");
        if (track.sectors == 0 || track.start > input.size ||
            track.sectors > (input.size - track.start) / track.frame_size)
            fuzz_fail("the track reaches past its file");
        if (track.first_sector < next_free) fuzz_fail("tracks out of order or overlapping");
        if (track.first_sector > UINT64_MAX - track.sectors) fuzz_fail("sector numbers that overflow");
        next_free = track.first_sector + track.sectors;
    }
    if (located->tracks.size() == 1 && located->session_start != 0 && located->tracks[0].first_sector == 0)
        fuzz_fail("a session start on a disc of one session");
}
