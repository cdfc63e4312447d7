#include "lift/handler_pascal.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <functional>

#include "load/program_memory.h"
#include "platform/ascii.h"

namespace formdig {

namespace lifting {

// ---- Decoding: the few 32-bit instructions the shapes are made of. Any
// other instruction decodes as Other and refuses the handler.

enum Reg { kEax = 0, kEcx = 1, kEdx = 2, kEbx = 3, kEsp = 4, kEbp = 5, kEsi = 6, kEdi = 7 };

struct Operand {
  enum Kind { None, Register, Memory, Immediate } kind = None;
  int reg = -1;  // Register; Memory: the base, -1 for an absolute address
  int size = 4;  // in bytes
  std::int64_t disp = 0;
  std::uint64_t imm = 0;
};

struct Instruction {
  enum Code {
    Other, Push, Pop, Ret, Mov, Xor, Lea, Call, Add, Sub, Nop, Leave, Test, Cmp, Jcc, Jmp,
    PushImm,      // push imm
    FsPush,       // push fs:[eax]: an exception frame's link
    FsStoreEsp,   // mov fs:[eax], esp: the frame entered
    FsStoreEdx,   // mov fs:[eax], edx: the frame left
  } code = Other;
  Operand dst, src;
  std::uint64_t target = 0;  // a direct call's or jump's
  bool if_equal = false;     // Jcc: je (else jne)
  unsigned length = 0;
};

class Decoder {
 public:
  Decoder(const ProgramMemory& memory, bool is64) : m_(memory), is64_(is64) {}

  Instruction Decode(std::uint64_t at) const {
    Instruction d;
    std::uint64_t p = at;
    bool operand16 = false;
    auto byte = [&]() -> std::optional<std::uint8_t> { return m_.Read<std::uint8_t>(p++); };
    auto first = byte();
    if (!first) return d;
    if (*first == 0x66) {
      operand16 = true;
      first = byte();
      if (!first) return d;
    }
    // x64's REX prefix: W widens to 64 bits, R and B reach r8-r15; an
    // index register (X) is no shape's.
    int rex_w = 0, rex_r = 0, rex_b = 0;
    bool rip = false;
    if (is64_ && *first >= 0x40 && *first <= 0x4F) {
      if (*first & 2) return d;
      rex_w = (*first >> 3) & 1;
      rex_r = ((*first >> 2) & 1) * 8;
      rex_b = (*first & 1) * 8;
      first = byte();
      if (!first) return d;
    }
    const std::uint8_t op = *first;
    if (operand16 && op != 0xC7 && op != 0x83 && op != 0x81) return d;
    const std::uint64_t address_mask = is64_ ? ~0ull : 0xFFFFFFFFull;
    const auto imm = [&](int size) -> std::optional<std::uint64_t> {
      std::optional<std::uint64_t> v;
      if (size == 1) {
        if (const auto b = m_.Read<std::uint8_t>(p)) v = *b;
      } else if (size == 2) {
        if (const auto w = m_.Read<std::uint16_t>(p)) v = *w;
      } else if (const auto l = m_.Read<std::uint32_t>(p)) {
        v = *l;
      }
      p += static_cast<unsigned>(size);
      return v;
    };
    // ModRM: a register or [base + disp] / [disp32]; [esp + disp] through a
    // SIB byte without index. Returns the reg field.
    const auto modrm = [&](Operand& rm, int size) -> int {
      const auto b = byte();
      if (!b) return -1;
      const int mod = *b >> 6, reg = ((*b >> 3) & 7) + rex_r, r = *b & 7;
      rm.size = size;
      if (mod == 3) {
        rm.kind = Operand::Register;
        rm.reg = r + rex_b;
        return reg;
      }
      rm.kind = Operand::Memory;
      if (r == 4) {
        const auto sib = byte();
        if (!sib || ((*sib >> 3) & 7) != 4 || (*sib & 7) != kEsp || rex_b) return -1;
        rm.reg = kEsp;
      } else if (mod == 0 && r == 5) {
        // [disp32]; on x64 [rip + disp32], made absolute at the end.
        rm.reg = -1;
        const auto a = imm(4);
        if (!a) return -1;
        rm.disp = is64_ ? static_cast<std::int32_t>(*a) : static_cast<std::int64_t>(*a);
        rip = is64_;
        return reg;
      } else {
        rm.reg = r + rex_b;
      }
      if (mod == 1) {
        const auto v = imm(1);
        if (!v) return -1;
        rm.disp = static_cast<std::int8_t>(*v);
      } else if (mod == 2) {
        const auto v = imm(4);
        if (!v) return -1;
        rm.disp = static_cast<std::int32_t>(*v);
      }
      return reg;
    };
    const auto finish = [&](Instruction::Code code) {
      d.code = code;
      d.length = static_cast<unsigned>(p - at);
      if (rip)
        for (Operand* o : {&d.dst, &d.src})
          if (o->kind == Operand::Memory && o->reg < 0) o->disp = static_cast<std::int64_t>(p + static_cast<std::uint64_t>(o->disp));
      return d;
    };
    if (op >= 0x50 && op <= 0x57) {
      d.src = {Operand::Register, op - 0x50 + rex_b};
      return finish(Instruction::Push);
    }
    if (op >= 0x58 && op <= 0x5F) {
      d.dst = {Operand::Register, op - 0x58 + rex_b};
      return finish(Instruction::Pop);
    }
    if (op == 0xC3) return finish(Instruction::Ret);
    if ((op == 0x6A || op == 0x68) && !is64_) {
      const auto v = imm(op == 0x6A ? 1 : 4);
      if (!v) return d;
      d.src = {Operand::Immediate, -1, 4, 0,
               op == 0x6A ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(*v))) & 0xFFFFFFFF : *v};
      return finish(Instruction::PushImm);
    }
    if (op == 0x64 && !is64_) {  // the exception frame's fs:[eax]
      const auto b1 = byte(), b2 = byte();
      if (!b1 || !b2) return d;
      if (*b1 == 0xFF && *b2 == 0x30) return finish(Instruction::FsPush);
      if (*b1 == 0x89 && *b2 == 0x20) return finish(Instruction::FsStoreEsp);
      if (*b1 == 0x89 && *b2 == 0x10) return finish(Instruction::FsStoreEdx);
      return d;
    }
    if (op == 0xC2) {
      if (!imm(2)) return d;
      return finish(Instruction::Ret);
    }
    if (op == 0x90) return finish(Instruction::Nop);
    if (op == 0xC9) return finish(Instruction::Leave);
    if (op >= 0xB0 && op <= 0xB7) {
      const auto v = imm(1);
      if (!v || op - 0xB0 >= 4) return d;  // AH..BH (SPL..DIL): no shape uses them
      d.dst = {Operand::Register, op - 0xB0 + rex_b, 1};
      d.src = {Operand::Immediate, -1, 1, 0, *v};
      return finish(Instruction::Mov);
    }
    if (op >= 0xB8 && op <= 0xBF) {
      std::optional<std::uint64_t> v = imm(4);
      if (v && rex_w) {
        const auto high = imm(4);
        v = high ? std::optional(*v | *high << 32) : std::nullopt;
      }
      if (!v) return d;
      d.dst = {Operand::Register, op - 0xB8 + rex_b, rex_w ? 8 : 4};
      d.src = {Operand::Immediate, -1, rex_w ? 8 : 4, 0, *v};
      return finish(Instruction::Mov);
    }
    if (op == 0xE8) {
      const auto rel = imm(4);
      if (!rel) return d;
      d.target = (p + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(*rel)))) & address_mask;
      return finish(Instruction::Call);
    }
    // Conditional jumps (je, jne) and jumps, short and near.
    if (op == 0x74 || op == 0x75 || op == 0xEB || op == 0x0F || op == 0xE9) {
      bool near = op == 0xE9;
      std::uint8_t kind = op;
      if (op == 0x0F) {
        const auto second = byte();
        if (!second || (*second != 0x84 && *second != 0x85)) return d;
        kind = *second == 0x84 ? 0x74 : 0x75;
        near = true;
      }
      const auto rel = imm(near ? 4 : 1);
      if (!rel) return d;
      const std::int64_t offset = near ? static_cast<std::int32_t>(*rel) : static_cast<std::int8_t>(*rel);
      d.target = (p + static_cast<std::uint64_t>(offset)) & address_mask;
      d.if_equal = kind == 0x74;
      return finish(kind == 0xEB || kind == 0xE9 ? Instruction::Jmp : Instruction::Jcc);
    }
    if (op == 0xF6) {  // test byte ptr [r + d], imm8
      Operand rm;
      if (modrm(rm, 1) != 0 || rm.kind != Operand::Memory) return d;
      const auto v = imm(1);
      if (!v) return d;
      d.dst = rm;
      d.src = {Operand::Immediate, -1, 1, 0, *v};
      return finish(Instruction::Test);
    }
    if (op == 0x84) {  // test r8, r8: only test al, al
      const auto b = byte();
      if (!b || *b != 0xC0) return d;
      d.dst = {Operand::Register, kEax, 1};
      d.src = {Operand::Register, kEax, 1};
      return finish(Instruction::Test);
    }
    if (op == 0xA1 && !is64_) {  // mov eax, [moffs32]
      const auto a = imm(4);
      if (!a) return d;
      d.dst = {Operand::Register, kEax, 4};
      d.src = {Operand::Memory, -1, 4, static_cast<std::int64_t>(*a)};
      return finish(Instruction::Mov);
    }
    if (op == 0x34) {
      const auto v = imm(1);
      if (!v) return d;
      d.dst = {Operand::Register, kEax, 1};
      d.src = {Operand::Immediate, -1, 1, 0, *v};
      return finish(Instruction::Xor);
    }
    const bool byte_op = op == 0x88 || op == 0x8A || op == 0x30 || op == 0x32 || op == 0xC6 || op == 0x80;
    const int size = byte_op ? 1 : operand16 ? 2 : rex_w ? 8 : 4;
    Operand rm;
    switch (op) {
      case 0x8B: case 0x8A: case 0x33: case 0x32: case 0x8D: case 0x89: case 0x88: case 0x31: case 0x30: {
        const int reg = modrm(rm, size);
        const auto low_byte = [](int r) { return r < 4 || r >= 8; };
        if (reg < 0 || (size == 1 && !low_byte(reg)) || (size == 1 && rm.kind == Operand::Register && !low_byte(rm.reg))) return d;
        const Operand r{Operand::Register, reg, size};
        const bool to_rm = op == 0x89 || op == 0x88 || op == 0x31 || op == 0x30;
        d.dst = to_rm ? rm : r;
        d.src = to_rm ? r : rm;
        if (op == 0x8D && rm.kind != Operand::Memory) return d;
        return finish(op == 0x8D ? Instruction::Lea : (op == 0x33 || op == 0x32 || op == 0x31 || op == 0x30) ? Instruction::Xor
                                                                                                              : Instruction::Mov);
      }
      case 0xC6: case 0xC7: {
        if (modrm(rm, size) != 0) return d;
        const auto v = imm(size == 8 ? 4 : size);
        if (!v) return d;
        d.dst = rm;
        d.src = {Operand::Immediate, -1, size, 0,
                 size == 8 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(*v))) : *v};
        return finish(Instruction::Mov);
      }
      case 0x80: {
        const int ext = modrm(rm, 1);
        if (ext == 7 && rm.kind == Operand::Memory) {  // cmp byte ptr [r], imm8
          const auto v = imm(1);
          if (!v) return d;
          d.dst = rm;
          d.src = {Operand::Immediate, -1, 1, 0, *v};
          return finish(Instruction::Cmp);
        }
        if (ext != 6 || rm.kind != Operand::Register || (rm.reg >= 4 && rm.reg < 8)) return d;
        const auto v = imm(1);
        if (!v) return d;
        d.dst = rm;
        d.src = {Operand::Immediate, -1, 1, 0, *v};
        return finish(Instruction::Xor);
      }
      case 0x83: case 0x81: {
        const int ext = modrm(rm, operand16 ? 2 : size);
        if (operand16) {  // cmp word ptr [r], imm
          if (ext != 7 || rm.kind != Operand::Memory) return d;
          const auto v = imm(op == 0x83 ? 1 : 2);
          if (!v) return d;
          d.dst = rm;
          d.src = {Operand::Immediate, -1, 2, 0, op == 0x83 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(*v))) & 0xFFFF : *v};
          return finish(Instruction::Cmp);
        }
        if ((ext != 0 && ext != 5) || rm.kind != Operand::Register || rm.reg != kEsp) return d;
        const auto v = imm(op == 0x83 ? 1 : 4);
        if (!v) return d;
        d.dst = rm;
        d.src = {Operand::Immediate, -1, size, 0,
                 static_cast<std::uint64_t>(op == 0x83 ? static_cast<std::int64_t>(static_cast<std::int8_t>(*v))
                                                       : static_cast<std::int64_t>(static_cast<std::int32_t>(*v)))};
        return finish(ext == 0 ? Instruction::Add : Instruction::Sub);
      }
      case 0xFF: {
        if (modrm(rm, is64_ ? 8 : 4) != 2 || rm.kind != Operand::Memory) return d;
        d.src = rm;
        return finish(Instruction::Call);
      }
      default: return d;
    }
  }

 private:
  const ProgramMemory& m_;
  const bool is64_;
};

bool IsIdentifierAscii(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// ---- Types of property values, from their type information.

struct StringConstant {
  std::u16string text;
  int element = 1;  // bytes per character
};

struct ValueType {
  enum Kind { Unsupported, Integer, Char, WideChar, Enumeration, AnsiString, UnicodeString, WideString, Class } kind = Unsupported;
  std::string name;
  int size = 4;  // an ordinal's, in bytes
  bool is_signed = true;
  std::int64_t min = 0, max = 0;
  std::vector<std::string> names;  // an enumeration's, from MinValue
};

ValueType ReadValueType(const ProgramMemory& m, std::uint64_t at, bool fpc) {
  ValueType t;
  if (!at) return t;
  const auto kind = m.Read<std::uint8_t>(at);
  const auto name = m.ShortString(at + 1);
  if (!kind || !name) return t;
  t.name = std::string(*name);
  const std::uint64_t data = at + 2 + name->size();
  const auto ordinal = [&]() {
    const auto ord = m.Read<std::uint8_t>(data);
    const auto min = m.Read<std::int32_t>(data + 1), max = m.Read<std::int32_t>(data + 5);
    if (!ord || !min || !max || *ord > 5 || *min > *max) return false;
    t.size = *ord <= 1 ? 1 : *ord <= 3 ? 2 : 4;
    t.is_signed = *ord % 2 == 0;
    t.min = *min;
    t.max = *max;
    if (!t.is_signed && t.size == 4) {
      t.min = static_cast<std::uint32_t>(*min);
      t.max = static_cast<std::uint32_t>(*max);
    }
    return true;
  };
  // The kinds' numbers: Delphi's, Free Pascal's.
  enum Kind { Int, Ch, WCh, Enum, Bool, AStr, UStr, WStr, Cls, None };
  const auto kind_of = [&](std::uint8_t k) {
    if (fpc) {
      switch (k) {
        case 1: return Int; case 2: return Ch; case 17: return WCh; case 3: return Enum; case 18: return Bool;
        case 9: return AStr; case 24: return UStr; case 10: return WStr; case 15: return Cls; default: return None;
      }
    }
    switch (k) {
      case 1: return Int; case 2: return Ch; case 9: return WCh; case 3: return Enum;
      case 10: return AStr; case 18: return UStr; case 11: return WStr; case 7: return Cls; default: return None;
    }
  };
  switch (kind_of(*kind)) {
    case Int: if (ordinal()) t.kind = ValueType::Integer; break;
    case Ch: if (ordinal()) t.kind = ValueType::Char; break;
    case WCh: if (ordinal()) t.kind = ValueType::WideChar; break;
    case Bool:
      // Free Pascal's Booleans have a kind of their own and no names.
      if (!ordinal() || t.min != 0 || t.max != 1 || t.size != 1) break;
      t.names = {"False", "True"};
      t.kind = ValueType::Enumeration;
      break;
    case Enum: {
      if (!ordinal() || t.max - t.min > 1024 || t.min < 0) break;
      // A subrange of another enumeration keeps its names in the base
      // type: only an enumeration that is its own base is read. The base
      // is reached through a cell (Delphi, Free Pascal 3.2) or directly.
      const auto base_ref = m.Pointer(data + 9);
      if (!base_ref) break;
      const auto base = m.Pointer(*base_ref);
      if (!(base && *base == at) && !(fpc && *base_ref == at)) break;
      std::uint64_t n = data + 9 + m.PointerSize();
      for (std::int64_t v = t.min; v <= t.max; ++v) {
        const auto s = m.ShortString(n);
        if (!s || s->empty() || !IsIdentifierAscii(*s)) return ValueType();
        t.names.emplace_back(*s);
        n += 1 + s->size();
      }
      t.kind = ValueType::Enumeration;
      break;
    }
    case AStr: t.kind = ValueType::AnsiString; break;
    case UStr: t.kind = ValueType::UnicodeString; break;
    case WStr: t.kind = ValueType::WideString; break;
    case Cls: t.kind = ValueType::Class; break;
    default: break;
  }
  return t;
}

// The colours Graphics names, as the text form writes them.
const char* ColourName(std::uint32_t value) {
  static const std::pair<std::uint32_t, const char*> kColours[] = {
      {0x000000, "clBlack"}, {0x000080, "clMaroon"}, {0x008000, "clGreen"}, {0x008080, "clOlive"},
      {0x800000, "clNavy"}, {0x800080, "clPurple"}, {0x808000, "clTeal"}, {0x808080, "clGray"},
      {0xC0C0C0, "clSilver"}, {0x0000FF, "clRed"}, {0x00FF00, "clLime"}, {0x00FFFF, "clYellow"},
      {0xFF0000, "clBlue"}, {0xFF00FF, "clFuchsia"}, {0xFFFF00, "clAqua"}, {0xFFFFFF, "clWhite"},
      {0xC0DCC0, "clMoneyGreen"}, {0xF0CAA6, "clSkyBlue"}, {0xF0FBFF, "clCream"}, {0xA4A0A0, "clMedGray"},
      {0x1FFFFFFF, "clNone"}, {0x20000000, "clDefault"},
      {0x80000000, "clScrollBar"}, {0x80000001, "clBackground"}, {0x80000002, "clActiveCaption"},
      {0x80000003, "clInactiveCaption"}, {0x80000004, "clMenu"}, {0x80000005, "clWindow"},
      {0x80000006, "clWindowFrame"}, {0x80000007, "clMenuText"}, {0x80000008, "clWindowText"},
      {0x80000009, "clCaptionText"}, {0x8000000A, "clActiveBorder"}, {0x8000000B, "clInactiveBorder"},
      {0x8000000C, "clAppWorkSpace"}, {0x8000000D, "clHighlight"}, {0x8000000E, "clHighlightText"},
      {0x8000000F, "clBtnFace"}, {0x80000010, "clBtnShadow"}, {0x80000011, "clGrayText"},
      {0x80000012, "clBtnText"}, {0x80000013, "clInactiveCaptionText"}, {0x80000014, "clBtnHighlight"},
      {0x80000015, "cl3DDkShadow"}, {0x80000016, "cl3DLight"}, {0x80000017, "clInfoText"},
      {0x80000018, "clInfoBk"}, {0x8000001A, "clHotLight"}, {0x8000001B, "clGradientActiveCaption"},
      {0x8000001C, "clGradientInactiveCaption"}, {0x8000001D, "clMenuHighlight"}, {0x8000001E, "clMenuBar"},
  };
  for (const auto& [v, name] : kColours)
    if (v == value) return name;
  return nullptr;
}

// The VCL's and the LCL's enumerations that event handlers' var parameters
// have, by type name.
const std::vector<std::string>* KnownEnumeration(const std::string& type) {
  static const std::vector<std::string> kCloseAction = {"caNone", "caHide", "caFree", "caMinimize"};
  if (SameTextAscii(type, "TCloseAction")) return &kCloseAction;
  return nullptr;
}

std::string CharText(std::uint32_t c) {
  if (c >= 0x20 && c < 0x7F) return c == '\'' ? "''''" : std::string("'") + static_cast<char>(c) + "'";
  return "#" + std::to_string(c);
}

std::optional<std::uint16_t> Widened(std::optional<std::uint8_t> b) {
  return b ? std::optional<std::uint16_t>(*b) : std::nullopt;
}

// A long string constant at the address: reference count -1, then the
// length; Delphi 2009+ and Free Pascal 3 put the code page and element
// size before them. Its code units, or nothing: text outside ASCII is
// taken only in UTF-16 constants, Free Pascal's only with one-byte elements.
std::optional<StringConstant> ReadStringConstant(const ProgramMemory& m_, std::uint64_t address, bool unicode, bool fpc) {
  if (address < 0x10000) return std::nullopt;
  const auto refcount = m_.Read<std::int32_t>(address - 8);
  const auto length = m_.Read<std::int32_t>(address - 4);
  if (!refcount || !length || *refcount != -1 || *length <= 0 || *length > 4096) return std::nullopt;
  int element = 1;
  if (unicode || fpc) {
    const auto size = m_.Read<std::uint16_t>(address - 10);
    if (!size || (*size != 1 && *size != 2) || (fpc && *size != 1)) return std::nullopt;
    element = *size;
  }
  std::u16string text;
  for (std::int32_t i = 0; i < *length; ++i) {
    const auto unit = element == 2 ? m_.Read<std::uint16_t>(address + 2 * static_cast<std::uint64_t>(i))
                                   : Widened(m_.Read<std::uint8_t>(address + static_cast<std::uint64_t>(i)));
    if (!unit || (element == 1 && *unit >= 0x80)) return std::nullopt;
    text += static_cast<char16_t>(*unit);
  }
  const auto zero = element == 2 ? m_.Read<std::uint16_t>(address + 2 * static_cast<std::uint64_t>(*length))
                                 : Widened(m_.Read<std::uint8_t>(address + static_cast<std::uint64_t>(*length)));
  if (!zero || *zero != 0) return std::nullopt;
  return StringConstant{text, element};
}


bool IsUnicode(const ProgramTypeInfo& info) { return info.family == CompilerFamily::Delphi && info.self_distance >= 88; }

// ---- The symbolic state.

struct Value {
  enum Kind {
    Unknown, Self, Sender, Object, Immediate, String, Ordinal, Vmt, VarParam, Frame,
    SlotRef,     // the address of a stack slot (value: its index)
    ShiftParam,  // a TShiftState parameter on the stack (expr: its name)
    StringTemp,  // a string a getter wrote into a slot (expr: the property, value: its type)
  } kind = Unknown;
  std::string expr;     // Object: "Edit1", "" for Self; Ordinal: "Edit1.Enabled"; VarParam: "Action"
  int cls = -1;         // Object, Self, Vmt: the class (-1: a class the program has no information of)
  std::string class_name;  // Object of a package class
  std::uint64_t value = 0;  // Immediate; String: its address; Ordinal: its type information; Frame: stack depth
  int width = 4;            // Immediate: the bytes set
  bool negated = false;     // Ordinal: a Boolean's not
  std::string type;         // VarParam: its declared type
  bool saved = false;       // on the stack: pushed (a saved register), not room made for slots
};

Value Make(Value::Kind kind, std::string expr = "", int cls = -1, std::string class_name = "", std::uint64_t value = 0,
           int width = 4) {
  Value v;
  v.kind = kind;
  v.expr = std::move(expr);
  v.cls = cls;
  v.class_name = std::move(class_name);
  v.value = value;
  v.width = width;
  return v;
}

struct Param {
  std::string name, type;
  bool is_var = false, is_const = false;
};

std::string Trimmed(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// "Sender: TObject; var Key: Word" as parameters; nothing for a list it
// cannot read (grouped names, defaults).
std::optional<std::vector<Param>> ParseParameters(const std::string& text) {
  std::vector<Param> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t semi = text.find(';', at);
    if (semi == std::string::npos) semi = text.size();
    std::string part = Trimmed(text.substr(at, semi - at));
    at = semi + 1;
    Param p;
    if (part.rfind("var ", 0) == 0 || part.rfind("out ", 0) == 0) {
      p.is_var = true;
      part.erase(0, 4);
    } else if (part.rfind("const ", 0) == 0) {
      p.is_const = true;
      part.erase(0, 6);
    } else if (part.rfind("constref ", 0) == 0) {
      return std::nullopt;
    }
    const std::size_t colon = part.find(':');
    if (colon == std::string::npos) return std::nullopt;
    p.name = Trimmed(part.substr(0, colon));
    p.type = Trimmed(part.substr(colon + 1));
    if (p.name.empty() || !IsIdentifierAscii(p.name) || p.type.empty()) return std::nullopt;
    out.push_back(std::move(p));
  }
  return out;
}

// Whether the register convention passes the parameter in a register:
// var parameters and the ordinal and class types of event signatures.
bool InRegister(const Param& p) {
  if (p.is_var) return true;
  static const char* const kTypes[] = {"TObject", "Integer", "Word", "Char", "WideChar", "AnsiChar", "Boolean",
                                       "Cardinal", "Byte", "LongInt", "SmallInt", "TShiftState", "TMouseButton"};
  return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return SameTextAscii(p.type, t); });
}

using Matcher = std::function<bool(const PublishedProperty&, std::uint64_t accessor, bool setter, bool fpc)>;

Operand Make4(std::int64_t value) {
  Operand o;
  o.kind = Operand::Immediate;
  o.imm = static_cast<std::uint64_t>(value);
  return o;
}

class Lifting {
 public:
  Lifting(const ProgramTypeInfo& info, const LiftFacts& facts,
          const std::map<std::uint64_t, std::pair<int, const PublishedMethod*>>& methods, const HandlerCode& h,
          const std::vector<Instruction>& instructions, const std::map<std::uint64_t, StringConstant>& strings,
          const std::map<std::uint64_t, ValueType>& types, const std::map<std::uint64_t, Instruction>& unreached)
      : info_(info), facts_(facts), methods_(methods), h_(h), instructions_(instructions), strings_(strings), types_(types),
        unreached_(unreached),
        unicode_(IsUnicode(info)) {}

  std::uint64_t refused_at = 0;  // the instruction no shape accounts for

  std::optional<std::vector<std::string>> Run() {
    if (!h_.stopped.empty() || h_.lines.empty() ||
        (info_.family != CompilerFamily::Delphi && info_.family != CompilerFamily::FreePascal))
      return std::nullopt;
    const auto own = methods_.find(h_.address);
    if (own == methods_.end()) return std::nullopt;
    cls_ = own->second.first;
    method_ = own->second.second;
    regs_[a1_] = Make(Value::Self, "", cls_);
    if (const auto sig = facts_.event_parameters.find(h_.address); sig != facts_.event_parameters.end()) {
      const auto params = ParseParameters(sig->second);
      if (!params) return std::nullopt;
      params_ = *params;
      has_signature_ = true;
      const int registers[] = {a2_, a3_};
      for (std::size_t i = 0; i < params_.size() && i < 2; ++i) {
        if (!InRegister(params_[i])) break;
        const Param& p = params_[i];
        Value v;
        if (p.is_var) {
          v = Make(Value::VarParam, p.name);
          v.type = p.type;
        }
        else if (SameTextAscii(p.type, "TObject") && i == 0) v = Make(Value::Sender, p.name);
        regs_[registers[i]] = v;
      }
    }
    // The lines must follow one another, each an instruction of a shape.
    std::uint64_t expected = h_.lines.front().address;
    for (std::size_t i = 0; i < h_.lines.size(); ++i) {
      const CodeLine& line = h_.lines[i];
      refused_at = line.address;
      // Only the jump back into a finally part may lie between two lines.
      if (const auto gap = unreached_.find(expected);
          line.address != expected && gap != unreached_.end() && expected + gap->second.length == line.address)
        expected = line.address;
      if (line.address != expected || i >= instructions_.size()) return std::nullopt;
      const Instruction& d = instructions_[i];
      if (d.code == Instruction::Other || d.length == 0) return std::nullopt;
      expected = line.address + d.length;
      index_.emplace(line.address, i);
    }
    // 32-bit: a third parameter goes on the stack, above the return
    // address; the shapes read it only as a TShiftState's bits.
    if (!is64_ && params_.size() == 3 && InRegister(params_[0]) && InRegister(params_[1]) && !params_[2].is_var &&
        !params_[2].is_const && SameTextAscii(params_[2].type, "TShiftState"))
      stack_param_ = Make(Value::ShiftParam, params_[2].name);
    std::vector<std::string> statements;
    if (!Block(0, h_.lines.size(), statements, true)) return std::nullopt;
    refused_at = 0;
    return statements;
  }

 private:
  struct Snapshot {
    std::array<Value, 16> regs;
    std::bitset<16> pending;
    std::vector<Value> stack;
    std::array<Value, 4> home;
    int frame = -1;
  };
  Snapshot Save() const { return {regs_, pending_, stack_, home_, frame_}; }
  void Restore(const Snapshot& s) {
    regs_ = s.regs;
    pending_ = s.pending;
    stack_ = s.stack;
    home_ = s.home;
    frame_ = s.frame;
  }
  // Where two paths join: what both hold; both must have used their
  // arguments and left the stack alike.
  bool Join(const Snapshot& other) {
    if (pending_.any() || other.pending.any() || stack_.size() != other.stack.size() || frame_ != other.frame) return false;
    for (std::size_t r = 0; r < regs_.size(); ++r)
      if (!Same(regs_[r], other.regs[r])) regs_[r] = Value();
    for (std::size_t i = 0; i < stack_.size(); ++i)
      if (!Same(stack_[i], other.stack[i])) stack_[i] = Value();
    for (std::size_t i = 0; i < home_.size(); ++i)
      if (!Same(home_[i], other.home[i])) home_[i] = Value();
    return true;
  }
  static bool Same(const Value& a, const Value& b) {
    return a.kind == b.kind && a.expr == b.expr && a.cls == b.cls && a.class_name == b.class_name && a.value == b.value &&
           a.width == b.width && a.negated == b.negated && a.type == b.type;
  }

  // The line index of a jump's target inside [from, to], or none.
  std::optional<std::size_t> Target(std::uint64_t address, std::size_t from, std::size_t to) const {
    if (to == h_.lines.size() && address == h_.lines.back().address + instructions_[to - 1].length) return to;
    const auto found = index_.find(address);
    if (found == index_.end() || found->second < from || found->second > to) return std::nullopt;
    return found->second;
  }

  // The statements of lines [from, to); the top level ends in the return.
  bool Block(std::size_t from, std::size_t to, std::vector<std::string>& out, bool top) {
    for (std::size_t i = from; i < to;) {
      refused_at = h_.lines[i].address;
      const Instruction& d = instructions_[i];
      if (d.code == Instruction::Ret) return top && i + 1 == h_.lines.size() && stack_.empty() && !pending_.any();
      if (d.code == Instruction::Test || d.code == Instruction::Cmp) {
        const auto next = If(i, to, out);
        if (!next) return false;
        i = *next;
        continue;
      }
      if (TryEntry(i, to)) {
        const auto next = StringTemporaries(i, to, out);
        if (!next) return false;
        i = *next;
        continue;
      }
      out_ = &out;
      if (!Step(h_.lines[i].address, d)) return false;
      ++i;
    }
    return !top;
  }

  bool Is(std::size_t i, Instruction::Code code) const { return i < instructions_.size() && instructions_[i].code == code; }
  bool IsReg(const Operand& o, int reg) const { return o.kind == Operand::Register && o.reg == reg; }

  // The compiler's frame around string temporaries, entered: xor eax,eax;
  // push ebp; push L1; push fs:[eax]; mov fs:[eax],esp.
  bool TryEntry(std::size_t i, std::size_t to) const {
    if (is64_ || fpc_ || i + 4 >= to) return false;
    const Instruction& x = instructions_[i];
    return x.code == Instruction::Xor && IsReg(x.dst, kEax) && IsReg(x.src, kEax) && x.dst.size == 4 &&
           Is(i + 1, Instruction::Push) && instructions_[i + 1].src.reg == kEbp && Is(i + 2, Instruction::PushImm) &&
           Is(i + 3, Instruction::FsPush) && Is(i + 4, Instruction::FsStoreEsp);
  }
  // ... and left: xor eax,eax; pop edx; pop ecx; pop ecx; mov fs:[eax],edx;
  // push L2.
  bool TryExit(std::size_t k) const {
    const Instruction& x = instructions_[k];
    return x.code == Instruction::Xor && IsReg(x.dst, kEax) && IsReg(x.src, kEax) && Is(k + 1, Instruction::Pop) &&
           instructions_[k + 1].dst.reg == kEdx && Is(k + 2, Instruction::Pop) && instructions_[k + 2].dst.reg == kEcx &&
           Is(k + 3, Instruction::Pop) && instructions_[k + 3].dst.reg == kEcx && Is(k + 4, Instruction::FsStoreEdx) &&
           Is(k + 5, Instruction::PushImm);
  }

  // Statements inside the compiler's frame for string temporaries: the
  // protected part is straight statements; the finally part (L3) only
  // clears slots that hold temporaries (lea eax,[ebp-n] (; mov edx,k);
  // call) and returns to L2; the handler L1 jumps to the runtime's finally
  // code and back to L3. Anything else in it is the developer's try/finally.
  std::optional<std::size_t> StringTemporaries(std::size_t i, std::size_t to, std::vector<std::string>& out) {
    if (pending_.any() || depth_ >= kMaxNesting) return std::nullopt;
    struct Deeper {
      int& depth;
      explicit Deeper(int& d) : depth(++d) {}
      ~Deeper() { --depth; }
    } deeper(depth_);
    const std::uint64_t l1 = instructions_[i + 2].src.imm;
    std::size_t e = i + 5;
    while (e + 5 < to && !TryExit(e)) ++e;
    if (e + 5 >= to) return std::nullopt;
    const std::uint64_t l2 = instructions_[e + 5].src.imm;
    const std::size_t before = stack_.size();
    for (int k = 0; k < 3; ++k) {
      stack_.push_back(Value());
      stack_.back().saved = true;
    }
    regs_[kEax] = Value();
    if (!Block(i + 5, e, out, false) || pending_.any() || stack_.size() != before + 3) return std::nullopt;
    stack_.resize(before);
    for (const int r : {kEax, kEcx, kEdx}) regs_[r] = Value();
    // The finally part.
    const std::size_t l3 = e + 6;
    std::size_t k = l3;
    bool cleared = false;
    while (k + 1 < to && Is(k, Instruction::Lea)) {
      const Instruction& lea = instructions_[k];
      if (!IsReg(lea.dst, kEax) || lea.src.reg != kEbp) return std::nullopt;
      Value* first = Slot(lea.src);
      if (!first) return std::nullopt;
      std::uint64_t count = 1;
      if (Is(k + 1, Instruction::Mov) && IsReg(instructions_[k + 1].dst, kEdx) &&
          instructions_[k + 1].src.kind == Operand::Immediate) {
        count = instructions_[k + 1].src.imm;
        ++k;
      }
      if (!Is(k + 1, Instruction::Call) || instructions_[k + 1].src.kind == Operand::Memory || count == 0 || count > 64)
        return std::nullopt;
      // Slots of higher addresses are those pushed earlier.
      const std::size_t index = static_cast<std::size_t>(first - stack_.data());
      if (index + 1 < count) return std::nullopt;
      for (std::uint64_t n = 0; n < count; ++n) {
        Value& slot = stack_[index - n];
        const bool temporary = slot.kind == Value::StringTemp || (slot.kind == Value::Immediate && slot.value == 0);
        if (!temporary || slot.saved) return std::nullopt;
        slot = Make(Value::Immediate, "", -1, "", 0, 4);
      }
      cleared = true;
      k += 2;
    }
    if (!cleared || !Is(k, Instruction::Ret) || k + 3 > to) return std::nullopt;
    ++k;
    if (h_.lines[k].address != l1 || !Is(k, Instruction::Jmp) || index_.count(instructions_[k].target)) return std::nullopt;
    // The jump back to L3: a line, or right after the jump unreached.
    const std::uint64_t after = h_.lines[k].address + instructions_[k].length;
    ++k;
    if (Is(k, Instruction::Jmp) && h_.lines[k].address == after) {
      if (instructions_[k].target != h_.lines[l3].address) return std::nullopt;
      ++k;
    } else {
      const auto back = unreached_.find(after);
      if (back == unreached_.end() || back->second.target != h_.lines[l3].address) return std::nullopt;
    }
    if (k >= to || h_.lines[k].address != l2) return std::nullopt;
    return k;
  }

  // if C then A [else B]: a test, a conditional jump forward over A (which
  // may end in a jump forward over B), each branch statements of its own.
  std::optional<std::size_t> If(std::size_t i, std::size_t to, std::vector<std::string>& out) {
    const Instruction& test = instructions_[i];
    if (i + 1 >= to || instructions_[i + 1].code != Instruction::Jcc) return std::nullopt;
    const Instruction& jump = instructions_[i + 1];
    std::string condition;
    if (test.code == Instruction::Test && test.dst.kind == Operand::Memory) {
      // A bit of the Shift parameter: je skips the branch when it is clear.
      // Its first seven names are the VCL's and the LCL's alike.
      static const char* const kShift[] = {"ssShift", "ssAlt", "ssCtrl", "ssLeft", "ssRight", "ssMiddle", "ssDouble"};
      const Value* v = StackParameter(test.dst);
      if (!v || v->kind != Value::ShiftParam) return std::nullopt;
      int bit = -1;
      for (int b = 0; b < 7; ++b)
        if (test.src.imm == (1u << b)) bit = b;
      if (bit < 0) return std::nullopt;
      const std::string in = std::string(kShift[bit]) + " in " + v->expr;
      condition = jump.if_equal ? in : "not (" + in + ")";
    } else if (test.code == Instruction::Test) {
      // A Boolean getter's result: je skips the branch when it is False.
      const Value& v = regs_[kEax];
      if (v.kind != Value::Ordinal || !pending_[kEax]) return std::nullopt;
      const ValueType t = TypeOf(v.value);
      if (t.kind != ValueType::Enumeration || t.names.size() != 2 || t.names[0] != "False") return std::nullopt;
      const bool positive = jump.if_equal != v.negated;
      condition = (positive ? "" : "not ") + v.expr;
      pending_[kEax] = false;
      regs_[kEax] = Value();
    } else {
      // A var parameter compared with a constant: jne skips the branch
      // when it differs.
      if (test.dst.reg < 0 || test.dst.disp != 0) return std::nullopt;
      const Value& v = regs_[test.dst.reg];
      if (v.kind != Value::VarParam || pending_[test.dst.reg]) return std::nullopt;
      const auto text = VarValue(v.type, test.src.imm, test.dst.size);
      if (!text) return std::nullopt;
      condition = v.expr + (jump.if_equal ? " <> " : " = ") + *text;
    }
    if (pending_.any()) return std::nullopt;
    const auto skip = Target(jump.target, i + 2, to);
    if (!skip || *skip <= i + 2) return std::nullopt;
    std::size_t then_end = *skip, join = *skip;
    bool has_else = false;
    if (const Instruction& last = instructions_[*skip - 1]; last.code == Instruction::Jmp) {
      const auto end = Target(last.target, *skip, to);
      if (!end || *end <= *skip) return std::nullopt;
      then_end = *skip - 1;
      join = *end;
      has_else = true;
    }
    // Nesting is bounded, so that no code, however hostile, runs the
    // recursion deep.
    if (depth_ >= kMaxNesting) return std::nullopt;
    struct Deeper {
      int& depth;
      explicit Deeper(int& d) : depth(++d) {}
      ~Deeper() { --depth; }
    } deeper(depth_);
    const Snapshot before = Save();
    std::vector<std::string> then_part, else_part;
    if (then_end <= i + 2 || !Block(i + 2, then_end, then_part, false) || then_part.empty()) return std::nullopt;
    const Snapshot after_then = Save();
    Restore(before);
    if (has_else && (!Block(*skip, join, else_part, false) || else_part.empty())) return std::nullopt;
    if (!Join(after_then)) return std::nullopt;
    out.push_back("if " + condition + " then");
    Branch(then_part, has_else, out);
    if (has_else) {
      out.push_back("else");
      Branch(else_part, false, out);
    }
    return join;
  }

  // A branch's statements, indented: one bare, several in begin ... end.
  static void Branch(const std::vector<std::string>& part, bool before_else, std::vector<std::string>& out) {
    if (part.size() == 1) {
      std::string line = part.front();
      if (before_else && !line.empty() && line.back() == ';') line.pop_back();
      out.push_back("  " + line);
      return;
    }
    out.push_back("begin");
    for (const std::string& line : part) out.push_back("  " + line);
    out.push_back(before_else ? "end" : "end;");
  }

  using Pending = std::bitset<16>;

  bool Step(std::uint64_t at, const Instruction& d) {
    switch (d.code) {
      case Instruction::Nop: return true;
      case Instruction::PushImm:
        // push 0: room for a string temporary, nil.
        if (d.src.imm != 0 || stack_.size() > 64) return false;
        stack_.push_back(Make(Value::Immediate, "", -1, "", 0, 4));
        return true;
      case Instruction::Push:
        if (pending_[d.src.reg] || stack_.size() > 64) return false;
        stack_.push_back(regs_[d.src.reg]);
        stack_.back().saved = true;
        return true;
      case Instruction::Pop:
        if (stack_.empty() || (frame_ >= 0 && static_cast<int>(stack_.size()) <= frame_ && d.dst.reg != kEbp)) return false;
        regs_[d.dst.reg] = stack_.back();
        regs_[d.dst.reg].saved = false;
        stack_.pop_back();
        pending_[d.dst.reg] = false;
        if (d.dst.reg == kEbp) frame_ = regs_[kEbp].kind == Value::Frame ? static_cast<int>(regs_[kEbp].value) : -1;
        return true;
      case Instruction::Leave:
        if (frame_ < 0 || static_cast<std::size_t>(frame_) > stack_.size()) return false;
        stack_.resize(static_cast<std::size_t>(frame_));
        if (stack_.empty()) return false;
        regs_[kEbp] = stack_.back();
        regs_[kEbp].saved = false;
        stack_.pop_back();
        frame_ = regs_[kEbp].kind == Value::Frame ? static_cast<int>(regs_[kEbp].value) : -1;
        return true;
      case Instruction::Add:
      case Instruction::Sub: {
        const std::int64_t delta = d.code == Instruction::Sub ? static_cast<std::int64_t>(d.src.imm) : -static_cast<std::int64_t>(d.src.imm);
        if (delta % p_ != 0 || delta > 256 || delta < -256 || d.dst.size != p_) return false;
        if (delta > 0) stack_.resize(stack_.size() + static_cast<std::size_t>(delta / p_));
        else if (static_cast<std::size_t>(-delta / p_) > stack_.size() ||
                 static_cast<int>(stack_.size()) + delta / p_ < frame_) return false;
        else stack_.resize(stack_.size() - static_cast<std::size_t>(-delta / p_));
        return true;
      }
      case Instruction::Lea: {
        if (d.dst.kind != Operand::Register || d.dst.size != p_) return false;
        if (d.dst.reg == kEsp && d.src.reg == kEsp) {
          // lea esp, [esp - n]: Free Pascal's room for locals.
          Instruction sub = d;
          sub.code = Instruction::Sub;
          sub.src = Make4(-d.src.disp);
          return Step(0, sub);
        }
        if (d.dst.reg == kEsp && d.src.reg == kEbp) {
          // lea rsp, [rbp + n]: Delphi's x64 epilogue.
          if (frame_ < 0 || d.src.disp < 0 || d.src.disp % p_ != 0 || d.src.disp / p_ > frame_) return false;
          const std::size_t size = static_cast<std::size_t>(frame_ - d.src.disp / p_);
          if (size > stack_.size()) return false;
          stack_.resize(size);
          return true;
        }
        // The address of a slot a getter writes its string into.
        if (d.src.reg == kEbp || d.src.reg == kEsp) {
          Operand slot_operand = d.src;
          slot_operand.size = p_;
          Value* slot = Slot(slot_operand);
          if (!slot || slot->saved || d.dst.reg == kEsp || d.dst.reg == kEbp) return false;
          Set(d.dst.reg, Make(Value::SlotRef, "", -1, "", static_cast<std::uint64_t>(slot - stack_.data())));
          return true;
        }
        // The address of a string constant (x64: lea rdx, [rip + s]).
        if (d.src.reg >= 0 || !Str(static_cast<std::uint64_t>(d.src.disp)) || d.dst.reg == kEsp || d.dst.reg == kEbp) return false;
        Set(d.dst.reg, Make(Value::String, "", -1, "", static_cast<std::uint64_t>(d.src.disp), p_));
        return true;
      }
      case Instruction::Xor: return Xor(d);
      case Instruction::Mov: return Mov(d);
      case Instruction::Call: return Call(at, d);
      default: return false;
    }
  }

  void Set(int reg, const Value& v) {
    regs_[reg] = v;
    pending_[reg] = Volatile(reg);
    fresh_[reg] = true;
  }

  bool Xor(const Instruction& d) {
    if (d.dst.kind != Operand::Register) return false;
    if (d.src.kind == Operand::Register && d.src.reg == d.dst.reg && d.dst.size == 4) {
      Set(d.dst.reg, Make(Value::Immediate, "", -1, "", 0, 4));
      return true;
    }
    // xor al, 1 after a Boolean getter: not.
    if (d.src.kind == Operand::Immediate && d.src.imm == 1 && d.dst.size == 1 && regs_[d.dst.reg].kind == Value::Ordinal &&
        pending_[d.dst.reg]) {
      Value& v = regs_[d.dst.reg];
      const ValueType t = TypeOf(v.value);
      if (t.kind != ValueType::Enumeration || t.name != "Boolean") return false;
      v.negated = !v.negated;
      return true;
    }
    return false;
  }

  // The 32-bit stack parameter, right above the return address.
  const Value* StackParameter(const Operand& mem) const {
    if (is64_ || mem.kind != Operand::Memory) return nullptr;
    std::int64_t rel = 0;
    if (mem.reg == kEsp) rel = mem.disp - static_cast<std::int64_t>(stack_.size()) * p_;
    else if (mem.reg == kEbp && frame_ >= 0) rel = mem.disp - static_cast<std::int64_t>(frame_) * p_;
    else return nullptr;
    return rel == 4 ? &stack_param_ : nullptr;
  }

  // A stack slot, by its place below the stack pointer the handler was
  // entered with: [ebp - 4k] is the k-th value pushed after the frame was
  // made; on x64 the four slots above the return address are the caller's
  // room for the register arguments.
  Value* Slot(const Operand& mem) {
    if (mem.kind != Operand::Memory || mem.size != p_ || mem.disp % p_ != 0) return nullptr;
    std::int64_t rel = 0;
    if (mem.reg == kEsp) rel = mem.disp - static_cast<std::int64_t>(stack_.size()) * p_;
    else if (mem.reg == kEbp && frame_ >= 0) rel = mem.disp - static_cast<std::int64_t>(frame_) * p_;
    else return nullptr;
    if (rel < 0) {
      const std::int64_t index = -rel / p_ - 1;
      // What was pushed before the frame is a saved register's, never a slot.
      if (static_cast<std::size_t>(index) >= stack_.size()) return nullptr;
      if (stack_[static_cast<std::size_t>(index)].saved && (frame_ < 0 || index < frame_)) return nullptr;
      return &stack_[static_cast<std::size_t>(index)];
    }
    if (is64_ && rel >= 8 && rel <= 32) return &home_[static_cast<std::size_t>((rel - 8) / 8)];
    return nullptr;
  }

  bool Mov(const Instruction& d) {
    const Operand& dst = d.dst;
    const Operand& src = d.src;
    if (dst.kind == Operand::Register) {
      if (dst.reg == kEsp) return false;
      if (src.kind == Operand::Immediate) {
        Set(dst.reg, Make(Value::Immediate, "", -1, "", src.imm, dst.size));
        if (dst.size == 4 && Str(src.imm)) regs_[dst.reg] = Make(Value::String, "", -1, "", src.imm, 4);
        return true;
      }
      if (dst.size != p_) return false;
      if (src.kind == Operand::Register) {
        if (dst.reg == kEbp && src.reg == kEsp) {
          regs_[kEbp] = Make(Value::Frame, "", -1, "", static_cast<std::uint64_t>(frame_));
          frame_ = static_cast<int>(stack_.size());
          return true;
        }
        if (src.reg == kEsp || src.reg == kEbp) {
          if (dst.reg == kEsp && src.reg == kEbp && frame_ >= 0 && static_cast<std::size_t>(frame_) <= stack_.size()) {
            stack_.resize(static_cast<std::size_t>(frame_));
            return true;
          }
          return false;
        }
        const Value v = regs_[src.reg];
        const bool was_pending = pending_[src.reg];
        // A value passed on must be of a kind that lives on in registers.
        if (v.kind == Value::Ordinal && !Volatile(dst.reg)) return false;
        Set(dst.reg, v);
        if (!Volatile(dst.reg)) pending_[dst.reg] = false;
        if (was_pending) pending_[src.reg] = false;
        return true;
      }
      // Loads from memory.
      if (src.reg < 0) {
        const auto found = facts_.form_variables.find(static_cast<std::uint64_t>(src.disp) & (is64_ ? ~0ull : 0xFFFFFFFFull));
        if (found == facts_.form_variables.end()) return false;
        const ProgramClass* c = info_.FindClass(found->second.class_name);
        if (!c) return false;
        Set(dst.reg, Make(Value::Object, found->second.name, static_cast<int>(c - info_.classes.data())));
        return true;
      }
      if (Value* slot = Slot(src)) {
        if (slot->kind == Value::Ordinal) return false;
        Set(dst.reg, *slot);
        regs_[dst.reg].saved = false;
        if (!Volatile(dst.reg) || slot->kind == Value::Unknown) pending_[dst.reg] = false;
        return true;
      }
      const Value base = regs_[src.reg];
      if ((base.kind != Value::Self && base.kind != Value::Object) || base.cls < 0) return false;
      pending_[src.reg] = false;
      if (src.disp == 0) {
        Set(dst.reg, Make(Value::Vmt, base.expr, base.cls, base.class_name));
        return true;
      }
      const PublishedField* f = Field(base.cls, static_cast<std::uint64_t>(src.disp));
      if (!f || src.disp < 0) return false;
      Value field = Make(Value::Object, Receiver(base) + f->name, -1, f->class_name);
      for (std::size_t i = 0; i < info_.classes.size(); ++i)
        if (f->class_vmt && info_.classes[i].vmt == f->class_vmt) field.cls = static_cast<int>(i);
      Set(dst.reg, field);
      return true;
    }
    if (dst.kind != Operand::Memory) return false;
    if (Value* slot = Slot(dst)) {
      if (src.kind != Operand::Register || pending_[src.reg] || regs_[src.reg].kind == Value::Ordinal) return false;
      *slot = regs_[src.reg];
      slot->saved = false;
      return true;
    }
    // A var parameter set to a constant.
    if (dst.reg < 0 || src.kind != Operand::Immediate || dst.disp != 0) return false;
    const Value& target = regs_[dst.reg];
    if (target.kind != Value::VarParam) return false;
    const std::optional<std::string> text = VarValue(target.type, src.imm, dst.size);
    if (!text) return false;
    pending_[dst.reg] = false;
    out_->push_back(target.expr + " := " + *text + ";");
    return true;
  }

  std::optional<std::string> VarValue(const std::string& type, std::uint64_t v, int size) const {
    if (SameTextAscii(type, "Boolean") && size == 1 && v <= 1) return v ? "True" : "False";
    if ((SameTextAscii(type, "Char") && !unicode_) || SameTextAscii(type, "AnsiChar"))
      if (size == 1) return CharText(static_cast<std::uint32_t>(v));
    if ((SameTextAscii(type, "Char") && unicode_) || SameTextAscii(type, "WideChar"))
      if (size == 2) return CharText(static_cast<std::uint32_t>(v));
    if (SameTextAscii(type, "Word") && size == 2) return std::to_string(v);
    if (SameTextAscii(type, "Integer") && size == 4) return std::to_string(static_cast<std::int32_t>(v));
    if (const auto* names = KnownEnumeration(type); names && size == 1 && v < names->size()) return (*names)[v];
    return std::nullopt;
  }

  std::string Receiver(const Value& v) const { return v.kind == Value::Self || v.expr.empty() ? "" : v.expr + "."; }

  const PublishedField* Field(int cls, std::uint64_t offset) const {
    for (std::size_t depth = 0; cls >= 0 && depth <= info_.classes.size(); ++depth) {
      const ProgramClass& c = info_.classes[static_cast<std::size_t>(cls)];
      for (const PublishedField& f : c.fields)
        if (f.offset == offset) return &f;
      cls = c.parent_index;
    }
    return nullptr;
  }

  std::optional<std::u16string> Str(std::uint64_t address) const {
    const auto found = strings_.find(address);
    if (found == strings_.end()) return std::nullopt;
    return found->second.text;
  }
  int StrElement(std::uint64_t address) const {
    const auto found = strings_.find(address);
    return found == strings_.end() ? 0 : found->second.element;
  }
  ValueType TypeOf(std::uint64_t type_info) const {
    const auto found = types_.find(type_info);
    return found == types_.end() ? ValueType() : found->second;
  }

  // The properties of the class chain whose accessor matches; all must be
  // one property, which is returned (the nearest class's).
  const PublishedProperty* Accessor(int cls, bool setter, const Matcher& matches) const {
    const PublishedProperty* found = nullptr;
    for (std::size_t depth = 0; cls >= 0 && depth <= info_.classes.size(); ++depth) {
      const ProgramClass& c = info_.classes[static_cast<std::size_t>(cls)];
      for (const PublishedProperty& p : c.properties) {
        if (p.is_event || !matches(p, setter ? p.setter : p.getter, setter, fpc_)) continue;
        if (found && !SameTextAscii(found->name, p.name)) return nullptr;
        if (!found) found = &p;
      }
      cls = c.parent_index;
    }
    return found;
  }

  std::optional<std::string> Rendered(const Value& v, const ValueType& t, std::uint64_t type_info) const {
    if (v.kind == Value::Ordinal) {
      if (v.value != type_info) return std::nullopt;
      return (v.negated ? "not " : "") + v.expr;
    }
    if (v.kind == Value::StringTemp) {
      const ValueType from = TypeOf(v.value);
      if (from.kind != t.kind || (t.kind != ValueType::AnsiString && t.kind != ValueType::UnicodeString)) return std::nullopt;
      return v.expr;
    }
    if (v.kind == Value::String) {
      const int element = StrElement(v.value);
      if ((t.kind == ValueType::AnsiString && element == 1) || (t.kind == ValueType::UnicodeString && element == 2))
        if (const auto text = Str(v.value)) return PascalString(*text);
      return std::nullopt;
    }
    if (v.kind != Value::Immediate) return std::nullopt;
    const std::uint64_t raw = v.value;
    switch (t.kind) {
      case ValueType::AnsiString: case ValueType::UnicodeString: case ValueType::WideString:
        if (raw == 0 && v.width == 4) return "''";
        return std::nullopt;
      case ValueType::Class:
        if (raw == 0 && v.width == 4) return "nil";
        return std::nullopt;
      default: break;
    }
    if (v.width < t.size) return std::nullopt;
    const std::uint64_t mask = t.size == 1 ? 0xFF : t.size == 2 ? 0xFFFF : 0xFFFFFFFF;
    const std::uint64_t bits = raw & mask;
    std::int64_t value = static_cast<std::int64_t>(bits);
    if (t.is_signed) {
      if (t.size == 1) value = static_cast<std::int8_t>(bits);
      else if (t.size == 2) value = static_cast<std::int16_t>(bits);
      else value = static_cast<std::int32_t>(bits);
    }
    if (value < t.min || value > t.max) return std::nullopt;
    switch (t.kind) {
      case ValueType::Enumeration:
        return t.names[static_cast<std::size_t>(value - t.min)];
      case ValueType::Integer:
        if (SameTextAscii(t.name, "TColor"))
          if (const char* name = ColourName(static_cast<std::uint32_t>(bits))) return std::string(name);
        return std::to_string(value);
      case ValueType::Char: case ValueType::WideChar:
        return CharText(static_cast<std::uint32_t>(bits));
      default: return std::nullopt;
    }
  }

  // Whether the receiver's class is or descends from the class of that
  // name, by the names of its chain (a runtime package's class ends it);
  // TForm descends from TCustomForm in the VCL and the LCL alike.
  bool ClassChainHas(const Value& receiver, const std::string& name) const {
    const auto is = [&](const std::string& c) {
      return SameTextAscii(c, name) || (SameTextAscii(name, "TCustomForm") && SameTextAscii(c, "TForm"));
    };
    if (receiver.cls < 0) return is(receiver.class_name);
    int cls = receiver.cls;
    for (std::size_t depth = 0; cls >= 0 && depth <= info_.classes.size(); ++depth) {
      const ProgramClass& c = info_.classes[static_cast<std::size_t>(cls)];
      if (is(c.name)) return true;
      if (c.parent_index < 0 && is(c.parent)) return true;
      cls = c.parent_index;
    }
    return false;
  }

  const CodeCall* CallAt(std::uint64_t at) const {
    for (const CodeCall& c : h_.calls)
      if (c.at == at) return &c;
    return nullptr;
  }

  // After a call: the registers it may change hold nothing known.
  void Clobber() {
    for (int r = 0; r < 16; ++r) {
      if (!Volatile(r)) continue;
      regs_[r] = Value();
      pending_[r] = false;
      fresh_[r] = false;
    }
  }

  bool Call(std::uint64_t at, const Instruction& d) {
    const Value receiver = regs_[a1_];
    const bool object = receiver.kind == Value::Self || receiver.kind == Value::Object;
    // A register set and used by no argument (x64: RAX, R9-R11; the VMT a
    // virtual call goes through excepted) is not accounted for.
    const int vmt_reg = d.src.kind == Operand::Memory ? d.src.reg : -1;
    for (int r = 0; r < 16; ++r)
      if (Volatile(r) && pending_[r] && r != a1_ && r != a2_ && r != a3_ && r != vmt_reg) return false;
    // Virtual accessors: call [vmt + d].
    if (d.src.kind == Operand::Memory && d.src.reg >= 0) {
      const Value vmt = regs_[d.src.reg];
      if (vmt.kind != Value::Vmt || d.src.disp < 0 || d.src.disp > 0x7FFF || !object || receiver.cls != vmt.cls ||
          receiver.expr != vmt.expr)
        return false;
      const std::int64_t slot = d.src.disp;
      const unsigned shift = static_cast<unsigned>(p_) * 8 - 8;
      const auto matches = [slot, shift](const PublishedProperty& p, std::uint64_t a, bool setter, bool fpc) {
        if (fpc) return ((p.procs >> (setter ? 2 : 0)) & 3) == 2 && static_cast<std::int64_t>(a) == slot;
        return (a >> shift) == 0xFE && static_cast<std::int16_t>(a & 0xFFFF) == slot;
      };
      pending_[d.src.reg] = false;
      return Accessors(receiver, matches);
    }
    std::string import;
    if (const CodeCall* call = CallAt(at); call && call->kind == "import") import = call->name;
    if (!import.empty()) return ImportCall(import, receiver, object);
    if (d.src.kind == Operand::Memory) return false;
    const std::uint64_t t = d.target;
    if (const auto m = methods_.find(t); m != methods_.end()) return MethodCall(m->second.first, *m->second.second, t, receiver);
    if (!object || receiver.cls < 0) return false;
    return Accessors(receiver, [t](const PublishedProperty& p, std::uint64_t a, bool setter, bool fpc) {
      return a == t && (!fpc || ((p.procs >> (setter ? 2 : 0)) & 3) == 1);
    });
  }

  // A setter or a getter of the receiver's class at that accessor.
  bool Accessors(const Value& receiver, const Matcher& matches) {
    if (receiver.cls < 0) return false;
    const PublishedProperty* setter = Accessor(receiver.cls, true, matches);
    const PublishedProperty* getter = Accessor(receiver.cls, false, matches);
    if ((setter != nullptr) == (getter != nullptr)) return false;
    const PublishedProperty& p = setter ? *setter : *getter;
    if (p.indexed || !p.type_info) return false;
    const ValueType type = TypeOf(p.type_info);
    if (type.kind == ValueType::Unsupported) return false;
    const std::string target = Receiver(receiver) + p.name;
    const bool string_kind = type.kind == ValueType::AnsiString || type.kind == ValueType::UnicodeString;
    if (getter && string_kind) {
      // A string's value, written into the slot whose address EDX holds.
      const Value& result = regs_[a2_];
      if (!pending_[a2_] || pending_[a3_] || result.kind != Value::SlotRef || result.value >= stack_.size()) return false;
      stack_[result.value] = Make(Value::StringTemp, target, -1, "", p.type_info);
      Clobber();
      return true;
    }
    if (getter) {
      // An ordinal's value, returned in EAX.
      if (pending_[a2_] || pending_[a3_] || (type.kind != ValueType::Enumeration && type.kind != ValueType::Integer &&
                                               type.kind != ValueType::Char && type.kind != ValueType::WideChar))
        return false;
      Clobber();
      Set(kEax, Make(Value::Ordinal, target, -1, "", p.type_info));
      return true;
    }
    if (!pending_[a2_] || pending_[a3_]) return false;
    const auto value = Rendered(regs_[a2_], type, p.type_info);
    if (!value) return false;
    out_->push_back(target + " := " + *value + ";");
    Clobber();
    return true;
  }

  bool MethodCall(int cls, const PublishedMethod& m, std::uint64_t address, const Value& receiver) {
    if (receiver.kind != Value::Self) return false;
    if (!InChain(cls_, cls)) return false;
    const bool ancestor = cls != cls_;
    if (pending_[a3_] && params_.size() < 2) return false;
    if (ancestor && method_ && SameTextAscii(m.name, method_->name)) {
      // inherited: the same parameters passed on.
      if (!has_signature_ || params_.size() > 2) return false;
      const int registers[] = {a2_, a3_};
      for (std::size_t i = 0; i < params_.size(); ++i) {
        const Value& v = regs_[registers[i]];
        if (v.kind != Value::Sender && v.kind != Value::VarParam) return false;
        if (v.expr != params_[i].name) return false;
      }
      if (params_.size() < 2 && pending_[a3_]) return false;
      if (params_.empty() && pending_[a2_]) return false;
      out_->push_back("inherited;");
      Clobber();
      return true;
    }
    const auto sig = facts_.event_parameters.find(address);
    if (sig == facts_.event_parameters.end()) return false;
    const auto parsed = ParseParameters(sig->second);
    if (!parsed) return false;
    const std::vector<Param>& params = *parsed;
    if (params.empty()) {
      if (pending_[a2_] || pending_[a3_]) return false;
      out_->push_back(m.name + ";");
      Clobber();
      return true;
    }
    if (params.size() != 1 || params[0].is_var || !SameTextAscii(params[0].type, "TObject")) return false;
    const Value& arg = regs_[a2_];
    if (!pending_[a2_] || pending_[a3_]) return false;
    std::string text;
    if (arg.kind == Value::Sender) text = arg.expr;
    else if (arg.kind == Value::Self) text = "Self";
    else if (arg.kind == Value::Object && !arg.expr.empty()) text = arg.expr;
    else return false;
    out_->push_back(m.name + "(" + text + ");");
    Clobber();
    return true;
  }

  bool InChain(int cls, int ancestor) const {
    for (std::size_t depth = 0; cls >= 0 && depth <= info_.classes.size(); ++depth) {
      if (cls == ancestor) return true;
      cls = info_.classes[static_cast<std::size_t>(cls)].parent_index;
    }
    return false;
  }

  bool ImportCall(std::string name, const Value& receiver, bool object) {
    if (name.rfind("Vcl.", 0) == 0) name.erase(0, 4);
    static const char* const kFormMethods[] = {"Close", "Show", "ShowModal", "Hide", "Release"};
    if (pending_[a2_] || pending_[a3_]) return false;
    for (const char* method : kFormMethods)
      if (name == std::string("Forms.TCustomForm.") + method) {
        if (!object || !ClassChainHas(receiver, "TCustomForm")) return false;
        out_->push_back(Receiver(receiver) + method + ";");
        Clobber();
        return true;
      }
    if (name == "Dialogs.ShowMessage" && receiver.kind == Value::String && pending_[a1_]) {
      const auto text = Str(receiver.value);
      if (!text || StrElement(receiver.value) != (unicode_ ? 2 : 1)) return false;
      out_->push_back("ShowMessage(" + PascalString(*text) + ");");
      Clobber();
      return true;
    }
    return false;
  }

  const ProgramTypeInfo& info_;
  const LiftFacts& facts_;
  const std::map<std::uint64_t, std::pair<int, const PublishedMethod*>>& methods_;
  const HandlerCode& h_;
  const std::vector<Instruction>& instructions_;
  const std::map<std::uint64_t, StringConstant>& strings_;
  const std::map<std::uint64_t, ValueType>& types_;
  const std::map<std::uint64_t, Instruction>& unreached_;
  const bool unicode_;  // Delphi 2009 and later: Char is WideChar, string constants UTF-16
  const bool fpc_ = info_.family == CompilerFamily::FreePascal;
  // The register convention: Self, then the arguments in EAX, EDX, ECX
  // (x64: RCX, RDX, R8); results in EAX/RAX.
  const bool is64_ = info_.is64;
  const int p_ = is64_ ? 8 : 4;
  const int a1_ = is64_ ? 1 : kEax, a2_ = kEdx, a3_ = is64_ ? 8 : kEcx;
  // The registers a call may change.
  bool Volatile(int r) const { return r <= kEdx || (is64_ && r >= 8 && r <= 11); }
  int cls_ = -1;
  const PublishedMethod* method_ = nullptr;
  std::vector<Param> params_;
  bool has_signature_ = false;
  std::array<Value, 16> regs_;
  std::array<Value, 4> home_;  // x64: the caller's room for the register arguments
  Value stack_param_;          // 32-bit: the parameter passed on the stack
  static constexpr int kMaxNesting = 16;
  int depth_ = 0;  // ifs and frames entered
  Pending pending_, fresh_;  // pending: an argument register set and not yet used
  std::vector<Value> stack_;
  int frame_ = -1;  // stack depth at mov ebp, esp
  std::vector<std::string>* out_ = nullptr;  // where the statements go
  std::map<std::uint64_t, std::size_t> index_;  // line index by address
};

}  // namespace lifting

using namespace lifting;

std::string PascalString(const std::u16string& text) {
  if (text.empty()) return "''";
  std::string out;
  bool quoted = false;
  for (const char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      if (!quoted) out += '\'';
      quoted = true;
      out += static_cast<char>(c);
      if (c == '\'') out += '\'';
    } else {
      if (quoted) out += '\'';
      quoted = false;
      out += "#" + std::to_string(static_cast<unsigned>(c));
    }
  }
  if (quoted) out += '\'';
  return out;
}

std::map<std::uint64_t, std::string> DeclaredParameters(const ProgramTypeInfo& info, const ProgramCode& code) {
  std::map<std::uint64_t, std::string> out;
  std::map<std::uint64_t, const ProgramClass*> owners;
  for (const ProgramClass& c : info.classes)
    for (const PublishedMethod& m : c.methods) {
      owners.emplace(m.address, &c);
      if (m.has_params) out.emplace(m.address, m.params);
    }
  for (const HandlerCode& h : code.handlers) {
    const auto owner = owners.find(h.address);
    if (owner == owners.end() || out.count(h.address)) continue;
    for (const std::string& event : h.events) {
      std::vector<std::string> parts;
      for (std::size_t at = 0; at <= event.size();) {
        const std::size_t dot = std::min(event.find('.', at), event.size());
        parts.push_back(event.substr(at, dot - at));
        at = dot + 1;
      }
      const ProgramClass* object = nullptr;
      if (parts.size() == 2) {
        object = owner->second;
      } else if (parts.size() == 3) {
        for (const ProgramClass* c = owner->second; c && !object;) {
          for (const PublishedField& f : c->fields)
            if (SameTextAscii(f.name, parts[1])) object = info.FindClass(f.class_name);
          c = c->parent_index >= 0 ? &info.classes[static_cast<std::size_t>(c->parent_index)] : nullptr;
          if (c == owner->second) break;
        }
      }
      if (!object) continue;
      const PublishedProperty* p = info.FindProperty(*object, parts.back());
      if (!p || !p->is_event || !p->result.empty()) continue;
      out.emplace(h.address, p->params);
      break;
    }
  }
  return out;
}

struct HandlerLifter::Prepared {
  std::vector<Instruction> instructions;  // one per line
  // A jump right after a jump, which the descent does not reach: Delphi's
  // jmp back into a finally part after the jump to the runtime's handler.
  std::map<std::uint64_t, Instruction> unreached;
  std::map<std::uint64_t, StringConstant> strings;  // by address
};

HandlerLifter::HandlerLifter(const LoadedProgram& program, const ProgramTypeInfo& info) : info_(info) {
  const ProgramMemory& memory = program.Memory();
  for (std::size_t i = 0; i < info.classes.size(); ++i) {
    for (const PublishedMethod& m : info.classes[i].methods) methods_.emplace(m.address, std::pair(static_cast<int>(i), &m));
    for (const PublishedProperty& p : info.classes[i].properties)
      if (p.type_info && !p.is_event && !types_.count(p.type_info))
        types_.emplace(p.type_info, ReadValueType(memory, p.type_info, info.family != CompilerFamily::Delphi));
  }
}

HandlerLifter::~HandlerLifter() = default;
HandlerLifter::HandlerLifter(HandlerLifter&&) noexcept = default;

void HandlerLifter::Prepare(const LoadedProgram& program, const HandlerCode& handler) {
  // Delphi's layouts and Free Pascal's 32-bit one; Free Pascal's x64 code
  // (its own string headers, Self in a slot below the frame) is not
  // written as statements.
  if (info_.family != CompilerFamily::Delphi && info_.family != CompilerFamily::FreePascal) return;
  if (info_.family == CompilerFamily::FreePascal && info_.is64) return;
  const ProgramMemory& memory = program.Memory();
  const Decoder decoder(memory, info_.is64);
  const bool unicode = IsUnicode(info_);
  Prepared prepared;
  for (const CodeLine& line : handler.lines) {
    prepared.instructions.push_back(decoder.Decode(line.address));
    const Instruction& d = prepared.instructions.back();
    if (d.code == Instruction::Jmp && d.length == 5) {
      const Instruction after = decoder.Decode(line.address + d.length);
      if (after.code == Instruction::Jmp) prepared.unreached.emplace(line.address + d.length, after);
    }
    if (d.code == Instruction::Other) break;  // no statements: nothing more is needed
    std::optional<std::uint64_t> constant;
    if (d.code == Instruction::Mov && d.src.kind == Operand::Immediate && d.src.size == 4) constant = d.src.imm;
    if (d.code == Instruction::Lea && d.src.kind == Operand::Memory && d.src.reg < 0) constant = static_cast<std::uint64_t>(d.src.disp);
    if (constant)
      if (auto text = ReadStringConstant(memory, *constant, unicode, info_.family == CompilerFamily::FreePascal))
        prepared.strings.emplace(*constant, std::move(*text));
  }
  prepared_.insert_or_assign(handler.address, std::move(prepared));
}

std::optional<std::vector<std::string>> HandlerLifter::Lift(const HandlerCode& handler, const LiftFacts& facts,
                                                            std::uint64_t* refused_at) const {
  if (refused_at) *refused_at = 0;
  const auto prepared = prepared_.find(handler.address);
  if (prepared == prepared_.end()) return std::nullopt;
  Lifting lifting(info_, facts, methods_, handler, prepared->second.instructions, prepared->second.strings, types_,
                  prepared->second.unreached);
  auto statements = lifting.Run();
  if (refused_at) *refused_at = statements ? 0 : lifting.refused_at;
  return statements;
}

}  // namespace formdig
