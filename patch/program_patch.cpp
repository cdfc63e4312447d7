#include "patch/program_patch.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <charconv>

#include <fstream>
#include <map>
#include <set>

#include "extract/form_resources.h"
#include "extract/input_file.h"
#include "form/form_model.h"
#include "form/form_to_text.h"
#include "image/pe_image.h"
#include "patch/form_repack.h"
#include "patch/form_strings.h"
#include "patch/image_patcher.h"
#include "patch/po_catalog.h"
#include "patch/published_properties.h"
#include "image/resource_tree.h"
#include "platform/ascii.h"
#include "platform/exceptions.h"
#include "platform/file_output.h"
#include "platform/last_error.h"
#include "rtti/type_info.h"

namespace formdig {

namespace {

constexpr std::size_t kMaxFormText = 64u << 20;

const char* EraName(PackEra era) {
  switch (era) {
    case PackEra::Ansi: return "ansi";
    case PackEra::Lazarus: return "lazarus";
    default: return "unicode";
  }
}

std::span<const std::uint8_t> Bytes(const std::string& s) { return AsBytes(s); }

PatchProblem Problem(PatchProblemKind kind, std::string path, std::string detail = {}) {
  PatchProblem problem;
  problem.kind = kind;
  problem.path = std::move(path);
  problem.detail = std::move(detail);
  return problem;
}

PatchProblem EntryProblem(PatchProblemKind kind, const std::string& catalog, const std::string& context) {
  PatchProblem problem = Problem(kind, catalog);
  problem.context = context;
  return problem;
}

PatchProblemKind RebuildKind(RebuildFailure failure) {
  switch (failure) {
    case RebuildFailure::NoResourceDirectory: return PatchProblemKind::NoResourceDirectory;
    case RebuildFailure::NoRoomForSection: return PatchProblemKind::NoRoomForSection;
    default: return PatchProblemKind::RebuildHeaders;
  }
}

// The value the program's form reader cannot take, said of the form file.
PatchProblem FitProblem(const std::string& path, const FittedForm& fitted) {
  PatchProblem problem = Problem(fitted.failure == FitFailure::NoWideText ? PatchProblemKind::NoWideText
                                                                          : PatchProblemKind::UnknownValueType,
                                 path, fitted.reader);
  problem.object = fitted.place;
  problem.text = fitted.text;
  problem.number = fitted.value_type;
  return problem;
}

std::string ExceptionDetail(const Exception& e) { return std::string("[") + e.ClassName() + "] " + e.Message(); }


// The program opened for writing back: its bytes, its image, its tree, its
// forms and the rules of its compiler.
struct Program {
  std::string path;
  std::string bytes;
  std::shared_ptr<const LoadedProgram> program;
  ResourceTree tree;
  std::map<std::string, std::string> forms;  // upper-cased name -> stream
  std::vector<std::string> form_order;
  PackEra era = PackEra::Unicode;
  ReaderTypes reader;
  ProgramTypeInfo info;
  std::vector<FormObject> models;  // of the forms that read whole
};

std::optional<Program> OpenProgram(const std::string& path, PatchReport& report) {
  Program p;
  p.path = path;
  // A packed program is refused before anything of it is unpacked.
  LoadOptions options;
  options.unpack = false;
  auto loaded = LoadedProgram::Open(path, options);
  if (!loaded) {
    report.unreadable.emplace_back(path, loaded.error());
    return std::nullopt;
  }
  p.program = std::move(*loaded);
  if (!p.program->Pe()) {
    report.errors.push_back(Problem(PatchProblemKind::NotPe, path, p.program->Kind()));
    return std::nullopt;
  }
  const PeImage& image = p.program->File();
  if (!p.program->Packing().packer.empty()) {
    report.errors.push_back(Problem(PatchProblemKind::Packed, path, p.program->Packing().packer));
    return std::nullopt;
  }
  // The new program is this file's bytes, changed.
  const auto file = image.FileBytes().data();
  p.bytes.assign(reinterpret_cast<const char*>(file.data()), file.size());
  auto tree = image.ReadWholeResourceTree();
  if (!tree) {
    report.errors.push_back(Problem(PatchProblemKind::ResourceTree, path, tree.error().text));
    return std::nullopt;
  }
  p.tree = std::move(*tree);
  std::vector<std::span<const std::uint8_t>> streams;
  for (const std::string& name : FormResourceNames(*p.program)) {
    const auto data = *p.program->FindResource(RT_RCDATA, name);
    p.forms.emplace(UpperAscii(name), std::string(data.begin(), data.end()));
    p.form_order.push_back(name);
  }
  for (const auto& [name, stream] : p.forms) streams.push_back(Bytes(stream));
  p.info = ReadTypeInfo(*p.program);
  p.era = ProgramEra(p.info, streams);
  p.reader = ProgramReaderTypes(p.info, streams);
  for (const auto& stream : streams) {
    try {
      p.models.push_back(ReadFormModel(stream));
    } catch (const Exception&) {
      // A damaged form of the program tells nothing of what its reader takes.
    }
  }
  return p;
}

bool WriteProgram(Program& program, const std::string& output, bool new_section, PatchReport& report) {
  PatchOptions options;
  options.new_section = new_section;
  PatchedImage patched = RebuildResources(program.bytes, program.tree, options);
  if (patched.failure != RebuildFailure::None) {
    report.errors.push_back(Problem(RebuildKind(patched.failure), program.path, patched.detail));
    return false;
  }
  if (patched.signature_dropped) report.warnings.push_back(Problem(PatchProblemKind::SignatureDropped, output));
  if (patched.overlay_moved != 0) {
    report.warnings.push_back(Problem(PatchProblemKind::OverlayMoved, output));
    report.warnings.back().number = patched.overlay_moved;
  }
  try {
    ReplaceFileContents(output, patched.bytes);
  } catch (const Exception& e) {
    report.errors.push_back(Problem(PatchProblemKind::WriteFailed, output, e.Message()));
    report.errors.back().number = static_cast<int>(GetLastError());
    return false;
  }
  report.written = output;
  report.in_place = patched.in_place;
  report.placement = patched.placement;
  return true;
}

}  // namespace

PatchReport PatchProgram(const PatchRequest& request) {
  PatchReport report;
  if (SameFile(request.program, request.output)) {
    report.errors.push_back(Problem(PatchProblemKind::OutputIsProgram, request.output));
    return report;
  }
  auto program = OpenProgram(request.program, report);
  if (!program) return report;
  FormTextOptions text_options;
  text_options.code_page = request.code_page;
  text_options.float_style = ChooseFloatStyle(request.float_style, program->program.get());
  text_options.text_style = request.text_style;
  text_options.ansi_strings = request.ansi_strings;
  for (const std::string& path : request.forms) {
    std::string stream, as_written;
    bool text = false;
    const InputKind kind = DetectInputKind(path);
    if (kind == InputKind::BinaryForm || kind == InputKind::RawStream) {
      const auto form = ReadFormFile(path);
      if (!form) {
        report.unreadable.emplace_back(path, form.error());
        continue;
      }
      stream.assign(form->data.begin(), form->data.end());
    } else {
      std::ifstream in(path, std::ios::binary);
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0 || !in) {
        report.unreadable.emplace_back(path, Failure{errno, std::strerror(errno)});
        continue;
      }
      if (!S_ISREG(info.st_mode)) {
        report.unreadable.emplace_back(path, Failure{EISDIR, "not a regular file",
                                                     S_ISDIR(info.st_mode) ? FailureKind::Folder : FailureKind::NotAFile});
        continue;
      }
      if (static_cast<std::uint64_t>(info.st_size) > kMaxFormText) {
        report.errors.push_back(Problem(PatchProblemKind::FormTooLarge, path));
        continue;
      }
      const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      try {
        stream = ObjectTextToBinary(source, {request.code_page, program->era});
        // An ANSI program's packer stores #N codes as bytes of the code
        // page; whether a value is still the program's is read from the
        // text's own characters too.
        if (program->era == PackEra::Ansi) {
          try {
            as_written = ObjectTextToBinary(source, {request.code_page, PackEra::Unicode});
          } catch (const Exception&) {
            as_written.clear();
          }
        }
      } catch (const Exception& e) {
        report.errors.push_back(Problem(PatchProblemKind::FormUnreadable, path, ExceptionDetail(e)));
        continue;
      }
      text = true;
    }
    std::string name;
    try {
      const FormObject model = ReadFormModel(Bytes(stream));
      name = UpperAscii(model.class_name);
      // Delphi's reader stops at a property the class does not know.
      if (const auto unknown = FindUnknownProperty(model, program->info, program->models)) {
        PatchProblem problem = Problem(PatchProblemKind::UnknownProperty, path);
        problem.form = name;
        problem.object = unknown->object;
        problem.class_name = unknown->class_name;
        problem.property = unknown->property;
        report.errors.push_back(std::move(problem));
        continue;
      }
    } catch (const Exception& e) {
      report.errors.push_back(Problem(PatchProblemKind::FormUnreadable, path, ExceptionDetail(e)));
      continue;
    }
    const auto original = program->forms.find(name);
    if (original == program->forms.end()) {
      if (!request.add) {
        PatchProblem problem = Problem(PatchProblemKind::NoSuchForm, path);
        problem.form = name;
        report.errors.push_back(std::move(problem));
        continue;
      }
      if (text) {
        FittedForm fitted = FitToReader(Bytes(stream), program->reader);
        if (fitted.failure != FitFailure::None) {
          report.errors.push_back(FitProblem(path, fitted));
          continue;
        }
        stream = std::move(fitted.stream);
      }
      program->tree.Add(RT_RCDATA, name, stream);
      PatchedForm added;
      added.name = name;
      added.added = true;
      added.from_text = text;
      report.forms.push_back(std::move(added));
      continue;
    }
    PatchedForm result;
    result.name = name;
      result.from_text = text;
    if (text) {
      // What still reads as the program's form read keeps its bytes; what
      // changed goes in types the program's reader knows.
      RepackedForm repacked = KeepOriginalEncoding(Bytes(original->second), Bytes(stream), text_options, Bytes(as_written));
      FittedForm fitted = FitToReader(Bytes(repacked.stream), program->reader);
      if (fitted.failure != FitFailure::None) {
        report.errors.push_back(FitProblem(path, fitted));
        continue;
      }
      stream = std::move(fitted.stream);
      result.kept = repacked.kept;
      result.packed = std::move(repacked.packed);
    }
    result.same_bytes = stream == original->second;
    program->tree.Replace(RT_RCDATA, name, stream);
    report.forms.push_back(std::move(result));
  }
  if (!report.errors.empty() || !report.unreadable.empty()) return report;
  report.ok = WriteProgram(*program, request.output, request.new_section, report);
  return report;
}

PatchReport ExportStrings(const std::string& path, const std::string& pot, int code_page) {
  PatchReport report;
  auto program = OpenProgram(path, report);
  if (!program) return report;
  std::vector<PoEntry> entries;
  std::set<std::string> contexts;
  for (const std::string& name : program->form_order) {
    const std::string& stream = program->forms.at(UpperAscii(name));
    std::vector<FormText> texts;
    try {
      texts = UserTexts(Bytes(stream), code_page);
    } catch (const Exception& e) {
      PatchProblem problem = Problem(PatchProblemKind::TextsLeftOut, path, ExceptionDetail(e));
      problem.form = name;
      report.warnings.push_back(std::move(problem));
      continue;
    }
    for (const FormText& t : texts) {
      std::string context = name + "|" + t.path;
      // A property stored twice gets its occurrence number.
      for (int n = 2; !contexts.insert(context).second; ++n) context = name + "|" + t.path + "#" + std::to_string(n);
      entries.push_back({context, t.text, "", name, false});
    }
  }
  const std::string error = WritePoFile(pot, entries,
                                        {"X-Formdig-Codepage: " + std::to_string(code_page),
                                         std::string("X-Formdig-Era: ") + EraName(program->era)});
  if (!error.empty()) {
    report.errors.push_back(Problem(PatchProblemKind::CatalogWriteFailed, pot, error));
    return report;
  }
  report.written = pot;
  report.texts = entries.size();
  report.ok = true;
  return report;
}

PatchReport TranslateProgram(const TranslateRequest& request) {
  PatchReport report;
  if (SameFile(request.program, request.output)) {
    report.errors.push_back(Problem(PatchProblemKind::OutputIsProgram, request.output));
    return report;
  }
  const PoCatalog catalog = ReadPoFile(request.po);
  if (catalog.unreadable.code != 0) {
    report.unreadable.emplace_back(request.po, catalog.unreadable);
    return report;
  }
  if (catalog.too_large) {
    report.errors.push_back(Problem(PatchProblemKind::CatalogTooLarge, request.po));
    report.errors.back().number = static_cast<std::int64_t>(kMaxPoFileSize >> 20);
    return report;
  }
  if (!catalog.error.empty()) {
    report.errors.push_back(Problem(PatchProblemKind::CatalogUnreadable, request.po, catalog.error));
    return report;
  }
  auto program = OpenProgram(request.program, report);
  if (!program) return report;
  int source_page = request.default_code_page;
  if (const std::string field = HeaderField(catalog.header, "X-Formdig-Codepage"); !field.empty()) {
    try {
      source_page = std::stoi(field);
    } catch (const std::exception&) {
      report.errors.push_back(Problem(PatchProblemKind::CodePageNoNumber, request.po));
      return report;
    }
  }
  const int target_page = request.code_page.value_or(source_page);

  std::map<std::string, std::vector<FormText>> texts;  // by form
  std::map<std::string, std::map<std::size_t, std::pair<std::size_t, std::string>>> replacements;
  std::size_t applied = 0, unchanged = 0;
  for (const PoEntry& e : catalog.entries) {
    if (e.fuzzy || e.msgstr.empty()) continue;
    const std::size_t bar = e.context.find('|');
    const std::string form = UpperAscii(e.context.substr(0, bar));
    const auto stream = program->forms.find(form);
    if (bar == std::string::npos || stream == program->forms.end()) {
      report.warnings.push_back(EntryProblem(PatchProblemKind::NoFormForEntry, request.po, e.context));
      continue;
    }
    if (!texts.count(form)) {
      try {
        texts[form] = UserTexts(Bytes(stream->second), source_page);
      } catch (const Exception& ex) {
        PatchProblem problem = Problem(PatchProblemKind::FormUnreadable, request.program, ExceptionDetail(ex));
        problem.form = form;
        report.errors.push_back(std::move(problem));
        return report;
      }
    }
    std::string path = e.context.substr(bar + 1);
    // "#N" numbers a property stored twice; a number past any count
    // finds no text.
    std::size_t occurrence = 1;
    if (const std::size_t hash = path.rfind('#'); hash != std::string::npos && hash + 1 < path.size() &&
                                                   path.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
      const char* digits = path.data() + hash + 1;
      if (std::from_chars(digits, path.data() + path.size(), occurrence).ec != std::errc()) occurrence = 0;
      path.resize(hash);
    }
    const FormText* found = nullptr;
    std::size_t seen = 0;
    for (const FormText& t : texts[form])
      if (t.path == path && ++seen == occurrence) found = &t;
    if (!found) {
      report.warnings.push_back(EntryProblem(PatchProblemKind::NoTextForEntry, request.po, e.context));
      continue;
    }
    if (found->text != e.msgid) {
      PatchProblem problem = EntryProblem(PatchProblemKind::TextChanged, request.po, e.context);
      problem.text = e.msgid;
      report.warnings.push_back(std::move(problem));
      continue;
    }
    // A text the translation leaves as it is keeps the program's bytes.
    if (e.msgstr == found->text) {
      ++unchanged;
      continue;
    }
    const auto encoded = EncodeString(e.msgstr, program->era, target_page);
    if (!encoded) {
      PatchProblem problem = EntryProblem(PatchProblemKind::CodePageLacks, request.po, e.context);
      problem.number = target_page;
      report.errors.push_back(std::move(problem));
      return report;
    }
    replacements[form][found->begin] = {found->end, *encoded};
    ++applied;
  }
  for (auto& [form, values] : replacements)
    program->tree.Replace(RT_RCDATA, form, ReplaceValues(Bytes(program->forms.at(form)), std::move(values)));
  report.texts = applied;
  report.unchanged = unchanged;
  report.ok = WriteProgram(*program, request.output, request.new_section, report);
  return report;
}

}  // namespace formdig
