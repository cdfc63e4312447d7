#include "code/data_flow.h"

#include <algorithm>
#include <deque>


namespace formdig {

namespace {

// Instructions the worklist may step through per handler, and the stack
// slots a state keeps.
constexpr std::size_t kMaxSteps = 20000;
constexpr std::size_t kMaxSlots = 64;


bool PlainMemory(const cs_x86_op& op) {
  return op.type == X86_OP_MEM && op.mem.index == X86_REG_INVALID && op.mem.segment == X86_REG_INVALID;
}

}  // namespace

CallingConvention CallingConvention::For(bool is64, bool windows) {
  if (!is64) return {{0, 2, 1}, {"eax", "edx", "ecx"}, {0, 1, 2}, false};
  if (windows) return {{1, 2, 8, 9}, {"rcx", "rdx", "r8", "r9"}, {0, 1, 2, 8, 9, 10, 11}, true};
  return {{7, 6, 2, 1, 8, 9}, {"rdi", "rsi", "rdx", "rcx", "r8", "r9"}, {0, 1, 2, 6, 7, 8, 9, 10, 11}, true};
}

bool State::Meet(const State& o) {
  bool changed = false;
  for (std::size_t i = 0; i < regs.size(); ++i)
    if (regs[i].kind != Value::None && !(regs[i] == o.regs[i])) {
      regs[i] = Value();
      changed = true;
    }
  changed |= std::erase_if(slots, [&](const StackSlot& s) { return std::find(o.slots.begin(), o.slots.end(), s) == o.slots.end(); }) > 0;
  changed |= dl_one && !o.dl_one;
  dl_one = dl_one && o.dl_one;
  return changed;
}

const Value* State::Slot(int base, std::int64_t offset) const {
  for (const StackSlot& s : slots)
    if (s.base == base && s.offset == offset) return &s.value;
  return nullptr;
}

DataFlow::DataFlow(const ProgramNames& names, const CallingConvention& convention, const std::map<std::uint64_t, Insn>& insns,
                   CallResult result)
    : names_(names), cc_(convention), is64_(convention.is64), insns_(insns), result_(std::move(result)) {
  // Blocks start at every branch target and after every branch; the
  // code also tells which slots have their address taken and whether it
  // pushes the frame pointer for a nested procedure (push ebp not at the
  // entry, and not the start of an exception frame: push ebp; push imm).
  const std::uint64_t entry = insns.empty() ? 0 : insns.begin()->first;
  std::uint64_t expected = entry;
  for (auto it = insns.begin(); it != insns.end(); ++it) {
    const Insn& d = it->second;
    if (d.address != expected) leaders_.insert(d.address);
    expected = d.address + d.size;
    if (d.jump || !d.falls_through) leaders_.insert(expected);
    if (d.target && d.jump) leaders_.insert(*d.target);
    for (const std::uint64_t c : d.cases) leaders_.insert(c);
    const cs_x86& x = d.x86;
    if (d.id == X86_INS_LEA && x.op_count == 2 && PlainMemory(x.operands[1]))
      if (const int base = CanonicalRegister(x.operands[1].mem.base); FrameRegister(base))
        taken_.emplace(base, x.operands[1].mem.disp);
    if (d.id == X86_INS_PUSH && x.op_count == 1 && x.operands[0].type == X86_OP_REG && CanonicalRegister(x.operands[0].reg) == kBp &&
        d.address != entry) {
      const auto next = std::next(it);
      const bool frame = next != insns.end() && next->second.address == expected && next->second.id == X86_INS_PUSH &&
                         next->second.x86.op_count == 1 && next->second.x86.operands[0].type == X86_OP_IMM;
      if (!frame) nested_frame_ = true;
    }
  }
}

std::vector<std::uint64_t> DataFlow::Successors(const Insn& last) const {
  std::vector<std::uint64_t> next;
  if (last.falls_through && insns_.count(last.address + last.size)) next.push_back(last.address + last.size);
  if (last.jump && last.target && insns_.count(*last.target)) next.push_back(*last.target);
  for (const std::uint64_t c : last.cases)
    if (insns_.count(c)) next.push_back(c);
  return next;
}

void DataFlow::Run(std::uint64_t entry, const State& at_entry, const std::set<std::uint64_t>& empty_roots) {
  std::deque<std::uint64_t> work;
  std::set<std::uint64_t> queued;
  const auto arrive = [&](std::uint64_t at, const State& state) {
    auto [it, fresh] = in_.try_emplace(at, state);
    if (!fresh && !it->second.Meet(state)) return;
    if (queued.insert(at).second) work.push_back(at);
  };
  if (insns_.count(entry)) arrive(entry, at_entry);
  for (const std::uint64_t root : empty_roots)
    if (insns_.count(root)) arrive(root, State());
  std::size_t steps = 0;
  for (; !work.empty() && steps < kMaxSteps;) {
    const std::uint64_t leader = work.front();
    work.pop_front();
    queued.erase(leader);
    State state = in_.at(leader);
    for (auto it = insns_.find(leader); it != insns_.end(); ++it) {
      const Insn& d = it->second;
      Step(d, state);
      ++steps;
      const std::uint64_t next = d.address + d.size;
      const bool ends = d.jump || !d.falls_through || leaders_.count(next) || !insns_.count(next);
      if (!ends) continue;
      for (const std::uint64_t to : Successors(d)) arrive(to, empty_roots.count(to) ? State() : state);
      break;
    }
  }
  capped_ = !work.empty();
}

void DataFlow::Replay(const std::function<void(const Insn&, const State&)>& visit) const {
  replaying_ = !capped_;
  State state;
  bool known = false;
  std::uint64_t expected = 0;
  for (const auto& [address, d] : insns_) {
    if (!known || address != expected || leaders_.count(address)) {
      const auto found = in_.find(address);
      known = found != in_.end();
      state = known ? found->second : State();
    }
    visit(d, state);
    if (known) Step(d, state);
    expected = address + d.size;
    if (!d.falls_through) known = false;
  }
}

void DataFlow::Step(const Insn& d, State& s) const {
  const cs_x86& x = d.x86;
  const std::uint64_t mask = is64_ ? ~0ull : 0xFFFFFFFFull;
  const unsigned width = is64_ ? 8 : 4;
  if (d.call) {
    // The last run of a block saw its final state: its calls' results hold.
    Value result;
    if (const auto cached = results_.find(d.address); replaying_ && cached != results_.end()) {
      result = cached->second;
    } else {
      result = result_ ? result_(d, s) : Value();
      results_[d.address] = result;
    }
    for (const int reg : cc_.scratch) s.regs[static_cast<std::size_t>(reg)] = Value();
    if (nested_frame_) s.slots.clear();
    else std::erase_if(s.slots, [&](const StackSlot& slot) { return taken_.count({slot.base, slot.offset}) > 0; });
    s.regs[kAx] = result;
    s.dl_one = false;
    return;
  }
  // A store into the frame: the slots it overlaps are forgotten, and a
  // full-width register stored is remembered.
  for (std::uint8_t i = 0; i < x.op_count; ++i) {
    const cs_x86_op& op = x.operands[i];
    if (!PlainMemory(op) || !(op.access & CS_AC_WRITE)) continue;
    const int base = CanonicalRegister(op.mem.base);
    if (!FrameRegister(base)) continue;
    const std::int64_t from = op.mem.disp, to = op.mem.disp + std::max<int>(op.size, 1);
    std::erase_if(s.slots, [&](const StackSlot& slot) {
      return slot.base == base && slot.offset < to && slot.offset + static_cast<std::int64_t>(width) > from;
    });
    if (i == 0 && d.id == X86_INS_MOV && x.op_count == 2 && op.size == width && x.operands[1].type == X86_OP_REG) {
      const int from_reg = CanonicalRegister(x.operands[1].reg);
      if (from_reg >= 0 && s.regs[static_cast<std::size_t>(from_reg)].kind != Value::None && s.slots.size() < kMaxSlots)
        s.slots.push_back({base, op.mem.disp, s.regs[static_cast<std::size_t>(from_reg)]});
    }
  }
  Value result;
  bool handled = false;
  const bool move = d.id == X86_INS_MOV || d.id == X86_INS_MOVABS;
  if ((move || d.id == X86_INS_LEA) && x.op_count == 2 && x.operands[0].type == X86_OP_REG) {
    const int dst = CanonicalRegister(x.operands[0].reg);
    const cs_x86_op& src = x.operands[1];
    const int second = cc_.arguments[1];
    if (dst == second && x.operands[0].size == 1 && x.operands[0].reg != X86_REG_DH) {
      s.regs[static_cast<std::size_t>(second)] = Value();
      s.dl_one = src.type == X86_OP_IMM && src.imm == 1;
      return;
    }
    // On 64-bit, a 32-bit move clears the upper half: an immediate holds.
    if (dst >= 0 && is64_ && move && x.operands[0].size == 4 && src.type == X86_OP_IMM) {
      s.regs[static_cast<std::size_t>(dst)] = {Value::Address, -1, "", static_cast<std::uint64_t>(src.imm) & 0xFFFFFFFFull};
      if (dst == second) s.dl_one = false;
      return;
    }
    if (dst >= 0 && x.operands[0].size == width) {
      handled = true;
      if (d.id == X86_INS_LEA) {
        if (src.type == X86_OP_MEM && src.mem.base == X86_REG_RIP && src.mem.index == X86_REG_INVALID)
          result = {Value::Address, -1, "", d.address + d.size + static_cast<std::uint64_t>(src.mem.disp)};
        else if (PlainMemory(src) && src.mem.base == X86_REG_INVALID)
          result = {Value::Address, -1, "", static_cast<std::uint64_t>(src.mem.disp) & mask};
        // Free Pascal's class reference is the VMT's address.
        if (const int cls = result.kind == Value::Address ? names_.ClassAtVmt(result.address) : -1;
            cls >= 0 && names_.info().family == CompilerFamily::FreePascal)
          result = {Value::ClassRef, cls, "", 0};
      } else if (src.type == X86_OP_REG) {
        const int from = CanonicalRegister(src.reg);
        if (from >= 0) result = s.regs[static_cast<std::size_t>(from)];
      } else if (src.type == X86_OP_IMM) {
        const auto imm = static_cast<std::uint64_t>(src.imm) & mask;
        if (const int cls = names_.ClassAtVmt(imm); cls >= 0 && names_.info().family == CompilerFamily::FreePascal)
          result = {Value::ClassRef, cls, "", 0};
        else
          result = {Value::Address, -1, "", imm};
      } else if (src.type == X86_OP_MEM && src.mem.index == X86_REG_INVALID &&
                 ((src.mem.base == X86_REG_INVALID && src.mem.segment == X86_REG_INVALID) || src.mem.base == X86_REG_RIP)) {
        const std::uint64_t at = src.mem.base == X86_REG_RIP ? d.address + d.size + static_cast<std::uint64_t>(src.mem.disp)
                                                             : static_cast<std::uint64_t>(src.mem.disp) & mask;
        if (const int cls = names_.ClassAtCell(at); cls >= 0) result = {Value::ClassRef, cls, "", 0};
      } else if (PlainMemory(src)) {
        const int base = CanonicalRegister(src.mem.base);
        if (FrameRegister(base)) {
          if (const Value* slot = s.Slot(base, src.mem.disp)) result = *slot;
        } else if (base >= 0) {
          const Value& object = s.regs[static_cast<std::size_t>(base)];
          if (object.kind == Value::Object && src.mem.disp == 0 && object.cls >= 0) {
            result = {Value::Vmt, object.cls, object.label, 0};
          } else if (object.kind == Value::Object && src.mem.disp > 0 && object.cls >= 0) {
            if (const auto f = names_.Field(object.cls, static_cast<std::uint64_t>(src.mem.disp)); f && f->cls >= 0)
              result = {Value::Object, f->cls, object.label == "Self" || object.label.empty() ? f->name : object.label + "." + f->name, 0};
          }
        }
      }
      s.regs[static_cast<std::size_t>(dst)] = result;
    }
  }
  const bool moves_frame = !(d.id == X86_INS_PUSH || d.id == X86_INS_POP || d.id == X86_INS_ADD || d.id == X86_INS_SUB);
  for (const int reg : d.writes) {
    if (moves_frame && (reg == kBp || reg == kSp)) std::erase_if(s.slots, [&](const StackSlot& slot) { return slot.base == reg; });
    if (handled && reg == CanonicalRegister(x.operands[0].reg)) continue;
    s.regs[static_cast<std::size_t>(reg)] = Value();
    if (reg == cc_.arguments[1]) s.dl_one = false;
  }
}

}  // namespace formdig
