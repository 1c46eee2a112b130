// How the parent CHD that a child CHD names (chdman createcd -op) is found:
// the .chd file beside it whose header records the SHA-1 the child's header
// asks for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc/chd/chd_format.h"
#include "host/readable_file.h"

struct ParentSearch {
    std::string path;       // of the parent found; empty when none was
    std::unique_ptr<host::ReadableFile> file;  // the parent found, open
    bool in_chain = false;  // when none was: a CHD of the chain itself has the SHA-1
};

// Looks at every file beside `chain.back()` whose name ends in ".chd" (in any
// case), in name order, reading its header only, and takes the first whose
// own SHA-1 is `sha1` and which is none of the files of `chain` (the child,
// then the parents taken so far); one of hunks of `hunk_bytes` before the
// others, since a CHD of the same data and metadata in hunks of another size
// has the same SHA-1 and cannot serve. Each file is opened through `files`;
// the one taken stays open in the answer, for its reader.
ParentSearch find_parent_beside(const std::vector<std::string>& chain, const uint8_t (&sha1)[CHD_SHA1_BYTES],
                                uint32_t hunk_bytes, const host::FileOpener& files);
