/*
 * Draws and encodes the sample pictures, packs them into three sector-aligned archives and wraps
 * those in an ISO image. The encoded blocks sit in one list, event pictures first, then fight
 * pictures, then sprite blocks, and the archive builders find their share by its first index. As a
 * block is placed, its size and token counts are measured, checked against its member and added to
 * a shared list of figures. The archives must be on disk before the image is built from their
 * folder, which is left to an outside program.
 */
#include "sample_disc.h"

#include <cstdint>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "disc_layout.h"
#include "lzss/lzss.h"
#include "lzss_encoder.h"

namespace {

constexpr size_t SECTOR = 2048;
// 50 sectors of 2048 bytes, so padding to a sector boundary can reach this limit but not pass it.
constexpr size_t SPRITE_AREA = 102400;

// Slack is filled with non-zero bytes, so that reading it as data would show.
void fill_junk(std::vector<uint8_t>& archive, size_t end) {
    while (archive.size() < end) archive.push_back(static_cast<uint8_t>(archive.size() * 131 % 251 + 1));
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}

// Encodes every card of the disc, spread over all cores: event pictures,
// fight pictures, then sprite blocks.
std::vector<std::vector<uint8_t>> encode_cards(CardStyle style) {
    // Sized before the threads start: workers assign to existing elements, so the vector does not
    // reallocate under them.
    std::vector<std::vector<uint8_t>> blocks(DISC_EVENT_MEMBERS + DISC_FIGHT_MEMBERS + SPRITE_BLOCK_COUNT);
    // Turns an index into the whole list into a number within its kind by subtracting the counts
    // of the kinds before it. The order of the tests must match the order in which the archives
    // take their blocks.
    const auto encode = [style](size_t card) {
        if (card < DISC_EVENT_MEMBERS) return lzss_encode(draw_picture(Archive::event, static_cast<int>(card), style));
        card -= DISC_EVENT_MEMBERS;
        if (card < DISC_FIGHT_MEMBERS) return lzss_encode(draw_picture(Archive::fight, static_cast<int>(card), style));
        return lzss_encode(draw_sprite_block(static_cast<int>(card - DISC_FIGHT_MEMBERS), style));
    };
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        // The atomic increment gives an index to one thread alone, so no two workers write the
        // same element and no lock is needed. Cards go out one at a time, which evens out the load
        // when some take longer to encode.
        for (size_t card = next++; card < blocks.size(); card = next++) blocks[card] = encode(card);
    };
    // hardware_concurrency may return 0 when the count is unknown; at least one worker is needed
    // or the blocks would stay empty.
    std::vector<std::thread> threads(std::max(1u, std::thread::hardware_concurrency()));
    for (std::thread& thread : threads) thread = std::thread(worker);
    for (std::thread& thread : threads) thread.join();
    return blocks;
}

// Realistic blocks end inside the last sector of their member, as on a real disc.
void check_fill(const BlockFigures& figures, CardStyle style, const std::string& what) {
    const bool fits = figures.bytes <= figures.member;
    // For a member of 3 sectors (6144 bytes), a realistic block must have 4097 to 6144 bytes; 4096
    // would leave the last sector unused.
    const bool fills = figures.bytes > figures.member - static_cast<int64_t>(SECTOR);
    if (fits && (fills || style != CardStyle::realistic)) return;  // only realistic cards are fitted
    throw std::runtime_error(what + ": block of " + std::to_string(figures.bytes) + " bytes " +
                             (fits ? "does not reach the last sector of its " : "does not fit its ") +
                             std::to_string(figures.member / static_cast<int64_t>(SECTOR)) + " sectors");
}

std::vector<uint8_t> picture_archive(const std::vector<std::vector<uint8_t>>& blocks, size_t first, const uint8_t* sectors,
                                     int count, const char* name, CardStyle style, std::vector<BlockFigures>& figures) {
    std::vector<uint8_t> archive;
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t>& block = blocks[first + static_cast<size_t>(i)];
        BlockFigures block_fill = block_figures(block);
        block_fill.member = static_cast<int64_t>(sectors[i] * SECTOR);
        check_fill(block_fill, style, std::string(name) + " member " + std::to_string(i));
        figures.push_back(block_fill);
        // Taken before the block is appended, so that it marks the member's end whatever the
        // block's length. check_fill has already refused a longer block, which would have pushed
        // later members off their sectors.
        const size_t end = archive.size() + sectors[i] * SECTOR;
        archive.insert(archive.end(), block.begin(), block.end());
        fill_junk(archive, end);
    }
    fill_junk(archive, archive.size() + SECTOR);  // beyond the last member: never read
    return archive;
}

// Blocks follow one another at the next sector boundary after the previous block's real end, not
// at the end of its fitted sectors. For realistic cards the two agree, since check_fill demands
// it; a shorter block of another style moves the following ones forward.
std::vector<uint8_t> sprite_archive(const std::vector<std::vector<uint8_t>>& blocks, size_t first, CardStyle style,
                                    std::vector<BlockFigures>& figures) {
    std::vector<uint8_t> archive;
    for (int block = 0; block < SPRITE_BLOCK_COUNT; ++block) {
        const std::vector<uint8_t>& encoded = blocks[first + static_cast<size_t>(block)];
        BlockFigures block_fill = block_figures(encoded);
        block_fill.member = sprite_block_sectors(block) * static_cast<int64_t>(SECTOR);
        check_fill(block_fill, style, "SD.BIN block " + std::to_string(block));
        figures.push_back(block_fill);
        archive.insert(archive.end(), encoded.begin(), encoded.end());
        if (archive.size() > SPRITE_AREA)
            throw std::runtime_error("SD.BIN block " + std::to_string(block) + " ends past byte 102400");
        // Rounds up to a whole sector: 5000 bytes grow to 6144, while 4096 stay as they are.
        fill_junk(archive, (archive.size() + SECTOR - 1) / SECTOR * SECTOR);
    }
    fill_junk(archive, SPRITE_AREA + SECTOR);  // beyond the area that is read
    return archive;
}


}  // namespace

void build_iso(const std::string& folder, const std::string& iso, bool rock_ridge_joliet) {
    std::vector<std::string> args = {"xorriso", "-as", "mkisofs", "-quiet", "-V", "KADRIX_SAMPLE", "-o", iso};
    if (rock_ridge_joliet) args.insert(args.end(), {"-R", "-J"});
    args.push_back("-graft-points");
    for (std::string name : {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"}) {
        // Built before the name is lowered, because the file in the folder keeps its upper-case
        // name; just the name inside the image changes.
        const std::string path = folder + "/" + name;
        if (rock_ridge_joliet)
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A graft point reads name in the image, then source path. An archive that cannot be
        // opened is left out, so a folder with fewer files still gives an image.
        if (std::ifstream(path)) args.push_back(name + "=" + path);
    }
    run_tool(args);
}

// Walks the LZSS tokens without decoding them, adding up the output length they stand for until it
// reaches the decoded length or the block runs out. With no readable length the decoded figure is
// 0 and nothing is counted.
BlockFigures block_figures(const std::vector<uint8_t>& block) {
    BlockFigures figures;
    figures.bytes = static_cast<int64_t>(block.size());
    figures.decoded = lzss_decoded_length(block, 0).value_or(0);
    int64_t count = 0;
    // The tokens start after the 4-byte length field.
    size_t pos = 4;
    while (count < figures.decoded && pos < block.size()) {
        const uint8_t flags = block[pos++];
        for (int bit = 0; bit < 8 && count < figures.decoded && pos < block.size(); ++bit) {
            // Flag bits are used from the lowest up: 1 is a literal byte, 0 a two-byte reference.
            if (flags >> bit & 1) {
                ++figures.literals;
                ++count;
                ++pos;
                continue;
            }
            if (pos + 2 > block.size()) break;
            const int position = block[pos] | (block[pos + 1] & 0xF0) << 4;
            const int n = (block[pos + 1] & 0x0F) + 3;
            // Turns a position in the 4096-byte window, whose writing starts at 4078, into a
            // distance back of 1 to 4096. After 10 bytes of output the next goes to 4088, so
            // position 4087 gives 1 and position 4088 itself gives 4096.
            const int64_t distance = ((4078 + count - position - 1) & 4095) + 1;
            ++figures.references;
            // A copy longer than its distance reads bytes it has just written: length 3 at
            // distance 1 repeats one byte three times.
            if (distance < n) ++figures.overlapping;
            count += n;
            pos += 2;
        }
    }
    return figures;
}

std::vector<BlockFigures> build_sample_disc(const std::string& folder, CardStyle style) {
    const std::vector<std::vector<uint8_t>> blocks = encode_cards(style);
    std::vector<BlockFigures> figures;
    const std::vector<uint8_t> event =
        picture_archive(blocks, 0, DISC_EVENT_SECTORS, DISC_EVENT_MEMBERS, "EVEGRAPH.BIN", style, figures);
    const std::vector<uint8_t> fight =
        picture_archive(blocks, DISC_EVENT_MEMBERS, DISC_FIGHT_SECTORS, DISC_FIGHT_MEMBERS, "FGTGRAPH.BIN", style,
                        figures);
    const std::vector<uint8_t> sprites = sprite_archive(blocks, DISC_EVENT_MEMBERS + DISC_FIGHT_MEMBERS, style, figures);
    // Writing starts once the three archives are built and checked, so a block that does not fit
    // throws before a file is touched.
    write_file(folder + "/EVEGRAPH.BIN", event);
    write_file(folder + "/FGTGRAPH.BIN", fight);
    write_file(folder + "/SD.BIN", sprites);
    return figures;
}

void run_tool(std::vector<std::string> args) {
    std::vector<char*> argv;
    // These pointers lead into the strings of args, taken by value so that they are writable; args
    // must stay unchanged until the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;  // its banner and notes are of no use here
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status = 0;
    const bool started = posix_spawnp(&child, argv[0], &quiet, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&quiet);
    // The order matters: the child is waited for only if it started, and its status is read only
    // after the wait succeeded. Death by a signal counts as failure too.
    if (!started || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed (is it installed?)");
}
