// Packs a program as a packer does, around the test's own unpacking stub
// (tests/emulation/stub.c, built with mingw): the original program's
// resources and entry code are NRV2B-compressed into a section the stub
// decompresses into an empty one, named as NsPack names them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/pe_writer.h"

namespace formdig::testing {

enum class StubMode : std::uint32_t { Unpack = 0, LoopForever = 1, AllocateForever = 2, UnknownCall = 3, JumpNowhere = 4 };

struct StubPacked {
  std::string bytes;
  std::uint32_t region_rva = 0;  // where the original sections go
  std::string region;            // their bytes, as the stub must leave them
  std::uint32_t entry = 0;       // the original entry point (RVA)
};

StubPacked PackWithStub(const std::string& stub_exe, const std::vector<TestResource>& resources, StubMode mode);

// The same layout around a stub of a few machine instructions that copies
// the program's part into place (pushad; rep movsb; popad; jmp): needs no
// compiler, and serves fuzzing as its seed.
StubPacked PackWithCopyStub(const std::vector<TestResource>& resources);

}  // namespace formdig::testing
