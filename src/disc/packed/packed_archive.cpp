#include "disc/packed/packed_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include <zlib.h>

#include "disc/packed/ecm_stream.h"
#include "disc/packed/member_stream.h"
#include "host/host_files.h"
#include "host/host_path.h"
#include "host/text_encoding.h"

namespace {

// Where a tar's first header says "ustar".
constexpr size_t TAR_MAGIC_AT = 257;

// The archive's files to libarchive, one after another as one stream (the
// volumes of a split archive are its bytes cut into parts): reads and seeks
// over ReadOnlyFiles, which the host opens by their UTF-8 names on every system.
struct ArchiveSource {
    std::vector<std::unique_ptr<host::ReadOnlyFile>> parts;
    uint64_t size = 0;  // of all the parts
    uint64_t position = 0;
    std::span<uint8_t> buffer;
    bool reached_end = false;  // libarchive asked for bytes past the last part's end
    // Told how far into the archive's bytes libarchive has read, when given.
    const std::function<void(uint64_t done, uint64_t total)>* progress = nullptr;

    const host::ReadOnlyFile& first() const { return *parts.front(); }

    // False when a part cannot be opened.
    bool open(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            parts.push_back(std::make_unique<host::ReadOnlyFile>());
            if (!parts.back()->open(path)) return false;
            size += parts.back()->size();
        }
        return !parts.empty();
    }

    // Reads up to `count` bytes at the position, within the one part that holds it.
    std::optional<size_t> read(uint8_t* dest, size_t count) const {
        uint64_t start = 0;
        for (const auto& part : parts) {
            if (position < start + part->size()) {
                const uint64_t within = position - start;
                const auto taken = static_cast<size_t>(std::min<uint64_t>(count, part->size() - within));
                if (!part->read_at(within, dest, taken)) return std::nullopt;
                return taken;
            }
            start += part->size();
        }
        return size_t{0};
    }
};

la_ssize_t read_source(struct archive* archive, void* data, const void** bytes) {
    auto* source = static_cast<ArchiveSource*>(data);
    const std::optional<size_t> count = source->read(source->buffer.data(), source->buffer.size());
    if (!count) {
        archive_set_error(archive, EIO, "the archive file could not be read");
        return -1;
    }
    if (*count == 0) source->reached_end = true;
    source->position += *count;
    if (source->progress != nullptr) (*source->progress)(source->position, source->size);
    *bytes = source->buffer.data();
    return static_cast<la_ssize_t>(*count);
}

la_int64_t seek_source(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* source = static_cast<ArchiveSource*>(data);
    const auto size = static_cast<la_int64_t>(source->size);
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

// A file compressed whole, by its filter: a raw image, or a tar of a rip.
bool is_compressed(PackedKind kind) {
    return kind == PackedKind::gzip || kind == PackedKind::xz || kind == PackedKind::bzip2 || kind == PackedKind::zstd;
}

int filter_code(PackedKind kind) {
    switch (kind) {
        case PackedKind::gzip: return ARCHIVE_FILTER_GZIP;
        case PackedKind::xz: return ARCHIVE_FILTER_XZ;
        case PackedKind::bzip2: return ARCHIVE_FILTER_BZIP2;
        case PackedKind::zstd: return ARCHIVE_FILTER_ZSTD;
        default: return ARCHIVE_FILTER_NONE;
    }
}

const char* stream_name(PackedKind kind) {
    switch (kind) {
        case PackedKind::xz: return "xz";
        case PackedKind::bzip2: return "bzip2";
        case PackedKind::zstd: return "zstd";
        default: return "gzip";
    }
}

// A reader of the one kind: a compressed file is a tar (its members), when
// `tar` says so, else one raw member; a .zip, .7z, .rar or .tar is read as
// that format alone.
// `built_in` turns false where this build's libarchive lacks the library of
// the kind's compression (one built without libbz2 or libzstd), for which
// it would run an outside program instead.
ArchiveReader reader_for(PackedKind kind, bool tar, bool& built_in) {
    ArchiveReader reader(archive_read_new());
    if (!reader) return reader;
    struct archive* archive = reader.get();
    int filter = ARCHIVE_OK;
    switch (kind) {
        case PackedKind::zip: archive_read_support_format_zip(archive); break;
        case PackedKind::seven_zip: archive_read_support_format_7zip(archive); break;
        case PackedKind::rar:
            archive_read_support_format_rar(archive);
            archive_read_support_format_rar5(archive);
            break;
        case PackedKind::tar: archive_read_support_format_tar(archive); break;
        case PackedKind::gzip: filter = archive_read_support_filter_gzip(archive); break;
        case PackedKind::xz: filter = archive_read_support_filter_xz(archive); break;
        case PackedKind::bzip2: filter = archive_read_support_filter_bzip2(archive); break;
        case PackedKind::zstd: filter = archive_read_support_filter_zstd(archive); break;
        case PackedKind::ecm: break;  // read by ecm_pass, not by libarchive
    }
    built_in = filter == ARCHIVE_OK;
    if (is_compressed(kind) && tar) archive_read_support_format_tar(archive);
    if (is_compressed(kind) && !tar) archive_read_support_format_raw(archive);
    return reader;
}

void read_through(struct archive* archive, ArchiveSource& source) {
    archive_read_set_read_callback(archive, read_source);
    archive_read_set_seek_callback(archive, seek_source);
    archive_read_set_skip_callback(archive, skip_source);
    archive_read_set_callback_data(archive, &source);
}

// Whether a compressed file holds a tar: its first 512 bytes, unpacked, are a
// POSIX or GNU tar's header, which says "ustar". (libarchive's tar reader would
// also take the zeros that an ISO begins with for an empty tar.)
bool holds_tar(PackedKind kind, ArchiveSource& source) {
    bool built_in = true;
    ArchiveReader reader = reader_for(kind, false, built_in);
    if (!reader) throw std::bad_alloc();
    struct archive* archive = reader.get();
    read_through(archive, source);
    struct archive_entry* entry = nullptr;
    char head[512];
    const bool tar = built_in && archive_read_open1(archive) == ARCHIVE_OK &&
                     archive_read_next_header(archive, &entry) == ARCHIVE_OK &&
                     archive_read_data(archive, head, sizeof head) == la_ssize_t{sizeof head} &&
                     std::memcmp(head + TAR_MAGIC_AT, "ustar", 5) == 0;
    source.position = 0;
    source.reached_end = false;
    return tar;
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

// "Game (Japan).iso.gz" -> "Game (Japan).iso", likewise for ".xz", ".bz2"
// and ".zst"; a name without one of them as it is.
std::string unpacked_name(const std::string& path) {
    std::string name = path.substr(folder_of(path).size());
    const std::string extension = lower_extension(name);
    if (extension == ".gz" || extension == ".xz" || extension == ".bz2" || extension == ".zst")
        name.resize(name.size() - extension.size());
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

// The failure of a gzip file of a tar whose streams zlib does not find whole
// (each stream's CRC-32 and size against its trailer), through `buffer`;
// nothing when they are.
std::optional<PackedError> gzip_whole(const host::ReadOnlyFile& file, std::span<uint8_t> buffer, uint64_t most) {
    const size_t half = buffer.size() / 2;
    const GzipStreams streams = gzip_streams(file, buffer.subspan(0, half), buffer.subspan(half), most);
    switch (streams.shape) {
        case GzipShape::streams: return std::nullopt;
        case GzipShape::memory: return PackedError{PackedFault::memory};
        case GzipShape::trailing_bytes:
            return PackedError{PackedFault::damaged, "", "bytes that are no gzip stream follow the stream's end"};
        case GzipShape::damaged: break;
    }
    return PackedError{PackedFault::damaged, "", "its gzip stream fails its CRC-32 or size"};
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

// The files that an archive is read from, in order: the one file, or every
// volume of a split archive.
using Parts = Outcome<std::vector<std::string>, PackedError>;

// The volumes of a 7-Zip archive, where its first is given (Game.7z.001,
// Game.7z.002 ..., as 7-Zip writes them: its bytes cut into parts of the size
// of the first), as many as its start header's size needs; else the one file.
// A volume missing, or an archive shorter than its start header says (the
// header that follows its packed streams lies past its end: cut short), is
// refused here, where libarchive would give no reason. A damaged start header
// is left to libarchive, which says so.
Parts seven_zip_parts(const std::string& path, const host::ReadOnlyFile& file) {
    uint8_t header[32];
    if (file.size() < sizeof header || !file.read_at(0, header, sizeof header)) return std::vector<std::string>{path};
    if (crc32(0, header + 12, 20) != little_endian_32(header + 8)) return std::vector<std::string>{path};
    const uint64_t offset = little_endian_64(header + 12), length = little_endian_64(header + 20);
    if (offset > UINT64_MAX / 2 || length > UINT64_MAX / 2) return std::vector<std::string>{path};
    const uint64_t whole = sizeof header + offset + length;
    if (whole <= file.size()) return std::vector<std::string>{path};
    std::vector<std::string> parts = {path};
    uint64_t held = file.size();
    if (volume_number(path) == 1) {
        const uint64_t count = (whole + file.size() - 1) / file.size();
        if (count <= 999) {
            for (unsigned part = 2; part <= count; ++part) {
                const std::string name = volume_name(path, part);
                host::ReadOnlyFile volume;
                if (!volume.open(name))
                    return PackedError{PackedFault::split, "",
                                       "part " + std::to_string(part) + " of " + std::to_string(count) + " missing (" +
                                           host::full_path(name) + ")"};
                held += volume.size();
                parts.push_back(name);
            }
            if (held >= whole) return parts;
        }
    }
    return PackedError{PackedFault::ends_early, "",
                       "it holds " + std::to_string(held) + " of the " + std::to_string(whole) +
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

// The parts of a zip split by Info-ZIP's -s (Game.z01, Game.z02 ... and
// Game.zip, the last, which says which disk it is; the first starts with the
// split marker), in order, where one of them is given: libarchive reads them
// as one stream. The one file for a whole zip; a part missing is refused.
Parts zip_parts(const std::string& path, const host::ReadOnlyFile& file) {
    uint8_t marker[4] = {0, 0, 0, 0};
    const bool first = file.size() >= 4 && file.read_at(0, marker, 4) && std::memcmp(marker, "PK\x07\x08", 4) == 0;
    const std::string extension = lower_extension(path);
    const bool last = extension == ".zip";
    if ((!first && !last) || extension.size() != 4) return std::vector<std::string>{path};
    const std::string last_part = path.substr(0, path.size() - 4) + ".zip";
    unsigned count = 0;
    if (last) {
        const std::optional<unsigned> disk = zip_last_disk(file);
        if (!disk || *disk == 0) return std::vector<std::string>{path};
        count = *disk + 1;
    } else {
        host::ReadOnlyFile tail;
        if (!tail.open(last_part))
            return PackedError{PackedFault::split, "", "its last part is missing (" + host::full_path(last_part) + ")"};
        const std::optional<unsigned> disk = zip_last_disk(tail);
        if (!disk || *disk == 0) return PackedError{PackedFault::split, "", "its last part is not a split zip's (" +
                                                                                host::full_path(last_part) + ")"};
        count = *disk + 1;
    }
    std::vector<std::string> parts;
    for (unsigned part = 1; part <= count; ++part) {
        parts.push_back(zip_part_name(path, part, count));
        if (file_kind(parts.back()) != FileKind::regular)
            return PackedError{PackedFault::split, "",
                               "part " + std::to_string(part) + " of " + std::to_string(count) + " missing (" +
                                   host::full_path(parts.back()) + ")"};
    }
    return parts;
}

// The files that the archive at `path` is read from.
Parts archive_parts(const std::string& path, PackedKind kind) {
    host::ReadOnlyFile file;
    if (!file.open(path)) return PackedError{PackedFault::unreadable, "", "the archive file could not be opened"};
    if (kind == PackedKind::gzip && file.size() < GZIP_SMALLEST)
        return PackedError{PackedFault::too_short, "", "", host::SystemError{0}, file.size()};
    if (kind == PackedKind::seven_zip) return seven_zip_parts(path, file);
    if (kind == PackedKind::zip) return zip_parts(path, file);
    return std::vector<std::string>{path};
}

// One pass over the archive's members: every regular file listed in
// `listed`, when given, and those that `wanted` names unpacked into `folder`.
struct Pass {
    std::vector<PackedMember>* listed = nullptr;
    host::ScratchFolder* folder = nullptr;
    const std::function<bool(const std::string& name)>* wanted = nullptr;
    uint64_t cap = PACKED_MEMBER_CAP;
    std::string ecm_name{};  // an ECM file's member's name, when not its own without ".ecm"
    // Of the wanted members, those written as placeholders (their head, then
    // a sparse end of their size), read later from the archive as streams.
    const std::function<bool(const PackedMember& member)>* streamed = nullptr;
    // How many wanted members are left to unpack, when known: the pass ends
    // at the last (reading on through a solid archive would unpack the rest).
    size_t* wanted_left = nullptr;
    const std::function<void(uint64_t done, uint64_t total)>* progress = nullptr;
    // Every member not unpacked is read to its end and dropped, so that the
    // archive's own check of it is made (--verify).
    bool read_every_member = false;
};

// Unpacks the current member into the folder, each block counted against the
// cap and, for a gzip stream, into its CRC-32 and size.
// What a member's bytes are checked against here, beyond what libarchive checks.
struct MemberCheck {
    bool gunzipped = false;              // a gzip file's one stream: its trailer
    std::optional<uint32_t> crc{};       // a RAR file's CRC-32, from its header
    bool ecm = false;                    // an ECM file, unpacked as the image it holds
};

// A member read through the ECM decoder, which reads the member's bytes
// from `read` (libarchive's, or the ECM file's own).
host::NextBytes ecm_bytes(EcmDecoder& decoder, const PackedMember& member, uint64_t cap, uint64_t& written,
                          std::optional<PackedError>& failure) {
    return [&decoder, &member, cap, &written, &failure]() -> std::optional<std::span<const uint8_t>> {
        const std::optional<std::span<const uint8_t>> piece = decoder.next();
        if (!piece) {
            if (!failure && decoder.fault() != EcmFault::unreadable)
                failure = PackedError{PackedFault::damaged, member.stored,
                                      ecm_fault_text(decoder.fault(), decoder.detail())};
            if (!failure) failure = PackedError{PackedFault::unreadable, member.stored, "it could not be read"};
            return std::nullopt;
        }
        written += piece->size();
        if (written > cap) {
            failure = PackedError{PackedFault::too_large, member.stored, "", host::SystemError{0}, 0, cap};
            return std::nullopt;
        }
        return piece;
    };
}

// With `head_only`, only the member's head is written, then its sparse end
// (a placeholder: see unpack_members).
std::optional<PackedError> unpack_member(struct archive* archive, const ArchiveSource& source,
                                         const MemberCheck& check, const PackedMember& member, const Pass& pass,
                                         std::span<uint8_t> member_bytes, bool head_only) {
    const bool gunzipped = check.gunzipped;
    if (member.size && *member.size > pass.cap)
        return PackedError{PackedFault::too_large, member.stored, "", host::SystemError{0}, *member.size, pass.cap};
    std::optional<PackedError> source_failure;
    uint64_t written = 0;
    if (check.ecm) {
        EcmDecoder decoder([&](uint8_t* dest, size_t size) -> std::optional<size_t> {
            const la_ssize_t got = archive_read_data(archive, dest, size);
            if (got < 0) {
                source_failure = archive_failure(archive, source, member.stored);
                return std::nullopt;
            }
            return static_cast<size_t>(got);
        });
        if (const auto failed = pass.folder->write_file(member.name, ecm_bytes(decoder, member, pass.cap, written,
                                                                                source_failure))) {
            if (failed->fault == host::ScratchFault::source && source_failure) return source_failure;
            return PackedError{PackedFault::write, member.stored, pass.folder->path(), failed->system};
        }
        return std::nullopt;
    }
    uLong crc = crc32(0, nullptr, 0);
    // A placeholder's head: its check is made when its stream reaches its end.
    const host::NextBytes next = [&]() -> std::optional<std::span<const uint8_t>> {
        if (head_only && written >= STREAMED_HEAD_BYTES) return std::span<const uint8_t>();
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
        if (gunzipped || check.crc) crc = crc32(crc, member_bytes.data(), static_cast<uInt>(count));
        if (count == 0 && check.crc && static_cast<uint32_t>(crc) != *check.crc) {
            source_failure = PackedError{PackedFault::damaged, member.stored,
                                         "its bytes have the CRC-32 " + hex_32(static_cast<uint32_t>(crc)) +
                                             " where its header says " + hex_32(*check.crc)};
            return std::nullopt;
        }
        if (count == 0 && gunzipped) {
            // Half of what the member's bytes went through is free for zlib's check.
            const size_t half = member_bytes.size() / 2;
            source_failure = gzip_check(source.first(), member.stored, static_cast<uint32_t>(crc), written,
                                        member_bytes.subspan(0, half), member_bytes.subspan(half));
            if (source_failure) return std::nullopt;
        }
        return std::span<const uint8_t>(member_bytes.data(), count);
    };
    if (const auto failed = pass.folder->write_file(member.name, next, head_only ? member.size : std::nullopt)) {
        if (failed->fault == host::ScratchFault::source && source_failure) return source_failure;
        return PackedError{PackedFault::write, member.stored, pass.folder->path(), failed->system};
    }
    return std::nullopt;
}

// Reads the current member to its end through `member_bytes`, keeping
// nothing: libarchive makes the archive's own check of it there (a zip
// member's CRC-32, a 7z file's CRC).
std::optional<PackedError> read_to_end(struct archive* archive, const ArchiveSource& source,
                                       const PackedMember& member, std::span<uint8_t> member_bytes) {
    for (;;) {
        const la_ssize_t got = archive_read_data(archive, member_bytes.data(), member_bytes.size());
        if (got < 0) return archive_failure(archive, source, member.stored);
        if (got == 0) return std::nullopt;
    }
}

// The most that a compressed tar unpacks to past its members: the end of
// archive blocks, the padding to tar's records, pax and long-name headers.
constexpr uint64_t TAR_TAIL = uint64_t{4} << 20;

// The failure of a compressed file that does not unpack whole to its end, its
// stream's own checks made by its library (xz, bzip2, zstd), through
// `buffer`; at most `most` bytes are unpacked.
std::optional<PackedError> stream_whole(PackedKind kind, ArchiveSource& source, std::span<uint8_t> buffer,
                                        uint64_t most) {
    bool built_in = true;
    ArchiveReader reader = reader_for(kind, false, built_in);
    if (!reader) throw std::bad_alloc();
    struct archive* archive = reader.get();
    read_through(archive, source);
    struct archive_entry* entry = nullptr;
    if (archive_read_open1(archive) != ARCHIVE_OK || archive_read_next_header(archive, &entry) != ARCHIVE_OK)
        return archive_failure(archive, source, "");
    uint64_t unpacked = 0;
    for (;;) {
        const la_ssize_t got = archive_read_data(archive, buffer.data(), buffer.size());
        if (got < 0) return archive_failure(archive, source, "");
        if (got == 0) return std::nullopt;
        unpacked += static_cast<uint64_t>(got);
        if (unpacked > most)
            return PackedError{PackedFault::damaged, "", "more bytes than a tar's padding follow the tar's end"};
    }
}

// The CRC-32 of each file of a RAR 4 archive, in the order of its file
// headers (libarchive's entries): libarchive checks those of the files it
// unpacks but not those of files stored unpacked. Nothing when the chain of
// blocks cannot be walked (libarchive then says why).
std::optional<std::vector<std::optional<uint32_t>>> rar4_file_crcs(const ArchiveSource& source) {
    const host::ReadOnlyFile& file = source.first();
    std::vector<std::optional<uint32_t>> crcs;
    uint64_t at = 7;  // past the marker block
    uint8_t head[32];
    while (at + 7 <= file.size() && crcs.size() <= PACKED_FILE_CAP) {
        if (!file.read_at(at, head, 7)) return std::nullopt;
        const uint8_t type = head[2];
        const unsigned flags = unsigned{head[3]} | unsigned{head[4]} << 8;
        const unsigned size = unsigned{head[5]} | unsigned{head[6]} << 8;
        if (size < 7) return std::nullopt;
        uint64_t data = 0;
        if (flags & 0x8000) {  // a block followed by data, of the size that follows
            if (at + 11 > file.size() || !file.read_at(at, head, 11)) return std::nullopt;
            data = little_endian_32(head + 7);
        }
        if (type == 0x74) {  // a file
            if (size < 32 || !file.read_at(at, head, 32)) return std::nullopt;
            if (flags & 0x100) {  // a file of 4 GiB or more: the size's high half follows
                uint8_t high[4];
                if (!file.read_at(at + 32, high, 4)) return std::nullopt;
                data |= uint64_t{little_endian_32(high)} << 32;
            }
            crcs.push_back(little_endian_32(head + 16));
        }
        if (type == 0x7B) break;  // the end of the archive
        at += size + data;
    }
    return crcs;
}

// A RAR 5 variable-length integer at `at` of `bytes` (7 bits a byte, low
// first), `at` moved past it; nothing when it runs past their end.
std::optional<uint64_t> rar5_vint(const std::vector<uint8_t>& bytes, size_t& at) {
    uint64_t value = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
        const uint8_t byte = bytes[at++];
        value |= uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

// The CRC-32 of each file of a RAR 5 archive, in the order of its file
// headers (libarchive's entries), nothing for one that gives none: libarchive
// checks none of a file stored unpacked. Nothing when the chain of headers
// cannot be walked (libarchive then says why).
std::optional<std::vector<std::optional<uint32_t>>> rar5_file_crcs(const ArchiveSource& source) {
    const host::ReadOnlyFile& file = source.first();
    std::vector<std::optional<uint32_t>> crcs;
    uint64_t at = 8;  // past the signature
    while (at + 7 <= file.size() && crcs.size() <= PACKED_FILE_CAP) {
        // The header's CRC-32, then its size (a variable-length integer of at most 3 bytes).
        std::vector<uint8_t> sized(7);
        if (!file.read_at(at, sized.data(), sized.size())) return std::nullopt;
        size_t field = 4;
        const std::optional<uint64_t> size = rar5_vint(sized, field);
        if (!size || *size == 0 || *size > (uint64_t{2} << 20) || at + field + *size > file.size()) return std::nullopt;
        std::vector<uint8_t> header(static_cast<size_t>(*size));
        if (!file.read_at(at + field, header.data(), header.size())) return std::nullopt;
        size_t in = 0;
        const auto type = rar5_vint(header, in), flags = type ? rar5_vint(header, in) : std::nullopt;
        if (!flags) return std::nullopt;
        if (*flags & 1 && !rar5_vint(header, in)) return std::nullopt;  // the extra area's size
        std::optional<uint64_t> data = uint64_t{0};
        if (*flags & 2) data = rar5_vint(header, in);
        if (!data || *data > file.size()) return std::nullopt;
        if (*type == 2) {  // a file: its flags, unpacked size, attributes, time, CRC-32
            const auto file_flags = rar5_vint(header, in);
            if (!file_flags || !rar5_vint(header, in) || !rar5_vint(header, in)) return std::nullopt;
            if (*file_flags & 2) in += 4;
            std::optional<uint32_t> crc;
            if (*file_flags & 4) {
                if (in + 4 > header.size()) return std::nullopt;
                crc = little_endian_32(header.data() + in);
            }
            crcs.push_back(crc);
        }
        if (*type == 5) break;  // the end of the archive
        at += field + *size + *data;
    }
    return crcs;
}

// "Game.bin.ecm" (in any case), but not ".ecm" alone.
bool is_ecm_name(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    return name.size() > base + 4 && lower_extension(name) == ".ecm";
}

// The one member of an ECM file: the image it holds, named after the file
// without ".ecm", unpacked when wanted.
std::optional<PackedError> ecm_pass(const std::string& path, ArchiveSource& source, const Pass& pass) {
    std::string stored = path.substr(folder_of(path).size());
    if (is_ecm_name(stored)) stored.resize(stored.size() - 4);
    if (!pass.ecm_name.empty()) stored = pass.ecm_name;
    const std::optional<std::string> name = safe_member_name(stored.empty() ? "disc" : stored);
    if (!name) return PackedError{PackedFault::unsafe_name, stored};
    PackedMember member{*name, *name, std::nullopt};
    if (pass.folder != nullptr && (*pass.wanted)(member.name)) {
        std::optional<PackedError> failure;
        uint64_t written = 0;
        EcmDecoder decoder([&](uint8_t* dest, size_t size) -> std::optional<size_t> {
            const std::optional<size_t> got = source.read(dest, size);
            if (got) source.position += *got;
            return got;
        });
        if (const auto failed =
                pass.folder->write_file(member.name, ecm_bytes(decoder, member, pass.cap, written, failure))) {
            if (failed->fault == host::ScratchFault::source && failure) return failure;
            return PackedError{PackedFault::write, member.stored, pass.folder->path(), failed->system};
        }
    }
    if (pass.listed != nullptr) pass.listed->push_back(std::move(member));
    return std::nullopt;
}

std::optional<PackedError> run_pass(const std::string& path, PackedKind kind, std::span<uint8_t> buffer,
                                    const Pass& pass) {
    const size_t half = buffer.size() / 2;  // one half for the archive's bytes, one for a member's
    const Parts parts = archive_parts(path, kind);
    if (!parts) return parts.error();
    ArchiveSource source;
    source.buffer = buffer.subspan(0, half);
    source.progress = pass.progress;
    const std::span<uint8_t> member_bytes = buffer.subspan(half);
    if (!source.open(*parts)) return PackedError{PackedFault::unreadable, "", "the archive file could not be opened"};
    if (kind == PackedKind::ecm) return ecm_pass(path, source, pass);
    const host::Utf8CharacterType names_as_stored;
    const bool tar = is_compressed(kind) && holds_tar(kind, source);
    bool built_in = true;
    ArchiveReader reader = reader_for(kind, tar, built_in);
    if (!reader) throw std::bad_alloc();
    if (!built_in)
        return PackedError{PackedFault::unreadable, "",
                           std::string("this build of kadrix reads no ") + stream_name(kind) + " stream"};
    struct archive* archive = reader.get();
    read_through(archive, source);
    if (archive_read_open1(archive) != ARCHIVE_OK) return archive_failure(archive, source, "");
    if (is_compressed(kind) && archive_filter_code(archive, 0) != filter_code(kind))
        return PackedError{PackedFault::unreadable, "", std::string("it holds no ") + stream_name(kind) + " stream"};

    size_t files = 0, entries = 0;
    uint64_t tar_bytes = 0;  // what a tar's members and their headers take
    std::string last_stored;
    bool last_partly_read = false;  // the member before was read only as far as its head
    std::optional<std::vector<std::optional<uint32_t>>> rar_crcs;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int header = archive_read_next_header(archive, &entry);
        if (header == ARCHIVE_EOF) break;
        ++entries;
        if (archive_format(archive) == ARCHIVE_FORMAT_RAR && !rar_crcs) rar_crcs = rar4_file_crcs(source);
        if (archive_format(archive) == ARCHIVE_FORMAT_RAR_V5 && !rar_crcs) rar_crcs = rar5_file_crcs(source);
        if (header < ARCHIVE_WARN) {
            // Cut short while libarchive skipped the data of the member before.
            PackedError failed = archive_failure(archive, source, "");
            if (failed.fault == PackedFault::ends_early || last_partly_read) failed.member = last_stored;
            return failed;
        }
        const bool raw = archive_format(archive) == ARCHIVE_FORMAT_RAW;
        const std::string stored = raw ? unpacked_name(path) : member_name(entry);
        if (!raw && archive_entry_filetype(entry) != AE_IFREG) continue;  // folders, links, devices
        // An ECM file is unpacked as the image it holds, under its name without ".ecm".
        const bool ecm = !raw && is_ecm_name(stored);
        const std::optional<std::string> name =
            safe_member_name(ecm ? std::string_view(stored).substr(0, stored.size() - 4) : std::string_view(stored));
        if (!name) return PackedError{PackedFault::unsafe_name, stored};
        if (files == PACKED_FILE_CAP) return PackedError{PackedFault::too_many, stored};
        ++files;
        PackedMember member{*name, stored, std::nullopt};
        if (!raw && archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0)
            member.size = static_cast<uint64_t>(archive_entry_size(entry));
        MemberCheck check;
        check.gunzipped = raw && kind == PackedKind::gzip;
        check.ecm = ecm;
        if (rar_crcs && entries <= rar_crcs->size()) check.crc = (*rar_crcs)[entries - 1];
        tar_bytes += (member.size.value_or(0) + 511) / 512 * 512 + 512;
        const bool wanted = pass.folder != nullptr && (*pass.wanted)(member.name);
        const bool head_only = wanted && !ecm && pass.streamed != nullptr && member.size && (*pass.streamed)(member);
        if (wanted)
            if (auto failed = unpack_member(archive, source, check, member, pass, member_bytes, head_only))
                return failed;
        if (!wanted && pass.read_every_member)
            if (auto failed = read_to_end(archive, source, member, member_bytes)) return failed;
        last_stored = stored;
        last_partly_read = head_only;
        if (pass.listed != nullptr) pass.listed->push_back(std::move(member));
        // Nothing more to unpack: the rest of the archive is not read.
        if (wanted && pass.wanted_left != nullptr && --*pass.wanted_left == 0 && pass.listed == nullptr) break;
    }
    // libarchive's tar reader stops at the tar's end, before the check that
    // ends a compressed stream: the file is read whole once, when it is listed,
    // by zlib for a gzip file (libarchive checks no gzip trailer), else by
    // libarchive's own stream reader. What follows a tar's end is its padding.
    if (tar && pass.listed != nullptr) {
        const uint64_t most = tar_bytes + TAR_TAIL;
        source.position = 0;
        source.reached_end = false;
        if (kind == PackedKind::gzip) return gzip_whole(source.first(), member_bytes, most);
        return stream_whole(kind, source, member_bytes, most);
    }
    return std::nullopt;
}

}  // namespace

const char* packed_kind_name(PackedKind kind) {
    switch (kind) {
        case PackedKind::zip: return "a ZIP archive";
        case PackedKind::seven_zip: return "a 7-Zip archive";
        case PackedKind::gzip: return "a gzip file";
        case PackedKind::rar: return "a RAR archive";
        case PackedKind::tar: return "a tar archive";
        case PackedKind::xz: return "an xz file";
        case PackedKind::bzip2: return "a bzip2 file";
        case PackedKind::zstd: return "a zstd file";
        case PackedKind::ecm: return "an ECM file";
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

Listed list_archive(const std::string& path, PackedKind kind, std::span<uint8_t> buffer) {
    std::vector<PackedMember> members;
    Pass pass;
    pass.listed = &members;
    if (auto failed = run_pass(path, kind, buffer, pass)) return *failed;
    return members;
}

std::optional<PackedError> unpack_members(const std::string& path, PackedKind kind, host::ScratchFolder& folder,
                                          std::span<uint8_t> buffer,
                                          const std::function<bool(const std::string& name)>& wanted, uint64_t cap,
                                          const std::string& ecm_name,
                                          const std::function<bool(const PackedMember& member)>* streamed,
                                          size_t* wanted_left,
                                          const std::function<void(uint64_t done, uint64_t total)>* progress) {
    Pass pass;
    pass.wanted_left = wanted_left;
    pass.progress = progress;
    pass.folder = &folder;
    pass.wanted = &wanted;
    pass.cap = cap;
    pass.ecm_name = ecm_name;
    pass.streamed = streamed;
    return run_pass(path, kind, buffer, pass);
}

std::optional<PackedError> check_members(const std::string& path, PackedKind kind, std::span<uint8_t> buffer,
                                         const std::function<void(uint64_t done, uint64_t total)>* progress) {
    Pass pass;
    pass.progress = progress;
    pass.read_every_member = true;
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

namespace {

// What a member stream decompresses at a time, and reads the archive through.
constexpr size_t STREAM_BLOCK_BYTES = 256 * 1024;
// What it holds of the bytes last decompressed, at first: more than a run of
// frames and its neighbours. A read that falls behind it by less than the
// most (the threads of a whole check, each on its chunk of frames, read a
// little out of order) makes it large enough for that before the restart.
constexpr size_t STREAM_WINDOW_BYTES = 4 << 20;
constexpr size_t STREAM_WINDOW_MOST = 64 << 20;

}  // namespace

struct MemberStream::State {
    std::string path;
    PackedKind kind;
    PackedMember member;
    std::mutex mutex;
    std::vector<uint8_t> archive_bytes;
    ArchiveSource source;
    ArchiveReader reader;
    bool begun = false, ended = false;
    uint64_t position = 0;        // bytes of the member decompressed so far
    std::vector<uint8_t> window;  // the last of them, byte x at x % its size
    size_t window_size = STREAM_WINDOW_BYTES;
    uint64_t held = 0;            // how many of the last bytes the window holds
    std::optional<PackedError> failed;
    bool retaining = true;
    std::map<uint64_t, std::vector<uint8_t>> kept;  // pieces of bytes kept, by offset, none overlapping
    unsigned restarts = 0;

    // Opens the archive again and finds the member; false when that fails.
    bool begin() {
        reader.reset();
        source = ArchiveSource{};
        begun = true;
        ended = false;
        position = 0;
        held = 0;
        if (archive_bytes.empty()) archive_bytes.resize(STREAM_BLOCK_BYTES);
        if (window.size() != window_size) window = std::vector<uint8_t>(window_size);
        source.buffer = archive_bytes;
        const Parts parts = archive_parts(path, kind);
        if (!parts) return fail(parts.error());
        if (!source.open(*parts))
            return fail(PackedError{PackedFault::unreadable, "", "the archive file could not be opened"});
        const host::Utf8CharacterType names_as_stored;
        bool built_in = true;
        reader = reader_for(kind, false, built_in);
        if (!reader) throw std::bad_alloc();
        read_through(reader.get(), source);
        if (archive_read_open1(reader.get()) != ARCHIVE_OK) return fail(archive_failure(reader.get(), source, ""));
        for (;;) {
            struct archive_entry* entry = nullptr;
            const int header = archive_read_next_header(reader.get(), &entry);
            if (header == ARCHIVE_EOF)
                return fail(PackedError{PackedFault::unreadable, member.stored, "it is no longer in the archive"});
            if (header < ARCHIVE_WARN) return fail(archive_failure(reader.get(), source, member.stored));
            if (archive_entry_filetype(entry) == AE_IFREG && member_name(entry) == member.stored) return true;
        }
    }

    bool fail(PackedError error) {
        if (error.member.empty()) error.member = member.stored;
        failed = std::move(error);
        reader.reset();
        return false;
    }

    // Decompresses the next block into the window; false at the member's
    // end (checked there by libarchive, and against the header's size) or on
    // a failure.
    bool advance() {
        if (ended || failed) return false;
        const size_t at = static_cast<size_t>(position % window.size());
        const size_t room = std::min(window.size() - at, STREAM_BLOCK_BYTES);
        const la_ssize_t got = archive_read_data(reader.get(), window.data() + at, room);
        if (got < 0) return fail(archive_failure(reader.get(), source, member.stored));
        if (got == 0) {
            ended = true;
            const uint64_t expected = member.size.value_or(position);
            if (position != expected)
                fail(PackedError{PackedFault::damaged, member.stored,
                                 "it unpacks to " + std::to_string(position) + " bytes where its header says " +
                                     std::to_string(expected)});
            return false;
        }
        position += static_cast<uint64_t>(got);
        held = std::min<uint64_t>(held + static_cast<uint64_t>(got), window.size());
        if (position > PACKED_MEMBER_CAP)
            return fail(PackedError{PackedFault::too_large, member.stored, "", host::SystemError{0}, 0});
        return true;
    }

    // Copies [offset, offset + count) out of what is kept, when the pieces
    // kept hold all of it.
    bool from_kept(uint64_t offset, uint8_t* dest, size_t count) const {
        auto piece = kept.upper_bound(offset);
        if (piece == kept.begin()) return false;
        --piece;
        const uint64_t end = offset + count;
        for (uint64_t at = offset; at < end; ++piece) {
            if (piece == kept.end() || piece->first > at) return false;
            const uint64_t piece_end = piece->first + piece->second.size();
            if (piece_end <= at) return false;
            const uint64_t n = std::min(end, piece_end) - at;
            std::memcpy(dest + (at - offset), piece->second.data() + (at - piece->first), static_cast<size_t>(n));
            at += n;
        }
        return true;
    }

    // Keeps what [offset, offset + count) adds to the pieces kept, each part
    // that none holds a piece of its own size.
    void keep(uint64_t offset, const uint8_t* bytes, size_t count) {
        const uint64_t end = offset + count;
        uint64_t at = offset;
        if (auto after = kept.upper_bound(at); after != kept.begin()) {
            const auto before = std::prev(after);
            at = std::max(at, std::min(end, before->first + before->second.size()));
        }
        while (at < end) {
            const auto next = kept.lower_bound(at);
            const uint64_t gap_end = next == kept.end() ? end : std::min(end, next->first);
            if (gap_end > at)
                kept.emplace_hint(next, at, std::vector<uint8_t>(bytes + (at - offset), bytes + (gap_end - offset)));
            if (next == kept.end() || next->first >= end) break;
            at = std::min(end, next->first + next->second.size());
        }
    }

    bool read(uint64_t offset, uint8_t* dest, size_t count) {
        if (failed) return false;
        if (offset > size() || count > size() - offset) return false;
        if (from_kept(offset, dest, count)) return true;
        if (!begun || offset < position - held) {
            if (begun && position - offset + count <= STREAM_WINDOW_MOST)
                while (window_size < position - offset + count) window_size *= 2;
            if (begun) ++restarts;
            if (!begin()) return false;
        }
        uint64_t at = offset;
        size_t left = count;
        uint8_t* to = dest;
        while (left > 0) {
            if (at < position) {
                const size_t in_window = static_cast<size_t>(at % window.size());
                const size_t n = static_cast<size_t>(
                    std::min<uint64_t>({left, position - at, window.size() - in_window}));
                std::memcpy(to, window.data() + in_window, n);
                at += n;
                to += n;
                left -= n;
                continue;
            }
            if (!advance()) {
                if (!failed) fail(PackedError{PackedFault::ends_early, member.stored});
                return false;
            }
        }
        if (retaining) keep(offset, dest, count);
        return true;
    }

    uint64_t size() const { return member.size.value_or(0); }
};

MemberStream::MemberStream(const std::string& path, PackedKind kind, const PackedMember& member)
    : state_(std::make_unique<State>()) {
    state_->path = path;
    state_->kind = kind;
    state_->member = member;
}

MemberStream::~MemberStream() = default;

uint64_t MemberStream::size() const { return state_->size(); }

// Memory that runs out for the window or for what is kept fails the stream
// as the memory failure, which its reader's caller gives (a read may come
// from any thread: nothing is thrown there).
bool MemberStream::read_at(uint64_t offset, uint8_t* dest, size_t count) const {
    const std::lock_guard lock(state_->mutex);
    try {
        return state_->read(offset, dest, count);
    } catch (const std::bad_alloc&) {
        state_->fail(PackedError{PackedFault::memory});
        return false;
    }
}

std::string MemberStream::failure() const {
    const std::lock_guard lock(state_->mutex);
    return state_->failed ? packed_reason(state_->path, *state_->failed) : std::string();
}

std::optional<PackedError> MemberStream::error() const {
    const std::lock_guard lock(state_->mutex);
    return state_->failed;
}

void MemberStream::retain(bool keep) {
    const std::lock_guard lock(state_->mutex);
    state_->retaining = keep;
}

uint64_t MemberStream::position() const {
    const std::lock_guard lock(state_->mutex);
    return state_->position;
}

unsigned MemberStream::restarts() const {
    const std::lock_guard lock(state_->mutex);
    return state_->restarts;
}

std::optional<PackedError> MemberStream::finish(const std::function<void(uint64_t done)>& progress) {
    const std::lock_guard lock(state_->mutex);
    State& state = *state_;
    try {
        if (!state.begun && !state.failed) state.begin();
        while (state.advance())
            if (progress) progress(state.position);
    } catch (const std::bad_alloc&) {
        state.fail(PackedError{PackedFault::memory});
    }
    return state.failed;
}
