#include "disc/open_disc.h"

#include "disc/folder_disc.h"
#include "disc/once_opener.h"
#include "disc/rip/image_forms.h"
#include "disc/rip/m3u_playlist.h"
#include "disc/rip/sheet_text.h"
#include "disc/device_disc.h"
#include "disc/rip_disc.h"
#include "host/host_files.h"
#include "host/readable_file.h"

#include <optional>
#include <span>
#include <variant>
#include <vector>

#ifdef KADRIX_HAVE_CDIO
#include "disc/cdio_disc.h"
#endif
#ifdef KADRIX_HAVE_CHD
#include "disc/chd_disc.h"
#endif
#ifdef KADRIX_HAVE_ARCHIVES
#include "disc/packed_disc.h"
#endif

namespace {

// The argument, with what it names on the host, looked up once, and the
// archives that the run reads (which pick a playlist's entry).
struct Argument {
    const std::string& text;
    FileKind kind;
    bool folder;
    std::span<const char* const> archives;
    // A file unpacked from an archive, or an entry of a playlist that was: an
    // archive there is not opened, so that archives and playlists inside each
    // other (a zip that holds itself) cannot recurse.
    bool in_archive = false;
    // Told how far the reading of an archive's track is.
    const VerifyProgress* progress = nullptr;
};

// Every reader of the disc layer has this shape: what the argument names (a
// path, or the argument itself) and the run's settings.
using OpenArgument = DiscOutcome (*)(const Argument& argument, const DiscSettings& settings);

// One form of the argument: whether the argument has it, and the reader for it.
struct DiscForm {
    bool (*names)(const Argument& argument);
    OpenArgument open;
};

DiscOutcome drive_letter(const Argument& argument, const DiscSettings& settings) {
    return DiscOutcome(std::make_unique<FileDisc>(argument.text, FileDisc::Root::drive_letter, *settings.files));
}
DiscOutcome folder(const Argument& argument, const DiscSettings& settings) {
    return DiscOutcome(std::make_unique<FileDisc>(argument.text, FileDisc::Root::folder, *settings.files));
}
DiscOutcome block_device(const Argument& argument, const DiscSettings& settings) {
    return open_device_disc(argument.text, settings);
}

DiscOutcome open_playlist(const Argument& argument, const DiscSettings& settings);
DiscOutcome image_file(const Argument& argument, const DiscSettings& settings);

// The disc in an archive of the row's kind, each file it holds opened as an
// image given alone.
DiscOutcome packed_file(const Argument& argument, const ImageForm& form, const DiscSettings& settings) {
#ifdef KADRIX_HAVE_ARCHIVES
    const std::optional<PackedKind> kind = packed_kind_of(form);
    if (!kind) return DiscError{DiscFault::unsupported, argument.text, form.name};
    try {
        return open_packed_disc(
            argument.text, *kind, argument.archives,
            [&](const std::string& path, const host::FileOpener& files) {
                DiscSettings inside = settings;
                inside.files = &files;
                return image_file(Argument{path, FileKind::regular, false, argument.archives, true}, inside);
            },
            argument.progress != nullptr ? *argument.progress : VerifyProgress());
    } catch (const std::bad_alloc&) {
        return DiscError{DiscFault::memory, argument.text};
    }
#else
    (void)settings;
    return DiscError{DiscFault::unsupported, argument.text, form.name};
#endif
}

// A sheet that names a file missing where its ECM file lies beside it: read
// with the ECM file unpacked (packed_disc.h). Nothing for another.
std::optional<DiscOutcome> sheet_with_ecm(const Argument& argument, const ImageForm& form, const DiscSettings& settings) {
#ifdef KADRIX_HAVE_ARCHIVES
    if (form.role != FormRole::sheet || argument.in_archive) return std::nullopt;
    try {
        if (!names_ecm_copy(argument.text, *settings.files)) return std::nullopt;
        return open_sheet_with_ecm(argument.text, *settings.files,
                                   [&](const std::string& path, const host::FileOpener& files) {
                                       DiscSettings beside = settings;
                                       beside.files = &files;
                                       return image_file(Argument{path, FileKind::regular, false, argument.archives, true},
                                                         beside);
                                   });
    } catch (const std::bad_alloc&) {
        return DiscOutcome(DiscError{DiscFault::memory, argument.text});
    }
#else
    (void)argument, (void)form, (void)settings;
    return std::nullopt;
#endif
}

// The row of the form table that an existing file is: its extension and its
// first bytes, read through the disc's opener, whose open file its reader
// goes on with. nullptr: of no form the table knows, read as a raw track.
const ImageForm* decided_form(const std::string& path, const host::FileOpener& files) {
    const std::unique_ptr<host::ReadableFile> file = files.open(path);
    const std::optional<FirstBytes> bytes = file != nullptr ? first_bytes(*file) : std::nullopt;
    return file_form(path, bytes.value_or(FirstBytes{}));
}

// The opener of a row of the form table, the one place that a row's reader
// becomes the code that opens it. A file of no form is read as a raw track.
DiscOutcome open_form(const Argument& argument, const ImageForm* form, const DiscSettings& settings) {
    if (form == nullptr) return open_rip_disc(argument.text, settings);
    if (form->role == FormRole::archive) {
        if (argument.in_archive)
            return DiscError{DiscFault::unreadable, argument.text, "an archive inside an archive is not opened"};
        return packed_file(argument, *form, settings);
    }
    if (form->role == FormRole::playlist) return open_playlist(argument, settings);
    if (std::optional<DiscOutcome> unpacked = sheet_with_ecm(argument, *form, settings)) return std::move(*unpacked);
    if (!form->built_in) return DiscError{DiscFault::unsupported, argument.text, form->name};
    switch (form->reader) {
        case ImageReader::cue_sheet:
        case ImageReader::toc_sheet:
        case ImageReader::clonecd_sheet:
        case ImageReader::alcohol_sheet:
        case ImageReader::nero:
        case ImageReader::raw_track: return open_rip_disc(argument.text, settings);
#ifdef KADRIX_HAVE_CHD
        case ImageReader::chd: return open_chd_disc(argument.text, settings);
#endif
        default: break;  // an archive or a playlist, opened above
    }
    return DiscError{DiscFault::unsupported, argument.text, form->name};
}

// An existing file, read as the form table decides. Whatever its readers ask
// for, each file is opened once: the file probed for its form, a sheet read
// for the ECM copies it names and then for its tracks, a track's file sized,
// fitted to its frames, read and checked. The files that the disc reads on
// stay open through its own handles.
DiscOutcome image_file(const Argument& argument, const DiscSettings& settings) {
    const OnceOpener once(*settings.files);
    DiscSettings opening = settings;
    opening.files = &once;
    return open_form(argument, decided_form(argument.text, once), opening);
}

// The file that an entry names, resolved as a sheet's names are. RetroArch
// writes a label after '|' ("Game (Disc 1).chd|Disc 1"), a character that no
// Windows name holds: when the whole name is missing, the part before it is
// looked for.
FoundFile find_entry(const std::string& playlist, const std::string& name, FolderIndexes& folders) {
    const FoundFile found = find_beside(playlist, name, folders);
    const size_t bar = name.find('|');
    if (found.kind != FileKind::missing || bar == std::string::npos) return found;
    const std::string_view before = trim(std::string_view(name).substr(0, bar));
    if (before.empty()) return found;
    const FoundFile unlabelled = find_beside(playlist, std::string(before), folders);
    return unlabelled.kind == FileKind::missing ? found : unlabelled;
}

// The disc of one entry of a playlist, when it holds every archive of the run;
// a memory failure as DiscFault::memory, anything else as the entry's error.
Outcome<std::unique_ptr<Disc>, std::variant<EntryError, DiscError>> open_entry(const Argument& playlist,
                                                                              const PlaylistEntry& entry,
                                                                              FolderIndexes& folders,
                                                                              const DiscSettings& settings) {
    EntryError error{entry.line, entry.name, "", EntryFault::no_disc};
    const auto failed = [&error](EntryFault fault, std::string reason = {}) {
        error.fault = fault;
        error.reason = std::move(reason);
        return std::variant<EntryError, DiscError>(std::move(error));
    };
    if (entry.name.find('\0') != std::string::npos) return failed(EntryFault::nul_byte);
    const FoundFile found = find_entry(playlist.text, entry.name, folders);
    error.path = found.path;
    switch (found.kind) {
        case FileKind::missing: return failed(EntryFault::missing);
        case FileKind::other: return failed(EntryFault::not_regular);
        case FileKind::too_long: return failed(EntryFault::name_too_long);
        case FileKind::regular: break;
    }
    const OnceOpener once(*settings.files);  // as image_file opens a file: once, the probe included
    DiscSettings opening = settings;
    opening.files = &once;
    const ImageForm* form = decided_form(found.path, once);
    if (form != nullptr && form->role == FormRole::playlist) return failed(EntryFault::playlist);
    DiscOutcome disc =
        open_form(Argument{found.path, found.kind, false, playlist.archives, playlist.in_archive}, form, opening);
    if (!disc && disc.error().fault == DiscFault::memory) return std::variant<EntryError, DiscError>(disc.error());
    const char* first_archive = playlist.archives.empty() ? "" : playlist.archives.front();
    if (!disc) return failed(EntryFault::no_disc, disc_failure(disc.error(), first_archive).reason);
    if (auto lacks = missing_archive(**disc, playlist.archives)) return failed(EntryFault::no_archive, *lacks);
    return std::move(*disc);
}

// A playlist: the disc of its first entry that holds the archives of the run,
// each entry tried in its order; when none does, the playlist as a disc that
// cannot be read, the reason saying why each entry failed.
DiscOutcome open_playlist(const Argument& argument, const DiscSettings& settings) {
    const auto playlist = read_m3u(argument.text, *settings.files);
    if (!playlist)
        return DiscError{DiscFault::unreadable, argument.text, rip_reason(argument.text, playlist.error(), *settings.files)};
    std::vector<EntryError> failures;
    FolderIndexes folders;  // the playlist's entries, looked up as a sheet's names are
    for (const PlaylistEntry& entry : playlist->entries) {
        auto disc = open_entry(argument, entry, folders, settings);
        if (disc) return std::move(*disc);
        if (const auto* memory = std::get_if<DiscError>(&disc.error())) return *memory;
        failures.push_back(std::get<EntryError>(disc.error()));
    }
    return DiscError{DiscFault::unreadable, argument.text,
                     playlist_reason(argument.text, failures, playlist->untried_line, *settings.files)};
}

// A name that says it is an image, or one that cannot be a drive letter, but
// no file of it: the user meant that file, not a drive or a folder.
DiscOutcome missing_file(const Argument& argument, const DiscSettings&) {
    const DiscFault fault = argument.kind == FileKind::missing ? DiscFault::missing_file : DiscFault::not_regular;
    return DiscError{fault, argument.text};
}

// A name longer than the system takes names nothing that could be opened,
// and no drive letter either.
DiscOutcome name_too_long(const Argument& argument, const DiscSettings&) {
    return DiscError{DiscFault::name_too_long, argument.text};
}

bool names_block_device(const Argument& argument) { return is_block_device(argument.text); }
bool names_drive_letter_alone(const Argument& argument) { return is_drive_letter_alone(argument.text); }
bool names_image_file(const Argument& argument) { return argument.kind == FileKind::regular; }
bool names_folder(const Argument& argument) { return argument.folder; }
bool names_too_long(const Argument& argument) { return argument.kind == FileKind::too_long; }
// Of a form that is read: a refused form's extension (".cdi") is no sign of an image here.
bool names_missing_image(const Argument& argument) {
    const ImageForm* form = named_form(argument.text);
    return form != nullptr && form->role != FormRole::refused;
}
bool names_folder_path(const Argument& argument) { return has_separator(argument.text); }
// An empty argument too: the drive letter's reader says that it names no disc.
bool names_drive_letter_first(const Argument& argument) {
    return argument.text.empty() || starts_with_drive_letter(argument.text);
}
bool names_anything(const Argument&) { return true; }

// Tried in order: what the argument names on the host comes first, so that the
// drive-letter rule applies only to what can be nothing else.
constexpr DiscForm FORMS[] = {
    {names_block_device, block_device},        // never on Windows, which has no block devices by path
    {names_drive_letter_alone, drive_letter},  // E, E:, E:\ and E:/, whatever exists of that name
    {names_image_file, image_file},            // an existing file: E:\rips\Game.cue is no drive letter
    {names_folder, folder},                    // an existing folder, with either separator on Windows
    {names_too_long, name_too_long},           // past the system's limits: not to be read as anything else
    {names_missing_image, missing_file},       // Game.cue, not where the user thinks
    {names_folder_path, folder},               // a path that names no folder yet: the open error names it
    {names_drive_letter_first, drive_letter},  // its first character, an ASCII letter; the disc's notice says so
    {names_anything, missing_file},            // a name such as "1st" or a Japanese word, of no file
};

}  // namespace

std::optional<std::string> missing_archive(Disc& disc, std::span<const char* const> archives) {
    for (const char* name : archives) {
        const Result failed = disc.open(name);
        disc.close();
        if (failed) return failed->reason.empty() ? "cannot open " + failed->subject : failed->reason;
    }
    return std::nullopt;
}

DiscOutcome open_disc(const std::string& argument, const DiscSettings& settings,
                      std::span<const char* const> archives, const VerifyProgress& progress) {
    const Argument named{argument, file_kind(argument), is_existing_folder(argument), archives, false, &progress};
    for (const DiscForm& form : FORMS)
        if (form.names(named)) return form.open(named, settings);
    return missing_file(named, settings);  // not reached: the last form names anything
}

bool names_a_sheet(const std::string& path) {
    const ImageForm* form = named_form(path);
    return form != nullptr && form->role == FormRole::sheet;
}
