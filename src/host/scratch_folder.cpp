// The parts of the scratch folder that every system shares.
#include "host/scratch_folder.h"

#include <cerrno>

namespace host {

// Writes what `next` gives through `write` until its end: nothing when all of
// it is written, else why not. Each system's file declares it.
using WriteBytes = std::function<std::optional<SystemError>(std::span<const uint8_t>)>;
std::optional<ScratchError> pour(const NextBytes& next, const WriteBytes& write);

std::optional<ScratchError> pour(const NextBytes& next, const WriteBytes& write) {
    for (;;) {
        const auto bytes = next();
        if (!bytes) return ScratchError{ScratchFault::source};
        if (bytes->empty()) return std::nullopt;
        if (const auto refused = write(*bytes)) return ScratchError{ScratchFault::system, *refused};
    }
}

}  // namespace host
