#include "code/handler_code.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>

#include "code/data_flow.h"
#include "code/disassembler.h"
#include "code/form_facts.h"
#include "load/program_memory.h"
#include "platform/ascii.h"
#include "rtti/program_names.h"

namespace formdig {

namespace {

// Bounds that keep hostile code from growing the work: a handler's reach
// without an unwind entry, its instructions, a jump table's entries, a
// string note's length.
constexpr std::uint64_t kMaxReach = 64 * 1024;
constexpr std::size_t kMaxInstructions = 50000;
constexpr std::size_t kMaxJumpTable = 1024;
constexpr std::size_t kShownString = 60;


std::string Quoted(const std::string& text) {
  std::string shown = text.size() > kShownString ? text.substr(0, kShownString) + "..." : text;
  // Control characters become spaces so that a line break inside a string cannot split the listing
  // line. The cast keeps UTF-8 bytes of 0x80 and above from comparing as negative numbers.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return "'" + shown + "'";
}

std::string Sub(const std::string& unit, std::uint64_t address) {
  char sub[32];
  std::snprintf(sub, sizeof sub, ".sub_%llx", static_cast<unsigned long long>(address));
  return unit + sub;
}

// Names what a call reaches, and what it leaves in EAX/RAX, from the
// state before it.
class CallNamer {
 public:
  CallNamer(const ProgramNames& names, const CallingConvention& convention)
      : names_(names), m_(names.memory()), cc_(convention), is64_(convention.is64) {}

  // A memory operand's absolute address (no registers, or RIP-relative).
  std::optional<std::uint64_t> Absolute(const Insn& d, const cs_x86_op& op) const {
    if (op.type != X86_OP_MEM) return std::nullopt;
    // RIP-relative operands count from the next instruction, hence the added size.
    if (op.mem.base == X86_REG_RIP && op.mem.index == X86_REG_INVALID)
      return d.address + d.size + static_cast<std::uint64_t>(op.mem.disp);
    // An operand with a segment override, such as fs:[0], is refused: its displacement is an
    // offset in that segment and not a program address.
    if (op.mem.base == X86_REG_INVALID && op.mem.index == X86_REG_INVALID && op.mem.segment == X86_REG_INVALID)
      return static_cast<std::uint64_t>(op.mem.disp) & (is64_ ? ~0ull : 0xFFFFFFFFull);
    return std::nullopt;
  }

  // A class reference in the first argument and 1 in the second (DL by
  // mov dl,1, or EDX by a full-width move): a constructor allocates an
  // instance of that class.
  bool Constructs(const State& s) const {
    const Value& receiver = s.regs[static_cast<std::size_t>(cc_.arguments[0])];
    const Value& edx = s.regs[static_cast<std::size_t>(cc_.arguments[1])];
    return receiver.kind == Value::ClassRef && receiver.cls >= 0 &&
           (s.dl_one || (edx.kind == Value::Address && edx.address == 1));
  }

  Value Result(const Insn& d, const State& s) const {
    CodeCall call{d.address, d.target, "", "unnamed"};
    Value result;
    Name(d, s, call, &result);
    return result;
  }

  void Name(const Insn& d, const State& s, CodeCall& call, Value* result) const {
    const cs_x86& x = d.x86;
    const auto& classes = names_.info().classes;
    const Value& receiver = s.regs[static_cast<std::size_t>(cc_.arguments[0])];
    const auto construct = [&](const RoutineName* import) {
      const bool constructs = Constructs(s) && (!import || import->kind == RoutineName::Constructor);
      if (!constructs) return false;
      call.name = classes[static_cast<std::size_t>(receiver.cls)].name + ".Create";
      call.kind = "constructor";
      if (result) *result = {Value::Object, receiver.cls, "", 0};
      return true;
    };
    if (call.target) {
      const std::uint64_t t = *call.target;
      if (RoutineName import = names_.ImportStub(t); !import.name.empty()) {
        if (construct(&import)) return;
        call.name = std::move(import.name);
        call.kind = "import";
      } else if (const std::string* method = names_.Method(t)) {
        call.name = *method;
        call.kind = "method";
      } else if (const auto* accessors = names_.Accessors(t)) {
        call.kind = "property";
        call.name = AccessorName(*accessors, receiver, result);
      } else if (construct(nullptr)) {
      } else if (const std::string* slot = names_.SlotRoutine(t)) {
        call.name = *slot;
        call.kind = slot->find(".virtual#") == std::string::npos ? "method" : "slot";
      } else if (UnitLabel unit = names_.UnitAt(t); !unit.unit.empty()) {
        call.name = Sub(unit.unit, t);
        call.kind = "unit";
        call.unverified = !unit.verified;
      }
      return;
    }
    if (x.op_count != 1 || x.operands[0].type != X86_OP_MEM) return;
    const cs_x86_op& op = x.operands[0];
    if (const auto slot = Absolute(d, op)) {
      call.target = m_.Pointer(*slot).value_or(0);
      if (call.target == 0) call.target.reset();
      if (RoutineName import = names_.Import(*slot); !import.name.empty()) {
        // The slot is bound when the program loads; the file holds no target.
        call.target.reset();
        if (construct(&import)) return;
        call.name = std::move(import.name);
        call.kind = "import";
      }
      return;
    }
    // call [vmt + d]: a virtual method of the object's class, when the
    // class has a slot there; past its slots the object is of a subclass
    // nothing names.
    const int base = CanonicalRegister(op.mem.base);
    const Value& vmt = base >= 0 ? s.regs[static_cast<std::size_t>(base)] : Value();
    if (vmt.kind != Value::Vmt || vmt.cls < 0 || op.mem.index != X86_REG_INVALID) return;
    const ProgramClass& cls = classes[static_cast<std::size_t>(vmt.cls)];
    call.kind = "virtual";
    bool getter = true;
    const std::string receiver_name = vmt.label.empty() ? cls.name : vmt.label;
    if (const PublishedProperty* prop = names_.VirtualAccessor(vmt.cls, op.mem.disp, getter)) {
      call.target = m_.Pointer(cls.vmt + static_cast<std::uint64_t>(op.mem.disp));
      call.name = receiver_name + "." + prop->name + (getter ? " (get, virtual)" : " (set, virtual)");
      if (result && getter && prop->class_vmt)
        if (const int typed = names_.ClassAtVmt(prop->class_vmt); typed >= 0)
          *result = {Value::Object, typed, receiver_name + "." + prop->name, 0};
      return;
    }
    const auto slot = names_.Slot(vmt.cls, op.mem.disp);
    if (!slot) return;
    call.target = slot->code;
    if (!slot->name.empty()) {
      call.name = slot->name;
    } else {
      const int declarer = slot->declarer >= 0 ? slot->declarer : vmt.cls;
      call.name = classes[static_cast<std::size_t>(declarer)].name + ".virtual#" + std::to_string(slot->number);
    }
  }

 private:
  // The property the receiver's nearest class publishes with this
  // accessor (several there are all named); else every property that
  // uses it.
  std::string AccessorName(const std::vector<PropertyAccessor>& accessors, const Value& receiver, Value* result) const {
    const auto& classes = names_.info().classes;
    const char* suffix = accessors.front().getter ? " (get)" : " (set)";
    if (receiver.kind == Value::Object && receiver.cls >= 0) {
      int cls = receiver.cls;
      for (std::size_t depth = 0; cls >= 0 && depth < 64; ++depth) {
        std::string found;
        std::set<std::string> named;
        const PropertyAccessor* first = nullptr;
        int typed = -2;
        for (const PropertyAccessor& a : accessors)
          if (a.cls == cls && named.insert(a.property).second) {
            found += (found.empty() ? "" : "/") + a.property;
            if (!first) first = &a;
            typed = typed == -2 || typed == a.result_cls ? a.result_cls : -1;
          }
        if (first) {
          const std::string who = receiver.label.empty() ? classes[static_cast<std::size_t>(receiver.cls)].name : receiver.label;
          if (result && first->getter && typed >= 0 && named.size() == 1) *result = {Value::Object, typed, who + "." + found, 0};
          return who + "." + found + (first->getter ? " (get)" : " (set)");
        }
        cls = classes[static_cast<std::size_t>(cls)].parent_index;
      }
    }
    std::string joined;
    std::set<std::string> seen;
    for (const PropertyAccessor& a : accessors)
      if (seen.insert(a.property).second) joined += (joined.empty() ? "" : "/") + a.property;
    const bool one_class = std::all_of(accessors.begin(), accessors.end(), [&](const PropertyAccessor& a) { return a.cls == accessors.front().cls; });
    if (result && accessors.front().getter && seen.size() == 1 && accessors.front().result_cls >= 0 &&
        std::all_of(accessors.begin(), accessors.end(), [&](const PropertyAccessor& a) { return a.result_cls == accessors.front().result_cls; }))
      *result = {Value::Object, accessors.front().result_cls, "", 0};
    return (one_class ? classes[static_cast<std::size_t>(accessors.front().cls)].name + "." : std::string()) + joined + suffix;
  }

  const ProgramNames& names_;
  const ProgramMemory& m_;
  const CallingConvention& cc_;
  const bool is64_;
};

class HandlerReader {
 public:
  HandlerReader(const Disassembler& disassembler, const ProgramNames& names, bool windows)
      : dis_(disassembler),
        m_(names.memory()),
        names_(names),
        cc_(CallingConvention::For(disassembler.Is64(), windows)),
        namer_(names, cc_),
        is64_(disassembler.Is64()) {}

  HandlerCode Read(const ProgramClass& cls, int cls_index, const PublishedMethod& method) {
    HandlerCode code;
    code.name = cls.name + "." + method.name;
    code.unit = SourceUnitName(cls.unit);
    code.address = method.address;
    insns_.clear();
    indirect_.clear();
    const ProgramMemory::Region* region = m_.Find(method.address);
    if (!region || !region->executable) {
      code.stopped = "its address lies in no code section";
      code.end = method.address;
      return code;
    }
    const std::uint64_t region_end = m_.ImageBase() + region->rva + region->data.size();
    std::uint64_t bound = std::min({region_end, names_.NextKnown(method.address), method.address + kMaxReach});
    if (const auto exact = names_.ExactSize(method.address)) bound = std::min(region_end, method.address + *exact);
    Descend(method.address, bound, *region, code, {method.address});
    // Inside an unwind entry, code no branch reaches (a landing pad) starts
    // after the padding of every gap.
    for (bool exact = names_.ExactSize(method.address).has_value(); exact;) {
      exact = false;
      std::uint64_t at = method.address;
      for (const auto& [address, insn] : insns_) {
        if (address > at) break;
        at = std::max(at, address + insn.size);
      }
      for (std::optional<std::uint8_t> b; at < bound && (b = m_.Read<std::uint8_t>(at)) && (*b == 0x90 || *b == 0xCC || *b == 0x00);)
        ++at;
      if (at < bound && !insns_.count(at) && insns_.size() < kMaxInstructions && code.stopped.empty()) {
        indirect_.insert(at);
        Descend(method.address, bound, *region, code, {at});
        exact = insns_.count(at) > 0;  // bytes that decode to nothing end the search
      }
    }
    Flow(cls_index, code);
    code.end = insns_.empty() ? method.address : std::prev(insns_.end())->second.address + std::prev(insns_.end())->second.size;
    return code;
  }

 private:
  // Recursive descent from the entry, each address decoded once, within
  // the bound.
  void Descend(std::uint64_t entry, std::uint64_t bound, const ProgramMemory::Region& region, HandlerCode& code,
               std::vector<std::uint64_t> roots) {
    const std::uint64_t base = m_.ImageBase() + region.rva;
    while (!roots.empty()) {
      std::uint64_t at = roots.back();
      roots.pop_back();
      while (at >= entry && at < bound && !insns_.count(at)) {
        if (insns_.size() >= kMaxInstructions) {
          code.stopped = "more than " + std::to_string(kMaxInstructions) + " instructions";
          return;
        }
        std::optional<Insn> decoded = dis_.Decode(region.data.data() + (at - base), static_cast<std::size_t>(bound - at), at);
        if (!decoded) break;
        Insn& d = *decoded;
        if (d.jump && d.target && *d.target >= entry && *d.target < bound && *d.target != entry) {
          roots.push_back(*d.target);
        } else if (d.jump && !d.conditional && d.target) {
          d.call = true;  // a tail call
        }
        if (d.jump && !d.conditional && !d.target) {
          if (d.x86.op_count == 1 && namer_.Absolute(d, d.x86.operands[0])) d.call = true;  // jmp [import]: a tail call
          else JumpTable(d, entry, bound, roots);
        }
        // An exception frame's handler or a finally block's return:
        // pushed, then reached through the frame.
        if (d.id == X86_INS_PUSH && d.x86.op_count == 1 && d.x86.operands[0].type == X86_OP_IMM) {
          const auto pushed = static_cast<std::uint64_t>(d.x86.operands[0].imm) & (is64_ ? ~0ull : 0xFFFFFFFFull);
          if (pushed > entry && pushed < bound) {
            roots.push_back(pushed);
            indirect_.insert(pushed);
          }
        }
        if (d.call) d.jump = d.jump && d.conditional;  // a tail call has no successor here
        const bool falls = d.falls_through;
        at += d.size;
        insns_.emplace(d.address, std::move(d));
        if (!falls) break;
      }
    }
  }

  // jmp [reg*4 + table]: the entries that lie inside the routine, the
  // jump's successors.
  void JumpTable(Insn& d, std::uint64_t entry, std::uint64_t bound, std::vector<std::uint64_t>& roots) {
    if (is64_ || d.x86.op_count != 1 || d.x86.operands[0].type != X86_OP_MEM) return;
    const x86_op_mem& mem = d.x86.operands[0].mem;
    if (mem.base != X86_REG_INVALID || mem.index == X86_REG_INVALID || mem.scale != 4) return;
    const std::uint64_t table = static_cast<std::uint32_t>(mem.disp);
    for (std::size_t i = 0; i < kMaxJumpTable; ++i) {
      const auto target = m_.Read<std::uint32_t>(table + 4 * i);
      if (!target || *target < entry || *target >= bound) break;
      roots.push_back(*target);
      if (std::find(d.cases.begin(), d.cases.end(), *target) == d.cases.end()) d.cases.push_back(*target);
    }
  }

  void Flow(int cls_index, HandlerCode& code) {
    State entry;
    entry.regs[static_cast<std::size_t>(cc_.arguments[0])] = {Value::Object, cls_index, "Self", 0};
    if (const int object = names_.RootClass(); object >= 0)
      entry.regs[static_cast<std::size_t>(cc_.arguments[1])] = {Value::Object, object, "Sender", 0};
    DataFlow flow(names_, cc_, insns_, [this](const Insn& d, const State& s) { return namer_.Result(d, s); });
    flow.Run(code.address, entry, indirect_);
    code.lines.reserve(insns_.size());
    flow.Replay([&](const Insn& d, const State& s) { Annotate(d, s, code); });
  }

  std::string Held(const Value& v) const {
    const auto& classes = names_.info().classes;
    switch (v.kind) {
      case Value::Object: return v.label.empty() ? (v.cls >= 0 ? classes[static_cast<std::size_t>(v.cls)].name : "") : v.label;
      case Value::ClassRef: return v.cls >= 0 ? classes[static_cast<std::size_t>(v.cls)].name : "";
      case Value::Address:
        if (v.address > 0xFFFF)
          if (const auto text = names_.StringAt(v.address)) return Quoted(*text);
        return "";
      default: return "";
    }
  }

  // The name of a call and what its argument registers hold; a field or
  // string an operand refers to.
  void Annotate(const Insn& d, const State& s, HandlerCode& code) {
    CodeLine line{d.address, d.bytes, d.text, ""};
    const cs_x86& x = d.x86;
    if (d.call) {
      CodeCall call{d.address, d.target, "", "unnamed"};
      namer_.Name(d, s, call, nullptr);
      line.comment = call.name;
      if (call.unverified) line.comment += " (unverified)";
      std::string args;
      for (std::size_t i = 0; i < cc_.arguments.size(); ++i) {
        const std::string held = Held(s.regs[static_cast<std::size_t>(cc_.arguments[i])]);
        if (held.empty()) continue;
        args += std::string(args.empty() ? "" : ", ") + cc_.names[i] + "=" + held;
      }
      if (!args.empty()) line.comment += (line.comment.empty() ? "(" : " (") + args + ")";
      code.calls.push_back(std::move(call));
    } else {
      for (std::uint8_t i = 0; i < x.op_count; ++i) {
        const cs_x86_op& op = x.operands[i];
        std::optional<std::uint64_t> address;
        if (op.type == X86_OP_IMM) address = static_cast<std::uint64_t>(op.imm) & (is64_ ? ~0ull : 0xFFFFFFFFull);
        else if (d.id == X86_INS_LEA) address = namer_.Absolute(d, op);
        if (address && *address > 0xFFFF)
          if (const auto text = names_.StringAt(*address)) {
            code.strings.push_back({d.address, *text, *address});
            line.comment = Quoted(*text);
          }
        if (op.type == X86_OP_MEM && op.mem.index == X86_REG_INVALID && op.mem.disp > 0 && line.comment.empty()) {
          const int base = CanonicalRegister(op.mem.base);
          const Value& object = base >= 0 ? s.regs[static_cast<std::size_t>(base)] : Value();
          if (object.kind == Value::Object && !object.label.empty())
            if (const auto f = names_.Field(object.cls, static_cast<std::uint64_t>(op.mem.disp)))
              line.comment = object.label + "." + f->name;
        }
        if (const auto a = namer_.Absolute(d, op); a && line.comment.empty())
          if (const int cls = names_.ClassAtCell(*a); cls >= 0) line.comment = names_.info().classes[static_cast<std::size_t>(cls)].name;
      }
    }
    code.lines.push_back(std::move(line));
  }

  const Disassembler& dis_;
  const ProgramMemory& m_;
  const ProgramNames& names_;
  const CallingConvention cc_;
  const CallNamer namer_;
  const bool is64_;
  std::map<std::uint64_t, Insn> insns_;
  std::set<std::uint64_t> indirect_;  // reached through an exception frame, or a landing pad
};

}  // namespace

ProgramCode ReadHandlerCode(const LoadedProgram& program, const ProgramTypeInfo& info, const std::vector<std::string>& only) {
  CodeOptions options;
  options.only = only;
  return ReadHandlerCode(program, info, options);
}

ProgramCode ReadHandlerCode(const LoadedProgram& program, const ProgramTypeInfo& info, const CodeOptions& options) {
  const ProgramMemory& memory = program.Memory();
  ProgramCode result;
  if (!memory.error().empty()) {
    result.error = memory.error();
    return result;
  }
  const Disassembler disassembler(memory.Is64());
  if (disassembler.error() == DisassemblerError::NotLoaded) {
    result.error = "the disassembler (libcapstone.so.4) could not be loaded";
    return result;
  }
  if (disassembler.error() != DisassemblerError::None) {
    result.error = "the disassembler could not be started";
    return result;
  }
  const ProgramNames names(program, info, options.code_page ? options.code_page : ProgramCodePage(program));
  const std::map<std::uint64_t, std::vector<std::string>> events = FormEvents(program, info);
  HandlerReader reader(disassembler, names, program.Pe() != nullptr);
  std::set<std::string> named;
  for (const std::string& name : options.only) named.insert(UpperAscii(name));
  std::set<std::uint64_t> done;
  for (std::size_t i = 0; i < info.classes.size(); ++i) {
    const ProgramClass& c = info.classes[i];
    for (const PublishedMethod& m : c.methods) {
      if (!named.empty() && !named.count(UpperAscii(c.name + "." + m.name))) continue;
      if (!done.insert(m.address).second) continue;
      result.handlers.push_back(reader.Read(c, static_cast<int>(i), m));
      if (const auto found = events.find(m.address); found != events.end()) result.handlers.back().events = found->second;
    }
  }
  std::sort(result.handlers.begin(), result.handlers.end(),
            [](const HandlerCode& a, const HandlerCode& b) { return a.address < b.address; });
  return result;
}

}  // namespace formdig
