// A sheet that names a file which is missing, where a packed copy of it lies
// beside it: the reason says how that copy is read (give the archive as the
// disc), for each kind of copy that one file is packed into.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "disc/disc_error.h"
#include "disc/open_disc.h"
#include "ecm_writer.h"
#include "host/host_path.h"
#include "support/cannot_run.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* TRACK = "disc image.bin";

// Runs `tool` in `folder`; the test fails when it does not end with status 0.
void run_in(const fs::path& folder, const char* tool, const std::vector<std::string>& args) {
    const RunResult run = run_program(find_tool(tool), args, folder.string());
    ASSERT_EQ(run.status, 0) << tool << ": " << run.errors;
}

// The sample's one-file cue sheet at `sheet`, its FILE line naming `name`.
void write_sheet(const fs::path& sheet, const std::string& name) {
    const std::vector<uint8_t> bytes = read_file((sample_rips().folder / "cue-single/Game (Japan).cue").string());
    std::string text(bytes.begin(), bytes.end());
    const std::string quoted = "\"" + std::string(TRACK) + "\"";
    text.replace(text.find(quoted), quoted.size(), "\"" + name + "\"");
    fs::create_directories(sheet.parent_path());
    write_text(sheet.string(), text);
}

}  // namespace

TEST(PackedCopyBeside, AMissingFileSaysHowToReadThePackedCopyBesideIt) {
    for (const char* tool : {"zip", "7zz", "gzip", "xorriso"}) REQUIRE_TOOL(tool);
    const fs::path track = sample_rips().folder / "cue-single" / TRACK;
    struct Case {
        const char* extension;
        const char* described;  // to follow "disc image.bin.zip beside it is "
        std::function<void(const fs::path& folder)> pack;  // writes "disc image.bin" + extension into the folder
        // A sheet in a folder of its own that names "../disc image.bin": an
        // ECM copy in the sheet's own folder is unpacked for it, and the run
        // converts, so only one outside it is worded.
        bool outside;
    };
    const std::vector<Case> cases = {
        {".zip", "a ZIP archive",
         [&](const fs::path& folder) { run_in(folder, "zip", {"-q", "-j", std::string(TRACK) + ".zip", track.string()}); },
         false},
        {".7z", "a 7-Zip archive",
         [&](const fs::path& folder) {
             fs::copy_file(track, folder / TRACK);
             run_in(folder, "7zz", {"a", "-bd", "-bso0", std::string(TRACK) + ".7z", TRACK});
             fs::remove(folder / TRACK);
         },
         false},
        {".gz", "gzip-compressed",
         [&](const fs::path& folder) {
             fs::copy_file(track, folder / TRACK);
             run_in(folder, "gzip", {TRACK});  // leaves only the .gz
         },
         false},
        {".ecm", "ECM-packed",
         [&](const fs::path& folder) {
             write_bytes((folder / (std::string(TRACK) + ".ecm")).string(), ecm_encode(read_file(track.string())));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        TempFolder folder;
        c.pack(folder.path);
        const fs::path sheet = c.outside ? folder.path / "sheet/Game (Japan).cue" : folder.path / "Game (Japan).cue";
        write_sheet(sheet, c.outside ? std::string("../") + TRACK : std::string(TRACK));
        DiscOutcome disc = open_disc(sheet.string(), DiscSettings{}, RUN_ARCHIVES);
        ASSERT_FALSE(disc);
        const DiscError& error = disc.error();
        EXPECT_EQ(error.fault, DiscFault::named_file);
        ASSERT_EQ(fs::path(error.file).filename(), TRACK);
        const std::string copy = host::full_path(error.file + c.extension);
        ASSERT_TRUE(fs::is_regular_file(copy));
        const std::string note = std::string(TRACK) + c.extension + " beside it is " + c.described +
                                 ", which is read when given as the disc: give " + copy + " instead";
        EXPECT_EQ(error.reason, sheet.string() + " line 6: FILE names '" + (c.outside ? "../" : "") + TRACK +
                                    "', which is missing (looked for " + host::full_path(error.file) + "); " + note);
    }
}
