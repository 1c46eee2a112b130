// kadrix-pack: the sample disc given back byte for byte, edited pictures read
// back by kadrix, a member one byte over its room refused, and the colour
// readings of files that real writers (Pillow, ImageMagick) make of the
// pictures kadrix writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "disc/track/cd_ecc.h"
#include "extract/archive_format.h"
#include "lzss/lzss.h"
#include "lzss/lzss_encode.h"
#include "raw_image.h"
#include "support/cannot_run.h"
#include "support/files.h"
#include "support/reference_lzss.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* ARCHIVES[] = {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"};

RunResult pack(const std::vector<std::string>& args, const fs::path& folder) {
    return run_program(KADRIX_PACK_BIN, args, folder.string());
}

// The pictures kadrix writes of the disc in `disc` (a folder of the three archives).
fs::path extract_into(const fs::path& disc, const fs::path& folder) {
    fs::create_directories(folder);
    const RunResult run = run_program(KADRIX_BIN, {disc.string()}, folder.string());
    EXPECT_EQ(run.status, 0) << run.errors;
    return folder;
}

void expect_archives_equal(const fs::path& made, const fs::path& disc) {
    for (const char* name : ARCHIVES) EXPECT_TRUE(read_file((made / name).string()) == read_file((disc / name).string())) << name;
}

size_t member_start(int32_t member) {
    size_t start = 0;
    for (int32_t i = 0; i < member; ++i) start += static_cast<size_t>(EVENT_SECTORS[i]) * SECTOR_SIZE;
    return start;
}

// An 8-bit BMP as kadrix writes it: its pixel rows start at byte 1078, bottom row first.
size_t pixel_at(int x, int y) { return 1078 + static_cast<size_t>(PICTURE_HEIGHT - 1 - y) * PICTURE_WIDTH + static_cast<size_t>(x); }

TEST(PackCommandLine, RefusesWhatItCannotCarryOutInOneLine) {
    TempFolder scratch;
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "kadrix-pack: usage: kadrix-pack [options] CD-DRIVE PICTURES\n"},
        {{"disc"}, "kadrix-pack: usage: kadrix-pack [options] CD-DRIVE PICTURES\n"},
        {{"-j", "65", "disc", "pictures"}, "kadrix-pack: -j 65: the job count is a number from 1 to 64\n"},
        {{"--image", "new.iso", "-o", "out", "disc", "pictures"},
         "kadrix-pack: --image writes the patched image where NEW says; it takes no -o\n"},
    };
    for (const auto& c : cases) {
        const RunResult run = pack(c.args, scratch.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, c.says);
        EXPECT_EQ(run.output, "");
    }
    const RunResult help = pack({"--help"}, scratch.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("xdelta3"), std::string::npos);
    EXPECT_EQ(count_files(scratch.path), 0u);
}

TEST(PackRoundTrip, NoPicturesAndEveryPictureGiveTheDiscBack) {
    const fs::path disc = sample_disc();
    TempFolder scratch;
    fs::create_directories(scratch.path / "none");
    RunResult run = pack({"-o", scratch / "empty-out", disc.string(), scratch / "none"}, scratch.path);
    ASSERT_EQ(run.status, 0) << run.errors;
    expect_archives_equal(scratch.path / "empty-out", disc);
    run = pack({"-o", scratch / "all-out", disc.string(), sample_pictures(KADRIX_BIN).string()}, scratch.path);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    expect_archives_equal(scratch.path / "all-out", disc);
}

// Changes one pixel of a BMP as kadrix writes it to its left neighbour's
// colour (a colour of its palette): the first that differs from the one before
// it. False when every row is of one colour.
bool change_one_pixel(Bytes& bmp) {
    const auto at32 = [&](size_t at) { return static_cast<int32_t>(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | bmp[at + 3] << 24); };
    const size_t offset = static_cast<size_t>(at32(10));
    const int32_t width = at32(18), height = at32(22), bits = bmp[28] | bmp[29] << 8;
    const size_t stride = static_cast<size_t>((width * bits + 31) / 32 * 4);
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* const pixels = bmp.data() + offset + static_cast<size_t>(row) * stride;
        if (bits == 8) {
            for (int32_t x = 1; x < width; ++x)
                if (pixels[x] != pixels[x - 1]) {
                    pixels[x] = pixels[x - 1];
                    return true;
                }
        } else {
            for (int32_t x = 0; x < width / 2; ++x)
                if (pixels[x] >> 4 != (pixels[x] & 15)) {
                    pixels[x] = static_cast<uint8_t>((pixels[x] & 0xF0) | pixels[x] >> 4);
                    return true;
                }
        }
    }
    return false;
}

// Pictures unlike the sample disc's (the photo disc: flat areas, dither and
// noise), each with one pixel changed, so that every member is encoded again:
// all of them fit their members, and kadrix reads each edit back as made.
TEST(PackEdits, EveryPictureOfThePhotoDiscEditedReadsBackAsEdited) {
    const fs::path disc = sample_disc(CardStyle::photo);
    TempFolder scratch;
    const fs::path pictures = extract_into(disc, scratch.path / "pictures");
    fs::create_directories(scratch.path / "edited");
    std::map<std::string, Bytes> expected;
    for (const auto& entry : fs::directory_iterator(pictures)) {
        Bytes bmp = read_file(entry.path().string());
        const std::string name = entry.path().filename().string();
        if (change_one_pixel(bmp)) write_bytes((scratch.path / "edited" / name).string(), bmp);
        expected[name] = bmp;
    }
    ASSERT_EQ(expected.size(), 867u);
    EXPECT_GT(std::distance(fs::directory_iterator(scratch.path / "edited"), fs::directory_iterator()), 800);
    const RunResult run = pack({"-j", "8", "-o", scratch / "archives", disc.string(), scratch / "edited"}, scratch.path);
    ASSERT_EQ(run.status, 0) << run.errors;
    const fs::path back = extract_into(scratch.path / "archives", scratch.path / "back");
    for (const auto& [name, bytes] : expected) EXPECT_TRUE(read_file((back / name).string()) == bytes) << name;
}

TEST(PackEdits, ReadBackAsEditedAndChangeOnlyTheirMembers) {
    const fs::path disc = sample_disc();
    const fs::path pictures = sample_pictures(KADRIX_BIN);
    TempFolder scratch;
    const fs::path edits = scratch.path / "edits";
    fs::create_directories(edits);
    // Noise over ten rows of an event picture (in indices of its own
    // palette), a fight picture's palette entry, and a sprite's rows.
    std::mt19937 random(3);
    Bytes event = read_file((pictures / "EVEGR_2A.BMP").string());
    for (int y = 100; y < 110; ++y)
        for (int x = 0; x < PICTURE_WIDTH; ++x) event[pixel_at(x, y)] = static_cast<uint8_t>(random());
    write_bytes((edits / "evegr_2a.bmp").string(), event);
    Bytes fight = read_file((pictures / "FGTGR_10.BMP").string());
    fight[54 + 4 * fight[pixel_at(5, 5)] + 2] ^= 0x80;  // the red of a colour the picture shows
    write_bytes((edits / "FGTGR_10.BMP").string(), fight);
    Bytes sprite = read_file((pictures / "SDDAT_15.BMP").string());
    for (size_t i = 118 + 200; i < 118 + 400; ++i) sprite[i] = 0x12;
    write_bytes((edits / "SDDAT_15.BMP").string(), sprite);

    const RunResult run = pack({"-o", scratch / "out", disc.string(), edits.string()}, scratch.path);
    ASSERT_EQ(run.status, 0) << run.errors;
    const fs::path back = extract_into(scratch.path / "out", scratch.path / "back");
    EXPECT_TRUE(read_file((back / "EVEGR_2A.BMP").string()) == event);
    EXPECT_TRUE(read_file((back / "FGTGR_10.BMP").string()) == fight);
    EXPECT_TRUE(read_file((back / "SDDAT_15.BMP").string()) == sprite);
    for (const auto& entry : fs::directory_iterator(back)) {
        const std::string name = entry.path().filename().string();
        if (name == "EVEGR_2A.BMP" || name == "FGTGR_10.BMP" || name == "SDDAT_15.BMP") continue;
        ASSERT_TRUE(read_file(entry.path().string()) == read_file((pictures / name).string())) << name;
    }
    // The event archive differs only inside the edited member, and the
    // member keeps the disc's bytes up to the rows that changed.
    const Bytes old_archive = read_file((disc / "EVEGRAPH.BIN").string());
    const Bytes new_archive = read_file((scratch.path / "out" / "EVEGRAPH.BIN").string());
    ASSERT_EQ(new_archive.size(), old_archive.size());
    const size_t start = member_start(0x2A), end = member_start(0x2A + 1);
    size_t first = 0, last = 0;
    for (size_t i = 0; i < old_archive.size(); ++i)
        if (old_archive[i] != new_archive[i]) {
            if (first == 0) first = i;
            last = i;
        }
    EXPECT_GE(first, start + 1000);
    EXPECT_LT(last, end);
}

// The decoded bytes of member `member` of the sample disc's EVEGRAPH.BIN, and the member.
struct Member {
    Bytes bytes;
    Bytes decoded;
};

Member event_member(const fs::path& disc, int32_t member) {
    const Bytes archive = read_file((disc / "EVEGRAPH.BIN").string());
    const size_t start = member_start(member), size = static_cast<size_t>(EVENT_SECTORS[member]) * SECTOR_SIZE;
    Member m{Bytes(archive.begin() + static_cast<std::ptrdiff_t>(start),
                   archive.begin() + static_cast<std::ptrdiff_t>(start + size)),
             Bytes(PICTURE_BYTES + 32)};
    reference_decode(m.bytes.data(), static_cast<int32_t>(size), 0, m.decoded.data(), static_cast<int32_t>(m.decoded.size()));
    m.decoded.resize(PICTURE_BYTES);
    return m;
}

// The smaller of the blocks kadrix-pack may write for `data` over `old`.
size_t packed_size(const Bytes& data, const Member& old) {
    size_t first = 0;
    while (first < data.size() && data[first] == old.decoded[first]) ++first;
    return std::min(lzss_encode_block(data).size(),
                    lzss_encode_block_from(data, old.bytes, static_cast<int32_t>(first)).size());
}

TEST(PackRoom, AMemberOneByteOverIsRefusedWithItsFiguresAndNothingWritten) {
    // Member 307 (EVEGR_J3) has the fewest sectors: six, 12,288 bytes.
    constexpr int32_t MEMBER = 307;
    const fs::path disc = sample_disc();
    const Member old = event_member(disc, MEMBER);
    const size_t room = static_cast<size_t>(EVENT_SECTORS[MEMBER]) * SECTOR_SIZE;
    // Pictures of `noisy` pixels of noise and zeros after them: the first
    // count whose block needs one byte more than the room, and one that fills it.
    auto picture_of = [&](size_t noisy) {
        std::mt19937 random(5);
        Bytes data = old.decoded;
        for (size_t i = 0; i < PICTURE_WIDTH * PICTURE_HEIGHT; ++i)
            data[PICTURE_PALETTE_BYTES + i] = i < noisy ? static_cast<uint8_t>(random()) : 0;
        return data;
    };
    size_t low = 0, high = PICTURE_WIDTH * PICTURE_HEIGHT;
    while (low < high) {  // the fewest noisy pixels that pass the room
        const size_t middle = (low + high) / 2;
        if (packed_size(picture_of(middle), old) > room) high = middle; else low = middle + 1;
    }
    size_t over = 0, fits = 0;
    for (size_t step = 0; step < 400 && (over == 0 || fits == 0); ++step)
        for (const size_t noisy : {low + step, low - std::min(low, step)}) {
            const size_t size = packed_size(picture_of(noisy), old);
            if (size == room + 1 && over == 0) over = noisy;
            if (size == room && fits == 0) fits = noisy;
        }
    ASSERT_TRUE(over != 0 && fits != 0) << "no picture near " << low << " noisy pixels needs the room or a byte more";

    const Bytes original = read_file((sample_pictures(KADRIX_BIN) / "EVEGR_J3.BMP").string());
    TempFolder scratch;
    auto bmp_of = [&](const Bytes& data) {
        Bytes file = original;
        for (int y = 0; y < PICTURE_HEIGHT; ++y)
            for (int x = 0; x < PICTURE_WIDTH; ++x)
                file[pixel_at(x, y)] = data[PICTURE_PALETTE_BYTES + static_cast<size_t>(y) * PICTURE_WIDTH + static_cast<size_t>(x)];
        return file;
    };
    fs::create_directories(scratch.path / "over");
    write_bytes(scratch / "over/EVEGR_J3.BMP", bmp_of(picture_of(over)));
    const RunResult refused = pack({"-o", scratch / "out", disc.string(), scratch / "over"}, scratch.path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors, "kadrix-pack: " + (scratch.path / "over" / "EVEGR_J3.BMP").string() +
                                  " needs 12,289 bytes; its member holds 12,288 (6 sectors): 1 over; nothing written\n");
    EXPECT_EQ(refused.output, "");
    EXPECT_FALSE(fs::exists(scratch.path / "out"));

    const RunResult checked = pack({"--check", disc.string(), scratch / "over"}, scratch.path);
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.output, (scratch.path / "over" / "EVEGR_J3.BMP").string() +
                                  " needs 12,289 bytes; its member holds 12,288 (6 sectors): 1 over\n");
    EXPECT_EQ(count_files(scratch.path), 1u);

    fs::create_directories(scratch.path / "fits");
    const Bytes fitting = bmp_of(picture_of(fits));
    write_bytes(scratch / "fits/EVEGR_J3.BMP", fitting);
    const RunResult accepted = pack({"-o", scratch / "out", disc.string(), scratch / "fits"}, scratch.path);
    ASSERT_EQ(accepted.status, 0) << accepted.errors;
    const fs::path back = extract_into(scratch.path / "out", scratch.path / "back");
    EXPECT_TRUE(read_file((back / "EVEGR_J3.BMP").string()) == fitting);
}

// ---- The colour readings of real writers' files.

// A Python that has Pillow, and ImageMagick's convert (not a stand-in of that name).
std::string pillow_python() {
    for (const std::string& python : {std::string("/usr/bin/python3"), find_tool("python3")}) {
        if (python.empty() || !fs::exists(python)) continue;
        if (run_program(python, {"-c", "import PIL"}, ".").status == 0) return python;
    }
    return {};
}

std::string image_magick() {
    for (const std::string& convert : {find_tool("convert"), std::string("/usr/bin/convert")}) {
        if (convert.empty() || !fs::exists(convert)) continue;
        if (run_program(convert, {"-version"}, ".").output.find("ImageMagick") != std::string::npos) return convert;
    }
    return {};
}

// crafted: a BMP that no writer here makes, written by the case's Python to
// the format and trusted only once Pillow reads it as the picture it came from.
enum class Writer { pillow, image_magick, crafted };

// What every crafted case starts and ends with: IN's indices and palette,
// and the check that Pillow reads OUT as IN.
constexpr const char* CRAFT_START =
    "import struct\nim = Image.open(IN)\nw, h = im.size\npal = im.getpalette()\nn = len(pal) // 3\n"
    "data = im.tobytes()\npalb = b''.join(bytes([pal[3 * i + 2], pal[3 * i + 1], pal[3 * i], 0]) for i in range(n))\n"
    "def header(bits, compression, pixels, height):\n"
    "    off = 14 + 40 + len(palb)\n"
    "    return (b'BM' + struct.pack('<IHHI', off + len(pixels), 0, 0, off) +\n"
    "            struct.pack('<IiiHHIIiiII', 40, w, height, 1, bits, compression, len(pixels), 2835, 2835, n, 0))\n";
constexpr const char* CRAFT_END =
    "back = Image.open(OUT)\nassert back.size == im.size and back.tobytes() == im.tobytes()\n"
    "assert back.getpalette()[:3 * n] == pal[:3 * n]\n";

struct ColourCase {
    const char* name;
    Writer writer;
    const char* picture;  // the picture that kadrix wrote, which the writer reads as IN
    const char* command;  // Python with IN and OUT, or convert's arguments around IN and OUT
    const char* extension;
    int status;
    const char* error;  // a part of standard error, when refused
};

// Each file shows the picture as the disc has it, so that the archives come
// back unchanged; or it is refused. SDDAT_15 shares its block's 16 colours;
// EVEGR_2A has 256.
const ColourCase COLOUR_CASES[] = {
    {"Pillow, the palette PNG", Writer::pillow, "SDDAT_15", "Image.open(IN).save(OUT)", "png", 0, ""},
    {"Pillow, an 8-bit BMP of a 4-bit sprite", Writer::pillow, "SDDAT_15", "Image.open(IN).save(OUT)", "bmp", 0, ""},
    {"Pillow, 24-bit BMP over a palette that repeats colours", Writer::pillow, "EVEGR_2A",
     "Image.open(IN).convert('RGB').save(OUT)", "bmp", 0, ""},
    {"Pillow, RGB PNG", Writer::pillow, "SDDAT_15", "Image.open(IN).convert('RGB').save(OUT)", "png", 0, ""},
    {"Pillow, opaque RGBA PNG", Writer::pillow, "SDDAT_15", "Image.open(IN).convert('RGBA').save(OUT)", "png", 0, ""},
    {"Pillow, 32-bit BMP", Writer::pillow, "EVEGR_2A", "Image.open(IN).convert('RGBA').save(OUT)", "bmp", 0, ""},
    {"Pillow, palette reversed", Writer::pillow, "SDDAT_15",
     "Image.open(IN).remap_palette(list(range(15, -1, -1))).save(OUT)", "png", 0, ""},
    {"Pillow, grey PNG: greys the palette lacks", Writer::pillow, "SDDAT_15", "Image.open(IN).convert('L').save(OUT)",
     "png", 1, "its palette does not hold"},
    {"Pillow, a transparent pixel", Writer::pillow, "SDDAT_15",
     "im = Image.open(IN).convert('RGBA'); im.putpixel((3, 4), (0, 0, 0, 0)); im.save(OUT)", "png", 1,
     "not fully opaque at (3, 4)"},
    {"ImageMagick, BMP with a V5 header", Writer::image_magick, "SDDAT_15", "IN OUT", "bmp", 0, ""},
    {"ImageMagick, 32-bit BMP with alpha", Writer::image_magick, "SDDAT_15", "IN -alpha on BMP:OUT", "bmp", 0, ""},
    {"ImageMagick, RLE8 BMP", Writer::image_magick, "EVEGR_2A", "IN -compress RLE BMP3:OUT", "bmp", 0, ""},
    {"ImageMagick, RGB PNG", Writer::image_magick, "EVEGR_2A", "IN PNG24:OUT", "png", 0, ""},
    {"ImageMagick, palette reduced to the used colours", Writer::image_magick, "EVEGR_2A", "IN -type Palette OUT",
     "png", 0, ""},
    {"8-bit BMP with top-down rows", Writer::crafted, "EVEGR_2A",
     "row = (w + 3) & ~3\n"
     "pixels = b''.join(data[y * w:(y + 1) * w] + bytes(row - w) for y in range(h))\n"
     "open(OUT, 'wb').write(header(8, 0, pixels, -h) + palb + pixels)\n",
     "bmp", 0, ""},
    {"RLE4 BMP, runs and absolute stretches", Writer::crafted, "SDDAT_15",
     "out = bytearray()\n"
     "for y in range(h - 1, -1, -1):\n"
     "    line = data[y * w:(y + 1) * w]\n"
     "    x = 0\n"
     "    while x < w:\n"
     "        run = 1\n"
     "        while x + run < w and line[x + run] == line[x] and run < 255: run += 1\n"
     "        if run >= 2 or w - x < 3:\n"
     "            out += bytes([run, line[x] << 4 | line[x]])\n"
     "            x += run\n"
     "            continue\n"
     "        end = x + 1\n"
     "        while end < w and end - x < 255 and not (end + 1 < w and line[end] == line[end + 1]): end += 1\n"
     "        if (end - x) % 2: end += 1 if end < w else -1\n"  // Pillow reads odd stretches short
     "        if end - x < 4:\n"
     "            out += bytes([1, line[x] << 4])\n"
     "            x += 1\n"
     "            continue\n"
     "        part = line[x:end]\n"
     "        packed = bytes(part[i] << 4 | (part[i + 1] if i + 1 < len(part) else 0) for i in range(0, len(part), 2))\n"
     "        out += bytes([0, len(part)]) + packed + bytes(len(packed) % 2)\n"
     "        x = end\n"
     "    out += bytes([0, 0])\n"
     "out += bytes([0, 1])\n"
     "open(OUT, 'wb').write(header(4, 2, bytes(out), h) + palb + bytes(out))\n",
     "bmp", 0, ""},
    {"ImageMagick, the wrong size", Writer::image_magick, "SDDAT_15", "IN -resize 200% OUT", "bmp", 1,
     "is 80 x 96 pixels; the picture is 40 x 48"},
};

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

TEST(PackColours, RealWritersFilesReadAsThePicturesTheyShow) {
    const std::string python = pillow_python();
    const std::string convert = image_magick();
    if (python.empty()) CANNOT_RUN_HERE("Pillow (Debian package python3-pil) is not installed");
    if (convert.empty()) CANNOT_RUN_HERE("ImageMagick (Debian package imagemagick) is not installed");
    const fs::path disc = sample_disc();
    const fs::path pictures = sample_pictures(KADRIX_BIN);
    TempFolder scratch;
    int round = 0;
    for (const ColourCase& c : COLOUR_CASES) {
        SCOPED_TRACE(c.name);
        const fs::path folder = scratch.path / std::to_string(round++);
        fs::create_directories(folder / "in");
        const std::string in = (pictures / (std::string(c.picture) + ".BMP")).string();
        const std::string out = (folder / "in" / (std::string(c.picture) + "." + c.extension)).string();
        RunResult made;
        if (c.writer != Writer::image_magick) {
            const std::string script = std::string("from PIL import Image\nIN = '") + in + "'\nOUT = '" + out + "'\n" +
                                       (c.writer == Writer::crafted ? std::string(CRAFT_START) + c.command + CRAFT_END
                                                                    : std::string(c.command));
            made = run_program(python, {"-c", script}, folder.string());
        } else {
            std::vector<std::string> args;
            for (std::string word : split_words(c.command)) {
                if (const size_t at = word.find("IN"); at != std::string::npos) word.replace(at, 2, in);
                if (const size_t at = word.find("OUT"); at != std::string::npos) word.replace(at, 3, out);
                args.push_back(word);
            }
            made = run_program(convert, args, folder.string());
        }
        ASSERT_EQ(made.status, 0) << made.errors;
        const RunResult run = pack({"-o", (folder / "out").string(), disc.string(), (folder / "in").string()}, folder);
        ASSERT_EQ(run.status, c.status) << run.errors;
        if (c.status == 0) {
            expect_archives_equal(folder / "out", disc);
        } else {
            EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
            EXPECT_FALSE(fs::exists(folder / "out"));
        }
    }
}

// Pillow draws a colour that the sprite's block does not hold: refused with
// the count, the first pixel and the nearest colour; --nearest takes it.
TEST(PackColours, AColourThePaletteLacksIsRefusedOrTakenNearest) {
    const std::string python = pillow_python();
    if (python.empty()) CANNOT_RUN_HERE("Pillow (Debian package python3-pil) is not installed");
    const fs::path disc = sample_disc();
    const fs::path pictures = sample_pictures(KADRIX_BIN);
    TempFolder scratch;
    fs::create_directories(scratch.path / "in");
    const std::string in = (pictures / "EVEGR_2A.BMP").string();
    const std::string out = scratch / "in/EVEGR_2A.PNG";
    // A colour of no entry: one level of green off the colour at (7, 2).
    const RunResult made = run_program(
        python,
        {"-c", "from PIL import Image\nim = Image.open('" + in + "').convert('RGB')\nused = set(im.getdata())\n"
               "r, g, b = im.getpixel((7, 2))\nfor step in (8, -8, 16, -16, 24, -24):\n"
               "    new = (r, max(0, min(248, g + step)), b)\n    if new not in used: break\n"
               "for x in (7, 8, 9): im.putpixel((x, 2), new)\nim.save('" + out + "')\n"},
        scratch.path.string());
    ASSERT_EQ(made.status, 0) << made.errors;
    const RunResult refused = pack({"-o", scratch / "out", disc.string(), scratch / "in"}, scratch.path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("EVEGR_2A.PNG 3 pixels have colours its palette does not hold; the first, at (7, 2), is #"),
              std::string::npos)
        << refused.errors;
    EXPECT_NE(refused.errors.find("--nearest takes the nearest"), std::string::npos);
    EXPECT_FALSE(fs::exists(scratch.path / "out"));

    const RunResult nearest = pack({"--nearest", "-o", scratch / "out", disc.string(), scratch / "in"}, scratch.path);
    ASSERT_EQ(nearest.status, 0) << nearest.errors;
    EXPECT_NE(nearest.errors.find("3 pixels take the nearest colour"), std::string::npos);
    const fs::path back = extract_into(scratch.path / "out", scratch.path / "back");
    const Bytes original = read_file(in), given_back = read_file((back / "EVEGR_2A.BMP").string());
    ASSERT_EQ(given_back.size(), original.size());
    size_t changed = 0;
    for (size_t i = 0; i < original.size(); ++i) changed += original[i] != given_back[i];
    EXPECT_LE(changed, 3u);
}

// Two sprites of one block that give it different colours are refused; a
// palette entry changed where no pixel uses it is a notice.
TEST(PackColours, SpritesThatDisagreeOnTheirBlocksColoursAreRefused) {
    const std::string python = pillow_python();
    if (python.empty()) CANNOT_RUN_HERE("Pillow (Debian package python3-pil) is not installed");
    const fs::path disc = sample_disc();
    const fs::path pictures = sample_pictures(KADRIX_BIN);
    TempFolder scratch;
    fs::create_directories(scratch.path / "in");
    // SDDAT_14 and SDDAT_15 are both in block 1; each changes the red of the
    // colour at its (0, 0), by a different step.
    const std::string script =
        "from PIL import Image\nimport sys\nim = Image.open(sys.argv[1])\nused = im.getpixel((0, 0))\n"
        "p = im.getpalette()\np[3 * used] ^= int(sys.argv[3])\nim.putpalette(p)\nim.save(sys.argv[2])\n";
    for (const auto& [name, red] : {std::pair{"SDDAT_14", "128"}, std::pair{"SDDAT_15", "64"}}) {
        const RunResult made = run_program(python, {"-c", script, (pictures / (std::string(name) + ".BMP")).string(),
                                                    scratch / ("in/" + std::string(name) + ".png"), red},
                                           scratch.path.string());
        ASSERT_EQ(made.status, 0) << made.errors;
    }
    const RunResult refused = pack({"-o", scratch / "out", disc.string(), scratch / "in"}, scratch.path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("disagree on the 16 colours of sprite block 1"), std::string::npos) << refused.errors;
    EXPECT_FALSE(fs::exists(scratch.path / "out"));
}

// A colour of a sprite block changed in one sprite alone is refused: the
// others share it and would change with it. Changed in every sprite of the
// block, it is taken, and kadrix gives all of them back as edited.
TEST(PackColours, ASpriteBlocksColourChangesInAllItsSpritesOrNone) {
    const std::string python = pillow_python();
    if (python.empty()) CANNOT_RUN_HERE("Pillow (Debian package python3-pil) is not installed");
    const fs::path disc = sample_disc();
    const fs::path pictures = sample_pictures(KADRIX_BIN);
    TempFolder scratch;
    // Entry 3's green, changed the same way in each file named.
    const std::string script =
        "from PIL import Image\nimport os, sys\nfor name in sys.argv[3:]:\n"
        "    im = Image.open(os.path.join(sys.argv[1], name))\n    p = im.getpalette()\n    p[3 * 3 + 1] ^= 0x80\n"
        "    im.putpalette(p)\n    im.save(os.path.join(sys.argv[2], name))\n";
    auto recolour = [&](const fs::path& folder, int32_t first, int32_t count) {
        fs::create_directories(folder);
        std::vector<std::string> args = {"-c", script, pictures.string(), folder.string()};
        for (int32_t serial = first; serial < first + count; ++serial) {
            char name[16];
            std::snprintf(name, sizeof name, "SDDAT_%02X.BMP", static_cast<unsigned>(serial));
            args.push_back(name);
        }
        const RunResult made = run_program(python, args, scratch.path.string());
        ASSERT_EQ(made.status, 0) << made.errors;
    };
    recolour(scratch.path / "one", 0x15, 1);
    const RunResult refused = pack({"-o", scratch / "out", disc.string(), scratch / "one"}, scratch.path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("changes the 16 colours that sprite block 1 shares, and SDDAT_14.BMP then"),
              std::string::npos)
        << refused.errors;
    EXPECT_FALSE(fs::exists(scratch.path / "out"));

    recolour(scratch.path / "block", 20, 19);  // block 1: SDDAT_14 to SDDAT_26
    const RunResult run = pack({"-o", scratch / "out", disc.string(), scratch / "block"}, scratch.path);
    ASSERT_EQ(run.status, 0) << run.errors;
    const fs::path back = extract_into(scratch.path / "out", scratch.path / "back");
    for (const auto& entry : fs::directory_iterator(scratch.path / "block")) {
        // As kadrix wrote it, with the green of palette entry 3 (B, G, R, 0 from byte 54) changed.
        Bytes expected = read_file((pictures / entry.path().filename()).string());
        expected[54 + 4 * 3 + 1] ^= 0x80;
        EXPECT_TRUE(read_file((back / entry.path().filename()).string()) == expected) << entry.path().filename();
    }
    EXPECT_TRUE(read_file((back / "SDDAT_13.BMP").string()) == read_file((pictures / "SDDAT_13.BMP").string()));
}

TEST(PackColours, APaletteEditOfUnusedEntriesOnlyIsANotice) {
    const std::string python = pillow_python();
    if (python.empty()) CANNOT_RUN_HERE("Pillow (Debian package python3-pil) is not installed");
    const fs::path disc = sample_disc();
    const fs::path pictures = sample_pictures(KADRIX_BIN);
    TempFolder scratch;
    fs::create_directories(scratch.path / "in");
    // The first event picture that leaves an entry of its palette unused;
    // the red of that entry changed.
    const RunResult made = run_program(
        python,
        {"-c", "from PIL import Image\nimport glob, os, sys\n"
               "for path in sorted(glob.glob(os.path.join(sys.argv[1], 'EVEGR_*.BMP'))):\n"
               "    im = Image.open(path)\n    free = sorted(set(range(256)) - set(im.getdata()))\n"
               "    if free: break\nelse: sys.exit('no picture with a free entry')\n"
               "p = im.getpalette()\np[3 * free[0]] ^= 0x80\nim.putpalette(p)\n"
               "im.save(os.path.join(sys.argv[2], os.path.basename(path)))\n",
         pictures.string(), scratch / "in"},
        scratch.path.string());
    ASSERT_EQ(made.status, 0) << made.errors;
    const RunResult run = pack({"-o", scratch / "out", disc.string(), scratch / "in"}, scratch.path);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("its palette changes only entries no pixel uses"), std::string::npos) << run.errors;
    expect_archives_equal(scratch.path / "out", disc);  // the edit shows nowhere: nothing changed
}

// ---- --image: patched copies of disc images.

// An edit of EVEGR_2A in `folder`: noise over ten of its rows.
void write_event_edit(const fs::path& folder) {
    fs::create_directories(folder);
    Bytes event = read_file((sample_pictures(KADRIX_BIN) / "EVEGR_2A.BMP").string());
    std::mt19937 random(9);
    for (int y = 60; y < 70; ++y)
        for (int x = 0; x < PICTURE_WIDTH; ++x) event[pixel_at(x, y)] = static_cast<uint8_t>(random());
    write_bytes((folder / "EVEGR_2A.BMP").string(), event);
}

// EVEGRAPH.BIN as xorriso extracts it from the ISO image `iso`.
Bytes extracted_by_xorriso(const std::string& iso, const fs::path& scratch) {
    const fs::path out = scratch / "xorriso-EVEGRAPH.BIN";
    fs::remove(out);
    const RunResult run = run_program(find_tool("xorriso"), {"-indev", iso, "-osirrox", "on", "-extract", "/EVEGRAPH.BIN",
                                                             out.string()},
                                      scratch.string());
    EXPECT_EQ(run.status, 0) << run.errors;
    return read_file(out.string());
}

TEST(PackImage, PatchedIsoAndRawImagesReadBackThroughKadrixAndRealTools) {
    REQUIRE_TOOL("xorriso");
    const std::string iat = find_tool("iat");
    if (iat.empty()) CANNOT_RUN_HERE("iat (Debian package iat) is not installed");
    TempFolder scratch;
    write_event_edit(scratch.path / "edits");
    const std::string iso = sample_iso().string();
    // The archives as a folder run writes them: what every patched image must hold.
    RunResult run = pack({"-o", scratch / "archives", iso, scratch / "edits"}, scratch.path);
    ASSERT_EQ(run.status, 0) << run.errors;
    const Bytes archive = read_file(scratch / "archives/EVEGRAPH.BIN");

    run = pack({"--image", scratch / "New.iso", iso, scratch / "edits"}, scratch.path);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(extracted_by_xorriso(scratch / "New.iso", scratch.path) == archive);
    EXPECT_EQ(fs::file_size(scratch / "New.iso"), fs::file_size(iso));

    const Bytes edited = read_file(scratch / "edits/EVEGR_2A.BMP");
    for (const auto& [name, mode] : {std::pair{"mode1", RawMode::mode1}, std::pair{"mode2", RawMode::mode2_form1}}) {
        SCOPED_TRACE(name);
        const fs::path folder = scratch.path / name;
        fs::create_directories(folder / "new");
        write_raw_image(iso, (folder / "Game.bin").string(), (folder / "Game.cue").string(), mode);
        run = pack({"--image", (folder / "new" / "Patched.cue").string(), (folder / "Game.cue").string(),
                    scratch / "edits"},
                   scratch.path);
        ASSERT_EQ(run.status, 0) << run.errors;
        // Every frame that changed carries its own EDC and parity.
        const Bytes old_bin = read_file((folder / "Game.bin").string());
        const Bytes new_bin = read_file((folder / "new" / "Patched.bin").string());
        ASSERT_EQ(new_bin.size(), old_bin.size());
        size_t changed = 0;
        for (size_t at = 0; at + CD_FRAME_BYTES <= new_bin.size(); at += CD_FRAME_BYTES) {
            if (std::equal(new_bin.begin() + static_cast<std::ptrdiff_t>(at),
                           new_bin.begin() + static_cast<std::ptrdiff_t>(at + CD_FRAME_BYTES),
                           old_bin.begin() + static_cast<std::ptrdiff_t>(at)))
                continue;
            ++changed;
            Bytes frame(new_bin.begin() + static_cast<std::ptrdiff_t>(at),
                        new_bin.begin() + static_cast<std::ptrdiff_t>(at + CD_FRAME_BYTES));
            ASSERT_EQ(cd_check_frame(frame.data(), mode == RawMode::mode1 ? DataMode::mode1 : DataMode::mode2),
                      FrameCheck::intact)
                << "frame " << at / CD_FRAME_BYTES;
            ASSERT_TRUE(std::equal(frame.begin(), frame.end(), new_bin.begin() + static_cast<std::ptrdiff_t>(at)))
                << "frame " << at / CD_FRAME_BYTES << " needed correcting";
        }
        EXPECT_GT(changed, 0u);
        // kadrix reads the new sheet; iat makes an ISO of its frames that xorriso reads.
        const fs::path back = extract_into(folder / "new" / "Patched.cue", folder / "back");
        EXPECT_TRUE(read_file((back / "EVEGR_2A.BMP").string()) == edited);
        const RunResult made = run_program(iat, {"-i", (folder / "new" / "Patched.bin").string(), "-o",
                                                 (folder / "iat.iso").string(), "--iso"},
                                           folder.string());
        ASSERT_EQ(made.status, 0) << made.errors;
        EXPECT_TRUE(extracted_by_xorriso((folder / "iat.iso").string(), folder) == archive);
    }
}

// A run killed while it writes the copy leaves its temporary name beside NEW:
// the next run that writes there removes those of processes that are gone,
// for the files it writes, and keeps every other name.
TEST(PackImage, ARunRemovesTheTemporaryNamesThatKilledRunsLeftBesideItsFiles) {
    TempFolder scratch;
    write_event_edit(scratch.path / "edits");
    const std::string iso = sample_iso().string();
    write_raw_image(iso, (scratch.path / "Game.bin").string(), (scratch.path / "Game.cue").string(), RawMode::mode1);
    struct Case {
        const char* what;
        std::string disc, image;
        std::vector<std::string> left;  // the names of the files it writes
    };
    const Case cases[] = {
        {"an ISO", iso, "New.iso", {"New.iso"}},
        {"a cue sheet and its data file", (scratch.path / "Game.cue").string(), "Patched.cue", {"Patched.cue", "Patched.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = scratch.path / c.image;
        const fs::path folder = out.parent_path() / ("out-" + out.stem().string());
        fs::create_directories(folder);
        std::vector<std::string> removed, kept = {".Other.iso.999999999.tmp", "." + c.image + ".x.tmp"};
        for (const std::string& name : c.left) {
            removed.push_back("." + name + ".999999999.tmp");   // a process that is gone
            removed.push_back("." + name + ".4194305-3.tmp");   // beyond any process id Linux gives
            kept.push_back("." + name + ".1.tmp");              // a process that is running
        }
        for (const auto& names : {removed, kept})
            for (const std::string& name : names) write_bytes((folder / name).string(), Bytes{'h', 'a', 'l', 'f'});
        const RunResult run = pack({"--image", (folder / c.image).string(), c.disc, scratch / "edits"}, scratch.path);
        ASSERT_EQ(run.status, 0) << run.errors;
        for (const std::string& name : removed) EXPECT_FALSE(fs::exists(folder / name)) << name;
        for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path().filename().string());
        EXPECT_EQ(entries.size(), kept.size() + c.left.size()) << ::testing::PrintToString(entries);
    }
}

TEST(PackImage, FormsThatCannotBePatchedInPlaceAreRefusedWithWhatToDo) {
    TempFolder scratch;
    write_event_edit(scratch.path / "edits");
    const SampleRips rips = sample_rips();
    const auto multi = std::find_if(rips.sets.begin(), rips.sets.end(), [](const RipSet& set) { return set.name == "cue-multi-mode1"; });
    ASSERT_NE(multi, rips.sets.end());
    const struct {
        std::string disc;
        std::string image;
        const char* says;
    } cases[] = {
        {sample_disc().string(), scratch / "new.iso", "a folder holds the archives themselves; write them into a folder with -o"},
        {scratch / "Game.chd", scratch / "new.cue", "(a CHD: chdman extractcd -i DISC.chd -o DISC.cue)"},
        {multi->entry, scratch / "new.cue", "a cue sheet of several files is not patched in place"},
        {multi->entry, scratch / "new.iso", "the copy of a cue sheet is a cue sheet: name it NEW.cue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc);
        const RunResult run = pack({"--image", c.image, c.disc, scratch / "edits"}, scratch.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        EXPECT_EQ(count_files(scratch.path), 1u);  // the edits alone
    }
}

}  // namespace
