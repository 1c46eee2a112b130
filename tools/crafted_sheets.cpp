/*
 * Builds each set in three steps: set_folder makes a folder with a link to the real image, a
 * generator produces the descriptor or sheet in memory, and write_bytes puts it beside the link.
 * The Alcohol sets edit a copy of an existing descriptor, while the .toc and cue texts are built
 * from nothing. The generators touch no files and can be called alone. write_crafted_sets ties
 * them together and records for each set whether a reader should accept it.
 */
#include "crafted_sheets.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// The first two offsets count from the start of the descriptor, those of SESSION_BLOCK_COUNT,
// SESSION_TOC_POINTS and SESSION_TRACK_BLOCKS from the start of a session entry, and TRACK_POINT
// from the start of a track entry.
constexpr size_t SESSION_COUNT = 0x14, SESSION_OFFSET = 0x50, SESSION_SIZE = 24;
constexpr size_t SESSION_BLOCK_COUNT = 10, SESSION_TOC_POINTS = 11, SESSION_TRACK_BLOCKS = 20;
constexpr size_t TRACK_SIZE = 80, TRACK_POINT = 4;
constexpr uint64_t RAW_FRAME = 2352;

// Goes from the highest byte down, so bytes 34 12 (hex) give 0x1234. An offset past the end throws
// std::out_of_range.
uint64_t get_le(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) value = value << 8 | bytes.at(at + i);
    return value;
}

void put_le(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A folder of its own for a set, with a link to `target` named `link`.
std::string set_folder(const std::string& folder, const std::string& name, const std::string& target,
                       const std::string& link) {
    const std::string dir = folder + "/" + name;
    fs::create_directories(dir);
    // create_symlink fails on an existing name, so a link left by an earlier run goes first;
    // remove takes the link, not its target. The target is made absolute because a relative one
    // would be resolved from the link's own folder.
    fs::remove(dir + "/" + link);
    fs::create_symlink(fs::absolute(target), dir + "/" + link);
    return dir;
}

}  // namespace

// Only appends to the copy and patches the header, so offsets stored in the original bytes, and in
// entries copied from them, still hold. `entries` must fit the one-byte block count (at most 255)
// and `sessions` the two-byte count (at most 65535).
std::vector<uint8_t> alcohol_shared_block(const std::vector<uint8_t>& mds, uint32_t sessions, uint32_t entries) {
    std::vector<uint8_t> out = mds;
    const size_t session = get_le(mds, SESSION_OFFSET, 4);
    std::vector<uint8_t> entry(mds.begin() + static_cast<long>(session), mds.begin() + static_cast<long>(session + SESSION_SIZE));
    if (entries > 0) {
        // Copies of the data track's entry (point 1), all in one block.
        const size_t blocks = get_le(mds, session + SESSION_TRACK_BLOCKS, 4);
        // Blocks for TOC points can precede the tracks, so this steps over them to point 1. A
        // descriptor without one ends in std::out_of_range once the search leaves the data.
        size_t data = blocks;
        while (mds.at(data + TRACK_POINT) != 1) data += TRACK_SIZE;
        const size_t shared = out.size();
        for (uint32_t i = 0; i < entries; ++i)
            out.insert(out.end(), mds.begin() + static_cast<long>(data), mds.begin() + static_cast<long>(data + TRACK_SIZE));
        // Point numbers run from 1 to 99 and start over: with 255 entries, entry 98 gets 99 and
        // entry 99 gets 1 again.
        for (uint32_t i = 0; i < entries; ++i) out[shared + i * TRACK_SIZE + TRACK_POINT] = static_cast<uint8_t>(1 + i % 99);
        entry[SESSION_BLOCK_COUNT] = static_cast<uint8_t>(entries);
        // The new block holds tracks alone, so the count of TOC points copied from the original
        // session must go to zero.
        entry[SESSION_TOC_POINTS] = 0;
        put_le(entry, SESSION_TRACK_BLOCKS, shared, 4);
    }
    // The session table goes at the very end, and the header is pointed to it; the old table stays
    // in place, no longer referred to.
    const size_t table = out.size();
    for (uint32_t i = 0; i < sessions; ++i) out.insert(out.end(), entry.begin(), entry.end());
    put_le(out, SESSION_COUNT, sessions, 2);
    put_le(out, SESSION_OFFSET, table, 4);
    return out;
}

// Offsets are in bytes and each length is one frame: with two files, frame 2 takes the first file
// again at #4704. `files` must not be empty, as the frame number is reduced modulo its size.
std::string toc_of_frame_parts(const std::vector<std::string>& files, uint64_t frames) {
    std::string toc = "CD_ROM\n\nTRACK MODE1_RAW\n";
    for (uint64_t frame = 0; frame < frames; ++frame)
        toc += "DATAFILE \"" + files[frame % files.size()] + "\" #" + std::to_string(frame * RAW_FRAME) + " 00:00:01\n";
    return toc;
}

std::string cue_of_repeated_file(const std::string& file, uint32_t tracks) {
    std::string cue;
    for (uint32_t track = 1; track <= tracks; ++track) {
        // Two digits and a terminating zero, so track 7 becomes "07"; this holds for up to 99
        // tracks.
        char number[3] = {static_cast<char>('0' + track / 10), static_cast<char>('0' + track % 10), 0};
        cue += "FILE \"" + file + "\" BINARY\n  TRACK " + number + (track == 1 ? " MODE1/2352\n" : " AUDIO\n") +
               "    INDEX 01 00:00:00\n";
    }
    return cue;
}

std::vector<CraftedSet> write_crafted_sets(const std::string& mds, const std::string& raw_mode1,
                                           const std::string& folder) {
    const std::vector<uint8_t> descriptor = read_bytes(mds);
    const fs::path mds_path(mds);
    const std::string mdf = mds_path.stem().string() + ".mdf";
    const std::string mdf_target = (mds_path.parent_path() / mdf).string();
    std::vector<CraftedSet> sets;
    // The descriptor keeps its file name and the link takes the same stem with .mdf, since a data
    // file given as "*.mdf" is found by the descriptor's own name.
    const auto alcohol = [&](const std::string& name, uint32_t sessions, uint32_t entries, bool readable) {
        const std::string dir = set_folder(folder, name, mdf_target, mdf);
        const std::vector<uint8_t> bytes = alcohol_shared_block(descriptor, sessions, entries);
        const std::string entry = dir + "/" + mds_path.filename().string();
        write_bytes(entry, bytes.data(), bytes.size());
        sets.push_back({name, entry, readable});
    };
    // 99 and 100 sessions stand on either side of the accepted limit. The 42000 set takes about 1
    // MB of session entries, yet following each session's 255 tracks would mean 10,710,000 visits.
    alcohol("alcohol-99-sessions", 99, 0, true);
    alcohol("alcohol-100-sessions", 100, 0, false);
    alcohol("alcohol-42000-sessions", 42000, 255, false);
    alcohol("alcohol-255-tracks", 1, 255, false);

    const std::string image = fs::path(raw_mode1).filename().string();
    const uint64_t frames = fs::file_size(raw_mode1) / RAW_FRAME;
    const auto toc = [&](const std::string& name, const std::vector<std::string>& names) {
        const std::string dir = set_folder(folder, name, raw_mode1, image);
        // Starts at 1 because set_folder has already linked `image`, which must therefore be the
        // first name.
        for (size_t i = 1; i < names.size(); ++i) {
            fs::remove(dir + "/" + names[i]);
            fs::create_symlink(fs::absolute(raw_mode1), dir + "/" + names[i]);
        }
        const std::string text = toc_of_frame_parts(names, frames);
        write_bytes(dir + "/Game.toc", text.data(), text.size());
        sets.push_back({name, dir + "/Game.toc", true});
    };
    toc("toc-frame-parts", {image});
    toc("toc-frame-parts-two-names", {image, "Game (link).bin"});

    const std::string dir = set_folder(folder, "cue-99-files", raw_mode1, image);
    const std::string cue = cue_of_repeated_file(image, 99);
    write_bytes(dir + "/Game.cue", cue.data(), cue.size());
    sets.push_back({"cue-99-files", dir + "/Game.cue", true});
    return sets;
}
