// What names addresses across a whole program, gathered once from its own
// information: VMTs and class references, published and extended methods,
// property accessors, each class's virtual slots and what names their
// code, imports (through their slots or a stub jumping through one), the
// units' code ranges and long string constants. The handlers' code and
// the symbol exports read names from here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "load/loaded_program.h"
#include "rtti/mangled_names.h"
#include "rtti/type_info.h"

namespace formdig {

class ProgramMemory;

// A static property accessor: the property of the class that publishes it.
struct PropertyAccessor {
  int cls = -1;  // in ProgramTypeInfo::classes
  std::string property;
  bool getter = true;
  int result_cls = -1;  // a class-typed getter's class, -1 for others
};

// A field an object holds at an offset: published, read by a property
// ("read FLines" names it Lines), or in the extended field entries.
struct NamedField {
  std::string name;
  int cls = -1;  // its class, -1 when unknown or not a class
};

// A virtual method slot of a class, by its offset in the VMT.
struct VirtualSlot {
  std::int64_t number = 0;             // virtual#N: from the VMT (Free Pascal: from the first method slot)
  std::optional<std::uint64_t> code;   // what the class's VMT holds there
  int declarer = -1;                   // the class that introduces it (the root for TObject's own)
  std::string name;                    // "TObject.Destroy", "TCommonDialog.Execute"; empty when nothing names it
};

// The unit a code address lies in.
struct UnitLabel {
  std::string unit;  // empty: none is known
  // False where the rule that gave it was not checked against debug
  // symbols (Free Pascal's programs).
  bool verified = true;
};

class ProgramNames {
 public:
  // code_page: what a string constant's bytes are in when the program does
  // not say (ANSI strings before Delphi 2009, non-UTF-8 Free Pascal ones).
  ProgramNames(const LoadedProgram& program, const ProgramTypeInfo& info, int code_page = 1252);

  const ProgramTypeInfo& info() const { return info_; }
  const ProgramMemory& memory() const { return m_; }
  unsigned PointerSize() const { return p_; }
  int CodePage() const { return code_page_; }

  // The nearest routine start above an address that something names (a
  // method, an accessor, a slot's code, a VMT): a handler's bound.
  std::uint64_t NextKnown(std::uint64_t after) const;
  // Win64: the unwind table's size of the routine starting there.
  std::optional<std::uint32_t> ExactSize(std::uint64_t start) const;

  // "TForm1.Button1Click": a published or extended method's code.
  const std::string* Method(std::uint64_t address) const;
  const std::vector<PropertyAccessor>* Accessors(std::uint64_t address) const;
  int ClassAtVmt(std::uint64_t vmt) const;
  // A Delphi class reference: the VMT's self-pointer cell, read.
  int ClassAtCell(std::uint64_t cell) const;
  int RootClass() const { return root_; }  // TObject; -1 when the program has none

  // The import called through a slot, or through a stub that jumps
  // through one (behind at most one more jump); empty names for others.
  RoutineName Import(std::uint64_t slot) const;
  RoutineName ImportStub(std::uint64_t target) const;

  UnitLabel UnitAt(std::uint64_t address) const;

  std::optional<NamedField> Field(int cls, std::uint64_t offset) const;
  // A property whose accessor is virtual, at that slot offset.
  const PublishedProperty* VirtualAccessor(int cls, std::int64_t offset, bool& getter) const;
  // The slot at an offset from a class's VMT; none at or past the class's
  // slot count, nor at offsets no virtual method has.
  std::optional<VirtualSlot> Slot(int cls, std::int64_t offset) const;
  std::size_t SlotCount(int cls) const;
  // Code a class puts in a VMT slot it introduces or overrides, by the
  // class and the slot: "TCustomForm.Destroy", "TWinControl.virtual#49";
  // nullptr for other code, and for a routine in the slots of unrelated
  // classes (the abstract-method error).
  const std::string* SlotRoutine(std::uint64_t code) const;

  // Routines the program's information names that are no published
  // methods: extended methods, and the code classes put in the slots they
  // introduce or override where a name is known ("TCustomForm.Destroy");
  // by address.
  std::vector<std::pair<std::uint64_t, std::string>> NamedRoutines() const;

  // A long string's text (UTF-8) at the address of its first character.
  std::optional<std::string> StringAt(std::uint64_t address) const;

 private:
  void ReadSlots();
  void GatherUnitEvidence();
  void ReadUnitRanges(const LoadedProgram& program);
  std::optional<std::string> ReadString(std::uint64_t address) const;
  std::optional<std::string> Text(std::uint64_t address, std::uint32_t length, std::uint32_t element, int code_page) const;
  bool Descends(int from, int to) const;
  std::size_t Depth(int cls) const;
  std::string SlotCodeName(std::uint64_t code, int declarer) const;

  struct UnitRange {
    std::uint64_t begin = 0, end = 0;
    std::string name;
  };
  struct FieldGetter {
    std::string property;
    int cls = -1;
  };

  const ProgramMemory& m_;
  const ProgramTypeInfo& info_;
  const unsigned p_;
  const int code_page_;
  int root_ = -1;
  std::unordered_map<std::uint64_t, int> vmts_, cells_;
  std::unordered_map<std::uint64_t, std::string> methods_;
  std::unordered_map<std::uint64_t, std::vector<PropertyAccessor>> accessors_;
  std::vector<std::map<std::uint64_t, FieldGetter>> field_getters_;  // per class: offset to the property reading it
  std::vector<std::vector<std::uint64_t>> slots_;                      // per class: its slots' code
  std::vector<std::map<std::int64_t, std::string>> slot_methods_;      // per class: VirtualIndex to the method
  std::unordered_map<std::uint64_t, std::string> slot_routines_;
  std::set<std::uint64_t> abstract_;  // code in the slots of unrelated classes
  std::set<std::uint64_t> known_;
  std::map<std::uint64_t, std::uint32_t> sizes_;
  std::map<std::uint64_t, std::string> evidence_;  // code address to its unit; "" where two units claim it
  std::vector<UnitRange> units_;
  mutable std::unordered_map<std::uint64_t, std::optional<std::string>> strings_;  // read so far
};

// Labels for string constants that the disassemblers take as names:
// "str_" and the text's letters and digits, and where two addresses would
// share a label, each of them with its address after it. One label per
// address, in the order given.
std::vector<std::pair<std::uint64_t, std::string>> StringLabels(
    const std::vector<std::pair<std::uint64_t, std::string>>& strings);

}  // namespace formdig
