#include "driver.h"

#include <cstdio>
#include <cstring>

#include "bmp/bmp.h"
#include "bmp/output_file.h"
#include "lzss/lzss.h"
#include "sector_tables.h"

#ifndef KADRIX_VERSION
#define KADRIX_VERSION "0.0.0"
#endif

namespace {

constexpr int32_t PICTURE_WIDTH = 320;
constexpr int32_t PICTURE_HEIGHT = 224;
constexpr int32_t PICTURE_PALETTE_BYTES = 512;       // 256 colour words
constexpr int32_t SPRITE_ARCHIVE_BYTES = 102400;     // all eleven blocks lie within
constexpr int32_t SPRITE_BLOCKS = 11;
constexpr int32_t SPRITE_WIDTH = 40;
constexpr int32_t SPRITE_HEIGHT = 48;
constexpr int32_t SPRITE_PALETTE_BYTES = 32;  // 16 colour words
constexpr int32_t SPRITE_BYTES = SPRITE_WIDTH / 2 * SPRITE_HEIGHT;
constexpr const char* SPRITE_ARCHIVE = "SD.BIN";

const char USAGE[] = "KADRIX [CD-DRIVE]\n";
// "Memory is short" in Shift_JIS, as the program has always printed it.
const char MEMORY_MESSAGE[] = "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xC8\x82\xA2\x82\xC9\x82\xE1\n";
const char HELP[] =
    "Reads EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN from the root of a CD-ROM and writes\n"
    "their 867 pictures as BMP files into the current directory.\n"
    "  CD-DRIVE  a drive letter (E); on Linux drive E is the folder /mnt/e\n"
    "            or a folder that holds the disc's files (/media/cdrom, ./disc/)\n"
#ifdef KADRIX_HAVE_CDIO
    "            or a disc image or drive, read without mounting it\n"
    "            (game.iso, game.cue, game.bin beside game.cue, game.nrg, /dev/sr0)\n"
#endif
    "  -h, --help   this text\n"
    "  --version    the program's version\n";

// Status line that the next one overwrites; flushed so that it shows at once.
void show(const char* format, int number) {
    std::printf(format, number);
    std::fflush(stdout);
}

void show_completed() {
    std::printf("COMPLETED!\n");
    std::fflush(stdout);
}

// Reads up to `size` bytes of the open archive into the input buffer.
void read_into(Disc& disc, InputBuffer& input, int32_t size) { input.delivered = disc.read(input.data(), size); }

// Decodes the block at `offset` of the delivered bytes; a block that needs
// bytes the archive did not deliver, or that does not fit the image buffer,
// stops the run before anything is written for it.
Result decode(Disc& disc, const char* archive, Workspace& workspace, int32_t offset, int32_t& end) {
    end = lzss_decode(workspace.input.bytes(), offset, workspace.image.span());
    if (end == LZSS_TRUNCATED) return Failure{Message::read, disc.path_of(archive)};
    if (end == LZSS_OVERFLOW) return Failure{Message::data, disc.path_of(archive)};
    return {};
}

Result save_picture(Workspace& workspace, const PictureView& picture, const char* prefix, int32_t serial) {
    char name[BMP_NAME_SIZE];
    bmp_name(prefix, serial, name);
    const int32_t size = build_bmp(picture, {workspace.bmp.get(), static_cast<size_t>(BMP_BUF_SIZE)});
    if (size == 0) return Failure{Message::write, name};
    return write_file_replacing(name, {workspace.bmp.get(), static_cast<size_t>(size)});
}

}  // namespace

bool Workspace::allocate() {
    const bool image_ok = image.allocate();
    const bool input_ok = input.allocate();
    bmp = allocate_zeroed(BMP_BUF_SIZE);
    return image_ok && input_ok && bmp != nullptr;
}

const PictureArchive EVENT_ARCHIVE = {"EVEGRAPH.BIN", EVENT_COUNT, EVENT_SECTORS, "EVENT=%3d\r", "EVEGR_"};
const PictureArchive FIGHT_ARCHIVE = {"FGTGRAPH.BIN", FIGHT_COUNT, FIGHT_SECTORS, "FIGHT=%3d\r", "FGTGR_"};

Result picture_archive_pass(Disc& disc, Workspace& workspace, const PictureArchive& archive) {
    if (Result failed = disc.open(archive.name)) return failed;
    const uint8_t* const image = workspace.image.data();
    const PictureView picture = {PICTURE_WIDTH, PICTURE_HEIGHT, 256, image, image + PICTURE_PALETTE_BYTES};
    for (int32_t i = 0; i < archive.count; ++i) {
        show(archive.countdown_format, archive.count - 1 - i);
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
        show("SD=%3d\r", SPRITE_BLOCKS - 1 - block);
        int32_t end = 0;
        if (Result failed = decode(disc, SPRITE_ARCHIVE, workspace, block_start, end)) return failed;
        const int32_t sprites = block == 0 ? 20 : 19;
        for (int32_t j = 0; j < sprites; ++j, ++serial) {
            if (j > 0) std::memcpy(first_sprite, first_sprite + j * SPRITE_BYTES, SPRITE_BYTES);
            if (Result failed = save_picture(workspace, sprite, "SDDAT_", serial)) return failed;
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
    }
}

static Result extract(const char* argument) {
    const std::unique_ptr<Disc> disc = select_disc(argument);
    Workspace workspace;
    if (!workspace.allocate()) return Failure{Message::memory, ""};
    if (Result failed = picture_archive_pass(*disc, workspace, EVENT_ARCHIVE)) return failed;
    if (Result failed = picture_archive_pass(*disc, workspace, FIGHT_ARCHIVE)) return failed;
    return sprite_archive_pass(*disc, workspace);
}

int run(int argc, char** argv) {
    if (argc < 2) {
        print_failure({Message::usage, ""});
        return 1;
    }
    const char* argument = argv[1];
    if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
        std::printf("%s%s", USAGE, HELP);
        return 0;
    }
    if (std::strcmp(argument, "--version") == 0) {
        std::printf("kadrix %s\n", KADRIX_VERSION);
        return 0;
    }
    if (Result failed = extract(argument)) {
        print_failure(*failed);
        return 1;
    }
    return 0;
}
