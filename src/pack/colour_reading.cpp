/*
 * Turns an edited picture into the palette and packed index bytes that a disc picture holds.
 * read_colours is the way in: it checks the size, tries a strict reading by colour, adds one by
 * position when the file is indexed, and compares the two by how many disc bytes they change. When
 * neither holds, it reads by colour once more with the caller's `nearest`. Both readings first
 * work out one index a pixel and pack them at the end.
 */
#include "pack/colour_reading.h"

#include <cstdio>

namespace {

// Adding 4 before the shift rounds to the nearest level: 11 gives 1, 12 gives 2. The cap matters
// from 252 up, where the shift alone gives 32 and would spill into the next channel's bits.
// Multiples of 8 come back to their own level, so a colour from shown_colour survives
// stored_colour unchanged.
uint8_t level(uint8_t channel) { return static_cast<uint8_t>(std::min(31, (channel + 4) >> 3)); }

uint16_t word_at(std::span<const uint8_t> palette, size_t entry) {
    return static_cast<uint16_t>(palette[2 * entry] << 8 | palette[2 * entry + 1]);
}

void set_word(std::vector<uint8_t>& palette, size_t entry, uint16_t word) {
    palette[2 * entry] = static_cast<uint8_t>(word >> 8);
    palette[2 * entry + 1] = static_cast<uint8_t>(word);
}

// At 4 bits a pixel, pixel 5 is the low nibble of byte 2.
uint8_t disc_index(const DiscPicture& disc, size_t pixel) {
    if (disc.colours == 256) return disc.pixels[pixel];
    const uint8_t byte = disc.pixels[pixel / 2];
    return pixel % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

// Indices 3 and 10 become the byte 0x3A. Pairs run on from row to row without padding, so the
// pixel count must be even.
std::vector<uint8_t> packed(const DiscPicture& disc, const std::vector<uint8_t>& indices) {
    if (disc.colours == 256) return indices;
    std::vector<uint8_t> bytes(indices.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(indices[2 * i] << 4 | (indices[2 * i + 1] & 0x0F));
    return bytes;
}

// The length of `a` sets the loop, so `b` must be at least as long.
size_t bytes_changed(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    size_t changed = 0;
    for (size_t i = 0; i < a.size(); ++i) changed += a[i] != b[i];
    return changed;
}

size_t changes(const DiscPicture& disc, const ColourReading& reading) {
    return bytes_changed(disc.palette, reading.palette) + bytes_changed(disc.pixels, reading.pixels);
}

// The sum of the squared differences of the three levels; black against white gives 3 x 31 x 31 =
// 2,883. The loop ends before bit 15, which therefore has no weight.
int distance(uint16_t a, uint16_t b) {
    int sum = 0;
    for (int shift = 0; shift < 15; shift += 5) {
        const int d = (a >> shift & 31) - (b >> shift & 31);
        sum += d * d;
    }
    return sum;
}

std::string hex(const Rgb& colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.r, colour.g, colour.b);
    return text;
}


// The reading by position, or why the file's palette cannot be the disc's.
Outcome<ColourReading, std::string> read_by_position(const EditedPicture& file, const DiscPicture& disc) {
    const auto entries = static_cast<size_t>(disc.colours);
    ColourReading reading;
    reading.by_position = true;
    // Starting from the disc's words means a shorter file palette leaves the rest as it was: 200
    // entries in the file keep the disc's entries 200 to 255.
    reading.palette.assign(disc.palette.begin(), disc.palette.end());
    // Entries past the disc's palette may stand in the file as long as no pixel uses them.
    for (size_t entry = 0; entry < std::min(entries, file.palette.size()); ++entry)
        set_word(reading.palette, entry,
                 static_cast<uint16_t>((word_at(disc.palette, entry) & 0x8000) | stored_colour(file.palette[entry])));
    for (size_t i = 0; i < file.indices.size(); ++i)
        if (file.indices[i] >= entries) {
            return "uses palette entry " + std::to_string(file.indices[i]) + " at (" +
                   std::to_string(i % static_cast<size_t>(file.width)) + ", " +
                   std::to_string(i / static_cast<size_t>(file.width)) + "); the picture has " +
                   std::to_string(entries) + " colours";
        }
    reading.pixels = packed(disc, file.indices);
    return reading;
}

// The palette entries that `reading` changes, when no pixel of it uses any
// of them ("3, 17"); empty when it changes none or one that a pixel uses.
std::string unused_entries(const DiscPicture& disc, const ColourReading& reading) {
    std::vector<bool> used(static_cast<size_t>(disc.colours), false);
    const size_t pixels = static_cast<size_t>(disc.width) * static_cast<size_t>(disc.height);
    // This view borrows the reading's vectors so that disc_index can walk the new pixels as it
    // walks the disc's.
    const DiscPicture now{disc.width, disc.height, disc.colours, reading.palette, reading.pixels};
    for (size_t i = 0; i < pixels; ++i) used[disc_index(now, i)] = true;
    std::string changed;
    size_t count = 0;
    for (size_t entry = 0; entry < used.size(); ++entry) {
        if (word_at(disc.palette, entry) == word_at(reading.palette, entry)) continue;
        if (used[entry]) return {};
        // Four entries are named and a fifth only adds the dots: changes to 1, 2, 3, 5 and 8 give
        // "1, 2, 3, 5, ...".
        if (count++ < 4) changed += (changed.empty() ? "" : ", ") + std::to_string(entry);
    }
    return count > 4 ? changed + ", ..." : changed;
}

}  // namespace

uint16_t stored_colour(const Rgb& colour) {
    return static_cast<uint16_t>(level(colour.r) | level(colour.g) << 5 | level(colour.b) << 10);
}

Rgb shown_colour(uint16_t stored) {
    return {static_cast<uint8_t>((stored & 31) << 3), static_cast<uint8_t>((stored >> 5 & 31) << 3),
            static_cast<uint8_t>((stored >> 10 & 31) << 3)};
}

// `file` must have the disc picture's size, since one pixel number looks up both. `palette` may
// differ from the disc's own; the disc's index is still tried first.
Outcome<ColourReading, std::string> read_by_colour(const EditedPicture& file, const DiscPicture& disc,
                                                   std::span<const uint8_t> palette, bool nearest) {
    const auto entries = static_cast<size_t>(disc.colours);
    std::vector<uint8_t> indices(file.pixels.size());
    size_t unmatched = 0, first = 0;
    for (size_t i = 0; i < file.pixels.size(); ++i) {
        const uint16_t colour = stored_colour(file.pixels[i]);
        const uint8_t kept = disc_index(disc, i);
        // stored_colour leaves bit 15 clear, so it has to be masked off the palette word before
        // the two can be equal.
        if ((word_at(palette, kept) & 0x7FFF) == colour) {
            indices[i] = kept;
            continue;
        }
        size_t best = 0;
        int best_distance = 1 << 30;
        // The search ends at an exact match, and the strict comparison below keeps the lowest
        // entry among equally near ones.
        for (size_t entry = 0; entry < entries && best_distance > 0; ++entry) {
            const int d = distance(word_at(palette, entry) & 0x7FFF, colour);
            if (d < best_distance) {
                best_distance = d;
                best = entry;
            }
        }
        if (best_distance > 0 && unmatched++ == 0) first = i;
        indices[i] = static_cast<uint8_t>(best);
    }
    // The nearest entry was stored for unmatched pixels too, so the message can name it from
    // `indices`.
    if (unmatched > 0 && !nearest) {
        const auto width = static_cast<size_t>(file.width);
        const Rgb colour = file.pixels[first];
        const uint8_t index = indices[first];
        return with_thousands(static_cast<int64_t>(unmatched)) + (unmatched == 1 ? " pixel has a colour" : " pixels have colours") +
               " its palette does not hold; the first, at (" + std::to_string(first % width) + ", " +
               std::to_string(first / width) + "), is " + hex(colour) + ", the nearest stored " +
               hex(shown_colour(word_at(palette, index) & 0x7FFF)) + " (entry " + std::to_string(index) +
               "): --nearest takes the nearest";
    }
    ColourReading reading;
    reading.palette.assign(palette.begin(), palette.end());
    reading.pixels = packed(disc, indices);
    if (unmatched > 0)
        reading.notice = with_thousands(static_cast<int64_t>(unmatched)) + " pixels take the nearest colour of the palette (--nearest)";
    return reading;
}

Outcome<ColourReading, std::string> read_colours(const EditedPicture& file, const DiscPicture& disc, bool nearest) {
    if (file.width != disc.width || file.height != disc.height)
        return "is " + std::to_string(file.width) + " x " + std::to_string(file.height) + " pixels; the picture is " +
               std::to_string(disc.width) + " x " + std::to_string(disc.height);
    // Read strictly whatever `nearest` says: a failure here is what lets the reading by position
    // win outright below.
    Outcome<ColourReading, std::string> by_colour = read_by_colour(file, disc, disc.palette, false);
    if (file.indexed()) {
        Outcome<ColourReading, std::string> by_position = read_by_position(file, disc);
        if (by_position) {
            const bool own_palette = by_position->palette == std::vector<uint8_t>(disc.palette.begin(), disc.palette.end());
            // If a program swaps two entries and renumbers the pixels, the reading by position
            // changes both palette and pixels while the one by colour changes nothing, so the
            // latter wins. `!by_colour` has to be tested before the reading is dereferenced.
            if (own_palette || !by_colour || changes(disc, *by_position) <= changes(disc, *by_colour)) return by_position;
            // The colours read as they stand: a palette edit that no pixel
            // shows is left out, and the user told.
            if (const std::string unused = unused_entries(disc, *by_position); !unused.empty())
                by_colour->notice = "its palette changes only entries no pixel uses (" + unused +
                                    "); they stay as on the disc";
        }
    }
    if (by_colour) return by_colour;
    // Reached when neither reading held. Without `nearest` this gives the strict reading's refusal
    // again; with it, the nearest entries and a notice.
    return read_by_colour(file, disc, disc.palette, nearest);
}

std::string with_thousands(int64_t n) {
    const std::string digits = std::to_string(n < 0 ? -n : n);
    std::string text = n < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left make whole groups of three: in 12345 that is
        // before the 3, with three left.
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}
