// Every fact of the three picture archives in one place: their names, the
// members and their sector tables, the size of a sector, the decoded picture
// and sprite geometry, the serial codes' prefixes and the count-down lines.
//
// The archives hold no sizes: member i of a picture archive occupies entry i
// of its table in whole sectors, members back to back from byte 0. SD.BIN
// holds eleven sprite blocks in its first SPRITE_ARCHIVE_BYTES, each starting
// on the first sector boundary at or after the end of the block before.
#pragma once

#include <cstdint>

inline constexpr int32_t SECTOR_SIZE = 2048;  // the archives' unit of placement

inline constexpr int32_t EVENT_COUNT = 567;
inline constexpr int32_t FIGHT_COUNT = 90;

extern const uint8_t EVENT_SECTORS[EVENT_COUNT];
extern const uint8_t FIGHT_SECTORS[FIGHT_COUNT];

inline constexpr int32_t LARGEST_MEMBER_BYTES = 39 * SECTOR_SIZE;  // the tables' largest entry

// A block may expand into this many bytes; one that would pass them is a data error.
inline constexpr int32_t IMAGE_BUF_SIZE = 307200;

// A decoded event or fight picture: 256 colour words, then its rows top first.
inline constexpr int32_t PICTURE_WIDTH = 320;
inline constexpr int32_t PICTURE_HEIGHT = 224;
inline constexpr int32_t PICTURE_PALETTE_BYTES = 512;  // 256 colour words
// Decoded bytes that a picture file shows: its palette and its rows.
inline constexpr int32_t PICTURE_BYTES = PICTURE_PALETTE_BYTES + PICTURE_WIDTH * PICTURE_HEIGHT;

// One of the two picture archives, whose members the sector tables locate.
struct PictureArchive {
    const char* name;              // "EVEGRAPH.BIN"
    int32_t count;                 // members
    const uint8_t* sectors;        // sectors of each member
    const char* countdown_format;  // "EVENT=%3d\r"
    const char* prefix;            // of the output files, "EVEGR_"
};

inline constexpr PictureArchive EVENT_ARCHIVE = {"EVEGRAPH.BIN", EVENT_COUNT, EVENT_SECTORS, "EVENT=%3d\r", "EVEGR_"};
inline constexpr PictureArchive FIGHT_ARCHIVE = {"FGTGRAPH.BIN", FIGHT_COUNT, FIGHT_SECTORS, "FIGHT=%3d\r", "FGTGR_"};

// The sprite archive: a block decodes to 16 colour words and then its
// sprites, 40 x 48 pixels at 4 bits each, back to back.
inline constexpr const char* SPRITE_ARCHIVE = "SD.BIN";
inline constexpr const char* SPRITE_PREFIX = "SDDAT_";
inline constexpr const char* SPRITE_COUNTDOWN_FORMAT = "SD=%3d\r";  // one line a block
inline constexpr int32_t SPRITE_ARCHIVE_BYTES = 102400;  // all eleven blocks lie within
inline constexpr int32_t SPRITE_BLOCKS = 11;
inline constexpr int32_t SPRITE_WIDTH = 40;
inline constexpr int32_t SPRITE_HEIGHT = 48;
inline constexpr int32_t SPRITE_PALETTE_BYTES = 32;  // 16 colour words
inline constexpr int32_t SPRITE_BYTES = SPRITE_WIDTH / 2 * SPRITE_HEIGHT;
inline constexpr int32_t MOST_SPRITES_IN_BLOCK = 20;
inline constexpr int32_t SPRITE_COUNT = 20 + 19 * (SPRITE_BLOCKS - 1);  // 210

// Block 0 holds 20 sprites, every later block 19.
constexpr int32_t sprites_of_block(int32_t block) { return block == 0 ? 20 : 19; }
// The serial of the first sprite of `block`.
constexpr int32_t first_sprite_of(int32_t block) { return block == 0 ? 0 : 20 + 19 * (block - 1); }
// The block that holds sprite `serial`.
constexpr int32_t block_holding_sprite(int32_t serial) { return serial < 20 ? 0 : 1 + (serial - 20) / 19; }
static_assert(first_sprite_of(SPRITE_BLOCKS) == SPRITE_COUNT && block_holding_sprite(SPRITE_COUNT - 1) == SPRITE_BLOCKS - 1);
