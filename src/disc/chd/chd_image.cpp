/*
 * Opens a CHD v5 CD image and hands out its frames. open_image loads the header, the hunk map and
 * the track list, then follows the parent's SHA-1 through load and attach_parent, which call each
 * other once per parent in the chain. What reading a hunk needs ends up in a HunkSource, linked to
 * its parent's HunkSource; the ChdImage keeps the tracks and the frame count. The steps share
 * these fields and run in a fixed order, since the map needs the header's counts and codecs, and
 * the parent check needs the map. Afterwards read_frame goes through the hunk cache, while
 * check_data walks the linked sources.
 */
#include "disc/chd/chd.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "disc/chd/chd_parent.h"
#include "disc/chd/hunk_cache.h"
#include "host/host_path.h"

namespace {

constexpr uint32_t HEADER_BYTES = CHD_HEADER_BYTES;
constexpr uint32_t RAW_SHA1_AT = 64;  // in the header
constexpr uint32_t MAP_HEADER_BYTES = 16;
constexpr uint32_t METADATA_HEADER_BYTES = 16;
constexpr uint32_t MAX_METADATA_ENTRIES = 1024;   // a longer chain is a loop or junk
// Size of the stack buffer that read_tracks reads a track's text into, so a longer entry is
// refused before the read.
constexpr uint32_t MAX_TRACK_METADATA = 512;
// Limits both the track number that a text may give and how many tracks are collected.
constexpr uint32_t MAX_TRACKS = 99;

// Packs four letters with the first in the highest byte, so that the result compares equal to
// chd_big_endian(bytes, 4): "cdlz" gives 0x63646C7A. The casts through uint8_t keep a char with
// its top bit set from spreading ones over the other bytes.
constexpr uint32_t tag(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint8_t(name[3]);
}

}  // namespace

namespace {

#ifdef KADRIX_HAVE_ZSTD
// Shown to the user in the unknown_codec text; it has to be kept in step by hand with what
// chd_codec_available accepts.
constexpr const char* CODECS_READ = "cdlz, cdzl, cdzs and cdfl";
#else
constexpr const char* CODECS_READ = "cdlz, cdzl and cdfl; cdzs needs a build with libzstd";
#endif

std::string fault_text(const ChdError& error) {
    const std::string hunk = "hunk " + std::to_string(error.hunk);
    switch (error.fault) {
        case ChdFault::unreadable: return "cannot be read";
        case ChdFault::not_cd_v5: return "not a CHD v5 CD image";
        case ChdFault::parent_needed:
            return "needs its parent CHD, whose SHA-1 is " + error.parent_sha1 +
                   ", and none of the .chd files beside it has that SHA-1";
        case ChdFault::parent_loop: return "its chain of parent CHDs comes back to a CHD of the chain";
        case ChdFault::too_many_parents:
            return "has a chain of more than " + std::to_string(CHD_MAX_PARENTS) + " parent CHDs";
        case ChdFault::parent_hunk_size: return "its hunks are not of the size of its child's";
        case ChdFault::past_parent_end: return hunk + " lies past the end of its parent CHD";
        case ChdFault::hard_disk:
            return "a hard-disk CHD (chdman createhd), not a CD image: make it with chdman createcd";
        case ChdFault::dvd: return "a DVD CHD (chdman createdvd), not a CD image";
        case ChdFault::raw_data:
            return "a CHD of raw data (chdman createraw), not a CD image: make it with chdman createcd";
        case ChdFault::unknown_codec:
            return "needs the codec " + error.codec + ", which this program does not decompress (it reads " +
                   CODECS_READ + ")";
        case ChdFault::bad_map: return "its hunk map is damaged";
        case ChdFault::bad_metadata: return "no valid track metadata";
        case ChdFault::frame_past_end: return "a frame past its end";
        case ChdFault::hunk_unreadable: return hunk + " lies outside the file";
        case ChdFault::hunk_undecodable: return hunk + " does not decompress";
        case ChdFault::hunk_crc: return hunk + " fails its CRC";
        case ChdFault::raw_sha1_mismatch: return "its data does not match the SHA-1 its header records";
        case ChdFault::sha1_unavailable: return "the system could not take the SHA-1 of its data";
        case ChdFault::out_of_memory: return "out of memory";
    }
    // Reached only by a value that is no enumerator. Without a `default` in the switch, a compiler
    // can still warn of a fault that was added but given no text.
    return "cannot be read";
}

}  // namespace

// An empty parent_path means the fault is that of the image opened; attach_parent and check_data
// fill it in for faults that belong to a parent.
std::string chd_error_text(const ChdError& error) {
    if (error.parent_path.empty()) return fault_text(error);
    return "parent CHD " + error.parent_path + ": " + fault_text(error);
}

ChdImage::ChdImage() : source_(std::make_unique<HunkSource>()) {}

ChdImage::~ChdImage() = default;

uint32_t ChdImage::hunk_bytes() const { return source_->hunk_bytes; }

// The caller gets a running thread and has to join or detach it. std::thread throws
// std::system_error when the system cannot start one.
std::thread start_system_decode_thread(std::function<void()> body) { return std::thread(std::move(body)); }

// Turns a failed allocation anywhere in loading into an error value; the partly built image is
// freed as the exception unwinds through its unique_ptr. Other exceptions pass through to the
// caller.
Outcome<std::unique_ptr<ChdImage>, ChdError> ChdImage::open(const std::string& path, const host::FileOpener& files,
                                                           int threads, const StartDecodeThread& start_thread) {
    try {
        return open_image(path, files, threads, start_thread);
    } catch (const std::bad_alloc&) {  // the map, the metadata, the cache's slots
        return ChdError{ChdFault::out_of_memory};
    }
}

namespace {

// Zero, an empty codec slot, counts as a CD codec here, so that an uncompressed CD image is not
// taken for another kind of CHD.
bool is_cd_codec(uint32_t name) {
    return name == 0 || name == tag("cdlz") || name == tag("cdzl") || name == tag("cdzs") || name == tag("cdfl");
}

// Gives `none` both for an empty slot and for a name it does not know, so callers that must tell
// them apart look at the name itself.
ChdCodec codec_of(uint32_t name) {
    return name == tag("cdlz")   ? ChdCodec::cd_lzma
           : name == tag("cdzl") ? ChdCodec::cd_deflate
           : name == tag("cdzs") ? ChdCodec::cd_zstd
           : name == tag("cdfl") ? ChdCodec::cd_flac
                                 : ChdCodec::none;
}

// A codec's name as the header has it, its four letters quoted ('huff'), or
// its bytes in hex where they are not letters and digits.
std::string codec_name(uint32_t name) {
    std::string letters = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>(name >> shift & 0xFF);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
        // One byte that is not plain turns the whole name to hex and drops the letters gathered so
        // far: 0x63640001 comes out as 0x63640001, not as 'cd' and something unprintable. The hex
        // has eight digits, leading zeros included.
        if (!plain) {
            static constexpr char DIGITS[] = "0123456789abcdef";
            std::string hex = "0x";
            for (int digit = 28; digit >= 0; digit -= 4) hex.push_back(DIGITS[name >> digit & 0xF]);
            return hex;
        }
        letters.push_back(c);
    }
    return letters + "'";
}

// Two lowercase digits a byte, the high half first, so 0x0A gives "0a" and a SHA-1 of 20 bytes
// gives 40 digits.
std::string hex_of(const uint8_t* bytes, size_t count) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < count; ++i) {
        hex.push_back(DIGITS[bytes[i] >> 4]);
        hex.push_back(DIGITS[bytes[i] & 0xF]);
    }
    return hex;
}

}  // namespace

Outcome<std::unique_ptr<ChdImage>, ChdError> ChdImage::open_image(const std::string& path,
                                                                 const host::FileOpener& files, int threads,
                                                                 const StartDecodeThread& start_thread) {
    // The chain starts with the image itself, so its length less one is the depth of the CHD being
    // loaded, and a parent that leads back to the image is found to be in it.
    std::vector<std::string> chain{path};
    auto loaded = load(path, files.open(path), files, chain);
    if (!loaded) return loaded.error();
    std::unique_ptr<ChdImage> image = std::move(loaded.value());
    image->threads_ = threads;
    image->start_thread_ = start_thread;
    // Made last, when the source has its map and its parents. Only the image opened gets a cache:
    // a parent's ChdImage lives just long enough to give up its HunkSource.
    image->cache_ = std::make_unique<HunkCache>(*image->source_, threads, start_thread);
    return Outcome<std::unique_ptr<ChdImage>, ChdError>(std::move(image));
}

// Loads one CHD and, through attach_parent, its parents. `chain` must already end with this CHD's
// path, as the depth is taken from its size: 0 for the image opened, 1 for its parent.
Outcome<std::unique_ptr<ChdImage>, ChdError> ChdImage::load(const std::string& path,
                                                           std::unique_ptr<host::ReadableFile> file,
                                                           const host::FileOpener& files,
                                                           std::vector<std::string>& chain) {
    std::unique_ptr<ChdImage> image(new ChdImage);
    HunkSource& source = *image->source_;
    source.path = files.shown(path);
    source.depth = chain.size() - 1;
    if (!file) return ChdError{ChdFault::unreadable};
    source.file = std::move(file);
    source.file_size = source.file->size();
    // read_map relies on the hunk count, codecs, map offset and has_parent_ that read_header sets,
    // so the order is fixed. The first step that fails ends the load.
    for (ChdStatus (ChdImage::*step)() : {&ChdImage::read_header, &ChdImage::read_map})
        if (const ChdStatus failed = (image.get()->*step)()) return *failed;
    // A parent's tracks are its child's concern: only its hunks are read.
    if (source.depth == 0)
        if (const ChdStatus failed = image->read_tracks()) return *failed;
    // Comes after read_map because check_parent_holds goes through the map, and after the tracks
    // so that an image without valid ones fails before any search for a parent.
    if (const ChdStatus failed = image->attach_parent(chain, files)) return *failed;
    return Outcome<std::unique_ptr<ChdImage>, ChdError>(std::move(image));
}

// The parent that the header names, found beside the image by its SHA-1,
// opened with its own parents and given to the image's hunks. A fault of the
// parent's own is named with the parent's path.
ChdStatus ChdImage::attach_parent(std::vector<std::string>& chain, const host::FileOpener& files) {
    // An empty ChdStatus means success, here and in the other steps.
    if (!has_parent_) return {};
    // The chain counts the image as well as its parents, so with 16 parents loaded it holds 17
    // paths and a 17th parent is refused.
    if (chain.size() > CHD_MAX_PARENTS) return ChdError{ChdFault::too_many_parents};
    ParentSearch found = find_parent_beside(chain, parent_sha1_, source_->hunk_bytes, files);
    if (found.path.empty()) {
        // The search found no usable path, but `in_chain` tells a parent that is already in the
        // chain from one that is not there at all.
        if (found.in_chain) return ChdError{ChdFault::parent_loop};
        return ChdError{ChdFault::parent_needed, 0, hex_of(parent_sha1_, CHD_SHA1_BYTES)};
    }
    // Pushed before the load, which takes its depth from the chain; a parent further up that names
    // this one again is then found as a loop.
    chain.push_back(found.path);
    auto parent = load(found.path, std::move(found.file), files, chain);
    if (!parent) {
        // A loop or a chain too long is the image's fault; the others are the parent's.
        ChdError failed = parent.error();
        // The deepest level sets the path and the levels above leave it alone. If A needs B and B
        // needs C, a fault of C's gets C's path while B is being loaded, and A passes it on
        // unchanged.
        const bool of_chain = failed.fault == ChdFault::parent_loop || failed.fault == ChdFault::too_many_parents;
        if (failed.parent_path.empty() && !of_chain) failed.parent_path = files.shown(found.path);
        return failed;
    }
    // Has to come before check_parent_holds, which measures the parent's hunks with this image's
    // hunk size.
    if (parent.value()->source_->hunk_bytes != source_->hunk_bytes)
        return ChdError{ChdFault::parent_hunk_size, 0, {}, files.shown(found.path)};
    if (const ChdStatus failed = check_parent_holds(*parent.value()->source_)) return failed;
    // Only the HunkSource is kept; the rest of the parent's ChdImage is destroyed on return.
    source_->parent = std::move(parent.value()->source_);
    return {};
}

// The parent's hunks, of the image's size, hold every hunk of the image that
// is the parent's: a whole parent hunk, or the end of one and the start of the next.
ChdStatus ChdImage::check_parent_holds(const HunkSource& parent) const {
    const uint32_t hunk_bytes = source_->hunk_bytes;
    // The parent's last hunk counts whole, even where its data end inside it.
    const uint64_t parent_bytes = uint64_t(parent.hunk_count) * hunk_bytes;
    for (uint32_t hunk = 0; hunk < source_->hunk_count; ++hunk) {
        const ChdMapEntry& entry = source_->map[hunk];
        // A parent entry's offset counts frames of 2448 bytes, not bytes or hunks. With hunks of 8
        // frames and a parent of 10 hunks (80 frames), offset 72 just fits, as 72 + 8 = 80, and 73
        // is past the end.
        if (entry.type == ChdHunkType::parent && entry.offset * CHD_FRAME_BYTES + hunk_bytes > parent_bytes)
            return ChdError{ChdFault::past_parent_end, hunk};
    }
    return {};
}


// Looks along the metadata chain for a tag that names another kind of CHD. Needs meta_offset_ set.
// An empty result means no such kind was recognised, not that the image is a valid CD.
std::optional<ChdFault> ChdImage::other_than_cd() const {
    uint64_t offset = meta_offset_;
    // The entry limit ends a chain that loops back on itself; here that is no error, since
    // read_tracks refuses such a chain later.
    for (uint32_t entries = 0; offset != 0 && entries < MAX_METADATA_ENTRIES; ++entries) {
        uint8_t header[METADATA_HEADER_BYTES];
        if (!source_->read_at(offset, header, sizeof header)) return std::nullopt;
        const auto name = static_cast<uint32_t>(chd_big_endian(header, 4));
        if (name == tag("GDDD")) return ChdFault::hard_disk;
        if (name == tag("DVD ")) return ChdFault::dvd;
        if (name == tag("CHT2") || name == tag("CHTR") || name == tag("CHCD") || name == tag("CHGT") ||
            name == tag("CHGD"))
            return std::nullopt;  // a disc of tracks, whatever else is wrong with it
        offset = chd_big_endian(&header[8], 8);
    }
    // Raw data (createraw) carries no metadata; metadata of another kind (a
    // laserdisc's AVAV) is left to the codec check, which names the codec.
    return meta_offset_ == 0 ? std::optional<ChdFault>(ChdFault::raw_data) : std::nullopt;
}

ChdStatus ChdImage::read_header() {
    HunkSource& source = *source_;
    uint8_t header[HEADER_BYTES];
    // The three checks are the signature, the header's own length and the format number; a file
    // too short for a header fails the same way.
    if (!source.read_at(0, header, sizeof header) || std::memcmp(header, "MComprHD", 8) != 0 ||
        chd_big_endian(&header[8], 4) != HEADER_BYTES || chd_big_endian(&header[12], 4) != 5)
        return ChdError{ChdFault::not_cd_v5};
    // A CHD of another kind than a CD (a hard disk, a DVD, raw data) has
    // sectors of another size or codecs of its own: named for what it is,
    // not for its codec.
    meta_offset_ = chd_big_endian(&header[48], 8);
    bool cd_codecs = true;
    for (int slot = 0; slot < 4; ++slot)
        cd_codecs = cd_codecs && is_cd_codec(static_cast<uint32_t>(chd_big_endian(&header[16 + 4 * slot], 4)));
    // The metadata are looked at only when the codecs or the unit size are not a CD's. Where they
    // name no other kind, the checks below still refuse the file, by its codec or as not_cd_v5.
    if (!cd_codecs || chd_big_endian(&header[60], 4) != CHD_FRAME_BYTES)
        if (const auto other = other_than_cd()) return ChdError{*other};
    compressed_ = false;
    bool slot_empty = false;
    for (int slot = 0; slot < 4; ++slot) {
        const auto name = static_cast<uint32_t>(chd_big_endian(&header[16 + 4 * slot], 4));
        // The slot number matters beyond this loop: map types 0 to 3 are indexes into `codecs`.
        source.codecs[slot] = codec_of(name);
        if (name != 0 && !chd_codec_available(source.codecs[slot]))
            return ChdError{ChdFault::unknown_codec, 0, {}, {}, codec_name(name)};
        // An empty slot may only be followed by empty ones: cdlz, 0, cdfl, 0 is refused. With all
        // four empty, compressed_ stays false and read_map expects the plain table of hunk
        // numbers.
        if (name != 0 && slot_empty) return ChdError{ChdFault::not_cd_v5};  // codecs fill the first slots
        slot_empty = slot_empty || name == 0;
        compressed_ = compressed_ || name != 0;
    }
    const uint64_t logical_bytes = source.logical_bytes = chd_big_endian(&header[32], 8);
    map_offset_ = chd_big_endian(&header[40], 8);
    meta_offset_ = chd_big_endian(&header[48], 8);
    const uint32_t hunk_bytes = source.hunk_bytes = static_cast<uint32_t>(chd_big_endian(&header[56], 4));
    const uint64_t unit_bytes = chd_big_endian(&header[60], 4);
    // These limits protect the arithmetic that follows: hunk_bytes is not zero when divided by, a
    // hunk is a whole number of frames, and the capped logical size keeps the frame and hunk
    // counts within 32 bits.
    if (unit_bytes != CHD_FRAME_BYTES || hunk_bytes == 0 || hunk_bytes % CHD_FRAME_BYTES != 0 ||
        hunk_bytes > CHD_MAX_HUNK_BYTES || logical_bytes > uint64_t(CHD_MAX_FRAMES) * CHD_FRAME_BYTES ||
        map_offset_ < HEADER_BYTES || map_offset_ >= source.file_size)
        return ChdError{ChdFault::not_cd_v5};
    std::memcpy(parent_sha1_, &header[CHD_PARENT_SHA1_AT], sizeof parent_sha1_);
    // Twenty zero bytes mean no parent; one byte that is not zero is enough to need one.
    has_parent_ = std::any_of(std::begin(parent_sha1_), std::end(parent_sha1_), [](uint8_t byte) { return byte != 0; });
    // The SHA-1 of the data alone (the hunks' `logical_bytes`), before the one
    // of the data and the metadata together and the parent's.
    std::memcpy(source.raw_sha1, &header[RAW_SHA1_AT], sizeof source.raw_sha1);
    // Frames round down and hunks round up, so a last hunk that is only partly used still counts.
    // With hunks of 8 frames (19584 bytes), 100 frames are 244800 bytes and take 13 hunks.
    frame_count_ = static_cast<uint32_t>(logical_bytes / CHD_FRAME_BYTES);
    source.hunk_count = static_cast<uint32_t>((logical_bytes + hunk_bytes - 1) / hunk_bytes);
    return {};
}

// Fills source.map with one entry per hunk from either form of map: a plain table of numbers, or
// the coded map that chd_decode_map expands.
ChdStatus ChdImage::read_map() {
    HunkSource& source = *source_;
    const uint32_t hunk_count = source.hunk_count, hunk_bytes = source.hunk_bytes;
    const ChdError bad_map{ChdFault::bad_map};
    if (!compressed_) {
        // An uncompressed CHD: a 4-byte hunk number per hunk, 0 for a hunk never
        // written, or with a parent, for the parent's hunk of the same number.
        std::vector<uint8_t> raw(size_t(hunk_count) * 4);
        if (!source.read_at(map_offset_, raw.data(), raw.size())) return bad_map;
        source.map.assign(hunk_count, ChdMapEntry{});
        for (uint32_t hunk = 0; hunk < hunk_count; ++hunk) {
            // A number counts in hunks from the start of the file: with hunks of 19584 bytes, 3
            // means byte 58752. A parent entry is in frames instead, to match chd_decode_map, so
            // hunk 5 of 8 frames refers to frame 40 of the parent.
            const uint64_t number = chd_big_endian(&raw[size_t(hunk) * 4], 4);
            if (number != 0)
                source.map[hunk] = {number * hunk_bytes, hunk_bytes, 0, ChdHunkType::uncompressed, false};
            else if (has_parent_)
                source.map[hunk] = {uint64_t(hunk) * hunk_bytes / CHD_FRAME_BYTES, 0, 0, ChdHunkType::parent, false};
            else
                source.map[hunk] = {0, hunk_bytes, 0, ChdHunkType::zero, false};
        }
        return {};
    }
    uint8_t header[MAP_HEADER_BYTES];
    if (!source.read_at(map_offset_, header, sizeof header)) return bad_map;
    // chdman codes a hunk in at most 6 bytes (its buffer for the map is that big).
    const uint64_t map_bytes = chd_big_endian(header, 4);
    // Checked before the allocation, so that a wild size cannot ask for a huge buffer. For 13
    // hunks the limit is 13 * 6 + 64 = 142 bytes.
    if (map_bytes > source.file_size - map_offset_ - MAP_HEADER_BYTES || map_bytes > uint64_t(hunk_count) * 6 + 64)
        return bad_map;
    // The header is read a second time because chd_decode_map wants it in front of the coded
    // bytes.
    std::vector<uint8_t> map(MAP_HEADER_BYTES + static_cast<size_t>(map_bytes));
    if (!source.read_at(map_offset_, map.data(), map.size()) ||
        !chd_decode_map(map, hunk_count, hunk_bytes, source.map))
        return bad_map;
    // chd_decode_map knows neither the codec slots nor the parent, so an entry that uses an empty
    // slot, or a parent the header does not name, is caught here rather than when its hunk is
    // read.
    for (const ChdMapEntry& entry : source.map)
        if ((entry.type <= ChdHunkType::codec3 && source.codecs[static_cast<int>(entry.type)] == ChdCodec::none) ||
            (entry.type == ChdHunkType::parent && !has_parent_))
            return bad_map;
    return {};
}

namespace {

// "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:14255 PREGAP:0 PGTYPE:MODE1 ..."
// as key and value pairs; false for text of another form.
bool split_fields(std::string_view text, std::vector<std::pair<std::string_view, std::string_view>>& fields) {
    // The text may carry a terminating NUL within its length; what follows the first one is
    // ignored.
    const size_t end = text.find('\0');
    if (end != std::string_view::npos) text = text.substr(0, end);
    while (!text.empty()) {
        const size_t space = text.find(' ');
        const std::string_view field = text.substr(0, space);
        const size_t colon = field.find(':');
        // Two spaces in a row make an empty field, which has no colon and fails here. A value may
        // be empty, a key may not.
        if (colon == std::string_view::npos || colon == 0) return false;
        // The views point into the caller's text, which must outlive `fields`.
        fields.emplace_back(field.substr(0, colon), field.substr(colon + 1));
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    }
    return true;
}

bool parse_number(std::string_view text, uint32_t limit, uint32_t& value) {
    // Nine digits reach at most 999,999,999, so the sum below cannot overflow 32 bits. Signs and
    // spaces are refused too.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    // `value` has been written even when the limit makes the result false, so callers must not use
    // it then.
    return value <= limit;
}

bool parse_track_type(std::string_view name, ChdTrackType& type) {
    static constexpr std::pair<std::string_view, ChdTrackType> NAMES[] = {
        {"AUDIO", ChdTrackType::audio},
        {"MODE1", ChdTrackType::mode1},
        {"MODE1_RAW", ChdTrackType::mode1_raw},
        {"MODE2", ChdTrackType::mode2},
        {"MODE2_FORM1", ChdTrackType::mode2_form1},
        {"MODE2_FORM2", ChdTrackType::mode2_form2},
        {"MODE2_FORM_MIX", ChdTrackType::mode2_form_mix},
        {"MODE2_RAW", ChdTrackType::mode2_raw},
    };
    // The match is exact and case-sensitive; for a name not in the table `type` is left as it was.
    for (const auto& [text, value] : NAMES)
        if (name == text) {
            type = value;
            return true;
        }
    return false;
}

// One track's CHT2 (or older CHTR) text. The frame positions are set later.
bool parse_track(std::string_view text, bool version2, ChdTrack& track) {
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    if (!split_fields(text, fields)) return false;
    const char* const keys_v2[] = {"TRACK", "TYPE", "SUBTYPE", "FRAMES", "PREGAP", "PGTYPE", "PGSUB", "POSTGAP"};
    // A CHTR text has only the first four keys. Their number and order must match exactly, which
    // lets the code below pick values by index.
    const size_t key_count = version2 ? 8 : 4;
    if (fields.size() != key_count) return false;
    for (size_t i = 0; i < key_count; ++i)
        if (fields[i].first != keys_v2[i]) return false;
    uint32_t number = 0, postgap = 0;
    track = ChdTrack{};
    // Track 0 is refused here; gaps and duplicates show only when read_tracks has all the tracks.
    if (!parse_number(fields[0].second, MAX_TRACKS, number) || number == 0 ||
        !parse_track_type(fields[1].second, track.type) ||
        !parse_number(fields[3].second, CHD_MAX_FRAMES, track.frames))
        return false;
    const std::string_view subtype = fields[2].second;
    if (subtype != "NONE" && subtype != "RW" && subtype != "RW_RAW") return false;
    track.number = static_cast<int>(number);
    track.has_subcode = subtype != "NONE";
    if (version2) {
        if (!parse_number(fields[4].second, CHD_MAX_FRAMES, track.pregap) ||
            !parse_number(fields[7].second, CHD_MAX_FRAMES, postgap))
            return false;
        // A PGTYPE that starts with V, such as VAUDIO, marks a pregap whose frames are in the CHD
        // and counted in FRAMES, so it cannot be longer than the track. The postgap is checked as
        // a number but not kept.
        track.pregap_stored = !fields[5].second.empty() && fields[5].second[0] == 'V';
        if (track.pregap_stored && track.pregap > track.frames) return false;
    }
    return true;
}

}  // namespace

ChdStatus ChdImage::read_tracks() {
    const ChdError bad_metadata{ChdFault::bad_metadata};
    uint64_t offset = meta_offset_;
    for (uint32_t entries = 0; offset != 0; ++entries) {
        uint8_t header[METADATA_HEADER_BYTES];
        // Unlike in other_than_cd, a chain that is too long or cannot be read is an error, as
        // tracks could be missing from it.
        if (entries == MAX_METADATA_ENTRIES || !source_->read_at(offset, header, sizeof header)) return bad_metadata;
        const auto name = static_cast<uint32_t>(chd_big_endian(header, 4));
        // The length has three bytes, after the one at offset 4 that is not part of it.
        const auto length = static_cast<uint32_t>(chd_big_endian(&header[5], 3));
        if (name == tag("CHT2") || name == tag("CHTR")) {
            // The length is checked first because the text goes into a fixed buffer of
            // MAX_TRACK_METADATA bytes.
            if (length > MAX_TRACK_METADATA || tracks_.size() == MAX_TRACKS) return bad_metadata;
            char text[MAX_TRACK_METADATA];
            ChdTrack track;
            if (!source_->read_at(offset + METADATA_HEADER_BYTES, reinterpret_cast<uint8_t*>(text), length) ||
                !parse_track(std::string_view(text, length), name == tag("CHT2"), track))
                return bad_metadata;
            tracks_.push_back(track);
        }
        offset = chd_big_endian(&header[8], 8);
    }
    // Tracks 1 to N, each padded to a multiple of 4 frames, inside the CHD.
    std::sort(tracks_.begin(), tracks_.end(), [](const ChdTrack& a, const ChdTrack& b) { return a.number < b.number; });
    uint64_t first_frame = 0;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        ChdTrack& track = tracks_[i];
        if (track.number != static_cast<int>(i + 1) || first_frame + track.frames > frame_count_) return bad_metadata;
        track.first_frame = static_cast<uint32_t>(first_frame);
        // `first_frame` is where the track's stored frames begin, `start_frame` where its content
        // begins after a stored pregap: with first_frame 14256 and a stored pregap of 150, it is
        // 14406. A pregap that is not stored moves nothing.
        track.start_frame = track.first_frame + (track.pregap_stored ? track.pregap : 0);
        // Rounds up to the next multiple of 4, so after a first track of 14255 frames the second
        // begins at 14256. The sum is kept in 64 bits so that it cannot wrap before the check
        // against frame_count_.
        first_frame += (uint64_t(track.frames) + 3) / 4 * 4;
    }
    if (tracks_.empty()) return bad_metadata;
    return {};
}


// Writes the 2352 bytes of the sector without the subcode, so `out` must have room for that many.
// `frame` counts the CHD's frames, padding between tracks included.
ChdStatus ChdImage::read_frame(uint32_t frame, uint8_t* out) {
    if (frame >= frame_count_) return ChdError{ChdFault::frame_past_end};
    const uint32_t frames_per_hunk = source_->hunk_bytes / CHD_FRAME_BYTES;
    // Hunks are decoded ahead only within the track read: what follows it
    // (the audio after a data track) is not its data, and no read needs it.
    uint32_t track_end = frame_count_;
    for (const ChdTrack& track : tracks_)
        if (frame >= track.first_frame && frame - track.first_frame < track.frames) {
            track_end = track.first_frame + track.frames;
            break;
        }
    // The first hunk not to decode ahead, rounded up so that a hunk holding the track's last
    // frames is still included: for a track that ends at frame 14255 and hunks of 8 frames, 1782.
    const uint32_t ahead_end = (track_end + frames_per_hunk - 1) / frames_per_hunk;
    // With hunks of 8 frames, frame 1003 is in hunk 125, 3 * 2448 = 7344 bytes into it.
    return cache_->copy(frame / frames_per_hunk, frame % frames_per_hunk * CHD_FRAME_BYTES, CHD_SECTOR_BYTES, out,
                        ahead_end);
}

// Checks the image's hunks first, then each parent's in turn, and stops at the first source that
// fails. Progress runs over the hunks of all of them together, so the total is summed beforehand;
// an empty `progress` is allowed.
ChdStatus ChdImage::check_data(const Progress& progress) {
    uint64_t total = 0, checked = 0;
    for (const HunkSource* source = source_.get(); source != nullptr; source = source->parent.get())
        total += source->hunk_count;
    if (progress) progress(0, total);
    const HunkChecked one_more = [&] {
        ++checked;
        if (progress) progress(checked, total);
    };
    for (const HunkSource* source = source_.get(); source != nullptr; source = source->parent.get()) {
        ChdStatus failed = check_every_hunk(*source, threads_, start_thread_, one_more);
        if (!failed) continue;
        // The image itself has depth 0 and its faults carry no path, which chd_error_text takes to
        // mean the image opened.
        if (source->depth > 0 && failed->parent_path.empty()) failed->parent_path = source->path;
        return failed;
    }
    return {};
}

// The number of workers the cache reports, not the `threads_` asked for at opening.
size_t ChdImage::decode_threads() const { return cache_->workers(); }
