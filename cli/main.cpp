// formdig-cli: the extraction engine for scripts and batch work. This file
// only declares the options; each command has a file of its own.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>

#include "cli/batch_report.h"
#include "cli/commands.h"
#include "cli/input_walk.h"
#include "cli/ordered_jobs.h"
#include "cli/program_version.h"
#include "cli/renderer_program.h"
#include "image/mapped_file.h"
#include "platform/locale_code_page.h"

int main(int argc, char** argv) {
  using namespace formdig;
  CLI::App app{"formdig-cli: recover the forms of programs built with Delphi from their executables"};
  app.require_subcommand(0, 1);
  app.set_help_flag("-h,--help", "Print this help and exit.");
  Settings settings;
  settings.code_page = SystemAnsiCodePage();
  settings.jobs = DefaultJobs();
  bool version = false;
  app.add_flag("--version", version, "Print formdig-cli's version and exit.");
  bool no_emulation = false, emulate_upx = false;
  app.add_flag("--no-emulation", no_emulation,
               "Do not run the unpacking stubs of packed programs in the emulator (UPX is still unpacked statically).");
  app.add_flag("--emulate-upx", emulate_upx,
               "Unpack UPX by running its stub in the emulator too, in place of the static unpacker (for tests).");
  // A choice among names: the names in the help, not the enum's numbers.
  auto choice = [](CLI::Option* option, const auto& names) {
    std::string list;
    for (const auto& [name, value] : names) list += (list.empty() ? "" : "|") + name;
    option->transform(CLI::CheckedTransformer(names, CLI::ignore_case).description(""))->type_name(list);
  };

  const std::map<std::string, FloatStyleChoice> float_styles{
      {"auto", FloatStyleChoice::Auto}, {"classic", FloatStyleChoice::Classic}, {"modern", FloatStyleChoice::Modern}};
  const std::map<std::string, TextStyle> text_styles{
      {"auto", TextStyle::Auto}, {"delphi", TextStyle::Delphi}, {"lazarus", TextStyle::Lazarus}};
  auto add_code_page = [&](CLI::App* command, const char* what) { command->add_option("--code-page", settings.code_page, what); };
  const char* const kShownCodePage =
      "The ANSI code page of the forms' byte strings, whose double-byte characters long strings are never split "
      "between (932, 936, 949, 950, 1252; by default the locale's).";
  auto add_text_options = [&](CLI::App* command, const char* code_page_help) {
    choice(command->add_option("--float-style", settings.float_style,
                               "How floats are written: auto (from the program's link time stamp), classic (0.5) or "
                               "modern (0.500000000000000000)."),
           float_styles);
    add_code_page(command, code_page_help);
    choice(command->add_option("--text-style", settings.text_style,
                               "Whose text is written: delphi, lazarus (the Lazarus IDE's), or auto (Lazarus for forms "
                               "whose root has an LCLVersion property)."),
           text_styles);
    command->add_flag("--ansi-strings", settings.ansi_strings,
                      "Write wide strings whose characters all exist in the code page as byte strings of it.");
  };
  const std::map<std::string, LineEnds> line_ends{
      {"auto", LineEnds::Auto}, {"lf", LineEnds::Lf}, {"crlf", LineEnds::Crlf}};
  auto add_line_ends = [&](CLI::App* command) {
    choice(command->add_option("--line-ends", settings.line_ends,
                               "The text's line ends: lf, crlf, or auto (LF for ELF and Mach-O programs, as the "
                               "Lazarus IDE writes there; CR LF otherwise)."),
           line_ends);
  };
  bool recursive = false;
  constexpr const char* kFilesAtOnce = "How many files are worked on at once, 1 to 1024 (by default one per processor this "
                                       "process may run on).";
  auto add_batch_options = [&](CLI::App* command, const char* jobs_help) {
    command->add_option("-j,--jobs", settings.jobs, jobs_help)
        ->check(CLI::Range(1u, 1024u).description(""))->type_name("N");
    command->add_flag("--json", settings.json, "Print one JSON object per input file, a line each.");
    command->add_flag("-r,--recursive", recursive, "Walk the folders named and take every program in them.");
  };
  // Where -j and -r cannot apply (a command of one program), they are
  // refused in a sentence that says why, not ignored.
  unsigned refused_jobs = 0;
  bool refused_recursive = false;
  std::vector<std::pair<CLI::App*, std::string>> refusing;
  auto refuse_batch_options = [&](CLI::App* command, const std::string& why) {
    command->add_option("-j,--jobs", refused_jobs)->group("");
    command->add_flag("-r,--recursive", refused_recursive)->group("");
    refusing.emplace_back(command, why);
  };

  std::vector<std::string> files;
  auto* list = app.add_subcommand("list", "List the form resources of programs: name, size in bytes, "
                                          "delphi or lazarus (tab-separated).");
  list->add_option("FILE", files, "Programs, binary .dfm files or raw streams (folders with -r).")->required();
  add_batch_options(list, kFilesAtOnce);

  std::string show_file;
  std::vector<std::string> show_names;
  auto* show = app.add_subcommand("show", "Print the text of a program's forms (all, or those named), "
                                          "of a binary .dfm file or of a raw TPF0 stream.");
  show->add_option("FILE", show_file, "A program, binary .dfm file or raw stream.")->required();
  show->add_option("NAME", show_names, "Form resource names (all forms when none).");
  add_text_options(show, kShownCodePage);
  add_line_ends(show);
  show->add_flag("--json", settings.json, "Print one JSON object: the path, each form's name and text, and the errors.");
  refuse_batch_options(show, "it shows the forms of one file");

  std::string output_dir = ".";
  auto* extract = app.add_subcommand("extract", "Write each form's .dfm (or .lfm) text and .pas unit into DIR/NAME, "
                                                "NAME being the file name with '.' replaced by '_'.");
  extract->add_option("FILE", files, "Programs, binary .dfm files or raw streams (folders with -r).")->required();
  extract->add_option("-o,--output", output_dir, "The folder the output folders go into.")->capture_default_str();
  add_text_options(extract, kShownCodePage);
  add_line_ends(extract);
  add_batch_options(extract, "How many threads work at once, on files and on the forms of one program, 1 to 1024 "
                             "(by default one per processor this process may run on).");
  extract->add_flag("--project", settings.project,
                    "Also write the pictures inside the forms, units declaring their event handlers, "
                    "a project file and forms.json.");

  std::string symbol_format = "text";
  bool symbols_json = false;
  const std::map<std::string, SymbolFormat> symbol_formats{
      {"text", SymbolFormat::Text}, {"json", SymbolFormat::Json}, {"map", SymbolFormat::Map},
      {"ghidra", SymbolFormat::Ghidra}, {"r2", SymbolFormat::R2}, {"idc", SymbolFormat::Idc}};
  std::string pdb_output, debug_copy, pdb_names = "scoped";
  auto* symbols = app.add_subcommand("symbols", "List the classes of a program's own type information and the code "
                                                "address of every published method (event handlers), for people "
                                                "and for disassemblers.");
  symbols->add_option("FILE", files, "Programs (folders with -r).")->required();
  symbols->add_option("--format", symbol_format,
                      "The format: text (address, Class.Method, unit), json, map (Publics by Value), ghidra, r2, idc, "
                      "or pdb (a program database, with -o).")
      ->check(CLI::IsMember({"text", "json", "map", "ghidra", "r2", "idc", "pdb"}, CLI::ignore_case).description(""))
      ->type_name("text|json|map|ghidra|r2|idc|pdb");
  auto* pdb_option = symbols->add_option("-o,--output", pdb_output, "With --format pdb: the PDB to write.");
  auto* copy_option = symbols->add_option("--debug-copy", debug_copy,
                      "With --format pdb: also write this copy of the program, whose debug directory names the PDB.");
  auto* names_option = symbols->add_option("--names", pdb_names, "With --format pdb: how methods are named, "
                                            "scoped (TForm1::Button1Click, as most Windows debuggers parse names) or "
                                            "dotted (TForm1.Button1Click, for lldb).")
      ->check(CLI::IsMember({"scoped", "dotted"}).description(""))
      ->type_name("scoped|dotted");
  symbols->add_flag("--json", symbols_json, "The same as --format json.");
  const char* const program_code_page =
      "The ANSI code page of the program's string constants (932, 936, 949, 950, 1252, ...); by default the one its "
      "forms' fonts declare when they agree, else the locale's.";
  symbols->add_option("--code-page", settings.program_code_page, program_code_page);
  symbols->add_option("-j,--jobs", settings.jobs, kFilesAtOnce)
      ->check(CLI::Range(1u, 1024u).description(""))->type_name("N");
  symbols->add_flag("-r,--recursive", recursive, "Walk the folders named and take every program in them.");

  std::vector<std::string> code_arguments;
  auto* code = app.add_subcommand("code", "Print the annotated code of each event handler (all, or those named): "
                                          "address, bytes, instruction and the names the program gives.");
  code->add_option("FILE", code_arguments, "Programs (folders with -r), then Class.Method names.")->required();
  add_batch_options(code, kFilesAtOnce);
  bool code_pascal = false;
  code->add_flag("--pascal", code_pascal, "Print each handler's Pascal statements where every instruction fits a known "
                                          "shape, instead of its listing.");
  code->add_option("--code-page", settings.program_code_page, program_code_page);

  std::string pack_input, pack_output;
  auto* pack = app.add_subcommand("pack", "Turn a text .dfm file into a binary .dfm file.");
  pack->add_option("FILE", pack_input, "The text form file.")->required();
  pack->add_option("-o,--output", pack_output, "The binary form file to write.")->required();
  add_code_page(pack, "The ANSI code page of the text's raw non-ASCII bytes (932, 936, 949, 950, 1252); "
                      "a text that starts with the UTF-8 byte-order mark is UTF-8.");
  refuse_batch_options(pack, "it packs one form file");
  const std::map<std::string, PackEra> eras{
      {"auto", PackEra::Auto}, {"unicode", PackEra::Unicode}, {"ansi", PackEra::Ansi}, {"lazarus", PackEra::Lazarus}};
  choice(pack->add_option("--era", settings.era,
                          "Whose rules strings follow: unicode (Delphi 2009 and later), ansi (Delphi up to 2007: byte "
                          "strings), lazarus, or auto (Lazarus for forms with LCLVersion, else unicode)."),
         eras);

  std::string patch_program, patch_output;
  std::vector<std::string> patch_forms;
  bool patch_add = false, new_section = false;
  auto* patch = app.add_subcommand("patch", "Replace forms of a program with these (text or binary .dfm/.lfm), each "
                                            "the form named after its root class, and write the new program.");
  patch->add_option("PROGRAM", patch_program, "The program.")->required();
  patch->add_option("FORM", patch_forms, "The form files.")->required();
  patch->add_option("-o,--output", patch_output, "The new program to write (never the program itself).")->required();
  patch->add_flag("--add", patch_add, "Add forms the program does not have.");
  patch->add_flag("--new-section", new_section, "Put the resources in a new section even where they fit in place.");
  add_text_options(patch, "The ANSI code page of the text forms' raw non-ASCII bytes and of the program's byte "
                          "strings, as show read them (932, 936, 949, 950, 1252; by default the locale's).");
  patch->add_flag("--json", settings.json,
                  "Report as one JSON object: per form the values kept and the places of those packed anew.");
  refuse_batch_options(patch, "it writes one new program");

  std::string strings_program, strings_output;
  auto* strings = app.add_subcommand("strings", "Export every text a user reads from the program's forms as a gettext "
                                                "template (.pot).");
  strings->add_option("PROGRAM", strings_program, "The program.")->required();
  strings->add_option("-o,--output", strings_output, "The template to write.")->required();
  strings->add_option("--code-page", settings.program_code_page,
                      "The ANSI code page the program's byte strings are read in; by default the one its forms' "
                      "fonts declare when they agree, else the locale's.");
  refuse_batch_options(strings, "it writes the template of one program");

  std::string translate_program, translate_po, translate_output;
  std::optional<int> translate_code_page;
  auto* translate = app.add_subcommand("translate", "Apply a translated catalog (.po) to the program's forms and write "
                                                    "the new program.");
  translate->add_option("PROGRAM", translate_program, "The program.")->required();
  translate->add_option("PO", translate_po, "The translated catalog.")->required();
  translate->add_option("-o,--output", translate_output, "The new program to write.")->required();
  translate->add_option("--code-page", translate_code_page,
                        "The code page the translation is stored in, for programs that store byte strings (before "
                        "Delphi 2009); by default the catalog's.");
  translate->add_flag("--new-section", new_section, "Put the resources in a new section even where they fit in place.");
  refuse_batch_options(translate, "it writes one new program");

  std::string render_file, render_output = ".";
  std::vector<std::string> render_names;
  auto* render = app.add_subcommand("render", "Draw each form as the form designer shows it, into DIR/<NAME>.png.");
  render->add_option("FILE", render_file, "A program, binary .dfm file, raw stream or text .dfm/.lfm file.")->required();
  render->add_option("NAME", render_names, "Form resource names (all forms when none).");
  render->add_option("-o,--output", render_output, "The folder of the pictures.")->capture_default_str();
  add_code_page(render, "The ANSI code page of the forms' byte strings (932, 936, 949, 950, 1252).");
  bool render_json = false;
  render->add_flag("--json", render_json,
                   "Print one JSON object per form and line: its picture, size, client area and every component's "
                   "rectangle in it.");
  refuse_batch_options(render, "it draws the forms of one file");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  settings.load.emulation = !no_emulation;
  settings.load.emulate_upx = emulate_upx;
  for (const auto& [command, why] : refusing) {
    for (const char* option : {"-j", "-r"}) {
      if (command->count(option) == 0) continue;
      std::cerr << command->get_name() << ": " << option << " does not apply: " << why << '\n';
      return 2;
    }
  }
  if (version) {
    const std::string number = ProgramVersion();
    std::cout << "formdig-cli " << (number.empty() ? "(no version record)" : number) << '\n';
    return number.empty() ? 1 : 0;
  }
  if (*render) {
    if (auto input = MappedFile::Open(render_file); !input) {
      std::cerr << render_file << ": " << Reason(input.error()) << '\n';
      return 1;
    }
    std::vector<std::string> words{render_file};
    words.insert(words.end(), render_names.begin(), render_names.end());
    for (const std::string& word : {std::string("-o"), render_output, std::string("--code-page"),
                                    std::to_string(settings.code_page)})
      words.push_back(word);
    if (no_emulation) words.push_back("--no-emulation");
    if (emulate_upx) words.push_back("--emulate-upx");
    if (render_json) words.push_back("--json");
    return RunRenderer(words);
  }
  if (*list) return List(ExpandInputs(files, recursive), settings);
  if (*show) return Show(show_file, show_names, settings);
  if (*extract) {
    std::vector<std::string> below_root;
    const std::vector<std::string> inputs = ExpandInputs(files, recursive, &below_root);
    return Extract(inputs, below_root, output_dir, settings);
  }
  if (*symbols) {
    std::transform(symbol_format.begin(), symbol_format.end(), symbol_format.begin(), [](unsigned char c) { return std::tolower(c); });
    if (symbol_format == "pdb") {
      // One program, one PDB: a walk or several jobs mean nothing here.
      for (const char* option : {"-r", "-j", "--json"}) {
        if (symbols->count(option) == 0) continue;
        std::cerr << "symbols --format pdb: " << option << " does not apply: one program gives one PDB\n";
        return 2;
      }
      return SymbolsPdb(files, pdb_output, debug_copy, pdb_names == "dotted");
    }
    for (const CLI::Option* option : {pdb_option, copy_option, names_option}) {
      if (option->count() == 0) continue;
      std::cerr << "symbols: " << option->get_name() << " applies only with --format pdb\n";
      return 2;
    }
    return Symbols(ExpandInputs(files, recursive), symbols_json ? SymbolFormat::Json : symbol_formats.at(symbol_format), settings);
  }
  if (*code) return Code(code_arguments, recursive, code_pascal, settings);
  if (*patch) return Patch(patch_program, patch_forms, patch_output, patch_add, new_section, settings);
  if (*strings) return Strings(strings_program, strings_output, settings);
  if (*translate)
    return Translate(translate_program, translate_po, translate_output, translate_code_page, new_section, settings);
  if (*pack) return Pack(pack_input, pack_output, settings);
  std::cerr << app.help();
  return 2;
}
