#include "disc/packed/packed_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "host/host_files.h"
#include "host/host_path.h"
#include "host/text_encoding.h"

namespace {

bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

// The first bytes of the file; empty when it cannot be read.
std::string head_of(const std::string& path) {
    host::ReadOnlyFile file;
    if (!file.open(path)) return {};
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
    bool reached_end = false;  // libarchive asked for bytes past the file's end
};

la_ssize_t read_source(struct archive* archive, void* data, const void** bytes) {
    auto* source = static_cast<ArchiveSource*>(data);
    const uint64_t left = source->file.size() - std::min(source->position, source->file.size());
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, source->buffer.size()));
    if (count > 0 && !source->file.read_at(source->position, source->buffer.data(), count)) {
        archive_set_error(archive, EIO, "the archive file could not be read");
        return -1;
    }
    if (count == 0) source->reached_end = true;
    source->position += count;
    *bytes = source->buffer.data();
    return static_cast<la_ssize_t>(count);
}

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

// libarchive's reason without the line end that some of its texts carry
// ("wrong size\n"); empty when it gives none.
std::string error_text(struct archive* archive) {
    const char* text = archive_error_string(archive);
    std::string trimmed = text != nullptr ? text : "";
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
    return trimmed;
}

// The error of a libarchive call that failed: the program's memory failure
// when libarchive (or the library under it) could not allocate; an archive cut
// short when libarchive asked past the file's end and says nothing more.
PackedError archive_failure(struct archive* archive, const ArchiveSource& source, const std::string& member) {
    if (archive_errno(archive) == ENOMEM) return PackedError{PackedFault::memory, member};
    std::string text = error_text(archive);
    // libarchive says nothing, or "truncated gzip input", for an archive cut short.
    if (source.reached_end && (text.empty() || text.find("runcated") != std::string::npos))
        return PackedError{PackedFault::ends_early, member, std::move(text)};
    if (text.empty()) text = "libarchive gave no reason";
    return PackedError{PackedFault::unreadable, member, std::move(text)};
}

// "Game (Japan).iso.gz" -> "Game (Japan).iso"; a name without ".gz" as it is.
std::string gunzipped_name(const std::string& path) {
    std::string name = path.substr(folder_of(path).size());
    if (lower_extension(name) == ".gz") name.resize(name.size() - 3);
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
    return utf8 != nullptr ? utf8 : "";
}

uint32_t little_endian_32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}
uint64_t little_endian_64(const uint8_t* bytes) {
    return uint64_t{little_endian_32(bytes)} | uint64_t{little_endian_32(bytes + 4)} << 32;
}

std::string hex_32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// What the last 8 bytes of a gzip file say of its stream: the CRC-32 and the
// size modulo 2^32 of the bytes it unpacks to.
struct GzipTrailer {
    uint32_t crc = 0;
    uint32_t size = 0;
};

std::optional<GzipTrailer> gzip_trailer(const host::ReadOnlyFile& file) {
    uint8_t bytes[8];
    if (file.size() < sizeof bytes || !file.read_at(file.size() - sizeof bytes, bytes, sizeof bytes)) return std::nullopt;
    return GzipTrailer{little_endian_32(bytes), little_endian_32(bytes + 4)};
}

// What a gzip file holds, by zlib's own inflate, which checks the CRC-32 and
// size of each stream against its trailer: for when what libarchive gave fails
// the last trailer. libarchive runs on from one stream into the next of a
// file of several (as bgzip and `cat a.gz b.gz` make them), whose last trailer
// then covers only the last; the streams' CRC-32s combined and their sizes
// added are then what libarchive's bytes must have.
enum class GzipShape { streams, trailing_bytes, damaged, memory };

struct GzipStreams {
    GzipShape shape = GzipShape::damaged;
    uLong crc = 0;      // of every stream's bytes, one after another
    uint64_t size = 0;  // of them all
    size_t count = 0;
};

// Inflating stops as damaged past `most` bytes: what libarchive gave, which
// the streams must add up to (and which the bound on a member keeps below
// what zlib's combining of CRC-32s takes on every system).
GzipStreams gzip_streams(const host::ReadOnlyFile& file, std::span<uint8_t> in, std::span<uint8_t> out,
                         uint64_t most) {
    GzipStreams streams;
    streams.crc = crc32(0, nullptr, 0);
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return GzipStreams{GzipShape::memory};
    uint64_t position = 0, stream_size = 0;
    for (;;) {
        if (stream.avail_in == 0) {
            const size_t count = static_cast<size_t>(std::min<uint64_t>(file.size() - position, in.size()));
            if (count == 0 || !file.read_at(position, in.data(), count)) break;  // cut short
            position += count;
            stream.next_in = in.data();
            stream.avail_in = static_cast<uInt>(count);
        }
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        stream_size += out.size() - stream.avail_out;
        if (streams.size + stream_size > most) break;
        if (status == Z_MEM_ERROR) streams.shape = GzipShape::memory;
        if (status != Z_OK && status != Z_STREAM_END) break;
        if (status != Z_STREAM_END) continue;
        // zlib keeps a gzip stream's CRC-32 in adler once it has checked it.
        streams.crc = crc32_combine(streams.crc, stream.adler, static_cast<z_off_t>(stream_size));
        streams.size += stream_size;
        ++streams.count;
        stream_size = 0;
        const uint64_t end = position - stream.avail_in;
        uint8_t next[2] = {0, 0};
        if (end == file.size()) {
            streams.shape = GzipShape::streams;
            break;
        }
        if (file.size() - end < 2 || !file.read_at(end, next, 2) || next[0] != 0x1F || next[1] != 0x8B) {
            streams.shape = GzipShape::trailing_bytes;
            break;
        }
        inflateReset(&stream);
    }
    inflateEnd(&stream);
    return streams;
}

// The failure of a gzip file that libarchive read to its end: nothing when its
// bytes' CRC-32 and size are what the trailer says (or, for a file of several
// streams, what the streams' trailers add up to).
std::optional<PackedError> gzip_check(const host::ReadOnlyFile& file, const std::string& member, uint32_t crc,
                                      uint64_t size, std::span<uint8_t> in, std::span<uint8_t> out) {
    const std::optional<GzipTrailer> trailer = gzip_trailer(file);
    if (!trailer) return PackedError{PackedFault::ends_early, member};
    if (trailer->crc == crc && trailer->size == static_cast<uint32_t>(size)) return std::nullopt;
    const GzipStreams streams = gzip_streams(file, in, out, size);
    switch (streams.shape) {
        case GzipShape::memory: return PackedError{PackedFault::memory, member};
        case GzipShape::trailing_bytes:
            return PackedError{PackedFault::damaged, member, "bytes that are no gzip stream follow the stream's end"};
        case GzipShape::streams:
            if (streams.count > 1 && streams.crc == crc && streams.size == size) return std::nullopt;
            break;
        case GzipShape::damaged: break;
    }
    if (trailer->crc != crc)
        return PackedError{PackedFault::damaged, member,
                           "its bytes have the CRC-32 " + hex_32(crc) + " where the gzip trailer says " +
                               hex_32(trailer->crc)};
    return PackedError{PackedFault::damaged, member,
                       "it unpacks to " + std::to_string(size) + " bytes where the gzip trailer says " +
                           std::to_string(trailer->size) + " (modulo 2^32)"};
}

// "Game.7z.001" -> 1; 0 for a name that is no volume of a split archive.
unsigned volume_number(const std::string& path) {
    const std::string extension = lower_extension(path);
    if (extension.size() != 4) return 0;
    unsigned number = 0;
    for (size_t i = 1; i < extension.size(); ++i) {
        if (extension[i] < '0' || extension[i] > '9') return 0;
        number = number * 10 + static_cast<unsigned>(extension[i] - '0');
    }
    return number;
}

// "Game.7z.001", 3 -> "Game.7z.003"
std::string volume_name(const std::string& path, unsigned number) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03u", number);
    return path.substr(0, path.size() - 3) + digits;
}

// A 7-Zip archive shorter than its start header says (the header that follows
// its packed streams lies past its end): the first part of a split archive, or
// one cut short. Nothing when the start header is damaged (libarchive says
// so) or the archive is whole.
std::optional<PackedError> seven_zip_cut(const std::string& path, const host::ReadOnlyFile& file) {
    uint8_t header[32];
    if (file.size() < sizeof header || !file.read_at(0, header, sizeof header)) return std::nullopt;
    if (crc32(0, header + 12, 20) != little_endian_32(header + 8)) return std::nullopt;
    const uint64_t offset = little_endian_64(header + 12), length = little_endian_64(header + 20);
    if (offset > UINT64_MAX / 2 || length > UINT64_MAX / 2) return std::nullopt;
    const uint64_t whole = sizeof header + offset + length;
    if (whole <= file.size()) return std::nullopt;
    const unsigned number = volume_number(path);
    if (number == 1) {
        const uint64_t parts = (whole + file.size() - 1) / file.size();
        if (parts <= 999) {
            std::string detail;
            for (unsigned part = 2; part <= parts && detail.empty(); ++part)
                if (file_kind(volume_name(path, part)) != FileKind::regular)
                    detail = "part " + std::to_string(part) + " of " + std::to_string(parts) + " missing (" +
                             host::full_path(volume_name(path, part)) + ")";
            if (detail.empty())
                detail = "part 1 of " + std::to_string(parts) +
                         ", which is not read alone: join the parts into one .7z file";
            return PackedError{PackedFault::split, "", detail};
        }
    }
    return PackedError{PackedFault::ends_early, "",
                       "it holds " + std::to_string(file.size()) + " of the " + std::to_string(whole) +
                           " bytes that its start header gives"};
}

// The disk number in a zip's end of central directory record: that of its
// last part for a split zip (Info-ZIP's -s, 7-Zip's volumes of a zip), 0 for
// a whole one. Nothing when the record is not found.
std::optional<unsigned> zip_last_disk(const host::ReadOnlyFile& file) {
    constexpr uint64_t record = 22, longest_comment = 0xFFFF;
    if (file.size() < record) return std::nullopt;
    const uint64_t tail = std::min<uint64_t>(file.size(), record + longest_comment);
    std::vector<uint8_t> bytes(static_cast<size_t>(tail));
    if (!file.read_at(file.size() - tail, bytes.data(), bytes.size())) return std::nullopt;
    for (size_t at = bytes.size() - record + 1; at-- > 0;)
        if (bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == 5 && bytes[at + 3] == 6)
            return unsigned{bytes[at + 4]} | unsigned{bytes[at + 5]} << 8;
    return std::nullopt;
}

// "Game.z01" and "Game.zip" -> "Game.zNN" (NN from 01) or "Game.zip" for the last.
std::string zip_part_name(const std::string& path, unsigned number, unsigned parts) {
    const std::string stem = path.substr(0, path.size() - 4);
    if (number == parts) return stem + ".zip";
    char extension[8];
    std::snprintf(extension, sizeof extension, ".z%02u", number);
    return stem + extension;
}

// A part of a zip split by Info-ZIP's -s: the first starts with the split
// marker, the last (Game.zip) says which disk it is. Nothing for a whole zip.
std::optional<PackedError> zip_split(const std::string& path, const host::ReadOnlyFile& file) {
    uint8_t marker[4] = {0, 0, 0, 0};
    const bool first = file.size() >= 4 && file.read_at(0, marker, 4) && std::memcmp(marker, "PK\x07\x08", 4) == 0;
    const std::string extension = lower_extension(path);
    const bool last = extension == ".zip";
    if (!first && !last) return std::nullopt;
    if (extension.size() != 4) return std::nullopt;
    const std::string last_part = path.substr(0, path.size() - 4) + ".zip";
    unsigned parts = 0;
    if (last) {
        const std::optional<unsigned> disk = zip_last_disk(file);
        if (!disk || *disk == 0) return std::nullopt;
        parts = *disk + 1;
    } else {
        host::ReadOnlyFile tail;
        if (!tail.open(last_part))
            return PackedError{PackedFault::split, "", "its last part is missing (" + host::full_path(last_part) + ")"};
        const std::optional<unsigned> disk = zip_last_disk(tail);
        if (!disk || *disk == 0) return PackedError{PackedFault::split, "", "its last part is not a split zip's (" +
                                                                                host::full_path(last_part) + ")"};
        parts = *disk + 1;
    }
    const std::string all = std::to_string(parts);
    for (unsigned part = 1; part <= parts; ++part)
        if (file_kind(zip_part_name(path, part, parts)) != FileKind::regular)
            return PackedError{PackedFault::split, "", "part " + std::to_string(part) + " of " + all + " missing (" +
                                                           host::full_path(zip_part_name(path, part, parts)) + ")"};
    return PackedError{PackedFault::split, "",
                       "one of " + all + " parts, which are not read apart: join them into one zip (zip -s 0 " +
                           host::full_path(last_part) + " --out whole.zip)"};
}

// One pass over the archive's members: every regular file listed in
// `listed`, when given, and those that `wanted` names unpacked into `folder`.
struct Pass {
    std::vector<PackedMember>* listed = nullptr;
    host::ScratchFolder* folder = nullptr;
    const std::function<bool(const std::string& name)>* wanted = nullptr;
    uint64_t cap = PACKED_MEMBER_CAP;
};

// Unpacks the current member into the folder, each block counted against the
// cap and, for a gzip stream, into its CRC-32 and size.
std::optional<PackedError> unpack_member(struct archive* archive, const ArchiveSource& source, PackedKind kind,
                                         const PackedMember& member, const Pass& pass,
                                         std::span<uint8_t> member_bytes) {
    if (member.size && *member.size > pass.cap)
        return PackedError{PackedFault::too_large, member.stored, "", host::SystemError{0}, *member.size, pass.cap};
    std::optional<PackedError> source_failure;
    uint64_t written = 0;
    uLong crc = crc32(0, nullptr, 0);
    const host::NextBytes next = [&]() -> std::optional<std::span<const uint8_t>> {
        const la_ssize_t got = archive_read_data(archive, member_bytes.data(), member_bytes.size());
        if (got < 0) {
            source_failure = archive_failure(archive, source, member.stored);
            return std::nullopt;
        }
        const auto count = static_cast<size_t>(got);
        written += count;
        if (written > pass.cap) {
            source_failure = PackedError{PackedFault::too_large, member.stored, "", host::SystemError{0}, 0, pass.cap};
            return std::nullopt;
        }
        if (kind == PackedKind::gzip) crc = crc32(crc, member_bytes.data(), static_cast<uInt>(count));
        if (count == 0 && kind == PackedKind::gzip) {
            // Half of what the member's bytes went through is free for zlib's check.
            const size_t half = member_bytes.size() / 2;
            source_failure = gzip_check(source.file, member.stored, static_cast<uint32_t>(crc), written,
                                        member_bytes.subspan(0, half), member_bytes.subspan(half));
            if (source_failure) return std::nullopt;
        }
        return std::span<const uint8_t>(member_bytes.data(), count);
    };
    if (const auto failed = pass.folder->write_file(member.name, next)) {
        if (failed->fault == host::ScratchFault::source && source_failure) return source_failure;
        return PackedError{PackedFault::write, member.stored, pass.folder->path(), failed->system};
    }
    return std::nullopt;
}

std::optional<PackedError> run_pass(const std::string& path, PackedKind kind, std::span<uint8_t> buffer,
                                    const Pass& pass) {
    const size_t half = buffer.size() / 2;  // one half for the archive's bytes, one for a member's
    ArchiveSource source;
    source.buffer = buffer.subspan(0, half);
    const std::span<uint8_t> member_bytes = buffer.subspan(half);
    if (!source.file.open(path)) return PackedError{PackedFault::unreadable, "", "the archive file could not be opened"};
    if (kind == PackedKind::gzip && source.file.size() < GZIP_SMALLEST)
        return PackedError{PackedFault::too_short, "", "", host::SystemError{0}, source.file.size()};
    if (kind == PackedKind::seven_zip)
        if (auto cut = seven_zip_cut(path, source.file)) return cut;
    if (kind == PackedKind::zip)
        if (auto split = zip_split(path, source.file)) return split;
    const host::Utf8CharacterType names_as_stored;
    ArchiveReader reader = reader_for(kind);
    if (!reader) throw std::bad_alloc();
    struct archive* archive = reader.get();
    archive_read_set_read_callback(archive, read_source);
    archive_read_set_seek_callback(archive, seek_source);
    archive_read_set_skip_callback(archive, skip_source);
    archive_read_set_callback_data(archive, &source);
    if (archive_read_open1(archive) != ARCHIVE_OK) return archive_failure(archive, source, "");
    if (kind == PackedKind::gzip && archive_filter_code(archive, 0) != ARCHIVE_FILTER_GZIP)
        return PackedError{PackedFault::unreadable, "", "it holds no gzip stream"};

    size_t files = 0;
    std::string last_stored;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int header = archive_read_next_header(archive, &entry);
        if (header == ARCHIVE_EOF) break;
        if (header < ARCHIVE_WARN) {
            // Cut short while libarchive skipped the data of the member before.
            PackedError failed = archive_failure(archive, source, "");
            if (failed.fault == PackedFault::ends_early) failed.member = last_stored;
            return failed;
        }
        const bool raw = archive_format(archive) == ARCHIVE_FORMAT_RAW;
        const std::string stored = raw ? gunzipped_name(path) : member_name(entry);
        if (!raw && archive_entry_filetype(entry) != AE_IFREG) continue;  // folders, links, devices
        const std::optional<std::string> name = safe_member_name(stored);
        if (!name) return PackedError{PackedFault::unsafe_name, stored};
        if (files == PACKED_FILE_CAP) return PackedError{PackedFault::too_many, stored};
        ++files;
        PackedMember member{*name, stored, std::nullopt};
        if (!raw && archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0)
            member.size = static_cast<uint64_t>(archive_entry_size(entry));
        if (pass.folder != nullptr && (*pass.wanted)(member.name))
            if (auto failed = unpack_member(archive, source, kind, member, pass, member_bytes)) return failed;
        last_stored = stored;
        if (pass.listed != nullptr) pass.listed->push_back(std::move(member));
    }
    return std::nullopt;
}

}  // namespace

std::optional<PackedKind> packed_kind(const std::string& path) {
    const std::string head = head_of(path);
    // The first part of a split zip begins with the split marker.
    if (starts_with(head, "PK\x03\x04") || starts_with(head, "PK\x05\x06") || starts_with(head, "PK\x07\x08"))
        return PackedKind::zip;
    if (starts_with(head, "7z\xBC\xAF\x27\x1C")) return PackedKind::seven_zip;
    if (starts_with(head, "\x1F\x8B")) return PackedKind::gzip;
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
    if (!host::is_valid_utf8(utf8)) {
        std::optional<std::string> decoded = host::shift_jis_to_utf8(name);
        if (!decoded) return std::nullopt;
        utf8 = std::move(*decoded);
    }
    if (utf8.empty() || utf8.front() == '/' || utf8.front() == '\\') return std::nullopt;
    std::string safe;
    size_t start = 0;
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
    if (safe.empty()) return std::nullopt;
    return safe;
}

Listed list_archive(const std::string& path, PackedKind kind, std::span<uint8_t> buffer) {
    std::vector<PackedMember> members;
    Pass pass;
    pass.listed = &members;
    if (auto failed = run_pass(path, kind, buffer, pass)) return *failed;
    return members;
}

std::optional<PackedError> unpack_members(const std::string& path, PackedKind kind, host::ScratchFolder& folder,
                                          std::span<uint8_t> buffer,
                                          const std::function<bool(const std::string& name)>& wanted, uint64_t cap) {
    Pass pass;
    pass.folder = &folder;
    pass.wanted = &wanted;
    pass.cap = cap;
    return run_pass(path, kind, buffer, pass);
}

Unpacked unpack_archive(const std::string& path, PackedKind kind, host::ScratchFolder& folder,
                        std::span<uint8_t> buffer, uint64_t cap) {
    std::vector<PackedMember> members;
    const std::function<bool(const std::string&)> every = [](const std::string&) { return true; };
    Pass pass;
    pass.listed = &members;
    pass.folder = &folder;
    pass.wanted = &every;
    pass.cap = cap;
    if (auto failed = run_pass(path, kind, buffer, pass)) return *failed;
    std::vector<std::string> names;
    for (PackedMember& member : members) names.push_back(std::move(member.name));
    return names;
}

namespace {

std::string byte_count(uint64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

}  // namespace

std::string packed_reason(const std::string& path, const PackedError& error) {
    const std::string shown = host::full_path(path);
    const std::string member = "member '" + error.member + "'";
    const std::string subject = error.member.empty() ? shown + ": " : shown + ": " + member + ": ";
    switch (error.fault) {
        case PackedFault::unreadable:
            if (error.member.empty()) return shown + ": cannot read the archive: " + error.detail;
            return shown + ": cannot read " + member + ": " + error.detail;
        case PackedFault::ends_early:
            return subject + "the archive ends early" + (error.detail.empty() ? "" : ": " + error.detail) +
                   " (cut short: copy it again)";
        case PackedFault::split: return shown + " is one part of a split archive: " + error.detail;
        case PackedFault::damaged: return subject + "damaged: " + error.detail;
        case PackedFault::unsafe_name:
            return shown + ": " + member + " names a place outside the archive's folder, which is not unpacked";
        case PackedFault::too_many:
            return shown + " holds more than " + std::to_string(PACKED_FILE_CAP) + " files, which is not a disc's rip";
        case PackedFault::too_large:
            return subject + (error.size > 0 ? "its header gives " + byte_count(error.size) : "it unpacks to more") +
                   ", more than the " + byte_count(error.cap) + " that any CD image can be; it is not unpacked";
        case PackedFault::too_short:
            return shown + " holds " + byte_count(error.size) + ", too few for a gzip file of an image (at least " +
                   std::to_string(GZIP_SMALLEST) + ")";
        case PackedFault::write:
            return shown + ": cannot unpack " + member + " into " + error.detail + ": " +
                   std::strerror(error.system.number);
        case PackedFault::memory: return "out of memory unpacking " + shown;
    }
    return shown;
}
