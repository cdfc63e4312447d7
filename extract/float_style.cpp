#include "extract/float_style.h"

#include "platform/string_list.h"

namespace formdig {

namespace {
// Old linkers wrote this constant instead of the link time.
constexpr std::uint32_t kOldLinkerTimeStamp = 0x2A425E19;
}  // namespace

FloatStyle ChooseFloatStyle(FloatStyleChoice choice, const LoadedProgram* image) {
  if (choice == FloatStyleChoice::Classic) return FloatStyle::Classic;
  if (choice == FloatStyleChoice::Modern) return FloatStyle::Modern;
  if (!image) return FloatStyle::Classic;
  // Outside Windows: Free Pascal's table (the Lazarus IDE writes floats
  // short), or Delphi's FireMonkey records, written by a modern IDE.
  if (const NonWindowsProgram* other = image->NonWindows())
    return other->resources_from.rfind("Delphi", 0) == 0 ? FloatStyle::Modern : FloatStyle::Classic;
  // Free Pascal's linker leaves a .CRT section; the Lazarus IDE writes
  // floats short, as the classic style does, never padded to 18 decimals.
  for (const auto& section : image->File().Sections())
    if (section.name == ".CRT") return FloatStyle::Classic;
  if (image->TimeDateStamp() != kOldLinkerTimeStamp) return FloatStyle::Modern;
  TStringList names;
  for (auto& name : image->ResourceNames(RT_RCDATA)) names.Add(std::move(name));
  return names.IndexOf("PLATFORMTARGETS") >= 0 ? FloatStyle::Modern : FloatStyle::Classic;
}

}  // namespace formdig
