#include "testcard.h"

#include <cstdio>

namespace {

// 5 x 7 digits, one row a byte, the leftmost pixel in bit 4.
const uint8_t DIGITS[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// Whether (x, y) lies on the three-digit decimal `number` drawn with its top-left
// corner at (left, top), each font pixel `scale` pixels wide, one font pixel apart.
bool on_number(int number, int x, int y, int left, int top, int scale) {
    const int cell = 6 * scale;
    if (x < left || y < top || x >= left + 3 * cell || y >= top + 7 * scale) return false;
    const int place = (x - left) / cell;
    const int column = (x - left) % cell / scale;
    const int row = (y - top) / scale;
    if (column >= 5) return false;
    const int digit = place == 0 ? number / 100 % 10 : place == 1 ? number / 10 % 10 : number % 10;
    return (DIGITS[digit][row] >> (4 - column) & 1) != 0;
}

// A right triangle in the corner, with a dot beside it so that it is not
// symmetric about the diagonal either.
bool on_corner_mark(int x, int y, int size) { return x + y < size || (x >= size && x < size + size / 4 && y < size / 4); }

void put_word(std::vector<uint8_t>& out, int blue, int green, int red, bool top_bit) {
    const int word = (top_bit ? 0x8000 : 0) | blue << 10 | green << 5 | red;
    out.push_back(static_cast<uint8_t>(word >> 8));
    out.push_back(static_cast<uint8_t>(word & 0xFF));
}

}  // namespace

int sprites_in_block(int block) { return block == 0 ? 20 : 19; }

int first_sprite_serial(int block) { return block == 0 ? 0 : 20 + 19 * (block - 1); }

int picture_pixel(Archive archive, int serial, int x, int y) {
    if (on_corner_mark(x, y, 40)) return 192;
    const int tag = archive == Archive::event ? 0 : 500;  // fight pictures show 500 + serial
    if (on_number(serial + tag, x, y, 88, 84, 8)) return 0;
    if (y >= 200) return 255 - x * 256 / CARD_WIDTH;  // a reversed band along the bottom
    return x * 256 / CARD_WIDTH;
}

int sprite_pixel(int serial, int x, int y) {
    if (on_corner_mark(x, y, 10)) return 15;
    if (on_number(serial, x, y, 3, 18, 2)) return 0;
    return 1 + x * 14 / SPRITE_WIDTH_PX;
}

std::vector<uint8_t> draw_picture(Archive archive, int serial) {
    std::vector<uint8_t> out;
    out.reserve(512 + CARD_WIDTH * CARD_HEIGHT);
    const int seed = archive == Archive::event ? serial : serial * 5 + 3;
    for (int c = 0; c < 256; ++c) put_word(out, (255 - c) >> 3, (c * 3 + seed) >> 3 & 31, c >> 3, c % 2 == 1);
    for (int y = 0; y < CARD_HEIGHT; ++y)
        for (int x = 0; x < CARD_WIDTH; ++x) out.push_back(static_cast<uint8_t>(picture_pixel(archive, serial, x, y)));
    return out;
}

std::vector<uint8_t> draw_sprite_block(int block) {
    std::vector<uint8_t> out;
    for (int c = 0; c < 16; ++c) put_word(out, (c * 5 + block * 3) & 31, 31 - c * 2, c * 2, c == 7);
    const int first = first_sprite_serial(block);
    for (int s = first; s < first + sprites_in_block(block); ++s)
        for (int y = 0; y < SPRITE_HEIGHT_PX; ++y)
            for (int x = 0; x < SPRITE_WIDTH_PX; x += 2)
                out.push_back(static_cast<uint8_t>(sprite_pixel(s, x, y) << 4 | sprite_pixel(s, x + 1, y)));
    return out;
}
