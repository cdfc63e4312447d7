// The processors this process may run on, and threads spread over them.
#pragma once

#include <functional>
#include <thread>

namespace formdig {

// How many processors this process may run on: its CPU affinity, so
// taskset's and a container's CPU set count, not every core of the
// machine. At least 1.
unsigned UsableProcessors();

// A thread running body, begun on the index-th of this process's
// processors counted from the one after the calling thread's (which is the
// last, and then again the first), and free to move among all of them
// afterwards. Some kernels leave a new thread on
// its creator's processor for tens of milliseconds, the two taking turns
// there while the others idle; a thread placed at its start runs beside
// its creator at once. With one processor it is an ordinary thread.
std::thread StartSpreadThread(unsigned index, std::function<void()> body);

}  // namespace formdig
