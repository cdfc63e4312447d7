#include "cli/ordered_jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/processors.h"

namespace formdig {

unsigned DefaultJobs() { return UsableProcessors(); }

unsigned JobsPerTask(unsigned jobs, std::size_t tasks) {
  jobs = std::max(1u, jobs);
  return std::max(1u, jobs / static_cast<unsigned>(std::clamp<std::size_t>(tasks, 1, jobs)));
}

void RunOrdered(std::size_t tasks, unsigned jobs, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& report) {
  jobs = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, jobs), tasks));
  if (jobs <= 1) {
    for (std::size_t i = 0; i < tasks; ++i) {
      work(i);
      report(i);
    }
    return;
  }
  std::atomic<std::size_t> next{0};
  std::vector<char> done(tasks, 0);
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < jobs; ++t) {
    threads.push_back(StartSpreadThread(t, [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < tasks;) {
        work(i);
        std::lock_guard lock(mutex);
        done[i] = 1;
        finished.notify_one();
      }
    }));
  }
  for (std::size_t i = 0; i < tasks; ++i) {
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done[i] != 0; });
    lock.unlock();
    report(i);
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace formdig
