// One form resource to the lines of its text form.
#include <cstring>

#include "extract/delphi_resource.h"
#include "extract/output_names.h"
#include "form/form_to_text.h"
#include "platform/memory_stream.h"

namespace formdig {

namespace {

// The 16-bit resource header the converter expects in front of the data.
std::string ResourceHeader(const std::string& name, std::uint32_t size) {
  std::string header = "\xFF\x0A";
  header += '\0';
  header += name;
  header += '\0';
  header += "\x30\x10";
  for (int i = 0; i < 4; ++i) header += static_cast<char>((size >> (8 * i)) & 0xFF);
  return header;
}

// Whether "TPF0" occurs before the data's first NUL byte.
bool HasSignature(std::span<const std::uint8_t> data) {
  if (data.empty()) return false;  // an empty span may carry no pointer at all
  const auto* begin = reinterpret_cast<const char*>(data.data());
  const std::size_t length = strnlen(begin, data.size());
  return std::string_view(begin, length).find("TPF0") != std::string_view::npos;
}

}  // namespace

bool TDelphiResource::GetResourceFormFile(TStringList& lines, const std::string& name) {
  const auto data = FindResourceData(FModule, RT_RCDATA, name);
  if (!data) return true;
  return ConvertFormData(lines, name, *data);
}

bool TDelphiResource::ConvertFormData(TStringList& lines, const std::string& name,
                                      std::span<const std::uint8_t> data) {
  if (!HasSignature(data)) return true;
  FLazarusForm = FFormTextStyle == TextStyle::Lazarus || (FFormTextStyle == TextStyle::Auto && IsLazarusForm(data));
  const std::size_t size = data.size();
  TMemoryStream input, output;
  input.SetSize(size);
  output.SetSize(2 * size);
  input.Write(ResourceHeader(name, static_cast<std::uint32_t>(size)));
  input.Write(data);
  input.SetPosition(0);

  bool result = true;
  try {
    ObjectResourceToText(input, output, TextOptions());
  } catch (const Exception& e) {
    FErrors.Add(FormatErrorText(&e, " in GetResourceFormFile(" + name + ")"));
    result = false;
  }
  output.SetPosition(0);
  lines.SetText(output.View());
  // Keep the lines up to the root's closing "end"; without one, none.
  lines.Truncate(lines.IndexOf("end") + 1);
  SaveFormFiles(lines, name);
  if (FProject) FProject->AddForm(name, data, FLazarusForm, FSaveDir, UnitFileStem(name), lines);
  return result;
}

}  // namespace formdig
