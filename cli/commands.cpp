/*
 * Carries out the commands of the command line, each ending in an exit status: 0 for success, 1
 * for a failure, 2 for arguments that cannot be used. List, Symbols and Extract hand RunAndPrint a
 * function that works on one input and returns a Report; RunAndPrint runs it on several threads
 * and prints the reports in input order. Show, Code and Pack work through their input on the
 * calling thread and write straight to the standard streams. Patch, Strings and Translate get a
 * PatchReport back and pass it to the function Report, which prints it and picks the status.
 */
#include "cli/commands.h"

#include <algorithm>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "code/code_listing.h"
#include "extract/input_file.h"
#include "cli/ordered_jobs.h"
#include "cli/renderer_program.h"
#include "extract/delphi_resource.h"
#include "extract/form_resources.h"
#include "patch/program_patch.h"
#include "project/project_writer.h"
#include "extract/output_names.h"
#include "form/text_to_form.h"
#include "image/data_module.h"
#include "platform/file_output.h"
#include "platform/program_file.h"
#include "platform/last_error.h"
#include "platform/ascii.h"
#include "rtti/program_memory.h"
#include "rtti/type_info.h"

namespace formdig {

namespace {

using Json = nlohmann::ordered_json;

// What one input gave, printed together once the inputs before it are
// printed: the lines for standard output and standard error, or its JSON.
struct Report {
  std::string out;
  std::string err;
  Json json;
  bool failed = false;
};

void WriteOut(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

// A line on a terminal's standard error saying how far a batch has come;
// scripts and pipes never see it.
class Progress {
 public:
  explicit Progress(std::size_t total) : shown_(total > 1 && ::isatty(STDERR_FILENO)), total_(total) {}
  void Done(std::size_t count, const std::string& path) const {
    // The carriage return and the erase code wipe the line before it is written again, and no
    // newline follows, so the next call overwrites it: [3/10] takes the place of [2/10].
    if (shown_) std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", count, total_, path.c_str());
  }
  void Clear() const {
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  bool shown_;
  std::size_t total_;
};

void Print(const Report& report, bool json) {
  if (json) {
    // A path or form name need not be valid UTF-8; the replace handler puts a substitute character
    // there, where the default handler would throw.
    WriteOut(report.json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
  } else {
    WriteOut(report.out);
  }
  // Standard output is flushed before the error lines go out, so that an input's text and its
  // errors keep their order when both streams end in one terminal or file.
  std::fflush(stdout);
  std::fputs(report.err.c_str(), stderr);
  std::fflush(stderr);
}

// Runs work(i) for every input, on several threads, and prints the reports
// in the order of the inputs; group[i] names the first input whose task also
// does input i (inputs sharing an output folder run one after another).
int RunAndPrint(const std::vector<std::string>& inputs, const Settings& settings,
                const std::function<Report(std::size_t)>& work, std::vector<std::size_t> group = {}) {
  if (group.empty())
    for (std::size_t i = 0; i < inputs.size(); ++i) group.push_back(i);
  std::vector<Report> reports(inputs.size());
  const Progress progress(inputs.size());
  int status = 0;
  RunOrdered(
      inputs.size(), settings.jobs,
      [&](std::size_t i) {
        // Only the first input of a group does work; the tasks of the others return at once. With
        // group {0, 1, 0}, task 0 does inputs 0 and 2 in turn, task 1 does input 1 and task 2
        // nothing. Report 2 is ready before its turn to print only because its leader has a lower
        // index, so a group must never name a later input.
        if (group[i] != i) return;
        for (std::size_t k = i; k < inputs.size(); ++k) {
          if (group[k] != i) continue;
          // An exception is turned into a failed report for its own input, so that the rest of the
          // group and the other inputs still run.
          try {
            reports[k] = work(k);
          } catch (const std::exception& e) {
            reports[k].err = inputs[k] + ": " + e.what() + "\n";
            reports[k].json = {{"path", inputs[k]}, {"errors", {e.what()}}};
            reports[k].failed = true;
          }
        }
      },
      [&](std::size_t i) {
        progress.Clear();
        Print(reports[i], settings.json);
        if (reports[i].failed) status = 1;
        // Frees a printed report, so a long batch does not hold the text of every input until the
        // end.
        reports[i] = Report();
        progress.Done(i + 1, inputs[i]);
      });
  progress.Clear();
  return status;
}

// Errors go both to the lines for standard error and to the JSON, where push_back turns the absent
// "errors" entry into an array; with no errors the key does not appear. It leaves report.failed as
// it is, so a caller that counts these lines as failure must set it itself.
void AddErrors(Report& report, const std::string& path, const std::vector<std::string>& errors) {
  for (const auto& line : errors) {
    report.err += path + ": " + line + "\n";
    report.json["errors"].push_back(line);
  }
}

const char* FormKind(std::span<const std::uint8_t> data) { return IsLazarusForm(data) ? "lazarus" : "delphi"; }

// What the command line was handed.
std::string InputKindName(const std::string& path, const TDelphiResource& extractor) {
  // The extractor's own answer comes first, so it must have tried to open the file by now. Only
  // when it names no kind is the file itself looked at, and one that still looks like an image is
  // then called damaged.
  if (!extractor.ImageKind().empty()) return extractor.ImageKind();
  switch (DetectInputKind(path)) {
    case InputKind::BinaryForm: return "binary-dfm";
    case InputKind::RawStream: return "raw-stream";
    case InputKind::Image: return "damaged-image";
    default: return "other";
  }
}

// Whether a packer was seen and what came of it; a packed image whose forms
// cannot be read fails, and its line stands in place of "no forms".
void AddPacking(Report& report, const std::string& path, const TDelphiResource& extractor, int forms) {
  const std::string note = extractor.PackedImageNote();
  if (note.empty()) return;
  report.err += path + ": " + note + "\n";
  report.json["packed"] = note;
  if (extractor.PackedUnreadable() && forms == 0) report.failed = true;
}

Report ListOne(const std::string& path, bool with_header) {
  Report report;
  report.json = {{"path", path}};
  if (with_header) report.out = path + ":\n";
  TDelphiResource extractor;
  extractor.FFileName = path;
  const bool open = extractor.OpenResource();
  report.json["kind"] = InputKindName(path, extractor);
  report.json["forms"] = Json::array();
  if (!open) {
    report.failed = true;
  } else {
    const int count = extractor.GetResourceNames();
    const PeImage* image = ModuleImage(extractor.FModule);
    for (int i = 0; i < count; ++i) {
      // Runs at form 0, 256, 512 and so on, so the mapped pages touched by a program with
      // thousands of forms do not pile up in memory.
      if (i % 256 == 0) image->ReleasePages();
      const std::string& name = extractor.FResourceNames[i];
      const auto data = FindResourceData(extractor.FModule, RT_RCDATA, name);
      const std::size_t size = data ? data->size() : 0;
      const char* style = data ? FormKind(*data) : "delphi";
      report.out += name + "\t" + std::to_string(size) + "\t" + style + "\n";
      report.json["forms"].push_back({{"name", name}, {"size", size}, {"style", style}});
    }
    extractor.CloseResource();
    AddPacking(report, path, extractor, count);
  }
  AddErrors(report, path, extractor.FErrors.Lines());
  // Set after AddPacking, which can still turn the report into a failure. The extractor's error
  // lines alone do not: a program that opened stays ok with them.
  report.json["ok"] = !report.failed;
  return report;
}

// Prints the text of one stream as it converts, in blocks; on a broken
// stream what was converted, then the error. A mapped input's pages are let
// go as the text goes out, so memory stays flat whatever the stream's size.
bool ShowStream(const std::string& label, std::span<const std::uint8_t> stream, const FormTextOptions& options,
                const MappedFile* mapping) {
  // mapping is null for a stream that lies inside a program; then the text is written and no pages
  // are let go.
  const TextWriter write = [mapping](std::string_view block) {
    WriteOut(block);
    if (mapping) mapping->ReleasePages();
  };
  try {
    ObjectBinaryToText(stream, write, options);
  } catch (const Exception& e) {
    std::fflush(stdout);
    std::cerr << label << ": [" << e.ClassName() << "] " << e.Message() << '\n';
    return false;
  }
  return true;
}

bool IsFormFile(const std::string& path) {
  const InputKind kind = DetectInputKind(path);
  return kind == InputKind::BinaryForm || kind == InputKind::RawStream;
}

FormTextOptions TextOptions(const Settings& settings, FloatStyle float_style) {
  return {settings.code_page, float_style, settings.text_style, settings.ansi_strings};
}

// A project's folder also gets a picture of each form, drawn by
// formdig-render, and forms.json names them; a form that cannot be drawn
// (a damaged one) simply has none.
void AddRenders(const std::string& path, const std::string& folder, const std::vector<std::string>& forms,
                const Settings& settings) {
  // access gives 0 when the renderer is there and can be run. Without it no drawing is done, but
  // pictures already in the folder are still entered in forms.json.
  if (!::access(RendererPath().c_str(), X_OK)) RenderInto(path, folder, settings.code_page, forms, settings.jobs);
  std::ifstream in(folder + "forms.json");
  if (!in) return;
  // Parses without exceptions: a manifest that is not valid JSON comes back as discarded and the
  // file is left untouched.
  Json manifest = Json::parse(in, nullptr, false);
  if (manifest.is_discarded()) return;
  for (auto& form : manifest["forms"]) {
    const std::string picture = FileNamePart(form.value("resource", "")) + ".png";
    if (::access((folder + picture).c_str(), R_OK) == 0) form["render"] = picture;
  }
  ReplaceFileContents(folder + "forms.json", manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

Report ExtractOne(const std::string& path, const std::string& output, const Settings& settings) {
  Report report;
  report.json = {{"path", path}};
  TDelphiResource extractor;
  extractor.SetOutputBase(output);
  extractor.SetCodePage(settings.code_page);
  extractor.SetFloatStyle(settings.float_style);
  extractor.SetTextStyle(settings.text_style);
  extractor.SetAnsiStrings(settings.ansi_strings);
  if (settings.project) extractor.SetObserver(std::make_shared<ProjectWriter>());
  extractor.SetJobs(settings.jobs);
  bool ok = true;
  std::vector<std::string> forms;
  try {
    // A lone form file has no program around it, so its one stream goes through ConvertFormData
    // directly, while a program is handed whole to ExtractForms; both ways leave their results in
    // the extractor and the names in forms.
    if (IsFormFile(path)) {
      report.json["kind"] = DetectInputKind(path) == InputKind::BinaryForm ? "binary-dfm" : "raw-stream";
      std::string error;
      const auto form = ReadFormFile(path, error);
      if (!form) {
        report.err = path + ": " + error + "\n";
        report.json["errors"] = {error};
        report.failed = true;
        return report;
      }
      extractor.FFileName = path;
      TStringList lines;
      ok = extractor.ConvertFormData(lines, form->name, form->data);
      extractor.SaveProjectFiles();
      forms.push_back(form->name);
    } else {
      ok = extractor.ExtractForms(path);
      report.json["kind"] = InputKindName(path, extractor);
      // With no save folder the names are not taken over, so forms stays empty and no form is
      // reported as written.
      if (!extractor.FSaveDir.empty()) forms = extractor.FResourceNames.Lines();
    }
  } catch (const Exception& e) {
    const std::string line = std::string("[") + e.ClassName() + "] " + e.Message();
    report.err = path + ": " + line + "\n";
    report.json["errors"] = {line};
    report.failed = true;
    return report;
  }
  if (!ok || extractor.FErrors.Count() > 0) report.failed = true;
  if (settings.project && !forms.empty()) AddRenders(path, extractor.FSaveDir, forms, settings);
  AddPacking(report, path, extractor, static_cast<int>(forms.size()));
  const int written = static_cast<int>(forms.size());
  if (written > 0)
    report.out = path + ": " + std::to_string(written) + (written == 1 ? " form" : " forms") + " written to " +
                 extractor.FSaveDir + "\n";
  else if (!extractor.PackedUnreadable())  // else the packer's line says why
    report.out = path + ": no forms\n";
  report.json["folder"] = extractor.FSaveDir;
  report.json["forms"] = Json::array();
  for (std::size_t i = 0; i < forms.size(); ++i) {
    Json files = Json::array();
    // Takes the saved files in pairs, so form 0 gets files 0 and 1 and form 1 gets files 2 and 3.
    // This holds only while the extractor saves two files per form, in the order of forms; the
    // second bound keeps a short list from being read past its end.
    for (std::size_t k = 2 * i; k < 2 * i + 2 && k < static_cast<std::size_t>(extractor.FSavedFiles.Count()); ++k)
      files.push_back(extractor.FSavedFiles[static_cast<int>(k)]);
    const std::string first = files.empty() ? "" : files[0].get<std::string>();
    const char* style = first.size() > 4 && first.substr(first.size() - 4) == ".lfm" ? "lazarus" : "delphi";
    report.json["forms"].push_back({{"name", forms[i]}, {"style", style}, {"files", files}});
  }
  AddErrors(report, path, extractor.FErrors.Lines());
  report.json["ok"] = !report.failed;
  return report;
}

Report SymbolsOne(const std::string& path, SymbolFormat format, bool with_header) {
  Report report;
  const auto image = PeImage::Open(path);
  if (!image) {
    const std::uint32_t code = GetLastError();
    report.err = path + ": " + (code == ENOEXEC ? "not a PE image, or its headers are damaged" : SystemErrorText(code)) + "\n";
    report.failed = true;
    return report;
  }
  const ProgramMemory memory(*image);
  const ProgramTypeInfo info = ReadTypeInfo(*image, memory);
  if (with_header && format == SymbolFormat::Text) report.out = "# " + path + "\n";
  // The disassemblers' formats also name the handlers' string constants
  // and comment their named call sites.
  CodeAnnotations annotations;
  if (format == SymbolFormat::Idc || format == SymbolFormat::Ghidra || format == SymbolFormat::R2) {
    // Several handlers may use one string: insert reports true only for a new address, so each
    // address is named once, with the text first seen.
    std::set<std::uint64_t> named;
    for (const HandlerCode& h : ReadHandlerCode(*image, memory, info).handlers) {
      for (const CodeString& s : h.strings)
        if (named.insert(s.address).second) annotations.strings.emplace_back(s.address, s.text);
      for (const CodeCall& c : h.calls)
        if (!c.name.empty()) annotations.comments.emplace_back(c.at, c.name);
    }
  }
  report.out += FormatSymbols(format, path, info, FormResourceNames(*image), annotations);
  for (const std::string& warning : info.warnings) report.err += path + ": " + warning + "\n";
  // Unreadable type information is a failure; a program that simply has none gets a message but
  // keeps status 0.
  if (!info.error.empty()) {
    report.err += path + ": " + info.error + "; its classes cannot be read\n";
    report.failed = true;
  } else if (info.classes.empty()) {
    report.err += path + ": no type information of Delphi, C++Builder or Free Pascal found\n";
  }
  return report;
}

}  // namespace

int Symbols(const std::vector<std::string>& files, SymbolFormat format, const Settings& settings) {
  // SymbolsOne leaves report.json null, so with json still set Print would write null in place of
  // the symbols.
  Settings plain = settings;
  plain.json = false;  // the JSON line is the report's own text
  return RunAndPrint(files, plain, [&](std::size_t i) { return SymbolsOne(files[i], format, files.size() > 1); });
}

// Hands the work to another program: execv replaces this process, so on success nothing after it
// runs and the exit status is that program's.
int SymbolsPdb(const std::vector<std::string>& files, const std::string& pdb, const std::string& debug_copy, bool dotted) {
  if (files.size() != 1 || pdb.empty()) {
    std::cerr << "symbols --format pdb: name one program and the PDB to write (-o PROGRAM.pdb)\n";
    return 2;
  }
  // formdig-pdb, beside this program, holds LLVM's PDB writer.
  std::vector<std::string> words{ExtractFilePath(ProgramFilePath()) + "formdig-pdb", files[0], pdb, "--separator",
                                 dotted ? "." : "::"};
  if (!debug_copy.empty()) {
    words.push_back("--debug-copy");
    words.push_back(debug_copy);
  }
  // argv holds pointers into the strings of words, so words must not change from here on. execv
  // needs the null pointer at the end.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  std::cerr << "formdig-cli: cannot run " << words[0] << ": " << std::strerror(errno) << '\n';
  return 1;
}

int Code(const std::vector<std::string>& arguments, bool json) {
  std::vector<std::string> files, names;
  // Once one argument is no existing path, it and all later ones count as Class.Method names, so
  // the files must come first.
  for (const std::string& a : arguments) (names.empty() && ::access(a.c_str(), F_OK) == 0 ? files : names).push_back(a);
  if (files.empty()) {
    std::cerr << "code: name at least one program\n";
    return 2;
  }
  int status = 0;
  for (const std::string& path : files) {
    const auto image = PeImage::Open(path);
    if (!image) {
      const std::uint32_t code = GetLastError();
      std::cerr << path << ": " << (code == ENOEXEC ? "not a PE image, or its headers are damaged" : SystemErrorText(code)) << '\n';
      status = 1;
      continue;
    }
    const ProgramMemory memory(*image);
    const ProgramTypeInfo info = ReadTypeInfo(*image, memory);
    if (info.classes.empty()) std::cerr << path << ": no type information of Delphi, C++Builder or Free Pascal found\n";
    const ProgramCode code = ReadHandlerCode(*image, memory, info, names);
    if (!code.error.empty()) {
      std::cerr << path << ": " << code.error << '\n';
      status = 1;
    }
    for (const std::string& name : names) {
      const bool found = std::any_of(code.handlers.begin(), code.handlers.end(),
                                     [&](const HandlerCode& h) { return SameTextAscii(h.name, name); });
      if (!found && !info.classes.empty()) {
        std::cerr << path << ": no published method " << name << '\n';
        status = 1;
      }
    }
    if (json) {
      std::cout << CodeJson(path, code, info.is64).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
      continue;
    }
    if (files.size() > 1) std::cout << "# " << path << '\n';
    for (std::size_t i = 0; i < code.handlers.size(); ++i)
      std::cout << (i ? "\n" : "") << HandlerListing(code.handlers[i], info.is64);
  }
  return status;
}

int List(const std::vector<std::string>& files, const Settings& settings) {
  return RunAndPrint(files, settings, [&](std::size_t i) { return ListOne(files[i], files.size() > 1); });
}

int Show(const std::string& path, const std::vector<std::string>& names, const Settings& settings) {
  if (IsFormFile(path)) {
    std::string error;
    const auto form = ReadFormFile(path, error);
    if (!form) {
      std::cerr << path << ": " << error << '\n';
      return 1;
    }
    // There is no program here to judge the float style from, hence the null pointer; any names
    // given are not used, as the file holds one stream.
    const auto options = TextOptions(settings, ChooseFloatStyle(settings.float_style, nullptr));
    return ShowStream(path, form->data, options, form->file.get()) ? 0 : 1;
  }
  TDelphiResource extractor;
  extractor.FFileName = path;
  if (!extractor.OpenResource()) {
    for (const auto& line : extractor.FErrors.Lines()) std::cerr << path << ": " << line << '\n';
    return 1;
  }
  const int forms = extractor.GetResourceNames();
  if (extractor.PackedUnreadable() && forms == 0) {
    std::cerr << path << ": " << extractor.PackedImageNote() << '\n';
    return 1;
  }
  const auto options = TextOptions(settings, ChooseFloatStyle(settings.float_style, ModuleImage(extractor.FModule)));
  // With no names given, every form found is shown; otherwise just the named ones, in the order
  // given, and a name that is not found sets the status without ending the loop.
  std::vector<std::string> wanted = names.empty() ? extractor.FResourceNames.Lines() : names;
  int status = 0;
  for (const std::string& name : wanted) {
    const auto data = FindResourceData(extractor.FModule, RT_RCDATA, name);
    if (!data) {
      std::cerr << path << ": no form resource named " << name << '\n';
      status = 1;
      continue;
    }
    if (!ShowStream(path + "(" + name + ")", *data, options, nullptr)) status = 1;
  }
  std::fflush(stdout);
  for (const auto& line : extractor.FErrors.Lines()) std::cerr << path << ": " << line << '\n';
  return status;
}

// Inputs whose output folders share a name write into one folder: they run
// one after another, in the order given, as a one-by-one run would.
int Extract(const std::vector<std::string>& files, const std::string& output, const Settings& settings) {
  std::map<std::string, std::size_t> first_of_folder;
  std::vector<std::size_t> group(files.size());
  // emplace does not replace an entry already there and returns it, so a group is named by its
  // first input: if inputs 0 and 2 share a folder, group is {0, 1, 0}. That lower index is what
  // RunAndPrint relies on.
  for (std::size_t i = 0; i < files.size(); ++i)
    group[i] = first_of_folder.emplace(OutputFolderName(files[i]), i).first->second;
  return RunAndPrint(
      files, settings, [&](std::size_t i) { return ExtractOne(files[i], output, settings); }, group);
}

// Nothing is written unless the whole text parses.
int Pack(const std::string& input, const std::string& output, const Settings& settings) {
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << input << ": " << std::strerror(errno) << '\n';
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    // The argument is worked out before the call, so a syntax error throws while the output file
    // is still as it was.
    ReplaceFileContents(output, ObjectTextToResource(text, {settings.code_page, settings.era}));
  } catch (const Exception& e) {
    std::cerr << input << ": [" << e.ClassName() << "] " << e.Message() << '\n';
    return 1;
  }
  return 0;
}

namespace {

// Errors and warnings go to standard error in both modes, while notes go there only without json
// and into the object with it. From this declaration on the plain name Report means this function
// and hides the struct; naming the type takes the words struct Report.
int Report(const PatchReport& report, const std::string& label, bool json = false) {
  for (const std::string& error : report.errors) std::cerr << label << ": " << error << '\n';
  for (const std::string& warning : report.warnings) std::cerr << label << ": " << warning << '\n';
  if (!json) {
    for (const std::string& note : report.notes) std::cerr << label << ": " << note << '\n';
    return report.ok ? 0 : 1;
  }
  Json out = {{"path", label}, {"ok", report.ok}, {"forms", Json::array()}};
  for (const PatchedForm& form : report.forms) {
    Json entry = {{"name", form.name}, {"action", form.action}, {"same_bytes", form.same_bytes}};
    // Only a form that came from text gets these two entries; for others the keys are absent, not
    // zero.
    if (form.from_text) {
      entry["kept"] = form.kept;
      entry["packed_anew"] = form.packed;
    }
    out["forms"].push_back(std::move(entry));
  }
  out["notes"] = report.notes;
  if (!report.warnings.empty()) out["warnings"] = report.warnings;
  if (!report.errors.empty()) out["errors"] = report.errors;
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  return report.ok ? 0 : 1;
}

}  // namespace

int Patch(const std::string& program, const std::vector<std::string>& forms, const std::string& output, bool add,
          bool new_section, const Settings& settings) {
  // The braces fill PatchRequest by position, so their order must follow its fields; the rest are
  // set by name.
  PatchRequest request{program, output, forms, add, new_section, settings.code_page};
  request.float_style = settings.float_style;
  request.text_style = settings.text_style;
  request.ansi_strings = settings.ansi_strings;
  return Report(PatchProgram(request), program, settings.json);
}

int Strings(const std::string& program, const std::string& output, const Settings& settings) {
  return Report(ExportStrings(program, output, settings.code_page), program);
}

// code_page and settings.code_page are passed on as two values, so TranslateProgram can tell a
// code page that was not given from one that was.
int Translate(const std::string& program, const std::string& po, const std::string& output,
              std::optional<int> code_page, bool new_section, const Settings& settings) {
  return Report(TranslateProgram({program, po, output, code_page, settings.code_page, new_section}), program);
}

}  // namespace formdig
