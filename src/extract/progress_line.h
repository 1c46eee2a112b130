// The line on standard error that shows how far work before the count-down
// is (the check of a whole image, --verify): only on a terminal, where it is
// rewritten in place and wiped when the work ends, so that a file or pipe
// that standard error goes to gets nothing of it. Standard output never
// carries it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class ProgressLine {
public:
    // Writes text to standard error as it is (write_to_standard_error).
    using Write = std::function<void(const std::string& text)>;

    // `what` names the work ("verifying game.chd"); nothing is ever written
    // unless `on_terminal`.
    ProgressLine(bool on_terminal, std::string what, Write write);
    ~ProgressLine() { end(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `done` of `total`: the line is rewritten when its whole percent changes.
    void show(uint64_t done, uint64_t total);
    // Wipes the line, when one was shown, and leaves the cursor where it began.
    void end();

private:
    bool on_terminal_;
    std::string what_;
    Write write_;
    int shown_percent_ = -1;  // none shown yet
    size_t shown_width_ = 0;  // of the line last written
};
