#include "disc/rip/rip.h"

#include "disc/rip/alcohol.h"
#include "disc/rip/clonecd.h"
#include "disc/rip/cue_sheet.h"
#include "disc/rip/image_forms.h"
#include "disc/rip/nero.h"
#include "disc/rip/raw_layout.h"
#include "disc/rip/sheet_text.h"
#include "disc/rip/toc_sheet.h"
#include "disc/rip/unread_forms.h"
#include "host/host_files.h"
#include "host/host_path.h"

#include <string>
#include <unordered_map>

namespace {

// The file name without its folder and extension: "disc/Game.ccd" -> "Game".
std::string own_stem(const std::string& path) { return without_extension(path).substr(folder_of(path).size()); }

// Whether the form's sheet is text, which may come as UTF-16 (an Alcohol .mds
// is binary).
bool is_text_sheet(ImageReader reader) { return reader != ImageReader::alcohol_sheet; }

// The tracks of a rip read from its sheet.
RipOutcome sheet_tracks(const std::string& path, const ImageForm* form) {
    auto bytes = read_small_file(path, SHEET_SIZE_CAP);
    if (!bytes)
        return RipError{bytes.error() == SmallFileFailure::too_large ? RipFailure::too_large : RipFailure::unreadable};
    auto sheet = is_text_sheet(form->reader) ? sheet_text_as_utf8(std::move(*bytes))
                                             : Outcome<std::string, SheetTextError>(std::move(*bytes));
    if (!sheet) return RipError{RipFailure::malformed, "", host::full_path(path) + " " + sheet.error().reason};
    // A sheet may name one file many times (a .toc of many DATAFILE parts, a
    // cue of many FILE lines): each name is looked up once. Its names may be
    // many files of one folder, each in the other normal form: the folder is
    // listed and indexed once for them all.
    std::unordered_map<std::string, FoundFile> found;
    FolderIndexes folders;
    const FindFile find = [&path, &found, &folders](const std::string& name) {
        const auto known = found.find(name);
        if (known != found.end()) return known->second;
        return found.emplace(name, find_beside(path, name, folders)).first->second;
    };
    switch (form->reader) {
        case ImageReader::cue_sheet: return cue_tracks(*sheet, find);
        case ImageReader::toc_sheet: return toc_tracks(*sheet, find);
        case ImageReader::clonecd_sheet: return clonecd_tracks(*sheet, own_stem(path) + ".img", find);
        case ImageReader::alcohol_sheet: return alcohol_tracks(*sheet, own_stem(path), find);
        case ImageReader::raw_track:
        case ImageReader::chd:
        case ImageReader::nero:
        case ImageReader::playlist:
        case ImageReader::packed: break;
    }
    return raw_tracks(path);
}

}  // namespace

RipOutcome locate_rip(const std::string& path) {
    const ImageForm* form = image_form(path);
    if (form != nullptr && form->reader == ImageReader::nero) return nero_tracks(path);
    if (form == nullptr || !is_sheet(form->reader)) return raw_tracks(path);
    RipOutcome rip = sheet_tracks(path, form);
    // A disc of one data track is read as its frames show, whatever its sheet says.
    if (rip && rip->tracks.size() == 1) fit_track_to_frames(rip->tracks.front());
    if (rip || rip.error().why != RipFailure::missing_file) return rip;
    RipError missing = rip.error();
    if (auto packed = packed_copy_beside(missing.file)) missing.note = std::move(*packed);
    return missing;
}
