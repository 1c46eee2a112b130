// The console bytes that a run prints, as the tests expect them.
#pragma once

#include <string>

// The count-down of one pass ("EVENT=566\r" ... "EVENT=  0\r") and its completion line.
std::string countdown(const char* label, int count);

// Everything a complete run prints.
std::string whole_run_lines();
