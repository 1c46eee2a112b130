/*
 * Picks the parent in one pass over the sorted folder: SHA-1 match first, then the chain test,
 * then hunk size. A file that cannot be opened or read is skipped like one that does not match.
 * The answer may hold a parent of the wrong hunk size, so the caller has to compare sizes itself.
 */
#include "disc/chd/chd_parent.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "host/host_files.h"
#include "host/host_path.h"

namespace {

constexpr uint32_t HUNK_BYTES_AT = 56;  // of the header

// The hunk size of `file` when it is a CHD v5 whose header records `sha1` as
// its own SHA-1; nothing otherwise.
std::optional<uint32_t> hunk_bytes_if_sha1(const host::ReadableFile& file, const uint8_t (&sha1)[CHD_SHA1_BYTES]) {
    uint8_t header[CHD_HEADER_BYTES];
    if (!file.read_at(0, header, sizeof header)) return std::nullopt;
    if (std::memcmp(header, "MComprHD", 8) != 0 || chd_big_endian(&header[12], 4) != 5 ||
        std::memcmp(&header[CHD_SHA1_AT], sha1, CHD_SHA1_BYTES) != 0)
        return std::nullopt;
    return static_cast<uint32_t>(chd_big_endian(&header[HUNK_BYTES_AT], 4));
}

}  // namespace

ParentSearch find_parent_beside(const std::vector<std::string>& chain, const uint8_t (&sha1)[CHD_SHA1_BYTES],
                                uint32_t hunk_bytes, const host::FileOpener& files) {
    // `chain` must not be empty; its last file is the one whose parent is sought.
    const std::string folder = folder_of(chain.back());
    std::vector<std::string> names = host::folder_names(folder);
    std::sort(names.begin(), names.end());
    ParentSearch search;
    for (const std::string& name : names) {
        const std::string path = folder + name;
        if (lower_extension(name) != ".chd") continue;
        std::unique_ptr<host::ReadableFile> file = files.open(path);
        const std::optional<uint32_t> size = file ? hunk_bytes_if_sha1(*file, sha1) : std::nullopt;
        if (!size) continue;
        // Keeps the chain from looping back on itself. The flag stays set if a later file is
        // taken, so it means something only while `path` is empty.
        if (std::any_of(chain.begin(), chain.end(), [&](const std::string& taken) { return host::same_file(taken, path); })) {
            search.in_chain = true;
            continue;
        }
        if (*size == hunk_bytes) {
            search.path = path;
            search.file = std::move(file);
            return search;
        }
        // With 19584 wanted, a.chd of 9792 is held here until b.chd of 19584 replaces it above;
        // later misfits are dropped.
        if (search.path.empty()) {  // refused for its hunks unless one fits
            search.path = path;
            search.file = std::move(file);
        }
    }
    return search;
}
