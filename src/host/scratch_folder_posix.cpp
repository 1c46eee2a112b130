// The scratch folder on Linux and other POSIX systems: in $TMPDIR or /tmp,
// reached only through descriptors once made, and watched by a process of its
// own that removes it when the run ends.
#include "host/scratch_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>  // getentropy on macOS
#endif

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace host {

using WriteBytes = std::function<std::optional<SystemError>(std::span<const uint8_t>)>;
std::optional<ScratchError> pour(const NextBytes& next, const WriteBytes& write);

namespace {

constexpr int NONE = -1;

// Closes a descriptor when it goes.
class Descriptor {
public:
    Descriptor() : number_(NONE) {}
    explicit Descriptor(int number) : number_(number) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : number_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            number_ = other.release();
        }
        return *this;
    }
    int get() const { return number_; }
    bool valid() const { return number_ >= 0; }
    int release() {
        const int number = number_;
        number_ = NONE;
        return number;
    }
    void reset(int number = NONE) {
        if (number_ >= 0) ::close(number_);
        number_ = number;
    }

private:
    int number_;
};

std::string temporary_folder() {
    const char* given = std::getenv("TMPDIR");
    if (given != nullptr && given[0] == '/') return given;
    return "/tmp";
}

Descriptor open_folder_at(int parent, const char* name) {
    return Descriptor(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The names in the folder open as `folder`, without "." and "..".
std::vector<std::string> names_in(int folder) {
    std::vector<std::string> names;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return names;
    DIR* entries = fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(entries);
    return names;
}

// Removes everything in the folder open as `folder`, through that descriptor
// alone: a link in it is removed, never followed, and a folder in it is
// entered only by a descriptor opened without following a link.
void empty_folder(int folder) {
    for (const std::string& name : names_in(folder)) {
        if (::unlinkat(folder, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
        const Descriptor inner = open_folder_at(folder, name.c_str());
        if (!inner.valid()) continue;
        empty_folder(inner.get());
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

// Removes `name` in `temporary` only while it is still the folder held as
// `folder` (its descriptor keeps the inode from being reused); a folder that
// another put there is left. Removing a folder never removes what is in it,
// and in a temporary folder with the sticky bit nobody else's can be removed.
void remove_own_name(int temporary, const std::string& name, int folder) {
    struct stat held, named;
    if (::fstat(folder, &held) != 0) return;
    if (::fstatat(temporary, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_inode(held, named)) return;
    ::unlinkat(temporary, name.c_str(), AT_REMOVEDIR);
}

// What the run tells its watcher once it has made its folder: the name, and
// the inode that the watcher must find under it.
struct Announcement {
    std::array<char, 32> name{};
    dev_t device = 0;
    ino_t inode = 0;
};

// Reads exactly `size` bytes; false at the end of what `from` gives or on failure.
bool read_exactly(int from, void* into, size_t size) {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::read(from, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool write_exactly(int to, const void* from, size_t size) {
    const auto* bytes = static_cast<const char*>(from);
    while (size > 0) {
        const ssize_t put = ::write(to, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// The same on a socket, failing rather than raising SIGPIPE when its other end is gone.
bool send_exactly(int to, const void* from, size_t size) {
    const auto* bytes = static_cast<const char*>(from);
    while (size > 0) {
        const ssize_t put = ::send(to, bytes, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// The announced folder opened, when it is the very folder the run made and
// its user's; nothing else.
Descriptor open_announced(int temporary, const Announcement& told) {
    Descriptor folder = open_folder_at(temporary, told.name.data());
    struct stat found;
    if (!folder.valid() || ::fstat(folder.get(), &found) != 0 || found.st_dev != told.device ||
        found.st_ino != told.inode || found.st_uid != ::geteuid())
        return Descriptor();
    return folder;
}

// The watcher: a grandchild of the run, so that nobody has to wait for it, in
// a session of its own and deaf to the signals that end a run, so that the
// Ctrl-C or hang-up that kills the run leaves it. When the run has made its
// folder it is told so on `run`, its end of a socket pair, opens it and says
// so; once the other end, which only the run holds, is closed (the run ended
// or let go of the folder), it empties the folder it holds and removes
// its name if that is still the folder. It keeps the run's standard output and
// error open until then: whoever reads them to their end knows the folder is
// gone. It is started before any thread of the run, so the forked process may
// allocate.
[[noreturn]] void watch(int run, int temporary) {
    setsid();
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP}) ::signal(signal_number, SIG_IGN);
    Descriptor folder;
    Announcement told;
    Announcement held;
    while (read_exactly(run, &told, sizeof told)) {
        told.name.back() = '\0';
        folder = open_announced(temporary, told);
        held = told;
        const char done = 1;
        send_exactly(run, &done, 1);
    }
    if (folder.valid()) {
        empty_folder(folder.get());
        remove_own_name(temporary, held.name.data(), folder.get());
    }
    _exit(0);
}

// Starts the watcher of the folders made in `temporary`: the run's end of the
// socket pair that joins them, or none when no watcher could be started (the
// run then removes its folder alone).
Descriptor start_watcher(int temporary) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return Descriptor();
    const pid_t child = fork();
    if (child == 0) {
        if (fork() != 0) _exit(0);
        ::close(ends[0]);
        ::close(STDIN_FILENO);
        // Only its end, the temporary folder, standard output and error stay open.
        for (int descriptor = 3; descriptor < 1024; ++descriptor)
            if (descriptor != ends[1] && descriptor != temporary) ::close(descriptor);
        watch(ends[1], temporary);
    }
    ::close(ends[1]);
    Descriptor run(ends[0]);
    if (child < 0) return Descriptor();
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return run;
}

// A name "kadrix-" and twelve random letters and digits.
std::optional<std::string> random_name() {
    static constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::array<unsigned char, 12> random;
    if (getentropy(random.data(), random.size()) != 0) return std::nullopt;
    std::string name = "kadrix-";
    for (const unsigned char byte : random) name += LETTERS[byte % LETTERS.size()];
    return name;
}

// Whether files can be written with no name in `temporary` and given one
// later: O_TMPFILE, and /proc to link them from.
bool unnamed_files_work(int temporary) {
#ifdef O_TMPFILE
    const Descriptor probe(::openat(temporary, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    struct stat file, linked;
    return probe.valid() && ::fstat(probe.get(), &file) == 0 &&
           ::stat(("/proc/self/fd/" + std::to_string(probe.get())).c_str(), &linked) == 0 && same_inode(file, linked);
#else
    (void)temporary;
    return false;
#endif
}

// The folder that holds `relative` below `root`, its folders made on the way,
// and the last part of `relative`.
struct Parent {
    Descriptor folder;
    std::string leaf;
};

Outcome<Parent, SystemError> parent_of(int root, const std::string& relative) {
    Descriptor folder(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return SystemError{errno};
    size_t start = 0;
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
        const std::string part = relative.substr(start, slash - start);
        start = slash + 1;
        if (::mkdirat(folder.get(), part.c_str(), 0700) != 0 && errno != EEXIST) return SystemError{errno};
        folder = open_folder_at(folder.get(), part.c_str());
        if (!folder.valid()) return SystemError{errno};
    }
    return Parent{std::move(folder), relative.substr(start)};
}

std::optional<SystemError> write_all(int descriptor, std::span<const uint8_t> bytes) {
    if (!write_exactly(descriptor, bytes.data(), bytes.size())) return SystemError{errno != 0 ? errno : EIO};
    return std::nullopt;
}

}  // namespace

struct ScratchFolder::Held {
    Descriptor temporary;   // the temporary folder
    std::string temporary_path;
    Descriptor folder;      // the run's own folder, once made
    std::string name;       // its name in the temporary folder
    bool unnamed = false;   // files are written with no name until name_files
    struct Unnamed {
        std::string relative;
        Descriptor file;
    };
    std::vector<Unnamed> unnamed_files;
    Descriptor watcher;     // the run's end of the socket pair to its watcher

    // Makes the run's own folder, once, and tells the watcher.
    std::optional<SystemError> make_folder(std::string& path);
    std::optional<SystemError> give_name(const Unnamed& file);
    // The file at `relative`, new; unnamed when files are written so.
    Outcome<Descriptor, SystemError> new_file(const std::string& relative);
    void remove_folder();
};

std::optional<SystemError> ScratchFolder::Held::make_folder(std::string& path) {
    if (folder.valid()) return std::nullopt;
    for (int tries = 0;; ++tries) {
        const std::optional<std::string> made = random_name();
        if (!made) return SystemError{errno};
        if (::mkdirat(temporary.get(), made->c_str(), 0700) == 0) {
            name = *made;
            break;
        }
        if (errno != EEXIST || tries == 99) return SystemError{errno};
    }
    folder = open_folder_at(temporary.get(), name.c_str());
    struct stat made;
    // Another user who could swap a folder in here between the two calls gives one that is not ours.
    if (!folder.valid() || ::fstat(folder.get(), &made) != 0 || made.st_uid != ::geteuid()) {
        folder.reset();
        return SystemError{EEXIST};
    }
    path = temporary_path + "/" + name;
    if (watcher.valid()) {
        Announcement told;
        std::memcpy(told.name.data(), name.c_str(), name.size());
        told.device = made.st_dev;
        told.inode = made.st_ino;
        char done;
        // A watcher that is gone cannot be waited on: the run removes the folder alone.
        if (!send_exactly(watcher.get(), &told, sizeof told) || !read_exactly(watcher.get(), &done, 1)) watcher.reset();
    }
    return std::nullopt;
}

std::optional<SystemError> ScratchFolder::Held::give_name(const Unnamed& file) {
    auto parent = parent_of(folder.get(), file.relative);
    if (!parent) return parent.error();
    const std::string linked = "/proc/self/fd/" + std::to_string(file.file.get());
    if (::linkat(AT_FDCWD, linked.c_str(), parent->folder.get(), parent->leaf.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return SystemError{errno};
    return std::nullopt;
}

Outcome<Descriptor, SystemError> ScratchFolder::Held::new_file(const std::string& relative) {
#ifdef O_TMPFILE
    if (unnamed) {
        for (const Unnamed& file : unnamed_files)
            if (file.relative == relative) return SystemError{EEXIST};
        struct stat named;
        if (folder.valid() && ::fstatat(folder.get(), relative.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0)
            return SystemError{EEXIST};
        Descriptor file(::openat(temporary.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (!file.valid()) return SystemError{errno};
        return file;
    }
#endif
    auto parent = parent_of(folder.get(), relative);
    if (!parent) return parent.error();
    Descriptor file(::openat(parent->folder.get(), parent->leaf.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return SystemError{errno};
    return file;
}

void ScratchFolder::Held::remove_folder() {
    if (!folder.valid()) return;
    empty_folder(folder.get());
    remove_own_name(temporary.get(), name, folder.get());
}

ScratchFolder::ScratchFolder() : held_(std::make_unique<Held>()) {}

Outcome<std::unique_ptr<ScratchFolder>, ScratchFolderError> ScratchFolder::create(Watcher watcher) {
    std::unique_ptr<ScratchFolder> scratch(new ScratchFolder);
    Held& held = *scratch->held_;
    held.temporary_path = temporary_folder();
    held.temporary = Descriptor(::open(held.temporary_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held.temporary.valid()) return ScratchFolderError{{errno}, held.temporary_path};
    if (watcher == Watcher::started) held.watcher = start_watcher(held.temporary.get());
    held.unnamed = unnamed_files_work(held.temporary.get());
    scratch->path_ = held.temporary_path;
    // Files with names need the folder now.
    if (!held.unnamed)
        if (const auto refused = held.make_folder(scratch->path_)) return ScratchFolderError{*refused, held.temporary_path};
    return scratch;
}

std::optional<ScratchError> ScratchFolder::write_file(const std::string& relative, const NextBytes& next,
                                                     std::optional<uint64_t> sparse_end) {
    auto file = held_->new_file(relative);
    // Out of descriptors: the files written so far take their names and close theirs.
    if (!file && (file.error().number == EMFILE || file.error().number == ENFILE) && !held_->unnamed_files.empty()) {
        if (const auto unnamed = name_files()) return ScratchError{ScratchFault::system, unnamed->system};
        file = held_->new_file(relative);
    }
    if (!file) return ScratchError{ScratchFault::system, file.error()};
    const int descriptor = file->get();
    if (auto failed = pour(next, [descriptor](std::span<const uint8_t> bytes) { return write_all(descriptor, bytes); }))
        return failed;
    if (sparse_end && ::ftruncate(descriptor, static_cast<off_t>(*sparse_end)) != 0)
        return ScratchError{ScratchFault::system, {errno}};
    if (held_->unnamed) {
        held_->unnamed_files.push_back({relative, std::move(*file)});
        return std::nullopt;
    }
    if (::close(file->release()) != 0) return ScratchError{ScratchFault::system, {errno}};
    return std::nullopt;
}

std::optional<UnnamedFile> ScratchFolder::name_files() {
    if (held_->unnamed_files.empty()) return std::nullopt;
    if (const auto refused = held_->make_folder(path_)) return UnnamedFile{held_->unnamed_files.front().relative, *refused};
    auto& files = held_->unnamed_files;
    for (auto file = files.begin(); file != files.end(); ++file)
        if (const auto refused = held_->give_name(*file)) {
            const UnnamedFile unnamed{file->relative, *refused};
            files.erase(files.begin(), file);
            return unnamed;
        }
    files.clear();
    return std::nullopt;
}

void ScratchFolder::release_names() { held_->remove_folder(); }

// The unnamed files go with their descriptors; closing the run's end of the
// socket pair lets the watcher end.
ScratchFolder::~ScratchFolder() { held_->remove_folder(); }

}  // namespace host
