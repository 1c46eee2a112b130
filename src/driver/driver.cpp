#include "driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

#include "bmp/bmp.h"
#include "bmp/output_file.h"
#include "lzss/lzss.h"
#include "sector_tables.h"

#ifndef KADRIX_VERSION
#define KADRIX_VERSION "0.0.0"
#endif

namespace {

constexpr int32_t SPRITE_ARCHIVE_BYTES = 102400;  // all eleven blocks lie within
constexpr int32_t SPRITE_BLOCKS = 11;
constexpr int32_t SPRITE_WIDTH = 40;
constexpr int32_t SPRITE_HEIGHT = 48;
constexpr int32_t SPRITE_PALETTE_BYTES = 32;  // 16 colour words
constexpr int32_t SPRITE_BYTES = SPRITE_WIDTH / 2 * SPRITE_HEIGHT;
constexpr const char* SPRITE_ARCHIVE = "SD.BIN";
constexpr int MAX_DEFAULT_JOBS = 8;
constexpr int MAX_JOBS = 64;

const char USAGE[] = "KADRIX [CD-DRIVE]\n";
// "Memory is short" in Shift_JIS, as the program has always printed it.
const char MEMORY_MESSAGE[] = "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xC8\x82\xA2\x82\xC9\x82\xE1\n";
const char HELP[] =
    "Reads EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN from the root of a CD-ROM and writes\n"
    "their 867 pictures as BMP files into the current directory.\n"
    "  CD-DRIVE  a drive letter (E); on Linux drive E is the folder /mnt/e\n"
    "            or a folder that holds the disc's files (/media/cdrom, ./disc/)\n"
    "            or a rip of the disc: a cue sheet (\"Game (Japan).cue\"), a CloneCD\n"
    "            .ccd, an Alcohol .mds, or a raw track alone (.bin, .img, .mdf, .iso)\n"
#ifdef KADRIX_HAVE_CHD
    "            or a CHD image (game.chd)\n"
#endif
#ifdef KADRIX_HAVE_CDIO
    "            or a Nero image (game.nrg)\n"
#endif
#ifndef _WIN32
    "            or a block device: a CD drive, a loop device (/dev/sr0, /dev/loop0)\n"
#endif
    "  -j N, --jobs N  convert N pictures at a time (default: the processors, at most 8)\n"
    "  -h, --help   this text\n"
    "  --version    the program's version\n";

// Reads up to `size` bytes of the open archive into the input buffer.
void read_into(Disc& disc, InputBuffer& input, int32_t size) { input.delivered = disc.read(input.data(), size); }

// Decodes the block at `offset` of the delivered bytes into the image buffer.
Result decode(Disc& disc, const char* archive, Workspace& workspace, int32_t offset, int32_t& end) {
    end = lzss_decode(workspace.input.bytes(), offset, workspace.image.span());
    return decode_verdict(end, disc, archive);
}

// Writes a picture and puts it in place at once.
Result save_picture(Workspace& workspace, const PictureView& picture, const char* prefix, int32_t serial) {
    char name[BMP_NAME_SIZE];
    bmp_name(prefix, serial, name);
    PendingFile file;
    if (Result failed = write_picture(picture, workspace.bmp.get(), name, file)) return failed;
    return file.commit(name);
}

}  // namespace

bool Workspace::allocate(int jobs) {
    const bool image_ok = image.allocate();
    const bool input_ok = input.allocate();
    bmp = allocate_zeroed(BMP_BUF_SIZE);
    bool pipeline_ok = true;
    if (jobs > 1) {
        pipeline = std::make_unique<PicturePipeline>(jobs);
        pipeline_ok = pipeline->allocate();
        if (pipeline_ok && !pipeline->start()) pipeline.reset();  // no threads to be had: a sequential run
    }
    return image_ok && input_ok && bmp != nullptr && pipeline_ok;
}

const PictureArchive EVENT_ARCHIVE = {"EVEGRAPH.BIN", EVENT_COUNT, EVENT_SECTORS, "EVENT=%3d\r", "EVEGR_"};
const PictureArchive FIGHT_ARCHIVE = {"FGTGRAPH.BIN", FIGHT_COUNT, FIGHT_SECTORS, "FIGHT=%3d\r", "FGTGR_"};

Result picture_archive_pass(Disc& disc, Workspace& workspace, const PictureArchive& archive) {
    if (workspace.pipeline) return workspace.pipeline->run(disc, archive, workspace.image);
    if (Result failed = disc.open(archive.name)) return failed;
    const PictureView picture = picture_at(workspace.image.data());
    for (int32_t i = 0; i < archive.count; ++i) {
        show_countdown(archive.countdown_format, archive.count - 1 - i);
        read_into(disc, workspace.input, archive.sectors[i] * SECTOR_SIZE);  // members follow one another: no seek
        int32_t end = 0;
        if (Result failed = decode(disc, archive.name, workspace, 0, end)) return failed;
        if (Result failed = save_picture(workspace, picture, archive.prefix, i)) return failed;
    }
    disc.close();
    show_completed();
    return {};
}

Result sprite_archive_pass(Disc& disc, Workspace& workspace) {
    if (Result failed = disc.open(SPRITE_ARCHIVE)) return failed;
    read_into(disc, workspace.input, SPRITE_ARCHIVE_BYTES);
    disc.close();

    uint8_t* const image = workspace.image.data();
    uint8_t* const first_sprite = image + SPRITE_PALETTE_BYTES;
    // Every sprite of a block shares the block's 16 colour words, and each is
    // moved to the place of sprite 0 before it is written. The move matters
    // beyond this block: a next block too short to cover its sprites shows
    // what this one left there, as the format has always been read.
    const PictureView sprite = {SPRITE_WIDTH, SPRITE_HEIGHT, 16, image, first_sprite};
    int32_t serial = 0;
    int32_t block_start = 0;
    for (int32_t block = 0; block < SPRITE_BLOCKS; ++block) {
        show_countdown("SD=%3d\r", SPRITE_BLOCKS - 1 - block);
        int32_t end = 0;
        if (Result failed = decode(disc, SPRITE_ARCHIVE, workspace, block_start, end)) return failed;
        const int32_t sprites = block == 0 ? 20 : 19;
        if (workspace.pipeline) {
            // Written where they lie, in parallel; then the last one moved as
            // the sequential run leaves it.
            PictureView views[20];
            for (int32_t j = 0; j < sprites; ++j) views[j] = {SPRITE_WIDTH, SPRITE_HEIGHT, 16, image, first_sprite + j * SPRITE_BYTES};
            if (Result failed = workspace.pipeline->write_pictures(views, sprites, "SDDAT_", serial)) return failed;
            std::memcpy(first_sprite, first_sprite + (sprites - 1) * SPRITE_BYTES, SPRITE_BYTES);
            serial += sprites;
        } else {
            for (int32_t j = 0; j < sprites; ++j, ++serial) {
                if (j > 0) std::memcpy(first_sprite, first_sprite + j * SPRITE_BYTES, SPRITE_BYTES);
                if (Result failed = save_picture(workspace, sprite, "SDDAT_", serial)) return failed;
            }
        }
        // The next block starts on the first sector boundary at or after this end.
        block_start = (end + SECTOR_SIZE - 1) & ~(SECTOR_SIZE - 1);
    }
    show_completed();
    return {};
}

void print_failure(const Failure& failure) {
    const char* subject = failure.subject.c_str();
    switch (failure.message) {
        case Message::usage: std::printf("%s", USAGE); break;
        case Message::memory: std::printf("%s", MEMORY_MESSAGE); break;
        case Message::open: std::printf("file open error.[%s]\n", subject); break;
        case Message::read: std::printf("file read error.[%s]\n", subject); break;
        case Message::data: std::printf("file data error.[%s]\n", subject); break;
        case Message::create: std::printf("file create errror.[%s]\n", subject); break;
        case Message::write: std::printf("file write error.[%s]\n", subject); break;
        case Message::jobs: std::printf("job count error.[%s]\n", subject); break;
    }
}

namespace {

// The processors this run may use, as the default number of jobs.
int default_jobs() {
    int processors = static_cast<int>(std::thread::hardware_concurrency());
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = CPU_COUNT(&allowed);
#endif
    return std::clamp(processors, 1, MAX_DEFAULT_JOBS);
}

// A job count from 1 to MAX_JOBS, or 0 when `text` is none.
int parse_jobs(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long jobs = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || jobs < 1 || jobs > MAX_JOBS) return 0;
    return static_cast<int>(jobs);
}

Result extract(const char* argument, int jobs) {
    const std::unique_ptr<Disc> disc = select_disc(argument);
    Workspace workspace;
    if (!workspace.allocate(jobs)) return Failure{Message::memory, ""};
    if (Result failed = picture_archive_pass(*disc, workspace, EVENT_ARCHIVE)) return failed;
    if (Result failed = picture_archive_pass(*disc, workspace, FIGHT_ARCHIVE)) return failed;
    return sprite_archive_pass(*disc, workspace);
}

}  // namespace

int run(int argc, char** argv) {
    int next = 1;
    int jobs = 0;
    // Options stand before the disc: -j N, -jN, --jobs N, --jobs=N.
    while (next < argc) {
        const char* option = argv[next];
        const char* value = nullptr;
        if (std::strcmp(option, "-j") == 0 || std::strcmp(option, "--jobs") == 0)
            value = next + 1 < argc ? argv[++next] : "";
        else if (std::strncmp(option, "--jobs=", 7) == 0)
            value = option + 7;
        else if (std::strncmp(option, "-j", 2) == 0)
            value = option + 2;
        else
            break;
        jobs = parse_jobs(value);
        if (jobs == 0) {
            print_failure({Message::jobs, value});
            return 1;
        }
        ++next;
    }
    if (next >= argc) {
        print_failure({Message::usage, ""});
        return 1;
    }
    const char* argument = argv[next];
    if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
        std::printf("%s%s", USAGE, HELP);
        return 0;
    }
    if (std::strcmp(argument, "--version") == 0) {
        std::printf("kadrix %s\n", KADRIX_VERSION);
        return 0;
    }
    if (Result failed = extract(argument, jobs != 0 ? jobs : default_jobs())) {
        print_failure(*failed);
        return 1;
    }
    return 0;
}
