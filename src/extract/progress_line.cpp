/*
 * Rewrites one progress line behind a carriage return, remembering its percent and width so that
 * repeats are skipped and leftovers blanked.
 */
#include "extract/progress_line.h"

#include <algorithm>
#include <utility>

ProgressLine::ProgressLine(bool on_terminal, std::string what, Write write)
    : on_terminal_(on_terminal), what_(std::move(what)), write_(std::move(write)) {}

void ProgressLine::show(uint64_t done, uint64_t total) {
    if (!on_terminal_ || total == 0) return;
    // Rounded down and held at 100 when `done` passes `total`: 2 of 3 gives 66.
    const int percent = static_cast<int>((done < total ? done : total) * 100 / total);
    if (percent == shown_percent_) return;
    shown_percent_ = percent;
    std::string line = "\rkadrix: ";
    line.append(what_).append(": ").append(std::to_string(percent)).append("%");
    // Spaces over what a longer line before left.
    const size_t width = line.size() - 1;
    if (shown_width_ > width) line.append(shown_width_ - width, ' ');
    shown_width_ = std::max(shown_width_, width);
    write_(line);
}

void ProgressLine::end() {
    // The destructor's call after an explicit end writes nothing.
    if (shown_percent_ < 0) return;
    // Two extra places for the carriage returns around the spaces.
    std::string wipe(shown_width_ + 2, ' ');
    wipe.front() = '\r';
    wipe.back() = '\r';
    write_(wipe);
    shown_percent_ = -1;
    shown_width_ = 0;
}
