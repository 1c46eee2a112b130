// What a path names and the operations on it: kinds and sizes, folder
// listings, new files and folders, replacement by renaming, and reads at any
// offset.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <regex>

#include "host/console.h"
#include "host/host_files.h"
#include "host/host_path.h"
#include "host/scratch_folder.h"
#include "host/text_encoding.h"
#include "support/files.h"
#include "support/short_of_memory.h"
#include "support/temp_folder.h"
#include "host/host_test_cases.h"

using namespace host_test_cases;

namespace {

TEST(HostPath, KindsAndSizes) {
    TempFolder temp;
    write_text(temp / "track.bin", "12345");
    std::filesystem::create_directory(temp / "folder");
    std::filesystem::create_symlink(temp / "track.bin", temp / "link.bin");
    ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
    write_text(temp / (GAME_UTF8 + ".cue"), "x");

    struct Case {
        std::string path;
        host::PathKind kind;
        uint64_t size;
    };
    const std::vector<Case> cases = {
        {temp / "track.bin", host::PathKind::regular, 5},
        {temp / "link.bin", host::PathKind::regular, 5},
        {temp / (GAME_UTF8 + ".cue"), host::PathKind::regular, 1},
        {temp / "folder", host::PathKind::folder, 0},
        {temp / "fifo", host::PathKind::other, 0},
        {temp / "none", host::PathKind::missing, 0},
        {temp / "track.bin/inside", host::PathKind::missing, 0},  // a file where a folder should be
        {"", host::PathKind::missing, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const host::PathInfo info = host::path_info(c.path);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.size, c.size);
    }
}

TEST(HostPath, ListsAFolderWithoutItsDots) {
    TempFolder temp;
    write_text(temp / "a.bin", "");
    write_text(temp / (GAME_UTF8 + ".bin"), "");
    std::vector<std::string> names = host::folder_names(temp.path.string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", GAME_UTF8 + ".bin"}));
    EXPECT_TRUE(host::folder_names(temp / "none").empty());
}

#if KADRIX_ALLOCATIONS_CAN_BE_REFUSED  // the sanitizers end the process when memory runs out
// What a lookup of names does where no allocation succeeds: std::bad_alloc,
// which the run reports as its memory failure, never an answer that a name is
// missing (a folder "without" names, a name "without" a normal form).
TEST(HostPath, ShortOfMemoryNamesAreTheMemoryFailure) {
    TempFolder temp;
    write_text(temp / "a.bin", "");
    const std::string folder = temp.path.string();
    const auto bad_alloc_or_answer = [](const std::function<void()>& lookup) {
        try {
            lookup();
            return 1;
        } catch (const std::bad_alloc&) {
            return 0;
        }
    };
    const int listed = run_short_of_memory([&] { return bad_alloc_or_answer([&] { (void)host::folder_names(folder); }); });
    EXPECT_EQ(listed, 0) << "the folder's listing";
    const int converted =
        run_short_of_memory([&] { return bad_alloc_or_answer([&] { (void)host::shift_jis_to_utf8(GAME_SHIFT_JIS); }); });
    EXPECT_EQ(converted, 0) << "iconv's Shift_JIS";
#ifdef KADRIX_HAVE_UNICODE_FORMS
    const std::string decomposed = "\xE3\x82\xB1\xE3\x82\x99.bin";  // ゲ as ケ and its dakuten
    ASSERT_EQ(host::composed_form(decomposed), "\xE3\x82\xB2.bin");
    const int composed =
        run_short_of_memory([&] { return bad_alloc_or_answer([&] { (void)host::composed_form(decomposed); }); });
    EXPECT_EQ(composed, 0) << "utf8proc's normal form";
#endif
}
#endif

TEST(HostPath, CreatesNewFilesOnlyAndReplacesByRenaming) {
    TempFolder temp;
    const std::string name = temp / (GAME_UTF8 + ".BMP");
    const auto created = host::create_new_file(name);
    ASSERT_TRUE(created);
    const int descriptor = *created;
    ASSERT_EQ(write(descriptor, "new", 3), 3);
    close(descriptor);
    const auto again = host::create_new_file(name);  // never an existing file
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().number, EEXIST);

    write_text(temp / "old.BMP", "old");
    EXPECT_FALSE(host::replace_file(name, temp / "old.BMP").has_value());
    EXPECT_EQ(host::path_info(name).kind, host::PathKind::missing);
    EXPECT_EQ(host::path_info(temp / "old.BMP").size, 3u);
    EXPECT_TRUE(host::remove_file(temp / "old.BMP"));
    EXPECT_FALSE(host::remove_file(temp / "old.BMP"));
}

TEST(HostPath, CreatesFoldersWithTheirParents) {
    TempFolder temp;
    EXPECT_TRUE(host::create_folders(temp / (GAME_UTF8 + "/out/")));
    EXPECT_EQ(host::path_info(temp / (GAME_UTF8 + "/out")).kind, host::PathKind::folder);
    EXPECT_TRUE(host::create_folders(temp / GAME_UTF8));  // already there
    write_text(temp / "file", "");
    EXPECT_FALSE(host::create_folders(temp / "file"));
    EXPECT_FALSE(host::create_folders(temp / "file/below"));
}

// The -o folder: the folders made are given innermost first, so that a failed
// run takes away exactly those, while they are empty; a file in the way is
// refused in the system's words.
TEST(HostPath, MakesFoldersAndTellsWhichItMade) {
    TempFolder temp;
    const std::string outer = temp / GAME_UTF8, inner = temp / (GAME_UTF8 + "/out");
    const auto made = host::make_folders(inner + "/");
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, (std::vector<std::string>{inner, outer}));
    EXPECT_EQ(host::path_info(inner).kind, host::PathKind::folder);
    const auto again = host::make_folders(inner);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());

    write_text(temp / (GAME_UTF8 + "/out/kept"), "");
    EXPECT_FALSE(host::remove_empty_folder(inner));
    EXPECT_EQ(host::path_info(inner).kind, host::PathKind::folder);
    EXPECT_TRUE(host::remove_file(temp / (GAME_UTF8 + "/out/kept")));
    EXPECT_TRUE(host::remove_empty_folder(inner));
    EXPECT_TRUE(host::remove_empty_folder(outer));
    EXPECT_EQ(host::path_info(outer).kind, host::PathKind::missing);

    write_text(temp / "file", "");
    for (const std::string& refused : {temp / "file", temp / "file/below"}) {
        SCOPED_TRACE(refused);
        const auto refusal = host::make_folders(refused);
        ASSERT_FALSE(refusal);
        EXPECT_EQ(refusal.error().words, "Not a directory");
    }
}

TEST(HostPath, ReadsRegularFilesAtAnyOffsetAndNothingPastTheEnd) {
    TempFolder temp;
    write_text(temp / "data", "0123456789");
    host::ReadOnlyFile file;
    ASSERT_TRUE(file.open(temp / "data"));
    EXPECT_EQ(file.size(), 10u);
    uint8_t bytes[4] = {};
    ASSERT_TRUE(file.read_at(6, bytes, 4));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "6789");
    EXPECT_FALSE(file.read_at(7, bytes, 4));
    EXPECT_FALSE(file.read_at(UINT64_MAX, bytes, 1));

    ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(file.open(temp / "fifo"));  // refused at once, never waited on
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(file.open(temp.path.string()));
    EXPECT_FALSE(file.open(temp / "none"));
}

}  // namespace
