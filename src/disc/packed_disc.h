// A disc inside an archive (packed/packed_archive.h): its files unpacked into
// a scratch folder, the disc among them opened by the reader of its form and
// shown by the archive's name ("Game (Japan).zip/EVEGRAPH.BIN").
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "disc/disc.h"
#include "disc/disc_settings.h"
#include "disc/packed/packed_archive.h"
#include "disc/rip/image_forms.h"

namespace host {
class FileOpener;
}

// Opens one file unpacked from the archive as open_disc opens an image, its
// rip's files opened through `files` (the members read from the archive as
// streams, by the paths of their placeholders; the host's files otherwise).
using OpenUnpacked = std::function<DiscOutcome(const std::string& path, const host::FileOpener& files)>;

// The kind of archive that a row of the form table is read as; nothing for a
// form that is no archive.
std::optional<PackedKind> packed_kind_of(const ImageForm& form);

// The disc in the archive at `path`, of the `kind` that the form table gives
// it (packed_kind_of): of the files it holds, the first that
// is given as a disc alone (a sheet or descriptor, an ISO, a CHD, a Nero
// image, a playlist; by byte order of names), else the first data track,
// that holds every archive of the run. Only what each file tried needs is
// unpacked: the file, and the members that its sheet or playlist names, which
// must lie inside the archive. Of a zip or a 7-Zip archive, a large member
// (a track) is not unpacked but read from the archive as it decompresses
// (packed/member_stream.h), its place in the scratch folder held by a sparse
// placeholder of its size; the disc's prepare reads it to its end. Fails as unreadable, the reason saying why each
// file tried gave no disc (or why the archive cannot be read: damaged, cut
// short, split, a member too large), or as memory.
// `progress` is told how far the tracks read from the archive are, in bytes,
// as the archives of the run are read through them.
DiscOutcome open_packed_disc(const std::string& path, PackedKind kind, std::span<const char* const> archives,
                             const OpenUnpacked& open_unpacked, const VerifyProgress& progress = {});

// Whether the sheet or descriptor at `path` (outside an archive) names a file
// that is missing where its ECM file lies beside it ("Game.bin" named,
// "Game.bin.ecm" there), the sheet read through `files`. Throws
// std::bad_alloc when memory runs out.
bool names_ecm_copy(const std::string& path, const host::FileOpener& files);

// The disc of such a sheet: the sheet and the files it names copied into a
// scratch folder, each ECM file beside it unpacked there under the name that
// the sheet gives, then the sheet opened there by `open_unpacked` and shown
// by its own folder's names. Fails as unreadable, the reason naming the ECM
// file that cannot be unpacked (or what the sheet's reader says), or as memory.
DiscOutcome open_sheet_with_ecm(const std::string& path, const host::FileOpener& files, const OpenUnpacked& open_unpacked);
