// ISO 9660 images of the sample disc for the tests of the ISO 9660 reader:
// made by the mastering tools (xorriso, genisoimage, mkzftree) with the option
// sets users pick, and crafted from such an image where no tool writes what
// is to be shown (a boot record before the primary descriptor, a multi-extent
// file below 4 GiB, a root that lies about its size).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes `iso` from the archives in `folder` with `tool` ("xorriso", run as
// mkisofs, or "genisoimage") and its `options` before the folder. Throws
// std::runtime_error when the tool is missing or fails.
void build_tool_iso(const std::string& tool, const std::vector<std::string>& options, const std::string& folder,
                    const std::string& iso);

// Writes `iso` from `folder` with every file carrying the zisofs filter:
// `tool` "xorriso" compresses with its --zisofs filter, "xorriso-joliet-only"
// too but with EVEGRAPH.BIN reachable only through the Joliet tree, whose
// records carry no zisofs entry, and "genisoimage" writes the tree that
// mkzftree compressed (into `scratch`) with -R -z.
void build_zisofs_iso(const std::string& tool, const std::string& folder, const std::string& scratch,
                      const std::string& iso);

// Copies `iso` with its volume descriptors at sectors 16 and 17 swapped, so
// that the second (a boot record or a Joliet descriptor) comes first.
void swap_first_descriptors(const std::string& iso, const std::string& crafted);

// Copies `iso` with the root's file `name` (as the primary tree records it,
// "EVEGRAPH.BIN;1") made a multi-extent file: its bytes cut into extents of
// `extent_sectors` sectors each and the rest, written after the image's end
// in reverse order, with a record of an associated file of that name (whose
// data is the start of the image) before them.
void split_into_extents(const std::string& iso, const std::string& crafted, const std::string& name,
                        const std::vector<uint32_t> extent_sectors);

// Copies `iso` with the primary root's size recorded as `root_bytes`, and the
// volume's as `volume_sectors` (0: as it was).
void make_root_lie(const std::string& iso, const std::string& crafted, uint32_t root_bytes, uint32_t volume_sectors);
