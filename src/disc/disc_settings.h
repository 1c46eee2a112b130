// How a disc is read, as the command line resolved it: the threads a reader
// may use (a CHD image's decompression). A small header of its own, so that
// the run's options can hold it without the disc readers.
#pragma once

struct DiscSettings {
    int jobs = 1;  // threads a reader may use, 1 to the run's job count
};
