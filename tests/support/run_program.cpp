#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sstream>

extern char** environ;

namespace {

// Reads both pipes until the program has closed both, so that neither fills
// up while the other is waited on; the output pipe is closed by this end once
// `output_limit` bytes of it are read. With `child` given, reading also ends
// once that process has ended and its pipes hold nothing more: a Windows
// program's pipes are held open after it by the Wine processes it started.
// Gives the child's status when it was awaited here.
std::optional<int> read_both(int output_pipe, int error_pipe, RunResult& result, size_t output_limit,
                             pid_t child = -1) {
    pollfd ends[2] = {{output_pipe, POLLIN, 0}, {error_pipe, POLLIN, 0}};
    std::string* texts[2] = {&result.output, &result.errors};
    int open_ends = 2;
    char chunk[4096];
    std::optional<int> ended;
    while (open_ends > 0) {
        const int ready = poll(ends, 2, child > 0 ? 100 : -1);
        if (ready < 0) break;
        if (ready == 0) {
            if (ended) break;  // it has ended, and a tenth of a second passed with nothing more
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) ended = status;
            continue;
        }
        for (int end = 0; end < 2; ++end) {
            if (ends[end].fd < 0 || ends[end].revents == 0) continue;
            const size_t room = end == 0 ? output_limit - result.output.size() : sizeof chunk;
            const ssize_t got = read(ends[end].fd, chunk, room < sizeof chunk ? room : sizeof chunk);
            if (got > 0) {
                texts[end]->append(chunk, static_cast<size_t>(got));
                if (end != 0 || result.output.size() < output_limit) continue;
            }
            close(ends[end].fd);
            ends[end].fd = -1;
            --open_ends;
        }
    }
    for (const pollfd& end : ends)
        if (end.fd >= 0) close(end.fd);
    return ended;
}

// The built kadrix, or in its place KADRIX_PROGRAM started by KADRIX_LAUNCHER
// when both are set: scripts/windows runs the end-to-end tables so, on
// kadrix.exe under Wine. Any other program runs as it is named.
struct Started {
    std::string program;
    std::vector<std::string> args;
    bool windows = false;  // a Windows build, whose streams are read back in this system's form
};

Started started(const std::string& program, const std::vector<std::string>& args) {
    const char* launcher = std::getenv("KADRIX_LAUNCHER");
    const char* windows_program = std::getenv("KADRIX_PROGRAM");
    if (program != KADRIX_BUILT_PROGRAM || launcher == nullptr || windows_program == nullptr || *launcher == '\0' ||
        *windows_program == '\0')
        return {program, args, false};
    std::vector<std::string> launched{windows_program};
    launched.insert(launched.end(), args.begin(), args.end());
    return {launcher, launched, true};
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A Windows build's lines end in CR LF, and the full paths of its reasons are
// drive Z:'s (this system's root) with backslashes: read back in this
// system's form, so that the tables compare them with the same text.
// Standard output keeps its bytes but for the line ends: its names are the
// message table's, joined as the build joins them.
void lines_as_this_systems(std::string& text) { replace_all(text, "\r\n", "\n"); }

void paths_as_this_systems(std::string& text) {
    replace_all(text, "\\", "/");
    replace_all(text, "Z:/", "/");
}

// Standard input empty, as a Windows build that owns a console would
// otherwise wait on it for a key before it ends.
void empty_input() {
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0) return;
    dup2(null, STDIN_FILENO);
    if (null != STDIN_FILENO) close(null);
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                      const std::vector<std::string>& extra_environment, const std::string& as_user) {
    return run_program_closing_output(program, args, folder, std::string::npos, extra_environment, as_user);
}

RunResult run_program_closing_output(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& folder, size_t output_bytes,
                                     const std::vector<std::string>& extra_environment, const std::string& as_user) {
    const Started run = started(program, args);
    int output_ends[2];
    int error_ends[2];
    // Closed on exec: a program that another thread of the tests starts
    // meanwhile must not hold this one's pipes open, which would keep the
    // reader here waiting until that program ends too.
    if (pipe2(output_ends, O_CLOEXEC) != 0) return {};
    if (pipe2(error_ends, O_CLOEXEC) != 0) {
        close(output_ends[0]);
        close(output_ends[1]);
        return {};
    }
    const pid_t child = fork();
    if (child < 0) {
        for (const int end : {output_ends[0], output_ends[1], error_ends[0], error_ends[1]}) close(end);
        return {};
    }
    if (child == 0) {
        dup2(output_ends[1], STDOUT_FILENO);
        dup2(error_ends[1], STDERR_FILENO);
        for (const int end : {output_ends[0], output_ends[1], error_ends[0], error_ends[1]}) close(end);
        if (!as_user.empty()) {
            const passwd* user = getpwnam(as_user.c_str());
            if (user == nullptr || setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0)
                _exit(127);
        }
        if (chdir(folder.c_str()) != 0) _exit(127);
        if (run.windows) empty_input();
        for (const std::string& setting : extra_environment) putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> argv{const_cast<char*>(run.program.c_str())};
        for (const std::string& arg : run.args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execve(run.program.c_str(), argv.data(), environ);
        _exit(127);
    }
    close(output_ends[1]);
    close(error_ends[1]);
    RunResult result;
    const std::optional<int> ended =
        read_both(output_ends[0], error_ends[0], result, output_bytes, run.windows ? child : -1);
    int status = ended.value_or(0);
    if (!ended) waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (run.windows) {
        lines_as_this_systems(result.output);
        lines_as_this_systems(result.errors);
        paths_as_this_systems(result.errors);
    }
    return result;
}

StoppedRun run_program_until_output(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& folder, size_t output_bytes, int stop_signal) {
    const Started run = started(program, args);
    StoppedRun result;
    int ends[2];
    if (pipe(ends) != 0) return result;
    // Filler takes all of the pipe but `output_bytes`: whole pages, then the
    // start of the last one, into which the program's small writes merge.
    const int capacity = fcntl(ends[1], F_GETPIPE_SZ);
    const long page = sysconf(_SC_PAGESIZE);
    const std::string filler(capacity > 0 ? static_cast<size_t>(capacity) - output_bytes : 0, '#');
    if (capacity <= 0 || output_bytes == 0 || output_bytes >= static_cast<size_t>(page) ||
        write(ends[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
        close(ends[0]);
        close(ends[1]);
        return result;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(ends[0]);
        close(ends[1]);
        if (chdir(folder.c_str()) != 0) _exit(127);
        if (run.windows) empty_input();
        std::vector<char*> argv{const_cast<char*>(run.program.c_str())};
        for (const std::string& arg : run.args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(run.program.c_str(), argv.data());
        _exit(127);
    }
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        return result;
    }
    // The pipe fills exactly when the program has printed `output_bytes`;
    // until then, it is only looked at now and then. The program cannot pass
    // that point, so when it gets there decides nothing.
    int status = 0;
    bool ended = false;
    for (int looked = 0; looked < 60000; ++looked) {
        int queued = 0;
        if (ioctl(ends[0], FIONREAD, &queued) == 0 && queued >= capacity) break;
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
        usleep(1000);
    }
    if (!ended) {
        kill(child, stop_signal);
        waitpid(child, &status, 0);
    }
    result.killed = WIFSIGNALED(status) && WTERMSIG(status) == stop_signal;
    std::string all;
    char chunk[4096];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<size_t>(got));
    close(ends[0]);
    result.output = all.substr(std::min(all.size(), filler.size()));
    if (run.windows) lines_as_this_systems(result.output);
    return result;
}

// Takes the first match in the order of PATH and skips empty entries.
std::string find_tool(const char* name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) return folder + "/" + name;
    return "";
}
