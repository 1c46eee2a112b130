// What the console's rules are on every system; the rest is in
// console_posix.cpp and console_win32.cpp, of which the build takes one.
#include "host/console.h"

bool keeps_window_open(unsigned long console_processes, bool output_is_console) {
    return console_processes == 1 && output_is_console;
}
