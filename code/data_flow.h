// What each register and pointer-size stack slot holds before each
// instruction of a handler, followed forward over its control-flow graph
// from Self and Sender: objects of known class with their labels, VMTs,
// class references, addresses and immediates. Where paths join, only
// what holds on every edge computed so far is kept.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "code/disassembler.h"
#include "rtti/program_names.h"

namespace formdig {

struct Value {
  enum Kind : std::uint8_t { None, Object, Vmt, ClassRef, Address } kind = None;
  int cls = -1;        // in the type information's classes
  std::string label;   // "Self", "Edit1", "Memo1.Lines"
  std::uint64_t address = 0;  // an address or immediate
  bool operator==(const Value& o) const { return kind == o.kind && cls == o.cls && label == o.label && address == o.address; }
};

struct StackSlot {
  int base = 0;  // kBp, or kSp on Win64
  std::int64_t offset = 0;
  Value value;
  bool operator==(const StackSlot& o) const { return base == o.base && offset == o.offset && value == o.value; }
};

struct State {
  std::array<Value, 16> regs;
  std::vector<StackSlot> slots;
  bool dl_one = false;  // the second argument's low byte (DL, SIL) = 1: a constructor call allocates
  bool operator==(const State& o) const { return regs == o.regs && slots == o.slots && dl_one == o.dl_one; }
  // What holds on both; whether anything was dropped.
  bool Meet(const State& o);
  const Value* Slot(int base, std::int64_t offset) const;
};

// Where a method's arguments go, Self first: Delphi's and Free Pascal's
// register convention on 32-bit (EAX, EDX, ECX), Win64's (RCX, RDX, R8,
// R9), and System V's on 64-bit Linux, BSD and macOS (RDI, RSI, RDX, RCX,
// R8, R9); and the registers a call may change.
struct CallingConvention {
  std::vector<int> arguments;
  std::vector<const char*> names;
  std::vector<int> scratch;
  bool is64 = false;
  static CallingConvention For(bool is64, bool windows);
};

class DataFlow {
 public:
  // What a call leaves in EAX/RAX (a constructor's object, a class-typed
  // getter's result), from the state before it.
  using CallResult = std::function<Value(const Insn&, const State&)>;

  // insns: the handler's instructions by address; empty_roots: where
  // control arrives with nothing known (exception frames' handlers,
  // landing pads).
  DataFlow(const ProgramNames& names, const CallingConvention& convention, const std::map<std::uint64_t, Insn>& insns,
           CallResult result);

  // Runs the worklist from the entry, at most max_steps instructions; a
  // capped run keeps what it computed.
  void Run(std::uint64_t entry, const State& at_entry, const std::set<std::uint64_t>& empty_roots);

  // Each instruction in address order with the state before it (empty
  // where the flow never arrived).
  void Replay(const std::function<void(const Insn&, const State&)>& visit) const;

 private:
  void Step(const Insn& d, State& s) const;
  std::vector<std::uint64_t> Successors(const Insn& last) const;
  bool FrameRegister(int reg) const { return reg == kBp || (is64_ && reg == kSp); }

  const ProgramNames& names_;
  const CallingConvention& cc_;
  const bool is64_;
  const std::map<std::uint64_t, Insn>& insns_;
  CallResult result_;
  std::set<std::uint64_t> leaders_;
  std::map<std::uint64_t, State> in_;  // at each block's first instruction
  mutable std::unordered_map<std::uint64_t, Value> results_;  // each call's, from its block's last run
  bool capped_ = false;
  mutable bool replaying_ = false;
  std::set<std::pair<int, std::int64_t>> taken_;  // slots whose address the code takes
  bool nested_frame_ = false;  // the frame pointer is pushed for a nested procedure
};

}  // namespace formdig
