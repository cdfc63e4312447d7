#include "platform/processors.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <vector>

namespace formdig {

namespace {

bool UsableSet(cpu_set_t& mask) {
  CPU_ZERO(&mask);
  return ::sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0;
}

}  // namespace

unsigned UsableProcessors() {
  cpu_set_t mask;
  if (UsableSet(mask)) return static_cast<unsigned>(CPU_COUNT(&mask));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::thread StartSpreadThread(unsigned index, std::function<void()> body) {
  std::thread thread(std::move(body));
  cpu_set_t usable;
  if (!UsableSet(usable)) return thread;
  // The usable processors from the one after the caller's round to the
  // caller's own, which comes last.
  const int mine = ::sched_getcpu();
  std::vector<int> order;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &usable)) order.push_back(cpu);
  const auto after = std::upper_bound(order.begin(), order.end(), mine);
  std::rotate(order.begin(), after, order.end());
  const int target = order[index % order.size()];
  if (target == mine) return thread;
  // Narrowing the thread to one processor moves it there before the call
  // returns; widening it again leaves it where it is. Either may fail (the
  // thread already ended): the placement is only a start.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(target, &one);
  const pthread_t handle = thread.native_handle();
  if (::pthread_setaffinity_np(handle, sizeof one, &one) == 0) ::pthread_setaffinity_np(handle, sizeof usable, &usable);
  return thread;
}

}  // namespace formdig
