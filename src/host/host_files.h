// The files of a rip on the host: what a path names, finding the files that a
// sheet names beside it, and reading a sheet or descriptor whole. The lowest
// layer: the system is reached through host_path, and nothing here includes
// more of the program than failure.h and the file interface; files are read
// through a FileOpener, which opens nothing but a regular file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "failure.h"
#include "host/readable_file.h"

enum class FileKind {
    missing,  // nothing of that name (or a folder on the way is missing)
    regular,  // a regular file, or a link to one
    too_long, // a name, or the whole path, longer than the system takes
    other,    // a folder, a device, a FIFO, a socket, or a name the system cannot convert
};

FileKind file_kind(const std::string& path);
// Whether `path` names a block device (or a link to one).
bool is_block_device(const std::string& path);

// A file that a sheet or descriptor names, as found on disk.
struct FoundFile {
    std::string path;  // the name as find_beside resolved it, or the variant (case, normal form) found there
    FileKind kind = FileKind::missing;
    uint64_t size = 0;  // bytes, for a regular file
    // The file opened, when the one who looked it up also opened it (a rip's
    // reader, which then reads it through this); its size is then `size`.
    std::shared_ptr<host::ReadableFile> file{};
    // The file as the reasons name it (host::FileOpener::shown), when it was opened.
    std::string shown{};
};

// Looks up a name that a sheet gives. The parsers take it as a parameter so that
// tests and fuzz targets can stand in for the file system.
using FindFile = std::function<FoundFile(const std::string& name)>;

// The folders in which a sheet's (or playlist's) names were looked for, each
// listed once, when a name is first missing in it as written, and its names
// indexed by ASCII case and Unicode normal form as they are first needed: the
// names of a sheet of N parts found in a folder of M names cost about N + M,
// not N x M. Owned by whoever reads the sheet and passed to each find_beside;
// no two threads use one at a time.
class FolderIndexes {
public:
    FolderIndexes();
    ~FolderIndexes();
    FolderIndexes(const FolderIndexes&) = delete;
    FolderIndexes& operator=(const FolderIndexes&) = delete;

    // How a name found in a folder may differ from the one wanted.
    enum class Fold {
        ascii_case,   // in ASCII case, and (with utf8proc) in Unicode normal form, each or both
        normal_form,  // (with utf8proc) in Unicode normal form alone
    };

    // A name in `folder` ("" for the current one) that stands for the missing
    // `name`: the first (in the order the folder lists them) that differs only
    // in ASCII case (when `fold` allows), else the first that differs in
    // Unicode normal form (NFC beside NFD, as macOS and the zips made there
    // write names), else (when `fold` allows) the first that differs in both;
    // "" when there is none, or the folder cannot be listed.
    std::string variant(const std::string& folder, const std::string& name, Fold fold);

private:
    class Index;
    std::map<std::string, std::unique_ptr<Index>> indexes_;  // by folder, as looked in
};

// Resolves a name that `sheet` gives: '\\' in it is a separator as '/' is
// (Windows tools write "sub\\track.bin"); an absolute name ("/rips/a.bin",
// and on Windows "E:\\rips\\a.bin" or "\\\\server\\a.bin") is taken as it is;
// any other is taken in the folder of `sheet` (never the current folder,
// unless that is the sheet's). When the file is missing there, a file of the
// same folder whose name differs only in ASCII case is taken instead, else
// (in a build with utf8proc) one whose name has the same Unicode normal form C,
// in ASCII case or not: a sheet's composed name finds the decomposed one that
// macOS keeps, and the reverse. When that is missing too, folders on the way
// below the sheet's that are missing are matched by normal form, and the file
// looked for in them again. A name that is not UTF-8 and is found by none of
// these is then looked up again read as Shift_JIS; a UTF-8 name that is not
// ASCII, spelt in Shift_JIS bytes (a regular file only), as an archive
// unpacked without converting its names leaves them. An absolute name (as
// Windows writes it, "D:\\ISO\\bins\\game.bin", "D:/ISO/game.bin",
// "\\\\server\\share\\game.bin", or as this host does, "/home/me/rips/game.bin")
// that is missing where it points is then looked for by its trailing parts
// beside the sheet, longest first ("ISO/bins/game.bin", "bins/game.bin",
// "game.bin"), as a rip made elsewhere and kept here has it; when all are
// missing, the path beside the sheet (its last component) is the one given,
// unless the name is absolute on this host. The folders listed for the
// variants are `folders`', which keeps them for the sheet's other names.
// Throws std::bad_alloc when memory runs out.
FoundFile find_beside(const std::string& sheet, const std::string& name, FolderIndexes& folders);

// Why a small file could not be read whole.
enum class SmallFileFailure {
    unreadable,  // no regular file, or reading it failed
    too_large,   // more bytes than the cap
};

// The bytes of a whole regular file of at most `cap` bytes, opened through `files`.
Outcome<std::string, SmallFileFailure> read_small_file(const host::FileOpener& files, const std::string& path,
                                                       uint64_t cap);

// "disc/Game.cue" -> "disc/", "Game.cue" -> "" (with '\' and "E:" too on Windows).
std::string folder_of(const std::string& path);
// "disc/Game (Japan).cue" -> "disc/Game (Japan)"
std::string without_extension(const std::string& path);
// "disc/GAME.Cue" -> ".cue"; "" when the name has no extension.
std::string lower_extension(const std::string& path);

// ASCII letters compared without case; all other bytes as they are.
bool same_ignoring_case(const std::string& a, const std::string& b);
