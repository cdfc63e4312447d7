// Size, duration and status texts of the about box, and the figures behind them.
#include <gtest/gtest.h>

#include "about/system_figures.h"

namespace formdig {
namespace {

// Halves go up: 1536 bytes are 1.5 KB and give 2, while 1535 fall just short and give 1. Megabytes
// keep two decimals, both separators come from the argument, and the unit number 7 formats as
// megabytes.
TEST(SystemFigures, FormatSizeRoundsHalvesUpAndGroupsThousands) {
  const NumberSeparators english{',', '.'};
  const NumberSeparators german{'.', ','};
  const struct {
    int unit;
    std::int64_t value;
    NumberSeparators separators;
    const char* text;
  } cases[] = {
      {KiloBytes, 2048, english, "2 KB"},
      {KiloBytes, 1536, english, "2 KB"},
      {KiloBytes, 1535, english, "1 KB"},
      {KiloBytes, 0, english, "0 KB"},
      {KiloBytes, 4294967296LL, english, "4,194,304 KB"},
      {Plain, 1234567, english, "1,234,567"},
      {Plain, 1234567, german, "1.234.567"},
      {Plain, 999, english, "999"},
      {Bytes, 1234, english, "1,234 B"},
      {MegaBytes, 1572864, english, "1.50 MB"},
      {MegaBytes, 1572864, german, "1,50 MB"},
      {MegaBytes, 0, english, "0.00 MB"},
      {MegaBytes, 5368709120LL, english, "5,120.00 MB"},
      {7, 1048576, english, "1.00 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.unit, c.value, c.separators), c.text) << c.unit << " " << c.value;
}

TEST(SystemFigures, FormatDurationGivesHoursMinutesSeconds) {
  EXPECT_EQ(FormatDuration(3725), "1:02:05");
  // Hours run on past a day, so 86410 seconds are 24 hours and 10 seconds.
  EXPECT_EQ(FormatDuration(86410), "24:00:10");
  EXPECT_EQ(FormatDuration(59), "0:00:59");
  EXPECT_EQ(FormatDuration(0), "0:00:00");
}

TEST(SystemFigures, StatusTextsFillTheNineFormats) {
  MemoryStatus m{8ull << 30, 6ull << 30, 2ull << 30, 1ull << 30, 2ull << 30, 1536};
  // The peak comes before the current value for the working set and the paged pool, but after it
  // for the page file: 20480 and 10240 read Peak 20 and Usage 10, while 3072 and 5120 read Usage 3
  // and Peak 5.
  ProcessMemory p{1234567, 20480, 10240, 4096, 2048, 0, 0, 3072, 5120};
  ProcessTimes t{3725, 86410, 42};
  const auto texts = StatusTexts(m, p, t, {',', '.'});
  const std::array<std::string, 9> expected = {
      "Free Physical Memory:6,291,456 KB; Total:8,388,608 KB",
      "Free Paging File:1,048,576 KB; Total:2,097,152 KB",
      "Free Virtual Memory:2 KB; Total:2,097,152 KB",
      "Memory Usage:10 KB; Peak:20 KB",
      "Page Fault:1,234,567",
      "Pagefile Usage:3 KB; Peak:5 KB",
      "Paged Pool Usage:2 KB; Peak:4 KB",
      "NonPaged Pool Usage:0 KB; Peak:0 KB",
      "Kernel:1:02:05; User:24:00:10; Process:0:00:42",
  };
  EXPECT_EQ(texts, expected);
}

TEST(SystemFigures, LinuxFiguresAreRead) {
  EXPECT_EQ(ProcKilobytes("MemTotal:       16 kB\nMemFree:  8 kB\n", "MemFree"), 8u * 1024);
  // The name must start the line, so MemFree isn't found inside XMemFree, and a missing name gives
  // 0.
  EXPECT_EQ(ProcKilobytes("XMemFree: 1 kB\n", "MemFree"), 0u);
  const MemoryStatus memory = ReadMemoryStatus();
  // Live figures differ from machine to machine, so only signs and relations are checked.
  EXPECT_GT(memory.total_physical, 0u);
  EXPECT_LE(memory.available_physical, memory.total_physical);
  EXPECT_GT(memory.available_virtual, 0u);
  const ProcessMemory process = ReadProcessMemory();
  EXPECT_GT(process.working_set, 0u);
  EXPECT_GE(process.peak_working_set, process.working_set);
  EXPECT_GT(process.page_fault_count, 0u);
  // A test process younger than a minute reads 0:00:ss.
  const ProcessTimes times = ReadProcessTimes();
  EXPECT_LT(times.age_seconds, 60);
  // Both searches land on the same position when the age starts with 0:00: right after the label.
  EXPECT_EQ(StatusTexts(memory, process, times)[8].find("Process:0:00:"), StatusTexts(memory, process, times)[8].find("Process:"));
}

}  // namespace
}  // namespace formdig
