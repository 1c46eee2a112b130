#include "disc/rip/rip.h"

#include "disc/rip/alcohol.h"
#include "disc/rip/clonecd.h"
#include "disc/rip/cue_sheet.h"
#include "disc/rip/image_forms.h"
#include "disc/rip/m3u_playlist.h"
#include "disc/rip/nero.h"
#include "disc/rip/raw_layout.h"
#include "disc/rip/sheet_text.h"
#include "disc/rip/toc_sheet.h"
#include "disc/rip/unread_forms.h"
#include "host/host_files.h"
#include "host/host_path.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace {

// The file name without its folder and extension: "disc/Game.ccd" -> "Game".
std::string own_stem(const std::string& path) { return without_extension(path).substr(folder_of(path).size()); }

// Whether the form's sheet is text, which may come as UTF-16 (an Alcohol .mds
// is binary).
bool is_text_sheet(ImageReader reader) { return reader != ImageReader::alcohol_sheet; }

// The file that a sheet names, looked up beside it and, when regular, opened
// through `files`: its size is the open file's.
FoundFile find_and_open(const std::string& sheet, const std::string& name, FolderIndexes& folders,
                        const host::FileOpener& files) {
    FoundFile found = find_beside(sheet, name, folders);
    found.shown = files.shown(found.path);
    if (found.kind != FileKind::regular) return found;
    // One that cannot be opened keeps the size it was found with: its
    // reader says why it cannot be read.
    found.file = files.open(found.path);
    if (found.file) found.size = found.file->size();
    return found;
}

// The tracks of a rip read from its sheet.
RipOutcome sheet_tracks(const std::string& path, const ImageForm* form, const host::FileOpener& files) {
    auto bytes = read_small_file(files, path, SHEET_SIZE_CAP);
    if (!bytes)
        return RipError{bytes.error() == SmallFileFailure::too_large ? RipFailure::too_large : RipFailure::unreadable};
    auto sheet = is_text_sheet(form->reader) ? sheet_text_as_utf8(std::move(*bytes))
                                             : Outcome<std::string, SheetTextError>(std::move(*bytes));
    if (!sheet) return RipError{RipFailure::malformed, "", files.shown(path) + " " + sheet.error().reason};
    // A sheet may name one file many times (a .toc of many DATAFILE parts, a
    // cue of many FILE lines): each name is looked up once. Its names may be
    // many files of one folder, each in the other normal form: the folder is
    // listed and indexed once for them all.
    std::unordered_map<std::string, FoundFile> found;
    FolderIndexes folders;
    const FindFile find = [&path, &found, &folders, &files](const std::string& name) {
        const auto known = found.find(name);
        if (known != found.end()) return known->second;
        return found.emplace(name, find_and_open(path, name, folders, files)).first->second;
    };
    switch (form->reader) {
        case ImageReader::cue_sheet: return cue_tracks(*sheet, find);
        case ImageReader::toc_sheet: return toc_tracks(*sheet, find);
        case ImageReader::clonecd_sheet: return clonecd_tracks(*sheet, own_stem(path) + ".img", find);
        case ImageReader::alcohol_sheet: return alcohol_tracks(*sheet, own_stem(path), find);
        default: break;  // no sheet
    }
    return raw_tracks(path, files);
}

// The names that a parsed sheet or descriptor gives, before they are looked up.
std::vector<NamedFile> sheet_names(const std::string& path, ImageReader reader, const std::string& sheet) {
    std::vector<NamedFile> names;
    switch (reader) {
        case ImageReader::cue_sheet:
            if (auto cue = parse_cue_sheet(sheet))
                for (const CueFile& file : cue->files) names.push_back({file.name, file.line});
            break;
        case ImageReader::toc_sheet:
            if (auto toc = parse_toc(sheet))
                for (const TocTrack& track : toc->tracks)
                    for (const TocPart& part : track.parts)
                        if (!part.file.empty()) names.push_back({part.file, part.line});
            break;
        case ImageReader::clonecd_sheet: names.push_back({own_stem(path) + ".img", 0}); break;
        case ImageReader::alcohol_sheet:
            if (auto tracks = parse_alcohol(sheet))
                for (const AlcoholTrack& track : *tracks) {
                    std::string name;
                    if (alcohol_file_name(sheet, track, own_stem(path), name)) names.push_back({name, 0});
                }
            break;
        default: break;  // no sheet
    }
    return names;
}

// The names without repeats, each where it first comes.
std::vector<NamedFile> each_once(std::vector<NamedFile> names) {
    std::vector<NamedFile> once;
    for (NamedFile& named : names)
        if (std::none_of(once.begin(), once.end(), [&](const NamedFile& seen) { return seen.name == named.name; }))
            once.push_back(std::move(named));
    return once;
}

}  // namespace

std::vector<NamedFile> named_files(const std::string& path, const host::FileOpener& files) {
    const ImageForm* form = named_form(path);
    if (form == nullptr) return {};
    if (form->role == FormRole::playlist) {
        const auto playlist = read_m3u(path, files);
        if (!playlist) return {};
        std::vector<NamedFile> names;
        for (const PlaylistEntry& entry : playlist->entries) {
            names.push_back({entry.name, entry.line});
            const size_t bar = entry.name.find('|');
            if (bar != std::string::npos) {
                const std::string_view before = trim(std::string_view(entry.name).substr(0, bar));
                if (!before.empty()) names.push_back({std::string(before), entry.line});
            }
        }
        return each_once(std::move(names));
    }
    if (form->role != FormRole::sheet) return {};
    auto bytes = read_small_file(files, path, SHEET_SIZE_CAP);
    if (!bytes) return {};
    auto sheet = is_text_sheet(form->reader) ? sheet_text_as_utf8(std::move(*bytes))
                                             : Outcome<std::string, SheetTextError>(std::move(*bytes));
    if (!sheet) return {};
    return each_once(sheet_names(path, form->reader, *sheet));
}

RipOutcome locate_rip(const std::string& path, const host::FileOpener& files) {
    // The sheet is chosen by its extension: a sheet has no magic of its own.
    const ImageForm* form = named_form(path);
    if (form != nullptr && form->reader == ImageReader::nero) return nero_tracks(path, files);
    if (form == nullptr || form->role != FormRole::sheet) return raw_tracks(path, files);
    RipOutcome rip = sheet_tracks(path, form, files);
    // A disc of one data track is read as its frames show, whatever its sheet says.
    if (rip && rip->tracks.size() == 1) {
        DataTrack& track = rip->tracks.front();
        if (const std::unique_ptr<host::ReadableFile> file = files.open(track.file)) fit_track_to_frames(track, *file);
    }
    if (rip || rip.error().why != RipFailure::missing_file) return rip;
    RipError missing = rip.error();
    if (auto packed = packed_copy_beside(missing.file, files)) missing.note = std::move(*packed);
    return missing;
}
