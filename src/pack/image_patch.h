// A patched copy of a disc image: the new archives written over the old ones'
// extents, sector by sector where they changed. A plain ISO gives an ISO; a
// cue sheet gives a new cue sheet and its data file beside it, every changed
// raw frame with its EDC and P/Q parity computed again. Forms that cannot be
// patched in place (CHD, archives, folders, several files or sessions,
// multi-extent files, MODE2 form 2) are refused, saying what to do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "failure.h"

// The archives' places in the image, found before anything is built.
struct ImagePlan;
struct ImagePlanDeleter {
    void operator()(ImagePlan* plan) const;
};
using ImagePlanPointer = std::unique_ptr<ImagePlan, ImagePlanDeleter>;

// Why the image cannot be patched: the whole line for standard error.
using ImagePlanOutcome = Outcome<ImagePlanPointer, std::string>;

// Plans patching `image` (the disc as given) into `new_image`: its form, its
// data file and the extent of each of the `archive_count` archives named.
ImagePlanOutcome plan_image_patch(const std::string& image, const std::string& new_image,
                                  const char* const* archive_names, int archive_count);

// Writes the copy: for each archive the old and the new bytes (of equal
// size). The files appear whole under their names or not at all; empty when
// written, else the line for standard error.
std::string write_patched_image(const ImagePlan& plan, const std::vector<const std::vector<uint8_t>*>& old_archives,
                                const std::vector<const std::vector<uint8_t>*>& new_archives);

// What the plan writes, for the line that tells it ("NEW.cue and NEW.bin").
std::string patched_files(const ImagePlan& plan);
