// The processes on Windows: a process is asked for by a handle that can only
// wait on it, and the processors are those the runtime counts.
#include "host/processes.h"

#include <windows.h>

#include <algorithm>
#include <thread>

namespace host {

int usable_processors() { return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1); }

bool process_is_running(unsigned long pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to ask
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

}  // namespace host
