/*
 * Compares a folder of BMP files with cards drawn afresh in memory, and stops at the first
 * difference, which it returns as text. Each card goes through one comparison: parse the file,
 * then check size, palette and pixels in that order. The names built on the way collect in a set,
 * and a last pass over the folder uses that set to find files that belong to no card.
 */
#include "test_cards.h"

#include <set>

#include "bmp_reader.h"
#include "testcard.h"

namespace fs = std::filesystem;

namespace {

// The two characters of a picture's serial in its file name.
std::string serial_code(int serial) {
    // The first digit runs past F, so serials up to 575 fit in two characters: 566 is 35 * 16 + 6,
    // giving "Z6".
    const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    return {digits[serial / 16], digits[serial % 16]};
}

// The BMP palette entry (0xRRGGBB) of colour word `index` of a decoded card.
uint32_t palette_entry(const std::vector<uint8_t>& decoded, int index) {
    // The word is stored high byte first, with red in its lowest five bits. Each channel is scaled
    // by 8, so it tops out at 248: 0x001F becomes 0xF80000.
    const int word = decoded[2 * index] << 8 | decoded[2 * index + 1];
    const uint32_t red = (word & 31) * 8, green = (word >> 5 & 31) * 8, blue = (word >> 10 & 31) * 8;
    return red << 16 | green << 8 | blue;
}

// What differs between `file` and a card of `width` x `height` pixels of
// `bits` each, its colour words the first of `decoded`; empty when nothing.
template <typename Pixel>
std::string card_difference(const fs::path& file, int width, int height, int bits, const std::vector<uint8_t>& decoded,
                            int colours, Pixel pixel) {
    Bitmap bitmap;
    std::string error;
    if (!parse_bmp(read_file(file.string()), bitmap, error)) return file.string() + ": " + error;
    // This must come before the loops below, which index the palette and the pixels by the card's
    // own counts.
    if (bitmap.width != width || bitmap.height != height || bitmap.bits_per_pixel != bits ||
        bitmap.palette.size() != static_cast<size_t>(colours))
        return file.string() + ": not a picture of the card's size and colours";
    for (int c = 0; c < colours; ++c)
        if (bitmap.palette[c] != palette_entry(decoded, c)) return file.string() + ": colour " + std::to_string(c);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (bitmap.pixel(x, y) != pixel(x, y))
                return file.string() + ": pixel " + std::to_string(x) + "," + std::to_string(y);
    return "";
}

}  // namespace

std::string difference_from_test_cards(const fs::path& folder) {
    std::set<std::string> expected;
    const auto picture = [&](const char* prefix, Archive archive, int serial) {
        const std::string name = prefix + serial_code(serial) + ".BMP";
        // Recorded before the comparison, so that the closing pass over the folder knows the name.
        expected.insert(name);
        return card_difference(folder / name, CARD_WIDTH, CARD_HEIGHT, 8, draw_picture(archive, serial), 256,
                               [&](int x, int y) { return picture_pixel(archive, serial, x, y); });
    };
    for (int serial = 0; serial < 567; ++serial)
        if (std::string differs = picture("EVEGR_", Archive::event, serial); !differs.empty()) return differs;
    for (int serial = 0; serial < 90; ++serial)
        if (std::string differs = picture("FGTGR_", Archive::fight, serial); !differs.empty()) return differs;
    for (int block = 0; block < SPRITE_BLOCK_COUNT; ++block) {
        // Drawn once for the block, as its sprites all take their 16 colours from the start of the
        // same bytes.
        const std::vector<uint8_t> decoded = draw_sprite_block(block);
        for (int serial = first_sprite_serial(block); serial < first_sprite_serial(block) + sprites_in_block(block); ++serial) {
            const std::string name = "SDDAT_" + serial_code(serial) + ".BMP";
            expected.insert(name);
            if (std::string differs = card_difference(folder / name, SPRITE_WIDTH_PX, SPRITE_HEIGHT_PX, 4, decoded, 16,
                                                      [&](int x, int y) { return sprite_pixel(serial, x, y); });
                !differs.empty())
                return differs;
        }
    }
    // Every card has matched by now, so only a surplus entry, a subfolder included, can still be
    // reported.
    for (const auto& entry : fs::directory_iterator(folder))
        if (!expected.count(entry.path().filename().string()))
            return entry.path().string() + ": a file that no card is";
    return "";
}
