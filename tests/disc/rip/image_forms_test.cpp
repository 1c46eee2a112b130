// The form table: which row a file is, from its name and its first bytes, and
// the facts that every row must hold for the readers that ask it; the disc
// image that a folder holds.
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
#include <set>
#include <string>
#include <vector>
#include "sample_disc.h"
#include "support/shared_fixture.h"

#ifdef KADRIX_HAVE_ARCHIVES
#include "disc/packed_disc.h"
#endif

namespace fs = std::filesystem;

using namespace rip_test_cases;

namespace {

TEST(ImageForms, TheDiscImageThatAFolderHolds) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string found;
    };
    const std::vector<Case> cases = {
        {"a cue among its tracks", {{"Game (Track 1).bin", 10}, {"Game.cue", 10}, {"Game (Track 2).bin", 10}}, "Game.cue"},
        {"the first by byte order", {{"b.iso", 10}, {"Other.chd", 10}, {"a.TOC", 10}}, "Other.chd"},
        {"data files alone", {{"Game.bin", 10}, {"Game.img", 10}, {"Game.mdf", 10}}, ""},
        {"a folder of an image's name", {{"A.cue", 0, Make::folder}, {"b.nrg", 10}}, "b.nrg"},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        make_entries(folder, c.entries);
        EXPECT_EQ(disc_image_in_folder(folder.path.string()), c.found);
        EXPECT_EQ(disc_image_in_folder(folder.path.string() + "/"), c.found);
    }
    EXPECT_EQ(disc_image_in_folder("/nonexistent-folder"), "");
}

}  // namespace

namespace {

// Runs `tool` in `folder`; the test fails when it does not end with status 0.
void pack_with(const char* tool, const std::vector<std::string>& args, const TempFolder& folder) {
    const RunResult run = run_program(find_tool(tool), args, folder.path.string());
    ASSERT_EQ(run.status, 0) << tool << ": " << run.errors;
}

// The row of the file at `path`, its bytes read as open_disc reads them.
const ImageForm* decided(const std::string& path) {
    const std::optional<FirstBytes> bytes = first_bytes_of(path);
    EXPECT_TRUE(bytes.has_value()) << path;
    return bytes ? file_form(path, *bytes) : nullptr;
}

// The name of a row, or "no row".
std::string row_name(const ImageForm* form) { return form != nullptr ? form->name : "no row"; }

// DiscJuggler's last 8 bytes: its version word, then the offset of its header.
std::string discjuggler_tail() { return std::string("\x05\x00\x00\x80\x00\x10\x00\x00", 8); }

}  // namespace

TEST(FormTable, DecidesTheRowOfAFileByItsExtensionAndItsFirstBytes) {
    for (const char* tool : {"zip", "7zz", "gzip", "tar", "xz", "chdman", "xorriso"}) REQUIRE_TOOL(tool);
    // chdman's CHD of the one-file rip, as the CHD tests share it.
    const fs::path chd = shared_fixture("chd-single", [](const fs::path& made) {
        run_tool({"chdman", "createcd", "-f", "-i", (sample_rips().folder / "cue-single/Game (Japan).cue").string(), "-o",
                  (made / "game.chd").string()});
    });
    TempFolder folder;
    write_text(folder / "data.bin", "what an archive holds, of no frame layout\n");
    pack_with("zip", {"-q", "data.zip", "data.bin"}, folder);
    pack_with("7zz", {"a", "-bd", "-bso0", "data.7z", "data.bin"}, folder);
    pack_with("gzip", {"-k", "data.bin"}, folder);
    pack_with("tar", {"cf", "data.tar", "data.bin"}, folder);
    pack_with("xz", {"-k", "data.bin"}, folder);
    fs::copy_file(sample_iso(), folder.path / "game.iso");
    fs::copy_file(chd / "game.chd", folder.path / "game.chd");
    write_text(folder / "Game.m3u", "Game (Disc 1).cue\n");
    write_text(folder / "game.cdi", std::string(4096, '\0') + discjuggler_tail());
    write_text(folder / "game.isz", "IsZ!" + std::string(4096, 'Z'));
    write_text(folder / "notes.dat", "notes, of no form\n");
    const auto copy = [&](const char* from, const char* to) { fs::copy_file(folder.path / from, folder.path / to); };
    copy("data.zip", "zip-named.bin");
    copy("data.zip", "zip-named.dat");
    copy("data.zip", "zip-named.iso");
    copy("data.zip", "zip-named.cdi");
    copy("data.zip", "zip-named.cue");
    copy("data.zip", "zip-named.chd");
    copy("data.7z", "7z-named.img");
    copy("data.bin.gz", "gzip-named");
    copy("data.tar", "tar-named.mdf");
    copy("game.chd", "chd-named.iso");
    copy("notes.dat", "NOTES.ZIP");
    struct Case {
        const char* file;
        const char* row;            // in a build that reads archives
        const char* without_archives;  // in one that does not, where that differs
        FormRole role;
    };
    constexpr FormRole none = FormRole::refused;  // no row: the role is not looked at
    const std::vector<Case> cases = {
        {"game.iso", "ISO 9660", nullptr, FormRole::alone},
        {"game.chd", "CHD", nullptr, FormRole::alone},
        {"Game.m3u", "playlist", nullptr, FormRole::playlist},
        {"data.bin", "raw track", nullptr, FormRole::track},
        {"notes.dat", "no row", nullptr, none},  // read as a raw track, which its content tells
        // Refused forms, tried as raw tracks: their words come when no frame layout fits.
        {"game.cdi", "DiscJuggler", nullptr, FormRole::refused},
        {"game.isz", "UltraISO", nullptr, FormRole::refused},
        // Archives by their extension, and by their bytes under the name of a
        // form read by its content, or of none.
        {"data.zip", "ZIP archive", nullptr, FormRole::archive},
        {"data.7z", "7-Zip archive", nullptr, FormRole::archive},
        {"data.bin.gz", "gzip", nullptr, FormRole::archive},
        {"data.tar", "tar archive", nullptr, FormRole::archive},
        {"data.bin.xz", "xz", nullptr, FormRole::archive},
        {"NOTES.ZIP", "ZIP archive", nullptr, FormRole::archive},  // the extension in any case; its reader says what it is
        {"zip-named.bin", "ZIP archive", "raw track", FormRole::archive},
        {"zip-named.dat", "ZIP archive", "no row", FormRole::archive},
        {"zip-named.iso", "ZIP archive", "ISO 9660", FormRole::archive},
        {"zip-named.cdi", "ZIP archive", "DiscJuggler", FormRole::archive},
        {"7z-named.img", "7-Zip archive", "raw track", FormRole::archive},
        {"gzip-named", "gzip", "no row", FormRole::archive},
        {"tar-named.mdf", "tar archive", "Alcohol", FormRole::archive},
        // A form not read by its content keeps its reader, which says what the file is.
        {"zip-named.cue", "cue sheet", nullptr, FormRole::sheet},
        {"zip-named.chd", "CHD", nullptr, FormRole::alone},
        {"chd-named.iso", "ISO 9660", nullptr, FormRole::alone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ImageForm* form = decided(folder / c.file);
#ifdef KADRIX_HAVE_ARCHIVES
        const std::string expected = c.row;
        const bool by_bytes = false;
#else
        const std::string expected = c.without_archives != nullptr ? c.without_archives : c.row;
        const bool by_bytes = c.without_archives != nullptr;
#endif
        EXPECT_EQ(row_name(form), expected);
        if (form != nullptr && !by_bytes) { EXPECT_EQ(form->role, c.role); }
    }
}

// What the readers rely on, for every row: a row added with a missing fact
// fails here, not in a user's run.
TEST(FormTable, EveryRowHoldsWhatItsReadersAsk) {
    std::set<std::string> extensions;
    for (const ImageForm& form : image_forms()) {
        SCOPED_TRACE(form.name);
        EXPECT_FALSE(form.extensions.empty());
        for (const char* extension : form.extensions) {
            EXPECT_TRUE(extensions.insert(extension).second) << extension << " names two rows";
            EXPECT_EQ(extension[0], '.');
            for (const char* c = extension; *c != '\0'; ++c) EXPECT_FALSE(*c >= 'A' && *c <= 'Z') << extension;
        }
        // A refused form is tried as a raw track first: a renamed track is read.
        if (form.role == FormRole::refused) {
            EXPECT_EQ(form.reader, ImageReader::raw_track);
            EXPECT_NE(form.advice, nullptr);
        }
        if (form.advice != nullptr || form.probe != nullptr) { EXPECT_NE(form.described, nullptr); }
        if (form.packs_one_file) { EXPECT_NE(form.probe, nullptr); }
        EXPECT_EQ(named_form(std::string("Game") + form.extensions.front()), &form);
#ifdef KADRIX_HAVE_ARCHIVES
        EXPECT_EQ(packed_kind_of(form).has_value(), form.role == FormRole::archive);
        if (form.role == FormRole::archive) { EXPECT_TRUE(form.built_in); }
#else
        if (form.role == FormRole::archive) { EXPECT_FALSE(form.built_in); }
#endif
    }
}

// The probe's bytes: the first and the last of the file, whole for a short one.
TEST(FormTable, FirstBytesAreTheHeadAndTheTail) {
    TempFolder folder;
    write_text(folder / "short", "abc");
    write_text(folder / "long", std::string(1000, 'a') + "tail end");
    write_text(folder / "empty", "");
    const std::optional<FirstBytes> short_bytes = first_bytes_of(folder / "short");
    ASSERT_TRUE(short_bytes.has_value());
    EXPECT_EQ(short_bytes->head, "abc");
    EXPECT_EQ(short_bytes->tail, "");
    const std::optional<FirstBytes> long_bytes = first_bytes_of(folder / "long");
    ASSERT_TRUE(long_bytes.has_value());
    EXPECT_EQ(long_bytes->head, std::string(FirstBytes::HEAD_BYTES, 'a'));
    EXPECT_EQ(long_bytes->tail, "tail end");
    ASSERT_TRUE(first_bytes_of(folder / "empty").has_value());
    EXPECT_FALSE(first_bytes_of(folder / "missing").has_value());
    EXPECT_FALSE(first_bytes_of(folder.path.string()).has_value());  // a folder is no file
}
