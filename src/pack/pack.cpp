/*
 * Rebuilds a disc's three archives so that the edited pictures of a folder show in place of its
 * own. pack_disc reads the archives, decodes what a run shows, turns the given files into wanted
 * bytes, encodes the blocks that must change, and decodes the result again before writing. Blocks
 * are decoded one after another onto the same image buffer, so one that stops short lets bytes of
 * the picture before show through. Each block is therefore planned against the wanted state before
 * it, and the decoding order must stay as it is. Sizes that do not fit are collected as budgets
 * and refused at the end.
 */
#include "pack/pack.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>

#include "disc/disc_error.h"
#include "disc/open_disc.h"
#include "extract/archive_format.h"
#include "extract/workspace.h"
#include "lzss/lzss.h"
#include "lzss/lzss_encode.h"
#include "output/output_file.h"
#include "output/picture.h"
#include "pack/colour_reading.h"
#include "pack/image_patch.h"
#include "pack/picture_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The 867 pictures in the order a run converts them: the event pictures,
// the fight pictures, then the sprites.
constexpr int32_t PICTURE_COUNT = EVENT_COUNT + FIGHT_COUNT + SPRITE_COUNT;
// One numbering runs through events, fights and sprites; `shown`, `wanted`, the map of given files
// and the budgets all use it.
constexpr int32_t FIRST_FIGHT = EVENT_COUNT;
constexpr int32_t FIRST_SPRITE = EVENT_COUNT + FIGHT_COUNT;

// The order matters: pack_disc, write_archives and the image plan pair names with event, fight and
// sprite bytes by position.
constexpr const char* ARCHIVE_NAMES[] = {EVENT_ARCHIVE.name, FIGHT_ARCHIVE.name, SPRITE_ARCHIVE};

bool is_sprite(int32_t picture) { return picture >= FIRST_SPRITE; }

// Sprites and fights are numbered from 0 within their own group, so the group's first number is
// taken off. read_given relies on the name ending in a four-character extension.
std::string picture_name(int32_t picture) {
    char name[PICTURE_NAME_SIZE];
    if (picture < FIRST_FIGHT)
        picture_file_name(PictureFormat::bmp, EVENT_ARCHIVE.prefix, picture, name);
    else if (picture < FIRST_SPRITE)
        picture_file_name(PictureFormat::bmp, FIGHT_ARCHIVE.prefix, picture - FIRST_FIGHT, name);
    else
        picture_file_name(PictureFormat::bmp, SPRITE_PREFIX, picture - FIRST_SPRITE, name);
    return name;
}

// An image buffer to decode into, with the decoder's zero lead in front.
struct DecodeArea {
    ImageBuffer image;
    bool allocate() { return image.allocate(); }
    uint8_t* data() const { return image.data(); }
};

// ---- The archives, and what a run of kadrix shows of them.

struct Archives {
    Bytes event, fight, sprite;
    // The archive is recognised by its address, so callers must pass a pointer or reference to
    // EVENT_ARCHIVE itself; a copy of it would select the fight bytes.
    const Bytes& of(const PictureArchive& archive) const { return &archive == &EVENT_ARCHIVE ? event : fight; }
};

// A member's bytes as the run reads them: its sectors, or as many as the archive has.
std::span<const uint8_t> member_bytes(const Bytes& archive, size_t start, int32_t sectors) {
    // Also keeps the subtraction below from wrapping when the archive ends before the member
    // begins.
    if (start >= archive.size()) return {};
    return {archive.data() + start, std::min(archive.size() - start, static_cast<size_t>(sectors) * SECTOR_SIZE)};
}

// A running sum with one entry more than there are members. Members of 12 and 3 sectors give 0,
// 24,576 and 30,720.
std::vector<size_t> member_starts(const PictureArchive& archive) {
    std::vector<size_t> starts(static_cast<size_t>(archive.count) + 1, 0);
    for (int32_t i = 0; i < archive.count; ++i)
        starts[static_cast<size_t>(i) + 1] = starts[static_cast<size_t>(i)] + static_cast<size_t>(archive.sectors[i]) * SECTOR_SIZE;
    return starts;
}

// A longer file is cut at this limit, so sprite blocks that lie past it count as truncated here as
// well.
std::span<const uint8_t> sprite_bytes_read(const Bytes& sprite) {
    return {sprite.data(), std::min(sprite.size(), static_cast<size_t>(SPRITE_ARCHIVE_BYTES))};
}

// Rounds up to a sector and leaves a multiple as it is: 2,048 stays, 2,049 becomes 4,096. The mask
// works because the sector size is a power of two.
int32_t next_block_start(int32_t end) { return (end + SECTOR_SIZE - 1) & ~(SECTOR_SIZE - 1); }

// Every picture as a run of kadrix shows it (its palette bytes, then its
// rows), decoding the archives in the run's order onto one image buffer, each
// block onto the picture before; or why a block cannot be decoded.
Outcome<std::vector<Bytes>, std::string> shown_pictures(const Archives& archives) {
    DecodeArea area;
    if (!area.allocate()) throw std::bad_alloc();
    std::vector<Bytes> shown;
    shown.reserve(PICTURE_COUNT);
    for (const PictureArchive* archive : {&EVENT_ARCHIVE, &FIGHT_ARCHIVE}) {
        const Bytes& bytes = archives.of(*archive);
        const std::vector<size_t> starts = member_starts(*archive);
        for (int32_t i = 0; i < archive->count; ++i) {
            // The buffer is not cleared between members, which is what lets the picture before
            // show under a short one.
            const int32_t end = lzss_decode(member_bytes(bytes, starts[static_cast<size_t>(i)], archive->sectors[i]), 0,
                                            area.image.span());
            // A negative result is an error code. `shown` does not yet hold the failing picture,
            // so its size is that picture's number over both archives.
            if (end < 0)
                return std::string(archive->name) + ": member " + std::to_string(i) + " (" +
                       picture_name(static_cast<int32_t>(shown.size())) + ") " +
                       (end == LZSS_TRUNCATED ? "needs bytes past its sectors" : "expands past the image buffer");
            // A whole picture is copied however little the member decoded, since what it left
            // untouched shows too.
            shown.emplace_back(area.data(), area.data() + PICTURE_BYTES);
        }
    }
    const std::span<const uint8_t> read = sprite_bytes_read(archives.sprite);
    int32_t start = 0;
    for (int32_t block = 0; block < SPRITE_BLOCKS; ++block) {
        const int32_t end = lzss_decode(read, start, area.image.span());
        if (end < 0)
            return std::string(SPRITE_ARCHIVE) + ": sprite block " + std::to_string(block) + " " +
                   (end == LZSS_TRUNCATED ? "needs bytes past the 102,400 that are read" : "expands past the image buffer");
        uint8_t* const first = area.data() + SPRITE_PALETTE_BYTES;
        for (int32_t j = 0; j < sprites_of_block(block); ++j) {
            // Each sprite gets its own copy of the block's palette in front, the layout that
            // disc_picture takes apart.
            Bytes sprite(area.data(), area.data() + SPRITE_PALETTE_BYTES);
            sprite.insert(sprite.end(), first + j * SPRITE_BYTES, first + (j + 1) * SPRITE_BYTES);
            shown.push_back(std::move(sprite));
        }
        // The last sprite moves to the place of the first, as the run moves it.
        std::memmove(first, first + (sprites_of_block(block) - 1) * SPRITE_BYTES, SPRITE_BYTES);
        // `end` is where the tokens stop; the next block begins at the sector boundary after it.
        start = next_block_start(end);
    }
    return shown;
}

Outcome<Bytes, std::string> read_archive(Disc& disc, const char* name) {
    // A Result is true when something failed, the reverse of an Outcome, which is true when it
    // holds a value.
    if (Result failed = disc.open(name)) return disc.full_path_of(name) + ": cannot be opened" +
                                                 (failed->reason.empty() ? "" : " (" + failed->reason + ")");
    Bytes bytes;
    constexpr int32_t CHUNK = 1 << 20;
    for (;;) {
        const size_t had = bytes.size();
        // Grows by a full chunk, then shrinks to what arrived. An archive of exactly 1,048,576
        // bytes takes a second read that brings nothing and ends the loop.
        bytes.resize(had + CHUNK);
        const int32_t got = disc.read(bytes.data() + had, CHUNK);
        bytes.resize(had + static_cast<size_t>(std::max(got, 0)));
        if (got < CHUNK) break;
    }
    disc.close();
    return bytes;
}

// ---- The given pictures.

struct GivenPicture {
    std::filesystem::path path;
    EditedPicture file;
};

// Changes only a to z, so the comparison of file names does not depend on the locale.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

Outcome<Bytes, std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return path.string() + ": cannot be read";
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators stop at a read error just as they do at the end of the file; only the bad bit
    // tells the two apart.
    if (in.bad()) return path.string() + ": cannot be read";
    return bytes;
}

// The pictures of `folder` by their index, read; files of other names are
// told as notices and left alone.
Outcome<std::map<int32_t, GivenPicture>, std::string> read_given(const std::string& folder, const PackReport& report) {
    // Names without their extension, so that a BMP and a PNG find the same picture. Lookups are
    // upper-cased while the keys are not, so the names from picture_name have to be in upper case.
    std::map<std::string, int32_t> by_stem;
    for (int32_t picture = 0; picture < PICTURE_COUNT; ++picture) {
        const std::string name = picture_name(picture);
        by_stem[name.substr(0, name.size() - 4)] = picture;
    }
    std::error_code error;
    const std::filesystem::path root = std::filesystem::absolute(folder, error);
    std::filesystem::directory_iterator entries(root, error);
    if (error) return root.string() + ": cannot be listed (" + error.message() + ")";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : entries)
        if (entry.is_regular_file(error)) files.push_back(entry.path());
    // A directory lists its files in no set order; sorting keeps notices and the first error the
    // same from run to run.
    std::sort(files.begin(), files.end());
    std::map<int32_t, GivenPicture> given;
    for (const std::filesystem::path& path : files) {
        const std::string extension = upper(path.extension().string());
        const auto found = by_stem.find(upper(path.stem().string()));
        if ((extension != ".BMP" && extension != ".PNG") || found == by_stem.end()) {
            report.notice(path.string() + ": not named as a picture of the disc; left alone");
            continue;
        }
        // The name matches a picture, so the file was meant to be packed; skipping it with a
        // notice would drop an edit.
        if (extension == ".PNG" && !reads_png()) return path.string() + ": this build reads no PNG files; save it as BMP";
        // Catches a BMP beside a PNG of one picture, and names that differ only in case, instead
        // of letting one win unseen.
        if (const auto twice = given.find(found->second); twice != given.end())
            return path.string() + " and " + twice->second.path.string() + " both give " + found->first;
        Outcome<Bytes, std::string> bytes = read_whole(path);
        if (!bytes) return bytes.error();
        EditedPictureOutcome file = extension == ".BMP" ? read_bmp(*bytes) : read_png(*bytes);
        if (!file) return path.string() + " " + file.error();
        given.emplace(found->second, GivenPicture{path, std::move(*file)});
    }
    return given;
}

// The result points into `shown`, which must outlive it and stay unchanged in size. A sprite has
// 16 colours at two pixels a byte, the other pictures 256 at one.
DiscPicture disc_picture(const Bytes& shown, int32_t picture) {
    if (is_sprite(picture))
        return {SPRITE_WIDTH, SPRITE_HEIGHT, 16, {shown.data(), SPRITE_PALETTE_BYTES},
                {shown.data() + SPRITE_PALETTE_BYTES, SPRITE_BYTES}};
    return {PICTURE_WIDTH, PICTURE_HEIGHT, 256, {shown.data(), PICTURE_PALETTE_BYTES},
            {shown.data() + PICTURE_PALETTE_BYTES, PICTURE_WIDTH * PICTURE_HEIGHT}};
}

// Puts palette and pixels back in the layout that disc_picture splits, so the bytes can be
// compared directly with decoded ones.
Bytes joined(const ColourReading& reading) {
    Bytes bytes = reading.palette;
    bytes.insert(bytes.end(), reading.pixels.begin(), reading.pixels.end());
    return bytes;
}

// A shown picture as the file that kadrix writes of it would read.
EditedPicture as_file(const DiscPicture& disc) {
    // Only the size and the colours are filled in, without palette or indices, which is enough for
    // read_by_colour. The colours come from shown_colour and so convert back to exactly the stored
    // words.
    EditedPicture file;
    file.width = disc.width;
    file.height = disc.height;
    for (int32_t i = 0; i < disc.width * disc.height; ++i) {
        const auto at = static_cast<size_t>(i);
        const uint8_t index = disc.colours == 256 ? disc.pixels[at]
                                                  : static_cast<uint8_t>(at % 2 == 0 ? disc.pixels[at / 2] >> 4
                                                                                     : disc.pixels[at / 2] & 0x0F);
        file.pixels.push_back(shown_colour(static_cast<uint16_t>(disc.palette[2u * index] << 8 | disc.palette[2u * index + 1])));
    }
    return file;
}

std::string colour_words(std::span<const uint8_t> palette, size_t entry) {
    const auto word = static_cast<uint16_t>(palette[2 * entry] << 8 | palette[2 * entry + 1]);
    const Rgb colour = shown_colour(word & 0x7FFF);
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.r, colour.g, colour.b);
    return text;
}

// What every picture is to show after the run: as on the disc, or as its file asks.
Outcome<std::vector<Bytes>, std::string> wanted_pictures(const std::vector<Bytes>& shown,
                                                         const std::map<int32_t, GivenPicture>& given, bool nearest,
                                                         const PackReport& report) {
    // Starts as a copy of the disc, so a picture that is not given stays as it is.
    std::vector<Bytes> wanted = shown;
    auto fail = [](const GivenPicture& picture, const std::string& why) { return picture.path.string() + " " + why; };
    for (const auto& [picture, file] : given) {
        // Sprites wait for the loop over blocks below, because their palette is not theirs alone.
        if (is_sprite(picture)) continue;
        Outcome<ColourReading, std::string> reading = read_colours(file.file, disc_picture(shown[static_cast<size_t>(picture)], picture), nearest);
        if (!reading) return fail(file, reading.error());
        if (!reading->notice.empty()) report.notice(file.path.string() + ": " + reading->notice);
        wanted[static_cast<size_t>(picture)] = joined(*reading);
    }
    // The sprites of a block share its 16 colours: the given ones must agree
    // on them, and where they change them, every sprite of the block is read
    // again over the new colours so that it still shows what it showed.
    for (int32_t block = 0; block < SPRITE_BLOCKS; ++block) {
        const int32_t first = FIRST_SPRITE + first_sprite_of(block);
        const int32_t count = sprites_of_block(block);
        const Bytes disc_palette(shown[static_cast<size_t>(first)].begin(),
                                 shown[static_cast<size_t>(first)].begin() + SPRITE_PALETTE_BYTES);
        std::map<int32_t, ColourReading> readings;
        // The file that last brought a new palette, kept for the messages. It stays null as long
        // as `palette` is the disc's.
        const GivenPicture* changer = nullptr;
        Bytes palette = disc_palette;
        for (int32_t picture = first; picture < first + count; ++picture) {
            const auto it = given.find(picture);
            if (it == given.end()) continue;
            Outcome<ColourReading, std::string> reading =
                read_colours(it->second.file, disc_picture(shown[static_cast<size_t>(picture)], picture), nearest);
            if (!reading) return fail(it->second, reading.error());
            if (!reading->notice.empty()) report.notice(it->second.path.string() + ": " + reading->notice);
            // A file that keeps the disc's palette does not conflict with one that changes it; it
            // is read again in the second pass.
            if (reading->palette != disc_palette) {
                if (changer && reading->palette != palette) {
                    size_t entry = 0;
                    // The two palettes are known to differ and have the same length, so the search
                    // stops inside them.
                    while (reading->palette[2 * entry] == palette[2 * entry] &&
                           reading->palette[2 * entry + 1] == palette[2 * entry + 1])
                        ++entry;
                    return it->second.path.string() + " and " + changer->path.string() +
                           " disagree on the 16 colours of sprite block " + std::to_string(block) + ": entry " +
                           std::to_string(entry) + " is " + colour_words(reading->palette, entry) + " in one and " +
                           colour_words(palette, entry) + " in the other";
                }
                changer = &it->second;
                palette = reading->palette;
            }
            readings.emplace(picture, std::move(*reading));
        }
        // A second pass is needed because a later sprite may change the palette after earlier ones
        // were read. If one sprite turns entry 3 from red to green, a neighbour that shows red
        // through entry 3 must find red in another entry, take the nearest, or fail.
        for (int32_t picture = first; picture < first + count; ++picture) {
            const auto at = static_cast<size_t>(picture);
            const DiscPicture disc = disc_picture(shown[at], picture);
            const auto it = readings.find(picture);
            // The first reading stands when it was made with the palette the block ends up with,
            // which includes the case where no file changed it.
            if (it != readings.end() && it->second.palette == palette) {
                wanted[at] = joined(it->second);
                continue;
            }
            // The sprite was not given and its colours are the same, so the copy of the disc
            // already in `wanted` is right.
            if (palette == disc_palette) continue;
            // Read again over the block's new colours: a given sprite by its
            // file, one not given by what the disc shows of it.
            const auto file = given.find(picture);
            const EditedPicture shown_file = as_file(disc);
            Outcome<ColourReading, std::string> again =
                read_by_colour(file != given.end() ? file->second.file : shown_file, disc, palette, nearest);
            // `changer` is set whenever this point is reached, since the palette differs from the
            // disc's.
            if (!again)
                return changer->path.string() + " changes the 16 colours that sprite block " + std::to_string(block) +
                       " shares, and " + picture_name(picture) + " then " + again.error();
            wanted[at] = joined(*again);
        }
    }
    return wanted;
}

// ---- New blocks.

// The decoded bytes of a block whose pictures are to show `wanted` (laid out
// as the block decodes them): the old block's decoded bytes with the shown
// ones replaced, longer only where the old block stopped short of shown bytes
// that the image before it does not already hold.
Bytes wanted_block_bytes(std::span<const uint8_t> old_decoded, std::span<const uint8_t> carried,
                         std::span<const uint8_t> wanted) {
    // If the old block decodes to 130 bytes and 120 are wanted, the last 10 are kept. If it
    // decodes to 100, the result stays at 100 as long as the missing 20 equal those in `carried`,
    // else it grows to 120. `carried` must be at least as long as `wanted`.
    Bytes data(old_decoded.begin(), old_decoded.end());
    const size_t common = std::min(data.size(), wanted.size());
    std::copy(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(common), data.begin());
    if (data.size() < wanted.size() &&
        !std::equal(wanted.begin() + static_cast<std::ptrdiff_t>(common), wanted.end(),
                    carried.begin() + static_cast<std::ptrdiff_t>(common)))
        data.insert(data.end(), wanted.begin() + static_cast<std::ptrdiff_t>(common), wanted.end());
    return data;
}

// When one sequence is the beginning of the other, this is the shorter length. A block that was
// only extended is thus encoded anew from its old end.
int32_t first_difference(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    const size_t n = std::min(a.size(), b.size());
    return static_cast<int32_t>(std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()).first - a.begin());
}

// How one block is to be written.
struct BlockPlan {
    bool verbatim = true;     // the old block as it stands
    Bytes block;              // otherwise the new block
    Bytes data;               // its decoded bytes
    // Set for a replaced block too, because the place of the next old block follows from it.
    int32_t old_end = 0;      // where the old block's tokens end
};

// The block that makes `wanted` show over `carried`: the old one when it
// already does, else the old tokens up to the first changed byte and the
// optimal parse after them, or when that passes `room` the optimal parse of
// the whole block.
BlockPlan plan_block(std::span<const uint8_t> old_read, int32_t offset, std::span<const uint8_t> carried,
                     std::span<const uint8_t> wanted, int32_t room, DecodeArea& area) {
    BlockPlan plan;
    // The buffer must hold the image before the block first, or what the block leaves untouched
    // could not be judged.
    std::copy(carried.begin(), carried.end(), area.data());
    plan.old_end = lzss_decode(old_read, offset, area.image.span());
    // shown_pictures has already decoded this block without an error, so the length is taken
    // without a test.
    const int32_t length = *lzss_decoded_length(old_read, offset);
    // Only the bytes that show are compared; whatever the old block decodes beyond them does not
    // make it count as changed.
    if (std::equal(wanted.begin(), wanted.end(), area.data())) return plan;
    plan.verbatim = false;
    // The buffer still holds the old block's decoded bytes, which both this call and the search
    // for the first difference read.
    plan.data = wanted_block_bytes({area.data(), static_cast<size_t>(std::max(length, 0))}, carried, wanted);
    const std::span<const uint8_t> old_block = old_read.subspan(static_cast<size_t>(offset));
    plan.block = lzss_encode_block_from(plan.data, old_block,
                                        first_difference(plan.data, {area.data(), static_cast<size_t>(std::max(length, 0))}));
    // Keeping the old tokens can cost space, so the whole block is encoded only when room is
    // short, and taken only if smaller. The result may still be over `room`; the callers check
    // that.
    if (static_cast<int32_t>(plan.block.size()) > room) {
        Bytes whole = lzss_encode_block(plan.data);
        if (whole.size() < plan.block.size()) plan.block = std::move(whole);
    }
    return plan;
}

// Runs `work(i, thread)` for i in [0, count) on `jobs` threads, `thread` from
// 0 to jobs - 1 telling whose buffers it uses; the first exception
// a thread meets is thrown again on the calling thread once all have ended.
template <typename Work>
void on_threads(int jobs, int32_t count, Work work) {
    std::atomic<int32_t> next{0};
    std::exception_ptr failed;
    std::mutex failed_lock;
    auto loop = [&](int thread) {
        try {
            // Taking a number and stepping the counter is one atomic operation, so no two threads
            // work on the same item.
            for (int32_t i; (i = next++) < count;) work(i, thread);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failed_lock);
            if (!failed) failed = std::current_exception();
            // Moves the counter to the end, so other threads finish the item they have and take no
            // more.
            next = count;
        }
    };
    std::vector<std::thread> threads;
    // The calling thread is number 0 and works as well, so a job count of 1 or less starts no
    // thread.
    for (int t = 1; t < jobs; ++t) threads.emplace_back(loop, t);
    loop(0);
    for (std::thread& thread : threads) thread.join();
    // Read without the lock, which is fine once the threads are joined.
    if (failed) std::rethrow_exception(failed);
}

std::string member_room(int32_t sectors) {
    return with_thousands(static_cast<int64_t>(sectors) * SECTOR_SIZE) + " (" + std::to_string(sectors) + " sectors)";
}

// One line of --check, or of a refusal.
struct Budget {
    int32_t picture;
    // For a picture member this is the size of its own block; for a sprite it is where all the
    // sprite blocks end together.
    int64_t needs;
    int64_t holds;
    std::string what_holds;  // "its member holds 24,576 (12 sectors)"
    bool changed;
    // A block that fills its room exactly still fits.
    bool over() const { return needs > holds; }
};

// 25,000 bytes needed against 24,576 held gives "424 over"; 24,000 needed gives "576 to spare".
std::string budget_line(const Budget& budget, const std::string& path) {
    if (budget.over())
        return path + " needs " + with_thousands(budget.needs) + " bytes; " + budget.what_holds + ": " +
               with_thousands(budget.needs - budget.holds) + " over";
    return path + (budget.changed ? "" : " (as on the disc)") + " takes " + with_thousands(budget.needs) + " bytes; " +
           budget.what_holds + ": " + with_thousands(budget.holds - budget.needs) + " to spare";
}

struct NewArchives {
    Archives archives;
    std::vector<Budget> budgets;  // of the given pictures, in order
};

NewArchives build_archives(const Archives& old, const std::vector<Bytes>& wanted,
                           const std::map<int32_t, GivenPicture>& given, int jobs) {
    // Begins as a copy of the old archives, so a member kept verbatim needs no further work.
    NewArchives made{old, {}};
    // Each thread's image buffer, all made before the first member.
    std::vector<DecodeArea> areas(static_cast<size_t>(std::max(jobs, 1)));
    for (DecodeArea& area : areas)
        if (!area.allocate()) throw std::bad_alloc();
    // The members of both picture archives planned side by side, in one pool.
    const Bytes zeros(PICTURE_BYTES, 0);
    const std::vector<size_t> event_starts = member_starts(EVENT_ARCHIVE), fight_starts = member_starts(FIGHT_ARCHIVE);
    // Turns a picture number into its archive, its number within that archive and the table of
    // starts, so both archives can share one pool.
    auto member_of = [&](int32_t picture) {
        const bool event = picture < FIRST_FIGHT;
        return std::tuple{event ? &EVENT_ARCHIVE : &FIGHT_ARCHIVE, event ? picture : picture - FIRST_FIGHT,
                          event ? &event_starts : &fight_starts};
    };
    // Sized in advance so that each thread fills its own elements and needs no lock.
    std::vector<BlockPlan> plans(FIRST_SPRITE);
    // Members can be planned in any order because the image before each is taken from `wanted`,
    // not from a decoding of its predecessor. The first fight picture follows the last event
    // picture in the same way.
    on_threads(jobs, FIRST_SPRITE, [&](int32_t picture, int thread) {
        const auto [archive, i, starts] = member_of(picture);
        // The image before this member, once the run has decoded the new members before it.
        const Bytes& carried = picture == 0 ? zeros : wanted[static_cast<size_t>(picture - 1)];
        plans[static_cast<size_t>(picture)] =
            plan_block(member_bytes(old.of(*archive), (*starts)[static_cast<size_t>(i)], archive->sectors[i]), 0, carried,
                       wanted[static_cast<size_t>(picture)], archive->sectors[i] * SECTOR_SIZE,
                       areas[static_cast<size_t>(thread)]);
    });
    // Done on one thread in picture order, which also puts the budgets in that order.
    for (int32_t picture = 0; picture < FIRST_SPRITE; ++picture) {
        const auto [archive, i, starts] = member_of(picture);
        const BlockPlan& plan = plans[static_cast<size_t>(picture)];
        const int32_t room = archive->sectors[i] * SECTOR_SIZE;
        if (given.count(picture))
            made.budgets.push_back({picture, plan.verbatim ? plan.old_end : static_cast<int64_t>(plan.block.size()), room,
                                    "its member holds " + member_room(archive->sectors[i]), !plan.verbatim});
        // A block that is too long must not run into the next member. It is left out here, and
        // pack_disc refuses the run if its budget is over.
        if (plan.verbatim || static_cast<int32_t>(plan.block.size()) > room) continue;
        Bytes& out = archive == &EVENT_ARCHIVE ? made.archives.event : made.archives.fight;
        const size_t start = (*starts)[static_cast<size_t>(i)];
        // An archive may end before its last member's sectors do, so it grows when the new block
        // needs it. Nothing is shortened, and old bytes after a shorter block remain.
        if (out.size() < start + plan.block.size()) out.resize(start + plan.block.size(), 0);
        std::copy(plan.block.begin(), plan.block.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
    }

    // SD.BIN: its blocks in order, each decoded onto the image that the
    // blocks before leave, and placed after the one before.
    DecodeArea& area = areas.front();
    // The sprite blocks are decoded onto what the last fight picture leaves, as shown_pictures
    // does with its single buffer.
    Bytes state = wanted[FIRST_SPRITE - 1];
    state.resize(PICTURE_BYTES, 0);
    const std::span<const uint8_t> read = sprite_bytes_read(old.sprite);
    std::vector<BlockPlan> sprite_plans;
    int32_t old_start = 0;
    std::vector<int32_t> old_starts;
    for (int32_t block = 0; block < SPRITE_BLOCKS; ++block) {
        const int32_t first = FIRST_SPRITE + first_sprite_of(block);
        const int32_t count = sprites_of_block(block);
        // The block's decoded layout: its palette, then its sprites.
        Bytes layout(static_cast<size_t>(SPRITE_PALETTE_BYTES + count * SPRITE_BYTES));
        // Any sprite of the block would do for the palette, since wanted_pictures gives them all
        // the same one.
        std::copy_n(wanted[static_cast<size_t>(first)].begin(), SPRITE_PALETTE_BYTES, layout.begin());
        for (int32_t j = 0; j < count; ++j)
            std::copy_n(wanted[static_cast<size_t>(first + j)].begin() + SPRITE_PALETTE_BYTES, SPRITE_BYTES,
                        layout.begin() + SPRITE_PALETTE_BYTES + j * SPRITE_BYTES);
        // The blocks share the archive, so a single one is held only to the whole size here; their
        // sum is checked after the loop.
        BlockPlan plan = plan_block(read, old_start, state, layout, SPRITE_ARCHIVE_BYTES, area);
        old_starts.push_back(old_start);
        // Follows the old block's end even if the block is replaced, because the next one is still
        // read from the old archive.
        old_start = next_block_start(plan.old_end);
        // The image after the block, as the run leaves it for the next one.
        std::copy(state.begin(), state.end(), area.data());
        // The block that will be stored is decoded over the state before it, so later blocks are
        // planned against what it really leaves, bytes past its sprites included.
        if (plan.verbatim)
            lzss_decode(read, old_starts.back(), area.image.span());
        else
            lzss_decode(plan.block, 0, area.image.span());
        std::copy_n(area.data(), PICTURE_BYTES, state.begin());
        // The same move of the last sprite to the first place as in shown_pictures; the two must
        // agree or the next block would be planned over a wrong image.
        std::memmove(state.data() + SPRITE_PALETTE_BYTES, state.data() + SPRITE_PALETTE_BYTES + (count - 1) * SPRITE_BYTES,
                     SPRITE_BYTES);
        sprite_plans.push_back(std::move(plan));
    }
    // An old block counts only up to the end of its tokens, without the fill to the next sector.
    auto size_of = [&](int32_t block) {
        const BlockPlan& plan = sprite_plans[static_cast<size_t>(block)];
        return plan.verbatim ? plan.old_end - old_starts[static_cast<size_t>(block)]
                             : static_cast<int32_t>(plan.block.size());
    };
    // The last end is not rounded up: blocks of 3,000 and 1,000 bytes start at 0 and 4,096 and end
    // at 5,096.
    auto blocks_end = [&] {
        int32_t start = 0, end = 0;
        for (int32_t block = 0; block < SPRITE_BLOCKS; ++block) {
            end = start + size_of(block);
            start = next_block_start(end);
        }
        return end;
    };
    if (blocks_end() > SPRITE_ARCHIVE_BYTES) {
        // The old tokens do not leave room: the optimal parse of every changed block whole.
        for (BlockPlan& plan : sprite_plans) {
            if (plan.verbatim) continue;
            // Encodes the same decoded bytes, so the states that later blocks were planned against
            // remain valid.
            Bytes whole = lzss_encode_block(plan.data);
            if (whole.size() < plan.block.size()) plan.block = std::move(whole);
        }
    }
    // Worked out again because the sizes may just have shrunk. If it is still too large, the old
    // sprite bytes stay in place and the budgets below report it.
    const int32_t end = blocks_end();
    Bytes& out = made.archives.sprite;
    if (end <= SPRITE_ARCHIVE_BYTES) {
        int32_t start = 0;
        for (int32_t block = 0; block < SPRITE_BLOCKS; ++block) {
            const BlockPlan& plan = sprite_plans[static_cast<size_t>(block)];
            const int32_t size = size_of(block);
            if (out.size() < static_cast<size_t>(start + size)) out.resize(static_cast<size_t>(start + size), 0);
            // Copied from the old archive and not from `out`, where a longer block before it may
            // already have overwritten the old place.
            if (plan.verbatim)
                std::copy_n(old.sprite.begin() + old_starts[static_cast<size_t>(block)], size, out.begin() + start);
            else
                std::copy(plan.block.begin(), plan.block.end(), out.begin() + start);
            start = next_block_start(start + size);
        }
    }
    // Since the blocks move together, each given sprite is charged with the common end: either
    // they all fit or they are all over.
    for (int32_t block = 0; block < SPRITE_BLOCKS; ++block) {
        const int32_t first = FIRST_SPRITE + first_sprite_of(block);
        for (int32_t picture = first; picture < first + sprites_of_block(block); ++picture)
            if (given.count(picture))
                made.budgets.push_back({picture, end, SPRITE_ARCHIVE_BYTES,
                                        "the sprite blocks of SD.BIN end there; the run reads " +
                                            with_thousands(SPRITE_ARCHIVE_BYTES),
                                        !sprite_plans[static_cast<size_t>(block)].verbatim});
    }
    return made;
}

// Writes the three archives into `folder` whole, each put in place only once
// all three are written.
PackResult write_archives(const Archives& archives, const std::string& folder_path) {
    if (!folder_path.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder_path, error);
        if (error)
            return PackFailure{std::filesystem::absolute(folder_path).string() + ": cannot be made (" + error.message() +
                               ")"};
    }
    auto folder = OutputFolder::open(folder_path);
    if (!folder) {
        return PackFailure{folder.error().folder + ": the archives cannot be written there (" + folder.error().words + ")"};
    }
    // Names and contents pair by position, so this array must keep the order of ARCHIVE_NAMES.
    PendingFile files[3];
    const Bytes* contents[3] = {&archives.event, &archives.fight, &archives.sprite};
    for (int i = 0; i < 3; ++i)
        if (Result failed = (*folder)->write(files[i], ARCHIVE_NAMES[i], *contents[i]))
            return PackFailure{(*folder)->full_path(ARCHIVE_NAMES[i]) + ": cannot be written" +
                               (failed->reason.empty() ? "" : " (" + failed->reason + ")")};
    for (int i = 0; i < 3; ++i)
        if (Result failed = (*folder)->commit(files[i], ARCHIVE_NAMES[i]))
            return PackFailure{(*folder)->full_path(ARCHIVE_NAMES[i]) + ": cannot be put in place" +
                               (failed->reason.empty() ? "" : " (" + failed->reason + ")")};
    return {};
}

}  // namespace


PackResult pack_disc(const PackOptions& options, const PackReport& report) {
    ImagePlanPointer image;
    // Planned first, so that an image that cannot be patched is refused before the archives are
    // read and encoded. A check writes nothing and needs no plan.
    if (!options.image.empty() && !options.check) {
        ImagePlanOutcome planned = plan_image_patch(options.disc, options.image, ARCHIVE_NAMES, 3);
        if (!planned) return PackFailure{planned.error()};
        image = std::move(*planned);
    }
    DiscOutcome opened = open_disc(options.disc, options.disc_settings, ARCHIVE_NAMES);
    if (!opened) {
        const Failure failure = disc_failure(opened.error(), EVENT_ARCHIVE.name);
        return PackFailure{failure.subject + ": the disc cannot be read" +
                           (failure.reason.empty() ? "" : " (" + failure.reason + ")")};
    }
    Disc& disc = **opened;
    if (const std::string notice = disc.notice(); !notice.empty()) report.notice(notice);
    Archives old;
    // In the order of ARCHIVE_NAMES, which the loop below walks alongside.
    Bytes* into[] = {&old.event, &old.fight, &old.sprite};
    for (int i = 0; i < 3; ++i) {
        Outcome<Bytes, std::string> bytes = read_archive(disc, ARCHIVE_NAMES[i]);
        if (!bytes) return PackFailure{bytes.error()};
        *into[i] = std::move(*bytes);
    }
    Outcome<std::vector<Bytes>, std::string> shown = shown_pictures(old);
    if (!shown) return PackFailure{disc.full_path_of(EVENT_ARCHIVE.name) + ": " + shown.error()};

    Outcome<std::map<int32_t, GivenPicture>, std::string> given = read_given(options.pictures, report);
    if (!given) return PackFailure{given.error()};
    Outcome<std::vector<Bytes>, std::string> wanted = wanted_pictures(*shown, *given, options.nearest, report);
    if (!wanted) return PackFailure{wanted.error()};

    const NewArchives made = build_archives(old, *wanted, *given, options.jobs);
    if (options.check) {
        bool over = false;
        // The loop goes on after the first picture that does not fit, so that the check lists them
        // all.
        for (const Budget& budget : made.budgets) {
            report.line(budget_line(budget, given->at(budget.picture).path.string()));
            over = over || budget.over();
        }
        if (over) return PackFailure{"pictures do not fit; nothing written"};
        return {};
    }
    // These pointers refer into `made`, which is constant and outlives them.
    std::vector<const Budget*> over;
    for (const Budget& budget : made.budgets)
        if (budget.over()) over.push_back(&budget);
    if (!over.empty()) {
        std::string line = budget_line(*over.front(), given->at(over.front()->picture).path.string());
        if (over.size() > 1) line += " (and " + std::to_string(over.size() - 1) + " more pictures over; --check lists them)";
        return PackFailure{line + "; nothing written"};
    }

    // The new archives read back as a run reads them, every picture as asked.
    Outcome<std::vector<Bytes>, std::string> back = shown_pictures(made.archives);
    if (!back) return PackFailure{"the new archives cannot be read back (" + back.error() + "), a fault of kadrix-pack; nothing written"};
    for (int32_t picture = 0; picture < PICTURE_COUNT; ++picture)
        if ((*back)[static_cast<size_t>(picture)] != (*wanted)[static_cast<size_t>(picture)])
            return PackFailure{"the new archives do not give " + picture_name(picture) +
                               " back as asked, a fault of kadrix-pack; nothing written"};

    int32_t changed = 0;
    // Counts budgets, so a given sprite counts as changed when its block was encoded anew, even if
    // its own file asks for nothing new.
    for (const Budget& budget : made.budgets) changed += budget.changed;
    const std::string tally = std::to_string(given->size()) + " pictures given, " + std::to_string(changed) + " changed; ";
    if (image) {
        // This path needs archives of unchanged size; if one grew while being built,
        // write_patched_image refuses it.
        if (std::string failed = write_patched_image(*image, {&old.event, &old.fight, &old.sprite},
                                                     {&made.archives.event, &made.archives.fight, &made.archives.sprite});
            !failed.empty())
            return PackFailure{failed};
        report.line(tally + patched_files(*image) + " written");
        return {};
    }
    // A PackResult is true when it carries a failure; the empty one returned at the end means
    // success.
    if (PackResult failed = write_archives(made.archives, options.output_folder)) return failed;
    report.line(tally + "EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN written");
    return {};
}
