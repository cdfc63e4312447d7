// formdig-cli: the extraction engine for scripts and batch work.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

#include "cli/input_file.h"
#include "extract/delphi_resource.h"
#include "extract/float_style.h"
#include "image/data_module.h"
#include "platform/file_output.h"
#include "platform/locale_code_page.h"
#include "form/form_to_text.h"
#include "form/text_to_form.h"

namespace formdig {
namespace {

struct Settings {
  FloatStyleChoice float_style = FloatStyleChoice::Auto;
  int code_page = SystemAnsiCodePage();
};

void PrintErrors(const std::string& path, const TStringList& errors) {
  for (const auto& line : errors.Lines()) std::cerr << path << ": " << line << '\n';
}

void WriteOut(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

int List(const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& path : files) {
    if (files.size() > 1) std::cout << path << ":\n";
    TDelphiResource extractor;
    extractor.FFileName = path;
    if (!extractor.OpenResource()) {
      status = 1;
    } else {
      const int count = extractor.GetResourceNames();
      for (int i = 0; i < count; ++i) {
        const auto data = FindResourceData(extractor.FModule, RT_RCDATA, extractor.FResourceNames[i]);
        std::cout << extractor.FResourceNames[i] << '\t' << (data ? data->size() : 0) << '\n';
      }
      extractor.CloseResource();
    }
    std::cout.flush();
    PrintErrors(path, extractor.FErrors);
  }
  return status;
}

// Prints the text of one stream; on a broken stream what was converted, then
// the error.
bool ShowStream(const std::string& label, std::span<const std::uint8_t> stream, const FormTextOptions& options) {
  std::string text;
  try {
    ObjectBinaryToText(stream, text, options);
  } catch (const Exception& e) {
    WriteOut(text);
    std::fflush(stdout);
    std::cerr << label << ": [" << e.ClassName() << "] " << e.Message() << '\n';
    return false;
  }
  WriteOut(text);
  return true;
}

bool IsFormFile(const std::string& path) {
  const InputKind kind = DetectInputKind(path);
  return kind == InputKind::BinaryForm || kind == InputKind::RawStream;
}

// A binary form file or raw stream; says why when it cannot be read.
std::optional<FormFile> ReadFormInput(const std::string& path) {
  std::string error;
  auto form = ReadFormFile(path, error);
  if (!form) std::cerr << path << ": " << error << '\n';
  return form;
}

int Show(const std::string& path, const std::vector<std::string>& names, const Settings& settings) {
  if (IsFormFile(path)) {
    const auto form = ReadFormInput(path);
    if (!form) return 1;
    const FormTextOptions options{settings.code_page, ChooseFloatStyle(settings.float_style, nullptr)};
    return ShowStream(path, form->data, options) ? 0 : 1;
  }
  TDelphiResource extractor;
  extractor.FFileName = path;
  if (!extractor.OpenResource()) {
    PrintErrors(path, extractor.FErrors);
    return 1;
  }
  extractor.GetResourceNames();
  const FormTextOptions options{settings.code_page,
                                ChooseFloatStyle(settings.float_style, ModuleImage(extractor.FModule))};
  std::vector<std::string> wanted = names.empty() ? extractor.FResourceNames.Lines() : names;
  int status = 0;
  for (const std::string& name : wanted) {
    const auto data = FindResourceData(extractor.FModule, RT_RCDATA, name);
    if (!data) {
      std::cerr << path << ": no form resource named " << name << '\n';
      status = 1;
      continue;
    }
    if (!ShowStream(path + "(" + name + ")", *data, options)) status = 1;
  }
  PrintErrors(path, extractor.FErrors);
  return status;
}

int Extract(const std::vector<std::string>& files, const std::string& output, const Settings& settings) {
  int status = 0;
  for (const std::string& path : files) {
    TDelphiResource extractor;
    extractor.SetOutputBase(output);
    extractor.SetCodePage(settings.code_page);
    extractor.SetFloatStyle(settings.float_style);
    bool ok = true;
    int written = 0;
    try {
      if (IsFormFile(path)) {
        const auto form = ReadFormInput(path);
        if (!form) {
          status = 1;
          continue;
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
      std::cerr << path << ": [" << e.ClassName() << "] " << e.Message() << '\n';
      status = 1;
      continue;
    }
    if (!ok || extractor.FErrors.Count() > 0) status = 1;
    if (written > 0)
      std::cout << path << ": " << written << (written == 1 ? " form" : " forms") << " written to "
                << extractor.FSaveDir << '\n';
    else
      std::cout << path << ": no forms\n";
    std::cout.flush();
    PrintErrors(path, extractor.FErrors);
  }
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
  const std::map<std::string, FloatStyleChoice> styles{
      {"auto", FloatStyleChoice::Auto}, {"classic", FloatStyleChoice::Classic}, {"modern", FloatStyleChoice::Modern}};
  auto add_text_options = [&](CLI::App* command) {
    command->add_option("--float-style", settings.float_style,
                        "How floats are written: auto (from the image), classic or modern")
        ->transform(CLI::CheckedTransformer(styles, CLI::ignore_case));
    command->add_option("--code-page", settings.code_page,
                        "ANSI code page whose double-byte characters long strings never split (932, 936, 949, 950, 1252)");
  };

  std::vector<std::string> files;
  auto* list = app.add_subcommand("list", "List the form resources of executables: name, tab, size in bytes");
  list->add_option("FILE", files, "Executable images")->required();

  std::string show_file;
  std::vector<std::string> show_names;
  auto* show = app.add_subcommand("show", "Print the text form of an executable's forms (all, or those named), "
                                          "of a binary .dfm file or of a raw TPF0 stream");
  show->add_option("FILE", show_file, "Executable, binary .dfm file or raw stream")->required();
  show->add_option("NAME", show_names, "Form resource names");
  add_text_options(show);

  std::string output_dir = ".";
  auto* extract = app.add_subcommand("extract", "Write each form's .dfm text and .pas unit into DIR/NAME, "
                                                "NAME being the file name with '.' replaced by '_'");
  extract->add_option("FILE", files, "Executables, binary .dfm files or raw streams")->required();
  extract->add_option("-o,--output", output_dir, "Base folder of the output folders")->capture_default_str();
  add_text_options(extract);

  std::string pack_input, pack_output;
  auto* pack = app.add_subcommand("pack", "Turn a text .dfm file into a binary .dfm file");
  pack->add_option("FILE", pack_input, "Text form file")->required();
  pack->add_option("-o,--output", pack_output, "Binary form file to write")->required();
  pack->add_option("--code-page", settings.code_page,
                   "ANSI code page of the text's raw non-ASCII bytes (932, 936, 949, 950, 1252); "
                   "a text that starts with the UTF-8 byte-order mark is UTF-8");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  if (*list) return List(files);
  if (*show) return Show(show_file, show_names, settings);
  if (*extract) return Extract(files, output_dir, settings);
  if (*pack) return Pack(pack_input, pack_output, settings);
  return 2;
}
