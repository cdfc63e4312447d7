#include "code/handler_code.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <type_traits>
#include <unordered_map>

#include "platform/ascii.h"
#include "platform/ansi_code_page.h"
#include "platform/shared_library.h"
#include "platform/unicode.h"
#include "load/program_memory.h"
#include "rtti/unwind_table.h"

namespace formdig {

namespace {

// Capstone is loaded when code is first read, not when the program
// starts: its tables cost every command's start otherwise.
struct CapstoneApi {
  decltype(&cs_open) open = nullptr;
  decltype(&cs_option) option = nullptr;
  decltype(&cs_malloc) malloc_insn = nullptr;
  decltype(&cs_free) free_insn = nullptr;
  decltype(&cs_disasm_iter) disasm_iter = nullptr;
  decltype(&cs_regs_access) regs_access = nullptr;
  decltype(&cs_insn_group) insn_group = nullptr;
  decltype(&cs_close) close = nullptr;
  bool loaded = false;
};

const CapstoneApi& Capstone() {
  static const CapstoneApi api = [] {
    CapstoneApi a;
    const SharedLibrary library("libcapstone.so.4");
    a.loaded = library.Load(a.open, "cs_open") && library.Load(a.option, "cs_option") &&
               library.Load(a.malloc_insn, "cs_malloc") && library.Load(a.free_insn, "cs_free") &&
               library.Load(a.disasm_iter, "cs_disasm_iter") && library.Load(a.regs_access, "cs_regs_access") &&
               library.Load(a.insn_group, "cs_insn_group") && library.Load(a.close, "cs_close");
    return a;
  }();
  return api;
}

// Bounds that keep hostile code from growing the work: a handler's reach
// without an unwind entry, its instructions, a jump table's entries, the
// data-flow passes, a string's length, the initialisation table.
constexpr std::uint64_t kMaxReach = 64 * 1024;
constexpr std::size_t kMaxInstructions = 50000;
constexpr std::size_t kMaxJumpTable = 1024;
constexpr int kMaxPasses = 4;
constexpr std::uint32_t kMaxString = 1u << 20;
constexpr std::size_t kShownString = 60;
constexpr std::uint32_t kMaxUnits = 9999;
constexpr std::uint64_t kUnitCloseness = 4096;

// The general-purpose registers, whatever width an instruction names.
int Canonical(unsigned reg) {
  switch (reg) {
    case X86_REG_AL: case X86_REG_AH: case X86_REG_AX: case X86_REG_EAX: case X86_REG_RAX: return 0;
    case X86_REG_CL: case X86_REG_CH: case X86_REG_CX: case X86_REG_ECX: case X86_REG_RCX: return 1;
    case X86_REG_DL: case X86_REG_DH: case X86_REG_DX: case X86_REG_EDX: case X86_REG_RDX: return 2;
    case X86_REG_BL: case X86_REG_BH: case X86_REG_BX: case X86_REG_EBX: case X86_REG_RBX: return 3;
    case X86_REG_SPL: case X86_REG_SP: case X86_REG_ESP: case X86_REG_RSP: return 4;
    case X86_REG_BPL: case X86_REG_BP: case X86_REG_EBP: case X86_REG_RBP: return 5;
    case X86_REG_SIL: case X86_REG_SI: case X86_REG_ESI: case X86_REG_RSI: return 6;
    case X86_REG_DIL: case X86_REG_DI: case X86_REG_EDI: case X86_REG_RDI: return 7;
    case X86_REG_R8B: case X86_REG_R8W: case X86_REG_R8D: case X86_REG_R8: return 8;
    case X86_REG_R9B: case X86_REG_R9W: case X86_REG_R9D: case X86_REG_R9: return 9;
    case X86_REG_R10B: case X86_REG_R10W: case X86_REG_R10D: case X86_REG_R10: return 10;
    case X86_REG_R11B: case X86_REG_R11W: case X86_REG_R11D: case X86_REG_R11: return 11;
    case X86_REG_R12B: case X86_REG_R12W: case X86_REG_R12D: case X86_REG_R12: return 12;
    case X86_REG_R13B: case X86_REG_R13W: case X86_REG_R13D: case X86_REG_R13: return 13;
    case X86_REG_R14B: case X86_REG_R14W: case X86_REG_R14D: case X86_REG_R14: return 14;
    case X86_REG_R15B: case X86_REG_R15W: case X86_REG_R15D: case X86_REG_R15: return 15;
    default: return -1;
  }
}
constexpr int kAx = 0, kCx = 1, kDx = 2;
const char* const kRegisterNames32[] = {"eax", "ecx", "edx"};
const char* const kRegisterNames64[] = {"rcx", "rdx", "r8", "r9"};

// What a register is known to hold.
struct Value {
  enum Kind : std::uint8_t { None, Object, Vmt, ClassRef, Address } kind = None;
  int cls = -1;        // in the type information's classes
  std::string label;   // "Self", "Edit1"
  std::uint64_t address = 0;
  bool operator==(const Value& o) const { return kind == o.kind && cls == o.cls && label == o.label && address == o.address; }
};

struct State {
  std::array<Value, 16> regs;
  bool dl_one = false;  // DL = 1: a constructor call allocates
  bool operator==(const State& o) const { return regs == o.regs && dl_one == o.dl_one; }
  // What holds on every incoming edge.
  void Meet(const State& o) {
    for (std::size_t i = 0; i < regs.size(); ++i)
      if (!(regs[i] == o.regs[i])) regs[i] = Value();
    dl_one = dl_one && o.dl_one;
  }
};

struct Insn {
  std::uint64_t address = 0;
  std::uint16_t size = 0;
  unsigned id = 0;
  std::string bytes, text;
  cs_x86 x86{};
  std::vector<int> writes;  // canonical registers written
  bool call = false, jump = false, conditional = false, stop = false;
  std::optional<std::uint64_t> target;  // a direct branch's
  bool falls_through = true;
};

struct Accessor {
  int cls = -1;
  std::string property;
  bool getter = true;
};

// What names code addresses, gathered once per program.
class ProgramNames {
 public:
  ProgramNames(const ProgramMemory& memory, const ProgramTypeInfo& info, const LoadedProgram& program)
      : m_(memory), info_(info), p_(memory.PointerSize()) {
    for (std::size_t i = 0; i < info.classes.size(); ++i) {
      const ProgramClass& c = info.classes[i];
      vmts_.emplace(c.vmt, static_cast<int>(i));
      known_.insert(c.vmt);
      if (info.self_distance) {
        cells_.emplace(c.vmt - info.self_distance, static_cast<int>(i));
        known_.insert(c.vmt - info.self_distance);
      }
      for (const PublishedMethod& m : c.methods) {
        methods_.emplace(m.address, c.name + "." + m.name);
        known_.insert(m.address);
        unit_evidence_.emplace_back(m.address, SourceUnitName(c.unit));
      }
      for (const PublishedMethod& m : c.extended_methods) {
        methods_.emplace(m.address, c.name + "." + m.name);
        known_.insert(m.address);
        unit_evidence_.emplace_back(m.address, SourceUnitName(c.unit));
      }
      // The root class's virtual methods (TObject's) lie in its unit
      // (System): the slots between the parent slot and the VMT.
      if (c.parent.empty() && info.self_distance && !c.unit.empty())
        for (std::uint64_t slot = c.vmt - info.self_distance + 11ull * p_; slot < c.vmt; slot += p_)
          if (const auto code = memory.Pointer(slot); code && memory.IsCode(*code))
            unit_evidence_.emplace_back(*code, SourceUnitName(c.unit));
      for (const PublishedProperty& prop : c.properties)
        for (const auto& [value, getter] : {std::pair(prop.getter, true), std::pair(prop.setter, false)}) {
          if (memory.IsCode(value)) {
            accessors_[value].push_back({static_cast<int>(i), prop.name, getter});
            known_.insert(value);
          }
        }
    }
    if (program.Pe()) sizes_ = RuntimeFunctionSizes(*program.Pe());
    ReadUnitRanges(program);
  }

  const ProgramTypeInfo& info() const { return info_; }
  unsigned PointerSize() const { return p_; }

  std::uint64_t NextKnown(std::uint64_t after) const {
    const auto next = known_.upper_bound(after);
    return next == known_.end() ? UINT64_MAX : *next;
  }
  std::optional<std::uint32_t> ExactSize(std::uint64_t start) const {
    const auto found = sizes_.find(start);
    return found == sizes_.end() ? std::nullopt : std::optional(found->second);
  }

  const std::string* Method(std::uint64_t address) const {
    const auto found = methods_.find(address);
    return found == methods_.end() ? nullptr : &found->second;
  }
  const std::vector<Accessor>* Accessors(std::uint64_t address) const {
    const auto found = accessors_.find(address);
    return found == accessors_.end() ? nullptr : &found->second;
  }
  int ClassAtVmt(std::uint64_t vmt) const {
    const auto found = vmts_.find(vmt);
    return found == vmts_.end() ? -1 : found->second;
  }
  // A Delphi class reference: the VMT's self-pointer cell, read.
  int ClassAtCell(std::uint64_t cell) const {
    const auto found = cells_.find(cell);
    return found == cells_.end() ? -1 : found->second;
  }

  // The import a call reaches: through an import slot, or through a stub
  // that jumps through one (behind at most one more jump).
  std::string Import(std::uint64_t slot) const {
    const std::string* import = m_.ImportAt(slot);
    return import ? Demangled(*import) : "";
  }
  std::string ImportStub(std::uint64_t target) const {
    for (int hop = 0; hop < 2; ++hop) {
      const auto b0 = m_.Read<std::uint8_t>(target), b1 = m_.Read<std::uint8_t>(target + 1);
      if (!b0 || !b1) return "";
      if (*b0 == 0xFF && *b1 == 0x25) {
        const auto disp = m_.Read<std::int32_t>(target + 2);
        if (!disp) return "";
        const std::uint64_t slot = p_ == 8 ? target + 6 + static_cast<std::int64_t>(*disp) : static_cast<std::uint32_t>(*disp);
        return Import(slot);
      }
      if (*b0 != 0xE9) return "";
      const auto rel = m_.Read<std::int32_t>(target + 1);
      if (!rel) return "";
      target = target + 5 + static_cast<std::int64_t>(*rel);
    }
    return "";
  }

  // The unit whose code holds the address, from the initialisation table.
  std::string UnitAt(std::uint64_t address) const {
    const auto found = std::upper_bound(units_.begin(), units_.end(), address,
                                        [](std::uint64_t a, const UnitRange& u) { return a < u.end; });
    if (found == units_.end() || address < found->begin || found->name.empty()) return "";
    return found->name;
  }

  // A published field of the class or its ancestors at that offset.
  const PublishedField* Field(int cls, std::uint64_t offset) const {
    for (std::size_t depth = 0; cls >= 0 && depth <= info_.classes.size(); ++depth) {
      const ProgramClass& c = info_.classes[static_cast<std::size_t>(cls)];
      for (const PublishedField& f : c.fields)
        if (f.offset == offset) return &f;
      cls = c.parent_index;
    }
    return nullptr;
  }
  // A property whose accessor is virtual, at that slot offset.
  const PublishedProperty* VirtualAccessor(int cls, std::int64_t slot, bool& getter) const {
    const unsigned shift = p_ * 8 - 8;
    for (std::size_t depth = 0; cls >= 0 && depth <= info_.classes.size(); ++depth) {
      const ProgramClass& c = info_.classes[static_cast<std::size_t>(cls)];
      for (const PublishedProperty& prop : c.properties)
        for (const auto& [value, is_getter] : {std::pair(prop.getter, true), std::pair(prop.setter, false)})
          if ((value >> shift) == 0xFE && static_cast<std::int16_t>(value & 0xFFFF) == slot) {
            getter = is_getter;
            return &prop;
          }
      cls = c.parent_index;
    }
    return nullptr;
  }

  // A Delphi long string (reference count -1, then the length; Delphi
  // 2009 and later with code page and element size before) or a Free
  // Pascal 64-bit one at address.
  std::optional<std::string> StringAt(std::uint64_t address) const {
    const auto refcount = m_.Read<std::int32_t>(address - 8);
    const auto length = m_.Read<std::int32_t>(address - 4);
    if (refcount && length && *refcount == -1 && *length > 0 && static_cast<std::uint32_t>(*length) < kMaxString) {
      std::uint32_t element = 1;
      if (HasUnicodeStrings(info_.release) && info_.family == CompilerFamily::Delphi) {
        const auto size = m_.Read<std::uint16_t>(address - 10);
        if (size && (*size == 1 || *size == 2)) element = *size;
      }
      return Text(address, static_cast<std::uint32_t>(*length), element);
    }
    if (p_ == 8) {
      const auto count64 = m_.Read<std::int64_t>(address - 16);
      const auto length64 = m_.Read<std::int64_t>(address - 8);
      if (count64 && length64 && *count64 == -1 && *length64 > 0 && *length64 < kMaxString)
        return Text(address, static_cast<std::uint32_t>(*length64), 1);
    }
    return std::nullopt;
  }

 private:
  struct UnitRange {
    std::uint64_t begin = 0, end = 0;
    std::string name;
  };

  std::optional<std::string> Text(std::uint64_t address, std::uint32_t length, std::uint32_t element) const {
    std::string bytes;
    bytes.reserve(length * element);
    for (std::uint32_t i = 0; i < length * element; ++i) {
      const auto b = m_.Read<std::uint8_t>(address + i);
      if (!b) return std::nullopt;
      bytes += static_cast<char>(*b);
    }
    // The terminating zero proves the header.
    for (std::uint32_t i = 0; i < element; ++i) {
      const auto z = m_.Read<std::uint8_t>(address + length * element + i);
      if (!z || *z != 0) return std::nullopt;
    }
    if (element == 2) {
      std::u16string units(length, u'\0');
      for (std::uint32_t i = 0; i < length; ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
      return Utf16ToUtf8(units);
    }
    if (Utf16ToUtf8(Utf8ToUtf16(bytes)) == bytes) return bytes;
    return Utf16ToUtf8(AnsiToUtf16(1252, bytes));
  }

  // Borland's "@Unit@Class@Method$qqr..." becomes "Unit.Class.Method"; a
  // module's plain export stays as it is.
  static std::string Demangled(const std::string& import) {
    const std::size_t bang = import.find('!');
    std::string name = bang == std::string::npos ? import : import.substr(bang + 1);
    if (name.size() > 1 && name[0] == '@') {
      name.erase(0, 1);
      if (const std::size_t dollar = name.find('$'); dollar != std::string::npos) name.resize(dollar);
      while (!name.empty() && name.back() == '@') name.pop_back();
      std::replace(name.begin(), name.end(), '@', '.');
    }
    return name;
  }

  // Delphi's initialisation table, loaded in the first instructions at
  // the entry point: a count, then (Init, Finit) per unit in link order.
  // A unit's code ends at its Init or Finit, whichever is later; a range
  // is named when the methods in it name one unit.
  void ReadUnitRanges(const LoadedProgram& program) {
    if (info_.family != CompilerFamily::Delphi) return;
    const std::uint64_t entry = m_.ImageBase() + program.EntryPoint();
    std::optional<std::uint64_t> table;
    for (std::uint64_t at = entry; at < entry + 48 && !table; ++at) {
      const auto op = m_.Read<std::uint8_t>(at);
      if (!op) return;
      if (*op == 0xE8) return;  // a call before the table: none
      if (p_ == 4 && *op == 0xB8) table = m_.Read<std::uint32_t>(at + 1);
      if (p_ == 8 && *op == 0x48 && m_.Read<std::uint8_t>(at + 1) == 0x8D && m_.Read<std::uint8_t>(at + 2) == 0x0D)
        if (const auto d = m_.Read<std::int32_t>(at + 3)) table = at + 7 + static_cast<std::int64_t>(*d);
    }
    if (!table) return;
    const auto count = m_.Read<std::uint32_t>(*table);
    const auto pairs = m_.Pointer(*table + p_);
    if (!count || !pairs || *count < 2 || *count > kMaxUnits) return;
    std::vector<std::uint64_t> ends;
    for (std::uint32_t i = 0; i + 1 < *count; ++i) {  // the last pair is the program's
      const auto init = m_.Pointer(*pairs + i * 2ull * p_), finit = m_.Pointer(*pairs + (i * 2ull + 1) * p_);
      if (!init || !finit || (*init && !m_.IsCode(*init)) || (*finit && !m_.IsCode(*finit))) return;
      if (*init && *finit && (*init > *finit ? *init - *finit : *finit - *init) > kUnitCloseness) return;
      ends.push_back(std::max(*init, *finit));
    }
    std::uint64_t begin = 0;
    for (const std::uint64_t end : ends) {
      if (end <= begin) continue;
      UnitRange range{begin, end + 1, ""};
      std::set<std::string> named;
      for (const auto& [address, unit] : unit_evidence_)
        if (address >= range.begin && address < range.end) named.insert(unit);
      if (named.size() == 1) range.name = *named.begin();
      units_.push_back(std::move(range));
      begin = end + 1;
    }
  }

  const ProgramMemory& m_;
  const ProgramTypeInfo& info_;
  const unsigned p_;
  std::unordered_map<std::uint64_t, int> vmts_, cells_;
  std::unordered_map<std::uint64_t, std::string> methods_;
  std::unordered_map<std::uint64_t, std::vector<Accessor>> accessors_;
  std::set<std::uint64_t> known_;
  std::map<std::uint64_t, std::uint32_t> sizes_;
  std::vector<std::pair<std::uint64_t, std::string>> unit_evidence_;
  std::vector<UnitRange> units_;
};

std::string Quoted(const std::string& text) {
  std::string shown = text.size() > kShownString ? text.substr(0, kShownString) + "..." : text;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return "'" + shown + "'";
}

class HandlerReader {
 public:
  HandlerReader(csh cs, const ProgramMemory& memory, const ProgramNames& names)
      : cs_(cs), m_(memory), names_(names), is64_(memory.Is64()) {}

  HandlerCode Read(const ProgramClass& cls, int cls_index, const PublishedMethod& method) {
    HandlerCode code;
    code.name = cls.name + "." + method.name;
    code.unit = SourceUnitName(cls.unit);
    code.address = method.address;
    insns_.clear();
    targets_.clear();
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
    cs_insn* insn = Capstone().malloc_insn(cs_);
    while (!roots.empty()) {
      std::uint64_t at = roots.back();
      roots.pop_back();
      while (at >= entry && at < bound && !insns_.count(at)) {
        if (insns_.size() >= kMaxInstructions) {
          code.stopped = "more than " + std::to_string(kMaxInstructions) + " instructions";
          Capstone().free_insn(insn, 1);
          return;
        }
        const std::uint8_t* bytes = region.data.data() + (at - base);
        std::size_t left = static_cast<std::size_t>(bound - at);
        std::uint64_t address = at;
        if (!Capstone().disasm_iter(cs_, &bytes, &left, &address, insn)) break;
        Insn d = Describe(insn);
        if (d.jump && d.target && *d.target >= entry && *d.target < bound && *d.target != entry) {
          roots.push_back(*d.target);
          targets_.insert(*d.target);
        } else if (d.jump && !d.conditional && d.target) {
          d.call = true;  // a tail call
        }
        if (d.jump && !d.conditional && !d.target) {
          if (d.x86.op_count == 1 && Absolute(d, d.x86.operands[0])) d.call = true;  // jmp [import]: a tail call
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
        const bool falls = d.falls_through;
        at += d.size;
        insns_.emplace(d.address, std::move(d));
        if (!falls) break;
      }
    }
    Capstone().free_insn(insn, 1);
  }

  // jmp [reg*4 + table]: the entries that lie inside the routine.
  void JumpTable(const Insn& d, std::uint64_t entry, std::uint64_t bound, std::vector<std::uint64_t>& roots) {
    if (is64_ || d.x86.op_count != 1 || d.x86.operands[0].type != X86_OP_MEM) return;
    const x86_op_mem& mem = d.x86.operands[0].mem;
    if (mem.base != X86_REG_INVALID || mem.index == X86_REG_INVALID || mem.scale != 4) return;
    const std::uint64_t table = static_cast<std::uint32_t>(mem.disp);
    for (std::size_t i = 0; i < kMaxJumpTable; ++i) {
      const auto target = m_.Read<std::uint32_t>(table + 4 * i);
      if (!target || *target < entry || *target >= bound) break;
      roots.push_back(*target);
      indirect_.insert(*target);
    }
  }

  Insn Describe(const cs_insn* insn) {
    Insn d;
    d.address = insn->address;
    d.size = insn->size;
    d.id = insn->id;
    static const char* hex = "0123456789abcdef";
    for (std::uint16_t i = 0; i < insn->size; ++i) {
      d.bytes += hex[insn->bytes[i] >> 4];
      d.bytes += hex[insn->bytes[i] & 15];
    }
    d.text = std::string(insn->mnemonic) + (insn->op_str[0] ? std::string(" ") + insn->op_str : "");
    d.x86 = insn->detail->x86;
    cs_regs read{}, written{};
    std::uint8_t read_count = 0, write_count = 0;
    if (Capstone().regs_access(cs_, insn, read, &read_count, written, &write_count) == CS_ERR_OK) {
      for (std::uint8_t i = 0; i < write_count; ++i)
        if (const int reg = Canonical(written[i]); reg >= 0) d.writes.push_back(reg);
    }
    const bool is_call = Capstone().insn_group(cs_, insn, X86_GRP_CALL);
    const bool is_jump = Capstone().insn_group(cs_, insn, X86_GRP_JUMP);
    const bool is_ret = Capstone().insn_group(cs_, insn, X86_GRP_RET) || insn->id == X86_INS_HLT || insn->id == X86_INS_INT3 ||
                        insn->id == X86_INS_UD2;
    d.call = is_call;
    d.jump = is_jump;
    d.conditional = is_jump && insn->id != X86_INS_JMP;
    if ((is_call || is_jump) && d.x86.op_count == 1 && d.x86.operands[0].type == X86_OP_IMM)
      d.target = static_cast<std::uint64_t>(d.x86.operands[0].imm) & (is64_ ? ~0ull : 0xFFFFFFFFull);
    d.falls_through = !is_ret && !(is_jump && !d.conditional);
    return d;
  }

  // A memory operand's absolute address (no registers, or RIP-relative).
  std::optional<std::uint64_t> Absolute(const Insn& d, const cs_x86_op& op) const {
    if (op.type != X86_OP_MEM) return std::nullopt;
    if (op.mem.base == X86_REG_RIP && op.mem.index == X86_REG_INVALID)
      return d.address + d.size + static_cast<std::uint64_t>(op.mem.disp);
    if (op.mem.base == X86_REG_INVALID && op.mem.index == X86_REG_INVALID && op.mem.segment == X86_REG_INVALID)
      return static_cast<std::uint64_t>(op.mem.disp) & (is64_ ? ~0ull : 0xFFFFFFFFull);
    return std::nullopt;
  }

  // Forward data flow over the instructions in address order. A jump
  // target takes what holds on every edge into it, the edges' states from
  // the pass before; passes repeat until those stop changing, and the last
  // writes the annotations. A target reached only indirectly (a jump
  // table's, an exception frame's) starts knowing nothing, and so does
  // every target when the passes did not settle.
  void Flow(int cls_index, HandlerCode& code) {
    State entry;
    const int self = is64_ ? kCx : kAx;
    entry.regs[static_cast<std::size_t>(self)] = {Value::Object, cls_index, "Self", 0};
    if (const ProgramClass* object = names_.info().FindClass("TObject"))
      entry.regs[kDx] = {Value::Object, static_cast<int>(object - names_.info().classes.data()), "Sender", 0};
    std::map<std::uint64_t, State> edges;
    bool settled = false;
    for (int pass = 0; pass < kMaxPasses && !settled; ++pass) {
      std::map<std::uint64_t, State> next = Run(entry, edges, true, nullptr);
      settled = pass > 0 && next == edges;
      edges = std::move(next);
    }
    Run(entry, edges, settled, &code);
  }

  std::map<std::uint64_t, State> Run(const State& entry, const std::map<std::uint64_t, State>& edges, bool trust_edges,
                                     HandlerCode* code) {
    std::map<std::uint64_t, State> out;
    State state = entry;
    bool reachable = true;
    for (const auto& [address, insn] : insns_) {
      if (indirect_.count(address)) {
        state = State();
      } else if (targets_.count(address)) {
        const auto found = edges.find(address);
        if (!trust_edges) state = State();
        else if (found != edges.end() && reachable) state.Meet(found->second);
        else if (found != edges.end()) state = found->second;
        else if (!reachable) state = State();
      } else if (!reachable) {
        state = State();
      }
      if (code) Annotate(insn, state, *code);
      Step(insn, state);
      if (insn.jump && insn.target && targets_.count(*insn.target)) {
        auto [it, fresh] = out.emplace(*insn.target, state);
        if (!fresh) it->second.Meet(state);
      }
      reachable = insn.falls_through;
    }
    return out;
  }

  void Step(const Insn& d, State& s) {
    const cs_x86& x = d.x86;
    if (d.call) {
      // A constructor (a class reference with DL = 1) returns its object.
      const Value receiver = s.regs[static_cast<std::size_t>(is64_ ? kCx : kAx)];
      const bool constructs = d.target && receiver.kind == Value::ClassRef && s.dl_one;
      for (const int reg : is64_ ? std::vector<int>{0, 1, 2, 8, 9, 10, 11} : std::vector<int>{0, 1, 2})
        s.regs[static_cast<std::size_t>(reg)] = Value();
      if (constructs) s.regs[kAx] = {Value::Object, receiver.cls, "", 0};
      s.dl_one = false;
      return;
    }
    Value result;
    bool handled = false;
    if ((d.id == X86_INS_MOV || d.id == X86_INS_LEA) && x.op_count == 2 && x.operands[0].type == X86_OP_REG) {
      const int dst = Canonical(x.operands[0].reg);
      const cs_x86_op& src = x.operands[1];
      if (x.operands[0].reg == X86_REG_DL) {
        s.regs[kDx] = Value();
        s.dl_one = src.type == X86_OP_IMM && src.imm == 1;
        return;
      }
      const bool full = x.operands[0].size == (is64_ ? 8 : 4) || (is64_ && x.operands[0].size == 8);
      if (dst >= 0 && full) {
        handled = true;
        if (d.id == X86_INS_LEA) {
          if (const auto a = Absolute(d, src)) result = {Value::Address, -1, "", *a};
        } else if (src.type == X86_OP_REG) {
          const int from = Canonical(src.reg);
          if (from >= 0) result = s.regs[static_cast<std::size_t>(from)];
        } else if (src.type == X86_OP_IMM) {
          const auto imm = static_cast<std::uint64_t>(src.imm) & (is64_ ? ~0ull : 0xFFFFFFFFull);
          if (const int cls = names_.ClassAtVmt(imm); cls >= 0 && names_.info().family == CompilerFamily::FreePascal)
            result = {Value::ClassRef, cls, "", 0};
          else
            result = {Value::Address, -1, "", imm};
        } else if (const auto a = Absolute(d, src)) {
          if (const int cls = names_.ClassAtCell(*a); cls >= 0) result = {Value::ClassRef, cls, "", 0};
        } else if (src.type == X86_OP_MEM && src.mem.index == X86_REG_INVALID && src.mem.segment == X86_REG_INVALID) {
          const int base = Canonical(src.mem.base);
          const Value& object = base >= 0 ? s.regs[static_cast<std::size_t>(base)] : Value();
          if (object.kind == Value::Object && src.mem.disp == 0) {
            result = {Value::Vmt, object.cls, object.label, 0};
          } else if (object.kind == Value::Object && src.mem.disp > 0) {
            if (const PublishedField* f = names_.Field(object.cls, static_cast<std::uint64_t>(src.mem.disp)))
              if (f->class_vmt) result = {Value::Object, names_.ClassAtVmt(f->class_vmt), f->name, 0};
          }
        }
        s.regs[static_cast<std::size_t>(dst)] = result;
      }
    }
    for (const int reg : d.writes) {
      if (handled && x.op_count == 2 && reg == Canonical(x.operands[0].reg)) continue;
      s.regs[static_cast<std::size_t>(reg)] = Value();
      if (reg == kDx) s.dl_one = false;
    }
  }

  std::string Held(const Value& v) const {
    const auto& classes = names_.info().classes;
    switch (v.kind) {
      case Value::Object: return v.label.empty() ? (v.cls >= 0 ? classes[static_cast<std::size_t>(v.cls)].name : "") : v.label;
      case Value::ClassRef: return v.cls >= 0 ? classes[static_cast<std::size_t>(v.cls)].name : "";
      case Value::Address:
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
      Name(d, s, call);
      line.comment = call.name;
      std::string args;
      const auto& regs = is64_ ? std::vector<int>{1, 2, 8, 9} : std::vector<int>{0, 2, 1};
      for (std::size_t i = 0; i < regs.size(); ++i) {
        const std::string held = Held(s.regs[static_cast<std::size_t>(regs[i])]);
        if (held.empty()) continue;
        args += std::string(args.empty() ? "" : ", ") + (is64_ ? kRegisterNames64[i] : kRegisterNames32[regs[i]]) + "=" + held;
      }
      if (!args.empty()) line.comment += (line.comment.empty() ? "(" : " (") + args + ")";
      code.calls.push_back(std::move(call));
    } else {
      for (std::uint8_t i = 0; i < x.op_count; ++i) {
        const cs_x86_op& op = x.operands[i];
        std::optional<std::uint64_t> address;
        if (op.type == X86_OP_IMM) address = static_cast<std::uint64_t>(op.imm) & (is64_ ? ~0ull : 0xFFFFFFFFull);
        else if (d.id == X86_INS_LEA) address = Absolute(d, op);
        if (address && *address > 0xFFFF)
          if (const auto text = names_.StringAt(*address)) {
            code.strings.push_back({d.address, *text, *address});
            line.comment = Quoted(*text);
          }
        if (op.type == X86_OP_MEM && op.mem.index == X86_REG_INVALID && op.mem.disp > 0 && line.comment.empty()) {
          const int base = Canonical(op.mem.base);
          const Value& object = base >= 0 ? s.regs[static_cast<std::size_t>(base)] : Value();
          if (object.kind == Value::Object && !object.label.empty())
            if (const PublishedField* f = names_.Field(object.cls, static_cast<std::uint64_t>(op.mem.disp)))
              line.comment = object.label + "." + f->name;
        }
        if (const auto a = Absolute(d, op); a && line.comment.empty())
          if (const int cls = names_.ClassAtCell(*a); cls >= 0) line.comment = names_.info().classes[static_cast<std::size_t>(cls)].name;
      }
    }
    code.lines.push_back(std::move(line));
  }

  void Name(const Insn& d, const State& s, CodeCall& call) {
    const cs_x86& x = d.x86;
    const auto& classes = names_.info().classes;
    const int receiver_reg = is64_ ? kCx : kAx;
    const Value& receiver = s.regs[static_cast<std::size_t>(receiver_reg)];
    if (call.target) {
      const std::uint64_t t = *call.target;
      if (std::string import = names_.ImportStub(t); !import.empty()) {
        call.name = std::move(import);
        call.kind = "import";
      } else if (const std::string* method = names_.Method(t)) {
        call.name = *method;
        call.kind = "method";
      } else if (const auto* accessors = names_.Accessors(t)) {
        call.kind = "property";
        call.name = AccessorName(*accessors, receiver);
      } else if (receiver.kind == Value::ClassRef && s.dl_one) {
        call.name = classes[static_cast<std::size_t>(receiver.cls)].name + ".Create";
        call.kind = "constructor";
      } else if (std::string unit = names_.UnitAt(t); !unit.empty()) {
        char sub[32];
        std::snprintf(sub, sizeof sub, ".sub_%llx", static_cast<unsigned long long>(t));
        call.name = unit + sub;
        call.kind = "unit";
      }
      return;
    }
    if (x.op_count != 1 || x.operands[0].type != X86_OP_MEM) return;
    const cs_x86_op& op = x.operands[0];
    if (const auto slot = Absolute(d, op)) {
      call.target = m_.Pointer(*slot).value_or(0);
      if (call.target == 0) call.target.reset();
      if (std::string import = names_.Import(*slot); !import.empty()) {
        // The slot is bound when the program loads; the file holds no target.
        call.target.reset();
        call.name = std::move(import);
        call.kind = "import";
      }
      return;
    }
    // call [vmt + d]: a virtual method of the object's class.
    const int base = Canonical(op.mem.base);
    const Value& vmt = base >= 0 ? s.regs[static_cast<std::size_t>(base)] : Value();
    if (vmt.kind != Value::Vmt || vmt.cls < 0 || op.mem.index != X86_REG_INVALID) return;
    const ProgramClass& cls = classes[static_cast<std::size_t>(vmt.cls)];
    call.target = m_.Pointer(cls.vmt + static_cast<std::uint64_t>(op.mem.disp));
    call.kind = "virtual";
    bool getter = true;
    if (const PublishedProperty* prop = names_.VirtualAccessor(vmt.cls, op.mem.disp, getter)) {
      call.name = (vmt.label.empty() ? cls.name : vmt.label) + "." + prop->name + (getter ? " (get, virtual)" : " (set, virtual)");
    } else if (op.mem.disp >= 0) {
      call.name = cls.name + ".virtual#" + std::to_string(op.mem.disp / static_cast<std::int64_t>(names_.PointerSize()));
    }
  }

  std::string AccessorName(const std::vector<Accessor>& accessors, const Value& receiver) const {
    const auto& classes = names_.info().classes;
    const char* suffix = accessors.front().getter ? " (get)" : " (set)";
    if (receiver.kind == Value::Object && receiver.cls >= 0) {
      // The property the receiver's nearest class publishes with this
      // accessor; several there are all named.
      int cls = receiver.cls;
      for (std::size_t depth = 0; cls >= 0 && depth <= classes.size(); ++depth) {
        std::string found;
        std::set<std::string> named;
        const Accessor* first = nullptr;
        for (const Accessor& a : accessors)
          if (a.cls == cls && named.insert(a.property).second) {
            found += (found.empty() ? "" : "/") + a.property;
            if (!first) first = &a;
          }
        if (first)
          return (receiver.label.empty() ? classes[static_cast<std::size_t>(receiver.cls)].name : receiver.label) + "." +
                 found + (first->getter ? " (get)" : " (set)");
        cls = classes[static_cast<std::size_t>(cls)].parent_index;
      }
    }
    std::string joined;
    std::set<std::string> seen;
    for (const Accessor& a : accessors)
      if (seen.insert(a.property).second) joined += (joined.empty() ? "" : "/") + a.property;
    const bool one_class = std::all_of(accessors.begin(), accessors.end(), [&](const Accessor& a) { return a.cls == accessors.front().cls; });
    return (one_class ? classes[static_cast<std::size_t>(accessors.front().cls)].name + "." : std::string()) + joined + suffix;
  }

  csh cs_;
  const ProgramMemory& m_;
  const ProgramNames& names_;
  const bool is64_;
  std::map<std::uint64_t, Insn> insns_;
  std::set<std::uint64_t> targets_;   // where jumps land
  std::set<std::uint64_t> indirect_;  // reached through a table or an exception frame
};

}  // namespace

ProgramCode ReadHandlerCode(const LoadedProgram& program, const ProgramTypeInfo& info,
                            const std::vector<std::string>& only) {
  const ProgramMemory& memory = program.Memory();
  ProgramCode result;
  if (!memory.error().empty()) {
    result.error = memory.error();
    return result;
  }
  const CapstoneApi& api = Capstone();
  if (!api.loaded) {
    result.error = "the disassembler (libcapstone.so.4) could not be loaded";
    return result;
  }
  csh cs = 0;
  if (api.open(CS_ARCH_X86, memory.Is64() ? CS_MODE_64 : CS_MODE_32, &cs) != CS_ERR_OK) {
    result.error = "the disassembler could not be started";
    return result;
  }
  api.option(cs, CS_OPT_DETAIL, CS_OPT_ON);
  const ProgramNames names(memory, info, program);
  HandlerReader reader(cs, memory, names);
  std::set<std::string> named;
  for (const std::string& name : only) named.insert(UpperAscii(name));
  std::set<std::uint64_t> done;
  for (std::size_t i = 0; i < info.classes.size(); ++i) {
    const ProgramClass& c = info.classes[i];
    for (const PublishedMethod& m : c.methods) {
      if (!named.empty() && !named.count(UpperAscii(c.name + "." + m.name))) continue;
      if (!done.insert(m.address).second) continue;
      result.handlers.push_back(reader.Read(c, static_cast<int>(i), m));
    }
  }
  std::sort(result.handlers.begin(), result.handlers.end(),
            [](const HandlerCode& a, const HandlerCode& b) { return a.address < b.address; });
  api.close(&cs);
  return result;
}

}  // namespace formdig
