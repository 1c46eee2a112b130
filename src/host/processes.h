// The processes of this machine as a run sees them: how many processors it may
// use, and whether the process that left a file behind is still there.
#pragma once

namespace host {

// The processors this process may run on (on Linux its affinity, which a
// container or taskset narrows), at least 1.
int usable_processors();

// Whether a process of that id is running. One that is there but cannot be
// asked counts as running, so that what it holds is never taken.
bool process_is_running(unsigned long pid);

}  // namespace host
