// x86 instructions decoded by Capstone (loaded when code is first read)
// into what the handlers' reading needs: text, operands, the registers
// written, and how control goes on.
#pragma once

#include <capstone/capstone.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace formdig {

// The general-purpose registers by number (EAX/RAX 0 ... R15 15), whatever
// width an instruction names; -1 for others.
int CanonicalRegister(unsigned reg);
constexpr int kAx = 0, kCx = 1, kDx = 2, kSp = 4, kBp = 5;

struct Insn {
  std::uint64_t address = 0;
  std::uint16_t size = 0;
  unsigned id = 0;
  std::string bytes, text;
  cs_x86 x86{};
  std::vector<int> writes;  // canonical registers written
  bool call = false, jump = false, conditional = false;
  std::optional<std::uint64_t> target;  // a direct branch's
  bool falls_through = true;
  std::vector<std::uint64_t> cases;  // a jump table's targets inside the routine
};

enum class DisassemblerError { None, NotLoaded, NotStarted };

// One Capstone handle and one instruction buffer, released with it.
class Disassembler {
 public:
  explicit Disassembler(bool is64);
  ~Disassembler();
  Disassembler(const Disassembler&) = delete;
  Disassembler& operator=(const Disassembler&) = delete;

  DisassemblerError error() const { return error_; }
  bool Is64() const { return is64_; }
  // The instruction at address from at most left bytes; nothing when they
  // decode to none.
  std::optional<Insn> Decode(const std::uint8_t* bytes, std::size_t left, std::uint64_t address) const;

 private:
  bool is64_;
  csh handle_ = 0;
  cs_insn* insn_ = nullptr;
  DisassemblerError error_ = DisassemblerError::None;
};

}  // namespace formdig
