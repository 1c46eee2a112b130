// The pictures of the sample disc: a test card per picture with its serial in
// large digits, a colour ramp across the palette and an asymmetric mark in the
// top-left corner, so that a flipped, mirrored, shifted, nibble-swapped or
// colour-swapped conversion shows at a glance.
#pragma once

#include <cstdint>
#include <vector>

enum class Archive { event, fight };

inline constexpr int CARD_WIDTH = 320;
inline constexpr int CARD_HEIGHT = 224;
inline constexpr int SPRITE_WIDTH_PX = 40;
inline constexpr int SPRITE_HEIGHT_PX = 48;
inline constexpr int SPRITE_BLOCK_COUNT = 11;

// Sprites in sprite block `block`: 20 in block 0, 19 in the others.
int sprites_in_block(int block);
// Serial of the first sprite of `block`.
int first_sprite_serial(int block);

// Decoded form of a picture: 256 colour words (most significant byte first),
// then 224 rows of 320 palette indices, top row first.
std::vector<uint8_t> draw_picture(Archive archive, int serial);

// Decoded form of a sprite block: 16 colour words, then its sprites of 48 rows
// of 20 bytes each, two pixels a byte with the left one in the high nibble.
std::vector<uint8_t> draw_sprite_block(int block);

// Palette index of pixel (x, y), top row 0, of one sprite (global serial).
int sprite_pixel(int serial, int x, int y);
// Palette index of pixel (x, y), top row 0, of one picture.
int picture_pixel(Archive archive, int serial, int x, int y);
