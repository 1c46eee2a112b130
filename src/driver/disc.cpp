#include "disc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../program_state.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#include <strings.h>
#endif

#ifdef KADRIX_HAVE_CDIO
#include "disc_image.h"
#endif

std::string built_path;

static const char* disc_argument = "";
static bool disc_is_folder = false;
#ifdef KADRIX_HAVE_CDIO
static bool disc_is_image = false;  // a disc image or a drive device, read through libcdio
static std::string image_source;  // the image to open; "" for a .bin without its .cue
static const char* current_name = "";
#endif
static FILE* archive = nullptr;

// "Q:\EVEGRAPH.BIN" -> "EVEGRAPH.BIN"
static const char* archive_name(const char* path_template) { return path_template + 3; }

#ifndef _WIN32
static bool is_folder(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}
#endif

void select_disc(const char* argument) {
    disc_argument = argument;
    disc_is_folder = false;
#ifdef KADRIX_HAVE_CDIO
    disc_is_image = find_disc_source(argument, image_source);
    if (disc_is_image) return;
#endif
    disc_is_folder = std::strchr(argument, '/') != nullptr;
#ifndef _WIN32
    if (!disc_is_folder && argument[0] != '\0') disc_is_folder = is_folder(argument);
#endif
}

void build_path(const char* path_template) {
#ifdef KADRIX_HAVE_CDIO
    current_name = archive_name(path_template);
    if (disc_is_image) {
        // A .bin without its cue sheet: the message names the missing sheet.
        built_path = image_source.empty() ? cue_sheet_for(disc_argument) : std::string(disc_argument) + "/" + current_name;
        return;
    }
#endif
    if (disc_is_folder) {
        built_path = disc_argument;
        if (built_path.back() != '/') built_path += '/';
        built_path += archive_name(path_template);
        return;
    }
    // The template with its first character replaced by the drive letter; an
    // empty argument puts its terminating zero there and leaves an empty path.
    built_path = path_template;
    if (disc_argument[0] == '\0')
        built_path.clear();
    else
        built_path[0] = disc_argument[0];
}

#ifdef _WIN32

std::string host_path(const std::string& path) { return path; }

static FILE* open_host(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

#else

static bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string host_path(const std::string& path) {
    if (disc_is_folder) return path;
    if (path.empty() || !is_ascii_letter(path[0])) return "";
    // Windows drives appear under /mnt on Linux subsystems for Windows, and a
    // disc is easily mounted there.
    const char letter = static_cast<char>(path[0] | 0x20);
    return std::string("/mnt/") + letter + "/" + path.substr(3);
}

// Opens a regular file for reading; a folder of that name is no archive.
static FILE* open_file(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return nullptr;
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

// Discs mounted on Linux often show their names in lower case: when the exact
// name is missing, a name in the same folder that differs only in case is used.
static FILE* open_host(const std::string& path) {
    if (path.empty()) return nullptr;
    FILE* file = open_file(path);
    if (file != nullptr || errno != ENOENT) return file;

    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return nullptr;
    while (const dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            file = open_file(folder + entry->d_name);
            if (file != nullptr) break;
        }
    }
    closedir(dir);
    return file;
}

#endif

bool open_archive() {
#ifdef KADRIX_HAVE_CDIO
    if (disc_is_image) return image_open_archive(image_source, current_name);
#endif
    archive = open_host(host_path(built_path));
    return archive != nullptr;
}

void read_archive(int32_t size) {
#ifdef KADRIX_HAVE_CDIO
    if (disc_is_image) {
        in_len = image_read_archive(in_buf, size);
        return;
    }
#endif
    in_len = static_cast<int32_t>(std::fread(in_buf, 1, static_cast<size_t>(size), archive));
}

void close_archive() {
#ifdef KADRIX_HAVE_CDIO
    if (disc_is_image) {
        image_close_archive();
        return;
    }
#endif
    std::fclose(archive);
    archive = nullptr;
}
