// Files of forms that are not read, named with what to do.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include "disc/disc_error.h"
#include "disc/rip/alcohol.h"
#include "disc/rip/clonecd.h"
#include "disc/rip/cue_sheet.h"
#include "disc/track/data_track.h"
#include "host/host_files.h"
#include "disc/iso9660/iso9660.h"
#include "disc/rip/raw_layout.h"
#include "disc/rip/rip.h"
#include "disc/rip/toc_sheet.h"
#include "disc/rip/image_forms.h"
#include "disc/rip/unread_forms.h"
#include "support/cannot_run.h"
#include "support/run_program.h"
#include "rip_sets.h"
#include "support/files.h"
#include "support/bmp_reader.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"
#include "disc/rip/rip_test_cases.h"

namespace fs = std::filesystem;

using namespace rip_test_cases;

namespace {

// The full path of a program on PATH, or "" when it is not installed.
std::string installed_tool(const std::string& name) {
    // getenv gives null when PATH is unset, and a string cannot be built from null. The empty text
    // used instead yields no folders, so the result is "".
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    // The first folder that holds an executable of that name wins, as in a shell. In
    // "/usr/bin::/bin" the middle piece is empty; unskipped, it would have the name looked up in
    // the root folder.
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) return folder + "/" + name;
    return "";
}

// Packs `file` of `folder` with a real archiver; false when it is not installed.
bool pack_with(const std::string& tool, const std::vector<std::string>& args, const TempFolder& folder) {
    const std::string program = installed_tool(tool);
    if (program.empty()) return false;
    // The program runs inside `folder`, so callers pass bare file names and the archive lands
    // beside its source.
    const RunResult run = run_program(program, args, folder.path.string());
    // ASSERT would not compile here, as it returns without a value from a function that returns
    // bool. A nonzero exit fails the test, and the false returned makes the caller leave out the
    // cases that need the archive.
    EXPECT_EQ(run.status, 0) << tool << ": " << run.errors;
    return run.status == 0;
}

// Bytes of a form whose tools run on Windows only: its magic, then filler.
std::string with_magic(std::string magic) { return magic + std::string(4096, '\x5A'); }

// DiscJuggler's last 8 bytes: its version word, then the offset of its header.
std::string discjuggler(uint8_t version_low) {
    // With the low byte first, version 6 gives 06 00 00 80, the word 0x80000006. The braces make a
    // list of chars, which keeps the zero bytes, and uint8_t needs the cast because it would
    // narrow there. The file starts with zeros, so its head tells nothing of the form.
    return std::string(4096, '\0') + std::string{static_cast<char>(version_low), 0, 0, '\x80'} + std::string(4, '\x10');
}

TEST(UnreadForms, FilesOfFormsThatAreNotReadAreNamedWithWhatToDo) {
    for (const char* tool : {"gzip", "zip", "7zz"}) REQUIRE_TOOL(tool);
    TempFolder folder;
    // The source of the archives is also a case of its own: its first eight bytes, "not a di", are
    // the 6e 6f 74 20 61 20 64 69 at the end of the table, so change both together.
    write_text(folder / "game.bin", "not a disc, but what an archive holds\n");
    // Without -k gzip would delete game.bin, which zip, 7zz and the last case still need.
    const bool gzip = pack_with("gzip", {"-k", "game.bin"}, folder);
    const bool zip = pack_with("zip", {"-q", "game.zip", "game.bin"}, folder);
    const bool seven = pack_with("7zz", {"a", "-bd", "-bso0", "game.7z", "game.bin"}, folder);
    // The same bytes under a name that does not say gzip must give the same message, so the
    // content has to decide. copy_file throws on a missing source, hence the condition.
    if (gzip) fs::copy_file(folder / "game.bin.gz", folder / "gzip-named.bin");
    // The length is given because a string built from a bare literal ends at its first zero byte,
    // which here belongs to the magic.
    write_text(folder / "game.ecm", with_magic(std::string("ECM\0", 4)));
    write_text(folder / "game.isz", with_magic("IsZ!"));
    write_text(folder / "game.daa", with_magic(std::string("DAA\0\0\0\0\0", 8)));
    write_text(folder / "game.b6t", with_magic("BWT5 STREAM SIGN"));
    // With no magic in it, this file can be told as BlindWrite by its extension alone; cut.cdi
    // below does the same for DiscJuggler.
    write_text(folder / "game.b5t", "too short for its magic");
    write_text(folder / "game.mdx", with_magic("MEDIA DESCRIPTOR"));
    write_text(folder / "v4.cdi", discjuggler(0x04));
    // The extension .dat names no form, so the last bytes must. This file and v7.dat differ in the
    // version byte alone, yet 6 is expected to be named and 7 to be of no known form.
    write_text(folder / "v6.dat", discjuggler(0x06));
    write_text(folder / "v7.dat", discjuggler(0x07));
    write_text(folder / "cut.cdi", "DiscJuggler image cut short");
    struct Case {
        std::string file;
        bool made;             // by a tool that is installed, or by hand
        std::string reason;    // after the path; "" for none
    };
    const std::string convert = ", which is not read; convert it to cue/bin or CHD";
    // An archive is read as the disc, never as a track.
    const auto packed = [](const std::string& advice) {
#ifdef KADRIX_HAVE_ARCHIVES
        (void)advice;
        // This has to be a std::string: the table joins it to a literal with +, and two literals
        // cannot be added.
        return std::string(", which is read only when given as the disc");
#else
        return ", which this build does not read; " + advice;
#endif
    };
    const std::vector<Case> cases = {
        {"game.bin.gz", gzip, " is gzip-compressed" + packed("unpack it first")},
        {"gzip-named.bin", gzip, " is gzip-compressed" + packed("unpack it first")},
        {"game.zip", zip, " is a ZIP archive" + packed("unpack it first")},
        {"game.7z", seven, " is a 7-Zip archive" + packed("unpack it first")},
        {"game.ecm", true, " is ECM-packed" + packed("unpack it first with ecm2bin")},
        {"game.isz", true, " is an UltraISO compressed image, which is not read; convert it to ISO with UltraISO first"},
        {"game.daa", true, " is a PowerISO image, which is not read; convert it to ISO with PowerISO first"},
        {"game.b6t", true, " is a BlindWrite image" + convert},
        {"game.b5t", true, " is a BlindWrite image" + convert},
        {"game.mdx", true, " is an Alcohol MDX image, which is not read; convert it to MDS/MDF, cue/bin or CHD"},
        {"v4.cdi", true, " is a DiscJuggler image" + convert},
        {"v6.dat", true, " is a DiscJuggler image" + convert},
        {"cut.cdi", true, " is a DiscJuggler image" + convert},
        {"v7.dat", true, ": no known frame layout; its first bytes are 00 00 00 00 00 00 00 00 ..., of no form known here"},
        {"game.bin", true, ": no known frame layout; its first bytes are 6e 6f 74 20 61 20 64 69 ..., of no form known here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.made) continue;  // its archiver is not installed
        const RipError error = located_failure(folder / c.file);
        // Named and unnamed forms fail with the same code, so the text compared next is what tells
        // them apart.
        EXPECT_EQ(error.why, RipFailure::unknown_layout);
        EXPECT_EQ(error.reason, folder / c.file + c.reason);
    }
}

// A file of no frame layout and of no form the program names otherwise is
// told by what its first bytes are: the streams and archives that tools here
// write, the forms no tool here writes by their magic, anything else in hex.
TEST(UnreadForms, FilesOfNoKnownFormAreToldByTheirFirstBytes) {
    TempFolder folder;
    // The first eight bytes, "sixteen ", are the 73 69 78 74 65 65 6e 20 of the last case, where
    // dots stand for the rest. The three bytes of short.iso are shown whole, without dots.
    write_text(folder / "data.bin", "sixteen bytes..." + std::string(4000, 'x'));
    // xz and bzip2 delete their input unless given -k, while zstd keeps it by default. The tools
    // that follow and the data.bin case need it in place.
    const bool xz = pack_with("xz", {"-k", "data.bin"}, folder);
    const bool bzip2 = pack_with("bzip2", {"-k", "data.bin"}, folder);
    const bool zstd = pack_with("zstd", {"-q", "data.bin"}, folder);
    const bool tar = pack_with("tar", {"cf", "data.tar", "data.bin"}, folder);
    write_text(folder / "rar.iso", with_magic(std::string("Rar!\x1A\x07\x01\x00", 8)));  // RAR 5's signature
    write_text(folder / "chd.iso", with_magic("MComprHD"));
    write_text(folder / "empty.iso", "");
    write_text(folder / "short.iso", "abc");
    struct Case {
        std::string file;
        bool made;
        std::string reason;  // after "<path>: no known frame layout; "
    };
    const std::vector<Case> cases = {
        {"data.bin.xz", xz, "its first bytes are those of an xz stream"},
        {"data.bin.bz2", bzip2, "its first bytes are those of a bzip2 stream"},
        {"data.bin.zst", zstd, "its first bytes are those of a zstd stream"},
        {"data.tar", tar, "its first bytes are those of a tar archive"},
        {"rar.iso", true, "its first bytes are those of a RAR archive"},
        {"chd.iso", true, "its first bytes are those of a CHD image (give it the extension .chd)"},
        {"empty.iso", true, "it is empty"},
        {"short.iso", true, "its first bytes are 61 62 63, of no form known here"},
        {"data.bin", true, "its first bytes are 73 69 78 74 65 65 6e 20 ..., of no form known here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.made) continue;  // its tool is not installed
        const RipError error = located_failure(folder / c.file);
        EXPECT_EQ(error.why, RipFailure::unknown_layout);
        EXPECT_EQ(error.reason, folder / c.file + ": no known frame layout; " + c.reason);
    }
}

TEST(UnreadForms, AMissingFileWhosePackedCopyLiesBesideIt) {
    struct Case {
        const char* what;
        std::string packed;  // beside the sheet
        std::string bytes;
        bool noted;          // the note says how to read it
    };
    // A note takes both a fitting name and fitting bytes. The plain text in game.bin.gz has the
    // name without the bytes, other.bin.ecm the bytes without the name, and neither earns one.
    const std::vector<Case> cases = {
        {"ECM-packed", "game.bin.ecm", with_magic(std::string("ECM\0", 4)), true},
        {"a .gz that is no gzip", "game.bin.gz", "plain text", false},
        {"nothing beside it", "other.bin.ecm", with_magic(std::string("ECM\0", 4)), false},
    };
#ifdef KADRIX_HAVE_ARCHIVES
    const auto ecm_note = [](const TempFolder& folder) {
        return "game.bin.ecm beside it is ECM-packed, which is read when given as the disc: give " +
               folder / "game.bin.ecm" + " instead";
    };
#else
    const auto ecm_note = [](const TempFolder&) {
        return std::string("game.bin.ecm beside it is ECM-packed, which this build does not read; unpack it first with ecm2bin");
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new folder; in a shared one the game.bin.ecm of the first case would
        // still lie beside the sheet and could bring its note into the later ones.
        TempFolder folder;
        write_text(folder / "game.cue", ONE_TRACK);
        write_text(folder / c.packed, c.bytes);
        const RipError error = located_failure(folder / "game.cue");
        // A packed copy does not change the failure: the track's file still counts as missing, and
        // the copy is mentioned in the note alone.
        EXPECT_EQ(error.why, RipFailure::missing_file);
        EXPECT_EQ(error.note, c.noted ? ecm_note(folder) : "");
    }
    TempFolder folder;
    write_text(folder / "game.cue", ONE_TRACK);
    write_text(folder / "game.bin", "packed by gzip\n");
    REQUIRE_TOOL("gzip");
    // Here gzip runs without -k, so game.bin is replaced by game.bin.gz and becomes the missing
    // file. If packing failed, game.bin would still be there and the checks below would mean
    // nothing, hence ASSERT.
    ASSERT_TRUE(pack_with("gzip", {"game.bin"}, folder));
#ifdef KADRIX_HAVE_ARCHIVES
    EXPECT_EQ(located_failure(folder / "game.cue").note,
              "game.bin.gz beside it is gzip-compressed, which is read when given as the disc: give " + folder / "game.bin.gz" +
                  " instead");
#else
    EXPECT_EQ(located_failure(folder / "game.cue").note,
              "game.bin.gz beside it is gzip-compressed, which this build does not read; unpack it first");
#endif
}

}  // namespace
