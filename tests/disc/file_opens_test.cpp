// Each file that a run reads is opened once, through the opener that the run
// hands its readers: a folder's archives, an ISO, a cue sheet and each of its
// files (tracks that share a file share its open), a CHD and its parent. A run here is what
// kadrix does with a disc: open it, check it whole (--verify), read every
// archive through to its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disc/open_disc.h"
#include "host/readable_file.h"
#include "support/cannot_run.h"
#include "support/sample_fixtures.h"
#include "support/shared_fixture.h"

#ifdef KADRIX_HAVE_CHD
#include "cd_set.h"
#endif

namespace fs = std::filesystem;

namespace {

// The host's files, each open counted by its path.
class CountingOpener final : public host::FileOpener {
public:
    std::unique_ptr<host::ReadableFile> open(const std::string& path) const override {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++opens_[fs::path(path).lexically_normal().string()];
        return host::host_files().open(path);
    }
    std::map<std::string, int> opens() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return opens_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, int> opens_;
};

// Every file of `folder`, once each.
std::map<std::string, int> each_once(const fs::path& folder) {
    std::map<std::string, int> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        files[entry.path().lexically_normal().string()] = 1;
    return files;
}

// The files that a whole run of the disc `argument` opens, and how often.
std::map<std::string, int> opens_of_a_run(const std::string& argument) {
    CountingOpener counting;
    DiscSettings settings{2};
    settings.files = &counting;
    DiscOutcome disc = open_disc(argument, settings, RUN_ARCHIVES);
    if (!disc) {
        ADD_FAILURE() << argument << ": " << disc.error().reason;
        return {};
    }
    EXPECT_FALSE((*disc)->verify(RUN_ARCHIVES[0], {}).has_value()) << argument;
    std::vector<uint8_t> buffer(1 << 16);
    for (const char* name : RUN_ARCHIVES) {
        EXPECT_FALSE((*disc)->open(name).has_value()) << argument << " " << name;
        uint64_t read = 0;
        for (int32_t got; (got = (*disc)->read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) read += got;
        EXPECT_GT(read, 0u) << argument << " " << name;
        (*disc)->close();
    }
    disc->reset();
    return counting.opens();
}

const RipSet& rip_set(const SampleRips& rips, const std::string& name) {
    for (const RipSet& set : rips.sets)
        if (set.name == name) return set;
    throw std::runtime_error("no rip set " + name);
}

#ifdef KADRIX_HAVE_CHD
// The sample disc's cue set of one file as chdman makes its CHD by default,
// and a second CHD made against the first as its parent (-op): the child
// and the parent alone in the folder "chd".
void write_chd_pair(const fs::path& folder) {
    const SampleRips rips = sample_rips();
    const RipSet& set = rip_set(rips, "cue-single");
    fs::create_directories(folder / "chd");
    create_chd(set.entry, (folder / "chd/parent.chd").string());
    create_chd(set.entry, (folder / "chd/child.chd").string(), {"-op", (folder / "chd/parent.chd").string()});
}
#endif

}  // namespace

TEST(FileOpens, EachFileOfARunIsOpenedOnce) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");  // the CD-Extra disc and the disc of two sessions
    const fs::path iso = sample_iso();
    const SampleRips rips = sample_rips();
    const RipSet& multi = rip_set(rips, "cue-multi-mode1");
    struct Case {
        const char* name;
        std::string argument;
        std::map<std::string, int> opens;
    };
    std::vector<Case> cases = {
        // The disc's own folder: each archive through the run's opener.
        {"a folder", (sample_disc() / "").string(), each_once(sample_disc())},
        {"an ISO image", iso.string(), {{iso.lexically_normal().string(), 1}}},
        // A data track and two audio tracks in one file.
        {"a cue sheet of one file", rip_set(rips, "cue-single").entry, {}},
        // The same in a file of each track: the audio files after the data
        // are of no use to its place, and not opened.
        {"a cue sheet of a file a track",
         multi.entry,
         {{multi.entry, 1}, {(fs::path(multi.entry).parent_path() / "Game (Japan) (Track 1).bin").string(), 1}}},
        // A raw image whose frames the sheet places: the sheet, then its file.
        {"a cdrdao sheet", rips.toc_sets.front().entry, {}},
    };
    // An audio file before the data, sized for the data's place on the disc
    // by its one open, then the data's file.
    const fs::path cd_extra = fs::path(sample_cd_extra().front().entry);
    const fs::path extra = cd_extra.parent_path();
    cases.push_back({"a CD-Extra sheet",
                     cd_extra.string(),
                     {{cd_extra.string(), 1},
                      {(extra / "Game (Track 1).bin").string(), 1},
                      {(extra / "Game (Track 2).bin").string(), 1}}});
    // Two data tracks that the file system reads both: in a file each, and
    // one after the other in one file.
    const std::vector<RipSet> sessions = sample_two_sessions();
    const fs::path two = fs::path(sessions.front().entry).parent_path();
    cases.push_back({"a cue sheet of two sessions",
                     (two / "Game.cue").string(),
                     {{(two / "Game.cue").string(), 1},
                      {(two / "Game (Track 1).bin").string(), 1},
                      {(two / "Game (Track 2).bin").string(), 1}}});
    cases.push_back({"an Alcohol set of two sessions",
                     (two / "Game.mds").string(),
                     {{(two / "Game.mds").string(), 1}, {(two / "Game.mdf").string(), 1}}});
    for (Case& c : cases)
        if (c.opens.empty()) c.opens = each_once(fs::path(c.argument).parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(opens_of_a_run(c.argument), c.opens);
    }
}

#ifdef KADRIX_HAVE_CHD
TEST(FileOpens, ACdImageAndItsParentAreEachOpenedOnce) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("chdman");
    const fs::path folder = shared_fixture("file-opens-chd", write_chd_pair) / "chd";
    const std::string parent = (folder / "parent.chd").string();
    EXPECT_EQ(opens_of_a_run(parent), (std::map<std::string, int>{{parent, 1}}));
    // The child's parent is looked for among the CHDs beside it by their
    // headers: the child's own header too, on the child's one open.
    EXPECT_EQ(opens_of_a_run((folder / "child.chd").string()), each_once(folder));
}
#endif
