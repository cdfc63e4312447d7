/*
 * Opens a path by its detected kind and sets up the builder from which the window then reads the
 * recovered forms. The entries of a binary form file and the packed stream of a text form are
 * first stored in the opening, because the builder gets views of those bytes; a program is handed
 * over directly. WithAncestors works on forms already read and merges in what they inherit.
 */
#include "browser/recovery_opening.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "form/form_inheritance.h"
#include "form/text_to_form.h"
#include "platform/exceptions.h"

namespace formdig {

std::unique_ptr<RecoveryOpening> RecoveryOpening::Open(const std::string& path, const RecoveryOptions& options,
                                                       Failure& error) {
  std::unique_ptr<RecoveryOpening> opening(new RecoveryOpening);
  const InputKind kind = DetectInputKind(path);
  if (kind == InputKind::BinaryForm || kind == InputKind::RawStream) {
    auto file = ReadFormFile(path);
    if (!file) {
      error = file.error();
      return nullptr;
    }
    opening->file_ = std::move(*file);
    opening->builder_ = std::make_unique<RecoveryBuilder>(path, opening->file_->entries, options);
    return opening;
  }
  if (kind == InputKind::Unknown) {  // a text form, or nothing formdig reads
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = Failure(errno, "");
      return nullptr;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string name;
    try {
      const std::string resource = ObjectTextToResource(text, {options.code_page});
      // The name ends at a NUL, where the conversion from c_str() stops.
      name = resource.c_str() + 3;  // after the header's type
      opening->text_stream_ = ObjectTextToBinary(text, {options.code_page});
    } catch (const Exception& e) {
      error = Failure(ENOEXEC, std::string("[") + e.ClassName() + "] " + e.Message(), FailureKind::NotAProgram);
      return nullptr;
    }
    // Points into text_stream_, which must not change once the builder exists.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(opening->text_stream_.data());
    opening->builder_ = std::make_unique<RecoveryBuilder>(
        path, std::vector<FormEntry>{{name, {bytes, opening->text_stream_.size()}}}, options);
    return opening;
  }
  auto program = LoadedProgram::Open(path);
  if (!program) {
    error = program.error();
    if (error.kind == FailureKind::NotAProgram) error.text.clear();  // the window says it
    return nullptr;
  }
  opening->builder_ = std::make_unique<RecoveryBuilder>(*program, path, options);
  return opening;
}

FormObject WithAncestors(const FormObject& form, const std::vector<const FormObject*>& candidates) {
  FormObject root = form;
  // Ends when nothing more is inherited or no ancestor is among the candidates, returning what was
  // merged so far. The limit of 8 stops forms that name each other as ancestors from looping
  // forever.
  for (int generation = 0; generation < 8 && root.inherited; ++generation) {
    const FormObject* ancestor = FindAncestor(root, candidates);
    if (!ancestor) break;
    root = MergeInherited(*ancestor, root);
  }
  return root;
}

std::string FormErrorText(const FormError& error) { return "[" + error.class_name + "] " + error.message; }

}  // namespace formdig
