/*
 * Turns the classes, methods, properties and virtual tables found in a Delphi, C++Builder or Free
 * Pascal program into names for its code addresses, fields, virtual slots, units and string
 * literals. The constructor does the indexing once: it maps class and method addresses first, then
 * reads the virtual slots, weighs which unit each routine belongs to, and cuts Delphi code into
 * unit ranges, each stage feeding the next. The queries afterwards are lookups in those maps or
 * walks up a class's chain of parents. Classes are passed around as positions in the type
 * information's class list, with -1 for none.
 */
#include "rtti/program_names.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "load/program_memory.h"
#include "platform/ansi_code_page.h"
#include "platform/unicode.h"
#include "rtti/unwind_table.h"

namespace formdig {

namespace {

// Bounds that keep hostile tables from growing the work.
constexpr std::size_t kMaxSlots = 4096;
// Limit on walks along parent_index, so a chain that loops back on itself still ends.
constexpr std::size_t kMaxDepth = 64;
// Exclusive: the longest string accepted has one element fewer.
constexpr std::uint32_t kMaxString = 1u << 20;
constexpr std::uint32_t kMaxUnits = 9999;
constexpr std::uint64_t kUnitCloseness = 4096;
// Code owned by more distinct classes than this is treated like code shared by unrelated classes,
// without comparing the owners.
constexpr std::size_t kMaxOwners = 64;
// Strings beyond this number are still read, but no longer kept.
constexpr std::size_t kMaxCachedStrings = 1 << 16;
// Free Pascal's VMT: twelve header words before the first method slot.
constexpr unsigned kFpcHeaderWords = 12;

// TObject's own virtual methods: Delphi keeps them below the VMT (the
// last at -P), Free Pascal in its first method slots.
constexpr std::array<const char*, 8> kDelphiClassicVirtuals = {"SafeCallException", "AfterConstruction", "BeforeDestruction",
                                                               "Dispatch",          "DefaultHandler",    "NewInstance",
                                                               "FreeInstance",      "Destroy"};
// The order is the order in memory, lowest address first. Slot and GatherUnitEvidence both index
// by position, so moving an entry would rename every slot after it.
constexpr std::array<const char*, 11> kDelphiVirtuals = {"Equals",         "GetHashCode",       "ToString",
                                                         "SafeCallException", "AfterConstruction", "BeforeDestruction",
                                                         "Dispatch",       "DefaultHandler",    "NewInstance",
                                                         "FreeInstance",   "Destroy"};
constexpr std::array<const char*, 13> kFpcVirtuals = {"Destroy",        "NewInstance",       "FreeInstance", "SafeCallException",
                                                      "DefaultHandler", "AfterConstruction", "BeforeDestruction",
                                                      "DefaultHandlerStr", "Dispatch",       "DispatchStr", "Equals",
                                                      "GetHashCode",    "ToString"};

// Drops the class or unit prefix so that another class name can be put in front: "TButton.Click"
// gives "Click". A name without a dot comes back whole.
std::string ShortName(const std::string& qualified) {
  const std::size_t dot = qualified.rfind('.');
  return dot == std::string::npos ? qualified : qualified.substr(dot + 1);
}

// The cast matters where char is signed: a byte such as 0xE9 would otherwise be negative and pass
// the comparison.
bool IsAscii(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Judges by a round trip: bytes count as UTF-8 when converting them to UTF-16 and back reproduces
// them exactly.
bool IsUtf8(const std::string& bytes) { return Utf16ToUtf8(Utf8ToUtf16(bytes)) == bytes; }

}  // namespace

// The per-class vectors are sized to the class list, so an index into info.classes is valid in
// each of them, even for a class with no properties or methods.
ProgramNames::ProgramNames(const LoadedProgram& program, const ProgramTypeInfo& info, int code_page)
    : m_(program.Memory()), info_(info), p_(program.Memory().PointerSize()), code_page_(code_page) {
  const std::size_t count = info.classes.size();
  field_getters_.resize(count);
  slot_methods_.resize(count);
  // Shift that leaves the top byte of a pointer-sized accessor value: 24 for 4-byte pointers, 56
  // for 8-byte ones.
  const unsigned shift = p_ * 8 - 8;
  // A zero self_distance is what selects the Free Pascal VMT layout throughout this class.
  const bool fpc = info.self_distance == 0;
  for (std::size_t i = 0; i < count; ++i) {
    const ProgramClass& c = info.classes[i];
    const int index = static_cast<int>(i);
    vmts_.emplace(c.vmt, index);
    known_.insert(c.vmt);
    // The self cell lies self_distance bytes below the VMT. Free Pascal classes get no cell, so
    // ClassAtCell finds nothing for them.
    if (info.self_distance) {
      cells_.emplace(c.vmt - info.self_distance, index);
      known_.insert(c.vmt - info.self_distance);
    }
    if (c.parent.empty() && c.name == "TObject" && root_ < 0) root_ = index;
    for (const auto* list : {&c.methods, &c.extended_methods})
      for (const PublishedMethod& m : *list) {
        // emplace keeps the first name given to an address, so for one class the published name
        // wins over the extended one.
        methods_.emplace(m.address, c.name + "." + m.name);
        known_.insert(m.address);
        if (m.virtual_index >= 0) slot_methods_[i].emplace(m.virtual_index, m.name);
      }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const ProgramClass& c = info.classes[i];
    for (const PublishedProperty& prop : c.properties)
      for (const auto& [value, getter] : {std::pair(prop.getter, true), std::pair(prop.setter, false)}) {
        // Kind 0 is a field, 1 a routine's address, 2 a virtual slot. Free Pascal keeps two bits
        // per accessor in procs: with procs 6 the getter is kind 2 and the setter kind 1. Delphi
        // marks the top byte: on 32 bits 0xFF000030 is a field, 0xFE000010 a virtual slot and
        // 0x00401000 a routine. Virtual ones are not indexed here; VirtualAccessor searches for
        // them on demand.
        const unsigned kind = fpc ? (prop.procs >> (getter ? 0 : 2)) & 3 : (value >> shift) == 0xFF ? 0 : (value >> shift) == 0xFE ? 2 : 1;
        if (kind == 1 && m_.IsCode(value)) {
          // One routine may serve several properties or classes, so each use is appended rather
          // than replacing the last.
          accessors_[value].push_back({static_cast<int>(i), prop.name, getter, prop.class_vmt ? ClassAtVmt(prop.class_vmt) : -1});
          known_.insert(value);
        } else if (kind == 0 && getter) {
          // Delphi's tag byte is masked off: 0xFF000030 becomes offset 0x30. Only getters are
          // recorded, and when two properties read the same field the first one names it.
          const std::uint64_t offset = fpc ? value : value & 0xFFFFFF;
          field_getters_[i].emplace(offset, FieldGetter{prop.name, prop.class_vmt ? ClassAtVmt(prop.class_vmt) : -1});
        }
      }
  }
  // Without a PE image sizes_ stays empty, and ExactSize then has no answer for any address.
  if (program.Pe()) sizes_ = RuntimeFunctionSizes(*program.Pe());
  // These three calls must stay in this order. GatherUnitEvidence compares the slots ReadSlots
  // stores and names them through Slot, and ReadUnitRanges names its ranges from the evidence
  // gathered.
  ReadSlots();
  GatherUnitEvidence();
  ReadUnitRanges(program);
}

// Strictly after the given address, so passing the start of a known routine gives the next known
// address, not the routine itself. UINT64_MAX means that nothing known follows.
std::uint64_t ProgramNames::NextKnown(std::uint64_t after) const {
  const auto next = known_.upper_bound(after);
  return next == known_.end() ? UINT64_MAX : *next;
}

// Only the exact start of a routine matches; an address inside one gives nullopt.
std::optional<std::uint32_t> ProgramNames::ExactSize(std::uint64_t start) const {
  const auto found = sizes_.find(start);
  return found == sizes_.end() ? std::nullopt : std::optional(found->second);
}

const std::string* ProgramNames::Method(std::uint64_t address) const {
  const auto found = methods_.find(address);
  return found == methods_.end() ? nullptr : &found->second;
}

const std::vector<PropertyAccessor>* ProgramNames::Accessors(std::uint64_t address) const {
  const auto found = accessors_.find(address);
  return found == accessors_.end() ? nullptr : &found->second;
}

int ProgramNames::ClassAtVmt(std::uint64_t vmt) const {
  const auto found = vmts_.find(vmt);
  return found == vmts_.end() ? -1 : found->second;
}

int ProgramNames::ClassAtCell(std::uint64_t cell) const {
  const auto found = cells_.find(cell);
  return found == cells_.end() ? -1 : found->second;
}

// An address that holds no import gives a RoutineName with an empty name, which is how callers
// here test for failure.
RoutineName ProgramNames::Import(std::uint64_t slot) const {
  const std::string* import = m_.ImportAt(slot);
  return import ? DemangledRoutine(*import) : RoutineName{};
}

// Recognises "jmp [slot]" (FF 25), directly or behind one "jmp rel32" (E9). The second pass must
// find the FF 25 form, since two near jumps in a row use up both hops and give an empty name.
RoutineName ProgramNames::ImportStub(std::uint64_t target) const {
  for (int hop = 0; hop < 2; ++hop) {
    const auto b0 = m_.Read<std::uint8_t>(target), b1 = m_.Read<std::uint8_t>(target + 1);
    if (!b0 || !b1) return {};
    if (*b0 == 0xFF && *b1 == 0x25) {
      const auto disp = m_.Read<std::int32_t>(target + 2);
      if (!disp) return {};
      // In 64-bit code the displacement counts from the end of the six-byte instruction; in 32-bit
      // code it is the slot's absolute address. The unsigned cast keeps an address from 0x80000000
      // up from being sign-extended to 64 bits.
      const std::uint64_t slot = p_ == 8 ? target + 6 + static_cast<std::int64_t>(*disp) : static_cast<std::uint32_t>(*disp);
      return Import(slot);
    }
    if (*b0 != 0xE9) return {};
    const auto rel = m_.Read<std::int32_t>(target + 1);
    if (!rel) return {};
    // A near jump counts from its own end, five bytes on: at 0x401000 with a displacement of 0x10
    // it leads to 0x401015.
    target = target + 5 + static_cast<std::int64_t>(*rel);
  }
  return {};
}

// A class's slots run from the VMT (Free Pascal: its first method slot)
// up to the lowest of its own tables and name above it or the next VMT's
// header, and stop at the first value that is not code.
void ProgramNames::ReadSlots() {
  const auto& classes = info_.classes;
  const bool fpc = info_.self_distance == 0;
  slots_.resize(classes.size());
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const std::uint64_t vmt = classes[i].vmt;
    const std::uint64_t base = vmt + (fpc ? kFpcHeaderWords * p_ : 0);
    std::uint64_t limit = UINT64_MAX;
    // Takes the next entry of the list as the next VMT in memory, so this bound relies on
    // info_.classes being in address order. For Delphi the next class's header begins at its self
    // cell, hence the subtraction.
    if (i + 1 < classes.size()) limit = fpc ? classes[i + 1].vmt : classes[i + 1].vmt - info_.self_distance;
    // Delphi: interface, automation, init, type info, field, method and
    // dynamic tables and the name, below the VMT; Free Pascal: the name,
    // the tables and the message strings in its header.
    for (unsigned k = fpc ? 3 : 1; k < (fpc ? kFpcHeaderWords : 9u); ++k) {
      const std::uint64_t at = fpc ? vmt + k * p_ : vmt - info_.self_distance + k * p_;
      // Null pointers and tables at or below the VMT say nothing about where the slots end, so
      // only values above it lower the limit.
      if (const auto value = m_.Pointer(at); value && *value > vmt) limit = std::min(limit, *value);
    }
    std::vector<std::uint64_t>& slots = slots_[i];
    // A slot must fit wholly below the limit: with a VMT at 0x401000, 4-byte pointers and a limit
    // of 0x401010, at most four slots are read.
    for (std::uint64_t at = base; slots.size() < kMaxSlots && at + p_ <= limit; at += p_) {
      const auto code = m_.Pointer(at);
      if (!code || !m_.IsCode(*code)) break;
      slots.push_back(*code);
    }
  }
}

// A class descends from itself here. A negative index, or a target not met within kMaxDepth steps,
// gives false.
bool ProgramNames::Descends(int from, int to) const {
  for (std::size_t depth = 0; from >= 0 && depth < kMaxDepth; ++depth) {
    if (from == to) return true;
    from = info_.classes[static_cast<std::size_t>(from)].parent_index;
  }
  return false;
}

// Counts the class itself, so a class without a known parent has depth 1 and index -1 has depth 0.
// Any ancestor has a smaller depth, short of the cap, which is what the sort in GatherUnitEvidence
// relies on.
std::size_t ProgramNames::Depth(int cls) const {
  std::size_t depth = 0;
  for (; cls >= 0 && depth < kMaxDepth; ++depth) cls = info_.classes[static_cast<std::size_t>(cls)].parent_index;
  return depth;
}

// Where a unit's code lies: published and extended methods are their
// class's unit's, and so is the code in a VMT slot the class introduces
// or overrides (its value differs from the parent's); TObject is System's
// whatever its type information says. A routine in the slots of two
// unrelated classes (the abstract-method error) and import stubs say
// nothing; neither do the slots of a class whose parent is in a runtime
// package (import stubs of the package's code).
void ProgramNames::GatherUnitEvidence() {
  const auto& classes = info_.classes;
  const bool fpc = info_.self_distance == 0;
  // Two units claiming one address leave its entry in place with an empty name. The conflict
  // lasts, since any later claim differs from the empty name and clears it again. UnitAt needs the
  // entry to stay, because it separates the code on either side.
  const auto add = [&](std::uint64_t address, const std::string& unit) {
    if (unit.empty()) return;
    const auto [it, fresh] = evidence_.emplace(address, unit);
    if (!fresh && it->second != unit) it->second.clear();
  };
  const auto unit_of = [&](int cls) {
    return cls == root_ ? std::string("System") : SourceUnitName(classes[static_cast<std::size_t>(cls)].unit);
  };
  for (std::size_t i = 0; i < classes.size(); ++i)
    for (const auto* list : {&classes[i].methods, &classes[i].extended_methods})
      for (const PublishedMethod& m : *list) add(m.address, unit_of(static_cast<int>(i)));

  std::map<std::uint64_t, std::vector<std::pair<int, std::int64_t>>> owners;  // code to (class, slot offset)
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const ProgramClass& c = classes[i];
    const int parent = c.parent_index;
    if (parent < 0 && !c.parent.empty()) continue;  // a package's class is the parent
    const std::vector<std::uint64_t>& own = slots_[i];
    // Without a parent there is nothing to compare with, so each of the class's slots counts as
    // introduced by it.
    const std::vector<std::uint64_t>* inherited = parent >= 0 ? &slots_[static_cast<std::size_t>(parent)] : nullptr;
    for (std::size_t n = 0; n < own.size(); ++n)
      if (!inherited || n >= inherited->size() || (*inherited)[n] != own[n])
        owners[own[n]].emplace_back(static_cast<int>(i), static_cast<std::int64_t>((n + (fpc ? kFpcHeaderWords : 0)) * p_));
    // Delphi's TObject virtuals below the VMT, overridden.
    if (!fpc) {
      const std::size_t virtuals = info_.self_distance == 76 ? kDelphiClassicVirtuals.size() : kDelphiVirtuals.size();
      // The virtuals begin eleven words above the self cell. With a self_distance of 76 and 4-byte
      // pointers that is VMT-32, and the eighth and last is at VMT-4.
      const std::uint64_t first = c.vmt - info_.self_distance + 11ull * p_;
      for (std::size_t k = 0; k < virtuals; ++k) {
        const auto code = m_.Pointer(first + k * p_);
        if (!code || !m_.IsCode(*code)) continue;
        const auto parent_code = parent >= 0 ? m_.Pointer(classes[static_cast<std::size_t>(parent)].vmt - info_.self_distance + (11 + k) * p_)
                                             : std::nullopt;
        // The offset stored is relative to the VMT and negative here, -32 for the first one in
        // that layout, which is the form Slot expects.
        if (!parent_code || *parent_code != *code)
          owners[*code].emplace_back(static_cast<int>(i), static_cast<std::int64_t>((11 + k) * p_) - info_.self_distance);
      }
    }
  }
  for (const auto& [code, list] : owners) {
    // Recorded before the filters below, so shared code and import stubs also count as boundaries
    // for NextKnown.
    known_.insert(code);
    // On one chain of parents, each owner (by depth) descends from the
    // one before it; any other pair is unrelated.
    std::vector<std::pair<std::size_t, int>> by_depth;
    for (const auto& [cls, offset] : list) by_depth.emplace_back(Depth(cls), cls);
    std::sort(by_depth.begin(), by_depth.end());
    // A class that has the same code in two of its slots appears twice; left in, the pair would
    // only repeat the class in the chain.
    by_depth.erase(std::unique(by_depth.begin(), by_depth.end()), by_depth.end());
    bool unrelated = by_depth.size() > kMaxOwners;
    // Neighbours are enough, as descent carries along the chain. Two different classes of equal
    // depth cannot descend from each other, so they come out as unrelated.
    for (std::size_t k = 1; k < by_depth.size() && !unrelated; ++k)
      unrelated = !Descends(by_depth[k].second, by_depth[k - 1].second);
    if (unrelated) {
      abstract_.insert(code);
      continue;
    }
    if (!ImportStub(code).name.empty()) continue;
    // Related owners in different units still disagree, and add then leaves the address without a
    // unit.
    for (const auto& [cls, offset] : list) add(code, unit_of(cls));
    // The routine is the first owner's (the others descend from it): its
    // name in that slot, or the slot's number.
    const auto [owner, offset] = *std::find_if(list.begin(), list.end(), [&](const auto& o) { return o.first == by_depth.front().second; });
    const std::optional<VirtualSlot> slot = Slot(owner, offset);
    if (!slot) continue;
    // Slot names the class that declared the slot, while this label names the class whose code it
    // is: "TObject.Destroy" in a slot overridden by TForm1 becomes "TForm1.Destroy".
    std::string member = slot->name.empty() ? "virtual#" + std::to_string(slot->number) : ShortName(slot->name);
    slot_routines_.emplace(code, classes[static_cast<std::size_t>(owner)].name + "." + member);
  }
}

// Delphi's initialisation table, loaded in the first instructions at the
// entry point before any call: a count, then (Init, Finit) per unit in
// initialisation order, the program's own pair last. A unit's code ends
// at its Init or Finit, whichever is later, when every unit has both
// within 4 KiB of each other; sorted by address, the ends cut the code
// into ranges, each named when the evidence in it names one unit.
void ProgramNames::ReadUnitRanges(const LoadedProgram& program) {
  if (info_.family != CompilerFamily::Delphi) return;
  const std::uint64_t entry = m_.ImageBase() + program.EntryPoint();
  std::optional<std::uint64_t> table;
  // Each byte is tried as the start of an instruction, without decoding lengths, until a load of
  // the table's address matches or 48 bytes have passed.
  for (std::uint64_t at = entry; at < entry + 48 && !table; ++at) {
    const auto op = m_.Read<std::uint8_t>(at);
    if (!op) return;
    if (*op == 0xE8) return;  // a call before the table: none
    // B8 is "mov eax, imm32", whose operand is the table's address itself.
    if (p_ == 4 && *op == 0xB8) table = m_.Read<std::uint32_t>(at + 1);
    // 48 8D 0D is "lea rcx, [rip+disp32]", seven bytes long, so the table lies at + 7 +
    // displacement.
    if (p_ == 8 && *op == 0x48 && m_.Read<std::uint8_t>(at + 1) == 0x8D && m_.Read<std::uint8_t>(at + 2) == 0x0D)
      if (const auto d = m_.Read<std::int32_t>(at + 3)) table = at + 7 + static_cast<std::int64_t>(*d);
  }
  if (!table) return;
  const auto count = m_.Read<std::uint32_t>(*table);
  // The pointer to the pairs is one pointer size in, as on 64 bits the 4-byte count is padded to
  // eight.
  const auto pairs = m_.Pointer(*table + p_);
  // A count of 1 would hold only the program's own pair, which the loop below leaves out, so it
  // gives no ranges.
  if (!count || !pairs || *count < 2 || *count > kMaxUnits) return;
  std::vector<std::uint64_t> ends;
  for (std::uint32_t i = 0; i + 1 < *count; ++i) {
    // A pair takes two pointers: with 4-byte pointers, pair 3 has its Init at byte 24 and its
    // Finit at byte 28.
    const auto init = m_.Pointer(*pairs + i * 2ull * p_), finit = m_.Pointer(*pairs + (i * 2ull + 1) * p_);
    // One unusable pair abandons the whole table. units_ is still empty at this point, so UnitAt
    // then goes by the evidence alone. Zero is allowed and means that the unit lacks that routine.
    if (!init || !finit || (*init && !m_.IsCode(*init)) || (*finit && !m_.IsCode(*finit))) return;
    if (*init && *finit && (*init > *finit ? *init - *finit : *finit - *init) > kUnitCloseness) return;
    // With one of the two missing, max picks the other; a unit with neither adds no end, and its
    // code falls into the range of the next end.
    if (*init || *finit) ends.push_back(std::max(*init, *finit));
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  std::uint64_t begin = 0;
  for (const std::uint64_t end : ends) {
    // Ranges are half open and include the end address itself: ends 0x401200 and 0x402000 give [0,
    // 0x401201) and [0x401201, 0x402001). Code after the last end belongs to no range.
    UnitRange range{begin, end + 1, ""};
    std::set<std::string> named;
    for (auto it = evidence_.lower_bound(range.begin); it != evidence_.end() && it->first < range.end; ++it)
      if (!it->second.empty()) named.insert(it->second);
    // No name, or more than one, leaves the range unnamed, and UnitAt goes on to the neighbouring
    // evidence.
    if (named.size() == 1) range.name = *named.begin();
    units_.push_back(std::move(range));
    begin = end + 1;
  }
}

// The initialisation table's range first (Delphi); else the code between
// two evidence addresses of one unit with no other unit's between them.
// C++Builder's inline routines sit in any object that uses them: none.
UnitLabel ProgramNames::UnitAt(std::uint64_t address) const {
  if (info_.family != CompilerFamily::Delphi && info_.family != CompilerFamily::FreePascal) return {};
  // The ranges are sorted and adjoin one another, so the first one ending after the address is the
  // only one that can hold it.
  const auto found = std::upper_bound(units_.begin(), units_.end(), address,
                                      [](std::uint64_t a, const UnitRange& u) { return a < u.end; });
  if (found != units_.end() && address >= found->begin && !found->name.empty()) return {found->name, true};
  const auto upper = evidence_.lower_bound(address);
  if (upper == evidence_.end()) return {};
  // An address that is itself evidence is both neighbours at once and needs no second witness.
  // Otherwise one is needed on each side: with "Unit1" at 0x401000 and 0x401800, 0x401400 is given
  // to Unit1.
  const auto lower = upper->first == address ? upper : upper == evidence_.begin() ? evidence_.end() : std::prev(upper);
  // An empty name marks an address claimed by several units, so it blocks the answer even when
  // both neighbours are empty alike.
  if (lower == evidence_.end() || lower->second.empty() || lower->second != upper->second) return {};
  return {lower->second, info_.family == CompilerFamily::Delphi};
}

std::optional<NamedField> ProgramNames::Field(int cls, std::uint64_t offset) const {
  // Searches the class before its parents, and in each class published fields, then properties
  // read straight from the field, then extended fields. A field known both as the property Caption
  // and as the extended field FCaption is therefore called Caption.
  for (std::size_t depth = 0; cls >= 0 && depth < kMaxDepth; ++depth) {
    const ProgramClass& c = info_.classes[static_cast<std::size_t>(cls)];
    for (const PublishedField& f : c.fields)
      if (f.offset == offset) return NamedField{f.name, f.class_vmt ? ClassAtVmt(f.class_vmt) : -1};
    const auto& getters = field_getters_[static_cast<std::size_t>(cls)];
    if (const auto found = getters.find(offset); found != getters.end()) return NamedField{found->second.property, found->second.cls};
    for (const PublishedField& f : c.extended_fields)
      if (f.offset == offset) return NamedField{f.name, f.class_vmt ? ClassAtVmt(f.class_vmt) : -1};
    cls = c.parent_index;
  }
  return std::nullopt;
}

// Finds the property whose getter or setter goes through the virtual slot at this offset, nearest
// class first. getter is written only when a property is found, so the caller must not read it
// after a null result.
const PublishedProperty* ProgramNames::VirtualAccessor(int cls, std::int64_t offset, bool& getter) const {
  const unsigned shift = p_ * 8 - 8;
  const bool fpc = info_.self_distance == 0;
  for (std::size_t depth = 0; cls >= 0 && depth < kMaxDepth; ++depth) {
    const ProgramClass& c = info_.classes[static_cast<std::size_t>(cls)];
    for (const PublishedProperty& prop : c.properties)
      for (const auto& [value, is_getter] : {std::pair(prop.getter, true), std::pair(prop.setter, false)}) {
        const bool virtual_kind = fpc ? ((prop.procs >> (is_getter ? 0 : 2)) & 3) == 2 : (value >> shift) == 0xFE;
        // Delphi keeps the slot offset in the low 16 bits, signed, since slots may lie below the
        // VMT: 0xFE00FFFC means offset -4. Free Pascal's value is the offset as it stands.
        const std::int64_t slot = fpc ? static_cast<std::int64_t>(value) : static_cast<std::int16_t>(value & 0xFFFF);
        if (virtual_kind && slot == offset) {
          getter = is_getter;
          return &prop;
        }
      }
    cls = c.parent_index;
  }
  return nullptr;
}

// Gathers in a map, so the result is in address order with one name per address, and extended
// methods take precedence over slot names.
std::vector<std::pair<std::uint64_t, std::string>> ProgramNames::NamedRoutines() const {
  std::map<std::uint64_t, std::string> named;
  for (const ProgramClass& c : info_.classes)
    for (const PublishedMethod& m : c.extended_methods) named.emplace(m.address, c.name + "." + m.name);
  // Numbered placeholders are left out, and so is code that methods_ already names.
  for (const auto& [code, name] : slot_routines_)
    if (name.find(".virtual#") == std::string::npos && !methods_.count(code)) named.emplace(code, name);
  return {named.begin(), named.end()};
}

// Unlike NamedRoutines, this also returns placeholder names such as "TForm1.virtual#12".
const std::string* ProgramNames::SlotRoutine(std::uint64_t code) const {
  const auto found = slot_routines_.find(code);
  return found == slot_routines_.end() ? nullptr : &found->second;
}

// Counts only the slots ReadSlots found, not TObject's virtuals below a Delphi VMT. An index out
// of range gives 0, so callers can use it as a bounds check.
std::size_t ProgramNames::SlotCount(int cls) const {
  return cls >= 0 && static_cast<std::size_t>(cls) < slots_.size() ? slots_[static_cast<std::size_t>(cls)].size() : 0;
}

// Names a slot by the code in it, under the class that declared the slot: code known as
// "TButton.Click" with TControl as declarer gives "TControl.Click". Code shared by unrelated
// classes gets no name, as any one class's name would mislead.
std::string ProgramNames::SlotCodeName(std::uint64_t code, int declarer) const {
  if (abstract_.count(code)) return "";
  if (RoutineName import = ImportStub(code); !import.name.empty()) return import.name;
  if (const std::string* method = Method(code))
    return declarer >= 0 ? info_.classes[static_cast<std::size_t>(declarer)].name + "." + ShortName(*method) : *method;
  return "";
}

// offset is in bytes from the VMT, as a virtual call would use it. The result is nullopt for an
// unknown class, a misaligned offset or one outside the slots; a slot that exists but cannot be
// named comes back with an empty name.
std::optional<VirtualSlot> ProgramNames::Slot(int cls, std::int64_t offset) const {
  if (cls < 0 || static_cast<std::size_t>(cls) >= info_.classes.size()) return std::nullopt;
  const ProgramClass& c = info_.classes[static_cast<std::size_t>(cls)];
  const auto p = static_cast<std::int64_t>(p_);
  if (offset % p != 0) return std::nullopt;
  const bool fpc = info_.self_distance == 0;
  VirtualSlot slot;
  const std::string root = root_ >= 0 ? info_.classes[static_cast<std::size_t>(root_)].name : "TObject";
  if (!fpc && offset < 0) {
    // TObject's virtuals, below the VMT.
    const bool classic = info_.self_distance == 76;
    const std::int64_t last = info_.self_distance == 200 ? -32 : -4;
    const std::int64_t count = classic ? static_cast<std::int64_t>(kDelphiClassicVirtuals.size()) : static_cast<std::int64_t>(kDelphiVirtuals.size());
    // Counts back from the last virtual. With a self_distance of 76 and 4-byte pointers, offset -8
    // gives 8 - 1 - (-4 + 8) / 4 = 6, FreeInstance, and -4 gives 7, Destroy.
    const std::int64_t k = count - 1 - (last - offset) / p;
    // Rejects offsets between the last virtual and the VMT, and those below the first virtual,
    // before k is used as an index.
    if (offset > last || k < 0) return std::nullopt;
    slot.number = offset / p;
    slot.code = m_.Pointer(c.vmt + static_cast<std::uint64_t>(offset));
    slot.declarer = root_;
    slot.name = root + "." + (classic ? kDelphiClassicVirtuals[static_cast<std::size_t>(k)] : kDelphiVirtuals[static_cast<std::size_t>(k)]);
    return slot;
  }
  const std::int64_t first = fpc ? static_cast<std::int64_t>(kFpcHeaderWords) * p : 0;
  if (offset < first) return std::nullopt;
  // Free Pascal's offsets include the header: with 8-byte pointers, offset 96 is slot 0 and 104 is
  // slot 1.
  const std::int64_t n = (offset - first) / p;
  if (static_cast<std::size_t>(n) >= SlotCount(cls)) return std::nullopt;
  slot.number = n;
  slot.code = slots_[static_cast<std::size_t>(cls)][static_cast<std::size_t>(n)];
  int declarer = cls;
  // Climbs while the parent also has slot n, so the declarer is the topmost class whose table
  // reaches that far. With 10, 8 and 5 slots in the class, its parent and its grandparent, slot 6
  // is declared by the parent.
  for (std::size_t depth = 0; depth < kMaxDepth; ++depth) {
    const int parent = info_.classes[static_cast<std::size_t>(declarer)].parent_index;
    if (parent < 0 || SlotCount(parent) <= static_cast<std::size_t>(n)) break;
    declarer = parent;
  }
  slot.declarer = declarer;
  const std::string& declared = info_.classes[static_cast<std::size_t>(declarer)].name;
  if (fpc && declarer == root_ && n < static_cast<std::int64_t>(kFpcVirtuals.size())) {
    slot.name = declared + "." + kFpcVirtuals[static_cast<std::size_t>(n)];
    return slot;
  }
  // The extended information's VirtualIndex of a class between the
  // receiver's and the declarer.
  for (int at = cls, depth = 0; at >= 0 && depth < static_cast<int>(kMaxDepth); at = info_.classes[static_cast<std::size_t>(at)].parent_index, ++depth) {
    // The class nearest the receiver that names this index supplies the member's name, but the
    // class name put before it is the declarer's.
    const auto& named = slot_methods_[static_cast<std::size_t>(at)];
    if (const auto found = named.find(n); found != named.end()) {
      slot.name = declared + "." + found->second;
      return slot;
    }
    // Above the declarer the tables are too short to hold this slot, so an index found there would
    // not describe it.
    if (at == declarer) break;
  }
  // slot.code was filled from slots_ above, so it holds a value here. The name may come back
  // empty.
  slot.name = SlotCodeName(*slot.code, declarer);
  return slot;
}

// length counts elements, not bytes: length 5 with element 2 covers ten bytes of text and a
// two-byte terminator. A missing terminator or a text running past the region gives nullopt.
std::optional<std::string> ProgramNames::Text(std::uint64_t address, std::uint32_t length, std::uint32_t element,
                                              int code_page) const {
  // The text and its terminating zero, which proves the header, in one
  // section's raw bytes.
  const std::uint64_t size = std::uint64_t{length} * element;
  const ProgramMemory::Region* region = m_.Find(address);
  if (!region) return std::nullopt;
  const std::uint64_t at = address - m_.ImageBase() - region->rva;
  if (at + size + element > region->data.size()) return std::nullopt;
  std::string bytes(reinterpret_cast<const char*>(region->data.data() + at), static_cast<std::size_t>(size));
  for (std::uint32_t i = 0; i < element; ++i)
    if (region->data[static_cast<std::size_t>(at + size + i)] != 0) return std::nullopt;
  if (element == 2) {
    std::u16string units(length, u'\0');
    // Joins the bytes low byte first whatever the host's order: 0x41 0x04 becomes U+0441. The
    // unsigned casts keep high bytes from spreading their sign.
    for (std::uint32_t i = 0; i < length; ++i)
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return Utf16ToUtf8(units);
  }
  if (IsAscii(bytes)) return bytes;
  if (code_page == kUtf8CodePage && IsUtf8(bytes)) return bytes;
  // The bytes are not valid UTF-8, so the program's own code page is tried, or 1252 when that is
  // UTF-8 as well.
  if (code_page == kUtf8CodePage) code_page = code_page_ == kUtf8CodePage ? 1252 : code_page_;
  return Utf16ToUtf8(AnsiToUtf16(code_page, bytes));
}

// A Delphi long string (reference count -1, then the length; Delphi 2009
// and later with code page and element size before) or a Free Pascal
// 64-bit one. Delphi 2009's strings carry their code page (0: the
// system's); older ones are in the program's; Free Pascal's are UTF-8
// where they read as UTF-8.
std::optional<std::string> ProgramNames::StringAt(std::uint64_t address) const {
  // Failures are cached too, as nullopt, so an address that holds no string is not examined again
  // while the cache has room.
  if (const auto found = strings_.find(address); found != strings_.end()) return found->second;
  std::optional<std::string> text = ReadString(address);
  if (strings_.size() < kMaxCachedStrings) strings_.emplace(address, text);
  return text;
}

// address is that of the first character, with the header just before it. Empty strings are not
// recognised, since a length must be above zero.
std::optional<std::string> ProgramNames::ReadString(std::uint64_t address) const {
  const auto refcount = m_.Read<std::int32_t>(address - 8);
  const auto length = m_.Read<std::int32_t>(address - 4);
  const bool fpc = info_.family == CompilerFamily::FreePascal;
  const int plain = fpc ? kUtf8CodePage : code_page_;
  if (refcount && length && *refcount == -1 && *length > 0 && static_cast<std::uint32_t>(*length) < kMaxString) {
    std::uint32_t element = 1;
    int code_page = plain;
    // The element size and code page are read only for Delphi releases with Unicode strings;
    // elsewhere those bytes are not part of the header. Values that make no sense leave the
    // defaults, one byte per element and the program's page.
    if (HasUnicodeStrings(info_.release) && info_.family == CompilerFamily::Delphi) {
      const auto size = m_.Read<std::uint16_t>(address - 10);
      const auto page = m_.Read<std::uint16_t>(address - 12);
      if (size && (*size == 1 || *size == 2)) element = *size;
      if (page && *page != 0 && *page != 0xFFFF) code_page = *page;
    }
    return Text(address, static_cast<std::uint32_t>(*length), element, code_page);
  }
  // Tried only when the 4-byte header does not match: here the count and the length take eight
  // bytes each, at -16 and -8.
  if (p_ == 8) {
    const auto count64 = m_.Read<std::int64_t>(address - 16);
    const auto length64 = m_.Read<std::int64_t>(address - 8);
    if (count64 && length64 && *count64 == -1 && *length64 > 0 && *length64 < kMaxString)
      return Text(address, static_cast<std::uint32_t>(*length64), 1, plain);
  }
  return std::nullopt;
}

// Makes a distinct identifier for each address, in the order the addresses first appear. When an
// address is listed twice, its first text counts.
std::vector<std::pair<std::uint64_t, std::string>> StringLabels(
    const std::vector<std::pair<std::uint64_t, std::string>>& strings) {
  std::vector<std::pair<std::uint64_t, std::string>> labels;
  std::map<std::string, std::set<std::uint64_t>> users;
  std::set<std::uint64_t> seen;
  for (const auto& [address, text] : strings) {
    if (!seen.insert(address).second) continue;
    std::string label = "str_";
    for (const char c : text) {
      // Stops at 28 characters, so at most 24 bytes of the text follow "str_". Long texts with the
      // same beginning therefore share a label until the address is added.
      if (label.size() >= 28) break;
      const auto u = static_cast<unsigned char>(c);
      // Works on bytes, so a letter of two UTF-8 bytes becomes two underscores.
      label += (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ? c : '_';
    }
    users[label].insert(address);
    labels.emplace_back(address, std::move(label));
  }
  // Each address sharing a label gets the suffix, not just the later ones: "OK" at 0x401000 and
  // 0x402000 gives str_OK_401000 and str_OK_402000. A name thus does not depend on the order of
  // the input.
  for (auto& [address, label] : labels)
    if (users[label].size() > 1) {
      // Room for the underscore, up to 16 hex digits and the terminating zero.
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, "_%llx", static_cast<unsigned long long>(address));
      label += suffix;
    }
  // A suffixed label that meets a text's own: the address once more.
  std::set<std::string> taken;
  // Each failed insertion makes the label longer, so it ends up longer than all those taken and
  // the loop finishes.
  for (auto& [address, label] : labels)
    while (!taken.insert(label).second) {
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, "_%llx", static_cast<unsigned long long>(address));
      label += suffix;
    }
  return labels;
}

}  // namespace formdig
