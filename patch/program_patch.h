// The writing-back commands' work: forms replaced in a program, the
// program's texts exported as a gettext template, a translation applied.
// Nothing is written unless the whole new program is; the program itself
// is never written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "form/text_to_form.h"

namespace formdig {

struct PatchReport {
  bool ok = false;
  std::vector<std::string> errors;    // why nothing was written
  std::vector<std::string> warnings;  // written all the same
  std::vector<std::string> notes;     // what was done
};

struct PatchRequest {
  std::string program;
  std::string output;
  std::vector<std::string> forms;  // text or binary form files
  bool add = false;                // forms the program does not have are added
  bool new_section = false;        // the tree goes into a new section even where it fits
  int code_page = 1252;            // of the texts' raw bytes and the program's byte strings
};

PatchReport PatchProgram(const PatchRequest& request);

// The texts of every form as a template; code_page reads the byte strings
// of an ANSI program.
PatchReport ExportStrings(const std::string& program, const std::string& pot, int code_page);

struct TranslateRequest {
  std::string program;
  std::string po;
  std::string output;
  std::optional<int> code_page;  // the target code page of an ANSI program
  int default_code_page = 1252;  // when the catalog names none
  bool new_section = false;
};

PatchReport TranslateProgram(const TranslateRequest& request);

}  // namespace formdig
