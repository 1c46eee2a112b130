#include "app/messages.h"

#include <cstdio>
#include <string>

#include "host/console.h"

#ifndef KADRIX_VERSION
#define KADRIX_VERSION "0.0.0"
#endif

namespace {

const char USAGE[] = "KADRIX [CD-DRIVE]\n";
// "Memory is short" in Shift_JIS, as the program has always printed it.
const char MEMORY_MESSAGE[] = "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xC8\x82\xA2\x82\xC9\x82\xE1\n";

// At most 80 columns a line; the examples are those of the platform.
const char HELP[] =
    "Reads EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN from the root of a CD-ROM and writes\n"
    "their 867 pictures as BMP files into the current folder, or into the -o folder.\n"
    "  CD-DRIVE  the disc, the first of these that it names:\n"
#ifndef _WIN32
    "            a block device: a CD drive, a loop device (/dev/sr0, /dev/loop0)\n"
#endif
    "            a disc image: a cue sheet (\"Game (Japan).cue\"), a CloneCD .ccd,\n"
    "              an Alcohol .mds, a raw track alone (.bin, .img, .mdf, .iso)\n"
#ifdef KADRIX_HAVE_CHD
    "              a CHD image (game.chd)\n"
#endif
#ifdef KADRIX_HAVE_CDIO
    "              a Nero image (game.nrg)\n"
#endif
#ifdef _WIN32
    "            a folder that holds the disc's files (D:\\disc, D:\\disc\\)\n"
    "            a drive letter (E, E:, E:\\)\n"
#else
    "            a folder that holds the disc's files (/media/cdrom, ./disc/)\n"
    "            a drive letter (E); drive E is the folder /mnt/e\n"
#endif
    "  -o DIR, --output DIR  write the pictures into DIR, made when missing\n"
    "  -j N, --jobs N        convert N pictures at a time, 1 to 64\n"
    "                        (default: the processors, at most 8)\n"
    "  --png                 write PNG files instead of BMP files\n"
    "  -h, --help            this text\n"
    "  --version             the program's version\n"
    "Options may stand before or after CD-DRIVE; \"--\" ends them.\n"
    "Examples:\n"
#ifdef _WIN32
    "  kadrix E\n"
    "  kadrix -o C:\\pictures \"D:\\rips\\Game (Japan).cue\"\n";
#else
    "  kadrix /dev/sr0\n"
    "  kadrix -o pictures \"Game (Japan).cue\"\n";
#endif

// Why the run failed, for standard error: the reason the failure carries, or
// one made from its message and subject.
std::string reason_of(const Failure& failure) {
    if (!failure.reason.empty()) return failure.reason;
    const std::string& subject = failure.subject;
    switch (failure.message) {
        case Message::usage: return "no disc given";
        case Message::memory: return "out of memory";
        case Message::open: return subject.empty() ? "an empty argument names no disc" : "cannot open " + subject;
        case Message::read: return subject + " ends before a block that it needs";
        case Message::data: return "a block of " + subject + " would expand past the image buffer";
        case Message::create: return "cannot create " + subject;
        case Message::write: return "cannot write " + subject + " completely";
        case Message::jobs: return "-j needs a number from 1 to 64, not '" + subject + "'";
    }
    return "failed";
}

void print_line(const Failure& failure) {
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

}  // namespace

void print_failure(const Failure& failure) {
    print_line(failure);
    std::fflush(stdout);  // the line first, where both streams reach one console
    std::fprintf(stderr, "kadrix: %s\n", console_text(reason_of(failure)).c_str());
}

void print_help() { std::printf("%s%s", USAGE, HELP); }

void print_version() { std::printf("kadrix %s\n", KADRIX_VERSION); }
