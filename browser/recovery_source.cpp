/*
 * Turns a path into a source of forms: Open detects the kind and gathers the facts and form names,
 * and ReadForm then unpacks one form by its index. The streams of form files are copied into
 * file_streams_, in step with names_, while a program's forms are looked up by name at each
 * reading. ReadSymbols is a separate step that adds type information and handler code. A damaged
 * form is still returned, with its error noted in it.
 */
#include "browser/recovery_source.h"

#include <fstream>
#include <iterator>

#include "extract/delphi_resource.h"
#include "extract/float_style.h"
#include "extract/input_file.h"
#include "form/form_inheritance.h"
#include "form/form_to_text.h"
#include "form/text_to_form.h"
#include "load/data_module.h"
#include "platform/exceptions.h"

namespace formdig {

namespace {

std::string ErrorText(const Exception& e) { return std::string("[") + e.ClassName() + "] " + e.Message(); }

bool StartsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

std::unique_ptr<RecoverySource> RecoverySource::Open(const std::string& path, int code_page, std::string& error) {
  std::unique_ptr<RecoverySource> source(new RecoverySource);
  source->code_page_ = code_page;
  source->facts_.path = path;
  const InputKind kind = DetectInputKind(path);
  if (kind == InputKind::BinaryForm || kind == InputKind::RawStream) {
    auto file = ReadFormFile(path);
    if (!file) {
      error = file.error().text;
      return nullptr;
    }
    source->facts_.kind = kind == InputKind::BinaryForm ? "binary-dfm" : "raw-stream";
    for (const FormEntry& entry : file->entries) {
      source->names_.push_back(entry.name);
      // Copied, because file ends with this block; names_ and file_streams_ must grow together, as
      // ReadForm uses one index for both.
      source->file_streams_.emplace_back(entry.data.begin(), entry.data.end());
    }
    // There is no program to judge the float style by, hence the nullptr.
    source->float_style_ = ChooseFloatStyle(FloatStyleChoice::Auto, nullptr);
    return source;
  }
  if (kind == InputKind::Unknown) {  // a text form, or nothing formdig reads
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "cannot be read";
      return nullptr;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
      const std::string resource = ObjectTextToResource(text, {code_page});
      // Skips the three bytes of the header's type; the name that follows ends at a NUL.
      source->names_.push_back(std::string(resource.c_str() + 3));
      source->file_streams_.push_back(ObjectTextToBinary(text, {code_page}));
    } catch (const Exception& e) {
      error = "is no program and no form file that formdig reads: " + ErrorText(e);
      return nullptr;
    }
    source->facts_.kind = "text";
    source->float_style_ = ChooseFloatStyle(FloatStyleChoice::Auto, nullptr);
    return source;
  }
  auto program = LoadedProgram::Open(path);
  if (!program) {
    error = program.error().text;
    return nullptr;
  }
  source->program_ = *program;
  const LoadedProgram& loaded = **program;
  ProgramFacts& facts = source->facts_;
  facts.kind = loaded.Kind();
  // Whatever is neither PE nor ELF counts as macOS.
  facts.system = loaded.Container() == ProgramContainer::Pe    ? ProgramSystem::Windows
                 : loaded.Container() == ProgramContainer::Elf ? ProgramSystem::Linux
                                                               : ProgramSystem::MacOs;
  facts.is64 = loaded.Is64();
  facts.library = loaded.IsLibrary();
  facts.packer = loaded.Packing().packer;
  facts.unpacked = loaded.Packing().unpacked;
  facts.emulated = loaded.Packing().emulated;
  facts.packing_note = loaded.PackingNote();
  TDelphiResource extractor;
  extractor.FFileName = path;
  extractor.SetProgram(source->program_);
  // When the resources cannot be opened names_ stays empty and Open still succeeds: a program
  // without forms is not an error.
  if (extractor.OpenResource()) {
    extractor.GetResourceNames();
    source->names_ = extractor.FResourceNames.Lines();
    extractor.CloseResource();
  }
  source->float_style_ = ChooseFloatStyle(FloatStyleChoice::Auto, &loaded);
  return source;
}

std::shared_ptr<const RecoveredForm> RecoverySource::ReadForm(std::size_t index) const {
  auto form = std::make_shared<RecoveredForm>();
  // at() throws on an index out of range, which also guards the unchecked file_streams_[index]
  // below.
  form->resource = names_.at(index);
  if (program_) {
    const auto data = program_->FindResource(RT_RCDATA, form->resource);
    // A resource that is not found leaves the stream empty.
    if (data) form->stream.assign(data->begin(), data->end());
  } else {
    form->stream.assign(file_streams_[index].begin(), file_streams_[index].end());
  }
  form->size = form->stream.size();
  form->lazarus = IsLazarusForm(form->stream);
  const FormTextOptions options{code_page_, float_style_.value_or(FloatStyle::Classic), TextStyle::Auto, false};
  try {
    ObjectBinaryToText(form->stream, form->text, options);
  } catch (const Exception& e) {
    // The error is noted and the reading goes on.
    form->error = ErrorText(e);
  }
  if (facts_.system == ProgramSystem::Linux || facts_.system == ProgramSystem::MacOs) form->text = WithLfLineEnds(form->text);
  try {
    // Tried apart from the text, so a stream that yields no model keeps its text, and a failure in
    // UserTexts keeps the model already read.
    form->model = ReadFormModel(form->stream);
    form->texts = UserTexts(form->stream, code_page_);
  } catch (const Exception&) {
    // The text says how far the stream reads.
  }
  return form;
}

void RecoverySource::ReadSymbols() {
  if (!program_) return;
  info_ = ReadTypeInfo(*program_);
  // Handler code is read with the help of the classes, so without any it is skipped.
  if (!info_.classes.empty()) code_ = ReadHandlerCode(*program_, info_);
}

FormObject WithAncestors(const FormObject& form, const std::vector<const FormObject*>& candidates) {
  FormObject root = form;
  // At most eight ancestors are merged, which also ends a circle of forms inheriting from each
  // other.
  for (int generation = 0; generation < 8 && root.inherited; ++generation) {
    const FormObject* ancestor = FindAncestor(root, candidates);
    if (!ancestor) break;
    root = MergeInherited(*ancestor, root);
  }
  return root;
}

}  // namespace formdig
