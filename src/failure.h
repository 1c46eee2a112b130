// What can stop a run, as a value that the passes hand back to the run, which
// prints its one line and ends with status 1.
#pragma once

#include <optional>
#include <string>

enum class Message {
    usage,   // no argument
    memory,  // a buffer cannot be allocated
    open,    // an archive cannot be opened; subject: the path as messages quote it
    read,    // an archive ends before a block that it needs; subject: its path
    data,    // a block would expand past the image buffer; subject: its path
    create,  // an output file cannot be created; subject: its name
    write,   // an output file cannot be written completely; subject: its name
    jobs,    // the job count of -j is no number from 1 to 64; subject: as given
};

struct Failure {
    Message message;
    std::string subject;
};

// Empty when the step succeeded.
using Result = std::optional<Failure>;
