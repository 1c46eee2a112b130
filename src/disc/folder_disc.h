// A disc whose archives are files: the disc's root folder, or a drive letter.
// Windows opens the built path ("E:\EVEGRAPH.BIN") as it stands; POSIX systems
// open /mnt/<letter in lower case>/<archive name>, where Linux subsystems for
// Windows show the Windows drives and where a disc is easily mounted.
#pragma once

#include <cstdio>
#include <string>

#include "disc/disc.h"

class FileDisc final : public Disc {
public:
    explicit FileDisc(const char* argument);
    ~FileDisc() override { close(); }

    std::string path_of(const char* name) const override;
    Result open(const char* name) override;
    int32_t read(uint8_t* dest, int32_t size) override;
    void close() override;

    // The file-system path that opening `name` tries first, or "" when it names
    // nothing (an empty argument, or a drive "letter" that is not a letter).
    std::string host_path(const char* name) const;

private:
    std::string argument_;
    bool is_folder_ = false;
    FILE* archive_ = nullptr;
};
