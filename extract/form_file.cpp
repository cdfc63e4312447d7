// One form resource to the lines of its text form.
#include <cstdint>
#include <cstring>

#include "extract/clean_lines.h"
#include "extract/delphi_resource.h"
#include "extract/input_file.h"
#include "extract/output_names.h"
#include "extract/unit_skeleton.h"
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

}  // namespace

// The steps of ConvertFormData without the buffers and the line list's
// splitting and joining, for texts where those change nothing: a
// conversion that raises, or a text whose lines a lone CR, LF or NUL would
// split differently, takes the full path.
bool TDelphiResource::ConvertCleanForm(FormWork& work, TStringList* lines, const std::string& name,
                                       std::span<const std::uint8_t> data) {
  work.text.clear();
  try {
    ObjectBinaryToText(data, work.text, TextOptions());
  } catch (const Exception&) {
    return false;
  }
  return SaveCleanText(work, lines, name, data);
}

bool TDelphiResource::SaveCleanText(FormWork& work, TStringList* lines, const std::string& name,
                                    std::span<const std::uint8_t> data) {
  const std::string& text = work.text;
  std::vector<std::string_view>& views = work.views;
  std::size_t end = 0;
  if (name.find('\0') != std::string::npos || !CutCleanLines(text, views, end)) return false;
  if (lines) {
    lines->Clear();
    for (const std::string_view line : views) lines->Add(std::string(line));
  }
  SaveForm(work, std::string_view(text).substr(0, end), views, name);
  if (FObserver && lines) FObserver->FormSaved(name, data, work.lazarus, FFolder, FormUnitStem(name), *lines);
  return true;
}

bool TDelphiResource::GetResourceFormFile(TStringList& lines, const std::string& name) {
  const auto data = FindResourceData(FModule, RT_RCDATA, name);
  if (!data) return true;
  return ConvertFormData(lines, name, *data);
}

bool TDelphiResource::ConvertFormData(TStringList& lines, const std::string& name,
                                      std::span<const std::uint8_t> data) {
  return WorkOnForm(&lines, name, data);
}

bool TDelphiResource::WorkOnForm(TStringList* lines, const std::string& name, std::span<const std::uint8_t> data) {
  FWork.Reset();
  bool result;
  try {
    result = ProcessForm(FWork, lines, name, data);
  } catch (...) {
    MergeForm(FWork);
    throw;
  }
  MergeForm(FWork);
  return result;
}

bool TDelphiResource::ProcessForm(FormWork& work, TStringList* lines, const std::string& name,
                                  std::span<const std::uint8_t> data) {
  if (!HasSignature(data)) return true;
  work.lazarus = FFormTextStyle == TextStyle::Lazarus || (FFormTextStyle == TextStyle::Auto && IsLazarusForm(data));
  if (ConvertCleanForm(work, lines, name, data)) return true;
  return ConvertThroughBuffers(work, lines, name, data);
}

void TDelphiResource::MergeForm(const FormWork& work) {
  for (const std::string& error : work.errors) FErrors.Add(error);
  for (const std::string& file : work.files) FSavedFiles.Add(file);
  if (work.saved) FSaveDir = FFolder;
}

bool TDelphiResource::ConvertThroughBuffers(FormWork& work, TStringList* given, const std::string& name,
                                            std::span<const std::uint8_t> data) {
  TStringList own;
  TStringList& lines = given ? *given : own;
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
    work.errors.push_back(FormatErrorText(&e, " in GetResourceFormFile(" + name + ")"));
    result = false;
  }
  output.SetPosition(0);
  lines.SetText(output.View());
  // Keep the lines up to the root's closing "end"; without one, none.
  lines.Truncate(lines.IndexOf("end") + 1);
  SaveForm(work, lines.Text(), LineViews(lines), name);
  if (FObserver) FObserver->FormSaved(name, data, work.lazarus, FFolder, FormUnitStem(name), lines);
  return result;
}

}  // namespace formdig
