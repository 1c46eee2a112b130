// The conventions of Windows: "/?" asks for the help, arguments come as the C
// runtime reads cmd's quotes, and drives are letters.
#include "host/conventions.h"

namespace host {

bool asks_for_help_in_system_words(const std::string& argument) { return argument == "/?"; }

bool arguments_read_as_cmd_quotes() { return true; }

const HelpLines& help_lines() {
    static constexpr HelpLines LINES{
        "  1. a block device: only on Linux and other POSIX systems\n",
        "  4. an existing folder, the disc's root (D:\\disc, D:\\disc\\, \\\\?\\D:\\disc)\n"
        "  5. a name with one of those extensions that names no file: the open error\n"
        "  6. a path with a separator (/ or \\): a folder\n"
        "  7. else its first character, an ASCII letter, is the drive letter (EXTRA: E)\n",
        "  kadrix E\n"
        "  kadrix -o C:\\pictures \"D:\\rips\\Game (Japan).cue\"\n"
        "  kadrix --png -j 4 D:\\rips\\game.chd\n",
    };
    return LINES;
}

}  // namespace host
