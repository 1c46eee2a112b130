#include "disc/rip/unread_forms.h"

#include <algorithm>
#include <string_view>

#include "host/host_files.h"
#include "host/host_path.h"

namespace {

bool starts_with(const std::string& bytes, std::string_view magic) { return bytes.compare(0, magic.size(), magic) == 0; }

// DiscJuggler writes no magic at the start; the last 8 bytes hold its version
// word (0x80000004 to 0x80000006, little-endian) and the offset of its header.
bool is_discjuggler(const FileEnds& ends) {
    if (ends.tail.size() < FileEnds::TAIL_BYTES) return false;
    uint32_t version = 0;
    for (int i = 3; i >= 0; --i) version = version << 8 | static_cast<uint8_t>(ends.tail[static_cast<size_t>(i)]);
    return version >= 0x80000004 && version <= 0x80000006;
}
bool is_ultraiso(const FileEnds& ends) { return starts_with(ends.head, "IsZ!"); }
bool is_ecm(const FileEnds& ends) { return starts_with(ends.head, std::string_view("ECM\0", 4)); }
bool is_7z(const FileEnds& ends) { return starts_with(ends.head, "7z\xBC\xAF\x27\x1C"); }
bool is_zip(const FileEnds& ends) { return starts_with(ends.head, "PK\x03\x04"); }
bool is_gzip(const FileEnds& ends) { return starts_with(ends.head, "\x1F\x8B"); }
bool is_blindwrite(const FileEnds& ends) { return starts_with(ends.head, "BWT5 STREAM SIGN"); }
bool is_poweriso(const FileEnds& ends) { return starts_with(ends.head, "DAA"); }
// Known by its extension alone: no bytes of its own are checked.
bool no_magic(const FileEnds&) { return false; }

constexpr const char* CONVERT = "convert it to cue/bin or CHD";
constexpr const char* UNPACK = "unpack it first";

constexpr UnreadForm UNREAD_FORMS[] = {
    {".cdi", is_discjuggler, "a DiscJuggler image", CONVERT, false},
    {".isz", is_ultraiso, "an UltraISO compressed image", "convert it to ISO with UltraISO first", false},
    {".ecm", is_ecm, "ECM-packed", "unpack it first with ecm2bin", true},
    {".7z", is_7z, "a 7-Zip archive", UNPACK, true},
    {".zip", is_zip, "a ZIP archive", UNPACK, true},
    {".gz", is_gzip, "gzip-compressed", UNPACK, true},
    {".b6t", is_blindwrite, "a BlindWrite image", CONVERT, false},
    {".b5t", is_blindwrite, "a BlindWrite image", CONVERT, false},
    {".mdx", no_magic, "an Alcohol MDX image", "convert it to MDS/MDF, cue/bin or CHD", false},
    {".daa", is_poweriso, "a PowerISO image", "convert it to ISO with PowerISO first", false},
};

}  // namespace

std::span<const UnreadForm> unread_forms() { return UNREAD_FORMS; }

std::optional<FileEnds> file_ends(const host::ReadableFile& file) {
    const uint64_t size = file.size();
    FileEnds ends;
    ends.head.resize(static_cast<size_t>(std::min<uint64_t>(FileEnds::HEAD_BYTES, size)));
    if (!file.read_at(0, reinterpret_cast<uint8_t*>(ends.head.data()), ends.head.size())) return std::nullopt;
    if (size >= FileEnds::TAIL_BYTES) {
        ends.tail.resize(FileEnds::TAIL_BYTES);
        if (!file.read_at(size - FileEnds::TAIL_BYTES, reinterpret_cast<uint8_t*>(ends.tail.data()), ends.tail.size()))
            ends.tail.clear();
    }
    return ends;
}

const UnreadForm* unread_form(const std::string& path, const FileEnds& ends) {
    for (const UnreadForm& form : UNREAD_FORMS)
        if (form.has_bytes(ends)) return &form;
    const std::string extension = lower_extension(path);
    for (const UnreadForm& form : UNREAD_FORMS)
        if (extension == form.extension) return &form;
    return nullptr;
}

std::string unread_form_text(const std::string& path, const UnreadForm& form) {
    return path + " is " + form.name + ", which is not read; " + form.advice;
}

namespace {

// Forms that are no disc image, known by their first bytes, for what a file
// that fits no frame layout is instead.
struct OtherForm {
    size_t at;
    std::string_view magic;
    const char* name;  // to follow "its first bytes are those of "
};

constexpr OtherForm OTHER_FORMS[] = {
    {0, "Rar!\x1A\x07", "a RAR archive"},
    {0, std::string_view("\xFD" "7zXZ\0", 6), "an xz stream"},
    {257, "ustar", "a tar archive"},
    {0, "BZh", "a bzip2 stream"},
    {0, "\x28\xB5\x2F\xFD", "a zstd stream"},
    {0, "\x04\x22\x4D\x18", "an LZ4 frame"},
    {0, "MSCF", "a Cabinet archive"},
    {0, "MComprHD", "a CHD image (give it the extension .chd)"},
    {0, "%PDF", "a PDF document"},
    {0, "\x89PNG", "a PNG picture"},
    {0, "\xFF\xD8\xFF", "a JPEG picture"},
    {0, "MZ", "a Windows program"},
    {0, "\x7F" "ELF", "an ELF program"},
};

}  // namespace

std::string first_bytes_text(const FileEnds& ends) {
    if (ends.head.empty()) return "it is empty";
    for (const OtherForm& form : OTHER_FORMS)
        if (form.at < ends.head.size() && ends.head.compare(form.at, form.magic.size(), form.magic) == 0)
            return std::string("its first bytes are those of ") + form.name;
    static constexpr char DIGITS[] = "0123456789abcdef";
    constexpr size_t SHOWN = 8;
    std::string shown;
    for (size_t i = 0; i < std::min(SHOWN, ends.head.size()); ++i) {
        const auto byte = static_cast<uint8_t>(ends.head[i]);
        if (i != 0) shown += ' ';
        shown += DIGITS[byte >> 4];
        shown += DIGITS[byte & 0xF];
    }
    return "its first bytes are " + shown + (ends.head.size() > SHOWN ? " ..." : "") + ", of no form known here";
}


std::optional<std::string> packed_copy_beside(const std::string& missing, const host::FileOpener& files) {
    for (const UnreadForm& form : UNREAD_FORMS) {
        if (!form.packs_one_file) continue;
        const std::string packed = missing + form.extension;
        const std::unique_ptr<host::ReadableFile> file = files.open(packed);
        if (!file) continue;
        const auto ends = file_ends(*file);
        if (!ends || !form.has_bytes(*ends)) continue;
        return unread_form_text(packed.substr(folder_of(packed).size()) + " beside it", form);
    }
    return std::nullopt;
}
