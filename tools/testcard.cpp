#include "testcard.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "disc_layout.h"
#include "lzss_encoder.h"

namespace {

constexpr int SECTOR = 2048;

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

// The flat cards.
int flat_picture_pixel(Archive archive, int serial, int x, int y) {
    if (on_corner_mark(x, y, 40)) return 192;
    const int tag = archive == Archive::event ? 0 : 500;  // fight pictures show 500 + serial
    if (on_number(serial + tag, x, y, 88, 84, 8)) return 0;
    if (y >= 200) return 255 - x * 256 / CARD_WIDTH;  // a reversed band along the bottom
    return x * 256 / CARD_WIDTH;
}

int flat_sprite_pixel(int serial, int x, int y) {
    if (on_corner_mark(x, y, 10)) return 15;
    if (on_number(serial, x, y, 3, 18, 2)) return 0;
    return 1 + x * 14 / SPRITE_WIDTH_PX;
}

// The photo pictures: rectangles drawn in turn over a background, each flat,
// dithered or noisy, from a hash of the picture.
enum class Area : uint8_t { flat, dither, noise };
struct PhotoRect {
    int left, top, width, height;
    Area area;
    uint8_t colour, second;  // flat: colour; dither: the two colours; noise: base and spread
};

uint32_t next_random(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The rectangles of one photo picture `width` x `height` at `colours` colours,
// their noise at most `noise_budget` pixels in all.
std::vector<PhotoRect> photo_rects(uint32_t card, int width, int height, int colours, int64_t noise_budget) {
    uint32_t state = card * 0x9E3779B1u + 0x7F4A7C15u;
    for (int i = 0; i < 4; ++i) next_random(state);
    std::vector<PhotoRect> rects;
    const auto colour = [&] { return static_cast<uint8_t>(next_random(state) % static_cast<uint32_t>(colours)); };
    const int count = 6 + static_cast<int>(next_random(state) % 8);
    for (int i = 0; i < count; ++i) {
        PhotoRect rect{};
        rect.width = 4 + static_cast<int>(next_random(state) % static_cast<uint32_t>(width * 2 / 3));
        rect.height = 4 + static_cast<int>(next_random(state) % static_cast<uint32_t>(height * 2 / 3));
        rect.left = static_cast<int>(next_random(state) % static_cast<uint32_t>(width - rect.width / 2));
        rect.top = static_cast<int>(next_random(state) % static_cast<uint32_t>(height - rect.height / 2));
        rect.width = std::min(rect.width, width - rect.left);
        rect.height = std::min(rect.height, height - rect.top);
        const uint32_t kind = next_random(state) % 3;
        rect.area = kind == 0 ? Area::flat : kind == 1 ? Area::dither : Area::noise;
        rect.colour = colour();
        rect.second = colour();
        if (rect.area == Area::noise) {
            const int64_t area = static_cast<int64_t>(rect.width) * rect.height;
            if (area > noise_budget) rect.area = Area::flat;
            else noise_budget -= area;
            const int spread = colours == 256 ? 8 << (next_random(state) % 4) : 4 << (next_random(state) % 2);
            rect.second = static_cast<uint8_t>(std::min(spread, colours) - 1);
        }
        rects.push_back(rect);
    }
    return rects;
}

int photo_pixel(const std::vector<PhotoRect>& rects, uint32_t card, int colours, int x, int y) {
    int pixel = static_cast<int>(card % static_cast<uint32_t>(colours));  // the background
    for (const PhotoRect& rect : rects) {
        if (x < rect.left || y < rect.top || x >= rect.left + rect.width || y >= rect.top + rect.height) continue;
        switch (rect.area) {
        case Area::flat: pixel = rect.colour; break;
        case Area::dither: pixel = ((x ^ y) & 1) != 0 || (x & 3) == 0 ? rect.colour : rect.second; break;
        case Area::noise: {
            uint32_t h = card * 0x85EBCA6Bu ^ static_cast<uint32_t>(y << 12 | x) * 0x9E3779B1u;
            h ^= h >> 15;
            h *= 0x2C1B3C6Du;
            h ^= h >> 12;
            pixel = (rect.colour + static_cast<int>(h % (rect.second + 1u))) % colours;
            break;
        }
        }
    }
    return pixel;
}

// Noise is what an LZSS block cannot shrink: at most this share of a member's
// bytes, so that the rest of the picture leaves room to spare.
constexpr int64_t photo_noise_budget(int64_t member_bytes, int pixels_per_byte) { return member_bytes / 3 * pixels_per_byte; }

uint32_t photo_card(Archive archive, int serial) { return static_cast<uint32_t>((archive == Archive::event ? 0 : 1000) + serial + 1); }

std::vector<PhotoRect> photo_picture_rects(Archive archive, int serial) {
    const uint8_t sectors = (archive == Archive::event ? DISC_EVENT_SECTORS : DISC_FIGHT_SECTORS)[serial];
    return photo_rects(photo_card(archive, serial), CARD_WIDTH, CARD_HEIGHT, 256, photo_noise_budget(sectors * SECTOR, 1));
}

std::vector<PhotoRect> photo_sprite_rects(int serial, int block) {
    const int64_t share = sprite_block_sectors(block) * static_cast<int64_t>(SECTOR) / sprites_in_block(block);
    return photo_rects(static_cast<uint32_t>(2000 + serial), SPRITE_WIDTH_PX, SPRITE_HEIGHT_PX, 16, photo_noise_budget(share, 2));
}

// A well-mixed 32-bit hash of a card and a pixel: the grain of every card is
// its own and the same on every run.
uint32_t pixel_hash(uint32_t card, int x, int y) {
    uint32_t h = card * 0x9E3779B1u ^ static_cast<uint32_t>(y << 12 | x);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// A pixel of a textured card: what it shows without grain and with it, and
// the number that makes it grainy when it is below the card's share of grain.
struct Texel {
    uint8_t clean;
    uint8_t grainy;
    uint16_t selector;
};

int with_grain(Texel texel, int grain) { return texel.selector < grain ? texel.grainy : texel.clean; }

// Textures vary from picture to picture, as real pictures differ: plain grain;
// grain over a checkerboard dither between neighbouring palette entries; and
// grain over fine vertical lines. Under the texture the ramp is coarser than
// the flat card's, eight bands of 32 palette entries (runs of one colour, as in
// the flat areas of real pictures), and grain changes the low five bits of an
// index, staying in its band. Grain falls in patches (16 x 8 pixels) with
// ragged edges rather than evenly: real pictures have detailed and flat areas.
Texel picture_texel(Archive archive, int serial, int x, int y) {
    const int band = flat_picture_pixel(archive, serial, x, y) & ~31;
    const uint32_t card = archive == Archive::event ? serial : 1000 + serial;
    const uint32_t h = pixel_hash(card, x, y);
    const uint32_t patch = pixel_hash(card, x / 16, y / 8 + 2048) & 0xFFFF;
    const auto selector = static_cast<uint16_t>((3 * patch + (h & 0xFFFF)) / 4);
    const auto grainy = static_cast<uint8_t>(band ^ (h >> 16 & 31));
    switch (serial % 3) {
        case 0:
            return {static_cast<uint8_t>(band), grainy, selector};
        case 1:
            return {static_cast<uint8_t>(band ^ ((x ^ y) & 1)), grainy, selector};
        default:
            return {static_cast<uint8_t>(band ^ (x % 6 == 0 ? 4 : 0)), grainy, selector};
    }
}

Texel sprite_texel(int serial, int x, int y) {
    const int flat = flat_sprite_pixel(serial, x, y);
    const uint32_t h = pixel_hash(2000 + static_cast<uint32_t>(serial), x, y);
    return {static_cast<uint8_t>(flat), static_cast<uint8_t>(flat ^ (h >> 16 & 3)), static_cast<uint16_t>(h)};
}

int block_of_sprite(int serial) { return serial < 20 ? 0 : 1 + (serial - 20) / 19; }

void put_picture_palette(std::vector<uint8_t>& out, Archive archive, int serial) {
    const int seed = archive == Archive::event ? serial : serial * 5 + 3;
    for (int c = 0; c < 256; ++c) put_word(out, (255 - c) >> 3, (c * 3 + seed) >> 3 & 31, c >> 3, c % 2 == 1);
}

void put_sprite_palette(std::vector<uint8_t>& out, int block) {
    for (int c = 0; c < 16; ++c) put_word(out, (c * 5 + block * 3) & 31, 31 - c * 2, c * 2, c == 7);
}

// A card's texels in the order of its decoded bytes, ready to be drawn with
// any share of grain: the fitting draws each card several times.
struct TexturedCard {
    std::vector<uint8_t> palette;
    std::vector<Texel> texels;  // a picture's pixels, or a sprite block's pixels in pairs
    bool sprites = false;

    size_t decoded_size() const { return palette.size() + (sprites ? texels.size() / 2 : texels.size()); }
    std::vector<uint8_t> draw(int grain) const {
        std::vector<uint8_t> out = palette;
        if (sprites) {
            for (size_t i = 0; i < texels.size(); i += 2)
                out.push_back(static_cast<uint8_t>(with_grain(texels[i], grain) << 4 | with_grain(texels[i + 1], grain)));
        } else {
            for (const Texel texel : texels) out.push_back(static_cast<uint8_t>(with_grain(texel, grain)));
        }
        return out;
    }
};

TexturedCard textured_picture(Archive archive, int serial) {
    TexturedCard card;
    put_picture_palette(card.palette, archive, serial);
    card.texels.reserve(CARD_WIDTH * CARD_HEIGHT);
    for (int y = 0; y < CARD_HEIGHT; ++y)
        for (int x = 0; x < CARD_WIDTH; ++x) card.texels.push_back(picture_texel(archive, serial, x, y));
    return card;
}

TexturedCard textured_sprite_block(int block) {
    TexturedCard card;
    card.sprites = true;
    put_sprite_palette(card.palette, block);
    const int first = first_sprite_serial(block);
    for (int s = first; s < first + sprites_in_block(block); ++s)
        for (int y = 0; y < SPRITE_HEIGHT_PX; ++y)
            for (int x = 0; x < SPRITE_WIDTH_PX; ++x) card.texels.push_back(sprite_texel(s, x, y));
    return card;
}

// ---- Fitting the grain to the members.

// A fitted block ends inside the last sector of its member but leaves some
// slack behind it, as the fault tests cut archives inside a member's slack.
constexpr int SLACK_KEPT = 128;

// Finds the grain whose encoded card lies in [low, high] bytes. The size
// grows with the grain, quickly at first and then ever more slowly towards a
// literal per byte: what is left to gain falls off about exponentially, so the
// search interpolates on its logarithm between the grains found so far below
// and above the target. Returns the grain that came closest when none fits.
int fit_grain(const TexturedCard& card, int64_t low, int64_t high) {
    const double target = static_cast<double>(low + high) / 2;
    // Grain everywhere costs a little under a literal and its flag bit per byte;
    // a card without grain (estimated, not encoded) a small part of that.
    const double full = static_cast<double>(card.decoded_size()) * 9 / 8 + 64;
    const double flat = full / 8;
    const auto log_gap = [&](double size) { return -std::log(std::max(full - size, 1.0) / (full - flat)); };
    int below = 0, above = GRAIN_SCALE;
    double gap_below = 0, gap_above = 3;  // estimates until measured
    const double gap_target = log_gap(target);
    int closest = 0;
    double closest_miss = 1e18;
    for (int probe = 0; probe < 32 && above - below > 1; ++probe) {
        const double share = (gap_target - gap_below) / std::max(gap_above - gap_below, 1e-9);
        const int grain = std::clamp(below + static_cast<int>(share * (above - below)), below + 1, above - 1);
        const auto size = static_cast<double>(lzss_encode(card.draw(grain)).size());
        if (std::abs(size - target) < closest_miss) {
            closest = grain;
            closest_miss = std::abs(size - target);
        }
        if (size >= static_cast<double>(low) && size <= static_cast<double>(high)) return grain;
        if (size < target) {
            below = grain;
            gap_below = log_gap(size);
        } else {
            above = grain;
            gap_above = log_gap(size);
        }
    }
    return closest;
}

struct FittedGrain {
    std::vector<int> event, fight, sprite;
};

// The bytes that a block of a member of `sectors` sectors should take.
void member_window(int sectors, int64_t& low, int64_t& high) {
    low = static_cast<int64_t>(sectors - 1) * SECTOR + SLACK_KEPT;
    high = static_cast<int64_t>(sectors) * SECTOR - SLACK_KEPT;
}

FittedGrain fit_all() {
    FittedGrain fitted{std::vector<int>(DISC_EVENT_MEMBERS), std::vector<int>(DISC_FIGHT_MEMBERS),
                       std::vector<int>(SPRITE_BLOCK_COUNT)};
    struct Job {
        int* grain;
        int sectors;
        std::function<TexturedCard()> card;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < DISC_EVENT_MEMBERS; ++i)
        jobs.push_back({&fitted.event[i], DISC_EVENT_SECTORS[i], [i] { return textured_picture(Archive::event, i); }});
    for (int i = 0; i < DISC_FIGHT_MEMBERS; ++i)
        jobs.push_back({&fitted.fight[i], DISC_FIGHT_SECTORS[i], [i] { return textured_picture(Archive::fight, i); }});
    for (int i = 0; i < SPRITE_BLOCK_COUNT; ++i)
        jobs.push_back({&fitted.sprite[i], sprite_block_sectors(i), [i] { return textured_sprite_block(i); }});

    std::atomic<size_t> next{0};
    const auto worker = [&] {
        for (size_t job = next++; job < jobs.size(); job = next++) {
            int64_t low = 0, high = 0;
            member_window(jobs[job].sectors, low, high);
            *jobs[job].grain = fit_grain(jobs[job].card(), low, high);
        }
    };
    std::vector<std::thread> threads(std::max(1u, std::thread::hardware_concurrency()));
    for (std::thread& thread : threads) thread = std::thread(worker);
    for (std::thread& thread : threads) thread.join();
    return fitted;
}

// Every card's grain in one list: event pictures, fight pictures, sprite blocks.
std::vector<int> grain_list(const FittedGrain& fitted) {
    std::vector<int> list = fitted.event;
    list.insert(list.end(), fitted.fight.begin(), fitted.fight.end());
    list.insert(list.end(), fitted.sprite.begin(), fitted.sprite.end());
    return list;
}

FittedGrain from_grain_list(const std::vector<int>& list) {
    if (list.size() != DISC_EVENT_MEMBERS + DISC_FIGHT_MEMBERS + SPRITE_BLOCK_COUNT)
        throw std::runtime_error("grain list of a wrong length");
    const auto fight = list.begin() + DISC_EVENT_MEMBERS, sprite = fight + DISC_FIGHT_MEMBERS;
    return {std::vector<int>(list.begin(), fight), std::vector<int>(fight, sprite), std::vector<int>(sprite, list.end())};
}

// The grain, fitted or taken once, on first use, and constant afterwards
// (see testcard.h); until then, where it is to come from.
struct GrainState {
    std::once_flag once;
    std::function<std::vector<int>()> source;
    FittedGrain fitted;
};

GrainState& grain_state() {
    static GrainState state;
    return state;
}

const FittedGrain& fitted_grain() {
    GrainState& state = grain_state();
    std::call_once(state.once, [&state] { state.fitted = state.source ? from_grain_list(state.source()) : fit_all(); });
    return state.fitted;
}

}  // namespace

int sprites_in_block(int block) { return block == 0 ? 20 : 19; }

int first_sprite_serial(int block) { return block == 0 ? 0 : 20 + 19 * (block - 1); }

// Blocks 0 to 5 get five sectors, 6 to 10 four: 50 sectors in all.
int sprite_block_sectors(int block) { return block < 6 ? 5 : 4; }

int picture_grain(Archive archive, int serial) {
    return (archive == Archive::event ? fitted_grain().event : fitted_grain().fight)[serial];
}

int sprite_block_grain(int block) { return fitted_grain().sprite[block]; }

std::vector<int> fit_every_grain() { return grain_list(fit_all()); }

void take_grain_from(std::function<std::vector<int>()> source) { grain_state().source = std::move(source); }

int picture_pixel(Archive archive, int serial, int x, int y, CardStyle style) {
    if (style == CardStyle::flat) return flat_picture_pixel(archive, serial, x, y);
    if (style == CardStyle::photo) return photo_pixel(photo_picture_rects(archive, serial), photo_card(archive, serial), 256, x, y);
    return with_grain(picture_texel(archive, serial, x, y), picture_grain(archive, serial));
}

int sprite_pixel(int serial, int x, int y, CardStyle style) {
    if (style == CardStyle::flat) return flat_sprite_pixel(serial, x, y);
    if (style == CardStyle::photo)
        return photo_pixel(photo_sprite_rects(serial, block_of_sprite(serial)), static_cast<uint32_t>(2000 + serial), 16, x, y);
    return with_grain(sprite_texel(serial, x, y), sprite_block_grain(block_of_sprite(serial)));
}

std::vector<uint8_t> draw_picture_with_grain(Archive archive, int serial, int grain) {
    return textured_picture(archive, serial).draw(grain);
}

std::vector<uint8_t> draw_sprite_block_with_grain(int block, int grain) { return textured_sprite_block(block).draw(grain); }

std::vector<uint8_t> draw_picture(Archive archive, int serial, CardStyle style) {
    if (style == CardStyle::realistic) return draw_picture_with_grain(archive, serial, picture_grain(archive, serial));
    std::vector<uint8_t> out;
    put_picture_palette(out, archive, serial);
    const std::vector<PhotoRect> rects = style == CardStyle::photo ? photo_picture_rects(archive, serial) : std::vector<PhotoRect>{};
    for (int y = 0; y < CARD_HEIGHT; ++y)
        for (int x = 0; x < CARD_WIDTH; ++x)
            out.push_back(static_cast<uint8_t>(style == CardStyle::photo
                                                   ? photo_pixel(rects, photo_card(archive, serial), 256, x, y)
                                                   : flat_picture_pixel(archive, serial, x, y)));
    return out;
}

std::vector<uint8_t> draw_sprite_block(int block, CardStyle style) {
    if (style == CardStyle::realistic) return draw_sprite_block_with_grain(block, sprite_block_grain(block));
    std::vector<uint8_t> out;
    put_sprite_palette(out, block);
    const int first = first_sprite_serial(block);
    for (int s = first; s < first + sprites_in_block(block); ++s) {
        const std::vector<PhotoRect> rects = style == CardStyle::photo ? photo_sprite_rects(s, block) : std::vector<PhotoRect>{};
        const auto pixel = [&](int x, int y) {
            return style == CardStyle::photo ? photo_pixel(rects, static_cast<uint32_t>(2000 + s), 16, x, y) : flat_sprite_pixel(s, x, y);
        };
        for (int y = 0; y < SPRITE_HEIGHT_PX; ++y)
            for (int x = 0; x < SPRITE_WIDTH_PX; x += 2) out.push_back(static_cast<uint8_t>(pixel(x, y) << 4 | pixel(x + 1, y)));
    }
    return out;
}
