// The pictures of the sample disc: a test card per picture with its serial in
// large digits, a colour ramp across the palette and an asymmetric mark in the
// top-left corner, so that a flipped, mirrored, shifted, nibble-swapped or
// colour-swapped conversion shows at a glance.
//
// A third style is no test card: the photo pictures (CardStyle::photo) are
// large flat areas of a few colours, areas tiled with a small dither pattern
// and areas of noise around a base colour, as in photographs and dithered art,
// placed at random per picture. Their noise is bounded so that every block
// fits its member; the blocks are not fitted to end in its last sector.
//
// Two styles of test card. The flat card is just that and compresses to a small
// part of its member. The realistic card (the default) is textured like a real
// picture: its ramp in broad bands of one colour, a fine pattern that differs
// from picture to picture (a dither, thin lines, or none), and grain (the low
// bits of the palette index changed at random) in ragged patches. The share of
// grainy pixels is fitted per picture so that its block fills its member as a
// real disc's blocks do, ending inside the member's last sector; sprite blocks
// likewise fill the sectors that SD.BIN gives them. The digits, the ramp and
// the mark stay readable through the grain, which changes only the low five
// bits of a picture's palette index (keeping it in its band of the ramp) and
// the low two of a sprite's.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

enum class Archive { event, fight };
enum class CardStyle { realistic, flat, photo };

inline constexpr int CARD_WIDTH = 320;
inline constexpr int CARD_HEIGHT = 224;
inline constexpr int SPRITE_WIDTH_PX = 40;
inline constexpr int SPRITE_HEIGHT_PX = 48;
inline constexpr int SPRITE_BLOCK_COUNT = 11;

// The share of grainy pixels, in pixels per GRAIN_SCALE: 0 is no grain,
// GRAIN_SCALE grain everywhere.
inline constexpr int GRAIN_SCALE = 65536;

// Sprites in sprite block `block`: 20 in block 0, 19 in the others.
int sprites_in_block(int block);
// Serial of the first sprite of `block`.
int first_sprite_serial(int block);
// Sectors of SD.BIN that sprite block `block` is fitted to (together all 50
// sectors of the 102,400 bytes that are read).
int sprite_block_sectors(int block);

// Decoded form of a picture: 256 colour words (most significant byte first),
// then 224 rows of 320 palette indices, top row first.
std::vector<uint8_t> draw_picture(Archive archive, int serial, CardStyle style = CardStyle::realistic);

// Decoded form of a sprite block: 16 colour words, then its sprites of 48 rows
// of 20 bytes each, two pixels a byte with the left one in the high nibble.
std::vector<uint8_t> draw_sprite_block(int block, CardStyle style = CardStyle::realistic);

// Palette index of pixel (x, y), top row 0, of one sprite (global serial).
int sprite_pixel(int serial, int x, int y, CardStyle style = CardStyle::realistic);
// Palette index of pixel (x, y), top row 0, of one picture.
int picture_pixel(Archive archive, int serial, int x, int y, CardStyle style = CardStyle::realistic);

// The same cards with a given share of grain, 0 to GRAIN_SCALE.
std::vector<uint8_t> draw_picture_with_grain(Archive archive, int serial, int grain);
std::vector<uint8_t> draw_sprite_block_with_grain(int block, int grain);

// The grain of the realistic cards. The first call fits every picture and
// sprite block to its member (a second or two on all cores) and keeps the
// result, which never changes afterwards; it is kept because the tests ask for
// pixels one at a time. A card that cannot be fitted keeps the grain that came
// closest; the disc builder checks every block and reports it.
int picture_grain(Archive archive, int serial);
int sprite_block_grain(int block);

// Fitting is the costly part of the realistic cards, and its result is the
// same in every process, so processes can share it. fit_every_grain fits
// every card and returns the grain of each: event pictures, fight pictures,
// then sprite blocks. take_grain_from makes the first use take such a list from
// `source` instead of fitting; it must be called before that use.
std::vector<int> fit_every_grain();
void take_grain_from(std::function<std::vector<int>()> source);
