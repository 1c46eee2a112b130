// The message table: every line that the program prints on standard output
// besides the count-down, byte for byte as it has always printed them, and
// the reason of a failure that follows its line on standard error.
#pragma once

#include <string>

#include "failure.h"

// Prints the one line of a failure on standard output, then "kadrix: " and
// its reason on standard error.
void print_failure(const Failure& failure);
// Prints "kadrix: " and a notice on standard error, at once, so that it comes
// before any line that the run prints next: what the run made of its argument,
// or more about the failure before it.
void print_notice(const std::string& notice);
// The usage line, then what the argument and the options may be.
void print_help();
// "-j needs a number from 1 to MAX_JOBS", the limit written out once.
std::string job_count_words();
void print_version();
// The line that tells someone who started kadrix.exe with a double click how
// it is meant to be used, on standard error.
void print_drop_hint();
