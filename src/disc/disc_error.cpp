#include "disc/disc_error.h"

#include "host/host_path.h"

Failure disc_failure(const DiscError& error, const char* first_archive) {
    switch (error.fault) {
        case DiscFault::unreadable: return Failure{Message::open, error.file + "/" + first_archive, error.reason};
        case DiscFault::missing_file:
            return Failure{Message::open, error.file,
                           "cannot open " + host::full_path(error.file) + ": No such file or directory"};
        case DiscFault::not_regular:
            return Failure{Message::open, error.file, host::full_path(error.file) + " is not a regular file"};
        case DiscFault::name_too_long:
            return Failure{Message::open, error.file, "cannot open " + host::full_path(error.file) + ": the name is too long"};
        case DiscFault::named_file: return Failure{Message::open, error.file, error.reason};
        case DiscFault::unsupported:
            return Failure{Message::open, error.file, error.reason + " images are not supported by this build"};
        case DiscFault::memory: return Failure{Message::memory, "", "out of memory reading " + error.file};
    }
    return Failure{Message::open, error.file, error.reason};
}
