// The scratch folder on Linux and other POSIX systems: in $TMPDIR or /tmp,
// watched by a process of its own that removes it when the run ends.
#include "host/scratch_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace host {

std::FILE* descriptor_as_file(int descriptor) {
    std::FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr) ::close(descriptor);
    return file;
}

namespace {

std::string temporary_folder() {
    const char* given = std::getenv("TMPDIR");
    if (given != nullptr && given[0] == '/') return given;
    return "/tmp";
}

// The watcher: a grandchild of the run, so that nobody has to wait for it, in
// a session of its own and deaf to the signals that end a run, so that the
// Ctrl-C or hang-up that kills the run leaves it. It waits until the pipe's
// write end, which only the run holds, is closed (the run ended or let go of
// the folder), then removes the folder. It keeps the run's standard output and
// error open until then: whoever reads them to their end knows the folder is
// gone. It is started before any thread of the run, so the forked process may
// allocate.
[[noreturn]] void watch(int read_end, const std::string& folder) {
    setsid();
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP}) ::signal(signal_number, SIG_IGN);
    char byte;
    for (;;) {
        const ssize_t got = ::read(read_end, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    _exit(0);
}

// Starts the watcher of `folder`; the write end of its pipe, or -1 when no
// watcher could be started (the folder is then removed by the run alone).
int start_watcher(const std::string& folder) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        if (fork() != 0) _exit(0);
        ::close(ends[1]);
        ::close(STDIN_FILENO);
        // Only the pipe's read end, standard output and error stay open.
        for (int descriptor = 3; descriptor < 1024; ++descriptor)
            if (descriptor != ends[0]) ::close(descriptor);
        watch(ends[0], folder);
    }
    ::close(ends[0]);
    if (child < 0) {
        ::close(ends[1]);
        return -1;
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return ends[1];
}

}  // namespace

Outcome<std::unique_ptr<ScratchFolder>, ScratchFolderError> ScratchFolder::create() {
    const std::string temporary = temporary_folder();
    const std::string base = temporary + "/kadrix-" + std::to_string(getpid()) + "-";
    std::unique_ptr<ScratchFolder> folder(new ScratchFolder);
    for (int n = 0;; ++n) {
        const std::string path = base + std::to_string(n);
        if (mkdir(path.c_str(), 0700) == 0) {
            folder->path_ = path;
            break;
        }
        if (errno != EEXIST || n == 99) return ScratchFolderError{{errno}, temporary};
    }
    folder->watcher_ = start_watcher(folder->path_);
    return folder;
}

void ScratchFolder::release_names() { remove_all(); }

ScratchFolder::~ScratchFolder() {
    remove_all();
    if (watcher_ >= 0) ::close(watcher_);
}

}  // namespace host
