// formdig-cli: the extraction engine for scripts and batch work. This file
// only declares the options; each command has a file of its own.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>

#include "cli/commands.h"
#include "cli/input_walk.h"
#include "cli/ordered_jobs.h"
#include "cli/program_version.h"
#include "cli/renderer_program.h"
#include "platform/locale_code_page.h"

int main(int argc, char** argv) {
  using namespace formdig;
  CLI::App app{"formdig-cli: recover the forms of programs built with Delphi from their executables"};
  app.require_subcommand(0, 1);
  Settings settings;
  settings.code_page = SystemAnsiCodePage();
  settings.jobs = DefaultJobs();
  bool version = false;
  app.add_flag("--version", version, "Print formdig-cli's version and exit");
  bool no_emulation = false, emulate_upx = false;
  app.add_flag("--no-emulation", no_emulation,
               "Do not run the unpacking stubs of packed programs in the emulator (UPX is still unpacked statically)");
  app.add_flag("--emulate-upx", emulate_upx, "Unpack UPX by emulation too, in place of the static unpacker (for tests)")
      ->group("");

  const std::map<std::string, FloatStyleChoice> float_styles{
      {"auto", FloatStyleChoice::Auto}, {"classic", FloatStyleChoice::Classic}, {"modern", FloatStyleChoice::Modern}};
  const std::map<std::string, TextStyle> text_styles{
      {"auto", TextStyle::Auto}, {"delphi", TextStyle::Delphi}, {"lazarus", TextStyle::Lazarus}};
  auto add_code_page = [&](CLI::App* command, const char* what) { command->add_option("--code-page", settings.code_page, what); };
  auto add_text_options = [&](CLI::App* command) {
    command->add_option("--float-style", settings.float_style,
                        "How floats are written: auto (from the image), classic or modern")
        ->transform(CLI::CheckedTransformer(float_styles, CLI::ignore_case));
    add_code_page(command, "ANSI code page whose double-byte characters long strings never split (932, 936, 949, 950, 1252)");
    command->add_option("--text-style", settings.text_style,
                        "Delphi's text or the Lazarus IDE's: auto (Lazarus for forms with LCLVersion), delphi or lazarus")
        ->transform(CLI::CheckedTransformer(text_styles, CLI::ignore_case));
    command->add_flag("--ansi-strings", settings.ansi_strings,
                      "Write wide strings whose characters all exist in the code page as byte strings of it");
  };
  const std::map<std::string, LineEnds> line_ends{
      {"auto", LineEnds::Auto}, {"lf", LineEnds::Lf}, {"crlf", LineEnds::Crlf}};
  auto add_line_ends = [&](CLI::App* command) {
    command->add_option("--line-ends", settings.line_ends,
                        "Line ends of the text: auto (LF for ELF and Mach-O programs, as the Lazarus IDE writes "
                        "there; CR LF otherwise), lf or crlf")
        ->transform(CLI::CheckedTransformer(line_ends, CLI::ignore_case));
  };
  bool recursive = false;
  auto add_batch_options = [&](CLI::App* command) {
    command->add_option("-j,--jobs", settings.jobs, "Files worked on at once (default: all cores)")
        ->check(CLI::Range(1u, 1024u));
    command->add_flag("--json", settings.json, "One JSON object per input file, a line each");
    command->add_flag("-r,--recursive", recursive, "Walk the folders named and take every PE image in them");
  };

  std::vector<std::string> files;
  auto* list = app.add_subcommand("list", "List the form resources of executables: name, size in bytes, "
                                          "delphi or lazarus (tab-separated)");
  list->add_option("FILE", files, "Executable images (folders with -r)")->required();
  add_batch_options(list);

  std::string show_file;
  std::vector<std::string> show_names;
  auto* show = app.add_subcommand("show", "Print the text form of an executable's forms (all, or those named), "
                                          "of a binary .dfm file or of a raw TPF0 stream");
  show->add_option("FILE", show_file, "Executable, binary .dfm file or raw stream")->required();
  show->add_option("NAME", show_names, "Form resource names");
  add_text_options(show);
  add_line_ends(show);

  std::string output_dir = ".";
  auto* extract = app.add_subcommand("extract", "Write each form's .dfm (or .lfm) text and .pas unit into DIR/NAME, "
                                                "NAME being the file name with '.' replaced by '_'");
  extract->add_option("FILE", files, "Executables, binary .dfm files or raw streams (folders with -r)")->required();
  extract->add_option("-o,--output", output_dir, "Base folder of the output folders")->capture_default_str();
  add_text_options(extract);
  add_line_ends(extract);
  add_batch_options(extract);
  extract->add_flag("--project", settings.project,
                    "Also write the pictures inside the forms, units declaring their event handlers, "
                    "a project file and forms.json");

  std::string symbol_format = "text";
  bool symbols_json = false;
  const std::map<std::string, SymbolFormat> symbol_formats{
      {"text", SymbolFormat::Text}, {"json", SymbolFormat::Json}, {"map", SymbolFormat::Map},
      {"ghidra", SymbolFormat::Ghidra}, {"r2", SymbolFormat::R2}, {"idc", SymbolFormat::Idc}};
  std::string pdb_output, debug_copy, pdb_names = "scoped";
  auto* symbols = app.add_subcommand("symbols", "The classes of a program's own type information and the code "
                                                "address of every published method (event handlers), for people "
                                                "and for disassemblers");
  symbols->add_option("FILE", files, "Executable images (folders with -r)")->required();
  symbols->add_option("--format", symbol_format,
                      "text (address, Class.Method, unit), json, map (Publics by Value), ghidra, r2, idc, or pdb "
                      "(a program database, with -o)")
      ->check(CLI::IsMember({"text", "json", "map", "ghidra", "r2", "idc", "pdb"}, CLI::ignore_case));
  symbols->add_option("-o,--output", pdb_output, "With --format pdb: the PDB to write");
  symbols->add_option("--debug-copy", debug_copy,
                      "With --format pdb: also write this copy of the program, whose debug directory names the PDB");
  symbols->add_option("--names", pdb_names, "With --format pdb: TForm1::Button1Click (scoped, as most Windows "
                                            "debuggers parse names) or TForm1.Button1Click (dotted, for lldb)")
      ->check(CLI::IsMember({"scoped", "dotted"}));
  symbols->add_flag("--json", symbols_json, "The same as --format json");
  const char* const program_code_page =
      "ANSI code page of the program's string constants (932, 936, 949, 950, 1252, ...); by default the one its "
      "forms' fonts declare when they agree, else the locale's";
  symbols->add_option("--code-page", settings.program_code_page, program_code_page);
  symbols->add_option("-j,--jobs", settings.jobs, "Files worked on at once (default: all cores)")
      ->check(CLI::Range(1u, 1024u));
  symbols->add_flag("-r,--recursive", recursive, "Walk the folders named and take every PE image in them");

  std::vector<std::string> code_arguments;
  bool code_json = false;
  auto* code = app.add_subcommand("code", "The annotated code of each event handler (all, or those named): address, "
                                          "bytes, instruction and the names the program gives");
  code->add_option("FILE", code_arguments, "Executable images, then Class.Method names")->required();
  code->add_flag("--json", code_json, "One JSON object per input file, a line each");
  code->add_option("--code-page", settings.program_code_page, program_code_page);

  std::string pack_input, pack_output;
  auto* pack = app.add_subcommand("pack", "Turn a text .dfm file into a binary .dfm file");
  pack->add_option("FILE", pack_input, "Text form file")->required();
  pack->add_option("-o,--output", pack_output, "Binary form file to write")->required();
  add_code_page(pack, "ANSI code page of the text's raw non-ASCII bytes (932, 936, 949, 950, 1252); "
                      "a text that starts with the UTF-8 byte-order mark is UTF-8");
  const std::map<std::string, PackEra> eras{
      {"auto", PackEra::Auto}, {"unicode", PackEra::Unicode}, {"ansi", PackEra::Ansi}, {"lazarus", PackEra::Lazarus}};
  pack->add_option("--era", settings.era,
                   "Whose rules strings follow: auto (Lazarus for forms with LCLVersion, else Delphi 2009 and later), "
                   "unicode, ansi (Delphi up to 2007: byte strings) or lazarus")
      ->transform(CLI::CheckedTransformer(eras, CLI::ignore_case));

  std::string patch_program, patch_output;
  std::vector<std::string> patch_forms;
  bool patch_add = false, new_section = false;
  auto* patch = app.add_subcommand("patch", "Replace forms of a program with these (text or binary .dfm/.lfm), each "
                                            "the form named after its root class, and write the new program");
  patch->add_option("PROGRAM", patch_program, "The program")->required();
  patch->add_option("FORM", patch_forms, "Form files")->required();
  patch->add_option("-o,--output", patch_output, "The new program to write (never the program itself)")->required();
  patch->add_flag("--add", patch_add, "Add forms the program does not have");
  patch->add_flag("--new-section", new_section, "Put the resources in a new section even where they fit in place");
  add_text_options(patch);
  patch->add_flag("--json", settings.json,
                  "Report as one JSON object: per form the values kept and the places of those packed anew");

  std::string strings_program, strings_output;
  auto* strings = app.add_subcommand("strings", "Export every text a user reads from the program's forms as a gettext "
                                                "template (.pot)");
  strings->add_option("PROGRAM", strings_program, "The program")->required();
  strings->add_option("-o,--output", strings_output, "The template to write")->required();
  strings->add_option("--code-page", settings.program_code_page,
                      "ANSI code page the program's byte strings are read in; by default the one its forms' fonts "
                      "declare when they agree, else the locale's");

  std::string translate_program, translate_po, translate_output;
  std::optional<int> translate_code_page;
  auto* translate = app.add_subcommand("translate", "Apply a translated catalog (.po) to the program's forms and write "
                                                    "the new program");
  translate->add_option("PROGRAM", translate_program, "The program")->required();
  translate->add_option("PO", translate_po, "The translated catalog")->required();
  translate->add_option("-o,--output", translate_output, "The new program to write")->required();
  translate->add_option("--code-page", translate_code_page,
                        "Code page of the translation for programs that store byte strings (before Delphi 2009); "
                        "by default the catalog's");
  translate->add_flag("--new-section", new_section, "Put the resources in a new section even where they fit in place");

  auto* render = app.add_subcommand("render", "Draw each form as the form designer shows it: DIR/<NAME>.png "
                                              "(FILE [NAME...] -o DIR; executables, binary and text .dfm/.lfm files)");
  render->prefix_command();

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
  if (version) {
    const std::string number = ProgramVersion();
    std::cout << "formdig-cli " << (number.empty() ? "(no version record)" : number) << '\n';
    return number.empty() ? 1 : 0;
  }
  if (*render) return RunRenderer(render->remaining());
  if (*list) return List(ExpandInputs(files, recursive), settings);
  if (*show) return Show(show_file, show_names, settings);
  if (*extract) {
    std::vector<std::string> below_root;
    const std::vector<std::string> inputs = ExpandInputs(files, recursive, &below_root);
    return Extract(inputs, below_root, output_dir, settings);
  }
  if (*symbols) {
    std::transform(symbol_format.begin(), symbol_format.end(), symbol_format.begin(), [](unsigned char c) { return std::tolower(c); });
    if (symbol_format == "pdb") return SymbolsPdb(files, pdb_output, debug_copy, pdb_names == "dotted");
    return Symbols(ExpandInputs(files, recursive), symbols_json ? SymbolFormat::Json : symbol_formats.at(symbol_format), settings);
  }
  if (*code) return Code(code_arguments, code_json, settings);
  if (*patch) return Patch(patch_program, patch_forms, patch_output, patch_add, new_section, settings);
  if (*strings) return Strings(strings_program, strings_output, settings);
  if (*translate)
    return Translate(translate_program, translate_po, translate_output, translate_code_page, new_section, settings);
  if (*pack) return Pack(pack_input, pack_output, settings);
  std::cerr << app.help();
  return 2;
}
