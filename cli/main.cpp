// formdig-cli: the extraction engine for scripts and batch work.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "cli/input_file.h"
#include "cli/ordered_jobs.h"
#include "extract/delphi_resource.h"
#include "extract/float_style.h"
#include "extract/output_names.h"
#include "form/form_to_text.h"
#include "form/text_to_form.h"
#include "image/data_module.h"
#include "platform/file_output.h"
#include "platform/locale_code_page.h"

namespace formdig {
namespace {

struct Settings {
  FloatStyleChoice float_style = FloatStyleChoice::Auto;
  int code_page = SystemAnsiCodePage();
  TextStyle text_style = TextStyle::Auto;
  bool ansi_strings = false;
  unsigned jobs = DefaultJobs();
};

// What one input gave: its lines for standard output and standard error,
// printed together once the inputs before it are printed.
struct Report {
  std::string out;
  std::string err;
  bool failed = false;
};

void AddErrors(Report& report, const std::string& path, const TStringList& errors) {
  for (const auto& line : errors.Lines()) report.err += path + ": " + line + "\n";
}

// Why an image gave no forms when a packer is to blame, and that an image
// was unpacked. A packed image whose forms cannot be read fails.
void AddPackedNote(Report& report, const std::string& path, const TDelphiResource& extractor, int forms) {
  const std::string note = extractor.PackedImageNote();
  if (note.empty()) return;
  report.err += path + ": " + note + "\n";
  if (extractor.PackedUnreadable() && forms == 0) report.failed = true;
}

void WriteOut(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void Print(const Report& report) {
  WriteOut(report.out);
  std::fflush(stdout);
  std::fputs(report.err.c_str(), stderr);
  std::fflush(stderr);
}

const char* FormKind(std::span<const std::uint8_t> data) { return IsLazarusForm(data) ? "lazarus" : "delphi"; }

Report ListOne(const std::string& path, bool with_header) {
  Report report;
  if (with_header) report.out = path + ":\n";
  TDelphiResource extractor;
  extractor.FFileName = path;
  if (!extractor.OpenResource()) {
    report.failed = true;
  } else {
    const int count = extractor.GetResourceNames();
    for (int i = 0; i < count; ++i) {
      const auto data = FindResourceData(extractor.FModule, RT_RCDATA, extractor.FResourceNames[i]);
      report.out += extractor.FResourceNames[i] + "\t" + std::to_string(data ? data->size() : 0) + "\t" +
                    (data ? FormKind(*data) : "delphi") + "\n";
    }
    extractor.CloseResource();
    AddPackedNote(report, path, extractor, count);
  }
  AddErrors(report, path, extractor.FErrors);
  return report;
}

// Runs one job per task and prints the reports in the order of the tasks.
int RunAndPrint(std::size_t count, unsigned jobs, const std::function<Report(std::size_t)>& work) {
  std::vector<Report> reports(count);
  int status = 0;
  RunOrdered(
      count, jobs,
      [&](std::size_t i) {
        try {
          reports[i] = work(i);
        } catch (const std::exception& e) {
          reports[i].err += std::string("formdig-cli: ") + e.what() + "\n";
          reports[i].failed = true;
        }
      },
      [&](std::size_t i) {
        Print(reports[i]);
        if (reports[i].failed) status = 1;
        reports[i] = Report();
      });
  return status;
}

int List(const std::vector<std::string>& files, const Settings& settings) {
  return RunAndPrint(files.size(), settings.jobs, [&](std::size_t i) { return ListOne(files[i], files.size() > 1); });
}

// Prints the text of one stream as it converts, in blocks; on a broken
// stream what was converted, then the error. A mapped input's pages are let
// go as the text goes out, so memory stays flat whatever the stream's size.
bool ShowStream(const std::string& label, std::span<const std::uint8_t> stream, const FormTextOptions& options,
                const MappedFile* mapping) {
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

int Show(const std::string& path, const std::vector<std::string>& names, const Settings& settings) {
  if (IsFormFile(path)) {
    std::string error;
    const auto form = ReadFormFile(path, error);
    if (!form) {
      std::cerr << path << ": " << error << '\n';
      return 1;
    }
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

Report ExtractOne(const std::string& path, const std::string& output, const Settings& settings) {
  Report report;
  TDelphiResource extractor;
  extractor.SetOutputBase(output);
  extractor.SetCodePage(settings.code_page);
  extractor.SetFloatStyle(settings.float_style);
  extractor.SetTextStyle(settings.text_style);
  extractor.SetAnsiStrings(settings.ansi_strings);
  bool ok = true;
  int written = 0;
  try {
    if (IsFormFile(path)) {
      std::string error;
      const auto form = ReadFormFile(path, error);
      if (!form) {
        report.err = path + ": " + error + "\n";
        report.failed = true;
        return report;
      }
      extractor.FFileName = path;
      TStringList lines;
      ok = extractor.ConvertFormData(lines, form->name, form->data);
      written = 1;
    } else {
      ok = extractor.ExtractForms(path);
      written = extractor.FSaveDir.empty() ? 0 : extractor.FResourceNames.Count();
    }
  } catch (const Exception& e) {
    report.err = path + ": [" + e.ClassName() + "] " + e.Message() + "\n";
    report.failed = true;
    return report;
  }
  if (!ok || extractor.FErrors.Count() > 0) report.failed = true;
  AddPackedNote(report, path, extractor, written);
  if (written > 0)
    report.out = path + ": " + std::to_string(written) + (written == 1 ? " form" : " forms") + " written to " +
                 extractor.FSaveDir + "\n";
  else if (!extractor.PackedUnreadable())  // else the packer's line says why
    report.out = path + ": no forms\n";
  AddErrors(report, path, extractor.FErrors);
  return report;
}

// Inputs whose output folders share a name write into one folder: they run
// one after another, in the order given, as a one-by-one run would.
int Extract(const std::vector<std::string>& files, const std::string& output, const Settings& settings) {
  std::map<std::string, std::size_t> first_of_folder;
  std::vector<std::size_t> group(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    group[i] = first_of_folder.emplace(OutputFolderName(files[i]), i).first->second;
  std::vector<Report> reports(files.size());
  int status = 0;
  RunOrdered(
      files.size(), settings.jobs,
      [&](std::size_t i) {
        if (group[i] != i) return;  // done with the first input of its folder
        for (std::size_t k = i; k < files.size(); ++k) {
          if (group[k] != i) continue;
          try {
            reports[k] = ExtractOne(files[k], output, settings);
          } catch (const std::exception& e) {
            reports[k].err = files[k] + ": " + e.what() + "\n";
            reports[k].failed = true;
          }
        }
      },
      [&](std::size_t i) {
        // An input that shares a folder is done once the first of it is.
        Print(reports[i]);
        if (reports[i].failed) status = 1;
      });
  return status;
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
    ReplaceFileContents(output, ObjectTextToResource(text, {settings.code_page}));
  } catch (const Exception& e) {
    std::cerr << input << ": [" << e.ClassName() << "] " << e.Message() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace formdig

int main(int argc, char** argv) {
  using namespace formdig;
  CLI::App app{"formdig-cli: recover the forms of programs built with Delphi from their executables"};
  app.require_subcommand(1);
  Settings settings;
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
  auto add_jobs = [&](CLI::App* command) {
    command->add_option("-j,--jobs", settings.jobs, "Files worked on at once (default: all cores)")
        ->check(CLI::Range(1u, 1024u));
  };

  std::vector<std::string> files;
  auto* list = app.add_subcommand("list", "List the form resources of executables: name, size in bytes, "
                                          "delphi or lazarus (tab-separated)");
  list->add_option("FILE", files, "Executable images")->required();
  add_jobs(list);

  std::string show_file;
  std::vector<std::string> show_names;
  auto* show = app.add_subcommand("show", "Print the text form of an executable's forms (all, or those named), "
                                          "of a binary .dfm file or of a raw TPF0 stream");
  show->add_option("FILE", show_file, "Executable, binary .dfm file or raw stream")->required();
  show->add_option("NAME", show_names, "Form resource names");
  add_text_options(show);

  std::string output_dir = ".";
  auto* extract = app.add_subcommand("extract", "Write each form's .dfm (or .lfm) text and .pas unit into DIR/NAME, "
                                                "NAME being the file name with '.' replaced by '_'");
  extract->add_option("FILE", files, "Executables, binary .dfm files or raw streams")->required();
  extract->add_option("-o,--output", output_dir, "Base folder of the output folders")->capture_default_str();
  add_text_options(extract);
  add_jobs(extract);

  std::string pack_input, pack_output;
  auto* pack = app.add_subcommand("pack", "Turn a text .dfm file into a binary .dfm file");
  pack->add_option("FILE", pack_input, "Text form file")->required();
  pack->add_option("-o,--output", pack_output, "Binary form file to write")->required();
  add_code_page(pack, "ANSI code page of the text's raw non-ASCII bytes (932, 936, 949, 950, 1252); "
                      "a text that starts with the UTF-8 byte-order mark is UTF-8");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  if (*list) return List(files, settings);
  if (*show) return Show(show_file, show_names, settings);
  if (*extract) return Extract(files, output_dir, settings);
  if (*pack) return Pack(pack_input, pack_output, settings);
  return 2;
}
