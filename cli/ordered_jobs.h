// Work on many inputs at once, reporting in the order of the inputs.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace formdig {

// Runs work(i) for every task i on up to jobs threads, and calls report(i)
// on the calling thread for each task in order, as soon as task i and every
// task before it are done. A task's inputs that must not run side by side
// (two inputs writing into one folder) belong in one task.
void RunOrdered(std::size_t tasks, unsigned jobs, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& report);

// The number of jobs to use when none is asked for: the processors this
// process may run on (its CPU affinity).
unsigned DefaultJobs();

// The jobs each of tasks run side by side may use inside itself when jobs
// run in all: none idle, none more than the jobs asked for.
unsigned JobsPerTask(unsigned jobs, std::size_t tasks);

}  // namespace formdig
