// The extraction run: the argument test, the buffers and the three archive
// passes in their fixed order. Every failure ends the process with one line on
// standard output and status 1.
#pragma once

#include <cstdint>

// Converts every member of one picture archive into a 320 x 224, 256-colour BMP.
void picture_archive_pass(const char* path_template, int32_t count, const uint8_t* sectors,
                          const char* countdown_format, const char* prefix);
// Converts the eleven sprite blocks of SD.BIN into 210 BMPs of 40 x 48, 16 colours.
void sprite_archive_pass();

// The whole run; returns the exit status of a run that did not fail.
int run(int argc, char** argv);
