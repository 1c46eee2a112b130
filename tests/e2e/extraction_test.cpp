// Whole runs of build/kadrix on sample discs: the full run checked file by file
// with the tests' own BMP reader against the pictures the disc builder drew,
// and every failure with its one line, its status and the files left behind.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "disc_layout.h"
#include "lzss_encoder.h"
#include "support/bmp_reader.h"
#include "support/cannot_run.h"
#include "support/files.h"
#include "support/sample_fixtures.h"
#include "support/console_lines.h"
#include "support/reference_lzss.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "testcard.h"

namespace fs = std::filesystem;

namespace {

const char* const ARCHIVES[] = {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"};

std::string code(int serial) {
    const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    return {digits[serial / 16], digits[serial % 16]};
}

const std::string EVENT_LINES = countdown("EVENT", 567);
const std::string FIGHT_LINES = countdown("FIGHT", 90);
const std::string SPRITE_LINES = countdown("SD", 11);

// The BMP palette entry that a colour word (most significant byte first) must become.
uint32_t expected_entry(const std::vector<uint8_t>& decoded, int index) {
    const int word = decoded[2 * index] << 8 | decoded[2 * index + 1];
    const uint32_t red = (word & 31) * 8, green = (word >> 5 & 31) * 8, blue = (word >> 10 & 31) * 8;
    return red << 16 | green << 8 | blue;
}

Bitmap load(const fs::path& file) {
    Bitmap bitmap;
    std::string error;
    EXPECT_TRUE(parse_bmp(read_file(file.string()), bitmap, error)) << file << ": " << error;
    return bitmap;
}

// Whether a picture file holds exactly the test card that the builder drew.
::testing::AssertionResult is_picture(const fs::path& file, Archive archive, int serial) {
    const Bitmap bitmap = load(file);
    if (bitmap.width != 320 || bitmap.height != 224 || bitmap.bits_per_pixel != 8 || bitmap.palette.size() != 256)
        return ::testing::AssertionFailure() << file << ": not a 320 x 224 picture of 256 colours";
    const std::vector<uint8_t> decoded = draw_picture(archive, serial);
    for (int c = 0; c < 256; ++c)
        if (bitmap.palette[c] != expected_entry(decoded, c)) return ::testing::AssertionFailure() << file << ": colour " << c;
    for (int y = 0; y < 224; ++y)
        for (int x = 0; x < 320; ++x)
            if (bitmap.pixel(x, y) != picture_pixel(archive, serial, x, y))
                return ::testing::AssertionFailure() << file << ": pixel " << x << "," << y;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_sprite(const fs::path& file, int block, int serial) {
    const Bitmap bitmap = load(file);
    if (bitmap.width != 40 || bitmap.height != 48 || bitmap.bits_per_pixel != 4 || bitmap.palette.size() != 16)
        return ::testing::AssertionFailure() << file << ": not a 40 x 48 sprite of 16 colours";
    const std::vector<uint8_t> decoded = draw_sprite_block(block);
    for (int c = 0; c < 16; ++c)
        if (bitmap.palette[c] != expected_entry(decoded, c)) return ::testing::AssertionFailure() << file << ": colour " << c;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 40; ++x)
            if (bitmap.pixel(x, y) != sprite_pixel(serial, x, y))
                return ::testing::AssertionFailure() << file << ": pixel " << x << "," << y;
    return ::testing::AssertionSuccess();
}

std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::set<std::string> event_names(int count) {
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) names.insert("EVEGR_" + code(i) + ".BMP");
    return names;
}

class Extraction : public ::testing::Test {
protected:
    // The fixture in the test: a builder that throws fails it.
    void SetUp() override {
        if (disc.empty()) disc = sample_disc();
    }

    RunResult kadrix(const std::vector<std::string>& args) { return run_program(KADRIX_BIN, args, out.path.string()); }

    // A disc folder whose archives link to the sample disc's, except those named
    // in `left_out`; `copied` ones are real copies that a test may change.
    std::string disc_folder(std::set<std::string> left_out = {}, std::set<std::string> copied = {},
                            bool lower_case = false) {
        for (const char* name : ARCHIVES) {
            if (left_out.count(name)) continue;
            std::string target = name;
            if (lower_case)
                for (char& c : target) c = static_cast<char>(std::tolower(c));
            if (copied.count(name))
                fs::copy_file(disc / name, own_disc.path / target);
            else
                fs::create_symlink(disc / name, own_disc.path / target);
        }
        return own_disc.path.string();
    }

    // Checks that the first `count` event pictures are complete and right.
    void expect_events_intact(int count) {
        for (int i = 0; i < count; ++i) EXPECT_TRUE(is_picture(out.path / ("EVEGR_" + code(i) + ".BMP"), Archive::event, i));
    }

    static fs::path disc;  // the sample disc, shared: tests change copies of it
    TempFolder own_disc;
    TempFolder out;
};

fs::path Extraction::disc;

TEST_F(Extraction, FullRunWritesEveryPictureExactly) {
    // Outputs that exist already are replaced, whatever they held.
    for (const char* stale : {"EVEGR_00.BMP", "SDDAT_D1.BMP"}) {
        FILE* file = std::fopen((out / stale).c_str(), "wb");
        std::fputs(std::string(100000, '#').c_str(), file);
        std::fclose(file);
    }
    const RunResult run = kadrix({disc.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, EVENT_LINES + FIGHT_LINES + SPRITE_LINES);

    std::set<std::string> expected = event_names(567);
    for (int i = 0; i < 90; ++i) expected.insert("FGTGR_" + code(i) + ".BMP");
    for (int i = 0; i < 210; ++i) expected.insert("SDDAT_" + code(i) + ".BMP");
    ASSERT_EQ(files_in(out.path), expected);

    expect_events_intact(567);
    for (int i = 0; i < 90; ++i) EXPECT_TRUE(is_picture(out.path / ("FGTGR_" + code(i) + ".BMP"), Archive::fight, i));
    for (int block = 0; block < SPRITE_BLOCK_COUNT; ++block)
        for (int s = first_sprite_serial(block); s < first_sprite_serial(block) + sprites_in_block(block); ++s)
            EXPECT_TRUE(is_sprite(out.path / ("SDDAT_" + code(s) + ".BMP"), block, s));
}

// A folder's archives under the names that copies of the disc keep: another
// case, the ";1" version and the trailing dot of its file system (what
// `mount -o map=off` shows), and both together.
TEST_F(Extraction, FindsArchivesUnderTheNamesOfTheDiscsFileSystem) {
    struct Case {
        bool lower_case;
        const char* suffix;
    };
    for (const Case& c : {Case{true, ""}, Case{false, ";1"}, Case{false, "."}, Case{true, ";1"}, Case{true, "."}}) {
        SCOPED_TRACE(std::string(c.lower_case ? "lower case" : "as recorded") + ", '" + c.suffix + "'");
        TempFolder folder, output;
        for (const char* archive : ARCHIVES) {
            std::string name = archive;
            if (c.lower_case)
                for (char& letter : name) letter = static_cast<char>(std::tolower(letter));
            fs::create_symlink(disc / archive, folder.path / (name + c.suffix));
        }
        const RunResult run = run_program(KADRIX_BIN, {folder.path.string()}, output.path.string());
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_TRUE(run.output == whole_run_lines());
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(files_in(output.path).size(), 867u);
    }
}

// The exact name wins over one that only stands for it.
TEST_F(Extraction, ExactArchiveNameComesBeforeItsVersionedForm) {
    fs::create_symlink(disc / "EVEGRAPH.BIN", own_disc.path / "EVEGRAPH.BIN");
    fs::create_symlink("/dev/null", own_disc.path / "EVEGRAPH.BIN;1");
    fs::create_symlink(disc / "FGTGRAPH.BIN", own_disc.path / "FGTGRAPH.BIN;1");
    fs::create_symlink(disc / "SD.BIN", own_disc.path / "sd.bin.");
    const RunResult run = kadrix({own_disc.path.string()});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(files_in(out.path).size(), 867u);
}

TEST_F(Extraction, MissingArchiveStopsAfterTheFinishedPasses) {
    struct Case {
        const char* missing;
        std::string console_before;
        size_t files;
    };
    const std::vector<Case> cases = {
        {"EVEGRAPH.BIN", "", 0},
        {"FGTGRAPH.BIN", EVENT_LINES, 567},
        {"SD.BIN", EVENT_LINES + FIGHT_LINES, 657},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        TempFolder folder;
        for (const char* name : ARCHIVES)
            if (std::string(name) != c.missing) fs::create_symlink(disc / name, folder.path / name);
        TempFolder output;
        // A trailing slash is not doubled in the path that the message quotes.
        const RunResult run = run_program(KADRIX_BIN, {folder.path.string() + "/"}, output.path.string());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, c.console_before + "file open error.[" + (folder.path / c.missing).string() + "]\n");
        EXPECT_EQ(files_in(output.path).size(), c.files);
    }
}

TEST_F(Extraction, CommandLineFailures) {
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{}, "KADRIX [CD-DRIVE]\n"},
        {{""}, "file open error.[]\n"},
        {{"1"}, "file open error.[1]\n"},
        {{"?:"}, "file open error.[?:]\n"},
        {{"-j", "2"}, "KADRIX [CD-DRIVE]\n"},
        {{"-j", "0", "E"}, "job count error.[0]\n"},
        {{"--jobs=65", "E"}, "job count error.[65]\n"},
        {{"-jx", "E"}, "job count error.[x]\n"},
        {{"-j"}, "job count error.[]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const RunResult run = kadrix(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, c.output);
        EXPECT_TRUE(files_in(out.path).empty());
    }
}

TEST_F(Extraction, DriveLetterKeepsItsCaseInMessages) {
    for (const char* letter : {"q", "Q", "QUUX"}) {
        if (fs::exists("/mnt/q")) CANNOT_RUN_HERE("/mnt/q exists on this machine");
        const RunResult run = kadrix({letter});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, std::string("file open error.[") + letter[0] + ":\\EVEGRAPH.BIN]\n");
    }
}

TEST_F(Extraction, HelpAndVersionSucceed) {
    for (const char* flag : {"-h", "--help", "--version"}) {
        const RunResult run = kadrix({flag});
        EXPECT_EQ(run.status, 0) << flag;
        EXPECT_NE(run.output.find(std::string(flag) == "--version" ? "kadrix " : "KADRIX [CD-DRIVE]\n"), std::string::npos);
    }
}

// Allocations cannot be refused under the sanitizers (no library is preloaded
// there): the test is built only where they can.
#ifdef REFUSE_CALLOC_LIB
TEST_F(Extraction, RefusedMemoryGivesTheShiftJisMessage) {
    const RunResult run =
        run_program(KADRIX_BIN, {disc_folder()}, out.path.string(), {std::string("LD_PRELOAD=") + REFUSE_CALLOC_LIB});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xC8\x82\xA2\x82\xC9\x82\xE1\n");
    EXPECT_TRUE(files_in(out.path).empty());
}
#endif

// Offset in SD.BIN just past the last token of sprite block 10.
int32_t sprite_blocks_end(const std::vector<uint8_t>& sd) {
    std::vector<uint8_t> scratch(307200);
    int32_t start = 0, end = 0;
    for (int block = 0; block < SPRITE_BLOCK_COUNT; ++block) {
        end = reference_decode(sd.data(), static_cast<int32_t>(sd.size()), start, scratch.data(), 307200);
        start = (end + 2047) & ~2047;
    }
    return end;
}

TEST_F(Extraction, ShortSpriteArchiveConvertsWhileItHoldsEveryBlock) {
    const std::string folder = disc_folder({}, {"SD.BIN"});
    const std::string archive = folder + "/SD.BIN";
    const int32_t end = sprite_blocks_end(read_file(archive));
    fs::resize_file(archive, static_cast<uintmax_t>(end));
    RunResult run = kadrix({folder});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(files_in(out.path).size(), 867u);

    fs::resize_file(archive, static_cast<uintmax_t>(end - 1));
    TempFolder output;
    run = run_program(KADRIX_BIN, {folder}, output.path.string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, EVENT_LINES + FIGHT_LINES + SPRITE_LINES.substr(0, 7 * 11) + "file read error.[" + archive + "]\n");
    EXPECT_EQ(files_in(output.path).size(), 657u + 191) << "block 10's sprites must not be written";
}

// Offset in a picture archive of member i.
size_t member_start(const uint8_t* sectors, int member) {
    size_t total = 0;
    for (int i = 0; i < member; ++i) total += sectors[i];
    return total * 2048;
}

// Offset just past the last token of the block at `start` of an archive file.
size_t block_end(const std::string& archive, size_t start) {
    const std::vector<uint8_t> bytes = read_file(archive);
    std::vector<uint8_t> scratch(307200);
    return static_cast<size_t>(reference_decode(bytes.data(), static_cast<int32_t>(bytes.size()),
                                                static_cast<int32_t>(start), scratch.data(), 307200));
}

void overwrite(const std::string& path, size_t offset, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, static_cast<long>(offset), SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

std::vector<uint8_t> little_endian(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// A block of decoded length `length` made of references to the empty window
// whose counts add up to `output` bytes.
std::vector<uint8_t> zero_block(uint32_t length, int32_t output) {
    std::vector<uint8_t> block = little_endian(length);
    for (int token = 0; output > 0; ++token) {
        const int32_t count = std::min(output, 18);
        if (token % 8 == 0) block.push_back(0x00);
        block.push_back(0x00);
        block.push_back(static_cast<uint8_t>(count - 3));
        output -= count;
    }
    return block;
}

// The count-down lines shown up to and including member `member`.
std::string lines_until(const std::string& all_lines, int member) { return all_lines.substr(0, 10 * (member + 1)); }

std::set<std::string> regular_files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    return names;
}

// Mounts over `folder` a file system with room for `pictures` event pictures
// and no more (as root; does nothing otherwise).
void mount_small_disk(const fs::path& folder, int pictures) {
    if (geteuid() != 0) return;
    const size_t pages_per_picture = (1078 + 320 * 224 + 4095) / 4096;
    const std::string size = "size=" + std::to_string(pictures * pages_per_picture * 4096 + 2048);
    mount("kadrix-test", folder.c_str(), "tmpfs", 0, size.c_str());
}

bool is_mount_point(const fs::path& folder) {
    struct stat own{}, parent{};
    return stat(folder.c_str(), &own) == 0 && stat(folder.parent_path().c_str(), &parent) == 0 && own.st_dev != parent.st_dev;
}

struct UnmountOnExit {
    fs::path folder;
    ~UnmountOnExit() {
        if (is_mount_point(folder)) umount(folder.c_str());
    }
};

struct Fault {
    const char* name;
    std::function<void(const std::string& disc)> damage;  // changes the copied archives
    std::function<void(const fs::path& out)> prepare;     // readies the output folder
    std::function<std::string(const std::string& disc)> console;
    int status;
    size_t files;  // complete BMP files afterwards
};

// Damaged discs and outputs that fail, or that must not. Each case is a test of
// its own, so that they run side by side.
std::vector<Fault> faults() {
    const auto event = [](const std::string& disc) { return disc + "/EVEGRAPH.BIN"; };
    const auto fight = [](const std::string& disc) { return disc + "/FGTGRAPH.BIN"; };
    const auto cut_event = [=](size_t size) { return [=](const std::string& disc) { fs::resize_file(event(disc), size); }; };
    // Cuts EVEGRAPH.BIN `beyond` bytes past the end of the block of `member`.
    const auto cut_after_block = [=](int member, size_t beyond) {
        return [=](const std::string& disc) {
            fs::resize_file(event(disc), block_end(event(disc), member_start(DISC_EVENT_SECTORS, member)) + beyond);
        };
    };
    const auto event_fails_at = [=](int member, const char* kind) {
        return [=](const std::string& disc) {
            return lines_until(EVENT_LINES, member) + "file " + kind + " error.[" + event(disc) + "]\n";
        };
    };
    const auto whole_run = [](const std::string&) { return EVENT_LINES + FIGHT_LINES + SPRITE_LINES; };
    const auto no_change = [](const auto&) {};
    const size_t member3 = member_start(DISC_EVENT_SECTORS, 3);
    const size_t member16 = member_start(DISC_EVENT_SECTORS, 16);  // 21 sectors: room for a long block

    return {
        {"archive of zero bytes", cut_event(0), no_change, event_fails_at(0, "read"), 1, 0},
        {"archive ends inside a member's length field", cut_event(member3 + 2), no_change, event_fails_at(3, "read"), 1, 3},
        {"archive ends inside a block", cut_event(member3 + 1000), no_change, event_fails_at(3, "read"), 1, 3},
        {"archive ends inside a member's slack", cut_after_block(3, 100), no_change, event_fails_at(4, "read"), 1, 4},
        {"archive ends inside the last member's slack", cut_after_block(566, 10), no_change, whole_run, 0, 867},
        {"second archive ends inside a block",
         [=](const std::string& disc) { fs::resize_file(fight(disc), member_start(DISC_FIGHT_SECTORS, 40) + 500); },
         no_change,
         [=](const std::string& disc) {
             return EVENT_LINES + lines_until(FIGHT_LINES, 40) + "file read error.[" + fight(disc) + "]\n";
         },
         1, 567 + 40},
        {"decoded length that just fits image_buf",
         [=](const std::string& disc) { overwrite(event(disc), member16, zero_block(307200, 307200)); }, no_change,
         whole_run, 0, 867},
        {"decoded length one past image_buf",
         [=](const std::string& disc) { overwrite(event(disc), member16, zero_block(307201, 307201)); }, no_change,
         event_fails_at(16, "data"), 1, 16},
        {"final reference past image_buf",
         [=](const std::string& disc) { overwrite(event(disc), member16, zero_block(307200, 307200 + 6)); }, no_change,
         event_fails_at(16, "data"), 1, 16},
        {"final reference that ends at the end of image_buf",
         [=](const std::string& disc) { overwrite(event(disc), member16, zero_block(307190, 307200)); }, no_change,
         whole_run, 0, 867},
        {"final reference one byte past image_buf",
         [=](const std::string& disc) { overwrite(event(disc), member16, zero_block(307200, 307201)); }, no_change,
         event_fails_at(16, "data"), 1, 16},
        {"archive that is a folder",
         [=](const std::string& disc) {
             fs::remove(event(disc));
             fs::create_directory(event(disc));
         },
         no_change, [=](const std::string& disc) { return "file open error.[" + event(disc) + "]\n"; }, 1, 0},
        {"output name that is a folder", no_change, [](const fs::path& out) { fs::create_directory(out / "EVEGR_05.BMP"); },
         [](const std::string&) { return lines_until(EVENT_LINES, 5) + "file create errror.[EVEGR_05.BMP]\n"; }, 1, 5},
        {"full disk", no_change, [](const fs::path& out) { mount_small_disk(out, 2); },
         [](const std::string&) { return lines_until(EVENT_LINES, 2) + "file write error.[EVEGR_02.BMP]\n"; }, 1, 2},
        // Far into the pass, where the files of the pictures under way take the room
        // of the one that fails: it is tried again alone, as a sequential run writes it.
        {"full disk far into the pass", no_change, [](const fs::path& out) { mount_small_disk(out, 300); },
         [](const std::string&) { return lines_until(EVENT_LINES, 300) + "file write error.[EVEGR_IC.BMP]\n"; }, 1, 300},
    };
}

// Names the case in test listings (ctest puts the parameter in the test's name).
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class Faults : public Extraction, public ::testing::WithParamInterface<Fault> {};

// A sequential run and a parallel one fail alike: the same line, the same
// files, and every picture before the failure complete and right.
TEST_P(Faults, GiveOneLineAndKeepEarlierFiles) {
    const Fault& f = GetParam();
    TempFolder damaged;
    for (const char* name : ARCHIVES) fs::copy_file(disc / name, damaged.path / name);
    f.damage(damaged.path.string());
    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        TempFolder output;
        const UnmountOnExit unmount{output.path};
        f.prepare(output.path);
        if (std::string(f.name).starts_with("full disk") && !is_mount_point(output.path))
            CANNOT_RUN_HERE("a small file system can be mounted only by root");
        const RunResult run = run_program(KADRIX_BIN, {"-j", jobs, damaged.path.string()}, output.path.string());
        EXPECT_EQ(run.status, f.status);
        EXPECT_EQ(run.output, f.console(damaged.path.string()));
        const std::set<std::string> files = regular_files_in(output.path);
        EXPECT_EQ(files.size(), f.files);
        for (const std::string& name : files) {
            Bitmap bitmap;
            std::string error;
            EXPECT_TRUE(parse_bmp(read_file((output.path / name).string()), bitmap, error)) << name << ": " << error;
        }
        if (f.status == 1) {
            for (int i = 0; i < static_cast<int>(std::min<size_t>(f.files, 567)); ++i)
                EXPECT_TRUE(is_picture(output.path / ("EVEGR_" + code(i) + ".BMP"), Archive::event, i));
        }
    }
}

// The case's name as a test name: its words joined by underscores.
std::string fault_test_name(const ::testing::TestParamInfo<Fault>& info) {
    std::string name;
    for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(DamagedDiscsAndOutputs, Faults, ::testing::ValuesIn(faults()), fault_test_name);

TEST_F(Extraction, ArchiveThatIsNoRegularFileIsAnOpenErrorAtOnce) {
    // A FIFO would make a plain open wait forever for a writer; a device
    // would be read as an endless archive.
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> kinds = {
        {"FIFO", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
        {"character device", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }},
    };
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind);
        TempFolder folder, output;
        make(folder.path / "EVEGRAPH.BIN");
        // `timeout` only guards against a hang; a correct run ends at once.
        const RunResult run = run_program("/usr/bin/timeout", {"10", KADRIX_BIN, folder.path.string()}, output.path.string());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "file open error.[" + (folder.path / "EVEGRAPH.BIN").string() + "]\n");
        EXPECT_TRUE(files_in(output.path).empty());
    }
}

// Every reason on standard error names its file by the full, normalised path,
// whatever way the argument took there; the line keeps the path as given.
TEST_F(Extraction, ReasonsNameTheFullNormalisedPath) {
    TempFolder work;  // the current folder of every run: "w/../v/..." is "<work>/v/..."
    const std::string full = work.path.string();
    for (const char* folder : {"w", "v/short", "v/wide", "v/fifo", "v/rip", "taken/EVEGR_00.BMP"})
        fs::create_directories(work / folder);
    write_text(work / "v/rip/Game (Japan).cue", "FILE \"Game (Japan).bin\" BINARY\n  TRACK 01 MODE1/2352\n");
    write_text(work / "v/rip/Game (Japan).bin", "");
    for (const char* name : ARCHIVES) fs::create_symlink(disc / name, work.path / "v/fifo" / name);
    fs::remove(work / "v/fifo/FGTGRAPH.BIN");
    ASSERT_EQ(mkfifo((work / "v/fifo/FGTGRAPH.BIN").c_str(), 0644), 0);
    fs::copy_file(disc / "EVEGRAPH.BIN", work / "v/short/EVEGRAPH.BIN");
    fs::resize_file(work / "v/short/EVEGRAPH.BIN", 0);
    fs::copy_file(disc / "EVEGRAPH.BIN", work / "v/wide/EVEGRAPH.BIN");
    overwrite(work / "v/wide/EVEGRAPH.BIN", member_start(DISC_EVENT_SECTORS, 16), zero_block(307201, 307201));
    struct Case {
        std::vector<std::string> args;
        std::string output;
        std::string errors;
    };
    const std::vector<Case> cases = {
        {{"w/../v/short"}, lines_until(EVENT_LINES, 0) + "file read error.[w/../v/short/EVEGRAPH.BIN]\n",
         full + "/v/short/EVEGRAPH.BIN ends before a block that it needs"},
        {{"w/../v/wide"}, lines_until(EVENT_LINES, 16) + "file data error.[w/../v/wide/EVEGRAPH.BIN]\n",
         "a block of " + full + "/v/wide/EVEGRAPH.BIN would expand past the image buffer"},
        {{"w/../v/fifo"}, EVENT_LINES + "file open error.[w/../v/fifo/FGTGRAPH.BIN]\n",
         full + "/v/fifo/FGTGRAPH.BIN is not a regular file"},
        {{"w/../v/rip"}, "file open error.[w/../v/rip/EVEGRAPH.BIN]\n",
         "the folder " + full + "/v/rip holds Game (Japan).cue but no EVEGRAPH.BIN: give Game (Japan).cue itself as the disc"},
        {{"./w/../Game.cue"}, "file open error.[./w/../Game.cue]\n",
         "cannot open " + full + "/Game.cue: No such file or directory"},
        {{"-o", "w/../v/short/EVEGRAPH.BIN/new", "v/fifo"}, "file create errror.[w/../v/short/EVEGRAPH.BIN/new]\n",
         "cannot create the folder " + full + "/v/short/EVEGRAPH.BIN/new: Not a directory"},
        {{"-o", "w/../taken", "v/fifo"}, lines_until(EVENT_LINES, 0) + "file create errror.[EVEGR_00.BMP]\n",
         "cannot create " + full + "/taken/EVEGR_00.BMP: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        if (args.size() == 1) args.insert(args.begin(), {"-o", out.path.string()});
        const RunResult run = run_program(KADRIX_BIN, args, full);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.errors, "kadrix: " + c.errors + "\n");
    }
}

// A picture is put in place just after its count-down line, so a run killed
// once it has printed the line of picture `k` holds pictures 0 to k - 1, and
// perhaps k, never more: the line after cannot be printed.
TEST_F(Extraction, KilledRunLeavesOnlyCompletePictures) {
    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const StoppedRun run = run_program_until_output(KADRIX_BIN, {"-j", jobs, disc.string()}, out.path.string(),
                                                        lines_until(EVENT_LINES, 60).size());
        ASSERT_TRUE(run.killed) << "the run ended before it could be killed";
        EXPECT_EQ(run.output, lines_until(EVENT_LINES, 60));

        const std::set<std::string> names = files_in(out.path);
        ASSERT_TRUE(names.size() == 60u || names.size() == 61u) << names.size() << " files";
        // Exactly the pictures from the first on, each complete and right.
        EXPECT_EQ(names, event_names(static_cast<int>(names.size())));
        expect_events_intact(static_cast<int>(names.size()));
        fs::remove_all(out.path);
        fs::create_directory(out.path);
    }
}

// Whether `name` is a temporary name of this program: ".NAME.PID.tmp".
bool is_temporary_name(const std::string& name) {
    if (name.size() < 19 || name[0] != '.' || name.substr(name.size() - 4) != ".tmp") return false;
    const std::string pid = name.substr(14, name.size() - 18);
    return name[13] == '.' && !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos;
}

// Without /proc the folder's unnamed files could not be linked in, so each
// picture is written under a temporary name beside its final one and renamed
// once whole. A run killed then may leave temporary names, their pictures
// partial, but every final name holds a whole picture; the next run (with
// /proc) removes what the killed one left and writes every picture. /proc is
// hidden under an empty tmpfs in a mount namespace of the run's own.
TEST_F(Extraction, KilledRunWithoutProcLeavesWholePicturesAndTheNextRunRemovesItsTemporaryFiles) {
    const std::string unshare = "/usr/bin/unshare";
    if (geteuid() != 0) CANNOT_RUN_HERE("hiding /proc in a mount namespace needs root");
    if (access(unshare.c_str(), X_OK) != 0) CANNOT_RUN_HERE("unshare (Debian package util-linux) is not installed");
    const fs::path reference = sample_pictures(KADRIX_BIN);
    const std::string hide_proc = "mount -t tmpfs none /proc && test ! -e /proc/self/fd && exec \"$0\" \"$@\"";
    for (const auto& [jobs, target] : {std::pair{"1", 40}, std::pair{"8", 300}}) {
        SCOPED_TRACE(std::string("-j ") + jobs + ", killed after picture " + std::to_string(target));
        const StoppedRun run = run_program_until_output(unshare, {"-m", "/bin/sh", "-c", hide_proc, KADRIX_BIN, "-j", jobs,
                                                                  disc.string()},
                                                        out.path.string(), lines_until(EVENT_LINES, target + 1).size());
        ASSERT_TRUE(run.killed) << "the run ended before it could be killed (was /proc hidden?)";
        size_t pictures = 0;
        for (const std::string& name : files_in(out.path)) {
            if (is_temporary_name(name)) continue;  // perhaps partial
            ++pictures;
            EXPECT_EQ(read_file(out / name), read_file((reference / name).string())) << name << " is not whole";
        }
        EXPECT_GT(pictures, static_cast<size_t>(target)) << "the pictures up to the watched one are in place";

        const RunResult next = run_program(KADRIX_BIN, {"-j", jobs, disc.string()}, out.path.string());
        EXPECT_EQ(next.status, 0);
        EXPECT_EQ(files_in(out.path).size(), 867u) << "no temporary name is left";
        EXPECT_EQ(first_difference(out.path, reference), "");
        fs::remove_all(out.path);
        fs::create_directory(out.path);
    }
}

TEST_F(Extraction, KilledReplacingRunLeavesEveryPictureOldOrNewAndTheNextRunTidiesUp) {
    TempFolder earlier;
    ASSERT_EQ(run_program(KADRIX_BIN, {sample_disc(CardStyle::flat).string()}, earlier.path.string()).status, 0);
    std::map<std::string, std::vector<uint8_t>> old_files, new_files;
    for (const std::string& name : files_in(earlier.path)) old_files[name] = read_file(earlier / name);
    ASSERT_EQ(run_program(KADRIX_BIN, {disc.string()}, out.path.string()).status, 0);
    for (const std::string& name : files_in(out.path)) new_files[name] = read_file(out / name);
    fs::remove_all(out.path);

    // Killed once picture `target` of the event pass was replaced (the line of
    // the picture after it printed), with -j 1 and -j 8.
    for (const auto& [jobs, target] : {std::pair{"1", 40}, std::pair{"8", 300}}) {
        {
            SCOPED_TRACE(std::string("-j ") + jobs + ", killed after picture " + std::to_string(target));
            fs::copy(earlier.path, out.path);
            const StoppedRun run = run_program_until_output(KADRIX_BIN, {"-j", jobs, disc.string()}, out.path.string(),
                                                            lines_until(EVENT_LINES, target + 1).size());
            ASSERT_TRUE(run.killed) << "the run ended before it could be killed";

            int replaced = 0;
            for (const std::string& name : files_in(out.path)) {
                if (is_temporary_name(name)) {
                    // A temporary name holds a complete picture too: the new one or the earlier one.
                    const std::string final_name = name.substr(1, 12);
                    const std::vector<uint8_t> bytes = read_file(out / name);
                    EXPECT_TRUE(bytes == old_files[final_name] || bytes == new_files[final_name]) << name;
                    continue;
                }
                ASSERT_TRUE(old_files.count(name)) << "a name that is neither a picture nor a temporary one: " << name;
                const std::vector<uint8_t> bytes = read_file(out / name);
                EXPECT_TRUE(bytes == old_files[name] || bytes == new_files[name]) << name << " is neither picture whole";
                replaced += bytes == new_files[name] ? 1 : 0;
            }
            EXPECT_GT(replaced, target) << "the pictures up to the watched one are the new ones";
            size_t pictures = 0;
            for (const std::string& name : files_in(out.path)) pictures += is_temporary_name(name) ? 0 : 1;
            EXPECT_EQ(pictures, old_files.size()) << "every picture name is there";

            // The next run replaces the rest and leaves no temporary name behind.
            const RunResult next = run_program(KADRIX_BIN, {"-j", jobs, disc.string()}, out.path.string());
            EXPECT_EQ(next.status, 0);
            std::map<std::string, std::vector<uint8_t>> after;
            for (const std::string& name : files_in(out.path)) after[name] = read_file(out / name);
            EXPECT_TRUE(after == new_files) << replaced << " pictures had been replaced before the kill";
            fs::remove_all(out.path);
        }
    }
    fs::create_directory(out.path);
}

// Interrupted (Ctrl+C, a terminal closed, SIGTERM) while it replaces an
// earlier run's pictures, a run removes its temporary names before the signal
// ends it: every picture is the earlier one or the new one, whole, and no
// other name is left. Without /proc the pictures are written under temporary
// names of their own, which go too.
TEST_F(Extraction, InterruptedReplacingRunLeavesNoTemporaryName) {
    TempFolder earlier;
    ASSERT_EQ(run_program(KADRIX_BIN, {sample_disc(CardStyle::flat).string()}, earlier.path.string()).status, 0);
    std::map<std::string, std::vector<uint8_t>> old_files, new_files;
    for (const std::string& name : files_in(earlier.path)) old_files[name] = read_file(earlier / name);
    ASSERT_EQ(run_program(KADRIX_BIN, {disc.string()}, out.path.string()).status, 0);
    for (const std::string& name : files_in(out.path)) new_files[name] = read_file(out / name);
    fs::remove_all(out.path);

    const std::string unshare = "/usr/bin/unshare";
    const bool can_hide_proc = geteuid() == 0 && access(unshare.c_str(), X_OK) == 0;
    const std::string hide_proc = "mount -t tmpfs none /proc && test ! -e /proc/self/fd && exec \"$0\" \"$@\"";
    struct Case {
        int signal;
        const char* jobs;
        int target;  // the picture whose line is the last printed
        bool without_proc;
    };
    for (const Case& c : {Case{SIGINT, "1", 40, false}, Case{SIGINT, "8", 300, false}, Case{SIGTERM, "8", 200, false},
                          Case{SIGHUP, "2", 100, false}, Case{SIGINT, "8", 300, true}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + ", -j " + c.jobs + ", after picture " + std::to_string(c.target) +
                     (c.without_proc ? ", without /proc" : ""));
        if (c.without_proc && !can_hide_proc) continue;  // hiding /proc needs root and unshare
        fs::copy(earlier.path, out.path);
        std::vector<std::string> args = {"-j", c.jobs, disc.string()};
        std::string program = KADRIX_BIN;
        if (c.without_proc) {
            args.insert(args.begin(), {"-m", "/bin/sh", "-c", hide_proc, KADRIX_BIN});
            program = unshare;
        }
        const StoppedRun run = run_program_until_output(program, args, out.path.string(),
                                                        lines_until(EVENT_LINES, c.target + 1).size(), c.signal);
        ASSERT_TRUE(run.killed) << "the run ended before the signal, or not by it";
        int replaced = 0;
        for (const std::string& name : files_in(out.path)) {
            ASSERT_TRUE(old_files.count(name)) << "left behind: " << name;
            const std::vector<uint8_t> bytes = read_file(out / name);
            EXPECT_TRUE(bytes == old_files[name] || bytes == new_files[name]) << name << " is neither picture whole";
            replaced += bytes == new_files[name] ? 1 : 0;
        }
        EXPECT_EQ(files_in(out.path).size(), old_files.size());
        EXPECT_GT(replaced, c.target) << "the pictures up to the watched one are the new ones";
        fs::remove_all(out.path);
    }
    fs::create_directory(out.path);
}

TEST_F(Extraction, NextRunRemovesOnlyTheProgramsOwnLeftovers) {
    const std::vector<std::string> leftovers = {".EVEGR_00.BMP.999999999.tmp", ".SDDAT_D1.BMP.4194305.tmp",
                                                ".FGTGR_59.PNG.999999998.tmp"};
    // Not ours or not left over: another file's, one of a process still running, one that
    // only looks alike.
    const std::vector<std::string> kept = {".notes.999999999.tmp", ".EVEGR_00.BMP." + std::to_string(getpid()) + ".tmp",
                                           ".EVEGR_00.BMP.12x.tmp", "EVEGR_00.BMP.999999999.tmp"};
    for (const auto& names : {leftovers, kept})
        for (const std::string& name : names) {
            FILE* file = std::fopen((out / name).c_str(), "wb");
            ASSERT_NE(file, nullptr);
            std::fclose(file);
        }
    ASSERT_EQ(kadrix({disc.string()}).status, 0);
    const std::set<std::string> names = files_in(out.path);
    for (const std::string& name : leftovers) EXPECT_FALSE(names.count(name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(names.count(name)) << name;
    EXPECT_EQ(names.size(), 867u + kept.size());
}

TEST_F(Extraction, FullDiskWhileReplacingKeepsTheEarlierPictures) {
    if (geteuid() != 0) CANNOT_RUN_HERE("a small file system can be mounted only by root");
    const UnmountOnExit unmount{out.path};
    mount_small_disk(out.path, 3);
    ASSERT_TRUE(is_mount_point(out.path));
    // An earlier run's pictures fill the disk.
    ASSERT_EQ(kadrix({disc.string()}).status, 1);  // runs out of room at the fourth picture
    std::map<std::string, std::vector<uint8_t>> before;
    for (const std::string& name : files_in(out.path)) before[name] = read_file(out / name);
    ASSERT_EQ(before.size(), 3u);

    const RunResult run = kadrix({disc_folder()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "EVENT=566\rfile write error.[EVEGR_00.BMP]\n");
    std::map<std::string, std::vector<uint8_t>> after;
    for (const std::string& name : files_in(out.path)) after[name] = read_file(out / name);
    EXPECT_TRUE(after == before) << "the earlier pictures must stay as they were, and nothing else be left";
}

TEST_F(Extraction, EmptyBlockLeavesThePictureBeforeInPlace) {
    for (const uint32_t length : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        TempFolder damaged, output;
        for (const char* name : ARCHIVES) fs::copy_file(disc / name, damaged.path / name);
        overwrite((damaged.path / "EVEGRAPH.BIN").string(), member_start(DISC_EVENT_SECTORS, 5), little_endian(length));
        const RunResult run = run_program(KADRIX_BIN, {damaged.path.string()}, output.path.string());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file((output.path / "EVEGR_05.BMP").string()), read_file((output.path / "EVEGR_04.BMP").string()));
        EXPECT_TRUE(is_picture(output.path / "EVEGR_06.BMP", Archive::event, 6));
    }
}

TEST_F(Extraction, ShortBlocksShowThePictureBeforeInEveryJobCount) {
    // Short blocks after full ones, two in a row, and the first of the fight
    // archive, which shows the last event picture.
    TempFolder damaged;
    for (const char* name : ARCHIVES) fs::copy_file(disc / name, damaged.path / name);
    const std::string event = (damaged.path / "EVEGRAPH.BIN").string(), fight = (damaged.path / "FGTGRAPH.BIN").string();
    // Only the decoded length changes: the block stops early, its tokens as they were.
    for (const auto& [member, length] : std::vector<std::pair<int, uint32_t>>{{7, 1000}, {8, 30000}, {300, 0}, {301, 5}})
        overwrite(event, member_start(DISC_EVENT_SECTORS, member), little_endian(length));
    overwrite(fight, 0, little_endian(40000));

    // Each job count into an empty folder and over an earlier run's pictures
    // (of the flat disc, so that every file differs), each against the first run.
    std::map<std::string, std::vector<uint8_t>> first;
    TempFolder earlier;
    ASSERT_EQ(run_program(KADRIX_BIN, {sample_disc(CardStyle::flat).string()}, earlier.path.string()).status, 0);
    for (const char* jobs : {"1", "2", "8", "64"}) {
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(std::string("-j ") + jobs + (replacing ? ", replacing" : ""));
            TempFolder output;
            if (replacing) fs::copy(earlier.path, output.path);
            const RunResult run = run_program(KADRIX_BIN, {"-j", jobs, damaged.path.string()}, output.path.string());
            ASSERT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output, EVENT_LINES + FIGHT_LINES + SPRITE_LINES);
            const std::set<std::string> names = files_in(output.path);
            ASSERT_EQ(names.size(), 867u) << "no other name may be left behind";
            for (const std::string& name : names) {
                if (first.size() < 867) {
                    first[name] = read_file(output / name);
                    continue;
                }
                ASSERT_TRUE(first.count(name)) << name;
                EXPECT_TRUE(read_file(output / name) == first[name]) << name << " differs from the first run's";
            }
        }
    }
    std::map<std::string, std::vector<std::vector<uint8_t>>> outputs;
    for (const auto& [name, bytes] : first) outputs[name].push_back(bytes);
    // The sequential result itself: a short block keeps the rest of the picture
    // before (rows are stored bottom first, so the block's own rows end the file).
    const std::vector<uint8_t>& before = outputs["EVEGR_06.BMP"][0];
    const std::vector<uint8_t>& shortened = outputs["EVEGR_07.BMP"][0];
    EXPECT_TRUE(std::equal(before.begin() + 1078, before.end() - 1000, shortened.begin() + 1078));
    EXPECT_EQ(outputs["EVEGR_IC.BMP"][0], outputs["EVEGR_IB.BMP"][0]) << "a block of length 0 repeats the picture before";
}

TEST_F(Extraction, ReadOnlyOutputFolderIsACreateError) {
    const bool root = geteuid() == 0;
    if (root && getpwnam("nobody") == nullptr) CANNOT_RUN_HERE("running as root and there is no user 'nobody'");
    // The unprivileged user must reach the disc, the output folder and the program.
    for (const fs::path& folder : {disc, out.path}) fs::permissions(folder, fs::perms(0755));
    const std::string program = KADRIX_BIN;
    if (root && access(program.c_str(), X_OK) != 0) CANNOT_RUN_HERE("kadrix is not executable");
    fs::permissions(out.path, fs::perms(0555));
    const RunResult run = run_program(KADRIX_BIN, {disc.string()}, out.path.string(), {}, root ? "nobody" : "");
    fs::permissions(out.path, fs::perms(0755));
    if (run.status == 127) CANNOT_RUN_HERE("the user 'nobody' cannot reach kadrix or the test folders here");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "EVENT=566\rfile create errror.[EVEGR_00.BMP]\n");
    EXPECT_TRUE(files_in(out.path).empty());
}

// A sprite block of 32 literals (its palette: bytes `tag` + i) and then plain
// references, sized so that it ends `remainder` bytes past a sector boundary.
std::vector<uint8_t> sprite_block_ending_at(int sprites, uint8_t tag, size_t remainder) {
    const int32_t needed = 32 + 960 * sprites;
    for (int32_t references = (needed - 32 + 17) / 18;; ++references) {
        const size_t size = 4 + 4 + 32 + (references + 7) / 8 + 2 * static_cast<size_t>(references);
        if (size % 2048 != remainder) continue;
        std::vector<uint8_t> block = little_endian(static_cast<uint32_t>(32 + 18 * references));
        for (int group = 0; group < 4; ++group) {
            block.push_back(0xFF);
            for (int i = 0; i < 8; ++i) block.push_back(static_cast<uint8_t>(tag + group * 8 + i));
        }
        for (int32_t i = 0; i < references; ++i) {
            if (i % 8 == 0) block.push_back(0x00);
            block.push_back(0x00);  // ring position 0x800, count 18
            block.push_back(0x8F);
        }
        EXPECT_EQ(block.size(), size);
        return block;
    }
}

TEST_F(Extraction, SpriteBlocksStartOnTheNextSectorBoundary) {
    // Block 0 ends right on a boundary, so block 1 starts there; block 1 ends one
    // byte past a boundary, so block 2 starts 2047 bytes later; and so on.
    std::vector<uint8_t> sd;
    std::vector<uint8_t> tags;
    for (int block = 0; block < 11; ++block) {
        const uint8_t tag = static_cast<uint8_t>(0x10 + 0x20 * (block % 4) + block);
        tags.push_back(tag);
        const std::vector<uint8_t> encoded = sprite_block_ending_at(block == 0 ? 20 : 19, tag, block % 2 == 0 ? 0 : 1);
        sd.insert(sd.end(), encoded.begin(), encoded.end());
        sd.resize((sd.size() + 2047) / 2048 * 2048, 0xA7);  // junk up to the next block
    }
    ASSERT_LE(sd.size(), 102400u);
    const std::string folder = disc_folder({"SD.BIN"});
    FILE* file = std::fopen((folder + "/SD.BIN").c_str(), "wb");
    std::fwrite(sd.data(), 1, sd.size(), file);
    std::fclose(file);

    const RunResult run = kadrix({folder});
    ASSERT_EQ(run.status, 0) << run.output;
    for (int block = 0; block < 11; ++block) {
        const std::vector<uint8_t> words = [&] {
            std::vector<uint8_t> bytes;
            for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<uint8_t>(tags[block] + i));
            return bytes;
        }();
        for (int s = first_sprite_serial(block); s < first_sprite_serial(block) + sprites_in_block(block); ++s) {
            const Bitmap bitmap = load(out.path / ("SDDAT_" + code(s) + ".BMP"));
            ASSERT_EQ(bitmap.palette.size(), 16u);
            for (int c = 0; c < 16; ++c) ASSERT_EQ(bitmap.palette[c], expected_entry(words, c)) << "sprite " << s;
        }
    }
}

// The decoded form of a sprite block of the carry-over test: its 16 colour
// words, then its sprites, each byte telling block, sprite and place apart
// while rows of two runs keep the blocks small.
std::vector<uint8_t> carry_block(int block) {
    std::vector<uint8_t> decoded;
    for (int i = 0; i < 32; ++i) decoded.push_back(static_cast<uint8_t>(block * 29 + i * 5 + 1));
    for (int sprite = 0; sprite < sprites_in_block(block); ++sprite)
        for (int k = 0; k < 960; ++k)
            decoded.push_back(static_cast<uint8_t>(block * 73 + sprite * 11 + k / 20 * 3 + (k % 20 < 10 ? 0 : 128)));
    return decoded;
}

TEST_F(Extraction, ShortSpriteBlocksShowWhatTheBlocksBeforeLeft) {
    // Each sprite is moved to the place of sprite 0 before it is written, so a
    // block too short to cover its sprites shows there the last sprite of the
    // block before, and further on the sprites that earlier blocks decoded.
    // The decoded lengths: block 0 whole, block 1 through 300 bytes of its
    // sprite 2, block 2 through 500 bytes of sprite 0, block 3 not even its
    // colour words, block 5 nothing at all; the others whole.
    const std::map<int, size_t> shortened = {{1, 32 + 2 * 960 + 300}, {2, 32 + 500}, {3, 20}, {5, 0}};
    std::vector<std::vector<uint8_t>> decoded;
    for (int block = 0; block < SPRITE_BLOCK_COUNT; ++block) {
        decoded.push_back(carry_block(block));
        if (shortened.count(block)) decoded.back().resize(shortened.at(block));
    }
    std::vector<uint8_t> sd;
    for (const std::vector<uint8_t>& block : decoded) {
        const std::vector<uint8_t> encoded = lzss_encode(block);
        sd.insert(sd.end(), encoded.begin(), encoded.end());
        sd.resize((sd.size() + 2047) / 2048 * 2048, 0xA7);
    }
    ASSERT_LE(sd.size(), 102400u);
    const std::string folder = disc_folder({"SD.BIN"});
    FILE* file = std::fopen((folder + "/SD.BIN").c_str(), "wb");
    std::fwrite(sd.data(), 1, sd.size(), file);
    std::fclose(file);

    // The rule, on an image of the test's own: each block's bytes from its
    // start, then each sprite taken from its place and moved to sprite 0's.
    std::vector<uint8_t> image(32 + 20 * 960);
    std::vector<std::vector<uint8_t>> expected;  // colour words and sprite bytes of each serial
    for (int block = 0; block < SPRITE_BLOCK_COUNT; ++block) {
        std::copy(decoded[block].begin(), decoded[block].end(), image.begin());
        for (int j = 0; j < sprites_in_block(block); ++j) {
            const auto sprite = image.begin() + 32 + 960 * j;
            std::copy(sprite, sprite + 960, image.begin() + 32);
            expected.emplace_back(image.begin(), image.begin() + 32 + 960);
        }
    }
    ASSERT_EQ(expected.size(), 210u);

    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        TempFolder output;
        const RunResult run = run_program(KADRIX_BIN, {"-j", jobs, folder}, output.path.string());
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        for (int serial = 0; serial < 210; ++serial) {
            SCOPED_TRACE("sprite " + std::to_string(serial));
            const Bitmap bitmap = load(output.path / ("SDDAT_" + code(serial) + ".BMP"));
            ASSERT_EQ(bitmap.palette.size(), 16u);
            const std::vector<uint8_t>& want = expected[static_cast<size_t>(serial)];
            for (int c = 0; c < 16; ++c) ASSERT_EQ(bitmap.palette[c], expected_entry(want, c)) << "colour " << c;
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 40; ++x)
                    ASSERT_EQ(bitmap.pixel(x, y), want[32 + 20 * y + x / 2] >> (x % 2 == 0 ? 4 : 0) & 15)
                        << "pixel " << x << "," << y;
        }
    }
}

}  // namespace
