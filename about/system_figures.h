// The memory, process and time texts of the about box.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/process_figures.h"

namespace formdig {

enum SizeUnit { Plain = 0, Bytes = 1, KiloBytes = 2, MegaBytes = 3 };

struct NumberSeparators {
  char thousands = ',';
  char decimal = '.';
};

// The user's separators from the locale; ',' and '.' where it names none.
NumberSeparators UserSeparators();

// "#,##0", "#,##0 B", "#,##0 KB" of value / 1024, "#,##0.00 MB" of value /
// 1024 / 1024 (any other unit too), halves rounded up.
std::string FormatSize(int unit, std::int64_t value, NumberSeparators separators = UserSeparators());

// "h:mm:ss", the hours not limited to two digits.
std::string FormatDuration(std::int32_t seconds);

// The nine label texts, in the order LblPhys, LblPageFile, LblVirtual,
// LblWorkingSetSize, LblPageFaultCount, LblPagefileUsage, LblPagedPoolUsage,
// LblNonPagedPoolUsage, LblProcessTime.
std::array<std::string, 9> StatusTexts(const MemoryStatus& memory, const ProcessMemory& process,
                                       const ProcessTimes& times, NumberSeparators separators = UserSeparators());

}  // namespace formdig
