// What a packer's stub may do inside the emulator before it is stopped.
#pragma once

#include <cstdint>

namespace formdig {

struct EmulationLimits {
  std::uint64_t blocks = 100'000'000;           // basic blocks run (about five instructions each)
  std::uint64_t allocation = 256ull << 20;      // bytes VirtualAlloc may hand out in all
  std::uint64_t image_size = 256ull << 20;      // SizeOfImage
  double seconds = 60;                          // wall-clock time
  std::uint64_t api_calls = 200'000;
  std::uint32_t modules = 256;
  std::uint32_t functions_per_module = 3'000;
};

}  // namespace formdig
