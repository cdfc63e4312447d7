#include "platform/process_figures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace formdig {

namespace {

std::string ReadSmallFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The user part of the address space of a 64-bit process on Linux (47 bits
// on x86-64 and on the usual arm64 kernels).
constexpr std::uint64_t kUserAddressSpace = std::uint64_t{1} << 47;

}  // namespace

std::uint64_t ProcKilobytes(const std::string& text, const std::string& key) {
  const std::string label = key + ":";
  std::size_t at = text.find(label);
  while (at != std::string::npos && at != 0 && text[at - 1] != '\n') at = text.find(label, at + 1);
  if (at == std::string::npos) return 0;
  std::istringstream value(text.substr(at + label.size(), 40));
  std::uint64_t kilobytes = 0;
  value >> kilobytes;
  return kilobytes * 1024;
}

// Physical memory: MemTotal and MemAvailable. The paging file: swap.
// Virtual memory: the process's user address space, less what it has mapped.
MemoryStatus ReadMemoryStatus() {
  const std::string meminfo = ReadSmallFile("/proc/meminfo");
  const std::string status = ReadSmallFile("/proc/self/status");
  MemoryStatus m;
  m.total_physical = ProcKilobytes(meminfo, "MemTotal");
  m.available_physical = ProcKilobytes(meminfo, "MemAvailable");
  m.total_page_file = ProcKilobytes(meminfo, "SwapTotal");
  m.available_page_file = ProcKilobytes(meminfo, "SwapFree");
  m.total_virtual = kUserAddressSpace;
  const std::uint64_t mapped = ProcKilobytes(status, "VmSize");
  m.available_virtual = mapped < kUserAddressSpace ? kUserAddressSpace - mapped : 0;
  return m;
}

// Working set: resident size (VmRSS, peak VmHWM). Page faults: minor and
// major faults together. Page-file usage, the private commit: VmData, with
// the peak virtual size VmPeak for its peak. Linux has no paged or
// non-paged pool quotas: those read 0.
ProcessMemory ReadProcessMemory() {
  const std::string status = ReadSmallFile("/proc/self/status");
  ProcessMemory p;
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) == 0)
    p.page_fault_count = static_cast<std::uint64_t>(usage.ru_minflt) + static_cast<std::uint64_t>(usage.ru_majflt);
  p.working_set = ProcKilobytes(status, "VmRSS");
  p.peak_working_set = ProcKilobytes(status, "VmHWM");
  p.page_file_usage = ProcKilobytes(status, "VmData");
  p.peak_page_file_usage = ProcKilobytes(status, "VmPeak");
  return p;
}

// Kernel and user time from getrusage; the age from the start time in
// /proc/self/stat (clock ticks after boot) against /proc/uptime.
ProcessTimes ReadProcessTimes() {
  ProcessTimes t;
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) {
    t.kernel_seconds = usage.ru_stime.tv_sec;
    t.user_seconds = usage.ru_utime.tv_sec;
  }
  const std::string stat = ReadSmallFile("/proc/self/stat");
  const std::size_t after_name = stat.rfind(')');
  double uptime = 0;
  std::istringstream(ReadSmallFile("/proc/uptime")) >> uptime;
  if (after_name != std::string::npos && uptime > 0) {
    // Fields after the name start with the state, field 3; the start time is field 22.
    std::istringstream fields(stat.substr(after_name + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
      if (i != 22) continue;
      const double started = std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
      const double age = uptime - started;
      t.age_seconds = static_cast<std::int64_t>(age < 0 ? -age : age);
    }
  }
  return t;
}

}  // namespace formdig
