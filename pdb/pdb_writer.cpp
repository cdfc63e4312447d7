/*
 * Turns classes, methods and fields into CodeView records and has LLVM's PDB builder lay them out
 * in a file. WritePdb makes one Writer per request; its Write method sets up the fixed streams,
 * lets BuildTypes fill the type table, then walks the methods unit by unit and emits symbols that
 * refer back to those types. That order is needed, because function_types_ and pointers_ must be
 * full before any symbol is made. Names and serialized symbols live in the Writer's allocator,
 * which has to last until the commit. MethodSizes works apart from the Writer, from addresses
 * alone.
 */
#include "pdb/pdb_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <unistd.h>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/BinaryFormat/COFF.h>
#include <llvm/DebugInfo/CodeView/AppendingTypeTableBuilder.h>
#include <llvm/DebugInfo/CodeView/ContinuationRecordBuilder.h>
#include <llvm/DebugInfo/CodeView/SymbolRecord.h>
#include <llvm/DebugInfo/CodeView/SymbolSerializer.h>
#include <llvm/DebugInfo/CodeView/TypeRecord.h>
#include <llvm/DebugInfo/MSF/MSFBuilder.h>
#include <llvm/DebugInfo/PDB/Native/DbiModuleDescriptorBuilder.h>
#include <llvm/DebugInfo/PDB/Native/DbiStreamBuilder.h>
#include <llvm/DebugInfo/PDB/Native/GSIStreamBuilder.h>
#include <llvm/DebugInfo/PDB/Native/InfoStreamBuilder.h>
#include <llvm/DebugInfo/PDB/Native/PDBFileBuilder.h>
#include <llvm/DebugInfo/PDB/Native/RawConstants.h>
#include <llvm/DebugInfo/PDB/Native/RawTypes.h>
#include <llvm/DebugInfo/PDB/Native/TpiHashing.h>
#include <llvm/DebugInfo/PDB/Native/TpiStreamBuilder.h>
#include <llvm/Object/COFF.h>
#include <llvm/Support/Allocator.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/StringSaver.h>

#include "platform/ascii.h"

namespace formdig {

namespace cv = llvm::codeview;
namespace pdb = llvm::pdb;

namespace {

constexpr std::uint32_t kBlockSize = 4096;
// Bounds the guess where no other start is near: a method at 0x401000 with nothing known before
// 0x500000 gets 0x4000 bytes at most.
constexpr std::uint32_t kMaxEstimatedSize = 16 * 1024;
constexpr std::uint32_t kModuleSignature = 4;  // a module's symbol stream opens with CV_SIGNATURE_C13
// CodeView numbers registers separately for x86 and AMD64, so a number from one row means
// something else on the other machine.
constexpr std::uint16_t kX86Eax = 17, kX86Ecx = 18, kX86Edx = 19;
constexpr std::uint16_t kAmd64Rcx = 330, kAmd64Rdx = 331, kAmd64R8 = 336, kAmd64R9 = 337;

// toString consumes the error, which LLVM demands of a failure before it is destroyed.
std::string ErrorText(llvm::Error error) { return llvm::toString(std::move(error)); }

// A class's published methods, then those only its extended information
// lists.
template <class F>
void ForEachMethod(const ProgramClass& c, F f) {
  for (const PublishedMethod& m : c.methods) f(m);
  for (const PublishedMethod& m : c.extended_methods) f(m);
}

// One parameter of a method; reference means that the register holds an address instead of the
// value, whatever the type.
struct Param {
  std::string name, type;
  bool reference = false;  // var, out
};

// "Sender: TObject; var Key: Word" as the extended information gives it.
std::vector<Param> ParseParams(const std::string& text) {
  // Splits at semicolons, so "Sender: TObject; var Key: Word" gives Sender of type TObject by
  // value and Key of type Word by reference. Empty text gives no parameters.
  std::vector<Param> params;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    start = end + 1;
    while (!piece.empty() && piece.front() == ' ') piece.erase(0, 1);
    Param p;
    // The trailing space in each keyword keeps "const " from matching "constref X", and a name
    // such as "Variant1" from losing its first letters.
    for (const char* keyword : {"var ", "out ", "const ", "constref "})
      if (piece.rfind(keyword, 0) == 0) {
        // Of the two keywords that start with c, only constref passes an address for certain; var
        // and out do so by their first letter.
        p.reference = keyword[0] != 'c' || std::string(keyword) == "constref ";
        piece.erase(0, std::strlen(keyword));
      }
    const std::size_t colon = piece.find(": ");
    // Without a colon, as in "var Buffer", substr takes the whole piece as the name and the type
    // stays empty.
    p.name = piece.substr(0, colon);
    if (colon != std::string::npos) p.type = piece.substr(colon + 2);
    params.push_back(std::move(p));
  }
  return params;
}

// Good for one Write: headers_, the type table and the caches only grow, so a second call would
// add the section headers and types again.
class Writer {
 public:
  // Keeps references to the request and its type information, so both must outlive the Writer, and
  // r.info must not be null.
  explicit Writer(const PdbRequest& r)
      : r_(r), info_(*r.info), is64_(r.machine == kMachineAmd64), pointer_size_(is64_ ? 8 : 4), saver_(alloc_) {}

  PdbReport Write(const std::string& path) {
    PdbReport report;
    pdb::PDBFileBuilder builder(alloc_);
    if (auto e = builder.initialize(kBlockSize)) return Fail(report, std::move(e));
    // The format gives its fixed streams set numbers, so these are claimed first, still empty;
    // streams added later get the numbers after them.
    for (std::uint32_t i = 0; i < pdb::kSpecialStreamCount; ++i)
      if (auto e = builder.getMsfBuilder().addStream(0).takeError()) return Fail(report, std::move(e));

    auto& info = builder.getInfoBuilder();
    info.setVersion(pdb::PdbRaw_ImplVer::PdbImplVC70);
    // Debuggers compare GUID and age with the program's debug directory entry, so both are taken
    // from the request as they are. The DBI stream below carries the age again and must agree.
    info.setAge(r_.age);
    info.setSignature(r_.time_stamp);
    cv::GUID guid;
    std::memcpy(guid.Guid, r_.guid.data(), 16);
    info.setGuid(guid);
    info.addFeature(pdb::PdbRaw_FeatureSig::VC140);

    auto& dbi = builder.getDbiBuilder();
    dbi.setVersionHeader(pdb::PdbRaw_DbiVer::PdbDbiV70);
    dbi.setAge(r_.age);
    dbi.setBuildNumber(14, 11);
    dbi.setMachineType(is64_ ? pdb::PDB_Machine::Amd64 : pdb::PDB_Machine::x86);
    dbi.setFlags(0);
    builder.getTpiBuilder().setVersionHeader(pdb::PdbRaw_TpiVer::PdbTpiV80);
    builder.getIpiBuilder().setVersionHeader(pdb::PdbRaw_TpiVer::PdbTpiV80);

    // The section headers and the section map come from the image.
    for (const PdbSection& s : r_.sections) headers_.insert(headers_.end(), s.header.begin(), s.header.end());
    // The builder keeps a view of these bytes until the commit, so headers_ must not change or
    // move after this call.
    if (auto e = dbi.addDbgStream(pdb::DbgHeaderType::SectionHdr, headers_)) return Fail(report, std::move(e));
    // Each stored header is 40 bytes, the size of coff_section, so the joined bytes can be read as
    // an array of them.
    dbi.createSectionMap(llvm::ArrayRef<llvm::object::coff_section>(
        reinterpret_cast<const llvm::object::coff_section*>(headers_.data()), r_.sections.size()));

    // Must run before the loops below: function_types_.at throws for a method that has no type
    // yet.
    BuildTypes();
    const std::map<std::uint64_t, std::uint32_t> sizes = MethodSizes(info_, r_.sections, r_.image_base, r_.exact_sizes);

    // One module per unit, its methods in address order.
    struct Method {
      const ProgramClass* cls;
      std::size_t class_index;
      const PublishedMethod* method;
    };
    // An ordered map, so modules come out sorted by unit name and the same input gives the same
    // module numbers.
    std::map<std::string, std::vector<Method>> units;
    // Several classes or both method lists may name one address. The first one met gets the
    // procedure and the others are dropped, so no code range is described twice.
    std::set<std::uint64_t> seen;
    for (std::size_t i = 0; i < info_.classes.size(); ++i) {
      const ProgramClass& c = info_.classes[i];
      const std::string unit = c.unit.empty() ? "(no unit)" : SourceUnitName(c.unit);
      // Makes the entry even if none of the class's methods is kept; such a unit still gets a
      // module.
      auto& methods = units[unit];
      ForEachMethod(c, [&](const PublishedMethod& m) {
        // Only addresses inside a section pass, which is why the result of Locate is dereferenced
        // untested further down.
        if (Locate(m.address) && seen.insert(m.address).second) methods.push_back({&c, i, &m});
      });
    }
    std::vector<pdb::BulkPublic> publics;
    auto& gsi = builder.getGsiBuilder();
    std::uint16_t module_index = 0;
    for (auto& [unit, methods] : units) {
      std::sort(methods.begin(), methods.end(), [](const Method& a, const Method& b) { return a.method->address < b.method->address; });
      auto module = dbi.addModuleInfo(unit);
      if (!module) return Fail(report, module.takeError());
      module->setObjFileName(saver_.save(unit + ".dcu"));
      // Follows the position in the module's symbol stream, counted from its start including the
      // signature. With an object record of 20 bytes and a compile record of 28, the first
      // procedure stands at 4 + 20 + 28 = 52. Symbols must go through add, or the recorded offsets
      // drift.
      std::uint32_t offset = kModuleSignature;
      const auto add = [&](cv::CVSymbol symbol) {
        module->addSymbol(symbol);
        offset += symbol.length();
      };
      cv::ObjNameSym object(cv::SymbolRecordKind::ObjNameSym);
      object.Name = saver_.save(unit);
      add(Serialize(object));
      cv::Compile3Sym compile(cv::SymbolRecordKind::Compile3Sym);
      compile.setLanguage(cv::SourceLanguage::Pascal);
      compile.Machine = is64_ ? cv::CPUType::X64 : cv::CPUType::Pentium3;
      compile.Version = "formdig";
      add(Serialize(compile));
      bool first = true;
      for (const Method& m : methods) {
        const auto [section, section_offset] = *Locate(m.method->address);
        const std::uint32_t size = sizes.count(m.method->address) ? sizes.at(m.method->address) : 1;
        const std::string name = m.cls->name + r_.separator + m.method->name;
        // The procedure's End is the offset of its S_END: its body first.
        std::vector<cv::CVSymbol> body = Body(*m.method, m.class_index, section, section_offset);
        cv::ProcSym proc(cv::SymbolRecordKind::GlobalProcSym);
        proc.CodeSize = size;
        proc.DbgStart = 0;
        // The last byte's offset; the test keeps an exact size of 0 from wrapping to 0xFFFFFFFF.
        proc.DbgEnd = size ? size - 1 : 0;
        proc.FunctionType = function_types_.at(m.method);
        proc.CodeOffset = section_offset;
        proc.Segment = section;
        proc.Name = saver_.save(name);
        // Serialized once just for its length, which End cannot alter because it is a fixed-width
        // field. A procedure at 52 that takes 60 bytes, with 40 bytes of body, has its S_END at
        // 152.
        const cv::CVSymbol probe = Serialize(proc);
        std::uint32_t end = offset + probe.length();
        for (const cv::CVSymbol& s : body) end += s.length();
        proc.End = end;
        const std::uint32_t proc_offset = offset;
        add(Serialize(proc));
        for (const cv::CVSymbol& s : body) add(s);
        add(Serialize(cv::ScopeEndSym(cv::SymbolRecordKind::ScopeEndSym)));

        pdb::SectionContrib contrib;
        // The struct goes to the file as it lies in memory, so its padding and the checksum fields
        // not set here must be zero.
        std::memset(&contrib, 0, sizeof contrib);
        contrib.ISect = section;
        contrib.Off = static_cast<std::int32_t>(section_offset);
        contrib.Size = static_cast<std::int32_t>(size);
        // Section numbers count from 1, the vector from 0.
        contrib.Characteristics = r_.sections[section - 1u].characteristics;
        contrib.Imod = module_index;
        dbi.addSectionContrib(contrib);
        if (first) module->setFirstSectionContrib(contrib);
        first = false;

        cv::ProcRefSym ref(cv::SymbolRecordKind::ProcRefSym);
        // Counts modules from 1, while Imod above counts from 0: the first module is 0 there and 1
        // here.
        ref.Module = static_cast<std::uint16_t>(module_index + 1);
        // Must be the offset of the procedure record itself, saved before add moved the offset on.
        ref.SymOffset = proc_offset;
        ref.Name = proc.Name;
        gsi.addGlobalSymbol(ref);
        publics.push_back(Public(proc.Name, section, section_offset, true));
        ++report.functions;
      }
      ++module_index;
    }
    // A VMT is a public and a global datum.
    for (std::size_t i = 0; i < info_.classes.size(); ++i) {
      const ProgramClass& c = info_.classes[i];
      const auto place = Locate(c.vmt);
      // A VMT outside the image's sections has no section and offset to give, so it is left out;
      // its class type stays.
      if (!place) continue;
      const llvm::StringRef name = saver_.save(c.name + r_.separator + "VMT");
      publics.push_back(Public(name, place->first, place->second, false));
      cv::DataSym vmt(cv::SymbolRecordKind::GlobalData);
      vmt.Type = VoidPointer();
      vmt.DataOffset = place->second;
      vmt.Segment = place->first;
      vmt.Name = name;
      gsi.addGlobalSymbol(vmt);
    }
    // Read before the move below empties the vector.
    report.publics = publics.size();
    gsi.addPublicSymbols(std::move(publics));
    report.modules = module_index;

    // A type index is a position in the stream, so the records must go in exactly in table order,
    // with none skipped; otherwise symbols and types would point at the wrong records.
    for (const llvm::ArrayRef<std::uint8_t> record : types_.records()) {
      auto hash = pdb::hashTypeRecord(cv::CVType(record));
      if (!hash) return Fail(report, hash.takeError());
      builder.getTpiBuilder().addTypeRecord(record, *hash);
    }
    report.types = types_.records().size();

    // Whole or not at all: beside the target, then renamed over it.
    const std::string temporary = path + ".formdig-" + std::to_string(::getpid()) + ".tmp";
    cv::GUID ignored;
    if (auto e = builder.commit(temporary, &ignored)) {
      // A failed commit can leave a partial file behind; whatever stood at path has not been
      // touched.
      std::filesystem::remove(temporary);
      return Fail(report, std::move(e));
    }
    std::error_code code;
    // The overload with an error code turns a failed rename into report.error instead of an
    // exception.
    std::filesystem::rename(temporary, path, code);
    if (code) {
      std::filesystem::remove(temporary);
      // The counts are already filled in at this point, so callers must look at error before they
      // trust them.
      report.error = code.message();
    }
    return report;
  }

 private:
  static PdbReport& Fail(PdbReport& report, llvm::Error e) {
    report.error = ErrorText(std::move(e));
    return report;
  }

  template <class Record>
  cv::CVSymbol Serialize(Record record) {
    // The result is a view of bytes in alloc_, so it outlives the record passed in and stays valid
    // for the builder until the commit.
    return cv::SymbolSerializer::writeOneSymbol(record, alloc_, cv::CodeViewContainer::Pdb);
  }

  pdb::BulkPublic Public(llvm::StringRef name, std::uint16_t section, std::uint32_t offset, bool function) {
    pdb::BulkPublic p;
    // Only the pointer is kept, so the name must come from saver_ and not from a temporary string.
    p.Name = name.data();
    p.NameLen = static_cast<std::uint32_t>(name.size());
    p.Segment = section;
    p.Offset = offset;
    if (function) p.setFlags(cv::PublicSymFlags::Function);
    return p;
  }

  // The 1-based section and the offset in it of an address.
  std::optional<std::pair<std::uint16_t, std::uint32_t>> Locate(std::uint64_t va) const {
    // Without this test the subtraction would wrap for an address below the image base. With base
    // 0x400000 and a first section at 0x1000, address 0x401234 gives section 1, offset 0x234.
    if (va < r_.image_base) return std::nullopt;
    const std::uint64_t rva = va - r_.image_base;
    for (std::size_t i = 0; i < r_.sections.size(); ++i) {
      const PdbSection& s = r_.sections[i];
      // Comparing the distance from the section's start avoids an overflow in rva + size. A
      // section of size 0 counts as one byte long.
      if (rva >= s.rva && rva - s.rva < std::max<std::uint32_t>(s.virtual_size, 1))
        return std::make_pair(static_cast<std::uint16_t>(i + 1), static_cast<std::uint32_t>(rva - s.rva));
    }
    return std::nullopt;
  }

  // Self and the register parameters, described at the first instruction.
  std::vector<cv::CVSymbol> Body(const PublishedMethod& m, std::size_t class_index, std::uint16_t section,
                                 std::uint32_t offset) {
    std::vector<cv::CVSymbol> body;
    // A register range applies to the local symbol right before it, so the two records are pushed
    // as a pair.
    const auto variable = [&](const std::string& name, cv::TypeIndex type, std::uint16_t reg) {
      cv::LocalSym local(cv::SymbolRecordKind::LocalSym);
      local.Type = type;
      local.Flags = cv::LocalSymFlags::IsParameter;
      local.Name = saver_.save(name);
      body.push_back(Serialize(local));
      cv::DefRangeRegisterSym range(cv::SymbolRecordKind::DefRangeRegisterSym);
      range.Hdr.Register = reg;
      range.Hdr.MayHaveNoName = 0;
      range.Range.OffsetStart = offset;
      range.Range.ISectStart = section;
      // One byte, the entry point only: later code may reuse the register, and nothing here
      // follows where the value goes.
      range.Range.Range = 1;
      body.push_back(Serialize(range));
    };
    variable("Self", pointers_[class_index], is64_ ? kAmd64Rcx : kX86Eax);
    // No parameter list means that the parameters are unknown, not that there are none, so only
    // Self is described.
    if (!m.has_params) return body;
    const std::vector<std::uint16_t> registers = is64_ ? std::vector<std::uint16_t>{kAmd64Rdx, kAmd64R8, kAmd64R9}
                                                       : std::vector<std::uint16_t>{kX86Edx, kX86Ecx};
    std::size_t next = 0;
    for (const Param& p : ParseParams(m.params)) {
      // Parameters past the last register are on the stack and get no symbol.
      if (next >= registers.size()) break;
      // A var or out parameter is an address and takes a register even when its type is a float.
      const bool in_memory = !p.reference && IsStackedType(p.type);
      // Win64 gives each parameter its slot, floats in XMM registers;
      // Delphi's 32-bit register convention passes those on the stack.
      if (in_memory) {
        // For A: Integer, B: Double, C: Integer, Win64 has A in RDX, skips R8 for B and has C in
        // R9. In 32-bit code B uses up no register, so A is in EDX and C in ECX.
        if (is64_) ++next;
        continue;
      }
      variable(p.name, ParamType(p), registers[next++]);
    }
    return body;
  }

  bool IsStackedType(const std::string& type) const {
    static const std::set<std::string> floats = {"DOUBLE", "SINGLE", "EXTENDED", "REAL", "CURRENCY", "COMP"};
    // Pascal names ignore case, so types are compared in upper case.
    const std::string t = UpperAscii(type);
    return floats.count(t) || (!is64_ && (t == "INT64" || t == "UINT64"));
  }

  template <class Record>
  cv::TypeIndex Leaf(Record record) {
    return types_.writeLeafType(record);
  }

  cv::TypeIndex Simple(cv::SimpleTypeKind kind) const { return cv::TypeIndex(kind); }
  cv::TypeIndex VoidPointer() const {
    return cv::TypeIndex(cv::SimpleTypeKind::Void, is64_ ? cv::SimpleTypeMode::NearPointer64 : cv::SimpleTypeMode::NearPointer32);
  }

  cv::TypeIndex BasicType(const std::string& type) {
    const std::string t = UpperAscii(type);
    const bool unicode = HasUnicodeStrings(info_.release) && info_.family != CompilerFamily::FreePascal;
    using K = cv::SimpleTypeKind;
    if (t == "BOOLEAN" || t == "BYTEBOOL") return Simple(K::Boolean8);
    if (t == "WORDBOOL") return Simple(K::Boolean16);
    if (t == "LONGBOOL") return Simple(K::Boolean32);
    if (t == "BYTE" || t == "UINT8") return Simple(K::UnsignedCharacter);
    if (t == "SHORTINT" || t == "INT8") return Simple(K::SignedCharacter);
    if (t == "WORD" || t == "UINT16") return Simple(K::UInt16Short);
    if (t == "SMALLINT" || t == "INT16") return Simple(K::Int16Short);
    if (t == "INTEGER" || t == "LONGINT" || t == "INT32") return Simple(K::Int32);
    if (t == "CARDINAL" || t == "LONGWORD" || t == "DWORD" || t == "UINT32") return Simple(K::UInt32);
    if (t == "INT64") return Simple(K::Int64Quad);
    if (t == "UINT64" || t == "QWORD") return Simple(K::UInt64Quad);
    if (t == "NATIVEINT" || t == "PTRINT") return Simple(is64_ ? K::Int64Quad : K::Int32);
    if (t == "NATIVEUINT" || t == "PTRUINT") return Simple(is64_ ? K::UInt64Quad : K::UInt32);
    // Char is two bytes wide only where unicode holds, while WideChar and AnsiChar are fixed.
    if (t == "CHAR") return Simple(unicode ? K::WideCharacter : K::NarrowCharacter);
    if (t == "WIDECHAR") return Simple(K::WideCharacter);
    if (t == "ANSICHAR") return Simple(K::NarrowCharacter);
    if (t == "DOUBLE") return Simple(K::Float64);
    if (t == "SINGLE") return Simple(K::Float32);
    if (t == "EXTENDED") return Simple(is64_ ? K::Float64 : K::Float80);
    // Relies on FindClass returning an element of info_.classes, whose distance from the start is
    // its index in pointers_. A class variable holds a reference, hence the pointer type.
    if (const ProgramClass* c = info_.FindClass(type)) return pointers_[static_cast<std::size_t>(c - info_.classes.data())];
    // A type not known here still gets a record, as an untyped pointer.
    return VoidPointer();
  }

  cv::TypeIndex ParamType(const Param& p) {
    const cv::TypeIndex type = BasicType(p.type);
    if (!p.reference) return type;
    // "var Key: Word" becomes a reference to a 16-bit unsigned integer, so a debugger shows the
    // value and not its address.
    return Leaf(cv::PointerRecord(type, is64_ ? cv::PointerKind::Near64 : cv::PointerKind::Near32,
                                                  cv::PointerMode::LValueReference, cv::PointerOptions::None,
                                                  static_cast<std::uint8_t>(pointer_size_)));
  }

  // The pointer type of a class only met by name (in a runtime package).
  cv::TypeIndex NamedClassPointer(const std::string& name) {
    // The type table appends without looking for equal records, so this cache keeps a name used by
    // many fields from adding a new pair each time.
    if (const auto found = named_.find(name); found != named_.end()) return found->second;
    const cv::TypeIndex forward = Forward(name);
    return named_[name] = Pointer(forward);
  }

  cv::TypeIndex Forward(const std::string& name) {
    // Has no members and size 0; a debugger looks for the complete class of the same name.
    return Leaf(cv::ClassRecord(cv::TypeRecordKind::Class, 0, cv::ClassOptions::ForwardReference,
                                                cv::TypeIndex(), cv::TypeIndex(), cv::TypeIndex(), 0, saver_.save(name), ""));
  }
  cv::TypeIndex Pointer(cv::TypeIndex to) {
    return Leaf(cv::PointerRecord(to, is64_ ? cv::PointerKind::Near64 : cv::PointerKind::Near32,
                                                  cv::PointerMode::Pointer, cv::PointerOptions::None,
                                                  static_cast<std::uint8_t>(pointer_size_)));
  }

  // Classes are keyed by their VMT (their index), never by name: two
  // classes may share one.
  void BuildTypes() {
    // Works in three passes, because a record may refer only to records before it. Forward
    // references and pointers of all classes come first, so that methods and fields can name any
    // class, even their own or a later one; then the function types; last the complete classes.
    const std::size_t n = info_.classes.size();
    forwards_.resize(n);
    pointers_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      forwards_[i] = Forward(info_.classes[i].name);
      pointers_[i] = Pointer(forwards_[i]);
    }
    for (std::size_t i = 0; i < n; ++i)
      ForEachMethod(info_.classes[i], [&](const PublishedMethod& m) {
        std::vector<cv::TypeIndex> args;
        if (m.has_params)
          for (const Param& p : ParseParams(m.params)) args.push_back(ParamType(p));
        const cv::TypeIndex list = Leaf(cv::ArgListRecord(cv::TypeRecordKind::ArgList, args));
        // Keyed by the method's address in memory, so the vectors in info_ must not change while
        // the Writer is in use. The return type is written as void for every method. The argument
        // count leaves out Self, which the class and pointer types before it express.
        function_types_[&m] = Leaf(cv::MemberFunctionRecord(
            cv::TypeIndex::Void(), forwards_[i], pointers_[i], is64_ ? cv::CallingConvention::NearC : cv::CallingConvention::NearFast,
            cv::FunctionOptions::None, static_cast<std::uint16_t>(args.size()), list, 0));
      });
    std::unordered_map<std::uint64_t, std::size_t> by_vmt;
    // Should two classes have the same VMT address, emplace keeps the first.
    for (std::size_t i = 0; i < n; ++i) by_vmt.emplace(info_.classes[i].vmt, i);
    for (std::size_t i = 0; i < n; ++i) {
      const ProgramClass& c = info_.classes[i];
      cv::ContinuationRecordBuilder fields;
      fields.begin(cv::ContinuationRecordKind::FieldList);
      // Must equal the number of members written to the field list: a base class, two fields and
      // three methods make 6.
      std::uint16_t count = 0;
      // A parent in this program is referred to by index, which stays right when class names
      // repeat. A class with no parent name is a root and gets its VMT pointer as a member at
      // offset 0. Otherwise only the parent's name is known, and a forward reference stands in for
      // it.
      if (c.parent_index >= 0) {
        cv::BaseClassRecord base(cv::MemberAccess::Public, forwards_[static_cast<std::size_t>(c.parent_index)], 0);
        fields.writeMemberType(base);
        ++count;
      } else if (c.parent.empty()) {
        cv::DataMemberRecord vmt(cv::MemberAccess::Public, VoidPointer(), 0, "ClassType");
        fields.writeMemberType(vmt);
        ++count;
      } else {
        const cv::TypeIndex parent = Forward(c.parent);
        cv::BaseClassRecord base(cv::MemberAccess::Public, parent, 0);
        fields.writeMemberType(base);
        ++count;
      }
      for (const PublishedField& f : c.fields) {
        cv::TypeIndex type = VoidPointer();
        // The VMT identifies the field's class exactly, so it goes before the name. A class_vmt of
        // 0 means none and must not match.
        if (const auto found = by_vmt.find(f.class_vmt); f.class_vmt && found != by_vmt.end()) type = pointers_[found->second];
        else if (!f.class_name.empty()) type = NamedClassPointer(f.class_name);
        cv::DataMemberRecord member(cv::MemberAccess::Public, type, f.offset, saver_.save(f.name));
        fields.writeMemberType(member);
        ++count;
      }
      ForEachMethod(c, [&](const PublishedMethod& m) {
        // Written as a plain method with no virtual table offset, which is what -1 stands for.
        cv::OneMethodRecord method(function_types_.at(&m), cv::MemberAccess::Public, cv::MethodKind::Vanilla,
                                   cv::MethodOptions::None, -1, saver_.save(m.name));
        fields.writeMemberType(method);
        ++count;
      });
      // A list too long for one record is split into linked ones; the index returned is the one
      // that the class must refer to.
      const cv::TypeIndex list = types_.insertRecord(fields);
      Leaf(cv::ClassRecord(cv::TypeRecordKind::Class, count, cv::ClassOptions::None, list, cv::TypeIndex(),
                                           cv::TypeIndex(), static_cast<std::uint64_t>(std::max(c.instance_size, 0)),
                                           saver_.save(c.name), ""));
    }
  }

  // Members are built in this order: pointer_size_ needs is64_, and saver_ and types_ both draw on
  // alloc_, which must therefore come before them.
  const PdbRequest& r_;
  const ProgramTypeInfo& info_;
  const bool is64_;
  const unsigned pointer_size_;
  llvm::BumpPtrAllocator alloc_;
  llvm::StringSaver saver_;
  cv::AppendingTypeTableBuilder types_{alloc_};
  // Both run parallel to info_.classes: the same index means the same class.
  std::vector<cv::TypeIndex> forwards_, pointers_;
  std::map<std::string, cv::TypeIndex> named_;
  std::map<const PublishedMethod*, cv::TypeIndex> function_types_;
  std::vector<std::uint8_t> headers_;
};

}  // namespace

std::map<std::uint64_t, std::uint32_t> MethodSizes(const ProgramTypeInfo& info, const std::vector<PdbSection>& sections,
                                                   std::uint64_t image_base,
                                                   const std::map<std::uint64_t, std::uint32_t>& exact_sizes) {
  // Collected from all classes before any size is worked out, since the routine that follows a
  // method may belong to another class.
  std::set<std::uint64_t> starts;
  for (const ProgramClass& c : info.classes) {
    starts.insert(c.vmt);
    ForEachMethod(c, [&](const PublishedMethod& m) { starts.insert(m.address); });
  }
  std::map<std::uint64_t, std::uint32_t> sizes;
  for (const ProgramClass& c : info.classes)
    ForEachMethod(c, [&](const PublishedMethod& m) {
      // An exact size is taken as it is, without the cap or the section limit.
      if (const auto exact = exact_sizes.find(m.address); exact != exact_sizes.end()) {
        sizes[m.address] = exact->second;
        return;
      }
      // The nearest of three limits wins. For a method at 0x401000 in a section ending at
      // 0x401800, a next start at 0x401040 gives 0x40 bytes; with no later start it gets 0x800.
      std::uint64_t end = m.address + kMaxEstimatedSize;
      for (const PdbSection& s : sections) {
        const std::uint64_t begin = image_base + s.rva;
        if (m.address >= begin && m.address < begin + s.virtual_size) end = std::min(end, begin + s.virtual_size);
      }
      // upper_bound looks strictly past the address, so neither the method's own start nor another
      // method at the same address cuts the size to nothing.
      if (const auto next = starts.upper_bound(m.address); next != starts.end()) end = std::min(end, *next);
      sizes[m.address] = static_cast<std::uint32_t>(std::max<std::uint64_t>(end - m.address, 1));
    });
  return sizes;
}

PdbReport WritePdb(const PdbRequest& request, const std::string& path) {
  // Must come before the Writer is made, as its constructor dereferences info. The first field is
  // the error text, the rest are the counts.
  if (!request.info) return {"no type information", 0, 0, 0, 0};
  return Writer(request).Write(path);
}

}  // namespace formdig
