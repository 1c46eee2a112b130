// What output files are alike in on every system: the temporary names and
// the writing, the reasons that name a file, and which names in the folder are
// a killed run's leftovers. Creating, listing and putting files in place is
// in output_file_posix.cpp and output_file_win32.cpp, of which the build takes
// one.
#include "output/output_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "output/output_file_platform.h"

using output_platform::close_file;
using output_platform::process_id;
using output_platform::temporary_name;
using output_platform::write_all;

namespace {

std::string system_words(int error) { return std::generic_category().message(error); }

// The full path of `name` in `folder` ("" is the current one), as reasons name it.
std::string joined(const std::string& folder, const char* name) {
    return host::full_path((folder.empty() ? std::string(".") : folder) + "/" + name);
}

bool is_decimal(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A temporary name of this program's pattern as the name tells it: the
// process that made it, and the TAG of its run (0 for a name without one).
struct Leftover {
    int pid = 0;  // 0: not a name of the pattern
    uint32_t tag = 0;
};

// "PID" or "PID-TAG": the process id of up to nine digits, the TAG a number
// from 1 that 32 bits hold.
Leftover process_and_tag(std::string_view text) {
    const size_t dash = text.find('-');
    const std::string_view pid = text.substr(0, dash);
    if (!is_decimal(pid) || pid.size() > 9) return {};
    Leftover leftover{std::atoi(std::string(pid).c_str()), 0};
    if (dash == std::string_view::npos) return leftover;
    const std::string_view tag = text.substr(dash + 1);
    if (!is_decimal(tag) || tag.size() > 10) return {};
    const unsigned long long value = std::strtoull(std::string(tag).c_str(), nullptr, 10);
    if (value == 0 || value > UINT32_MAX) return {};
    leftover.tag = static_cast<uint32_t>(value);
    return leftover;
}

// The process and tag in ".PREFIXqr.EXT.PID.tmp" or ".PREFIXqr.EXT.PID-TAG.tmp"
// when `entry` has that form with one of `prefixes`; pid 0 otherwise.
Leftover leftover_of(std::string_view entry, std::span<const char* const> prefixes) {
    constexpr std::string_view suffix = ".tmp";
    if (entry.size() < 1 + suffix.size() || entry[0] != '.' || !entry.ends_with(suffix)) return {};
    std::string_view middle = entry.substr(1, entry.size() - 1 - suffix.size());
    for (const char* prefix : prefixes) {
        const std::string_view start(prefix);
        if (!middle.starts_with(start)) continue;
        const std::string_view rest = middle.substr(start.size());  // "qr.EXT.PID" or "qr.EXT.PID-TAG"
        if (rest.size() < 8 || rest[2] != '.' || rest[6] != '.') return {};
        for (const int at : {0, 1, 3, 4, 5})
            if (!std::isupper(static_cast<unsigned char>(rest[at])) && !std::isdigit(static_cast<unsigned char>(rest[at])))
                return {};
        return process_and_tag(rest.substr(7));
    }
    return {};
}

// The process and tag of ".NAME.PID.tmp" or ".NAME.PID-TAG.tmp" for this
// `name`; pid 0 for any other entry.
Leftover leftover_for(std::string_view entry, std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (entry.size() < 2 + name.size() + suffix.size() || entry[0] != '.' || !entry.ends_with(suffix) ||
        entry.substr(1, name.size()) != name || entry[1 + name.size()] != '.')
        return {};
    return process_and_tag(entry.substr(2 + name.size(), entry.size() - 2 - name.size() - suffix.size()));
}

// How often a temporary name that is taken is tried again under the next tag.
constexpr uint32_t TEMPORARY_ATTEMPTS = 64;

}  // namespace

namespace output_platform {

bool temporary_name(const char* name, TemporaryName& temporary) { return temporary_name(name, 0, temporary); }

bool temporary_name(const char* name, uint32_t tag, TemporaryName& temporary) {
    const int length =
        tag == 0 ? std::snprintf(temporary.data(), temporary.size(), ".%s.%d.tmp", name, process_id())
                 : std::snprintf(temporary.data(), temporary.size(), ".%s.%d-%u.tmp", name, process_id(), unsigned{tag});
    return length > 0 && static_cast<size_t>(length) < temporary.size();
}

int write_all(int descriptor, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const std::ptrdiff_t written = write_some(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return ENOSPC;
        done += static_cast<size_t>(written);
    }
    return 0;
}

FolderError folder_error(const std::string& path, int error) {
    return {host::full_path(path.empty() ? std::string(".") : path), system_words(error)};
}

}  // namespace output_platform

Failure FolderError::failure_for(const char* name) const {
    return {Message::create, name, "cannot create " + joined(folder, name) + ": " + words};
}

PendingFile::PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        discard();
        folder_ = other.folder_;
        descriptor_ = std::exchange(other.descriptor_, -1);
        committed_ = std::exchange(other.committed_, false);
        temporary_ = other.temporary_;
        other.temporary_[0] = '\0';
    }
    return *this;
}

void PendingFile::discard() {
    if (descriptor_ >= 0) close_file(descriptor_);
    if (temporary_[0] != '\0' && folder_ != nullptr) folder_->remove_name(temporary_.data());
    descriptor_ = -1;
    temporary_[0] = '\0';
    committed_ = false;
}

bool PendingFile::release_replaced(TemporaryName& name) {
    if (!committed_ || temporary_[0] == '\0') return false;
    name = temporary_;
    temporary_[0] = '\0';
    return true;
}

std::string OutputFolder::full_path(const char* name) const { return joined(given_, name); }

Failure OutputFolder::failure(Message message, const char* name, int error) const {
    const char* verb = message == Message::write ? "cannot write " : "cannot create ";
    return {message, name, verb + full_path(name) + ": " + system_words(error)};
}

// Only names of this program's own pattern are taken, and only leftovers of
// them: which those are, each system tells.
void OutputFolder::remove_leftovers(std::span<const char* const> prefixes) const {
    for (const std::string& entry : entry_names()) {
        const Leftover leftover = leftover_of(entry, prefixes);
        if (leftover.pid > 0) remove_if_left_over(entry, leftover.pid, leftover.tag);
    }
}

std::string OutputFolder::temporary_path_for(const char* name) const {
    for (const std::string& entry : entry_names()) {
        const Leftover leftover = leftover_for(entry, name);
        if (leftover.pid > 0) remove_if_left_over(entry, leftover.pid, leftover.tag);
    }
    TemporaryName temporary;
    if (!temporary_name(name, run_tag_, temporary)) return {};
    return full_path(temporary.data());
}

// Names without a tag (Linux) are tried once; tagged names again under the
// next tag while the name is taken, so that a name left by an earlier process
// of the same id, which could not be removed, does not stop the run.
Outcome<int, host::SystemError> OutputFolder::create_temporary(const char* name, TemporaryName& temporary) const {
    const uint32_t attempts = run_tag_ == 0 ? 1 : TEMPORARY_ATTEMPTS;
    for (uint32_t attempt = 0;; ++attempt) {
        uint32_t tag = run_tag_ + attempt;
        if (run_tag_ != 0 && tag < run_tag_) tag += 1;  // past the largest tag, on from 1
        if (!temporary_name(name, tag, temporary)) return host::SystemError{ENAMETOOLONG};
        Outcome<int, host::SystemError> opened = open_temporary(temporary.data());
        if (opened || opened.error().number != EEXIST || attempt + 1 == attempts) return opened;
    }
}

Result OutputFolder::write_named(PendingFile& file, const char* name, std::span<const uint8_t> bytes) const {
    const auto opened = create_temporary(name, file.temporary_);
    if (!opened) {
        file.temporary_[0] = '\0';
        return failure(Message::create, name, opened.error().number);
    }
    const int descriptor = *opened;
    int error = write_all(descriptor, bytes);
    if (close_file(descriptor) != 0 && error == 0) error = errno;  // some file systems report a full disk only here
    if (error != 0) {
        file.discard();
        return failure(Message::write, name, error);
    }
    return {};
}

Result write_file_replacing(const OutputFolder& folder, const char* name, std::span<const uint8_t> bytes) {
    PendingFile file;
    if (Result failed = folder.write(file, name, bytes)) return failed;
    return folder.commit(file, name);
}
