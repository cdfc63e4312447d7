#include "rtti/main_block.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "load/program_memory.h"

namespace formdig {

namespace {

// How far a Delphi main block's creations lie from the entry point, how
// far a class load may stand before its call, and the gap that ends a run
// of Free Pascal's loads.
constexpr std::uint64_t kMainBlockSpan = 0x4000;
constexpr std::uint64_t kLoadToCall = 32;
constexpr std::uint64_t kRunGap = 0x100;
constexpr std::uint64_t kSameCall = 16;

struct Load {
  std::uint64_t at = 0;
  int form = -1;  // in the candidates
  std::uint64_t call = 0;     // the call's target
  std::uint64_t call_at = 0;  // the call instruction
};

class MainBlockReader {
 public:
  MainBlockReader(const ProgramMemory& memory, const std::unordered_map<std::uint64_t, int>& vmts)
      : m_(memory), vmts_(vmts) {}

  // Every load of a candidate class into the second argument register
  // (edx; rdx on x64) followed by a call into code.
  std::vector<Load> Loads(const ProgramMemory::Region& region, std::uint64_t from, std::uint64_t to) const {
    std::vector<Load> loads;
    const std::uint64_t base = m_.ImageBase() + region.rva;
    const std::span<const std::uint8_t> d = region.data;
    from = std::max(from, base);
    to = std::min<std::uint64_t>(to, base + d.size());
    for (std::uint64_t va = from; va + 5 <= to; ++va) {
      const std::size_t i = static_cast<std::size_t>(va - base);
      int form = -1;
      std::size_t length = 0;
      if (m_.Is64()) {
        // mov rdx, [rip+rel32] / lea rdx, [rip+rel32]
        if (i + 7 <= d.size() && d[i] == 0x48 && (d[i + 1] == 0x8B || d[i + 1] == 0x8D) && d[i + 2] == 0x15) {
          const std::uint64_t target = va + 7 + static_cast<std::int64_t>(static_cast<std::int32_t>(Le32(d, i + 3)));
          form = d[i + 1] == 0x8D ? Class(target) : Cell(target);
          length = 7;
        }
      } else if (d[i] == 0xBA) {  // mov edx, imm32
        form = Class(Le32(d, i + 1));
        length = 5;
      } else if (i + 6 <= d.size() && d[i] == 0x8B && d[i + 1] == 0x15) {  // mov edx, [imm32]
        form = Cell(Le32(d, i + 2));
        length = 6;
      }
      if (form < 0) continue;
      std::uint64_t call_at = 0;
      if (const std::uint64_t call = CallAfter(region, i + length, call_at)) loads.push_back({va, form, call, call_at});
    }
    return loads;
  }

 private:
  static std::uint32_t Le32(std::span<const std::uint8_t> d, std::size_t i) {
    return ByteReader(d).Read<std::uint32_t>(i).value_or(0);
  }

  // A VMT itself, or in Delphi the VMT's self-pointer slot below it.
  int Class(std::uint64_t va) const {
    for (const std::uint64_t distance : {0, 76, 88, 200})
      if (const auto found = vmts_.find(va + distance); found != vmts_.end()) return found->second;
    return -1;
  }
  // A cell holding the VMT (the self-pointer slot is one), or the slot
  // below it.
  int Cell(std::uint64_t va) const {
    if (const auto value = m_.Pointer(va))
      if (const auto found = vmts_.find(*value); found != vmts_.end()) return found->second;
    return Class(va);
  }

  // The target of the first direct call within reach, when it is code.
  std::uint64_t CallAfter(const ProgramMemory::Region& region, std::size_t i, std::uint64_t& call_at) const {
    const std::uint64_t base = m_.ImageBase() + region.rva;
    for (std::size_t k = i; k < i + kLoadToCall && k + 5 <= region.data.size(); ++k) {
      if (region.data[k] != 0xE8) continue;
      const std::uint64_t target = base + k + 5 + static_cast<std::int64_t>(static_cast<std::int32_t>(Le32(region.data, k + 1)));
      if (!m_.IsCode(target)) continue;
      call_at = base + k;
      return target;
    }
    return 0;
  }

  const ProgramMemory& m_;
  const std::unordered_map<std::uint64_t, int>& vmts_;
};

// Free Pascal's main block lies anywhere: the densest run of loads.
std::vector<Load> DensestRun(const std::vector<Load>& loads) {
  std::vector<Load> best, run;
  std::size_t best_classes = 0;
  const auto finish = [&] {
    std::set<int> classes;
    for (const Load& l : run) classes.insert(l.form);
    if (classes.size() > best_classes) {
      best_classes = classes.size();
      best = run;
    }
    run.clear();
  };
  for (const Load& l : loads) {
    if (!run.empty() && l.at - run.back().at >= kRunGap) finish();
    run.push_back(l);
  }
  finish();
  return best;
}

}  // namespace

namespace {

// The cell a creation passes in the third argument register (ecx: mov
// ecx, imm32; r8: lea r8, [rip+rel32]) between the previous creation's
// call and this one's; 0 unless exactly one such load lies there, naming
// data outside the code.
std::uint64_t VariableCell(const ProgramMemory& m, std::uint64_t from, std::uint64_t to) {
  std::uint64_t cell = 0;
  int found = 0;
  for (std::uint64_t va = from; va < to; ++va) {
    const auto b0 = m.Read<std::uint8_t>(va);
    if (!b0) break;
    std::optional<std::uint64_t> target;
    if (!m.Is64() && *b0 == 0xB9 && va + 5 <= to) {
      if (const auto imm = m.Read<std::uint32_t>(va + 1)) target = *imm;
    } else if (m.Is64() && *b0 == 0x4C && va + 7 <= to && m.Read<std::uint8_t>(va + 1) == 0x8D &&
               m.Read<std::uint8_t>(va + 2) == 0x05) {
      if (const auto rel = m.Read<std::int32_t>(va + 3)) target = va + 7 + static_cast<std::int64_t>(*rel);
    }
    if (!target) continue;
    if (m.IsCode(*target) || !m.Pointer(*target)) return 0;
    cell = *target;
    ++found;
  }
  return found == 1 ? cell : 0;
}

struct Creation {
  std::string name;
  std::uint64_t at = 0, call = 0;
};

std::vector<Creation> Creations(const LoadedProgram& program, const ProgramTypeInfo& info,
                                const std::vector<std::string>& form_classes);

}  // namespace

std::vector<std::string> CreatedForms(const LoadedProgram& program, const ProgramTypeInfo& info,
                                      const std::vector<std::string>& form_classes) {
  std::vector<std::string> names;
  for (Creation& c : Creations(program, info, form_classes)) names.push_back(std::move(c.name));
  return names;
}

std::vector<std::pair<std::string, std::uint64_t>> CreatedFormCells(const LoadedProgram& program,
                                                                    const ProgramTypeInfo& info,
                                                                    const std::vector<std::string>& form_classes) {
  std::vector<std::pair<std::string, std::uint64_t>> cells;
  std::uint64_t previous = 0;
  for (const Creation& c : Creations(program, info, form_classes)) {
    const std::uint64_t from = previous && previous < c.at ? previous : c.at - std::min<std::uint64_t>(c.at, kLoadToCall);
    const std::uint64_t end = c.call;
    if (const std::uint64_t cell = VariableCell(program.Memory(), from, end)) cells.emplace_back(c.name, cell);
    previous = end;
  }
  return cells;
}

namespace {

std::vector<Creation> Creations(const LoadedProgram& program, const ProgramTypeInfo& info,
                                const std::vector<std::string>& form_classes) {
  const ProgramMemory& memory = program.Memory();
  if (program.IsLibrary() || info.package.module_kind == "library" ||
      info.package.module_kind == "package")
    return {};
  std::vector<const ProgramClass*> candidates;
  std::unordered_map<std::uint64_t, int> vmts;
  for (const std::string& name : form_classes)
    if (const ProgramClass* c = info.FindClass(name); c && vmts.emplace(c->vmt, static_cast<int>(candidates.size())).second)
      candidates.push_back(c);
  if (candidates.empty() || !memory.error().empty()) return {};
  const MainBlockReader reader(memory, vmts);
  std::vector<Load> loads;
  const bool fpc = info.family == CompilerFamily::FreePascal;
  const std::uint64_t entry = memory.ImageBase() + program.EntryPoint();
  for (const ProgramMemory::Region& region : memory.Regions()) {
    if (!region.executable) continue;
    std::vector<Load> found = fpc ? reader.Loads(region, 0, UINT64_MAX) : reader.Loads(region, entry, entry + kMainBlockSpan);
    loads.insert(loads.end(), found.begin(), found.end());
  }
  if (fpc) loads = DensestRun(loads);
  // CreateForm is the call that receives the most distinct form classes.
  std::map<std::uint64_t, std::set<int>> by_call;
  for (const Load& l : loads) by_call[l.call].insert(l.form);
  std::uint64_t create_form = 0;
  std::size_t most = 0;
  for (const auto& [call, classes] : by_call)
    if (classes.size() > most) {
      most = classes.size();
      create_form = call;
    }
  std::vector<Creation> created;
  const Load* last = nullptr;
  for (const Load& l : loads) {
    if (l.call != create_form) continue;
    // The cell and the VMT of one class loaded close together make one call.
    if (last && last->form == l.form && l.at - last->at < kSameCall) continue;
    created.push_back({candidates[static_cast<std::size_t>(l.form)]->name, l.at, l.call_at});
    last = &l;
  }
  return created;
}

}  // namespace

}  // namespace formdig
