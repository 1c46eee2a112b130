#include "shared_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

fs::path store_folder() {
    if (const char* named = std::getenv("KADRIX_FIXTURES"); named != nullptr && *named != '\0') {
        fs::create_directories(named);
        return named;
    }
    static const TempFolder own;  // this process's fixtures, removed when it ends
    // Open to all, as a store in the build tree is: some tests run the program
    // as another user on a fixture.
    fs::permissions(own.path, fs::perms(0755));
    return own.path;
}

// Holds an exclusive lock on a file while it lives; the system drops the lock
// if the process dies, so a killed test never blocks the next one.
class FileLock {
public:
    explicit FileLock(const fs::path& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path.string());
        while (flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) {
                close(fd_);
                throw std::runtime_error("cannot lock " + path.string());
            }
    }
    ~FileLock() { close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

}  // namespace

fs::path shared_fixture(const std::string& name, const std::function<void(const fs::path&)>& build) {
    const fs::path store = store_folder();
    const fs::path folder = store / name;
    // The fixture is made where it stays, since the paths a builder returns
    // or writes into its files point there; a mark beside it says it is complete.
    const fs::path complete = store / (name + ".complete");
    const FileLock lock(store / (name + ".lock"));
    if (fs::exists(complete)) return folder;
    fs::remove_all(folder);  // what a process killed while it made the fixture left
    fs::create_directory(folder);
    try {
        build(folder);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw;
    }
    std::ofstream{complete};
    return folder;
}
