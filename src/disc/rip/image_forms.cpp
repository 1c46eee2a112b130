#include "disc/rip/image_forms.h"

#include <algorithm>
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
constexpr bool ARCHIVES_BUILT_IN = true;
#else
constexpr bool ARCHIVES_BUILT_IN = false;
#endif

constexpr ImageForm IMAGE_FORMS[] = {
    {".cue", "cue sheet", ImageReader::cue_sheet, true},
    {".ccd", "CloneCD", ImageReader::clonecd_sheet, true},
    {".mds", "Alcohol", ImageReader::alcohol_sheet, true},
    {".mdf", "Alcohol", ImageReader::raw_track, true},  // an Alcohol image given without its .mds
    {".img", "raw track", ImageReader::raw_track, true},
    {".bin", "raw track", ImageReader::raw_track, true},
    {".iso", "ISO 9660", ImageReader::raw_track, true},
    {".chd", "CHD", ImageReader::chd, CHD_BUILT_IN},
    {".nrg", "Nero", ImageReader::nero, true},
    {".toc", "cdrdao TOC", ImageReader::toc_sheet, true},
    {".m3u", "playlist", ImageReader::playlist, true},
    {".zip", "ZIP archive", ImageReader::packed, ARCHIVES_BUILT_IN},
    {".7z", "7-Zip archive", ImageReader::packed, ARCHIVES_BUILT_IN},
    {".gz", "gzip", ImageReader::packed, ARCHIVES_BUILT_IN},
    {".rar", "RAR archive", ImageReader::packed, ARCHIVES_BUILT_IN},
    {".ecm", "ECM", ImageReader::packed, ARCHIVES_BUILT_IN},
    {".tar", "tar archive", ImageReader::packed, ARCHIVES_BUILT_IN},
    {".tgz", "gzip", ImageReader::packed, ARCHIVES_BUILT_IN},
    {".xz", "xz", ImageReader::packed, ARCHIVES_BUILT_IN},
    {".txz", "xz", ImageReader::packed, ARCHIVES_BUILT_IN},
    {".bz2", "bzip2", ImageReader::packed, ARCHIVES_BUILT_IN},
    {".tbz2", "bzip2", ImageReader::packed, ARCHIVES_BUILT_IN},
    {".zst", "zstd", ImageReader::packed, ARCHIVES_BUILT_IN},
    {".tzst", "zstd", ImageReader::packed, ARCHIVES_BUILT_IN},
};

}  // namespace

std::span<const ImageForm> image_forms() { return IMAGE_FORMS; }

const ImageForm* image_form(const std::string& path) {
    const std::string extension = lower_extension(path);
    for (const ImageForm& form : IMAGE_FORMS)
        if (extension == form.extension) return &form;
    return nullptr;
}

bool is_sheet(ImageReader reader) {
    switch (reader) {
        case ImageReader::cue_sheet:
        case ImageReader::toc_sheet:
        case ImageReader::clonecd_sheet:
        case ImageReader::alcohol_sheet: return true;
        case ImageReader::raw_track:
        case ImageReader::chd:
        case ImageReader::nero:
        case ImageReader::playlist:
        case ImageReader::packed: return false;
    }
    return false;
}

namespace {

// A form that a user gives as the disc: no data file that a sheet names.
bool is_given_alone(const ImageForm& form) {
    return form.reader != ImageReader::raw_track || std::string(form.extension) == ".iso";
}

}  // namespace

std::string disc_image_in_folder(const std::string& folder) {
    std::vector<std::string> names = host::folder_names(folder);
    std::sort(names.begin(), names.end());
    const std::string inside = folder.empty() || host::is_folder_separator(folder.back()) ? folder : folder + "/";
    for (const std::string& name : names) {
        const ImageForm* form = image_form(name);
        if (form != nullptr && is_given_alone(*form) && file_kind(inside + name) == FileKind::regular) return name;
    }
    return "";
}
