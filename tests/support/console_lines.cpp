/*
 * Joins count-downs that run from count - 1 to zero; a count of zero leaves just the completion
 * line.
 */
#include "console_lines.h"

#include <cstdio>

std::string countdown(const char* label, int count) {
    std::string text;
    char line[32];
    for (int n = count - 1; n >= 0; --n) {
        std::snprintf(line, sizeof line, "%s=%3d\r", label, n);
        text += line;
    }
    return text + "COMPLETED!\n";
}

std::string whole_run_lines() { return countdown("EVENT", 567) + countdown("FIGHT", 90) + countdown("SD", 11); }
