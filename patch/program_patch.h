// The writing-back commands' work: forms replaced in a program, the
// program's texts exported as a gettext template, a translation applied.
// Nothing is written unless the whole new program is; the program itself
// is never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extract/float_style.h"
#include "form/form_to_text.h"
#include "form/text_to_form.h"
#include "platform/expected.h"
#include "patch/image_patcher.h"

namespace formdig {

// What became of one form: for a form given as text, how many of its
// values kept the program's bytes and which were packed anew.
struct PatchedForm {
  std::string name;    // the resource
  bool added = false;  // else replaced
  bool from_text = false;
  std::size_t kept = 0;
  std::vector<std::string> packed;  // places of the values packed anew ("Form1.Button1.Caption")
  bool same_bytes = false;          // the program's form, byte for byte
};

// What stopped a writing-back command, or what it did all the same; the
// fields a kind does not use stay empty.
enum class PatchProblemKind {
  // errors: nothing was written
  OutputIsProgram,     // the output names the program itself
  NotPe,               // detail: the program's kind ("elf64", ...)
  Packed,              // detail: the packer
  ResourceTree,        // detail: why the resource directory does not read
  RebuildHeaders,       // detail: why the headers or section table do not read
  NoResourceDirectory, // its headers leave no room for a resource directory
  NoRoomForSection,    // its headers leave no room for one more section
  WriteFailed,         // number: the errno value of why the output could not be written; detail: the exception's text
  FormTooLarge,        // a form file larger than a form text can be
  FormUnreadable,      // detail: the exception ("[EParserError] ..."); form: for a form of the program
  UnknownProperty,     // form, object, class_name, property
  NoSuchForm,          // form: the program has none of that name
  NoWideText,          // object: the value's place, text, detail: the compiler (its reader takes no wide text)
  UnknownValueType,    // object: the value's place, number: the value type, detail: the compiler
  CatalogUnreadable,   // detail: libgettextpo's own words
  CatalogTooLarge,     // number: the largest size read, in MiB
  CatalogWriteFailed,  // detail
  CodePageNoNumber,    // the catalog's X-Formdig-Codepage
  CodePageLacks,       // context, number: the code page
  // warnings: written all the same
  SignatureDropped,    // the output's Authenticode signature
  OverlayMoved,        // number: the bytes the data after the image moved by
  TextsLeftOut,        // form, detail: the exception
  NoFormForEntry,      // context
  NoTextForEntry,      // context
  TextChanged,         // context, text: what the catalog has as the program's text
};

struct PatchProblem {
  PatchProblemKind kind = PatchProblemKind::WriteFailed;
  std::string path;  // the file it is about: the program, a form file, the catalog, the output
  std::string detail;
  std::string form, object, class_name, property;
  std::string context;  // a catalog entry's
  std::string text;
  std::int64_t number = 0;
};

struct PatchReport {
  bool ok = false;
  std::vector<PatchedForm> forms;
  std::vector<PatchProblem> errors;  // why nothing was written
  // Files that could not be read (the program, a form file, the catalog),
  // with why: nothing was written either.
  std::vector<std::pair<std::string, Failure>> unreadable;
  std::vector<PatchProblem> warnings;  // written all the same
  std::string written;                // the file written, once it is
  bool in_place = false;              // the resources were rebuilt in their own section
  Placement placement = Placement::NewSection;  // where they went
  std::size_t texts = 0;              // texts exported, or translated
  std::size_t unchanged = 0;          // translations that left the program's text as it was
};

struct PatchRequest {
  std::string program;
  std::string output;
  std::vector<std::string> forms;  // text or binary form files
  bool add = false;                // forms the program does not have are added
  bool new_section = false;        // the tree goes into a new section even where it fits
  int code_page = 1252;            // of the texts' raw bytes and the program's byte strings
  // How show wrote the texts: a value whose text is what show writes for
  // the program's bytes keeps those bytes.
  FloatStyleChoice float_style = FloatStyleChoice::Auto;
  TextStyle text_style = TextStyle::Auto;
  bool ansi_strings = false;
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
