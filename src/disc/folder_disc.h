// A disc whose archives are files: the disc's root folder, or a drive letter.
// An archive is found by its exact name, else (on POSIX systems) by a name
// that differs only in ASCII case, else by a name with a ";1" version or a
// trailing dot, as a disc mounted with `-o map=off` or some copies show it.
// Windows opens the built path ("E:\EVEGRAPH.BIN") as it stands; POSIX systems
// open /mnt/<letter in lower case>/<archive name>, where Linux subsystems for
// Windows show the Windows drives and where a disc is easily mounted.
#pragma once

#include <cstdio>
#include <string>

#include "disc/disc.h"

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
    FileDisc(std::string argument, Root root) : argument_(std::move(argument)), root_(root) {}
    // A folder when the argument holds a separator or names an existing
    // folder (a drive letter alone excepted), otherwise a drive letter.
    explicit FileDisc(const char* argument);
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

    std::string argument_;
    Root root_;
    FILE* archive_ = nullptr;
};
