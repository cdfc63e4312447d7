/*
 * Builds an image whose code section holds class tables, byte by byte, in the layout the plan
 * names. BuildRttiImage first places the import and variable sections, since their sizes decide
 * the address of the code; everything after that goes through one Assembler that works with final
 * addresses. References to labels may point forward, because they are recorded and filled in when
 * the code is finished. The label map is handed out with the image, so that tests can compare
 * addresses with it or find the bytes to damage. Sections added later come behind the code and
 * leave it where it is.
 */
#include "tests/support/rtti_writer.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "platform/byte_writer.h"

namespace formdig::testing {

namespace {

// Bytes at a known virtual address, with pointers to labels filled in once
// every label is placed.
class Assembler {
 public:
  // The base has to be the final virtual address of the first byte, because labels are stored as
  // absolute addresses from the start.
  explicit Assembler(std::uint64_t base, unsigned pointer_size) : base_(base), p_(pointer_size) {}
  std::uint64_t Here() const { return base_ + bytes_.size(); }
  // A name used twice keeps the later address, also for references written before it.
  void Label(const std::string& name) { labels_[name] = Here(); }
  // Pads by offset, not by address; the two agree because sections start on page boundaries.
  void Align(unsigned to) {
    while (bytes_.size() % to) bytes_ += '\0';
  }
  void Int(std::uint64_t value, int size) { AppendLe(bytes_, value, size); }
  void Pointer(std::uint64_t value) { Int(value, static_cast<int>(p_)); }
  // The position is recorded before the zeros go in, so it is the offset of the pointer itself.
  // The zeros keep the sizes right until the address is known.
  void PointerTo(const std::string& label) {
    fixups_.push_back({bytes_.size(), label, Fixup::Pointer});
    Pointer(0);
  }
  // A piece is a label for its first byte, the bytes, and then at most a four-byte operand.
  // {"\xE8", "", "stub"} gives the call's opcode followed by a displacement that is filled in at
  // the end.
  void Code(const std::vector<CodePiece>& pieces) {
    for (const CodePiece& piece : pieces) {
      if (!piece.label.empty()) Label(piece.label);
      bytes_ += piece.bytes;
      if (!piece.absolute.empty()) fixups_.push_back({bytes_.size(), piece.absolute, Fixup::Absolute32});
      if (!piece.relative.empty()) fixups_.push_back({bytes_.size(), piece.relative, Fixup::Relative32});
      if (!piece.absolute.empty() || !piece.relative.empty()) Int(0, 4);
    }
  }
  // For addresses outside these bytes, such as import slots and form variables, which code may
  // refer to by name like anything else.
  void Define(const std::string& name, std::uint64_t address) { labels_[name] = address; }
  // The length takes one byte, so this holds for texts of up to 255 bytes.
  void ShortString(const std::string& text) {
    bytes_ += static_cast<char>(text.size());
    bytes_ += text;
  }
  void Raw(const std::string& text) { bytes_ += text; }
  std::size_t Size() const { return bytes_.size(); }
  // For lengths that are known only once the record behind them is written.
  void Patch(std::size_t at, std::uint64_t value, int size) { PutLe(bytes_, at, value, size); }

  // Fills in the references and hands the labels over. A label that was never placed throws, so a
  // misspelt name in a plan stops the test instead of leaving a zero pointer. A relative operand
  // counts from the byte after it: with the operand at offset 0x21 and the target at 0, it is 0 -
  // 0x25, stored as FFFFFFDB.
  std::string Finish(std::map<std::string, std::uint64_t>& labels) {
    for (const auto& [at, label, kind] : fixups_) {
      const auto found = labels_.find(label);
      if (found == labels_.end()) throw std::logic_error("no label " + label);
      if (kind == Fixup::Pointer) PutLe(bytes_, at, found->second, static_cast<int>(p_));
      else if (kind == Fixup::Absolute32) PutLe(bytes_, at, found->second, 4);
      else PutLe(bytes_, at, static_cast<std::uint32_t>(found->second - (base_ + at + 4)), 4);
    }
    // Names already in the caller's map would keep their old values; BuildRttiImage passes an
    // empty one.
    labels.insert(labels_.begin(), labels_.end());
    return bytes_;
  }
  // Gives addresses before the end, for code that works out its own displacements. A label has to
  // be placed already to be found here.
  const std::map<std::string, std::uint64_t>& Labels() const { return labels_; }

 private:
  std::uint64_t base_;
  unsigned p_;
  std::string bytes_;
  std::map<std::string, std::uint64_t> labels_;
  struct Fixup {
    enum Kind { Pointer, Absolute32, Relative32 };
    std::size_t at;
    std::string label;
    Kind kind;
  };
  std::vector<Fixup> fixups_;
};

bool IsFpc(TestLayout l) { return l == TestLayout::FpcDirect || l == TestLayout::FpcIndirect || l == TestLayout::Fpc64; }
bool Is64(TestLayout l) { return l == TestLayout::Win64 || l == TestLayout::CppWin64 || l == TestLayout::Fpc64; }

// The imports of every "pkg:" reference: one descriptor per module, the
// lookup and address tables, the hint/name entries.
std::string ImportSection(const std::vector<std::string>& imports, std::uint32_t rva, unsigned p,
                          std::map<std::string, std::uint64_t>& slots, std::uint64_t base) {
  // Each import is "module!name". The map brings the names of one module together, so they share a
  // descriptor.
  std::map<std::string, std::vector<std::string>> modules;
  for (const std::string& import : imports) {
    const auto bang = import.find('!');
    modules[import.substr(0, bang)].push_back(import.substr(bang + 1));
  }
  std::string b;
  // One more than the modules: the list ends at a descriptor of zeros.
  const std::size_t descriptors = 20 * (modules.size() + 1);
  b.resize(descriptors, '\0');
  std::size_t index = 0;
  for (const auto& [module, names] : modules) {
    // Both tables get one entry more than there are names, left zero as their end. They are
    // reserved before the names are appended, and are addressed by offset because the string may
    // move as it grows.
    const std::size_t lookup = b.size();
    b.resize(b.size() + p * (names.size() + 1), '\0');
    const std::size_t address = b.size();
    b.resize(b.size() + p * (names.size() + 1), '\0');
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::size_t hint = b.size();
      AppendLe(b, 0, 2);
      b += names[i];
      b += '\0';
      // Keeps the next hint on an even offset.
      if (b.size() % 2) b += '\0';
      // In the file both tables point at the same hint and name; a loader would overwrite the
      // second with the imported addresses.
      PutLe(b, lookup + i * p, rva + hint, static_cast<int>(p));
      PutLe(b, address + i * p, rva + hint, static_cast<int>(p));
      // The virtual address of the entry in the address table, which is what a class reference
      // into a package points at.
      slots["pkg:" + module + "!" + names[i]] = base + rva + address + i * p;
    }
    const std::size_t name = b.size();
    b += module;
    b += '\0';
    // The descriptor's other two fields stay zero from the resize.
    PutLe(b, 20 * index + 0, rva + lookup, 4);
    PutLe(b, 20 * index + 12, rva + name, 4);
    PutLe(b, 20 * index + 16, rva + address, 4);
    ++index;
  }
  return b;
}

}  // namespace

// Goes from virtual address to offset in the code section to offset in the file: with base
// 0x400000, code RVA 0x1000 and file offset 0x400, 0x401010 becomes 0x410. It holds for labels
// inside the code section, so not for "import:" and "var:" ones. An unknown label throws.
std::size_t RttiImage::Offset(const std::string& label) const {
  return static_cast<std::size_t>(labels.at(label) - image_base - code_rva + code_offset);
}

RttiImage BuildRttiImage(const TestProgram& plan) {
  const TestLayout layout = plan.layout;
  const bool fpc = IsFpc(layout);
  const unsigned p = Is64(layout) ? 8 : 4;
  RttiImage result;
  result.image_base = p == 8 ? 0x140000000ull : 0x400000;

  // Parents and field classes carry the "pkg:" prefix, which is cut off here; the plan's own
  // imports come without it.
  std::vector<std::string> imports;
  for (const TestClass& c : plan.classes) {
    if (c.parent.rfind("pkg:", 0) == 0) imports.push_back(c.parent.substr(4));
    for (const TestField& f : c.fields)
      if (f.class_name.rfind("pkg:", 0) == 0) imports.push_back(f.class_name.substr(4));
  }
  imports.insert(imports.end(), plan.imports.begin(), plan.imports.end());
  // A package class that is both a parent and a field's class gets a single slot.
  std::sort(imports.begin(), imports.end());
  imports.erase(std::unique(imports.begin(), imports.end()), imports.end());

  ImageSpec image;
  image.pe32_plus = p == 8;
  image.image_base = result.image_base;
  image.resources = plan.resources;
  image.time_stamp = plan.time_stamp;
  std::map<std::string, std::uint64_t> slots;
  // The sizes of the sections placed so far, in order. SectionRva works from them, so each section
  // added must also be entered here or the next address is wrong.
  std::vector<std::size_t> sizes;
  if (!imports.empty()) {
    // Needed before the contents, because the import tables hold RVAs of their own parts.
    const std::uint32_t rva = SectionRva(sizes);
    std::string idata = ImportSection(imports, rva, p, slots, result.image_base);
    image.import_rva = rva;
    image.import_size = static_cast<std::uint32_t>(idata.size());
    sizes.push_back(idata.size());
    image.sections.push_back({".idata", std::move(idata), 0xC0000040});
  }
  // The form variables the main block's creations write, in a data
  // section of their own.
  std::map<std::string, std::uint64_t> variables;
  if (!plan.create_forms.empty()) {
    const std::uint32_t rva = SectionRva(sizes);
    // One pointer per form, all zero. A class listed twice keeps its first variable, since emplace
    // does not replace.
    std::string data(p * plan.create_forms.size(), '\0');
    for (std::size_t i = 0; i < plan.create_forms.size(); ++i)
      variables.emplace(plan.create_forms[i], result.image_base + rva + p * i);
    sizes.push_back(data.size());
    image.sections.push_back({".data", std::move(data), 0xC0000040});
  }
  // From here on nothing may be put before the code. Without imports and form variables this is
  // 0x1000.
  result.code_rva = SectionRva(sizes);

  Assembler a(result.image_base + result.code_rva, p);
  // Code: a shared stub for the TObject virtuals, one per method.
  a.Label("stub");
  a.Raw(std::string("\xC3", 1));
  a.Align(16);
  // "pkg:module!name" becomes "import:module!name", the name under which a plan's code can refer
  // to the slot.
  for (const auto& [label, address] : slots) a.Define("import:" + label.substr(4), address);
  for (const auto& [cls, address] : variables) a.Define("var:" + cls, address);
  for (const TestClass& c : plan.classes) {
    for (const TestMethod& m : c.methods) {
      a.Label("method:" + c.name + "." + m.name);
      if (m.code.empty()) a.Raw(std::string("\x55\x8B\xEC\x5D\xC3", 5));
      else a.Code(m.code);
      // Set before the padding, so that the unwind entries built from it cover the method's own
      // bytes.
      a.Label("end:" + c.name + "." + m.name);
      a.Align(16);
    }
    // These routines go right behind the methods of the class they name, while plan.routines
    // follow after all classes.
    for (const auto& [after, name, code] : plan.placed_routines)
      if (after == c.name) {
        a.Label("routine:" + name);
        a.Code(code);
        a.Align(16);
      }
  }
  for (const auto& [name, code] : plan.routines) {
    a.Label("routine:" + name);
    a.Code(code);
    a.Align(16);
  }
  for (const TestClass& c : plan.classes)
    for (const TestProperty& property : c.properties)
      if (property.static_accessors)
        for (const char* kind : {"get:", "set:"}) {
          a.Label(kind + c.name + "." + property.name);
          a.Raw(std::string("\xC3", 1));
          a.Align(16);
        }
  // Long strings: a header (Delphi 2009 and later: code page and element
  // size first), the text and its zero, 4-aligned.
  const bool unicode_strings = layout == TestLayout::Unicode32 || layout == TestLayout::Win64;
  for (const auto& [name, text] : plan.strings) {
    // The prefix asks for UTF-16, made by putting a zero behind each byte, so it suits plain ASCII
    // text.
    const bool wide = name.rfind("w:", 0) == 0;
    a.Align(8);
    // With the code page and element size this makes the header 4 + 2 + 2 + 4 + 4 = 16 bytes,
    // which leaves the text on an 8-byte boundary.
    if (p == 8) a.Int(0, 4);
    if (unicode_strings || fpc) {  // Free Pascal 3 too: code page and element size
      a.Int(wide ? 1200 : 65001, 2);
      a.Int(wide ? 2 : 1, 2);
    }
    a.Int(0xFFFFFFFFu, 4);
    // Counts characters, not bytes, for wide strings too.
    a.Int(text.size(), 4);
    a.Label("str:" + name);
    for (const char c : text) {
      a.Raw(std::string(1, c));
      if (wide) a.Raw(std::string(1, '\0'));
    }
    a.Raw(std::string(wide ? 2 : 1, '\0'));
    a.Align(4);
  }
  // The properties' value types: kind, name, then an ordinal's OrdType,
  // MinValue, MaxValue (an enumeration's base type and names after them),
  // a 2009+ AnsiString's code page.
  std::set<std::string> value_types;
  for (const TestClass& c : plan.classes)
    for (const TestProperty& property : c.properties)
      if (!property.value_type.empty()) value_types.insert(property.value_type);
  for (const std::string& type : value_types) {
    const std::size_t equals = type.find('=');
    const std::string name = type.substr(0, equals);
    std::vector<std::string> names;
    if (name == "Boolean") names = {"False", "True"};
    // Splits the list after the equals sign: "TKind=a,b" gives the name TKind and the values a and
    // b. The position is that of the separator before the next value; without an equals sign the
    // loop does not run.
    for (std::size_t at = equals; at != std::string::npos && at < type.size();) {
      const std::size_t comma = type.find(',', at + 1);
      names.push_back(type.substr(at + 1, comma == std::string::npos ? std::string::npos : comma - at - 1));
      at = comma;
    }
    a.Align(4);
    a.Label("vti:" + name);
    // Free Pascal's kinds: Boolean 18 (no names), AnsiString 9, and the
    // base type of an enumeration through a cell from 3.2 only.
    const bool direct = fpc && layout != TestLayout::FpcIndirect;
    if (fpc && name == "Boolean") {
      a.Int(18, 1);
      a.ShortString(name);
      a.Int(1, 1);
      a.Int(0, 4);
      a.Int(1, 4);
    } else if (!names.empty()) {
      a.Int(3, 1);
      a.ShortString(name);
      a.Int(1, 1);
      a.Int(0, 4);
      // The highest ordinal, so 1 for two names.
      a.Int(names.size() - 1, 4);
      // The base type is the enumeration itself, so a reader that follows the pointer comes back
      // to the names here.
      a.PointerTo((direct ? "vti:" : "pvti:") + name);
      for (const std::string& n : names) a.ShortString(n);
      a.ShortString("System");
    } else if (name == "Integer" || name == "TColor") {
      a.Int(1, 1);
      a.ShortString(name);
      a.Int(4, 1);
      a.Int(0x80000000u, 4);
      a.Int(0x7FFFFFFFu, 4);
    } else if (name == "string") {
      a.Int(fpc ? 9 : unicode_strings ? 18 : 10, 1);
      a.ShortString(name);
    } else if (name == "WideString") {
      a.Int(11, 1);
      a.ShortString(name);
    } else {
      throw std::logic_error("no value type " + type);
    }
    // A cell behind each type, for the layouts whose properties reach type information through one
    // more pointer.
    a.Align(p);
    a.Label("pvti:" + name);
    a.PointerTo("vti:" + name);
  }
  // An import slot can stand in for a cell: once loaded, it too holds the address of the class.
  // The lookup throws if the reference was not collected at the start.
  const auto ref = [&](const std::string& target) {
    // A cell holding the VMT of a class of the image, or an import slot.
    if (target.rfind("pkg:", 0) == 0) {
      a.Pointer(slots.at(target));
    } else {
      a.PointerTo((fpc && layout != TestLayout::FpcIndirect ? "vmt:" : "cell:") + target);
    }
  };
  // The type information of the parameter types, a cell each.
  std::set<std::string> types;
  for (const TestClass& c : plan.classes) {
    types.insert(c.name);
    for (const TestMethod& m : c.methods)
      for (const TestParam& param : m.params) types.insert(param.type);
    for (const TestProperty& property : c.properties)
      if (property.event_type.empty() && property.class_type.empty()) types.insert("Integer");
  }
  for (const std::string& type : types) {
    const auto cls = std::find_if(plan.classes.begin(), plan.classes.end(), [&](const TestClass& c) { return c.name == type; });
    // No cell is written either, so an extended method entry of such a class, whose Self parameter
    // points at it, would end in the missing-label error.
    if (cls != plan.classes.end() && !cls->type_info) continue;  // a class without type information has none to point at
    // A type that is no class of the plan gets a kind and a name and nothing more. A class's own
    // information is written with the class further down.
    if (cls == plan.classes.end()) {
      a.Align(4);
      a.Label("ti:" + type);
      a.Int(1, 1);  // an ordinal type
      a.ShortString(type);
      a.Align(4);
    }
    a.Align(p);
    a.Label("pti:" + type);
    a.PointerTo("ti:" + type);
  }

  for (const TestClass& c : plan.classes) {
    const std::string& n = c.name;
    // Names, type information and tables first, then the VMT.
    a.Label("name:" + n);
    a.ShortString(n);
    a.Align(4);
    if (c.type_info) {
      a.Label("ti:" + n);
      a.Int(fpc ? 15 : 7, 1);
      a.ShortString(n);
      a.PointerTo("vmt:" + n);
      a.Pointer(0);  // the parent's type information: not read
      a.Int(static_cast<std::uint64_t>(c.properties.size()), 2);
      a.ShortString(c.unit);
      a.Int(c.properties.size(), 2);
      for (const TestProperty& property : c.properties) {
        // Delphi and Free Pascal 3.2 point at a cell holding the type
        // information, Free Pascal before 3.2 at the information itself.
        const std::string info = !property.class_type.empty() ? property.class_type
                                 : property.event_type.empty() ? "Integer"
                                                               : "event:" + n + "." + property.name;
        // The value type is looked up without its list of values, as its label was made from the
        // part before the equals sign.
        if (!property.value_type.empty())
          a.PointerTo((fpc && layout != TestLayout::FpcIndirect ? "vti:" : "pvti:") +
                      property.value_type.substr(0, property.value_type.find('=')));
        else
          a.PointerTo((fpc && layout != TestLayout::FpcIndirect ? "ti:" : "pti:") + info);
        if (property.static_accessors) {
          a.PointerTo("get:" + n + "." + property.name);
          // A shared setter is given as "Class.Property" and points at that property's routine,
          // which exists only if that property has static accessors too.
          a.PointerTo(property.shared_setter.empty() ? "set:" + n + "." + property.name : "set:" + property.shared_setter);
        } else {
          // GetProc: a field (Delphi flags it in the top byte), else
          // something no reader takes for code; then SetProc.
          if (property.field_getter >= 0)
            a.Pointer(fpc ? static_cast<std::uint64_t>(property.field_getter)
                          : (std::uint64_t{0xFF} << (8 * p - 8)) | static_cast<std::uint64_t>(property.field_getter));
          else
            a.Pointer(0x1234);
          // A virtual setter's slot offset: Delphi flags it in the top
          // byte, Free Pascal in PropProcs.
          const auto slot = static_cast<std::uint64_t>(property.virtual_setter);
          // The shift puts the flag in the top byte for either pointer size: slot 0x10 becomes
          // 0xFE000010 in 32 bits.
          a.Pointer(property.virtual_setter < 0 ? 0x5678 : fpc ? slot : (std::uint64_t{0xFE} << (8 * p - 8)) | slot);
        }
        a.Pointer(1);  // stored
        // An indexed property gets the index 3; 0x80000000 marks one without.
        a.Int(property.indexed ? 3 : 0x80000000u, 4);
        a.Int(0x80000000u, 4);
        a.Int(0, 2);
        // Free Pascal's PropProcs: the getter's kind in bits 0-1, the
        // setter's in 2-3 (0 field, 1 static, 2 virtual), bit 6 an index.
        if (fpc)
          a.Int((property.static_accessors ? 1 | 1 << 2 : (property.virtual_setter >= 0 ? 2 << 2 : 0) | (property.field_getter >= 0 ? 0 : 1)) |
                    (property.indexed ? 0x40 : 0),
                1);
        // With static accessors and an index, Free Pascal's byte is 1 + 4 + 0x40 = 0x45. The name
        // ends the record and the next one follows without padding.
        a.ShortString(property.name);
      }
      a.Align(4);
      // The events' method types: kind, name, method kind, parameters
      // (flags, name, type), a function's result type.
      for (const TestProperty& property : c.properties) {
        if (property.event_type.empty()) continue;
        const std::string info = "event:" + n + "." + property.name;
        const bool fpc32 = layout == TestLayout::FpcIndirect;  // two-byte flags, a hidden $self first
        a.Label("ti:" + info);
        a.Int(fpc ? 6 : 8, 1);
        a.ShortString(property.event_type);
        a.Int(property.result.empty() ? 0 : 1, 1);
        // The hidden parameter is counted with the others, so the count has to match what is
        // written below.
        a.Int(property.params.size() + (fpc32 ? 1 : 0), 1);
        if (fpc32) {
          a.Int(0x0280, 2);
          a.ShortString("$self");
          a.ShortString("Pointer");
        }
        for (const TestParam& param : property.params) {
          a.Int(param.flags, fpc32 ? 2 : 1);
          a.ShortString(param.name);
          a.ShortString(param.type);
        }
        if (!property.result.empty()) a.ShortString(property.result);
        a.Align(p);
        a.Label("pti:" + info);
        a.PointerTo("ti:" + info);
      }
    }
    if (!c.methods.empty()) {
      a.Label("methods:" + n);
      if (fpc) {
        a.Int(c.methods.size(), 4);
        std::vector<std::string> names;
        for (const TestMethod& m : c.methods) {
          // The pairs have a fixed size, so the names stand behind them and are pointed at.
          a.PointerTo("mname:" + n + "." + m.name);
          a.PointerTo("method:" + n + "." + m.name);
        }
        for (const TestMethod& m : c.methods) {
          a.Label("mname:" + n + "." + m.name);
          a.ShortString(m.name);
        }
      } else {
        // Unpublished methods are left out of this count and of the entries, but may still appear
        // in the extended list.
        a.Int(std::count_if(c.methods.begin(), c.methods.end(), [](const TestMethod& m) { return m.published; }), 2);
        for (const TestMethod& m : c.methods) {
          if (!m.published) continue;
          // The entry's size, itself included, by which a reader steps to the next: 2 + 4 + 1 + 12
          // = 19 for Button1Click in 32 bits.
          a.Int(2 + p + 1 + m.name.size(), 2);
          a.PointerTo("method:" + n + "." + m.name);
          a.ShortString(m.name);
        }
        if (layout != TestLayout::Classic32) {
          std::vector<const TestMethod*> extended;
          for (const TestMethod& m : c.methods)
            if (m.extended) extended.push_back(&m);
          // Written even when it is zero, since the newer layouts have the count in any case.
          a.Int(extended.size(), 2);
          for (const TestMethod* m : extended) {
            a.PointerTo("full:" + n + "." + m->name);
            a.Int(0, 2);
            // The cast keeps the low 16 bits, so an index of -1 is stored as FFFF.
            a.Int(static_cast<std::uint16_t>(m->virtual_index), 2);
          }
          for (const TestMethod* m : extended) {
            a.Label("full:" + n + "." + m->name);
            // The length counts from its own first byte to the end of the record and is put in
            // once the parameters are out.
            const std::size_t start = a.Size();
            a.Int(0, 2);  // Len, patched below
            a.PointerTo("method:" + n + "." + m->name);
            a.ShortString(m->name);
            a.Int(3, 1);  // version
            a.Int(1, 1);  // register
            a.Pointer(0);  // no result
            a.Int(0, 2);
            a.Int(m->params.size() + 1, 1);
            // Self is not part of the plan's parameters. It is added here, which is why the count
            // above is one higher.
            std::vector<TestParam> all{{"Self", n, 8}};
            all.insert(all.end(), m->params.begin(), m->params.end());
            for (const TestParam& param : all) {
              a.Int(param.flags, 1);
              a.PointerTo("pti:" + param.type);
              a.Int(0, 2);
              a.ShortString(param.name);
              a.Int(2, 2);  // no attributes
            }
            a.Int(2, 2);
            a.Patch(start, a.Size() - start, 2);
          }
        }
      }
      a.Align(4);
    }
    if (!c.fields.empty()) {
      // Different classes in order of first use; two fields of type TButton share one entry.
      std::vector<std::string> field_classes;
      for (const TestField& f : c.fields)
        if (std::find(field_classes.begin(), field_classes.end(), f.class_name) == field_classes.end())
          field_classes.push_back(f.class_name);
      a.Label("classes:" + n);
      a.Int(field_classes.size(), 2);
      for (const std::string& fc : field_classes) ref(fc);
      a.Align(4);
      a.Label("fields:" + n);
      a.Int(c.fields.size(), 2);
      a.PointerTo("classes:" + n);
      for (const TestField& f : c.fields) {
        a.Int(f.offset, fpc ? static_cast<int>(p) : 4);
        const auto index = std::find(field_classes.begin(), field_classes.end(), f.class_name) - field_classes.begin();
        // The index counts from 0 in Delphi's tables and from 1 in Free Pascal's, so the first
        // class is 0 or 1.
        a.Int(static_cast<std::uint64_t>(index + (fpc ? 1 : 0)), 2);
        a.ShortString(f.name);
      }
      if (!fpc && layout != TestLayout::Classic32) {
        if (plan.extended_fields) {
          // One private field with RTTI: flags, type, offset, name, attributes.
          a.Int(1, 2);
          a.Int(0, 1);
          a.PointerTo("pti:" + n);
          a.Int(4, 4);
          a.ShortString("FPrivate");
          a.Int(2, 2);
        } else {
          // The count of extended fields is present even when there are none.
          a.Int(0, 2);
        }
      }
      a.Align(4);
    }
    // Free Pascal 3.2 and Delphi reach a class through a cell holding its
    // VMT; Delphi's cell is the VMT's own self-pointer slot.
    if (fpc) {
      a.Align(p);
      a.Label("cell:" + n);
      a.PointerTo("vmt:" + n);
    }
    a.Align(p == 8 ? 8 : 4);
    // A table that was not written has no label, so its slot must be a plain zero.
    const auto table = [&](const std::string& label, bool present) {
      if (present) a.PointerTo(label);
      else a.Pointer(0);
    };
    if (fpc) {
      // Here the label stands at the start of the header, while in Delphi's layouts it stands
      // behind it.
      a.Label("vmt:" + n);
      a.Pointer(static_cast<std::uint64_t>(c.instance_size));
      // The negated size, as wide as a pointer: 912 gives FFFFFC70 in 32 bits.
      a.Pointer(p == 8 ? 0 - static_cast<std::uint64_t>(c.instance_size)
                       : static_cast<std::uint32_t>(-c.instance_size));
      a.Label("parent:" + n);
      if (c.parent.empty()) a.Pointer(0);
      else ref(c.parent);
      a.PointerTo("name:" + n);
      a.Pointer(0);  // dynamic table
      table("methods:" + n, !c.methods.empty());
      table("fields:" + n, !c.fields.empty());
      table("ti:" + n, c.type_info);
      for (int i = 0; i < 4; ++i) a.Pointer(0);  // init, auto, interfaces, message strings
      for (int i = 0; i < 8; ++i) a.PointerTo("stub");
      for (const std::string& slot : c.virtual_slots) a.PointerTo(slot);
      continue;
    }
    // Eleven slots come before the virtuals, so the classic header is (11 + 8) * 4 = 76 bytes and
    // the Unicode one (11 + 11) * 4 = 88.
    const int virtuals = layout == TestLayout::Classic32 ? 8 : 11;
    a.Label("cell:" + n);  // the self-pointer slot
    a.PointerTo("vmt:" + n);
    a.Pointer(0);  // interfaces
    a.Pointer(0);  // automation
    a.Pointer(0);  // init
    table("ti:" + n, c.type_info);
    table("fields:" + n, !c.fields.empty());
    table("methods:" + n, !c.methods.empty());
    a.Pointer(0);  // dynamic
    a.PointerTo("name:" + n);
    a.Int(static_cast<std::uint32_t>(c.instance_size), 4);
    // The size takes four bytes in both widths; this fills the slot so that the parent stays
    // aligned.
    if (p == 8) a.Int(0, 4);
    a.Label("parent:" + n);
    if (c.parent.empty()) a.Pointer(0);
    else ref(c.parent);
    for (int i = 0; i < virtuals; ++i) a.PointerTo("stub");
    if (layout == TestLayout::Win64) {
      // Three further code pointers make the 64-bit header 25 slots, or 200 bytes.
      for (int i = 0; i < 3; ++i) a.PointerTo("stub");
    } else if (layout == TestLayout::CppWin64) {
      // As many slots as in the Delphi layout, so the distances stay the same, but no code
      // pointers: a reader that demands code in all of them would miss the class.
      a.Pointer(0);
      a.Pointer(0);
      a.PointerTo("name:" + n);  // C++ type information: data
    }
    a.Label("vmt:" + n);
    // The class's own virtual methods.
    if (c.virtual_slots.empty()) a.PointerTo("stub");
    for (const std::string& slot : c.virtual_slots) a.PointerTo(slot);
  }
  // Goes in as it is behind the last class, where texts that name the compiler can be found.
  a.Raw(plan.extra_data);
  std::uint32_t entry = result.code_rva;
  if (!plan.init_table.empty()) {
    a.Align(p);
    a.Label("inittable");
    // The count includes the pair of zeros that closes the list.
    a.Int(plan.init_table.size() + 1, 4);
    if (p == 8) a.Int(0, 4);
    a.PointerTo("initpairs");
    a.Label("initpairs");
    for (const std::string& label : plan.init_table) {
      a.PointerTo(label);
      a.Pointer(0);
    }
    a.Pointer(0);
    a.Pointer(0);
    a.Align(16);
    a.Label("entry");
    // The entry code loads the table's address into the first argument register and then makes a
    // call.
    if (p == 8) a.Code({{"\x48\x8D\x0D", "", "inittable"}});
    else a.Code({{"\xB8", "inittable", ""}});
    a.Code({{"\xE8", "", "stub"}, {"\xC3", "", ""}});
    entry = static_cast<std::uint32_t>(a.Labels().at("entry") - result.image_base);
  }
  if (!plan.create_forms.empty()) {
    a.Align(16);
    a.Label("createform");
    a.Raw(std::string("\xC3", 1));
    a.Align(16);
    a.Label("main");
    // Works out the displacement at once, so the target must already be placed. The 5 is the
    // length of the call, since the distance counts from the instruction after it.
    const auto call = [&](const std::string& target) {
      const std::uint64_t next = a.Here() + 5;
      a.Raw(std::string("\xE8", 1));
      a.Int(static_cast<std::uint32_t>(a.Labels().at(target) - next), 4);
    };
    const auto load = [&](const std::string& cls, bool through_cell) {
      if (p == 8) {  // mov rdx, [rip+cell] / lea rdx, [rip+vmt]
        const std::string target = (through_cell ? "cell:" : "vmt:") + cls;
        a.Raw(through_cell ? std::string("\x48\x8B\x15", 3) : std::string("\x48\x8D\x15", 3));
        // The operand's four bytes are still to come, so the next instruction starts at Here() +
        // 4.
        a.Int(static_cast<std::uint32_t>(a.Labels().at(target) - (a.Here() + 4)), 4);
      } else {  // mov edx, [cell] / mov edx, vmt
        a.Raw(through_cell ? std::string("\x8B\x15", 2) : std::string("\xBA", 1));
        a.Int(a.Labels().at((through_cell ? "cell:" : "vmt:") + cls), 4);
      }
    };
    const bool cells = !fpc || layout == TestLayout::FpcIndirect;
    for (std::size_t i = 0; i < plan.create_forms.size(); ++i) {
      // The form's variable into the third argument register: mov ecx,
      // imm32 / lea r8, [rip+rel32].
      if (p == 8) {
        a.Raw(std::string("\x4C\x8D\x05", 3));
        a.Int(static_cast<std::uint32_t>(variables.at(plan.create_forms[i]) - (a.Here() + 4)), 4);
      } else {
        a.Raw(std::string("\xB9", 1));
        a.Int(variables.at(plan.create_forms[i]), 4);
      }
      a.Raw(std::string("\xA1\x00\x10\x40\x00", 5));  // the Application variable into eax
      // Where the layout uses cells, every second form goes through one, so an image with two
      // forms has both ways of loading a class.
      load(plan.create_forms[i], cells && i % 2 == 1);
      call("createform");
      if (i == 0) {
        // TSplash.Create(nil): the class goes in eax; then a call that
        // takes a form class in edx once.
        a.Raw(std::string("\xB8", 1));
        a.Int(a.Labels().at("vmt:" + plan.create_forms[0]), 4);
        // This call and the next go to the stub and not to createform; the target tells these
        // class loads from real creations.
        call("stub");
        load(plan.create_forms.back(), false);
        call("stub");
      }
    }
    a.Raw(std::string("\xC3", 1));
    // Free Pascal images keep their earlier entry point, so there the main block is not where the
    // program starts.
    if (!fpc) entry = static_cast<std::uint32_t>(a.Labels().at("main") - result.image_base);
  }
  result.code = a.Finish(result.labels);
  // The number of sections before the code, needed below to work out its place in the file.
  const std::size_t text_index = image.sections.size();
  image.sections.push_back({".text", result.code, 0x60000020});
  sizes.push_back(result.code.size());
  image.entry_point = entry;
  if (plan.pdata) {
    std::string pdata;
    for (const TestClass& c : plan.classes)
      for (const TestMethod& m : c.methods) {
        // The table takes RVAs, so the image base comes off; there is an entry for unpublished
        // methods too.
        const std::uint64_t begin = result.labels.at("method:" + c.name + "." + m.name) - result.image_base;
        AppendLe(pdata, begin, 4);
        AppendLe(pdata, result.labels.at("end:" + c.name + "." + m.name) - result.image_base, 4);
        AppendLe(pdata, 0, 4);
      }
    image.exception_rva = SectionRva(sizes);
    image.exception_size = static_cast<std::uint32_t>(pdata.size());
    sizes.push_back(pdata.size());
    image.sections.push_back({".pdata", pdata, 0x40000040});
  }
  for (const TestSection& s : plan.more_sections) {
    sizes.push_back(s.bytes.size());
    image.sections.push_back(s);
  }
  const BuiltImage built = BuildImage(image);
  result.bytes = built.bytes;
  // The code section's place in the file: after the sections before it.
  std::uint32_t offset = 0;
  // One header more than the sections listed, for the resource section. With the table at 0x178
  // and one section they end at 0x1C8, which rounds up to 0x200.
  const std::uint32_t headers = built.section_table + 40 * static_cast<std::uint32_t>(image.sections.size() + 1);
  offset = (headers + 0x1FF) / 0x200 * 0x200;
  // Each earlier section takes its size rounded up to 0x200. This repeats the image writer's
  // placement, so a change there has to be made here as well, or Offset points at the wrong bytes.
  for (std::size_t i = 0; i < text_index; ++i)
    offset += static_cast<std::uint32_t>((image.sections[i].bytes.size() + 0x1FF) / 0x200 * 0x200);
  result.code_offset = offset;
  return result;
}

std::string PackageInfoResource(std::uint32_t flags, const std::vector<std::string>& requires_packages,
                                const std::vector<std::pair<std::string, std::uint8_t>>& units) {
  // Two counted lists follow the flags. A unit is its flag byte, a zero hash byte, the name and a
  // closing zero, so SysInit takes 1 + 1 + 7 + 1 = 10 bytes; a required package has no flag byte.
  std::string b;
  AppendLe(b, flags, 4);
  AppendLe(b, requires_packages.size(), 4);
  for (const std::string& name : requires_packages) {
    b += '\0';  // hash
    b += name;
    b += '\0';
  }
  AppendLe(b, units.size(), 4);
  for (const auto& [name, unit_flags] : units) {
    b += static_cast<char>(unit_flags);
    b += '\0';
    b += name;
    b += '\0';
  }
  b += std::string(2, '\0');
  return b;
}

}  // namespace formdig::testing
