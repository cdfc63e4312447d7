#include "unpack/packer_signatures.h"

#include <cstring>
#include <string_view>

#include "image/pe_image.h"
#include "platform/ascii.h"

namespace formdig {

namespace {

struct Signature {
  Packer packer;
  std::initializer_list<const char*> sections;  // any of these names
  // The patterns are built with explicit lengths because several contain zero bytes, which would
  // otherwise end them early.
  std::string_view entry;                       // the loader's first bytes; '?' bytes are wildcards
};

// '\x3F' ('?') stands for any byte: immediates and offsets differ per file.
const Signature kSignatures[] = {
    {Packer::ASPack, {".aspack", ".adata", ".aspcat"},
     std::string_view("\x60\xE8\x03\x00\x00\x00\xE9\xEB\x04\x5D\x45\x55\xC3\xE8\x01\x00\x00\x00", 18)},
    {Packer::NsPack, {".nsp0", ".nsp1", ".nsp2", "nsp0", "nsp1", "nsp2"},
     std::string_view("\x9C\x60\xE8\x00\x00\x00\x00\x5D\x83\xED\x07\x8D", 12)},
    {Packer::PECompact, {"PEC2", "PEC2TO", "PECompact2", "PEC2MO"},
     std::string_view("\xB8????\x50\x64\xFF\x35\x00\x00\x00\x00\x64\x89\x25\x00\x00\x00\x00", 18)},
    {Packer::Mpress, {".MPRESS1", ".MPRESS2"}, std::string_view("\x60\xE8\x00\x00\x00\x00\x58\x05", 8)},
    {Packer::Petite, {".petite"}, std::string_view("\xB8????\x66\x9C\x60\x50", 10)},
    {Packer::Fsg, {}, std::string_view("\x87\x25????\x61\x94\x55\xA4\xB6\x80", 12)},
    {Packer::Mew, {"MEW"}, {}},
    {Packer::Upack, {".Upack", ".ByDwing"}, {}},
    {Packer::Kkrunchy, {"kkrunchy"}, {}},
    {Packer::Themida, {".themida", ".winlice"}, {}},
    {Packer::VMProtect, {".vmp0", ".vmp1", ".vmp2"}, {}},
    {Packer::Enigma, {".enigma1", ".enigma2"}, {}},
};

bool EntryMatches(const PeImage& image, std::string_view pattern) {
  // A signature without entry bytes, such as MEW, would otherwise match whatever image it is tried
  // on.
  if (pattern.empty()) return false;
  const auto at = image.RvaToOffset(image.EntryPoint(), static_cast<std::uint32_t>(pattern.size()));
  if (!at) return false;
  const auto code = *image.FileBytes().Bytes(*at, pattern.size());
  // The cast matters where char is signed: 0xE8 would compare as a negative number and not equal
  // the file's byte.
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] != '?' && static_cast<std::uint8_t>(pattern[i]) != code[i]) return false;
  return true;
}

}  // namespace

const char* PackerName(Packer packer) {
  switch (packer) {
    case Packer::None: return "";
    case Packer::Upx: return "UPX";
    case Packer::ASPack: return "ASPack";
    case Packer::NsPack: return "NsPack";
    case Packer::PECompact: return "PECompact";
    case Packer::Mpress: return "MPRESS";
    case Packer::Petite: return "Petite";
    case Packer::Fsg: return "FSG";
    case Packer::Mew: return "MEW";
    case Packer::Upack: return "Upack";
    case Packer::Kkrunchy: return "kkrunchy";
    case Packer::Themida: return "Themida";
    case Packer::VMProtect: return "VMProtect";
    case Packer::Enigma: return "Enigma";
  }
  return "";
}

bool IsProtector(Packer packer) {
  return packer == Packer::Themida || packer == Packer::VMProtect || packer == Packer::Enigma;
}

Packer OtherPacker(const PeImage& image) {
  for (const Signature& signature : kSignatures) {
    for (const auto& section : image.Sections())
      for (const char* name : signature.sections)
        if (SameTextAscii(section.name, name)) return signature.packer;
    if (EntryMatches(image, signature.entry)) return signature.packer;
  }
  return Packer::None;
}

}  // namespace formdig
