// The commands of formdig-cli, each a request in and an exit status out:
// main.cpp fills the requests from the command line, and every command
// prints as a script expects (plain lines, or one JSON object per input
// file with --json) through batch_report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "extract/delphi_resource.h"
#include "extract/float_style.h"
#include "form/form_to_text.h"
#include "form/text_to_form.h"
#include "load/loaded_program.h"
#include "rtti/symbol_export.h"

namespace formdig {

struct Settings {
  FloatStyleChoice float_style = FloatStyleChoice::Auto;
  int code_page = 1252;
  // code, symbols and strings: the code page of the program's strings; 0
  // for the one its forms declare, else the locale's (ProgramCodePage).
  int program_code_page = 0;
  TextStyle text_style = TextStyle::Auto;
  bool ansi_strings = false;
  unsigned jobs = 1;
  bool json = false;
  bool project = false;
  PackEra era = PackEra::Auto;  // pack: whose rules strings follow
  LoadOptions load;             // how packed programs are unpacked
  LineEnds line_ends = LineEnds::Auto;
};

int List(const std::vector<std::string>& files, const Settings& settings);
int Show(const std::string& path, const std::vector<std::string>& names, const Settings& settings);
// below_root: the folder each input lies in below a folder -r walked
// ("sub/"), which its output folder keeps.
int Extract(const std::vector<std::string>& files, const std::vector<std::string>& below_root,
            const std::string& output, const Settings& settings);
int Symbols(const std::vector<std::string>& files, SymbolFormat format, const Settings& settings);
// A PDB of one program, and a copy of it that names the PDB.
int SymbolsPdb(const std::vector<std::string>& files, const std::string& pdb, const std::string& debug_copy, bool dotted);
// The handlers' annotated code; arguments are files, then Class.Method names.
// With recursive, the folders among the files are walked; with pascal,
// each handler's statements are printed instead of its listing.
int Code(const std::vector<std::string>& arguments, bool recursive, bool pascal, const Settings& settings);
int Pack(const std::string& input, const std::string& output, const Settings& settings);
int Patch(const std::string& program, const std::vector<std::string>& forms, const std::string& output, bool add,
          bool new_section, const Settings& settings);
int Strings(const std::string& program, const std::string& output, const Settings& settings);
int Translate(const std::string& program, const std::string& po, const std::string& output,
              std::optional<int> code_page, bool new_section, const Settings& settings);

}  // namespace formdig
