// Builds small PE images whose code section holds VMTs, type information,
// published method and field tables laid out by hand as each compiler lays
// them out: Delphi's classic, Unicode and Win64 VMTs (C++Builder's Win64
// slots too) and Free Pascal's with direct or indirect parent links. The
// methods' code is a return instruction each; nothing in the images runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/pe_writer.h"

namespace formdig::testing {

enum class TestLayout { Classic32, Unicode32, Win64, CppWin64, FpcDirect, FpcIndirect, Fpc64 };

struct TestParam {
  std::string name;
  std::string type;
  std::uint8_t flags = 0;  // 1 var, 2 const, 8 address
};

// Machine code: bytes, then optionally four bytes that address a label of
// the image: absolutely, or relative to their own end (a call's or a jump's
// rel32, a RIP-relative displacement at an instruction's end). Labels:
// "vmt:C", "cell:C", "method:C.M", "get:C.P", "set:C.P", "str:NAME",
// "import:module!name" (the import's slot), "routine:NAME".
struct CodePiece {
  std::string bytes;
  std::string absolute;
  std::string relative;
  std::string label = {};  // names the piece's first byte
};

struct TestMethod {
  std::string name;
  // With the Unicode and Win64 layouts, methods with extended entries get
  // their parameters recorded (Self comes first by itself).
  std::vector<TestParam> params;
  bool extended = false;
  std::vector<CodePiece> code = {};  // empty: push ebp; mov ebp, esp; pop ebp; ret
  bool published = true;             // false: in the extended entries only (with extended set)
  int virtual_index = -1;            // the VMT slot its extended entry names
};

// A published property: an event of a method type with its parameters,
// one of a class type of the image, or (both empty) an Integer.
struct TestProperty {
  std::string name;
  std::string event_type;  // "TNotifyEvent"
  std::vector<TestParam> params;
  std::string result;  // a function's result type; empty for a procedure
  // Accessors: static ones get code of their own ("get:C.P", "set:C.P");
  // virtual_setter >= 0 is a virtual setter at that slot offset.
  bool static_accessors = false;
  int virtual_setter = -1;
  // The property's type, with type information as the compiler writes it:
  // "Boolean", "Integer", "TColor", "string", "WideString", or an
  // enumeration "TAlign=alNone,alTop,alClient"; empty: an Integer whose
  // information holds its kind and name only.
  std::string value_type = {};
  bool indexed = false;  // an index specifier
  std::string class_type = {};  // "TFont": a class of the image with type information, the property's type
  int field_getter = -1;        // >= 0: read from the field at that offset
  std::string shared_setter = {};  // "C.P": the setter of that static property, shared (Caption and Text)
};

struct TestField {
  std::string name;
  std::uint32_t offset = 0;
  std::string class_name;  // a class of the image, or "pkg:<import>" for a package's
};

struct TestClass {
  std::string name;
  std::string unit;
  // "" for a root; a class of the image; "pkg:vcl60.bpl!@Stdctrls@TButton@"
  // for a class of a runtime package, reached through an import slot.
  std::string parent;
  std::int32_t instance_size = 16;
  std::vector<TestMethod> methods;
  std::vector<TestField> fields;
  bool type_info = true;
  std::vector<TestProperty> properties = {};  // in its type information
  // The class's own virtual method slots after the VMT (Free Pascal: after
  // TObject's eight), labels of code; empty: one slot holding the shared
  // stub.
  std::vector<std::string> virtual_slots = {};
};

struct TestProgram {
  TestLayout layout = TestLayout::Classic32;
  std::vector<TestClass> classes;
  std::vector<TestResource> resources;
  std::string extra_data;        // bytes placed after the tables: strings a compiler leaves
  bool extended_fields = false;  // Delphi 2010's extended field entries after the published ones
  std::uint32_t time_stamp = 0x5F5E1000;
  // The main block: Application.CreateForm of these classes in this order
  // (the class loaded into the second argument register by turns as a VMT
  // and through a cell), with a constructor call and another call between
  // them that must not count. Delphi's starts at the entry point; Free
  // Pascal's lies elsewhere in the code. Each passes its form variable
  // ("var:CLASS", a cell in a data section) in the third argument register.
  std::vector<std::string> create_forms;
  // Win64's unwind table: a RUNTIME_FUNCTION per method, in a .pdata
  // section after the code.
  bool pdata = false;
  // Delphi long strings ("str:NAME" labels the text, after its header; a
  // NAME beginning "w:" is written in UTF-16, as Unicode string constants are) and
  // routines no table names ("routine:NAME"), each a piece of code.
  std::vector<std::pair<std::string, std::string>> strings;
  std::vector<std::pair<std::string, std::vector<CodePiece>>> routines;
  std::vector<std::string> imports;  // functions the code calls: "user32.dll!MessageBoxA"
  // Routines placed right after a class's methods: (class, name, code).
  std::vector<std::tuple<std::string, std::string, std::vector<CodePiece>>> placed_routines;
  // Delphi's unit initialisation table: the label closing each unit, in
  // link order (the program's own empty pair follows); the entry point
  // loads it into EAX (RCX) before its first call.
  std::vector<std::string> init_table;
  // Sections after those, such as read-only data.
  std::vector<TestSection> more_sections;
};

struct RttiImage {
  std::string bytes;
  std::uint64_t image_base = 0;
  // Virtual addresses: "vmt:TForm1", "method:TForm1.Button1Click",
  // "methods:TForm1" (its method table), "fields:TForm1", "parent:TForm1"
  // (its parent slot), "name:TForm1" ...
  std::map<std::string, std::uint64_t> labels;
  std::uint32_t code_rva = 0;
  std::uint32_t code_offset = 0;  // in the file
  std::string code;               // the code section's bytes

  // The file offset of a label's address.
  std::size_t Offset(const std::string& label) const;
};

RttiImage BuildRttiImage(const TestProgram& plan);

// PACKAGEINFO's bytes: flags, the required packages, then the units with
// their flags (1 main, 2 package, 16 implicit).
std::string PackageInfoResource(std::uint32_t flags, const std::vector<std::string>& requires_packages,
                                const std::vector<std::pair<std::string, std::uint8_t>>& units);

}  // namespace formdig::testing
