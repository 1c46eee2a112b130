#include "driver.h"

// The only place where the process ends.
int main(int argc, char** argv) { return run(argc, argv); }
