/*
 * Tells which form of disc image a file has, from its extension and its first and last bytes, by
 * walking one constant table. The bytes are gathered once into FirstBytes, and the lookups that
 * take them try the rows from the top and return the first match, so row order decides when two
 * probes pass. The lookups differ in the rows they consider: role and built_in count when a reader
 * is chosen, advice when words for a message are. The row pointers they return lead into static
 * storage, so they stay valid for the whole run and must not be freed.
 */
#include "disc/rip/image_forms.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/host_files.h"
#include "host/host_path.h"

namespace {

#ifdef KADRIX_HAVE_CHD
constexpr bool CHD_BUILT_IN = true;
#else
constexpr bool CHD_BUILT_IN = false;
#endif
#ifdef KADRIX_HAVE_ARCHIVES
// Without the macro the archive rows stay in the table with built_in false, so such a file can
// still be named in a message, but file_form no longer picks one by its bytes.
constexpr bool ARCHIVES_BUILT_IN = true;
#else
constexpr bool ARCHIVES_BUILT_IN = false;
#endif

// compare clamps its range to the string's end, so a head shorter than the magic is unequal and
// needs no length check. A magic passed as a plain literal ends at its first NUL.
bool starts_with(const std::string& bytes, std::string_view magic) { return bytes.compare(0, magic.size(), magic) == 0; }

bool is_chd(const FirstBytes& bytes) { return starts_with(bytes.head, "MComprHD"); }
// A zip, or the first part of a split one, which begins with the split marker.
bool is_zip(const FirstBytes& bytes) {
    // The second signature is the end record, which comes first in an archive without members.
    return starts_with(bytes.head, "PK\x03\x04") || starts_with(bytes.head, "PK\x05\x06") ||
           starts_with(bytes.head, "PK\x07\x08");
}
bool is_7z(const FirstBytes& bytes) { return starts_with(bytes.head, "7z\xBC\xAF\x27\x1C"); }
bool is_gzip(const FirstBytes& bytes) { return starts_with(bytes.head, "\x1F\x8B"); }
// The length keeps the final NUL in the magic. Without it, text that merely begins with "ECM"
// would pass.
bool is_ecm(const FirstBytes& bytes) { return starts_with(bytes.head, std::string_view("ECM\0", 4)); }
// RAR 4 ("Rar!\x1A\x07\x00") and RAR 5 ("Rar!\x1A\x07\x01\x00").
bool is_rar(const FirstBytes& bytes) { return starts_with(bytes.head, "Rar!\x1A\x07"); }
// A POSIX or GNU tar says "ustar" in its first header.
bool is_tar(const FirstBytes& bytes) { return bytes.head.size() >= 262 && bytes.head.compare(257, 5, "ustar") == 0; }
// The literal is split because a hex escape takes in every hex digit that follows, here the 7. The
// length keeps the final NUL.
bool is_xz(const FirstBytes& bytes) { return starts_with(bytes.head, std::string_view("\xFD" "7zXZ\0", 6)); }
bool is_bzip2(const FirstBytes& bytes) {
    // The fourth byte is the block size digit, so "BZh9" passes and "BZh0" does not; the size is
    // tested before that byte is read.
    return starts_with(bytes.head, "BZh") && bytes.head.size() > 3 && bytes.head[3] >= '1' && bytes.head[3] <= '9';
}
bool is_zstd(const FirstBytes& bytes) { return starts_with(bytes.head, "\x28\xB5\x2F\xFD"); }
// DiscJuggler writes no magic at the start; the last 8 bytes hold its version
// word (0x80000004 to 0x80000006, little-endian) and the offset of its header.
bool is_discjuggler(const FirstBytes& bytes) {
    if (bytes.tail.size() < FirstBytes::TAIL_BYTES) return false;
    uint32_t version = 0;
    // Goes from the highest byte down: 05 00 00 80 builds 0x80, 0x8000, 0x800000, then 0x80000005.
    // The cast matters where char is signed, since 0x80 would otherwise extend to ones in all the
    // upper bits.
    for (int i = 3; i >= 0; --i) version = version << 8 | static_cast<uint8_t>(bytes.tail[static_cast<size_t>(i)]);
    return version >= 0x80000004 && version <= 0x80000006;
}
bool is_ultraiso(const FirstBytes& bytes) { return starts_with(bytes.head, "IsZ!"); }
bool is_blindwrite(const FirstBytes& bytes) { return starts_with(bytes.head, "BWT5 STREAM SIGN"); }
bool is_poweriso(const FirstBytes& bytes) { return starts_with(bytes.head, "DAA"); }

// Extensions are compared exactly with a lowered one, so an entry with a capital or without its
// dot would never match. The rows hold spans over these arrays, which must therefore outlive the
// table.
constexpr const char* CUE[] = {".cue"};
constexpr const char* TOC[] = {".toc"};
constexpr const char* CCD[] = {".ccd"};
constexpr const char* MDS[] = {".mds"};
constexpr const char* ISO[] = {".iso"};
constexpr const char* CHD[] = {".chd"};
constexpr const char* NRG[] = {".nrg"};
constexpr const char* TRACK[] = {".bin", ".img"};
constexpr const char* MDF[] = {".mdf"};
constexpr const char* M3U[] = {".m3u"};
constexpr const char* CDI[] = {".cdi"};
constexpr const char* ISZ[] = {".isz"};
constexpr const char* ECM[] = {".ecm"};
constexpr const char* SEVEN_ZIP[] = {".7z"};
constexpr const char* ZIP[] = {".zip"};
constexpr const char* GZIP[] = {".gz", ".tgz"};
constexpr const char* BLINDWRITE[] = {".b6t", ".b5t"};
constexpr const char* MDX[] = {".mdx"};
constexpr const char* DAA[] = {".daa"};
constexpr const char* RAR[] = {".rar"};
constexpr const char* TAR[] = {".tar"};
constexpr const char* XZ[] = {".xz", ".txz"};
constexpr const char* BZIP2[] = {".bz2", ".tbz2"};
constexpr const char* ZSTD[] = {".zst", ".tzst"};

// Advice also steers the lookups: worded_form considers the rows that have it, form_by_bytes_alone
// those that have none. Giving a row advice moves it from one to the other.
constexpr const char* CONVERT = "convert it to cue/bin or CHD";
constexpr const char* UNPACK = "unpack it first";

using enum FormRole;
using Reader = ImageReader;

// Probes are tried in this order: the forms named with words of their own
// by their bytes in the order that a file is most likely one of them.
constexpr ImageForm IMAGE_FORMS[] = {
    // name, extensions, probe, role, reader, built in, described, advice, packs one file
    {"cue sheet", CUE, nullptr, sheet, Reader::cue_sheet, true, nullptr, nullptr, false},
    {"cdrdao TOC", TOC, nullptr, sheet, Reader::toc_sheet, true, nullptr, nullptr, false},
    {"CloneCD", CCD, nullptr, sheet, Reader::clonecd_sheet, true, nullptr, nullptr, false},
    {"Alcohol", MDS, nullptr, sheet, Reader::alcohol_sheet, true, nullptr, nullptr, false},
    {"ISO 9660", ISO, nullptr, alone, Reader::raw_track, true, nullptr, nullptr, false},
    {"CHD", CHD, is_chd, alone, Reader::chd, CHD_BUILT_IN, "a CHD image (give it the extension .chd)", nullptr, false},
    {"Nero", NRG, nullptr, alone, Reader::nero, true, nullptr, nullptr, false},
    {"raw track", TRACK, nullptr, track, Reader::raw_track, true, nullptr, nullptr, false},
    {"Alcohol", MDF, nullptr, track, Reader::raw_track, true, nullptr, nullptr, false},  // an .mdf given without its .mds
    {"playlist", M3U, nullptr, FormRole::playlist, Reader::playlist, true, nullptr, nullptr, false},
    {"DiscJuggler", CDI, is_discjuggler, refused, Reader::raw_track, true, "a DiscJuggler image", CONVERT, false},
    {"UltraISO", ISZ, is_ultraiso, refused, Reader::raw_track, true, "an UltraISO compressed image",
     "convert it to ISO with UltraISO first", false},
    {"ECM", ECM, is_ecm, archive, Reader::ecm, ARCHIVES_BUILT_IN, "ECM-packed", "unpack it first with ecm2bin", true},
    {"7-Zip archive", SEVEN_ZIP, is_7z, archive, Reader::seven_zip, ARCHIVES_BUILT_IN, "a 7-Zip archive", UNPACK, true},
    {"ZIP archive", ZIP, is_zip, archive, Reader::zip, ARCHIVES_BUILT_IN, "a ZIP archive", UNPACK, true},
    {"gzip", GZIP, is_gzip, archive, Reader::gzip, ARCHIVES_BUILT_IN, "gzip-compressed", UNPACK, true},
    {"BlindWrite", BLINDWRITE, is_blindwrite, refused, Reader::raw_track, true, "a BlindWrite image", CONVERT, false},
    {"Alcohol MDX", MDX, nullptr, refused, Reader::raw_track, true, "an Alcohol MDX image",
     "convert it to MDS/MDF, cue/bin or CHD", false},
    {"PowerISO", DAA, is_poweriso, refused, Reader::raw_track, true, "a PowerISO image", "convert it to ISO with PowerISO first",
     false},
    {"RAR archive", RAR, is_rar, archive, Reader::rar, ARCHIVES_BUILT_IN, "a RAR archive", nullptr, false},
    {"xz", XZ, is_xz, archive, Reader::xz, ARCHIVES_BUILT_IN, "an xz stream", nullptr, false},
    {"tar archive", TAR, is_tar, archive, Reader::tar, ARCHIVES_BUILT_IN, "a tar archive", nullptr, false},
    {"bzip2", BZIP2, is_bzip2, archive, Reader::bzip2, ARCHIVES_BUILT_IN, "a bzip2 stream", nullptr, false},
    {"zstd", ZSTD, is_zstd, archive, Reader::zstd, ARCHIVES_BUILT_IN, "a zstd stream", nullptr, false},
};

bool has_extension(const ImageForm& form, const std::string& extension) {
    return std::any_of(form.extensions.begin(), form.extensions.end(),
                       [&](const char* own) { return extension == own; });
}

bool passes_probe(const ImageForm& form, const FirstBytes& bytes) { return form.probe != nullptr && form.probe(bytes); }

}  // namespace

// A failed read of the head gives nothing, while a failed read of the tail just leaves it empty,
// which costs only the probe that looks there. In a file of 100 bytes the head is all 100 and the
// tail repeats the last 8.
std::optional<FirstBytes> first_bytes(const host::ReadableFile& file) {
    FirstBytes bytes;
    // The minimum is taken in 64 bits before narrowing, so a huge file's size cannot be cut short
    // where size_t is smaller.
    bytes.head.resize(static_cast<size_t>(std::min<uint64_t>(file.size(), FirstBytes::HEAD_BYTES)));
    if (!file.read_at(0, reinterpret_cast<uint8_t*>(bytes.head.data()), bytes.head.size())) return std::nullopt;
    // Keeps the offset below from wrapping under zero; a file of exactly 8 bytes is read from 0.
    if (file.size() >= FirstBytes::TAIL_BYTES) {
        bytes.tail.resize(FirstBytes::TAIL_BYTES);
        if (!file.read_at(file.size() - FirstBytes::TAIL_BYTES, reinterpret_cast<uint8_t*>(bytes.tail.data()),
                          bytes.tail.size()))
            bytes.tail.clear();
    }
    return bytes;
}

std::optional<FirstBytes> first_bytes_of(const std::string& path) {
    const std::unique_ptr<host::ReadableFile> file = host::host_files().open(path);
    if (file == nullptr) return std::nullopt;
    return first_bytes(*file);
}

std::span<const ImageForm> image_forms() { return IMAGE_FORMS; }

// The row may be a refused form or one with built_in false; callers that mean to open the file
// must look at both.
const ImageForm* named_form(const std::string& path) {
    const std::string extension = lower_extension(path);
    for (const ImageForm& form : IMAGE_FORMS)
        if (has_extension(form, extension)) return &form;
    return nullptr;
}

const ImageForm* file_form(const std::string& path, const FirstBytes& bytes) {
    const ImageForm* named = named_form(path);
    // A file read by its content (a track, an ISO, a refused form tried as a
    // raw track) may be an archive under another name.
    if (named != nullptr && named->reader != ImageReader::raw_track) return named;
    // A "Game.bin" with zip bytes gets the ZIP row here. A CHD under that name stays a raw track,
    // as its role is not archive.
    for (const ImageForm& form : IMAGE_FORMS)
        if (form.role == FormRole::archive && form.built_in && passes_probe(form, bytes)) return &form;
    return named;
}

bool is_given_as_disc(const ImageForm& form) { return form.role != FormRole::track && form.role != FormRole::refused; }

// Bytes outrank the name: a "Game.cdi" that begins as a 7-Zip archive gets the 7-Zip row. The
// second pass is the only way to a row without a probe, such as MDX.
const ImageForm* worded_form(const std::string& path, const FirstBytes& bytes) {
    for (const ImageForm& form : IMAGE_FORMS)
        if (form.advice != nullptr && passes_probe(form, bytes)) return &form;
    const std::string extension = lower_extension(path);
    for (const ImageForm& form : IMAGE_FORMS)
        if (form.advice != nullptr && has_extension(form, extension)) return &form;
    return nullptr;
}

const ImageForm* form_by_bytes_alone(const FirstBytes& bytes) {
    for (const ImageForm& form : IMAGE_FORMS)
        if (form.advice == nullptr && passes_probe(form, bytes)) return &form;
    return nullptr;
}

// Sorting makes the answer independent of the listing order. With Game.bin and Game.cue, the first
// is passed over as a track and Game.cue is returned, without the folder.
std::string disc_image_in_folder(const std::string& folder) {
    std::vector<std::string> names = host::folder_names(folder);
    std::sort(names.begin(), names.end());
    // The empty test must come first, since back() needs a character.
    const std::string inside = folder.empty() || host::is_folder_separator(folder.back()) ? folder : folder + "/";
    for (const std::string& name : names) {
        const ImageForm* form = named_form(name);
        // The kind is asked only for names that qualify, and it rules out a subfolder called
        // "Game.iso".
        if (form != nullptr && is_given_as_disc(*form) && file_kind(inside + name) == FileKind::regular) return name;
    }
    return "";
}
