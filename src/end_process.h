// Ends the process with a status; what standard output still holds is written
// out. The program links the standard version (end_process.cpp); a fuzz target
// that runs a whole pass links its own, which returns to the target instead.
#pragma once

[[noreturn]] void end_process(int status);
