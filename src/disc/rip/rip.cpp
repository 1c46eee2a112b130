#include "disc/rip/rip.h"

#include "disc/rip/alcohol.h"
#include "disc/rip/clonecd.h"
#include "disc/rip/cue_sheet.h"
#include "host/host_files.h"
#include "disc/rip/raw_layout.h"

namespace {

// The file name without its folder and extension: "disc/Game.ccd" -> "Game".
std::string own_stem(const std::string& path) { return without_extension(path).substr(folder_of(path).size()); }

}  // namespace

bool is_rip_file(const std::string& path) {
    const std::string extension = lower_extension(path);
    for (const char* known : {".cue", ".ccd", ".mds", ".bin", ".img", ".mdf", ".iso"})
        if (extension == known) return file_kind(path) == FileKind::regular;
    return false;
}

RipFailure locate_data_track(const std::string& path, DataTrack& track, std::string& missing) {
    missing.clear();
    const std::string extension = lower_extension(path);
    const bool is_sheet = extension == ".cue" || extension == ".ccd" || extension == ".mds";
    if (!is_sheet) return raw_data_track(path, track);

    std::string sheet;
    const RipFailure failure = read_small_file(path, SHEET_SIZE_CAP, sheet);
    if (failure != RipFailure::none) return failure;
    const FindFile find = [&path](const std::string& name) { return find_beside(path, name); };
    if (extension == ".cue") return cue_data_track(sheet, find, track, missing);
    if (extension == ".ccd") return clonecd_data_track(sheet, own_stem(path) + ".img", find, track, missing);
    return alcohol_data_track(sheet, own_stem(path), find, track, missing);
}
