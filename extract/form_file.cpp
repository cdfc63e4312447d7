// One form resource to the lines of its text form.
#include <algorithm>
#include <cstring>

#include "extract/delphi_resource.h"
#include "extract/input_file.h"
#include "extract/output_names.h"
#include "form/form_to_text.h"
#include "platform/ascii.h"
#include "platform/memory_stream.h"

namespace formdig {

namespace {

// Whether "TPF0" occurs before the data's first NUL byte.
bool HasSignature(std::span<const std::uint8_t> data) {
  if (data.empty()) return false;  // an empty span may carry no pointer at all
  const auto* begin = reinterpret_cast<const char*>(data.data());
  const std::size_t length = strnlen(begin, data.size());
  return std::string_view(begin, length).find("TPF0") != std::string_view::npos;
}

// No NUL, and as many CRs as LFs: with every LF found behind a CR as the
// lines are cut, no lone CR or LF is left, and splitting such a text into
// the line list and joining it again gives the text back.
bool MaySplitCleanly(std::string_view text) {
  return text.find('\0') == std::string_view::npos &&
         std::count(text.begin(), text.end(), '\r') == std::count(text.begin(), text.end(), '\n');
}

}  // namespace

// The steps of ConvertFormData without the buffers and the line list's
// splitting and joining, for texts where those change nothing: a
// conversion that raises, or a text whose lines a lone CR, LF or NUL would
// split differently, takes the full path.
bool TDelphiResource::ConvertCleanForm(TStringList& lines, const std::string& name,
                                       std::span<const std::uint8_t> data) {
  FFormText.clear();
  try {
    ObjectBinaryToText(data, FFormText, TextOptions());
  } catch (const Exception&) {
    return false;
  }
  return SaveCleanText(lines, name, data, FFormText);
}

bool TDelphiResource::SaveCleanText(TStringList& lines, const std::string& name, std::span<const std::uint8_t> data,
                                    const std::string& text) {
  if (name.find('\0') != std::string::npos || !MaySplitCleanly(text)) return false;
  // The lines up to the first that reads "end", ignoring case.
  std::vector<std::string_view> views;
  std::size_t end = 0;
  bool found = false;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos || lf == start || text[lf - 1] != '\r') return false;
    const std::string_view line(text.data() + start, lf - 1 - start);
    if (!found) {
      views.push_back(line);
      end = lf + 1;
      found = line.size() == 3 && SameTextAscii(line, "end");
    }
    start = lf + 1;
  }
  if (!found) {
    views.clear();
    end = 0;
  }
  lines.Clear();
  for (const std::string_view line : views) lines.Add(std::string(line));
  SaveForm(std::string_view(text).substr(0, end), views, name);
  if (FObserver) FObserver->FormSaved(name, data, FLazarusForm, FSaveDir, FormUnitStem(name), lines);
  return true;
}

bool TDelphiResource::GetResourceFormFile(TStringList& lines, const std::string& name) {
  const auto data = FindResourceData(FModule, RT_RCDATA, name);
  if (!data) return true;
  return ConvertFormData(lines, name, *data);
}

bool TDelphiResource::ConvertFormData(TStringList& lines, const std::string& name,
                                      std::span<const std::uint8_t> data) {
  if (!HasSignature(data)) return true;
  FLazarusForm = FFormTextStyle == TextStyle::Lazarus || (FFormTextStyle == TextStyle::Auto && IsLazarusForm(data));
  if (ConvertCleanForm(lines, name, data)) return true;
  return ConvertThroughBuffers(lines, name, data);
}

bool TDelphiResource::SaveConvertedForm(TStringList& lines, const std::string& name, const std::string* text) {
  const auto data = FindResourceData(FModule, RT_RCDATA, name);
  if (!data || !HasSignature(*data)) return true;
  FLazarusForm = FFormTextStyle == TextStyle::Lazarus || (FFormTextStyle == TextStyle::Auto && IsLazarusForm(*data));
  if (text && SaveCleanText(lines, name, *data, *text)) return true;
  return ConvertThroughBuffers(lines, name, *data);
}

bool TDelphiResource::ConvertThroughBuffers(TStringList& lines, const std::string& name,
                                            std::span<const std::uint8_t> data) {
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
  if (FObserver) FObserver->FormSaved(name, data, FLazarusForm, FSaveDir, FormUnitStem(name), lines);
  return result;
}

}  // namespace formdig
