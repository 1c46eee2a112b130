#include "driver.h"

#include <cstdio>
#include <cstring>

#include "../bmp/bmp.h"
#include "../end_process.h"
#include "../lzss/lzss.h"
#include "../program_state.h"
#include "disc.h"
#include "sector_tables.h"

#ifndef KADRIX_VERSION
#define KADRIX_VERSION "0.0.0"
#endif

static constexpr int32_t PICTURE_WIDTH = 320;
static constexpr int32_t PICTURE_HEIGHT = 224;
static constexpr int32_t SPRITE_ARCHIVE_BYTES = 102400;  // all eleven blocks lie within
static constexpr int32_t SPRITE_BLOCKS = 11;
static constexpr int32_t SPRITE_WIDTH = 40;
static constexpr int32_t SPRITE_HEIGHT = 48;
static constexpr int32_t SPRITE_PALETTE_BYTES = 32;  // 16 colour words
static constexpr int32_t SPRITE_BYTES = SPRITE_WIDTH / 2 * SPRITE_HEIGHT;

static const char USAGE[] = "KADRIX [CD-DRIVE]\n";
// "Memory is short" in Shift_JIS, as the program has always printed it.
static const char MEMORY_MESSAGE[] =
    "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xC8\x82\xA2\x82\xC9\x82\xE1\n";
static const char HELP[] =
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

[[noreturn]] static void fail_with_path(const char* format) {
    std::printf(format, built_path.c_str());
    end_process(1);
}

// Status line that the next one overwrites; flushed so that it shows at once.
static void show(const char* format, int number) {
    std::printf(format, number);
    std::fflush(stdout);
}

static void show_completed() {
    std::printf("COMPLETED!\n");
    std::fflush(stdout);
}

static void open_or_fail(const char* path_template) {
    build_path(path_template);
    if (!open_archive()) fail_with_path("file open error.[%s]\n");
}

// Decodes the block at `offset`; a block that needs bytes the archive did not
// deliver, or that does not fit image_buf, ends the run before anything is written.
static int32_t decode_or_fail(int32_t offset) {
    const int32_t end = lzss_decode(offset);
    if (end == LZSS_TRUNCATED) fail_with_path("file read error.[%s]\n");
    if (end == LZSS_OVERFLOW) fail_with_path("file data error.[%s]\n");
    return end;
}

void picture_archive_pass(const char* path_template, int32_t count, const uint8_t* sectors,
                          const char* countdown_format, const char* prefix) {
    open_or_fail(path_template);
    pic_width = PICTURE_WIDTH;
    pic_height = PICTURE_HEIGHT;
    for (int32_t i = 0; i < count; ++i) {
        show(countdown_format, count - 1 - i);
        read_archive(sectors[i] * SECTOR_SIZE);  // members follow one another: no seek
        decode_or_fail(0);
        std::memcpy(palette, image_buf, PALETTE_SIZE);
        save_bmp(prefix, i, 256);
    }
    close_archive();
    show_completed();
}

// Sprite j of a block is moved to the place of sprite 0, where save_bmp reads.
static void save_sprites(int32_t sprites, int32_t& serial) {
    uint8_t* const first = image_buf + SPRITE_PALETTE_BYTES;
    for (int32_t j = 0; j < sprites; ++j) {
        if (j > 0) std::memcpy(first, first + j * SPRITE_BYTES, SPRITE_BYTES);
        save_bmp("SDDAT_", serial, 16);
        ++serial;
    }
}

void sprite_archive_pass() {
    open_or_fail("Q:\\SD.BIN");
    read_archive(SPRITE_ARCHIVE_BYTES);
    close_archive();

    pic_width = SPRITE_WIDTH;
    pic_height = SPRITE_HEIGHT;
    int32_t serial = 0;
    int32_t block_start = 0;
    for (int32_t block = 0; block < SPRITE_BLOCKS; ++block) {
        show("SD=%3d\r", SPRITE_BLOCKS - 1 - block);
        const int32_t end = decode_or_fail(block_start);
        std::memcpy(palette, image_buf, SPRITE_PALETTE_BYTES);
        save_sprites(block == 0 ? 20 : 19, serial);
        // The next block starts on the first sector boundary at or after this end.
        block_start = (end + SECTOR_SIZE - 1) & ~(SECTOR_SIZE - 1);
    }
    show_completed();
}

int run(int argc, char** argv) {
    if (argc < 2) {
        std::printf("%s", USAGE);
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
    select_disc(argument);
    if (!allocate_buffers()) {
        std::printf("%s", MEMORY_MESSAGE);
        return 1;
    }
    picture_archive_pass("Q:\\EVEGRAPH.BIN", EVENT_COUNT, EVENT_SECTORS, "EVENT=%3d\r", "EVEGR_");
    picture_archive_pass("Q:\\FGTGRAPH.BIN", FIGHT_COUNT, FIGHT_SECTORS, "FIGHT=%3d\r", "FGTGR_");
    sprite_archive_pass();
    release_buffers();
    return 0;
}
