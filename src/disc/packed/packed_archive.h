// Archives that collections keep discs in: a .zip, .7z, .rar or .tar of a
// rip's files (a tar compressed whole too), an image compressed whole (gzip,
// xz, bzip2, zstd), a 7-Zip archive or a zip split into volumes, read as one.
// Their kind is told by the caller, which knows it from the form table
// (rip/image_forms.h: their first bytes, or their extension for one too
// damaged to show them); read through libarchive. The archive is
// listed first (headers only), then only the members that a run needs are
// unpacked into a scratch folder (host/scratch_folder.h), so that the disc
// inside is read by the readers of its own form; the archive's names are
// checked before anything is written: no absolute name, no ".." part, no
// drive, nothing outside the folder. Every member is checked against the
// archive's own check before it counts as unpacked: a zip member's and a 7z
// file's CRC-32 and a RAR file's (libarchive checks them), an xz, bzip2 or
// zstd stream's own checks (their libraries check them), a gzip stream's
// CRC-32 and size (checked here: against the trailer in the file's last 8
// bytes for an image, by zlib's inflating of the whole file for a tar). A
// tar's members have no check of their own beyond the compression's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "failure.h"
#include "host/scratch_folder.h"

// An ECM file (ecm_stream.h) is read here too, as an archive of the one image
// it holds; so is an ECM file inside an archive, unpacked as its image.
enum class PackedKind { zip, seven_zip, gzip, rar, tar, xz, bzip2, zstd, ecm };

// "a ZIP archive", "a 7-Zip archive", "a gzip file", "a RAR archive" ...
const char* packed_kind_name(PackedKind kind);

// At most this many files are listed in one archive: a rip has a sheet
// and its tracks, rarely a hundred.
constexpr size_t PACKED_FILE_CAP = 1000;

// No member larger than this is unpacked: the largest CD image, 99 minutes of
// 2448-byte frames (sub-channel data kept), is 1,090,584,000 bytes. A member
// whose header says more is refused before it is read, and a stream that
// passes it is stopped there.
constexpr uint64_t PACKED_MEMBER_CAP = uint64_t{1200} << 20;

// A gzip file holds at least its 10-byte header, a deflate stream and its 8-byte trailer.
constexpr uint64_t GZIP_SMALLEST = 18;

enum class PackedFault {
    unreadable,   // libarchive cannot read the archive or a member; `detail` is its reason
    ends_early,   // the archive is cut short; `detail` says where, when known
    split,        // one part of an archive split into volumes; `detail` says which parts there are
    damaged,      // a member's bytes fail the archive's check (CRC-32, size); `detail` says which
    unsafe_name,  // a member whose name leaves the folder (absolute, "..", a drive)
    too_many,     // more than PACKED_FILE_CAP files
    too_large,    // a member of more than `cap` bytes; `size` is what its header says, 0 when it says nothing
    too_short,    // a gzip file shorter than GZIP_SMALLEST; `size` is its bytes
    write,        // the scratch folder refused a file; `system` says why
    memory,       // libarchive or zlib could not allocate what it needs
};

struct PackedError {
    PackedFault fault;
    std::string member{};  // the member's name as the archive gives it, when one is concerned
    std::string detail{};
    host::SystemError system{0};
    uint64_t size = 0;
    uint64_t cap = PACKED_MEMBER_CAP;
};

// A regular file of the archive, as its header gives it.
struct PackedMember {
    std::string name;    // safe: relative to the folder, '/' between parts (see safe_member_name)
    std::string stored;  // as the archive gives it, for reasons
    std::optional<uint64_t> size;  // as the header says; nothing for a gzip stream
};

using Listed = Outcome<std::vector<PackedMember>, PackedError>;

// The regular files of the archive at `path`, in the archive's order, read
// through `buffer` without unpacking any. A gzipped file's one member is
// named after the archive without ".gz".
Listed list_archive(const std::string& path, PackedKind kind, std::span<uint8_t> buffer);

// Unpacks into `folder` those members of the archive at `path` (by their safe
// names) for which `wanted` says yes, through `buffer`, each at most `cap`
// bytes and checked as above. On any error the archive is given up whole (the
// folder, with what it holds, goes with the caller's disc).
// An ECM file's one member is unpacked as `ecm_name` where one is given (the
// name that a sheet beside it gives its image). A wanted member for which
// `streamed` says yes (one whose header gives its size) is written as a
// placeholder: its first STREAMED_HEAD_BYTES, then a sparse end of its size;
// its bytes are read from the archive by a MemberStream (member_stream.h),
// which checks them. With `wanted_left` (how many members are wanted), the
// pass ends once the last of them is unpacked. `progress` is told how far
// into the archive's bytes the pass has read (a solid 7z's sheet, which
// 7-Zip puts after the tracks, is reached by decompressing them all).
std::optional<PackedError> unpack_members(const std::string& path, PackedKind kind, host::ScratchFolder& folder,
                                          std::span<uint8_t> buffer,
                                          const std::function<bool(const std::string& name)>& wanted,
                                          uint64_t cap = PACKED_MEMBER_CAP, const std::string& ecm_name = "",
                                          const std::function<bool(const PackedMember& member)>* streamed = nullptr,
                                          size_t* wanted_left = nullptr,
                                          const std::function<void(uint64_t done, uint64_t total)>* progress = nullptr);

// What a placeholder holds of its member: the readers of a disc look at the
// first frames of a file when they open it (a raw track's layout, the frames
// of a pregap, a WAVE header), before its stream is theirs.
constexpr uint64_t STREAMED_HEAD_BYTES = uint64_t{1} << 20;

// Reads every member of the archive at `path` to its end through `buffer`,
// writing none, so that each is checked by the archive's own check (a zip
// member's CRC-32, a 7z file's CRC): the tracks that a run reads as streams
// are checked as they are read, the others (a disc's audio tracks) only here
// (--verify). `progress`, when given, is told how far the archive's bytes are.
std::optional<PackedError> check_members(const std::string& path, PackedKind kind, std::span<uint8_t> buffer,
                                         const std::function<void(uint64_t done, uint64_t total)>* progress = nullptr);

// The names of the files unpacked (relative to the folder, '/' between parts,
// in the archive's order).
using Unpacked = Outcome<std::vector<std::string>, PackedError>;

// Unpacks every member of the archive at `path` into `folder`, through `buffer`.
Unpacked unpack_archive(const std::string& path, PackedKind kind, host::ScratchFolder& folder,
                        std::span<uint8_t> buffer, uint64_t cap = PACKED_MEMBER_CAP);

// Why an archive could not be unpacked, worded once: "/rips/Game.zip: cannot read
// member 'Game.bin': ZIP bad CRC". Not for PackedFault::memory, which is the
// program's memory failure.
std::string packed_reason(const std::string& path, const PackedError& error);

// The name that a member is unpacked under: its parts joined by '/', or nothing
// when the name is unsafe. A name that is not UTF-8 is read as Shift_JIS, as
// zips made on a Japanese Windows write them.
std::optional<std::string> safe_member_name(std::string_view name);
