/*
 * Answers questions about discs, folders and drive letters with POSIX calls, keeping no state
 * between calls beyond one shared, stateless opener. Opening a block device checks its kind and
 * measures it once, then hands the descriptor to an object that serves bounded reads and closes it
 * when destroyed. The other probes open a path only long enough to ask about it, without blocking,
 * and close it again. Drive letters are plain text mapped to folders under /mnt, and whether such
 * a folder exists is not checked.
 */
#include "host/host_disc.h"
#include "host/read_at_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#ifdef __linux__
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#endif

namespace host {

namespace {

// A block device read by offset, from any thread: its size is where its end lies.
class BlockDevice final : public ReadableFile {
public:
    BlockDevice(int descriptor, uint64_t size) : descriptor_(descriptor), size_(size) {}
    ~BlockDevice() override { ::close(descriptor_); }
    // The object owns its descriptor; a copy would close it a second time, perhaps after the
    // number had been reused for another file.
    BlockDevice(const BlockDevice&) = delete;
    BlockDevice& operator=(const BlockDevice&) = delete;

    uint64_t size() const override { return size_; }
    bool read_at(uint64_t offset, uint8_t* dest, size_t count) const override {
        // Subtracting keeps the check free of overflow, as offset + count could wrap. With size
        // 2048, offset 2000 allows a count of 48 but not 49.
        if (offset > size_ || count > size_ - offset) return false;
        return read_exactly_at(descriptor_, offset, dest, count);
    }

private:
    int descriptor_;
    uint64_t size_;
};

class BlockDevices final : public FileOpener {
public:
    std::unique_ptr<ReadableFile> open(const std::string& path) const override {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) return nullptr;
        struct stat info;
        // st_size does not give a block device's length, so seeking to the end does. Anything else
        // yields -1 and is refused below.
        const off_t end = fstat(descriptor, &info) == 0 && S_ISBLK(info.st_mode) ? lseek(descriptor, 0, SEEK_END) : -1;
        if (end < 0) {
            ::close(descriptor);
            return nullptr;
        }
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
        return std::make_unique<BlockDevice>(descriptor, static_cast<uint64_t>(end));
    }
};

}  // namespace

int open_refusal(const std::string& path) {
    if (path.empty()) return ENOENT;
    // Opened without blocking, so that a FIFO or device never makes the run
    // wait, then told by its kind.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return errno;
    struct stat info;
    int refusal = 0;
    // errno is kept before close, which may overwrite it.
    if (fstat(descriptor, &info) != 0) refusal = errno;
    else if (S_ISDIR(info.st_mode)) refusal = EISDIR;
    else if (!S_ISREG(info.st_mode)) refusal = NOT_REGULAR_FILE;
    ::close(descriptor);
    return refusal;
}

std::vector<std::string> names_in_other_case(const std::string& path) {
    const size_t slash = path.rfind('/');
    // Without a slash, rfind gives npos and npos + 1 wraps to 0: the folder is empty and the name
    // is the whole path.
    const std::string folder = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    std::vector<std::string> names;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir))
        if (strcasecmp(entry->d_name, name.c_str()) == 0) names.push_back(folder + entry->d_name);
    closedir(dir);
    return names;
}

bool is_path_separator(char c) { return c == '/'; }

char separator_for(const std::string&) { return '/'; }

std::string drive_file_path(char letter, const char* name) {
    const bool ascii_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (!ascii_letter) return "";
    // Setting bit 0x20 lowers an ASCII letter: 'E' (0x45) becomes 'e' (0x65), which is left
    // unchanged.
    return std::string("/mnt/") + static_cast<char>(letter | 0x20) + "/" + name;
}

std::string drive_root(char letter) { return std::string("/mnt/") + static_cast<char>(letter | 0x20); }

const char* current_folder_prefix() { return "./"; }

bool drive_letter_may_name_a_folder(const std::string&) { return true; }

const FileOpener& block_devices() {
    static const BlockDevices devices;
    return devices;
}

bool is_cd_drive(const std::string& device) {
#ifdef __linux__
    // O_NONBLOCK lets a CD drive open even with no disc in it.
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
