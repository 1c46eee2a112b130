/*
 * Unpacks a ZIP, 7-Zip or gzip file into a scratch folder through libarchive. The kind is told
 * first, and it fixes the one format that the reader is set up for. libarchive then pulls the
 * archive's bytes through read, seek and skip callbacks that share one source and its position.
 * The caller's buffer serves both sides, half for the archive's bytes and half for the member
 * being written. Each member's name is checked before its data is read, and the first failure ends
 * the run with an error that is worded separately.
 */
#include "disc/packed/packed_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <memory>

#include "host/host_files.h"
#include "host/host_path.h"
#include "host/text_encoding.h"

namespace {

// A text shorter than the magic gives a shorter substr, which compares unequal, so an empty or
// cut-off head matches nothing.
bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

// The first bytes of the file; empty when it cannot be read.
std::string head_of(const std::string& path) {
    host::ReadOnlyFile file;
    if (!file.open(path)) return {};
    // Eight bytes cover the longest magic tested, six for 7-Zip; a shorter file gives what it has.
    std::string head(std::min<uint64_t>(file.size(), 8), '\0');
    if (!file.read_at(0, reinterpret_cast<uint8_t*>(head.data()), head.size())) return {};
    return head;
}

// The archive file to libarchive: reads and seeks over a ReadOnlyFile, which
// the host opens by its UTF-8 name on every system.
struct ArchiveSource {
    host::ReadOnlyFile file;
    uint64_t position = 0;
    std::span<uint8_t> buffer;
};

// Gives libarchive the next piece from the current position. For a file of 300000 bytes and a
// buffer of 131072, the calls return 131072, 131072, 37856 and then 0, which libarchive takes as
// the end of the file.
la_ssize_t read_source(struct archive* archive, void* data, const void** bytes) {
    auto* source = static_cast<ArchiveSource*>(data);
    // A seek may leave the position past the end. The min keeps the unsigned subtraction from
    // wrapping, so such a read finds 0 bytes left.
    const uint64_t left = source->file.size() - std::min(source->position, source->file.size());
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, source->buffer.size()));
    if (count > 0 && !source->file.read_at(source->position, source->buffer.data(), count)) {
        archive_set_error(archive, EIO, "the archive file could not be read");
        return -1;
    }
    source->position += count;
    *bytes = source->buffer.data();
    return static_cast<la_ssize_t>(count);
}

// Moves the position without touching the file. SEEK_SET keeps the base at 0; SEEK_END with offset
// -22 in a file of 1000 bytes gives 978. A target before the start is refused and leaves the
// position as it was.
la_int64_t seek_source(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* source = static_cast<ArchiveSource*>(data);
    const auto size = static_cast<la_int64_t>(source->file.size());
    la_int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<la_int64_t>(source->position);
    if (whence == SEEK_END) base = size;
    const la_int64_t target = base + offset;
    if (target < 0) return ARCHIVE_FATAL;
    source->position = static_cast<uint64_t>(target);
    return target;
}

// Returns the distance moved. A refused seek reports 0 bytes skipped, on which libarchive reads
// through the data instead.
la_int64_t skip_source(struct archive* archive, void* data, la_int64_t request) {
    auto* source = static_cast<ArchiveSource*>(data);
    const la_int64_t at = static_cast<la_int64_t>(source->position);
    const la_int64_t to = seek_source(archive, data, request, SEEK_CUR);
    return to < 0 ? 0 : to - at;
}

struct ArchiveCloser {
    void operator()(struct archive* archive) const { archive_read_free(archive); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveCloser>;

// A reader of the one kind: a gzipped file is one raw member; a .zip or .7z
// is read as that format alone.
ArchiveReader reader_for(PackedKind kind) {
    // A null reader goes back as it is; unpack_archive turns it into bad_alloc.
    ArchiveReader reader(archive_read_new());
    if (!reader) return reader;
    switch (kind) {
        case PackedKind::zip: archive_read_support_format_zip(reader.get()); break;
        case PackedKind::seven_zip: archive_read_support_format_7zip(reader.get()); break;
        case PackedKind::gzip:
            archive_read_support_filter_gzip(reader.get());
            archive_read_support_format_raw(reader.get());
            break;
    }
    return reader;
}

std::string error_text(struct archive* archive) {
    // libarchive may hold no text for an error, and a std::string must not be built from null.
    const char* text = archive_error_string(archive);
    return text != nullptr ? text : "libarchive gave no reason";
}

// "Game (Japan).iso.gz" -> "Game (Japan).iso"; a name without ".gz" as it is.
std::string gunzipped_name(const std::string& path) {
    std::string name = path.substr(folder_of(path).size());
    if (lower_extension(name) == ".gz") name.resize(name.size() - 3);
    // An empty name would be refused by safe_member_name, so "disc" stands in for it.
    return name.empty() ? "disc" : name;
}

// The member's name as the archive gives it. Its multibyte form is the bytes
// as stored when the archive does not say their encoding (Shift_JIS from a
// Japanese Windows, UTF-8 from most others: safe_member_name tells them apart),
// and UTF-8 where it says UTF-8 (under Utf8CharacterType); where that form is
// missing (Windows, for names the archive says are UTF-8), the wide one.
std::string member_name(struct archive_entry* entry) {
    if (const char* stored = archive_entry_pathname(entry)) return stored;
    if (const wchar_t* wide = archive_entry_pathname_w(entry))
        if (std::optional<std::string> utf8 = host::wide_to_utf8(wide)) return *utf8;
    const char* utf8 = archive_entry_pathname_utf8(entry);
    // With no form of the name at all, the empty string goes on to safe_member_name, which refuses
    // it.
    return utf8 != nullptr ? utf8 : "";
}

}  // namespace

std::optional<PackedKind> packed_kind(const std::string& path) {
    const std::string head = head_of(path);
    // The second signature is the end record, which is all that a ZIP without members begins with.
    if (starts_with(head, "PK\x03\x04") || starts_with(head, "PK\x05\x06")) return PackedKind::zip;
    if (starts_with(head, "7z\xBC\xAF\x27\x1C")) return PackedKind::seven_zip;
    if (starts_with(head, "\x1F\x8B")) return PackedKind::gzip;
    // Reached also when the file could not be read, so a missing "Game.zip" still counts as a ZIP
    // and its open error comes from unpack_archive.
    const std::string extension = lower_extension(path);
    if (extension == ".zip") return PackedKind::zip;
    if (extension == ".7z") return PackedKind::seven_zip;
    if (extension == ".gz") return PackedKind::gzip;
    return std::nullopt;
}

const char* packed_kind_name(PackedKind kind) {
    switch (kind) {
        case PackedKind::zip: return "a ZIP archive";
        case PackedKind::seven_zip: return "a 7-Zip archive";
        case PackedKind::gzip: return "a gzip file";
    }
    return "an archive";
}

std::optional<std::string> safe_member_name(std::string_view name) {
    std::string utf8(name);
    // Decoding comes before the split into parts: the second byte of a Shift_JIS character can be
    // 0x5C, the backslash, and splitting the stored bytes would cut such a character in two.
    if (!host::is_valid_utf8(utf8)) {
        std::optional<std::string> decoded = host::shift_jis_to_utf8(name);
        if (!decoded) return std::nullopt;
        utf8 = std::move(*decoded);
    }
    if (utf8.empty() || utf8.front() == '/' || utf8.front() == '\\') return std::nullopt;
    std::string safe;
    size_t start = 0;
    // Both separators split, whatever the system. "a\b//./c.bin" gives the parts a, b, an empty
    // one, "." and c.bin, and becomes "a/b/c.bin". In the last round end is the size, so start
    // becomes size + 1 and the loop stops.
    while (start <= utf8.size()) {
        size_t end = utf8.find_first_of("/\\", start);
        if (end == std::string::npos) end = utf8.size();
        const std::string_view part = std::string_view(utf8).substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        // "..", a drive ("C:") or a stream ("a:b") could reach outside the folder.
        if (part == ".." || part.find(':') != std::string_view::npos || part.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (!safe.empty()) safe += '/';
        safe += part;
    }
    // A name such as "." or "./" loses all its parts and names no file.
    if (safe.empty()) return std::nullopt;
    return safe;
}

Unpacked unpack_archive(const std::string& path, PackedKind kind, host::ScratchFolder& folder,
                        std::span<uint8_t> buffer) {
    const size_t half = buffer.size() / 2;  // one half for the archive's bytes, one for a member's
    // Declared before the reader, so it is destroyed after it: libarchive keeps a pointer to it
    // for the callbacks until the reader is freed.
    ArchiveSource source;
    source.buffer = buffer.subspan(0, half);
    const std::span<uint8_t> member_bytes = buffer.subspan(half);
    if (!source.file.open(path)) return PackedError{PackedFault::unreadable, "", "the archive file could not be opened"};
    // Must be alive while member_name runs, which counts on it for names that the archive marks as
    // UTF-8.
    const host::Utf8CharacterType names_as_stored;
    ArchiveReader reader = reader_for(kind);
    if (!reader) throw std::bad_alloc();
    struct archive* archive = reader.get();
    archive_read_set_read_callback(archive, read_source);
    // The ZIP and 7-Zip readers need seeking, since both formats keep their directory or its
    // header at the end of the file.
    archive_read_set_seek_callback(archive, seek_source);
    archive_read_set_skip_callback(archive, skip_source);
    archive_read_set_callback_data(archive, &source);
    if (archive_read_open1(archive) != ARCHIVE_OK) return PackedError{PackedFault::unreadable, "", error_text(archive)};

    std::vector<std::string> names;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int header = archive_read_next_header(archive, &entry);
        if (header == ARCHIVE_EOF) break;
        // A warning still leaves a usable entry; only the codes below it, failed and fatal, stop
        // the run.
        if (header < ARCHIVE_WARN) return PackedError{PackedFault::unreadable, "", error_text(archive)};
        // The format is settled only once a header has been read. A raw entry carries no name of
        // its own, so the archive's file name supplies it.
        const bool raw = archive_format(archive) == ARCHIVE_FORMAT_RAW;
        const std::string stored = raw ? gunzipped_name(path) : member_name(entry);
        // Skipped before the name check, so a folder or link with an unsafe name does not fail the
        // archive.
        if (!raw && archive_entry_filetype(entry) != AE_IFREG) continue;  // folders, links, devices
        const std::optional<std::string> name = safe_member_name(stored);
        // One unsafe name gives up the whole archive. Files written before it stay in the folder,
        // which belongs to the caller.
        if (!name) return PackedError{PackedFault::unsafe_name, stored};
        // Tested before the write: an archive of exactly 1000 files passes, and the 1001st regular
        // file fails.
        if (names.size() == PACKED_FILE_CAP) return PackedError{PackedFault::too_many, stored};
        std::string source_failure;
        // Hands one member to write_file piece by piece. Each span lies in the same half buffer
        // and is overwritten by the next call; it is empty at the member's end. The callback can
        // return no text, so libarchive's reason is kept in source_failure.
        const host::NextBytes next = [&]() -> std::optional<std::span<const uint8_t>> {
            const la_ssize_t got = archive_read_data(archive, member_bytes.data(), member_bytes.size());
            if (got < 0) {
                source_failure = error_text(archive);
                return std::nullopt;
            }
            return std::span<const uint8_t>(member_bytes.data(), static_cast<size_t>(got));
        };
        if (const auto failed = folder.write_file(*name, next)) {
            // Tells a member that could not be read from a file that could not be written; only
            // the second carries the system's error and the folder's path.
            if (failed->fault == host::ScratchFault::source)
                return PackedError{PackedFault::unreadable, stored, source_failure};
            return PackedError{PackedFault::write, stored, folder.path(), failed->system};
        }
        names.push_back(*name);
    }
    // An archive without regular files succeeds with an empty list; the caller decides what that
    // means.
    return names;
}

// The detail depends on the fault: libarchive's reason for unreadable, the scratch folder's path
// for write. An empty member means that the archive as a whole failed.
std::string packed_reason(const std::string& path, const PackedError& error) {
    const std::string shown = host::full_path(path);
    const std::string member = "member '" + error.member + "'";
    switch (error.fault) {
        case PackedFault::unreadable:
            if (error.member.empty()) return shown + ": cannot read the archive: " + error.detail;
            return shown + ": cannot read " + member + ": " + error.detail;
        case PackedFault::unsafe_name:
            return shown + ": " + member + " names a place outside the archive's folder, which is not unpacked";
        case PackedFault::too_many:
            return shown + " holds more than " + std::to_string(PACKED_FILE_CAP) + " files, which is not a disc's rip";
        case PackedFault::write:
            return shown + ": cannot unpack " + member + " into " + error.detail + ": " +
                   std::strerror(error.system.number);
    }
    return shown;
}
