// Unpacking a packed 32-bit program by running its own unpacking stub in a
// CPU emulator (Unicorn) against a small fake Windows, up to the original
// entry point. The stub only ever touches emulated memory and the fake
// API functions: nothing of the program runs on the host, and no fake
// function opens a file, a process, a network connection or the registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulate/emulation_limits.h"
#include "image/pe_image.h"

namespace formdig {

struct StubRun {
  std::vector<std::uint8_t> image;  // the program as a file whose sections' raw data stand at their RVAs
  std::string error;                // why it stopped before the entry point
  std::uint64_t blocks = 0;         // basic blocks run
  std::uint32_t entry_point = 0;    // the original entry point found (RVA)
  std::vector<std::string> failed_calls;  // functions the fake answered with a failure
};

StubRun RunUnpackingStub(const PeImage& packed, const EmulationLimits& limits = {});

}  // namespace formdig
