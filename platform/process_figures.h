// Memory and process figures of the running system, read from /proc,
// sysinfo and getrusage: a few small reads, cheap enough for twice a second.
#pragma once

#include <cstdint>
#include <string>

namespace formdig {

struct MemoryStatus {
  std::uint64_t total_physical = 0, available_physical = 0;
  std::uint64_t total_page_file = 0, available_page_file = 0;
  std::uint64_t total_virtual = 0, available_virtual = 0;
};

struct ProcessMemory {
  std::uint64_t page_fault_count = 0;
  std::uint64_t peak_working_set = 0, working_set = 0;
  std::uint64_t peak_paged_pool = 0, paged_pool = 0;
  std::uint64_t peak_non_paged_pool = 0, non_paged_pool = 0;
  std::uint64_t page_file_usage = 0, peak_page_file_usage = 0;
};

struct ProcessTimes {
  std::int64_t kernel_seconds = 0;
  std::int64_t user_seconds = 0;
  std::int64_t age_seconds = 0;  // since the process started
};

MemoryStatus ReadMemoryStatus();
ProcessMemory ReadProcessMemory();
ProcessTimes ReadProcessTimes();

// "Key:   1234 kB" lines as /proc/meminfo and /proc/self/status hold them, in bytes.
std::uint64_t ProcKilobytes(const std::string& text, const std::string& key);

}  // namespace formdig
