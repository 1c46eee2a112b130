#include "disc/rip/rip.h"

#include "disc/rip/alcohol.h"
#include "disc/rip/clonecd.h"
#include "disc/rip/cue_sheet.h"
#include "disc/rip/nero.h"
#include "disc/rip/raw_layout.h"
#include "disc/rip/toc_sheet.h"
#include "host/host_files.h"

namespace {

// The file name without its folder and extension: "disc/Game.ccd" -> "Game".
std::string own_stem(const std::string& path) { return without_extension(path).substr(folder_of(path).size()); }

bool is_sheet(const std::string& extension) {
    return extension == ".cue" || extension == ".toc" || extension == ".ccd" || extension == ".mds";
}

}  // namespace

bool is_rip_file(const std::string& path) {
    const std::string extension = lower_extension(path);
    for (const char* known : {".cue", ".toc", ".ccd", ".mds", ".nrg", ".bin", ".img", ".mdf", ".iso"})
        if (extension == known) return file_kind(path) == FileKind::regular;
    return false;
}

RipOutcome locate_rip(const std::string& path) {
    const std::string extension = lower_extension(path);
    if (extension == ".nrg") return nero_tracks(path);
    if (!is_sheet(extension)) return raw_tracks(path);

    const auto sheet = read_small_file(path, SHEET_SIZE_CAP);
    if (!sheet)
        return RipError{sheet.error() == SmallFileFailure::too_large ? RipFailure::too_large : RipFailure::unreadable};
    const FindFile find = [&path](const std::string& name) { return find_beside(path, name); };
    if (extension == ".cue") return cue_tracks(*sheet, find);
    if (extension == ".toc") return toc_tracks(*sheet, find);
    if (extension == ".ccd") return clonecd_tracks(*sheet, own_stem(path) + ".img", find);
    return alcohol_tracks(*sheet, own_stem(path), find);
}
