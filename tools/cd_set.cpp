/*
 * Writes the parts of a multi-track CD image and has chdman turn them into a CHD or back. The cue
 * sheet is put together from names alone, without opening the tracks, so the track files have to
 * be written separately before create_chd reads them through it.
 */
#include "cd_set.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "disc/track/cd_ecc.h"
#include "sample_disc.h"

void write_audio_track(const std::string& path, uint32_t pregap, uint32_t frames, AudioKind kind, uint32_t seed) {
    constexpr uint32_t SAMPLES_PER_FRAME = CD_FRAME_BYTES / 4;
    // The buffer starts as zeros, which is the silence of the pregap; samples are written from
    // `out` on, just behind it.
    std::vector<char> data(size_t(pregap + frames) * CD_FRAME_BYTES, 0);
    std::mt19937 random(seed);
    char* out = data.data() + size_t(pregap) * CD_FRAME_BYTES;
    for (uint32_t i = 0; i < frames * SAMPLES_PER_FRAME; ++i)
        for (int channel = 0; channel < 2; ++channel) {
            // The tone is a sine of up to 3000 with noise from -20 to 20 added, so it stays within
            // 3020 and fits 16 bits. The channel number shifts the phase, which makes left and
            // right differ.
            const auto sample =
                kind == AudioKind::noise
                    ? static_cast<uint16_t>(random())
                    : static_cast<uint16_t>(static_cast<int>(3000 * std::sin(i * 0.05 + channel)) +
                                            static_cast<int>(random() % 41) - 20);
            *out++ = static_cast<char>(sample & 0xFF);
            *out++ = static_cast<char>(sample >> 8);
        }
    std::ofstream file(path, std::ios::binary);
    if (!file.write(data.data(), static_cast<std::streamsize>(data.size()))) throw std::runtime_error("cannot write " + path);
}

void write_multi_track_cue(const std::string& cue, const std::string& data_bin, RawMode mode,
                           const std::string& audio1_bin, const std::string& audio2_bin) {
    std::ostringstream sheet;
    sheet << "FILE \"" << data_bin << "\" BINARY\n  TRACK 01 " << (mode == RawMode::mode1 ? "MODE1/2352" : "MODE2/2352")
          << "\n    INDEX 01 00:00:00\n";
    int track = 2;
    // INDEX 01 at two seconds is frame 150, at 75 frames a second, so the audio files must have
    // been written with a pregap of 150. The literal 0 before the number holds for tracks 2 and 3.
    for (const std::string& audio : {audio1_bin, audio2_bin})
        sheet << "FILE \"" << audio << "\" BINARY\n  TRACK 0" << track++
              << " AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
    std::ofstream file(cue);
    if (!(file << sheet.str())) throw std::runtime_error("cannot write " + cue);
}

// Searches PATH without starting chdman; an unset PATH gives false.
bool have_chdman() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((folder + "/chdman").c_str(), X_OK) == 0) return true;
    return false;
}

void create_chd(const std::string& cue, const std::string& chd, const std::vector<std::string>& options) {
    // -f lets chdman replace an output file that already exists.
    std::vector<std::string> args = {"chdman", "createcd", "-f", "-i", cue, "-o", chd};
    args.insert(args.end(), options.begin(), options.end());
    run_tool(args);
}

void extract_chd(const std::string& chd, const std::string& cue, const std::string& bin) {
    run_tool({"chdman", "extractcd", "-f", "-i", chd, "-o", cue, "-ob", bin});
}
