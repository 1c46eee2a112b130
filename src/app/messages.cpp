#include "app/messages.h"

#include <cstdio>

#include "host/console.h"

#ifndef KADRIX_VERSION
#define KADRIX_VERSION "0.0.0"
#endif

namespace {

const char USAGE[] = "KADRIX [CD-DRIVE]\n";
// "Memory is short" in Shift_JIS, as the program has always printed it.
const char MEMORY_MESSAGE[] = "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xC8\x82\xA2\x82\xC9\x82\xE1\n";
const char HELP[] =
    "Reads EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN from the root of a CD-ROM and writes\n"
    "their 867 pictures as BMP files into the current directory.\n"
    "  CD-DRIVE  a drive letter (E); on Linux drive E is the folder /mnt/e\n"
    "            or a folder that holds the disc's files (/media/cdrom, ./disc/)\n"
    "            or a rip of the disc: a cue sheet (\"Game (Japan).cue\"), a CloneCD\n"
    "            .ccd, an Alcohol .mds, or a raw track alone (.bin, .img, .mdf, .iso)\n"
#ifdef KADRIX_HAVE_CHD
    "            or a CHD image (game.chd)\n"
#endif
#ifdef KADRIX_HAVE_CDIO
    "            or a Nero image (game.nrg)\n"
#endif
#ifndef _WIN32
    "            or a block device: a CD drive, a loop device (/dev/sr0, /dev/loop0)\n"
#endif
    "  -j N, --jobs N  convert N pictures at a time (default: the processors, at most 8)\n"
    "  -h, --help   this text\n"
    "  --version    the program's version\n";

}  // namespace

void print_failure(const Failure& failure) {
    const std::string shown = console_text(failure.subject);
    const char* subject = shown.c_str();
    switch (failure.message) {
        case Message::usage: std::printf("%s", USAGE); break;
        case Message::memory: std::printf("%s", MEMORY_MESSAGE); break;
        case Message::open: std::printf("file open error.[%s]\n", subject); break;
        case Message::read: std::printf("file read error.[%s]\n", subject); break;
        case Message::data: std::printf("file data error.[%s]\n", subject); break;
        case Message::create: std::printf("file create errror.[%s]\n", subject); break;
        case Message::write: std::printf("file write error.[%s]\n", subject); break;
        case Message::jobs: std::printf("job count error.[%s]\n", subject); break;
    }
}

void print_help() { std::printf("%s%s", USAGE, HELP); }

void print_version() { std::printf("kadrix %s\n", KADRIX_VERSION); }
