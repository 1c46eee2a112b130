// A disc whose archives are files: the disc's root folder, or a drive letter.
// An archive is found by its exact name, else (on POSIX systems) by a name
// that differs only in ASCII case, else by a name with a ";1" version or a
// trailing dot, as a disc mounted with `-o map=off` or some copies show it.
// A drive letter's archives are where the host keeps that drive's files
// (host::drive_file_path): "E:\EVEGRAPH.BIN" on Windows, /mnt/e/EVEGRAPH.BIN
// on POSIX systems. Archives are opened through a FileOpener and read by offset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disc/disc.h"
#include "host/readable_file.h"

// Whether `argument` is a drive letter alone: "E", "E:", "E:\" or "E:/".
bool is_drive_letter_alone(const std::string& argument);
// Whether `argument` holds a path separator: '/', and on Windows '\' too.
bool has_separator(const std::string& argument);
// Whether `path` names an existing folder (or a link to one).
bool is_existing_folder(const std::string& path);
// Whether the first character of `argument` is an ASCII letter, the only kind
// that the last argument rule takes for a drive letter.
bool starts_with_drive_letter(const std::string& argument);

class FileDisc final : public Disc {
public:
    enum class Root {
        folder,        // the argument is the disc's root folder
        drive_letter,  // its first character is the drive letter
    };
    // Its archives are opened through `files`, which outlives the disc.
    FileDisc(std::string argument, Root root, const host::FileOpener& files)
        : argument_(std::move(argument)), root_(root), files_(files) {}
    // A folder when the argument holds a separator or names an existing
    // folder (a drive letter alone excepted), otherwise a drive letter.
    FileDisc(const char* argument, const host::FileOpener& files);
    ~FileDisc() override { close(); }

    std::string path_of(const char* name) const override;
    std::string full_path_of(const char* name) const override;
    // For a drive letter taken from a longer word ("dsic" for D), the words
    // that say so; a drive letter alone or a folder needs none.
    std::string notice() const override;
    Result open(const char* name) override;
    int32_t read(uint8_t* dest, int32_t size) override;
    void close() override;

    // The file-system path that opening `name` tries first, or "" when it names
    // nothing (an empty argument, or a drive "letter" that is not a letter).
    std::string host_path(const char* name) const;

private:
    // Why archive `name` at `path` (its host path) cannot be opened.
    std::string open_reason(const std::string& path, const char* name, int error) const;
    std::unique_ptr<host::ReadableFile> open_recorded_name(const std::string& path, const char* name) const;

    std::string argument_;
    Root root_;
    const host::FileOpener& files_;
    std::unique_ptr<host::ReadableFile> archive_;
    uint64_t position_ = 0;  // of the next read in the open archive
};
