// The conventions of POSIX systems: arguments come as the shell split them,
// "/?" may be a path, and drives are devices and folders under /mnt.
#include "host/conventions.h"

namespace host {

bool asks_for_help_in_system_words(const std::string&) { return false; }

bool arguments_read_as_cmd_quotes() { return false; }

const HelpLines& help_lines() {
    static constexpr HelpLines LINES{
        "  1. a block device: a CD drive (/dev/sr0), a loop device (/dev/loop0)\n",
        "  4. an existing folder, the disc's root (/media/cdrom, ./disc/)\n"
        "  5. a name with one of those extensions that names no file: the open error\n"
        "  6. a path with a separator (/): a folder\n"
        "  7. else its first character, an ASCII letter, is the drive letter (EXTRA: E);\n"
        "     drive E is the folder /mnt/e, and messages name it E:\\EVEGRAPH.BIN\n",
        "  kadrix /dev/sr0\n"
        "  kadrix -o pictures \"Game (Japan).cue\"\n"
        "  kadrix --png -j 4 game.chd\n",
    };
    return LINES;
}

}  // namespace host
