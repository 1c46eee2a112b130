/*
 * Words the disc layer's error values for the user. disc_failure turns a DiscError into the
 * program's Failure, while rip_reason and playlist_reason build only the reason text, from a
 * RipError or a list of EntryErrors. The two reason builders name files through the FileOpener
 * they are given, whereas disc_failure quotes error.file as it stands and takes full paths from
 * the host. Nothing here keeps state or opens a disc.
 */
#include "disc/disc_error.h"

#include "disc/rip/m3u_playlist.h"
#include "host/host_path.h"

Failure disc_failure(const DiscError& error, const char* first_archive) {
    switch (error.fault) {
        // For "game.chd" and a first archive "EVEGRAPH.BIN" the quoted path is
        // "game.chd/EVEGRAPH.BIN"; the other open errors quote error.file alone.
        case DiscFault::unreadable: return Failure{Message::open, error.file + "/" + first_archive, error.reason};
        case DiscFault::missing_file:
            return Failure{Message::open, error.file,
                           "cannot open " + host::full_path(error.file) + ": No such file or directory"};
        case DiscFault::not_regular:
            return Failure{Message::open, error.file, host::full_path(error.file) + " is not a regular file"};
        case DiscFault::name_too_long:
            return Failure{Message::open, error.file, "cannot open " + host::full_path(error.file) + ": the name is too long"};
        case DiscFault::named_file: return Failure{Message::open, error.file, error.reason};
        case DiscFault::unsupported:
            return Failure{Message::open, error.file, error.reason + " images are not supported by this build"};
        case DiscFault::memory: return Failure{Message::memory, "", "out of memory reading " + error.file};
    }
    // Reached only by a value outside the enumerators; without a default case, a compiler can warn
    // when a new DiscFault is left out above.
    return Failure{Message::open, error.file, error.reason};
}

std::string rip_reason(const std::string& path, const RipError& error, const host::FileOpener& files) {
    std::string reason = error.reason.empty() ? rip_failure_text(error.why) : error.reason;
    const std::string shown = files.shown(path);
    if (error.line != 0) reason = shown + " line " + std::to_string(error.line) + ": " + reason;
    if (error.at_byte) reason = shown + " at byte " + std::to_string(*error.at_byte) + ": " + reason;
    // A reason of no place in the file is said of the file as a whole, unless
    // the reader's own words name it already.
    if (error.line == 0 && !error.at_byte && reason.compare(0, shown.size(), shown) != 0) reason = shown + ": " + reason;
    // Added last, so that neither suffix affects the comparison with the start of the reason.
    if (!error.file.empty()) reason += " (looked for " + files.shown(error.file) + ")";
    if (!error.note.empty()) reason += "; " + error.note;
    return reason;
}

std::string rip_reason(const std::string& path, const RipError& error) {
    return rip_reason(path, error, host::host_files());
}

namespace {

// What is wrong with one entry, in words that follow "<playlist> line 2: ".
std::string entry_text(const EntryError& error, const host::FileOpener& files) {
    const std::string looked_for = " (looked for " + files.shown(error.path) + ")";
    switch (error.fault) {
        case EntryFault::nul_byte: return "the name holds a NUL byte, which no file name does";
        case EntryFault::missing: return error.name + " is missing" + looked_for;
        case EntryFault::not_regular: return error.name + " is not a regular file" + looked_for;
        case EntryFault::name_too_long: return error.name + ": the name is too long" + looked_for;
        case EntryFault::playlist:
            return error.name + " is a playlist, and a playlist names discs, not playlists";
        case EntryFault::no_disc:
        // The entry was found in these two cases, so its reason is given and not where it was
        // looked for.
        case EntryFault::no_archive: return error.name + ": " + error.reason;
    }
    return error.name + ": " + error.reason;
}

}  // namespace

std::string playlist_reason(const std::string& playlist, const std::vector<EntryError>& entries,
                            uint32_t untried_line, const host::FileOpener& files) {
    const std::string shown = files.shown(playlist);
    // Returns before untried_line is looked at, so the code below can count on at least one entry.
    if (entries.empty()) return shown + " names no disc: each line is empty or a comment";
    std::string reason;
    for (const EntryError& entry : entries) {
        // Separates entries without leaving a newline at the end of the text.
        if (!reason.empty()) reason += '\n';
        reason += shown + " line " + std::to_string(entry.line) + ": " + entry_text(entry, files);
    }
    // The leading newline needs no test, since reason already holds a line here.
    if (untried_line != 0)
        reason += '\n' + shown + " line " + std::to_string(untried_line) + ": not tried, nor any entry after it (at most " +
                  std::to_string(PLAYLIST_ENTRY_CAP) + " entries are tried)";
    return reason;
}
