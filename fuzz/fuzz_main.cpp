// The libFuzzer entry point of one target; the build compiles it once per
// target with FORMDIG_FUZZ_TARGET naming the function of targets.h.
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    formdig::fuzz::FORMDIG_FUZZ_TARGET({data, size});
  } catch (const formdig::fuzz::Finding& finding) {
    std::fprintf(stderr, "finding: %s\n", finding.what());
    std::abort();
  }
  return 0;
}
