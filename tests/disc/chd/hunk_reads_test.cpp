// Which hunks of a CHD a run's reads decode: with decode threads ahead of
// the reader, a read that jumps back to an earlier hunk (a directory's sector
// between two files) and comes back costs that one hunk, and the hunks
// decoded ahead of the reads it left are not decoded a second time.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "disc/chd/chd.h"
#include "host/readable_file.h"
#include "support/cannot_run.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

// Counts the reads of every file opened through it, by offset; the decode
// threads read too, hence the lock.
class CountingFiles : public host::FileOpener {
public:
    std::unique_ptr<host::ReadableFile> open(const std::string& path) const override {
        std::unique_ptr<host::ReadableFile> file = host::host_files().open(path);
        if (!file) return nullptr;
        return std::make_unique<Counted>(std::move(file), *this);
    }
    // The reads at each offset since the last reset.
    std::map<uint64_t, int> reads() const {
        const std::lock_guard lock(mutex_);
        return reads_;
    }
    void reset() const {
        const std::lock_guard lock(mutex_);
        reads_.clear();
    }

private:
    class Counted : public host::ReadableFile {
    public:
        Counted(std::unique_ptr<host::ReadableFile> file, const CountingFiles& files) : file_(std::move(file)), files_(files) {}
        uint64_t size() const override { return file_->size(); }
        bool read_at(uint64_t offset, uint8_t* dest, size_t count) const override {
            {
                const std::lock_guard lock(files_.mutex_);
                ++files_.reads_[offset];
            }
            return file_->read_at(offset, dest, count);
        }
        std::string failure() const override { return file_->failure(); }

    private:
        std::unique_ptr<host::ReadableFile> file_;
        const CountingFiles& files_;
    };
    mutable std::mutex mutex_;
    mutable std::map<uint64_t, int> reads_;
};

constexpr uint32_t HUNKS = 40;
constexpr uint32_t FRAMES_PER_HUNK = 8;  // chdman's default hunk for a CD
constexpr int THREADS = 4;

// An audio track of noise, HUNKS hunks of it, as chdman createcd makes its CHD
// with its defaults: every hunk stored on its own (none refers to another).
std::string make_chd(const TempFolder& folder) {
    std::vector<uint8_t> samples(size_t(HUNKS) * FRAMES_PER_HUNK * CHD_SECTOR_BYTES);
    std::mt19937 noise(7);
    for (uint8_t& byte : samples) byte = static_cast<uint8_t>(noise());
    write_bytes(folder / "noise.bin", samples);
    std::ofstream(folder / "noise.cue") << "FILE \"noise.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    const RunResult made = run_program(find_tool("chdman"),
                                       {"createcd", "-i", folder / "noise.cue", "-o", folder / "noise.chd"}, folder.path.string());
    EXPECT_EQ(made.status, 0) << made.errors;
    return folder / "noise.chd";
}

}  // namespace

TEST(ChdHunkReads, JumpBackAndReturnDecodesOnlyTheHunkJumpedTo) {
    REQUIRE_TOOL("chdman");
    TempFolder folder;
    const std::string path = make_chd(folder);
    const CountingFiles files;
    auto opened = ChdImage::open(path, files, THREADS);
    ASSERT_TRUE(opened) << chd_error_text(opened.error());
    ChdImage& chd = *opened.value();
    ASSERT_EQ(chd.hunk_bytes(), FRAMES_PER_HUNK * CHD_FRAME_BYTES);
    ASSERT_EQ(chd.frame_count(), HUNKS * FRAMES_PER_HUNK);
    ASSERT_GT(chd.decode_threads(), 1u);
    files.reset();  // the header, map and metadata read at the open

    std::vector<uint8_t> frame(CHD_SECTOR_BYTES);
    const auto read_hunks = [&](uint32_t first, uint32_t end) {
        for (uint32_t f = first * FRAMES_PER_HUNK; f < end * FRAMES_PER_HUNK; ++f)
            ASSERT_FALSE(chd.read_frame(f, frame.data())) << "frame " << f;
    };
    read_hunks(0, 10);
    ASSERT_FALSE(chd.read_frame(0, frame.data()));  // back to the first hunk, long since out of the cache
    read_hunks(10, HUNKS);

    // Each hunk's stored bytes are read once a decode: every hunk once, and
    // the first hunk once more for the read that went back to it.
    const std::map<uint64_t, int> reads = files.reads();
    int total = 0, read_twice = 0;
    for (const auto& [offset, count] : reads) {
        total += count;
        if (count > 1) ++read_twice;
        EXPECT_LE(count, 2) << "offset " << offset;
    }
    EXPECT_EQ(reads.size(), size_t(HUNKS));
    EXPECT_EQ(read_twice, 1);
    EXPECT_EQ(total, int(HUNKS) + 1);
}
