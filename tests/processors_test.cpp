// Threads spread over the processors the process may run on.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>

#include "platform/processors.h"

namespace formdig {
namespace {

cpu_set_t MaskOf(std::thread& thread) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  EXPECT_EQ(::pthread_getaffinity_np(thread.native_handle(), sizeof mask, &mask), 0);
  return mask;
}

// Placed on a processor at its start, a thread is left free to move among
// all the processors its creator may use, whichever index it was given;
// a creator held to one processor gets threads held to that one.
TEST(Processors, SpreadThreadsAreLeftFreeToMoveAndKeepTheirCreatorsSet) {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  ASSERT_EQ(::sched_getaffinity(0, sizeof usable, &usable), 0);
  EXPECT_EQ(UsableProcessors(), static_cast<unsigned>(CPU_COUNT(&usable)));
  const auto check = [](const cpu_set_t& expected, unsigned index) {
    std::atomic<bool> go{false};
    std::thread thread = StartSpreadThread(index, [&] { go.wait(false); });
    cpu_set_t mask = MaskOf(thread);
    EXPECT_TRUE(CPU_EQUAL(&mask, &expected)) << "index " << index;
    go = true;
    go.notify_all();
    thread.join();
  };
  for (const unsigned index : {0u, 1u, 2u, 63u}) check(usable, index);

  int first = 0;
  while (!CPU_ISSET(first, &usable)) ++first;
  std::thread held([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableProcessors(), 1u);
    for (const unsigned index : {0u, 5u}) check(one, index);
  });
  held.join();
}

}  // namespace
}  // namespace formdig
