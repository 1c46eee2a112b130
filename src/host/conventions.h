// What differs between the systems in how people hand a console program its
// arguments, and in how its help names drives, folders and paths. The
// program's own words stay with the program (app/messages.cpp); these are the
// ones that name what each system names its own way.
#pragma once

#include <string>

namespace host {

// Whether `argument` asks for the help as this system's own programs are
// asked: "/?" on Windows, where it can be no path; nothing more elsewhere,
// where it can.
bool asks_for_help_in_system_words(const std::string& argument);

// Whether the arguments come as the C runtime reads a cmd command line, which
// takes the \" of a quoted folder ending in a backslash ("C:\My Pictures\")
// for a quote inside the argument: on Windows.
bool arguments_read_as_cmd_quotes();

// The lines of the help, each ending in a line feed, that name drives,
// folders and paths as this system does.
struct HelpLines {
    const char* block_device;  // rule 1 of the disc argument: a block device
    const char* folder_rules;  // rules 4 to 7: a folder, a missing image, a path, a drive letter
    const char* examples;      // the examples that end the help
};
const HelpLines& help_lines();

}  // namespace host
