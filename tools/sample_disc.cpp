#include "sample_disc.h"

#include <cstdint>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "driver/sector_tables.h"
#include "lzss_encoder.h"
#include "testcard.h"

namespace {

constexpr size_t SECTOR = 2048;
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

std::vector<uint8_t> picture_archive(Archive kind, const uint8_t* sectors, int count, const char* name) {
    std::vector<uint8_t> archive;
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> block = lzss_encode(draw_picture(kind, i));
        const size_t member = sectors[i] * SECTOR;
        if (block.size() > member)
            throw std::runtime_error(std::string(name) + " member " + std::to_string(i) + " needs " +
                                     std::to_string(block.size()) + " bytes but has " + std::to_string(member));
        const size_t end = archive.size() + member;
        archive.insert(archive.end(), block.begin(), block.end());
        fill_junk(archive, end);
    }
    fill_junk(archive, archive.size() + SECTOR);  // beyond the last member: never read
    return archive;
}

std::vector<uint8_t> sprite_archive() {
    std::vector<uint8_t> archive;
    for (int block = 0; block < SPRITE_BLOCK_COUNT; ++block) {
        const std::vector<uint8_t> encoded = lzss_encode(draw_sprite_block(block));
        archive.insert(archive.end(), encoded.begin(), encoded.end());
        if (archive.size() > SPRITE_AREA)
            throw std::runtime_error("SD.BIN block " + std::to_string(block) + " ends past byte 102400");
        fill_junk(archive, (archive.size() + SECTOR - 1) / SECTOR * SECTOR);
    }
    fill_junk(archive, SPRITE_AREA + SECTOR);  // beyond the area that is read
    return archive;
}

// Runs a program found on PATH and waits for it; throws unless it ends with status 0.
void run_tool(std::vector<std::string> args) {
    std::vector<char*> argv;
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
    if (!started || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed (is it installed?)");
}

}  // namespace

void build_iso(const std::string& folder, const std::string& iso, bool rock_ridge_joliet) {
    std::vector<std::string> args = {"xorriso", "-as", "mkisofs", "-quiet", "-V", "KADRIX_SAMPLE", "-o", iso};
    if (rock_ridge_joliet) args.insert(args.end(), {"-R", "-J"});
    args.push_back("-graft-points");
    for (std::string name : {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"}) {
        const std::string path = folder + "/" + name;
        if (rock_ridge_joliet)
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (std::ifstream(path)) args.push_back(name + "=" + path);
    }
    run_tool(args);
}

void build_sample_disc(const std::string& folder) {
    write_file(folder + "/EVEGRAPH.BIN", picture_archive(Archive::event, EVENT_SECTORS, EVENT_COUNT, "EVEGRAPH.BIN"));
    write_file(folder + "/FGTGRAPH.BIN", picture_archive(Archive::fight, FIGHT_SECTORS, FIGHT_COUNT, "FGTGRAPH.BIN"));
    write_file(folder + "/SD.BIN", sprite_archive());
}
