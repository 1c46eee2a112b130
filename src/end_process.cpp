/*
 * Exits through std::exit, so local objects of the callers are not destroyed.
 */
#include "end_process.h"

#include <cstdlib>

void end_process(int status) { std::exit(status); }
