#include "host/host_disc.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#ifdef __linux__
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#endif

namespace host {

namespace {

// Opens a regular file for reading. Anything else of that name is no archive:
// a folder, or a FIFO, socket or device, which could make the run wait
// forever. Opening without blocking and testing the kind then never blocks.
Outcome<std::FILE*, int> open_regular_file(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return errno;  // read at once: open's own answer
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        const int error = errno;
        ::close(descriptor);
        return error;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return S_ISDIR(info.st_mode) ? EISDIR : NOT_REGULAR_FILE;
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = fdopen(descriptor, "rb");
    if (file == nullptr) {
        const int error = errno;
        ::close(descriptor);
        return error;
    }
    return file;
}

}  // namespace

Outcome<std::FILE*, int> open_archive_file(const std::string& path) {
    if (path.empty()) return ENOENT;
    Outcome<std::FILE*, int> opened = open_regular_file(path);
    if (opened || opened.error() != ENOENT) return opened;

    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return opened;
    while (const dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) != 0) continue;
        Outcome<std::FILE*, int> variant = open_regular_file(folder + entry->d_name);
        if (variant) {
            opened = variant;
            break;
        }
    }
    closedir(dir);
    return opened;
}

bool is_cd_drive(const std::string& device) {
#ifdef __linux__
    const int descriptor = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool answers = ioctl(descriptor, CDROM_GET_CAPABILITY, 0) >= 0;
    ::close(descriptor);
    return answers;
#else
    // Other systems are not asked: a block device is taken for a CD drive,
    // which libcdio then reads where it is built in.
    (void)device;
    return true;
#endif
}

}  // namespace host
