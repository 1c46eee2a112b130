// make_full_disc ARCHIVES OUT [--small]      (make_full_disc --help prints this line)
//
// Writes a whole disc as users keep it, for the benchmark: OUT/full.cue and one
// .bin per track, as rippers write them. Track 1 is a MODE1/2352 data track
// (every frame with its EDC and parity) whose ISO 9660 file system, made by
// xorriso with its default options, holds the three archives of the folder
// ARCHIVES among some 220 MiB of other files: noise as in compressed movies
// and sound banks, and data that compresses about as well as game tables do,
// some laid out before the archives and some after. Tracks 2 to 5 are four
// 10-minute CD audio tracks, each with its 2-second pregap in its file: a few
// voices changing note, over a noise floor, so that the codecs shrink them
// about as they shrink music. Everything comes from fixed seeds and the dates
// are fixed, so that the same ARCHIVES give the same bytes each time. With
// --small the other files are 1/64 of their size and the audio tracks last
// 10 seconds: a disc of the same shape for a quick look.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "raw_image.h"
#include "sample_disc.h"

namespace {

constexpr uint32_t CD_FRAMES_PER_SECOND = 75;
constexpr uint32_t PREGAP_FRAMES = 2 * CD_FRAMES_PER_SECOND;
constexpr uint32_t SAMPLES_PER_FRAME = RAW_FRAME / 4;  // 16-bit stereo
constexpr uint32_t SAMPLE_RATE = 44100;
constexpr int AUDIO_TRACKS = 4;
constexpr const char* NAME = "full";
// The dates of the file system and of its files: xorriso takes
// SOURCE_DATE_EPOCH for its volume dates, the files' own for theirs.
constexpr const char* FIXED_EPOCH = "946684800";  // 2000-01-01 00:00:00 UTC

// splitmix64: fast, and the same numbers on every machine.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ z >> 30) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ z >> 27) * 0x94D049BB133111EBull;
        return z ^ z >> 31;
    }
};

enum class Content { noise, tables, text };

// One of the other files of the data track: its path in the file system,
// what it holds and its size at full scale.
struct OtherFile {
    const char* path;
    Content content;
    uint64_t mebibytes;
};

// xorriso lays the files' data out in the order of their paths: ADV.DAT and
// BATTLE.DAT before the archives, MOVIE/OPENING.STR between FGTGRAPH.BIN and
// SD.BIN, the rest after them.
constexpr OtherFile OTHER_FILES[] = {
    {"ADV.DAT", Content::tables, 20},      {"BATTLE.DAT", Content::noise, 40}, {"SLPS_000.00", Content::tables, 1},
    {"SYSTEM.CNF", Content::text, 0},      {"MOVIE/OPENING.STR", Content::noise, 96},
    {"SOUND/VOICE.DAT", Content::tables, 60},
};

// Bytes that general-purpose compressors shrink to about half: small values
// mostly, runs repeating the bytes just written, and now and then a full byte.
void fill_tables(Random& random, std::vector<uint8_t>& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const uint64_t r = random.next();
        if ((r & 7) == 0 && i >= 64) {  // a repeat of an earlier stretch
            const size_t distance = 1 + (r >> 8 & 63), length = std::min<size_t>(4 + (r >> 16 & 31), bytes.size() - i);
            for (size_t k = 0; k < length; ++k, ++i) bytes[i] = bytes[i - distance];
            continue;
        }
        for (int k = 0; k < 7 && i < bytes.size(); ++k, ++i) {
            const uint8_t v = static_cast<uint8_t>(r >> (8 + 8 * k));
            bytes[i] = (v & 0xC0) == 0xC0 ? v : static_cast<uint8_t>(v & 0x0F);
        }
    }
}

void fill_noise(Random& random, std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i += 8) {
        const uint64_t r = random.next();
        std::memcpy(bytes.data() + i, &r, std::min<size_t>(8, bytes.size() - i));
    }
}

void write_other_file(const std::filesystem::path& path, const OtherFile& file, uint64_t divisor, uint64_t seed) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    if (file.content == Content::text) {
        out << "BOOT = cdrom:\\SLPS_000.00;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    } else {
        Random random{seed};
        std::vector<uint8_t> chunk(1 << 20);
        for (uint64_t left = file.mebibytes * (1 << 20) / divisor; left > 0;) {
            chunk.resize(std::min<uint64_t>(left, 1 << 20));
            file.content == Content::noise ? fill_noise(random, chunk) : fill_tables(random, chunk);
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
            left -= chunk.size();
        }
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Sets a file's modification date to the fixed one, so that the file system
// records the same dates each time.
void fix_date(const std::filesystem::path& path) {
    const auto since_epoch = std::chrono::seconds(std::strtoll(FIXED_EPOCH, nullptr, 10));
    const auto system_time = std::chrono::system_clock::time_point(since_epoch);
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::from_sys(system_time));
}

// The ISO image of the other files in `staging` and the archives in `archives`.
void build_data_iso(const std::string& archives, const std::filesystem::path& staging, const std::string& iso,
                    uint64_t divisor) {
    std::vector<std::string> args = {"xorriso", "-as", "mkisofs", "-quiet", "-o", iso, "-graft-points"};
    uint64_t seed = 1;
    for (const OtherFile& file : OTHER_FILES) {
        const std::filesystem::path path = staging / file.path;
        write_other_file(path, file, divisor, seed++);
        fix_date(path);
        args.push_back(std::string(file.path) + "=" + path.string());
    }
    for (const char* name : {"MOVIE", "SOUND"}) fix_date(staging / name);
    for (const char* name : {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"}) {
        const std::string path = archives + "/" + name;
        if (!std::filesystem::is_regular_file(path)) throw std::runtime_error("no " + path);
        fix_date(path);
        args.push_back(std::string(name) + "=" + path);
    }
    setenv("SOURCE_DATE_EPOCH", FIXED_EPOCH, 1);
    run_tool(args);
}

// A sine table for the voices: a quarter of a million samples' lookups a
// second are too many for std::sin.
constexpr int SINE_BITS = 12;
const std::array<float, 1 << SINE_BITS>& sine_table() {
    static const auto table = [] {
        std::array<float, 1 << SINE_BITS> values{};
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(std::sin(2 * std::numbers::pi * static_cast<double>(i) / values.size()));
        return values;
    }();
    return table;
}

// One voice of the music: a note held for a while, fading, then another.
struct Voice {
    uint32_t phase = 0, step = 0;
    float level = 0, fade = 1;
    uint32_t left = 0;  // samples until the next note
    void next_note(Random& random, float loudness) {
        const int semitone = static_cast<int>(random.next() % 36) - 18;
        const double hertz = 220.0 * std::pow(2.0, semitone / 12.0);
        step = static_cast<uint32_t>(hertz / SAMPLE_RATE * 4294967296.0);
        level = loudness;
        fade = 1.0f - 1.0f / static_cast<float>(SAMPLE_RATE);
        left = SAMPLE_RATE / 8 * static_cast<uint32_t>(1 + random.next() % 6);
    }
    float sample(Random& random, float loudness) {
        if (left-- == 0) next_note(random, loudness);
        phase += step;
        level *= fade;
        return level * sine_table()[phase >> (32 - SINE_BITS)];
    }
};

int16_t clamp16(float value) { return static_cast<int16_t>(std::fmax(-32768.0f, std::fmin(32767.0f, value))); }

void write_audio_file(const std::string& path, uint32_t frames, uint64_t seed) {
    std::ofstream out(path, std::ios::binary);
    std::vector<uint8_t> buffer(size_t(CD_FRAMES_PER_SECOND) * RAW_FRAME, 0);
    for (uint32_t i = 0; i < PREGAP_FRAMES / CD_FRAMES_PER_SECOND; ++i)
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    Random random{seed};
    Voice voices[3];
    const float loudness[3] = {9000, 6000, 4000};
    for (uint32_t done = 0; done < frames; done += CD_FRAMES_PER_SECOND) {
        const uint32_t count = std::min(CD_FRAMES_PER_SECOND, frames - done);
        uint8_t* at = buffer.data();
        for (uint32_t s = 0; s < count * SAMPLES_PER_FRAME; ++s) {
            float music = 0;
            for (int v = 0; v < 3; ++v) music += voices[v].sample(random, loudness[v]);
            const uint64_t r = random.next();
            const auto noise = [&](int shift) { return static_cast<float>(static_cast<int>(r >> shift & 511) - 256); };
            const int16_t left = clamp16(music + noise(0)), right = clamp16(0.8f * music + noise(16));
            for (const int16_t value : {left, right}) {
                *at++ = static_cast<uint8_t>(value & 0xFF);
                *at++ = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
            }
        }
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(count * RAW_FRAME));
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string track_file(int track) { return std::string(NAME) + " (Track " + std::to_string(track) + ").bin"; }

void write_cue(const std::filesystem::path& cue) {
    std::ostringstream sheet;
    sheet << "FILE \"" << track_file(1) << "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    for (int track = 2; track <= 1 + AUDIO_TRACKS; ++track)
        sheet << "FILE \"" << track_file(track) << "\" BINARY\n  TRACK 0" << track
              << " AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
    std::ofstream file(cue, std::ios::binary);
    if (!(file << sheet.str())) throw std::runtime_error("cannot write " + cue.string());
}

constexpr const char* USAGE = "usage: make_full_disc ARCHIVES OUT [--small]\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    const bool small = args.size() == 3 && args[2] == "--small";
    if (args.size() != 2 && !small) {
        std::fprintf(stderr, "make_full_disc: ARCHIVES and OUT needed\n%s", USAGE);
        return 2;
    }
    try {
        const std::filesystem::path out = args[1];
        std::filesystem::create_directories(out);
        const std::filesystem::path staging = out / "iso-files.tmp";
        const std::string iso = (out / "data.iso.tmp").string();
        build_data_iso(args[0], staging, iso, small ? 64 : 1);
        std::filesystem::remove_all(staging);
        const std::filesystem::path cue = out / (std::string(NAME) + ".cue");
        write_raw_image(iso, (out / track_file(1)).string(), cue.string(), RawMode::mode1);
        std::filesystem::remove(iso);
        const uint32_t audio_frames = (small ? 10 : 600) * CD_FRAMES_PER_SECOND;
        for (int track = 2; track <= 1 + AUDIO_TRACKS; ++track)
            write_audio_file((out / track_file(track)).string(), audio_frames, 1000 + static_cast<uint64_t>(track));
        write_cue(cue);
        std::printf("%s\n", cue.string().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_full_disc: %s\n", error.what());
        return 1;
    }
    return 0;
}
