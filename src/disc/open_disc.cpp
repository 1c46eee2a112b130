#include "disc/open_disc.h"

#include "disc/folder_disc.h"
#include "disc/rip/rip.h"
#include "disc/sector_disc.h"
#include "host/host_files.h"

#ifdef KADRIX_HAVE_CDIO
#include "disc/cdio_disc.h"
#endif
#ifdef KADRIX_HAVE_CHD
#include "disc/chd_disc.h"
#endif

namespace {

// One form of the argument: whether the argument has it, and the reader for it.
struct DiscForm {
    bool (*names)(const std::string& argument);
    DiscOutcome (*open)(const std::string& argument, const char* first_archive, const DiscSettings& settings);
};

// A reader that needs no settings.
template <DiscOutcome (*Open)(const std::string&, const char*)>
DiscOutcome plainly(const std::string& argument, const char* first_archive, const DiscSettings&) {
    return Open(argument, first_archive);
}

// An existing regular file whose extension is one of `extensions`, in any case.
bool is_file_ending_in(const std::string& argument, std::initializer_list<const char*> extensions) {
    const std::string extension = lower_extension(argument);
    for (const char* known : extensions)
        if (extension == known) return file_kind(argument) == FileKind::regular;
    return false;
}

bool names_rip(const std::string& argument) { return is_rip_file(argument); }
#ifdef KADRIX_HAVE_CHD
bool names_chd(const std::string& argument) { return is_file_ending_in(argument, {".chd"}); }
DiscOutcome open_chd(const std::string& argument, const char* first_archive, const DiscSettings& settings) {
    return open_chd_disc(argument, first_archive, settings.jobs);
}
#endif
#ifdef KADRIX_HAVE_CDIO
bool names_nrg(const std::string& argument) { return is_file_ending_in(argument, {".nrg"}); }
#endif
#ifndef _WIN32
bool names_block_device(const std::string& argument) { return is_block_device(argument); }
#endif

// Tried in order. An existing image file is recognised before a folder or a
// drive letter, so that a Windows path such as E:\rips\Game.cue is no drive letter.
constexpr DiscForm FORMS[] = {
#ifndef _WIN32
    {names_block_device, plainly<open_device_disc>},
#endif
#ifdef KADRIX_HAVE_CHD
    {names_chd, open_chd},
#endif
#ifdef KADRIX_HAVE_CDIO
    {names_nrg, plainly<open_nrg_disc>},
#endif
    {names_rip, plainly<open_rip_disc>},
};

}  // namespace

DiscOutcome open_disc(const std::string& argument, const char* first_archive, const DiscSettings& settings) {
    for (const DiscForm& form : FORMS)
        if (form.names(argument)) return form.open(argument, first_archive, settings);
    return DiscOutcome(std::make_unique<FileDisc>(argument.c_str()));
}
