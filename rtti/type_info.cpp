#include "rtti/type_info.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "platform/ascii.h"
#include "rtti/compiler_era.h"
#include "rtti/mangled_names.h"
#include "rtti/package_info.h"
#include "load/program_memory.h"

namespace formdig {

namespace {

// The Delphi and C++Builder layouts are named after the distance from the
// VMT's self-pointer slot to the VMT: classic 32-bit (Delphi 3 to 2007,
// C++Builder up to 2007), Unicode 32-bit (2009 and later) and Win64.
using Layout = VmtLayout;

constexpr std::array kLayouts = {Layout::Classic32, Layout::Unicode32, Layout::Win64, Layout::FreePascal};

std::uint32_t SelfDistance(Layout layout) {
  switch (layout) {
    case Layout::Classic32: return 76;
    case Layout::Unicode32: return 88;
    case Layout::Win64: return 200;
    default: return 0;
  }
}

// The TObject virtual method slots that follow the parent slot.
int VirtualSlots(Layout layout) { return layout == Layout::Classic32 ? 8 : 11; }

// The slots of the 11 fixed ones, in the order Delphi stores them below
// the VMT; Free Pascal stores its own above it (see FpcSlot).
enum Slot { kSelf, kIntfTable, kAutoTable, kInitTable, kTypeInfo, kFieldTable, kMethodTable, kDynamicTable,
            kClassName, kInstanceSize, kParent };

constexpr std::int32_t kMaxInstanceSize = 1 << 24;
constexpr std::uint8_t kDelphiClassKind = 7;
constexpr std::uint8_t kFpcClassKind = 15;

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Class names start with a letter, '_' or a byte of a UTF-8 sequence; the
// rest may also hold what generic and nested type names use.
bool ValidClassName(std::string_view name) {
  if (name.empty()) return false;
  const auto first = static_cast<unsigned char>(name[0]);
  if (!IsLetter(first) && first != '_' && first < 0x80) return false;
  for (const char ch : name.substr(1)) {
    const auto c = static_cast<unsigned char>(ch);
    if (!IsLetter(c) && !IsDigit(c) && c < 0x80 && std::string_view("_.<>,@$: ").find(ch) == std::string_view::npos)
      return false;
  }
  return true;
}

bool ValidIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!IsLetter(c) && c != '_' && c < 0x80 && !(i > 0 && IsDigit(c))) return false;
  }
  return true;
}

struct Candidate {
  std::uint64_t vmt = 0;
  std::string_view name;
  enum State : std::uint8_t { kUnknown, kVisiting, kLinked, kRejected } state = kUnknown;
  int parent = -1;             // index of the parent candidate
  const std::string* import = nullptr;  // the parent, when it lives in a package
  bool unresolved_parent = false;       // a packed image's parent whose import is gone
};

class TypeInfoReader {
 public:
  TypeInfoReader(const ProgramMemory& memory, ProgramTypeInfo& out)
      : m_(memory), out_(out), p_(memory.PointerSize()) {
    std::uint64_t total = 0;
    for (const auto& r : memory.Regions()) total += r.data.size();
    // Every table entry takes at least 4 bytes of the image, so a sound
    // program never needs more reads than this; shared or crafted tables
    // cannot make the work grow beyond it.
    budget_ = total / 2 + 65536;
  }

  void Run() {
    Scan();
    Layout best = Layout::Classic32;
    std::size_t best_count = 0;
    for (const Layout layout : kLayouts) {
      const std::size_t count = Link(layout);
      if (count > best_count) {
        best = layout;
        best_count = count;
      }
    }
    if (best_count == 0) return;
    layout_ = best;
    Build();
  }

  Layout layout() const { return layout_; }
  bool extended_fields() const { return extended_fields_; }
  bool extended_methods() const { return extended_methods_; }

 private:
  using Candidates = std::vector<Candidate>;

  std::uint64_t SlotAddress(Layout layout, std::uint64_t vmt, int slot) const {
    return vmt - SelfDistance(layout) + static_cast<std::uint64_t>(slot) * p_;
  }
  // Free Pascal: size, -size, parent, class name, dynamic, methods, fields,
  // type info, init, auto and interface tables, message strings, virtuals.
  std::uint64_t FpcSlot(std::uint64_t vmt, int slot) const { return vmt + static_cast<std::uint64_t>(slot) * p_; }

  std::uint64_t Slot(std::uint64_t vmt, int slot) const {
    if (layout_ != Layout::FreePascal) return SlotAddress(layout_, vmt, slot);
    static constexpr std::array<int, 11> kFpc = {0, 10, 9, 8, 7, 6, 5, 4, 3, 0, 2};
    return FpcSlot(vmt, kFpc[static_cast<std::size_t>(slot)]);
  }

  bool Spend(std::uint64_t cost = 1) {
    if (budget_ < cost) {
      if (!budget_warned_) out_.warnings.push_back({TypeInfoWarningKind::TooManyEntries, {}, ClassTable::Fields});
      budget_warned_ = true;
      budget_ = 0;
      return false;
    }
    budget_ -= cost;
    return true;
  }

  // One pass over every section but the resources and relocations, at
  // 4-byte steps: a Delphi VMT's self-pointer slot holds the VMT's own
  // address, a fixed distance ahead; a Free Pascal VMT starts with the
  // instance size and its negation.
  void Scan() {
    for (const ProgramMemory::Region& region : m_.Regions()) {
      if (region.name == ".rsrc" || region.name == ".reloc") continue;
      const ByteReader bytes(region.data);
      const std::uint64_t base = m_.ImageBase() + region.rva;
      for (std::uint64_t at = 0; at + 2 * p_ <= region.data.size(); at += 4) {
        const std::uint64_t value = p_ == 8 ? *bytes.Read<std::uint64_t>(at) : *bytes.Read<std::uint32_t>(at);
        const std::uint64_t here = base + at;
        const std::uint64_t distance = value - here;
        if (p_ == 4 && distance == 76) Consider(Layout::Classic32, value);
        else if (p_ == 4 && distance == 88) Consider(Layout::Unicode32, value);
        else if (p_ == 8 && distance == 200) Consider(Layout::Win64, value);
        if (value > 0 && value < static_cast<std::uint64_t>(kMaxInstanceSize)) {
          const std::uint64_t next = p_ == 8 ? *bytes.Read<std::uint64_t>(at + p_) : *bytes.Read<std::uint32_t>(at + p_);
          const std::uint64_t negated = p_ == 8 ? 0 - value : static_cast<std::uint32_t>(0 - value);
          if (next == negated) Consider(Layout::FreePascal, here);
        }
      }
    }
  }

  bool TableOrZero(std::uint64_t va) const {
    const auto value = m_.Pointer(va);
    return value && (*value == 0 || m_.Contains(*value));
  }
  bool CodeOrZero(std::uint64_t va) const {
    const auto value = m_.Pointer(va);
    return value && (*value == 0 || m_.IsCode(*value));
  }

  void Consider(Layout layout, std::uint64_t vmt) {
    std::optional<std::string_view> name;
    if (layout == Layout::FreePascal) {
      const auto name_at = m_.Pointer(FpcSlot(vmt, 3));
      if (!name_at || !(name = m_.ShortString(*name_at)) || !ValidClassName(*name)) return;
      for (int slot = 4; slot <= 10; ++slot)
        if (!TableOrZero(FpcSlot(vmt, slot))) return;
      for (int slot = 12; slot < 16; ++slot)
        if (!CodeOrZero(FpcSlot(vmt, slot))) return;
    } else {
      const auto name_at = m_.Pointer(SlotAddress(layout, vmt, kClassName));
      if (!name_at || !(name = m_.ShortString(*name_at)) || !ValidClassName(*name)) return;
      const auto size = m_.Read<std::int32_t>(SlotAddress(layout, vmt, kInstanceSize));
      if (!size || *size < 1 || *size > kMaxInstanceSize) return;
      for (int slot = kIntfTable; slot <= kDynamicTable; ++slot)
        if (!TableOrZero(SlotAddress(layout, vmt, slot))) return;
      for (int i = 0; i < VirtualSlots(layout); ++i)
        if (!CodeOrZero(SlotAddress(layout, vmt, kParent + 1 + i))) return;
    }
    auto& list = candidates_[static_cast<std::size_t>(layout)];
    index_[static_cast<std::size_t>(layout)].emplace(vmt, static_cast<int>(list.size()));
    list.push_back(Candidate{vmt, *name});
  }

  int CandidateAt(Layout layout, std::uint64_t vmt) const {
    const auto& index = index_[static_cast<std::size_t>(layout)];
    const auto found = index.find(vmt);
    return found == index.end() ? -1 : found->second;
  }

  // Delphi's parent slot points at a cell holding the parent VMT (in an
  // executable, the parent's own self-pointer slot; for a class of a
  // runtime package, an import address slot). Free Pascal up to 3.0 holds
  // the parent VMT itself, 3.2 a cell, as Delphi does.
  void FindParent(Layout layout, Candidate& c) {
    const std::uint64_t slot = layout == Layout::FreePascal ? FpcSlot(c.vmt, 2) : SlotAddress(layout, c.vmt, kParent);
    const auto link = m_.Pointer(slot);
    if (!link) {
      c.state = Candidate::kRejected;
      return;
    }
    if (*link == 0) return;  // a root class
    if (layout == Layout::FreePascal) {
      if (const int direct = CandidateAt(layout, *link); direct >= 0) {
        c.parent = direct;
        return;
      }
    }
    if (const auto cell = m_.Pointer(*link)) {
      if (const int indirect = CandidateAt(layout, *cell); indirect >= 0) {
        c.parent = indirect;
        return;
      }
    }
    if ((c.import = m_.ImportAt(*link))) return;
    // An unpacked program's import table is UPX's own: a cell inside the
    // image that holds no VMT stands for an import there.
    if (!m_.HasImports() && !m_.UnpackedFrom().empty() && m_.Contains(*link)) {
      c.unresolved_parent = true;
      return;
    }
    c.state = Candidate::kRejected;
  }

  // Keeps the classes whose chain of parents ends at a root or a package
  // class; a chain that loops is rejected whole. Each candidate is walked
  // once.
  std::size_t Link(Layout layout) {
    Candidates& list = candidates_[static_cast<std::size_t>(layout)];
    for (Candidate& c : list) FindParent(layout, c);
    std::size_t linked = 0;
    std::vector<int> path;
    for (std::size_t start = 0; start < list.size(); ++start) {
      path.clear();
      int at = static_cast<int>(start);
      Candidate::State end = Candidate::kLinked;
      while (at >= 0) {
        Candidate& c = list[static_cast<std::size_t>(at)];
        if (c.state == Candidate::kLinked || c.state == Candidate::kRejected) {
          end = c.state;
          break;
        }
        if (c.state == Candidate::kVisiting) {
          end = Candidate::kRejected;
          if (!loop_warned_)
            out_.warnings.push_back({TypeInfoWarningKind::ParentLoop, std::string(c.name), ClassTable::Fields});
          loop_warned_ = true;
          break;
        }
        c.state = Candidate::kVisiting;
        path.push_back(at);
        at = c.parent;
      }
      for (const int i : path) list[static_cast<std::size_t>(i)].state = end;
    }
    for (const Candidate& c : list) linked += c.state == Candidate::kLinked;
    return linked;
  }

  void Build() {
    const Candidates& list = candidates_[static_cast<std::size_t>(layout_)];
    std::vector<int> order;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].state == Candidate::kLinked) order.push_back(static_cast<int>(i));
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      return list[static_cast<std::size_t>(a)].vmt < list[static_cast<std::size_t>(b)].vmt;
    });
    std::vector<int> position(list.size(), -1);
    for (std::size_t i = 0; i < order.size(); ++i) position[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
    out_.classes.reserve(order.size());
    for (const int i : order) {
      const Candidate& c = list[static_cast<std::size_t>(i)];
      ProgramClass cls;
      cls.vmt = c.vmt;
      cls.name = std::string(c.name);
      if (c.parent >= 0) {
        cls.parent_index = position[static_cast<std::size_t>(c.parent)];
        cls.parent = std::string(list[static_cast<std::size_t>(c.parent)].name);
      } else if (c.import) {
        std::tie(cls.parent, cls.parent_unit) = DemangledClass(*c.import);
      }
      const std::uint64_t size_at = layout_ == Layout::FreePascal ? c.vmt : Slot(c.vmt, kInstanceSize);
      cls.instance_size = m_.Read<std::int32_t>(size_at).value_or(0);
      ReadClassTypeInfo(c.vmt, cls);
      ReadMethods(c.vmt, cls);
      ReadFields(c.vmt, cls);
      out_.classes.push_back(std::move(cls));
    }
    // The units of the fields' classes, now that every class has its own.
    std::unordered_map<std::uint64_t, std::size_t> by_vmt;
    for (std::size_t i = 0; i < out_.classes.size(); ++i) by_vmt.emplace(out_.classes[i].vmt, i);
    for (ProgramClass& cls : out_.classes)
      for (PublishedField& field : cls.fields)
        if (const auto found = by_vmt.find(field.class_vmt); field.class_vmt && found != by_vmt.end())
          field.class_unit = out_.classes[found->second].unit;
  }

  // The class's type information: kind, name, then the class data (the
  // VMT again, the parent's type information, the property count with the
  // inherited ones, the unit's name), then the class's own published
  // properties: a count, then (PropType, GetProc, SetProc, StoredProc,
  // Index, Default, NameIndex, [Free Pascal: PropProcs], Name) each.
  void ReadClassTypeInfo(std::uint64_t vmt, ProgramClass& cls) {
    const auto info = m_.Pointer(Slot(vmt, kTypeInfo));
    if (!info || *info == 0) return;
    const bool fpc = layout_ == Layout::FreePascal;
    const auto kind = m_.Read<std::uint8_t>(*info);
    const auto name = m_.ShortString(*info + 1);
    if (!kind || !name || *kind != (fpc ? kFpcClassKind : kDelphiClassKind)) return;
    const std::uint64_t data = *info + 2 + name->size();
    const auto class_type = m_.Pointer(data);
    if (!class_type || *class_type != vmt) return;
    const auto unit = m_.ShortString(data + 2 * p_ + 2);
    if (!unit) return;
    cls.unit = std::string(*unit);
    std::uint64_t at = data + 2 * p_ + 2 + 1 + unit->size();
    const auto count = m_.Read<std::uint16_t>(at);
    if (!count) return;
    at += 2;
    for (unsigned i = 0; i < *count; ++i) {
      if (!Spend()) return;
      const auto type = m_.Pointer(at);
      const auto getter = m_.Pointer(at + p_);
      const auto setter = m_.Pointer(at + 2 * p_);
      const std::uint64_t name_at = at + 4 * p_ + 4 + 4 + 2 + (fpc ? 1 : 0);
      const auto property = m_.ShortString(name_at);
      if (!type || !getter || !setter || !property || !ValidIdentifier(*property)) {
        Warn(cls, ClassTable::Properties);
        return;
      }
      PublishedProperty p;
      p.name = std::string(*property);
      p.getter = *getter;
      p.setter = *setter;
      // Delphi marks "no index" by 0x80000000, Free Pascal by a clear
      // bit 6 of PropProcs.
      if (fpc) {
        p.procs = m_.Read<std::uint8_t>(name_at - 1).value_or(0);
        p.indexed = (p.procs & 0x40) != 0;
      } else if (const auto index = m_.Read<std::uint32_t>(at + 4 * p_)) {
        p.indexed = *index != 0x80000000u;
      }
      p.type_info = ValueTypeInfo(*type);
      if (fpc) p.procs = m_.Read<std::uint8_t>(name_at - 1).value_or(0);
      ReadPropertyType(*type, p);
      if (!p.is_event) p.class_vmt = ClassOfType(*type, true);
      cls.properties.push_back(std::move(p));
      at = name_at + 1 + property->size();
    }
    cls.properties_read = true;
  }

  // A class type's VMT from its type information (kind, name, then the
  // class data, whose first pointer is the VMT), reached through a cell,
  // or (Free Pascal before 3.2, direct set) itself; 0 for other types.
  std::uint64_t ClassOfType(std::uint64_t type, bool direct) const {
    const auto cell = m_.Pointer(type);
    for (const std::optional<std::uint64_t> info : {cell, direct && layout_ == Layout::FreePascal ? std::optional(type) : std::nullopt}) {
      if (!info || !*info) continue;
      const auto kind = m_.Read<std::uint8_t>(*info);
      const auto name = m_.ShortString(*info + 1);
      if (!kind || !name || *kind != (layout_ == Layout::FreePascal ? kFpcClassKind : kDelphiClassKind)) continue;
      const auto vmt = m_.Pointer(*info + 2 + name->size());
      if (vmt && CandidateAt(layout_, *vmt) >= 0) return *vmt;
    }
    return 0;
  }

  // The type information PropType leads to: through its cell in Delphi;
  // in Free Pascal through a cell (3.2) or directly (before), whichever
  // reaches a record with a kind and a name.
  std::uint64_t ValueTypeInfo(std::uint64_t type) const {
    const auto cell = m_.Pointer(type);
    if (layout_ != Layout::FreePascal) return cell.value_or(0);
    for (const std::optional<std::uint64_t> info : {cell, std::optional(type)}) {
      if (!info || !*info) continue;
      const auto kind = m_.Read<std::uint8_t>(*info);
      const auto name = m_.ShortString(*info + 1);
      if (kind && *kind >= 1 && *kind <= 29 && name && ValidIdentifier(*name)) return *info;
    }
    return 0;
  }

  // PropType: a cell holding the type information in Delphi and Free
  // Pascal 3.2, the type information itself before 3.2. An event's gives
  // its method type, a class type's the class's name.
  void ReadPropertyType(std::uint64_t type, PublishedProperty& p) {
    const bool fpc = layout_ == Layout::FreePascal;
    const std::uint8_t method_kind = fpc ? 6 : 8;
    const std::uint8_t class_kind = fpc ? kFpcClassKind : kDelphiClassKind;
    const auto cell = m_.Pointer(type);
    for (const std::optional<std::uint64_t> info : {cell, fpc ? std::optional(type) : std::nullopt}) {
      if (!info || !*info) continue;
      const auto kind = m_.Read<std::uint8_t>(*info);
      if (kind && *kind == method_kind && DecodeMethodType(*info, p)) return;
      if (kind && *kind == class_kind) {
        if (const auto name = m_.ShortString(*info + 1); name && ValidClassName(*name)) {
          p.class_name = std::string(*name);
          return;
        }
      }
    }
  }

  // Method type data after Kind and Name: MethodKind, ParamCount, then
  // (Flags, ParamName, TypeName) each, then a function's result type.
  // Flags take one byte, but two in Free Pascal 3.2, which also counts a
  // hidden $self first: the decoding whose names are all identifiers wins.
  bool DecodeMethodType(std::uint64_t info, PublishedProperty& p) {
    const auto type_name = m_.ShortString(info + 1);
    if (!type_name || !ValidClassName(*type_name)) return false;
    const std::uint64_t data = info + 2 + type_name->size();
    const auto kind = m_.Read<std::uint8_t>(data);
    const auto count = m_.Read<std::uint8_t>(data + 1);
    if (!kind || !count) return false;
    const bool function = *kind == 1 || *kind == 5 || *kind == 10;
    for (const unsigned flag_size : {1u, 2u}) {
      if (flag_size == 2 && layout_ != Layout::FreePascal) break;
      std::uint64_t at = data + 2;
      std::string params;
      bool sound = true;
      for (unsigned i = 0; i < *count && sound; ++i) {
        if (!Spend()) return false;
        std::optional<std::uint16_t> flags;
        if (flag_size == 1) {
          if (const auto byte = m_.Read<std::uint8_t>(at)) flags = *byte;
        } else {
          flags = m_.Read<std::uint16_t>(at);
        }
        const auto name = m_.ShortString(at + flag_size);
        const auto type = name ? m_.ShortString(at + flag_size + 1 + name->size()) : std::nullopt;
        if (!flags || !name || !type || (!type->empty() && !ValidClassName(*type))) {
          sound = false;
          break;
        }
        at += flag_size + 1 + name->size() + 1 + type->size();
        if (*flags & 0x80) continue;  // hidden: Free Pascal's $self, an open array's high bound
        if (!ValidIdentifier(*name)) {
          sound = false;
          break;
        }
        if (!params.empty()) params += "; ";
        if (*flags & 1) params += "var ";
        else if (*flags & 32) params += "out ";
        else if (*flags & 64) params += "constref ";
        else if (*flags & 2) params += "const ";
        params += std::string(*name);
        if (!type->empty()) params += std::string(": ") + ((*flags & 4) ? "array of " : "") + std::string(*type);
      }
      if (!sound) continue;
      std::string result;
      if (function) {
        const auto r = m_.ShortString(at);
        if (!r || !ValidClassName(*r)) continue;
        result = std::string(*r);
      }
      p.is_event = true;
      p.event_type = std::string(*type_name);
      p.params = std::move(params);
      p.result = std::move(result);
      return true;
    }
    return false;
  }

  // A class's name by its VMT, for field classes: a linked class or any
  // VMT of the layout.
  std::string ClassNameAt(std::uint64_t vmt) const {
    const int i = CandidateAt(layout_, vmt);
    return i >= 0 ? std::string(candidates_[static_cast<std::size_t>(layout_)][static_cast<std::size_t>(i)].name) : "";
  }

  void ReadMethods(std::uint64_t vmt, ProgramClass& cls) {
    const auto table = m_.Pointer(Slot(vmt, kMethodTable));
    if (!table || *table == 0) return;
    if (layout_ == Layout::FreePascal) {
      // Count: u32, then (name: pointer to a short string, code) pairs.
      const auto count = m_.Read<std::uint32_t>(*table);
      if (!count) return;
      for (std::uint64_t i = 0; i < *count && Spend(); ++i) {
        const std::uint64_t entry = *table + 4 + i * 2 * p_;
        const auto name_at = m_.Pointer(entry);
        const auto code = m_.Pointer(entry + p_);
        const auto name = name_at ? m_.ShortString(*name_at) : std::nullopt;
        if (!code || !name || !ValidIdentifier(*name)) {
          Warn(cls, ClassTable::Methods);
          return;
        }
        cls.methods.push_back({std::string(*name), *code, "", false});
      }
      return;
    }
    // Count: u16, then entries of Len: u16, Code, Name (short string),
    // advanced by Len.
    const auto count = m_.Read<std::uint16_t>(*table);
    if (!count) return;
    std::uint64_t at = *table + 2;
    for (unsigned i = 0; i < *count; ++i) {
      if (!Spend()) return;
      const auto entry = MethodEntry(at);
      if (!entry) {
        Warn(cls, ClassTable::Methods);
        return;
      }
      cls.methods.push_back({std::string(entry->name), entry->code, "", false});
      at += entry->length;
    }
    if (layout_ != Layout::Classic32) ReadMethodSignatures(at, cls);
  }

  struct Entry {
    std::uint16_t length = 0;
    std::uint64_t code = 0;
    std::string_view name;
    std::uint64_t tail = 0;  // where data beyond the name starts
  };
  std::optional<Entry> MethodEntry(std::uint64_t at) const {
    const auto length = m_.Read<std::uint16_t>(at);
    const auto code = m_.Pointer(at + 2);
    const auto name = m_.ShortString(at + 2 + p_);
    if (!length || !code || !name || !ValidIdentifier(*name) || *length < 2 + p_ + 1 + name->size()) return std::nullopt;
    return Entry{*length, *code, *name, at + 2 + p_ + 1 + name->size()};
  }

  // Delphi 2010 and later follow the entries with ExCount and one
  // (entry, flags, virtual index) triple each; the entry is a full record
  // whose tail holds the parameters: version 3, calling convention, result
  // type, ParOff, count, then (flags, type, ParOff, name, attributes) per
  // parameter, Self first.
  void ReadMethodSignatures(std::uint64_t at, ProgramClass& cls) {
    const auto count = m_.Read<std::uint16_t>(at);
    if (!count) return;
    for (unsigned i = 0; i < *count; ++i) {
      if (!Spend()) return;
      const auto entry_at = m_.Pointer(at + 2 + i * (p_ + 4));
      if (!entry_at) return;
      const auto entry = MethodEntry(*entry_at);
      if (!entry) return;  // not an extended table: Delphi 2009 has none
      const int virtual_index = m_.Read<std::int16_t>(at + 2 + i * (p_ + 4) + p_ + 2).value_or(-1);
      const std::uint64_t end = *entry_at + entry->length;
      auto published = std::find_if(cls.methods.begin(), cls.methods.end(), [&](const PublishedMethod& m) {
        return m.address == entry->code && m.name == entry->name;
      });
      // A method with extended information only (not published) still
      // names its code.
      if (published == cls.methods.end() && m_.IsCode(entry->code) &&
          std::none_of(cls.extended_methods.begin(), cls.extended_methods.end(),
                       [&](const PublishedMethod& m) { return m.address == entry->code; }))
        cls.extended_methods.push_back({std::string(entry->name), entry->code, "", false, std::max(virtual_index, -1)});
      if (published != cls.methods.end()) published->virtual_index = std::max(virtual_index, -1);
      if (published == cls.methods.end() || entry->tail + 5 + p_ > end) continue;
      const auto version = m_.Read<std::uint8_t>(entry->tail);
      const auto params = m_.Read<std::uint8_t>(entry->tail + 2 + p_ + 2);
      if (!version || *version != 3 || !params) continue;
      std::uint64_t p = entry->tail + 2 + p_ + 3;
      std::string text;
      bool sound = true;
      for (unsigned n = 0; n < *params && sound; ++n) {
        const auto flags = m_.Read<std::uint8_t>(p);
        const auto type = m_.Pointer(p + 1);
        const auto name = m_.ShortString(p + 1 + p_ + 2);
        if (!flags || !type || !name || !ValidIdentifier(*name)) {
          sound = false;
          break;
        }
        p += 1 + p_ + 2 + 1 + name->size();
        const auto attributes = m_.Read<std::uint16_t>(p);
        if (!attributes || *attributes < 2) {
          sound = false;
          break;
        }
        p += *attributes;
        if (n == 0) continue;  // Self
        if (!text.empty()) text += "; ";
        if (*flags & 1) text += "var ";
        else if (*flags & 32) text += "out ";
        else if (*flags & 2) text += "const ";
        text += std::string(*name) + ": " + TypeName(*type);
      }
      if (!sound || p > end) continue;
      published->params = std::move(text);
      published->has_params = true;
      extended_methods_ = true;
    }
  }

  // A PPTypeInfo: the cell holding the type information, whose name follows
  // its kind byte.
  std::string TypeName(std::uint64_t reference) const {
    const auto info = reference ? m_.Pointer(reference) : std::nullopt;
    const auto name = info && *info ? m_.ShortString(*info + 1) : std::nullopt;
    return name && !name->empty() ? std::string(*name) : "Pointer";
  }

  void ReadFields(std::uint64_t vmt, ProgramClass& cls) {
    const auto table = m_.Pointer(Slot(vmt, kFieldTable));
    if (!table || *table == 0) return;
    const auto count = m_.Read<std::uint16_t>(*table);
    const auto classes = m_.Pointer(*table + 2);
    if (!count || !classes) return;
    const bool fpc = layout_ == Layout::FreePascal;
    const unsigned offset_size = fpc ? p_ : 4;
    const auto class_count = *classes ? m_.Read<std::uint16_t>(*classes) : std::optional<std::uint16_t>(0);
    std::uint64_t at = *table + 2 + p_;
    for (unsigned i = 0; i < *count; ++i) {
      if (!Spend()) return;
      std::optional<std::uint64_t> offset = m_.Pointer(at);  // Free Pascal: PtrUInt
      if (!fpc) offset = m_.Read<std::uint32_t>(at);
      const auto type_index = m_.Read<std::uint16_t>(at + offset_size);
      const auto name = m_.ShortString(at + offset_size + 2);
      if (!offset || !type_index || !name || !ValidIdentifier(*name)) {
        Warn(cls, ClassTable::Fields);
        return;
      }
      PublishedField field{std::string(*name), static_cast<std::uint32_t>(*offset), "", "", 0};
      // Delphi counts the class table from 0, Free Pascal from 1.
      const int index = fpc ? *type_index - 1 : *type_index;
      if (class_count && index >= 0 && index < *class_count)
        FieldClass(*classes + 2 + static_cast<std::uint64_t>(index) * p_, field);
      cls.fields.push_back(std::move(field));
      at += offset_size + 2 + 1 + name->size();
    }
    if (!fpc && layout_ != Layout::Classic32) NoteExtendedFields(at, cls);
  }

  void FieldClass(std::uint64_t slot, PublishedField& field) const {
    const auto reference = m_.Pointer(slot);
    if (!reference || *reference == 0) return;
    if (layout_ == Layout::FreePascal) {
      if (std::string name = ClassNameAt(*reference); !name.empty()) {
        field.class_name = std::move(name);
        field.class_vmt = *reference;
        return;
      }
    }
    if (const std::string* import = m_.ImportAt(*reference)) {
      std::tie(field.class_name, field.class_unit) = DemangledClass(*import);
      return;
    }
    const auto vmt = m_.Pointer(*reference);
    if (!vmt) return;
    field.class_name = ClassNameAt(*vmt);
    if (!field.class_name.empty()) field.class_vmt = *vmt;
  }

  // Delphi 2010 and later add every field with RTTI after the published
  // ones: ExCount, then (flags, type, offset, name, attributes) each. Its
  // presence (a sound first entry) tells 2010 and later from 2009. The
  // entries are read up to the first that is not sound.
  void NoteExtendedFields(std::uint64_t at, ProgramClass& cls) {
    const auto count = m_.Read<std::uint16_t>(at);
    if (!count || *count == 0) return;
    at += 2;
    for (unsigned i = 0; i < *count && Spend(); ++i) {
      const auto flags = m_.Read<std::uint8_t>(at);
      const auto type = m_.Pointer(at + 1);
      const auto offset = m_.Read<std::uint32_t>(at + 1 + p_);
      const auto name = m_.ShortString(at + 1 + p_ + 4);
      if (!(flags && *flags < 4 && type && (*type == 0 || m_.Contains(*type)) && offset &&
            static_cast<std::int64_t>(*offset) < std::max(cls.instance_size, 1) && name && ValidIdentifier(*name)))
        return;
      if (i == 0) extended_fields_ = true;
      PublishedField field{std::string(*name), *offset, "", "", 0};
      if (*type) {
        field.class_vmt = ClassOfType(*type, false);
        if (field.class_vmt) field.class_name = ClassNameAt(field.class_vmt);
      }
      cls.extended_fields.push_back(std::move(field));
      const auto attributes = m_.Read<std::uint16_t>(at + 1 + p_ + 4 + 1 + name->size());
      if (!attributes || *attributes < 2) return;
      at += 1 + p_ + 4 + 1 + name->size() + *attributes;
    }
  }

  void Warn(const ProgramClass& cls, ClassTable table) {
    if (out_.warnings.size() < 100) out_.warnings.push_back({TypeInfoWarningKind::DamagedTable, cls.name, table});
  }

  const ProgramMemory& m_;
  ProgramTypeInfo& out_;
  const unsigned p_;
  std::array<Candidates, 4> candidates_;
  std::array<std::unordered_map<std::uint64_t, int>, 4> index_;
  Layout layout_ = Layout::Classic32;
  std::uint64_t budget_ = 0;
  bool budget_warned_ = false;
  bool loop_warned_ = false;
  bool extended_fields_ = false;
  bool extended_methods_ = false;
};

}  // namespace

std::string SourceUnitName(const std::string& unit) { return unit.rfind("@:", 0) == 0 ? unit.substr(2) : unit; }

const ProgramClass* ProgramTypeInfo::FindClass(const std::string& name) const {
  // The exact spelling first: a form and its ancestor may differ in case only.
  for (const ProgramClass& c : classes)
    if (c.name == name) return &c;
  for (const ProgramClass& c : classes)
    if (SameTextAscii(c.name, name)) return &c;
  return nullptr;
}

// The first entry of that name in one of the class's lists, the class's
// own first, then its parents'. The chain was checked for loops; the
// bound only guards a hand-built value.
template <class Entry>
const Entry* FindInChain(const std::vector<ProgramClass>& classes, const ProgramClass& owner,
                         std::vector<Entry> ProgramClass::*list, const std::string& name) {
  const ProgramClass* cls = &owner;
  for (std::size_t depth = 0; cls && depth <= classes.size(); ++depth) {
    for (const Entry& e : cls->*list)
      if (SameTextAscii(e.name, name)) return &e;
    cls = cls->parent_index >= 0 ? &classes[static_cast<std::size_t>(cls->parent_index)] : nullptr;
  }
  return nullptr;
}

const PublishedMethod* ProgramTypeInfo::FindMethod(const ProgramClass& owner, const std::string& method) const {
  return FindInChain(classes, owner, &ProgramClass::methods, method);
}

const PublishedProperty* ProgramTypeInfo::FindProperty(const ProgramClass& owner, const std::string& property) const {
  return FindInChain(classes, owner, &ProgramClass::properties, property);
}

std::string ProgramTypeInfo::UnitOf(const std::string& class_name) const {
  if (const ProgramClass* c = FindClass(class_name); c && !c->unit.empty()) return SourceUnitName(c->unit);
  for (const ProgramClass& c : classes) {
    if (!c.parent_unit.empty() && SameTextAscii(c.parent, class_name)) return c.parent_unit;
    for (const PublishedField& f : c.fields)
      if (!f.class_unit.empty() && SameTextAscii(f.class_name, class_name)) return SourceUnitName(f.class_unit);
  }
  return "";
}

ProgramTypeInfo ReadTypeInfo(const LoadedProgram& program) {
  const ProgramMemory& memory = program.Memory();
  ProgramTypeInfo info;
  info.is64 = program.Is64();
  if (!memory.error().empty()) {
    info.error = memory.error();
    return info;
  }
  for (const ProgramMemory::Region& r : memory.Regions())
    info.sections.push_back({r.name, memory.ImageBase() + r.rva, r.virtual_size, r.executable});
  TypeInfoReader reader(memory, info);
  reader.Run();
  info.package = ReadPackageInfo(program);
  if (info.classes.empty()) return info;
  CompilerFacts facts;
  facts.layout = reader.layout();
  info.self_distance = SelfDistance(reader.layout());
  facts.extended_rtti = reader.extended_fields() || reader.extended_methods();
  GuessCompiler(memory, facts, info);
  if (!memory.UnpackedFrom().empty()) info.evidence.push_back("code read from the image unpacked from " + memory.UnpackedFrom());
  return info;
}

}  // namespace formdig
