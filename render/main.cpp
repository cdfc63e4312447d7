// formdig-render: pictures of recovered forms, as the form designer shows
// them. formdig-cli render runs it; it is a program of its own so that the
// command line tool does not load Qt for its other commands.
//
//   formdig-render [--code-page N] FILE [NAME...] -o DIR
#include <CLI/CLI.hpp>
#include <algorithm>
#include <QGuiApplication>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include <iterator>

#include "extract/delphi_resource.h"
#include "extract/input_file.h"
#include "extract/output_names.h"
#include "form/form_inheritance.h"
#include "form/form_model.h"
#include "form/text_to_form.h"
#include "load/data_module.h"
#include "platform/ascii.h"
#include "platform/file_output.h"
#include "platform/last_error.h"
#include "platform/locale_code_page.h"
#include "render/font_substitutes.h"
#include "render/form_renderer.h"

namespace formdig {
namespace {

struct Form {
  std::string name;
  std::string stream;
  bool drawn = true;  // else read only as a possible ancestor
};

// The forms of an executable (all, or those named), of a binary .dfm file
// (every form it holds: the named ones are drawn, all serve as ancestors)
// or raw stream, or of a text form (.dfm or .lfm).
bool ReadForms(const std::string& path, const std::vector<std::string>& names, int code_page, const LoadOptions& load,
               std::vector<Form>& forms) {
  const InputKind kind = DetectInputKind(path);
  if (kind == InputKind::BinaryForm || kind == InputKind::RawStream) {
    const auto file = ReadFormFile(path);
    if (!file) {
      std::cerr << path << ": " << file.error().text << '\n';
      return false;
    }
    for (const FormEntry& entry : file->entries) {
      const bool named = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameTextAscii(n, entry.name); });
      forms.push_back({entry.name, std::string(entry.data.begin(), entry.data.end()), names.empty() || named});
    }
    bool ok = true;
    for (const std::string& name : names)
      if (std::none_of(forms.begin(), forms.end(), [&](const Form& f) { return SameTextAscii(f.name, name); })) {
        std::cerr << path << ": no form named " << name << '\n';
        ok = false;
      }
    return ok;
  }
  if (kind == InputKind::Image) {
    TDelphiResource extractor;
    extractor.FFileName = path;
    extractor.SetLoadOptions(load);
    if (!extractor.OpenResource()) {
      for (const auto& line : extractor.FErrors.Lines()) std::cerr << path << ": " << line << '\n';
      return false;
    }
    extractor.GetResourceNames();
    bool ok = true;
    for (const std::string& name : names.empty() ? extractor.FResourceNames.Lines() : names) {
      const auto data = FindResourceData(extractor.FModule, RT_RCDATA, name);
      if (!data) {
        std::cerr << path << ": no form resource named " << name << '\n';
        ok = false;
        continue;
      }
      forms.push_back({name, std::string(data->begin(), data->end())});
    }
    return ok;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << path << ": cannot be read\n";
    return false;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  try {
    const std::string resource = ObjectTextToResource(text, {code_page});
    forms.push_back({std::string(resource.c_str() + 3), ObjectTextToBinary(text, {code_page})});
  } catch (const Exception& e) {
    std::cerr << path << ": [" << e.ClassName() << "] " << e.Message() << '\n';
    return false;
  }
  return true;
}

}  // namespace
}  // namespace formdig

int main(int argc, char** argv) {
  using namespace formdig;
  CLI::App app{"formdig-render: pictures of recovered forms, as the form designer shows them"};
  std::string file, output = ".";
  std::vector<std::string> names;
  int code_page = SystemAnsiCodePage();
  app.add_option("FILE", file, "Executable, binary .dfm file, raw stream or text .dfm/.lfm file")->required();
  app.add_option("NAME", names, "Form resource names (executables)");
  app.add_option("-o,--output", output, "Folder of the pictures <NAME>.png")->capture_default_str();
  app.add_option("--code-page", code_page, "ANSI code page of the forms' byte strings (932, 936, 949, 950, 1252)");
  bool no_emulation = false, emulate_upx = false;
  app.add_flag("--no-emulation", no_emulation, "Do not run packers' stubs in the emulator");
  app.add_flag("--emulate-upx", emulate_upx, "Unpack UPX by emulation too, in place of the static unpacker");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  LoadOptions load;
  load.emulation = !no_emulation;
  load.emulate_upx = emulate_upx;

  // Pictures need no display, and no session: Qt's note about a missing
  // runtime folder is of no use to a user here.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && !message.startsWith("QStandardPaths:"))
      std::cerr << "formdig-render: " << message.toStdString() << '\n';
  });
  int qt_argc = 1;
  QGuiApplication application(qt_argc, argv);
  RegisterFontSubstitutes();

  std::vector<Form> forms;
  int status = ReadForms(file, names, code_page, load, forms) ? 0 : 1;
  // Every form read first: an inherited one is drawn over its ancestor.
  std::vector<std::optional<FormObject>> models;
  std::vector<const FormObject*> candidates;
  for (const Form& form : forms) {
    try {
      models.emplace_back(ReadFormModel(AsBytes(form.stream)));
    } catch (const Exception& e) {
      models.emplace_back();
      if (!form.drawn) continue;
      std::cerr << file << "(" << form.name << "): [" << e.ClassName() << "] " << e.Message() << '\n';
      status = 1;
    }
  }
  for (const auto& model : models)
    if (model) candidates.push_back(&*model);
  // A folder that cannot be made or written is said once, with why, and
  // nothing is drawn.
  const bool made = forms.empty() || ForceDirectories(output);
  const int made_error = made ? 0 : static_cast<int>(GetLastError());
  if (!made || (!forms.empty() && ::access(output.c_str(), W_OK) != 0)) {
    const int error = made ? errno : made_error;
    std::string reason = std::strerror(error);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    std::cerr << output << ": cannot write the pictures there: " << reason << '\n';
    return 1;
  }
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (!models[i] || !forms[i].drawn) continue;
    FormObject root = *models[i];
    for (int generation = 0; generation < 8 && root.inherited; ++generation) {
      const FormObject* ancestor = FindAncestor(root, candidates);
      if (!ancestor) break;
      root = MergeInherited(*ancestor, root);
    }
    const std::string label = file + "(" + forms[i].name + ")";
    const std::string target = output + "/" + FileNamePart(forms[i].name) + ".png";
    if (!RenderForm(root, {code_page}).save(QString::fromStdString(target), "PNG")) {
      const int error = errno;
      std::cerr << label << ": cannot write " << target << (error ? std::string(": ") + std::strerror(error) : "") << '\n';
      status = 1;
      continue;
    }
    std::cout << label << ": " << target << '\n';
  }
  return status;
}
