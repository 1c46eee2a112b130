/*
 * Turns a Failure into what the user sees, and prints the notices, help and version. A failure
 * takes two paths: print_line writes a fixed line for its message kind to standard output, then
 * reason_of supplies the explanation that print_failure sends to standard error under a "kadrix: "
 * prefix. Both switch on the same Message, so a new kind needs a case in each. Since the two
 * streams may share one console, standard output is flushed before a failure's reason or a notice
 * is written. The help is put together from fixed parts and the system's own lines, and some parts
 * depend on the build's features.
 */
#include "app/messages.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "extract/run_options.h"
#include "host/console.h"
#include "host/conventions.h"

#ifndef KADRIX_VERSION
// Used only when the build defines no version of its own; print_version joins it to its text as a
// string, so a definition must be a quoted literal.
#define KADRIX_VERSION "0.0.0"
#endif

// Has no full stop, because callers put it at the end of a reason or add to it: for -j abc the
// reason ends in ", not 'abc'". It is outside the unnamed namespace since the option reader uses
// it too.
std::string job_count_words() { return "-j needs a number from 1 to " + std::to_string(MAX_JOBS); }

namespace {

// Serves twice: as the whole line of a usage failure and as the first line of the help.
const char USAGE[] = "KADRIX [CD-DRIVE]\n";
// "Memory is short" in Shift_JIS, as the program has always printed it.
const char MEMORY_MESSAGE[] = "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xC8\x82\xA2\x82\xC9\x82\xE1\n";

// The help, at most 80 columns a line: these parts, with the system's own
// lines between them (host::help_lines: the block device, the folders and
// paths, the examples). A form this build cannot read is listed as such.
const char HELP_INTRODUCTION[] =
    "Usage: kadrix [options] CD-DRIVE [options]\n"
    "Reads EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN from the root of a CD-ROM and writes\n"
    "their 867 pictures as BMP or PNG files into the current folder, or into the -o\n"
    "folder. CD-DRIVE is one argument, taken as the first of these that it names:\n";
// Starts at 2 because the first entry of the list is the system's block device text, which
// print_help puts just before this part. The #if branches hold only adjacent string literals, so
// the closing semicolon has to stay after the last #endif.
const char HELP_IMAGES[] =
    "  2. a drive letter alone: E, E:, E:\\ or E:/, never a file or folder so named\n"
    "  3. an existing file, a disc image read by its extension and content:\n"
    "     .cue        a cue sheet, with one file per track or one for all\n"
    "     .toc        a cdrdao table of contents, with its files\n"
    "     .ccd        a CloneCD image, with its .img\n"
    "     .mds        an Alcohol 120% image, with its .mdf\n"
    "     .iso        an ISO 9660 image\n"
    "     .bin .img   a raw track alone, 2048, 2336, 2352 or 2448 bytes a frame,\n"
    "     .mdf        as is a file of any other extension\n"
#ifdef KADRIX_HAVE_CHD
    "     .chd        a CHD image (chdman createcd)\n"
#else
    "     .chd        a CHD image (chdman createcd): not read by this build\n"
#endif
    "     .nrg        a Nero image, v1 or v2, disc- or track-at-once\n"
    "     .m3u        a playlist of discs: its first entry that holds the archives\n"
#ifdef KADRIX_HAVE_ARCHIVES
    "     .zip .7z    an archive of any form above, unpacked into the temporary\n"
    "     .rar .tar   folder, never your own; an image compressed alone\n"
    "     .gz .xz     (game.iso.gz); 7-Zip's volumes (Game.7z.001 ...) and a split\n"
    "     .bz2 .zst   zip (Game.z01 ... Game.zip) read whole from any one part\n"
    "     .ecm        an ECM file, alone, in an archive or beside its cue sheet\n"
#else
    "     .zip .7z    an archive of any form above: not read by this build\n"
    "     .rar .tar\n"
    "     .gz .xz\n"
    "     .bz2 .zst\n"
    "     .ecm        an ECM file: not read by this build\n"
#endif
    ;
// The limits and defaults here are plain text, not taken from constants such as MAX_JOBS, so a
// changed limit has to be changed here as well. The last line is a heading: the system's examples
// must follow directly.
const char HELP_OPTIONS[] =
    "Options:\n"
    "  -o DIR, --output DIR  write the pictures into DIR, made with its parents\n"
    "                        when missing\n"
    "  -j N, --jobs N        convert up to N pictures at a time, 1 to 64 (also -jN,\n"
    "                        --jobs=N); default: the processors, at most 8\n"
    "  --png                 write PNG files instead of BMP files\n"
    "  --format bmp|png      write BMP files (the default) or PNG files\n"
    "  --png-level N         the PNG files' packing, 0 (stored) to 9 (smallest),\n"
    "                        default 1; given alone, it means PNG files\n"
    "  --verify              first check the whole image as its form allows, and\n"
    "                        convert nothing when a check fails (the read error,\n"
    "                        naming the hunk or sector): a CHD's every hunk by\n"
    "                        its CRC and the SHA-1 its header records (its\n"
    "                        parents' too), every data frame of a raw image\n"
    "                        (cue/bin, a raw track) by its EDC and parity; audio\n"
    "                        sectors and 2048-byte frames (an ISO) carry no check;\n"
    "                        every member of a zip or 7z by its CRC (audio tracks\n"
    "                        too), and the disc in it as its form allows.\n"
    "                        Without it, only what the pictures need is read, each\n"
    "                        hunk and frame checked as it is\n"
    "  -h, --help            this text\n"
    "  --version             the program's version\n"
    "Options may stand before or after CD-DRIVE; \"--\" ends them. --help and\n"
    "--version win wherever they stand. An unknown option, an option without its\n"
    "value, options that contradict each other and a second disc (a path with\n"
    "spaces, unquoted) print the usage line, and the reason on standard error.\n"
    "Examples:\n";

// Why the run failed, for standard error: the reason the failure carries, or
// one made from its message and subject.
std::string reason_of(const Failure& failure) {
    // A carried reason wins, as it knows more than the message kind: a usage failure can name the
    // very option that was refused.
    if (!failure.reason.empty()) return failure.reason;
    const std::string& subject = failure.subject;
    switch (failure.message) {
        case Message::usage: return "no disc given";
        case Message::memory: return "out of memory";
        // An empty subject has its own words, since "cannot open " would otherwise end with
        // nothing after it.
        case Message::open: return subject.empty() ? "an empty argument names no disc" : "cannot open " + subject;
        case Message::read: return subject + " ends before a block that it needs";
        case Message::data: return "a block of " + subject + " would expand past the image buffer";
        case Message::create: return "cannot create " + subject;
        case Message::write: return "cannot write " + subject + " completely";
        case Message::jobs: return job_count_words() + ", not '" + subject + "'";
    }
    // Reached only by a value that none of the cases names.
    return "failed";
}

// The line of standard output for `failure`, its subject (a path) in UTF-8 as
// given. The two lines without a subject are written as they are: the one of
// the memory failure must need no memory.
void print_line(const Failure& failure) {
    // A reference, so that the memory case copies no string on its way.
    const std::string& subject = failure.subject;
    switch (failure.message) {
        case Message::usage: return write_line_to_standard_output(USAGE);
        case Message::memory: return write_line_to_standard_output(MEMORY_MESSAGE);
        case Message::open: return write_line_to_standard_output("file open error.[" + subject + "]\n");
        case Message::read: return write_line_to_standard_output("file read error.[" + subject + "]\n");
        case Message::data: return write_line_to_standard_output("file data error.[" + subject + "]\n");
        case Message::create: return write_line_to_standard_output("file create errror.[" + subject + "]\n");
        case Message::write: return write_line_to_standard_output("file write error.[" + subject + "]\n");
        case Message::jobs: return write_line_to_standard_output("job count error.[" + subject + "]\n");
    }
}

}  // namespace

void print_failure(const Failure& failure) {
    print_line(failure);
    std::fflush(stdout);  // the line first, where both streams reach one console
    // A reason of several lines (each entry of a playlist) gives a line each.
    const std::string reason = reason_of(failure);
    // Each pass prints the text up to the next newline or the end; find gives npos, the largest
    // size_t, when no newline is left, and min turns that into the size. For "a\nb" (size 3) the
    // first pass ends at 1 and prints "a", the second starts at 2, ends at 3 and prints "b", and
    // start becomes 4, which stops the loop.
    for (size_t start = 0; start <= reason.size();) {
        const size_t end = std::min(reason.find('\n', start), reason.size());
        write_to_standard_error("kadrix: " + reason.substr(start, end - start) + "\n");
        start = end + 1;
    }
}

// Also handed to extract_disc as its way to report while it runs, hence the flush on both sides:
// the notice keeps its place between earlier and later output. Unlike a failure's reason, the text
// is not split, so a notice should be a single line.
void print_notice(const std::string& notice) {
    std::fflush(stdout);
    write_to_standard_error("kadrix: " + notice + "\n");
    std::fflush(stderr);
}

void print_help() {
    const host::HelpLines& lines = host::help_lines();
    // The parts are arguments and not the format itself, because the help holds a percent sign
    // ("120%") that printf would take for a conversion. Their order matters: each of the system's
    // texts continues the list or heading before it.
    std::printf("%s%s%s%s%s%s%s", USAGE, HELP_INTRODUCTION, lines.block_device, HELP_IMAGES, lines.folder_rules,
                HELP_OPTIONS, lines.examples);
}

void print_version() { std::printf("kadrix %s\n", KADRIX_VERSION); }

// Follows the usage failure when the program was started without arguments in a console of its
// own, where the usage line alone would not say that files can be dropped on it.
void print_drop_hint() {
    write_to_standard_error("kadrix: drop a disc folder, a .cue or a .chd on kadrix.exe, or run kadrix --help\n");
}
