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
#include "recovery/recovery_builder.h"
#include <nlohmann/json.hpp>
#include "platform/ascii.h"
#include "platform/file_output.h"
#include "platform/last_error.h"
#include "platform/locale_code_page.h"
#include "render/font_substitutes.h"
#include "render/form_renderer.h"

namespace formdig {
namespace {

using Json = nlohmann::ordered_json;

// The model of what is drawn: the forms of an executable, of a binary .dfm
// file (every form it holds) or raw stream, or of a text form (.dfm or
// .lfm); nullptr, with the reason on standard error, when there is none.
std::shared_ptr<RecoveredProgram> ReadForms(const std::string& path, int code_page, const LoadOptions& load) {
  RecoveryOptions options;
  options.code_page = code_page;
  options.code = false;
  options.text = false;
  // The kind found in the file picks one of three ways to a RecoveryBuilder. Whatever is neither a
  // form file nor an image is taken as form text, so an unsuitable file ends in the parser's
  // exception below.
  const InputKind kind = DetectInputKind(path);
  if (kind == InputKind::BinaryForm || kind == InputKind::RawStream) {
    const auto file = ReadFormFile(path);
    if (!file) {
      std::cerr << path << ": " << file.error().text << '\n';
      return nullptr;
    }
    RecoveryBuilder builder(path, file->entries, options);
    // The work is done in the condition: each call adds one form, and Finish may only follow once
    // the call returns false.
    while (builder.AddNextForm()) {
    }
    return builder.Finish();
  }
  if (kind == InputKind::Image) {
    auto loaded = LoadedProgram::Open(path, load);
    if (!loaded) {
      // Said as the extraction says it.
      TDelphiResource extractor;
      extractor.FFileName = path;
      extractor.SetLoadOptions(load);
      if (!extractor.OpenResource()) {
        for (const auto& line : extractor.FErrors.Lines()) std::cerr << path << ": " << line << '\n';
      } else {
        std::cerr << path << ": " << loaded.error().text << '\n';
      }
      return nullptr;
    }
    RecoveryBuilder builder(*loaded, path, options);
    while (builder.AddNextForm()) {
    }
    return builder.Finish();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << path << ": cannot be read\n";
    return nullptr;
  }
  // The braces matter: with parentheses this could be parsed as a function declaration.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  try {
    // The text is converted twice: the resource form supplies the name, the plain stream the
    // contents. The name starts at the fourth byte and ends at the first NUL, where the
    // std::string constructor stops.
    const std::string resource = ObjectTextToResource(text, {code_page});
    const std::string stream = ObjectTextToBinary(text, {code_page});
    RecoveryBuilder builder(path, {{std::string(resource.c_str() + 3), AsBytes(stream)}}, options);
    // One call is enough, as the builder was given a single entry.
    builder.AddNextForm();
    return builder.Finish();
  } catch (const Exception& e) {
    std::cerr << path << ": [" << e.ClassName() << "] " << e.Message() << '\n';
    return nullptr;
  }
}

// Used both as a nested object, for the client area, and merged into a component's own keys.
Json Box(const QRect& r) { return {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}}; }

}  // namespace
}  // namespace formdig

// Returns 0 when every requested picture was written, 1 when something could not be read, found or
// written, and 2 for a bad command line. A form that fails does not stop the ones after it.
int main(int argc, char** argv) {
  using namespace formdig;
  CLI::App app{"formdig-render: pictures of recovered forms, as the form designer shows them"};
  std::string file, output = ".";
  std::vector<std::string> names, ancestry;
  int code_page = SystemAnsiCodePage();
  bool json = false;
  app.add_option("FILE", file, "Executable, binary .dfm file, raw stream or text .dfm/.lfm file")->required();
  app.add_option("NAME", names, "Form resource names (executables)");
  app.add_option("-o,--output", output, "Folder of the pictures <NAME>.png")->capture_default_str();
  app.add_option("--code-page", code_page, "ANSI code page of the forms' byte strings (932, 936, 949, 950, 1252)");
  app.add_option("--ancestor", ancestry, "FORM=ANCESTOR: the form inherits from that one (else it is found from the forms)");
  app.add_flag("--json", json,
               "Print one JSON object per form and line: its picture, size, client area and every component's rectangle");
  bool no_emulation = false, emulate_upx = false;
  app.add_flag("--no-emulation", no_emulation, "Do not run packers' stubs in the emulator");
  app.add_flag("--emulate-upx", emulate_upx, "Unpack UPX by emulation too, in place of the static unpacker");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // CallForHelp derives from ParseError, so it has to be caught first; otherwise --help would
    // end with 2.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints; its own exit code is dropped in favour of 2.
    app.exit(e);
    return 2;
  }
  LoadOptions load;
  load.emulation = !no_emulation;
  load.emulate_upx = emulate_upx;

  // Pictures need no display, and no session: Qt's note about a missing
  // runtime folder is of no use to a user here.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // What passes the filter goes to standard error, which keeps standard output to the picture
  // lines or JSON.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && !message.startsWith("QStandardPaths:"))
      std::cerr << "formdig-render: " << message.toStdString() << '\n';
  });
  // Qt is shown the program name alone, so it does not interpret this program's options.
  // QGuiApplication keeps a reference to the count, so the variable must outlive it.
  int qt_argc = 1;
  QGuiApplication application(qt_argc, argv);
  RegisterFontSubstitutes();

  const auto model = ReadForms(file, code_page, load);
  if (!model) return 1;
  int status = 0;
  for (const std::string& name : names)
    if (!model->FindForm(name)) {
      std::cerr << file << ": no form " << (DetectInputKind(file) == InputKind::Image ? "resource " : "") << "named "
                << name << '\n';
      status = 1;
    }
  // Every form read first: an inherited one is drawn over its ancestors.
  std::vector<int> ancestors = model->ancestors;
  for (const std::string& pair : ancestry) {
    // For "TFORM2=TFORM1" equals is 6, giving form "TFORM2" and ancestor "TFORM1", and the entry
    // at TFORM2's index becomes TFORM1's index. A pair without "=" or with an unknown name leaves
    // the list as it was.
    const std::size_t equals = pair.find('=');
    const RecoveredForm* form = model->FindForm(pair.substr(0, equals));
    const RecoveredForm* ancestor = equals == std::string::npos ? nullptr : model->FindForm(pair.substr(equals + 1));
    if (form && ancestor) ancestors[form->index] = static_cast<int>(ancestor->index);
  }
  // A folder that cannot be made or written is said once, with why, and
  // nothing is drawn.
  const bool made = model->forms.empty() || ForceDirectories(output);
  // Fetched at once, before a later call can replace the error.
  const int made_error = made ? 0 : static_cast<int>(GetLastError());
  // access runs only if the folder was made or there already, so errno below belongs to it. With
  // no forms the folder is neither made nor checked.
  if (!made || (!model->forms.empty() && ::access(output.c_str(), W_OK) != 0)) {
    const int error = made ? errno : made_error;
    std::string reason = std::strerror(error);
    // "Permission denied" becomes "permission denied", to follow the colon. The cast is needed
    // because tolower is undefined for negative char values.
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    std::cerr << output << ": cannot write the pictures there: " << reason << '\n';
    return 1;
  }
  for (const auto& form : model->forms) {
    const bool drawn = names.empty() ||
                       std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameTextAscii(n, form->resource_name); });
    if (!drawn) continue;
    const std::string label = file + "(" + form->resource_name + ")";
    if (!form->read) {
      std::cerr << label << ": [" << form->error->class_name << "] " << form->error->message << '\n';
      status = 1;
      continue;
    }
    // Must live as long as the rendered result, whose component boxes point into this tree.
    const FormObject root = model->DesignedForm(form->index, ancestors);
    const std::string target = output + "/" + FileNamePart(form->resource_name) + ".png";
    const RenderedForm rendered = RenderFormLayout(root, {code_page});
    if (!rendered.image.save(QString::fromStdString(target), "PNG")) {
      const int error = errno;
      std::cerr << label << ": cannot write " << target << (error ? std::string(": ") + std::strerror(error) : "") << '\n';
      status = 1;
      continue;
    }
    // Reached only after the picture was saved, so each line printed names a written file.
    if (!json) {
      std::cout << label << ": " << target << '\n';
      continue;
    }
    Json line = {{"form", form->resource_name},
                 {"picture", target},
                 {"width", rendered.image.width()},
                 {"height", rendered.image.height()},
                 {"client", Box(rendered.client)},
                 {"components", Json::array()}};
    for (const ComponentBox& box : rendered.components) {
      Json component = {{"name", box.name}, {"class", box.class_name}};
      // Merged flat: a button at 10,20 sized 75 x 25 gets "x":10,"y":20,"width":75,"height":25
      // beside its name and class. Components that are not painted are listed too, with drawn
      // false.
      component.update(Box(box.rect));
      component["drawn"] = box.drawn;
      line["components"].push_back(component);
    }
    // An indent of -1 keeps the object on one line. Invalid UTF-8 is replaced, since dump would
    // otherwise throw and nothing here catches it.
    std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  }
  return status;
}
