// A program, a binary form file or a text form opened for the window: the
// builder of its recovered model, which reads it form by form, and the
// bytes its forms are read from, kept alive as long as it is.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "extract/input_file.h"
#include "recovery/recovery_builder.h"

namespace formdig {

class RecoveryOpening {
 public:
  // nullptr, with the reason in error, when path cannot be read at all:
  // its kind, and the detail the window adds (for NotAProgram, why it does
  // not read as a text form either).
  static std::unique_ptr<RecoveryOpening> Open(const std::string& path, const RecoveryOptions& options,
                                               Failure& error);
  RecoveryBuilder& Builder() { return *builder_; }

 private:
  RecoveryOpening() = default;
  std::optional<FormFile> file_;
  std::string text_stream_;  // a text form, packed
  std::unique_ptr<RecoveryBuilder> builder_;
};

// The form with the ancestors it inherits from merged in, nearest last:
// the form as the designer shows it.
FormObject WithAncestors(const FormObject& form, const std::vector<const FormObject*>& candidates);

// "[EReadError] Stream read error": a damaged form's error as the command line shows it.
std::string FormErrorText(const FormError& error);

}  // namespace formdig
