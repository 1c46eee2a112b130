// The console bytes that a run prints, as the tests expect them.
#pragma once

#include <string>

// The count-down of one pass ("EVENT=566\r" ... "EVENT=  0\r") and its completion line.
std::string countdown(const char* label, int count);

// Everything a complete run prints.
std::string whole_run_lines();

// The one line of the memory failure, in Shift_JIS.
inline const std::string MEMORY_LINE =
    "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xC8\x82\xA2\x82\xC9\x82\xE1\n";
