#include "disc/open_disc.h"

#include "disc/folder_disc.h"
#include "disc/sector_disc.h"
#include "host/host_files.h"

#ifdef KADRIX_HAVE_CDIO
#include "disc/cdio_disc.h"
#endif
#ifdef KADRIX_HAVE_CHD
#include "disc/chd_disc.h"
#endif

namespace {

using OpenImage = DiscOutcome (*)(const std::string& path, const char* first_archive, const DiscSettings& settings);

// A reader that needs no settings.
template <DiscOutcome (*Open)(const std::string&, const char*)>
DiscOutcome plainly(const std::string& path, const char* first_archive, const DiscSettings&) {
    return Open(path, first_archive);
}

// A disc image form, known by its extension, with its reader when this build
// has one.
struct ImageForm {
    const char* extension;
    const char* name;  // in "... images are not supported by this build"
    OpenImage open;    // nullptr: not built in
};

#ifdef KADRIX_HAVE_CHD
DiscOutcome open_chd(const std::string& path, const char* first_archive, const DiscSettings& settings) {
    return open_chd_disc(path, first_archive, settings.jobs);
}
constexpr OpenImage CHD_READER = open_chd;
#else
constexpr OpenImage CHD_READER = nullptr;
#endif
constexpr OpenImage RIP_READER = plainly<open_rip_disc>;

constexpr ImageForm IMAGE_FORMS[] = {
    {".cue", "cue sheet", RIP_READER},      {".ccd", "CloneCD", RIP_READER},
    {".mds", "Alcohol", RIP_READER},        {".mdf", "Alcohol", RIP_READER},
    {".img", "raw track", RIP_READER},      {".bin", "raw track", RIP_READER},
    {".iso", "ISO 9660", RIP_READER},       {".chd", "CHD", CHD_READER},
    {".nrg", "Nero", RIP_READER},          {".toc", "cdrdao TOC", RIP_READER},
};

// The image form of `path`'s extension, in any case; nullptr for another one.
const ImageForm* image_form(const std::string& path) {
    const std::string extension = lower_extension(path);
    for (const ImageForm& form : IMAGE_FORMS)
        if (extension == form.extension) return &form;
    return nullptr;
}

// The argument, with what it names on the host, looked up once.
struct Argument {
    const std::string& text;
    FileKind kind;
    bool folder;
};

// One form of the argument: whether the argument has it, and the reader for it.
struct DiscForm {
    bool (*names)(const Argument& argument);
    DiscOutcome (*open)(const Argument& argument, const char* first_archive, const DiscSettings& settings);
};

DiscOutcome drive_letter(const Argument& argument, const char*, const DiscSettings&) {
    return DiscOutcome(std::make_unique<FileDisc>(argument.text, FileDisc::Root::drive_letter));
}
DiscOutcome folder(const Argument& argument, const char*, const DiscSettings&) {
    return DiscOutcome(std::make_unique<FileDisc>(argument.text, FileDisc::Root::folder));
}

// An existing file is read by its extension; one that the program does not
// know is read as a raw track, which its content tells.
DiscOutcome image_file(const Argument& argument, const char* first_archive, const DiscSettings& settings) {
    const ImageForm* form = image_form(argument.text);
    if (form == nullptr) return open_rip_disc(argument.text, first_archive);
    if (form->open == nullptr)
        return Failure{Message::open, argument.text, std::string(form->name) + " images are not supported by this build"};
    return form->open(argument.text, first_archive, settings);
}

// A name that says it is an image, but no file of it: the user meant that
// file, not a drive or a folder.
DiscOutcome missing_image(const Argument& argument, const char*, const DiscSettings&) {
    const std::string shown = full_path(argument.text);
    if (argument.kind == FileKind::missing)
        return Failure{Message::open, argument.text, "cannot open " + shown + ": No such file or directory"};
    return Failure{Message::open, argument.text, shown + " is not a regular file"};
}

bool names_drive_letter_alone(const Argument& argument) { return is_drive_letter_alone(argument.text); }
bool names_image_file(const Argument& argument) { return argument.kind == FileKind::regular; }
bool names_folder(const Argument& argument) { return argument.folder; }
bool names_missing_image(const Argument& argument) { return image_form(argument.text) != nullptr; }
bool names_folder_path(const Argument& argument) { return has_separator(argument.text); }
bool names_anything(const Argument&) { return true; }
#ifndef _WIN32
bool names_block_device(const Argument& argument) { return is_block_device(argument.text); }
DiscOutcome block_device(const Argument& argument, const char* first_archive, const DiscSettings&) {
    return open_device_disc(argument.text, first_archive);
}
#endif

// Tried in order: what the argument names on the host comes first, so that the
// drive-letter rule applies only to what can be nothing else.
constexpr DiscForm FORMS[] = {
#ifndef _WIN32
    {names_block_device, block_device},
#endif
    {names_drive_letter_alone, drive_letter},  // E, E:, E:\ and E:/, whatever exists of that name
    {names_image_file, image_file},            // an existing file: E:\rips\Game.cue is no drive letter
    {names_folder, folder},                    // an existing folder, with either separator on Windows
    {names_missing_image, missing_image},      // Game.cue, not where the user thinks
    {names_folder_path, folder},               // a path that names no folder yet: the open error names it
    {names_anything, drive_letter},            // its first character
};

}  // namespace

DiscOutcome open_disc(const std::string& argument, const char* first_archive, const DiscSettings& settings) {
    const Argument named{argument, file_kind(argument), is_existing_folder(argument)};
    for (const DiscForm& form : FORMS)
        if (form.names(named)) return form.open(named, first_archive, settings);
    return drive_letter(named, first_archive, settings);  // not reached: the last form names anything
}
