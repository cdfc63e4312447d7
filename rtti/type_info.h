// A program's own run-time type information, read as data: the classes the
// Delphi, C++Builder or Free Pascal compiler laid out (their VMTs, names,
// units, parents, published fields and published methods with their code
// addresses), the unit list the Delphi linker keeps in PACKAGEINFO, and
// what the layout says about the compiler that built the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "load/loaded_program.h"

namespace formdig {

struct PublishedMethod {
  std::string name;
  std::uint64_t address = 0;
  // "Sender: TObject; var Key: Word", from the extended method information
  // of Delphi 2010 and later; has_params is false where the program holds none.
  std::string params;
  bool has_params = false;
  // Delphi 2010 and later: the VMT slot the method fills (VirtualIndex of
  // its extended entry); -1 for none or unknown.
  int virtual_index = -1;
};

struct PublishedField {
  std::string name;
  std::uint32_t offset = 0;
  std::string class_name;  // empty when its class entry cannot be read
  std::string class_unit;  // of a class of the program or of a runtime package; empty when unknown
  std::uint64_t class_vmt = 0;  // of a class of the program; 0 for a package's
};

// A property a class publishes (each class lists those it introduces or
// republishes). An event's method type gives its parameters as declared.
struct PublishedProperty {
  std::string name;
  std::uint64_t getter = 0, setter = 0;  // as stored: a code address, or a field offset or slot with flags
  // The property's own type information (for Free Pascal 3.2 and Delphi,
  // read through its cell); 0 when it could not be told.
  std::uint64_t type_info = 0;
  bool indexed = false;  // an index specifier: the accessors take the index too
  bool is_event = false;
  std::string event_type;  // "TNotifyEvent"
  std::string params;      // "Sender: TObject; var Key: Word"
  std::string result;      // a function's result type; empty for a procedure
  // Free Pascal's PropProcs: bits 0-1 the getter's kind, 2-3 the setter's
  // (0 field, 1 static, 2 virtual, 3 constant); 0 for Delphi, whose kinds
  // are in the accessors' top byte.
  std::uint8_t procs = 0;
  std::uint64_t class_vmt = 0;  // a class-typed property's class, when it is one of the program
  std::string class_name;  // the class of a property of a class type ("TFont"); empty for other types
};

struct ProgramClass {
  std::uint64_t vmt = 0;
  std::string name;
  std::string unit;    // empty when the class has no type information
  std::string parent;  // empty for a root class
  int parent_index = -1;  // in ProgramTypeInfo::classes; -1 for a root or a package class
  std::string parent_unit;  // of a parent in a runtime package, from its import name
  std::int32_t instance_size = 0;
  std::vector<PublishedField> fields;
  std::vector<PublishedMethod> methods;
  // Delphi 2010 and later: methods the extended information lists that
  // are not published (their code, for naming calls).
  std::vector<PublishedMethod> extended_methods;
  std::vector<PublishedProperty> properties;
  // Delphi 2010 and later: every field with type information (private
  // ones too), from the extended field entries; class_name and class_vmt
  // are set for class-typed fields of the program's classes.
  std::vector<PublishedField> extended_fields;
  // Whether the type information's property list was read to its end.
  bool properties_read = false;
};

struct PackageUnit {
  std::string name;
  std::uint8_t flags = 0;  // 1 main, 2 package, 4 weak, 8 original weak, 16 implicit
};

struct PackageInfo {
  bool present = false;
  std::uint32_t flags = 0;
  std::string module_kind;  // "program", "library" or "package"
  std::vector<std::string> requires_packages;
  std::vector<PackageUnit> contains;
};

enum class CompilerFamily { Unknown, Delphi, CppBuilder, FreePascal };

// The Delphi (and C++Builder) releases in order. A program's is the
// earliest its evidence allows; Unknown for Free Pascal and where no class
// was read.
enum class DelphiRelease {
  Unknown, D3, D4, D5, D6, D7, D2005, D2006, D2007, D2009, D2010, XE, XE2, XE3, XE4, XE5, XE6, XE7, XE8,
  D10Seattle, D10_1Berlin, D10_2Tokyo, D10_3Rio, D10_4Sydney, D11Alexandria, D12Athens
};

// What the compiler and IDE of a release have, each by the first release
// that had it. Unknown has none of them: a caller that must not withhold
// a thing from an unknown compiler asks for Unknown first.
inline bool HasUnicodeStrings(DelphiRelease r) { return r >= DelphiRelease::D2009; }
inline bool HasVariantsUnit(DelphiRelease r) { return r >= DelphiRelease::D6; }
inline bool HasNamespacedUnits(DelphiRelease r) { return r >= DelphiRelease::XE2; }
// The form reader's value types beyond Delphi 3's: Int64 (4), wide strings
// into text properties (6), Double (2006).
inline bool ReadsInt64Values(DelphiRelease r) { return r >= DelphiRelease::D4; }
inline bool ReadsWideTextValues(DelphiRelease r) { return r >= DelphiRelease::D6; }
inline bool ReadsDoubleValues(DelphiRelease r) { return r >= DelphiRelease::D2006; }
// The IDE opens MSBuild projects (.dproj) and its template sets
// Application.MainFormOnTaskbar.
inline bool HasMsBuildProjects(DelphiRelease r) { return r >= DelphiRelease::D2007; }
inline bool HasMainFormOnTaskbar(DelphiRelease r) { return r >= DelphiRelease::D2007; }

// A section of the program as it is loaded, for tools that address code by
// section and offset.
struct ProgramSection {
  std::string name;
  std::uint64_t address = 0;
  std::uint32_t size = 0;
  bool code = false;
};

// Damage met while reading the classes; what could be read is read all the same.
enum class TypeInfoWarningKind {
  TooManyEntries,  // the tables hold more entries than the image has room for: reading stopped
  ParentLoop,      // the parents of class_name lead back to it: its chain is left out
  DamagedTable,    // the table of class_name is damaged: read up to the damage
};
enum class ClassTable { Fields, Methods, Properties };

struct TypeInfoWarning {
  TypeInfoWarningKind kind = TypeInfoWarningKind::DamagedTable;
  std::string class_name;
  ClassTable table = ClassTable::Fields;
};

struct ProgramTypeInfo {
  CompilerFamily family = CompilerFamily::Unknown;
  std::string compiler;               // "Delphi 2010/XE, 32-bit"; empty when no class was found
  std::vector<std::string> evidence;  // what the compiler guess rests on
  DelphiRelease release = DelphiRelease::Unknown;  // the earliest the evidence allows
  bool is64 = false;
  // From a Delphi VMT down to its self-pointer slot: 76, 88 or 200 bytes
  // by layout; 0 for Free Pascal.
  std::uint32_t self_distance = 0;
  std::vector<ProgramClass> classes;  // in VMT address order
  std::vector<ProgramSection> sections;
  PackageInfo package;
  std::string error;                  // why the code could not be read at all
  std::vector<TypeInfoWarning> warnings;  // damage met on the way

  // The class of that name, the exact spelling first, else ignoring ASCII
  // case; nullptr when none, or the first one listed when several units
  // declare it.
  const ProgramClass* FindClass(const std::string& name) const;
  // A published method of the class or one of its ancestors, nearest first,
  // its name compared ignoring ASCII case.
  const PublishedMethod* FindMethod(const ProgramClass& owner, const std::string& method) const;
  // A published property of the class or one of its ancestors, nearest
  // first, its name compared ignoring ASCII case.
  const PublishedProperty* FindProperty(const ProgramClass& owner, const std::string& property) const;
  // The unit declaring a class: its own, or the runtime package's unit it
  // was imported from; empty when neither is known.
  std::string UnitOf(const std::string& class_name) const;
  // The program's own units: the main unit, the units of the classes named
  // in form_classes, and other units PACKAGEINFO lists that are neither in
  // a runtime package nor a known library's, nor placed among the library's
  // classes; in PACKAGEINFO's order, the main unit last.
  std::vector<std::string> OwnUnits(const std::vector<std::string>& form_classes) const;
};

// The classes of the program's memory (an unpacked program's, unpacked
// when it was loaded).
ProgramTypeInfo ReadTypeInfo(const LoadedProgram& program);

// The unit's name as a source file would carry it: C++Builder's "@:" gone.
std::string SourceUnitName(const std::string& unit);

// Whether a unit belongs to the RTL, VCL, FireMonkey, LCL or a widely used
// component library, by its name.
bool IsLibraryUnit(const std::string& unit);

}  // namespace formdig
