#include "cli/batch_report.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "cli/ordered_jobs.h"
#include "extract/input_file.h"
#include "form/text_to_form.h"
#include "platform/last_error.h"

namespace formdig {

void WriteOut(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

// A line on a terminal's standard error saying how far a batch has come;
// scripts and pipes never see it.
class Progress {
 public:
  // Shown only for more than one input and when standard error is a terminal.
  explicit Progress(std::size_t total) : shown_(total > 1 && ::isatty(STDERR_FILENO)), total_(total) {}
  void Done(std::size_t count, const std::string& path) const {
    // Returns to the line's start and erases it before writing, with no newline, so each call
    // replaces the last. Clear must run before other output, or that would land on the same line.
    if (shown_) std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", count, total_, path.c_str());
  }
  void Clear() const {
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  bool shown_;
  std::size_t total_;
};

namespace {

void Print(const Report& report, bool json) {
  if (json) {
    // Invalid UTF-8, which names from a program may hold, is replaced here; the default handler
    // would throw. In JSON mode report.out is dropped, while error lines still go to standard
    // error.
    WriteOut(report.json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
  } else {
    WriteOut(report.out);
  }
  std::fflush(stdout);
  std::fputs(report.err.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

// Inputs with the same group value are done one after another by the task of the first. With group
// {0, 0, 2}, task 0 does inputs 0 and 1, task 1 returns at once and task 2 does its own. An entry
// must therefore name an input whose own entry is itself, and none later than its own position, or
// a report could be printed before it is filled.
int RunAndPrint(const std::vector<std::string>& inputs, const Settings& settings,
                const std::function<Report(std::size_t)>& work, std::vector<std::size_t> group) {
  if (group.empty())
    for (std::size_t i = 0; i < inputs.size(); ++i) group.push_back(i);
  std::vector<Report> reports(inputs.size());
  const Progress progress(inputs.size());
  int status = 0;
  RunOrdered(
      inputs.size(), settings.jobs,
      [&](std::size_t i) {
        if (group[i] != i) return;
        for (std::size_t k = i; k < inputs.size(); ++k) {
          if (group[k] != i) continue;
          // Caught per input, so one that throws fails alone and the rest of its group still runs.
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
        // Frees the printed text, so a long batch doesn't hold every report until the end.
        reports[i] = Report();
        progress.Done(i + 1, inputs[i]);
      });
  progress.Clear();
  return status;
}

int PrintReport(const Report& report, bool json) {
  Print(report, json);
  return report.failed ? 1 : 0;
}

void PrintErrorsNow(Report& report) {
  std::fflush(stdout);
  std::fputs(report.err.c_str(), stderr);
  std::fflush(stderr);
  // Emptied so that a later Print doesn't repeat these lines; the JSON errors and the failed flag
  // stay.
  report.err.clear();
}

void AddError(Report& report, const std::string& path, const std::string& line) {
  report.err += path + ": " + line + "\n";
  // A missing "errors" key starts as null, and push_back turns it into an array.
  report.json["errors"].push_back(line);
  report.failed = true;
}

std::string ExceptionText(const Exception& e) { return std::string("[") + e.ClassName() + "] " + e.Message(); }

// Unlike AddError, this leaves the failed flag alone, so a caller that wants exit status 1 must
// set it.
void AddErrors(Report& report, const std::string& path, const std::vector<std::string>& errors) {
  for (const auto& line : errors) {
    report.err += path + ": " + line + "\n";
    report.json["errors"].push_back(line);
  }
}

const char* FormStyleName(std::span<const std::uint8_t> data) { return IsLazarusForm(data) ? "lazarus" : "delphi"; }

std::string Reason(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::Missing: return "no such file";
    case FailureKind::NoPermission: return "permission denied";
    case FailureKind::Folder: return "a folder, not a file";
    case FailureKind::NotAFile: return "not a regular file";
    case FailureKind::NotAProgram: return "not a program (no Windows, ELF or Mach-O headers)";
    case FailureKind::TextForm:
      return "a text form, not a program or a binary form (formdig-cli pack makes a binary one)";
    case FailureKind::DamagedHeaders: return "its PE headers are damaged";
    case FailureKind::Other: break;
  }
  return failure.text;
}

std::string WriteReason(int error) {
  std::string why;
  switch (error) {
    case EISDIR: why = "a folder, not a file"; break;
    case ENOENT: why = "its folder does not exist"; break;
    case ENOTDIR: why = "a part of its folder is a file"; break;
    case EACCES: case EPERM: why = "permission denied"; break;
    case 0: why = "the system gave no reason"; break;
    default:
      why = SystemErrorText(static_cast<std::uint32_t>(error));
      if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  }
  return "cannot write it: " + why;
}

void AddWriteFailure(Report& report, const std::string& path, int error) {
  report.err += path + ": " + WriteReason(error) + "\n";
  report.json["errors"].push_back(WriteReason(error));
  report.failed = true;
}

void AddFailure(Report& report, const std::string& path, const Failure& failure) {
  report.err += path + ": " + Reason(failure) + "\n";
  report.json["errors"].push_back(failure.text);
  report.failed = true;
}

void AddOpenFailure(Report& report, const std::string& path, const TDelphiResource& extractor) {
  report.err += path + ": " + Reason(extractor.OpenFailure()) + "\n";
  for (const std::string& line : extractor.FErrors.Lines()) report.json["errors"].push_back(line);
  report.failed = true;
}

// The kind the extractor found wins. The file itself is examined only when there is none, which is
// why an image seen at that point is reported as damaged.
std::string InputKindName(const std::string& path, const TDelphiResource& extractor) {
  if (!extractor.ImageKind().empty()) return extractor.ImageKind();
  switch (DetectInputKind(path)) {
    case InputKind::BinaryForm: return "binary-dfm";
    case InputKind::RawStream: return "raw-stream";
    case InputKind::Image: return "damaged-image";
    default: return "other";
  }
}

bool IsFormFile(const std::string& path) {
  const InputKind kind = DetectInputKind(path);
  return kind == InputKind::BinaryForm || kind == InputKind::RawStream;
}

void AddPacking(Report& report, const std::string& path, const TDelphiResource& extractor, int forms) {
  const std::string note = extractor.PackedImageNote();
  if (note.empty()) return;
  report.err += path + ": " + note + "\n";
  report.json["packed"] = note;
  // A packed image fails only if it is unreadable and gave no forms; otherwise the note is just
  // information.
  if (extractor.PackedUnreadable() && forms == 0) report.failed = true;
}

void AddDamage(Report& report, const std::string& path, const ImageDamageFound& damage, std::uint64_t file_size) {
  std::string line;
  switch (damage.kind) {
    case ImageDamage::None: return;
    case ImageDamage::CutShort:
      line = "the file is cut short (it has " + std::to_string(file_size) + " bytes, its sections need " +
             std::to_string(damage.needed) + "); only what it holds is read";
      break;
    case ImageDamage::ResourceDirectory:
      line = "its resource directory is damaged (" + damage.detail + "); only what can be read of it is read";
      break;
  }
  report.err += path + ": " + line + "\n";
  report.json["damaged"] = line;
  report.failed = true;
}

FormTextOptions TextOptions(const Settings& settings, FloatStyle float_style) {
  return {settings.code_page, float_style, settings.text_style, settings.ansi_strings};
}

std::string Counted(std::size_t count, const std::string& thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::string TypeInfoWarningText(const TypeInfoWarning& warning) {
  switch (warning.kind) {
    case TypeInfoWarningKind::TooManyEntries:
      return "the tables hold more entries than the image has room for; reading stopped";
    case TypeInfoWarningKind::ParentLoop:
      return "the parents of class " + warning.class_name + " lead back to it; its chain is left out";
    case TypeInfoWarningKind::DamagedTable: break;
  }
  const char* table = warning.table == ClassTable::Methods ? "method" : warning.table == ClassTable::Properties ? "property" : "field";
  return std::string("the ") + table + " table of class " + warning.class_name + " is damaged; read up to the damage";
}

std::string PatchProblemLine(const PatchProblem& p) {
  using K = PatchProblemKind;
  const std::string entry = "\"" + p.context + "\": ";
  const std::string form = p.form.empty() ? std::string() : p.form + ": ";
  std::string line;
  switch (p.kind) {
    case K::OutputIsProgram: line = "is the program itself; name a new file"; break;
    case K::NotPe:
      line = "not a Windows program (" + p.detail + "): only the resources of a PE image can be written back";
      break;
    case K::Packed: line = "packed with " + p.detail + "; its resources cannot be written back: unpack it first"; break;
    case K::ResourceTree: line = p.detail; break;
    case K::RebuildHeaders: line = "the resources cannot be written back: " + p.detail; break;
    case K::NoResourceDirectory:
      line = "the resources cannot be written back: its headers leave no room for a resource directory";
      break;
    case K::NoRoomForSection:
      line = "the resources cannot be written back: its headers leave no room for one more section";
      break;
    case K::WriteFailed: line = WriteReason(p.number); break;
    case K::FormTooLarge: line = "larger than a form text can be"; break;
    case K::FormUnreadable: line = form + p.detail; break;
    case K::UnknownProperty:
      line = "form " + p.form + ": " + p.object + " (" + p.class_name + ") has no property " + p.property +
             " that its class publishes; the program's form reader would stop at it";
      break;
    case K::NoSuchForm: line = "the program has no form " + p.form + " (--add adds it)"; break;
    case K::NoWideText:
      line = p.object + ": '" + p.text + "' has characters outside the program's code page, and " + p.detail +
             " reads no wide string into a text property; write it with the code page's characters";
      break;
    case K::UnknownValueType:
      line = p.object + ": its value needs value type " + std::to_string(p.number) + ", which the form reader of " +
             p.detail + " does not know";
      break;
    case K::CatalogUnreadable: line = p.detail; break;
    case K::CatalogTooLarge: line = "it is larger than " + std::to_string(p.number) + " MiB"; break;
    case K::CatalogWriteFailed: line = p.detail; break;
    case K::CodePageNoNumber: line = "its X-Formdig-Codepage is no number"; break;
    case K::CodePageLacks:
      line = entry + "its translation has characters code page " + std::to_string(p.number) +
             " lacks; this program stores byte strings, so choose the translation's code page with --code-page";
      break;
    case K::SignatureDropped: line = "its Authenticode signature was dropped: sign the new program again"; break;
    case K::OverlayMoved:
      line = "the data appended after the image (its overlay) moved by " + std::to_string(p.number) +
             " bytes; tools that find it by its file offset will not";
      break;
    case K::TextsLeftOut: line = form + p.detail + "; its texts are left out"; break;
    case K::NoFormForEntry: line = entry + "no such form in the program; skipped"; break;
    case K::NoTextForEntry: line = entry + "no such text in the program; skipped"; break;
    case K::TextChanged: line = entry + "the program's text is no longer \"" + p.text + "\"; skipped"; break;
  }
  return p.path + ": " + line;
}

namespace {

// What a writing-back command did, a line each, said of the file it wrote.
std::vector<std::string> PatchNotes(const PatchReport& report, WriteBack command) {
  std::vector<std::string> notes;
  if (!report.ok) return notes;
  if (command == WriteBack::Strings) {
    notes.push_back(Counted(report.texts, "text"));
    return notes;
  }
  for (const PatchedForm& form : report.forms) {
    std::string note = form.name + (form.added ? " added" : " replaced");
    if (!form.added && form.same_bytes) note += " by the same bytes";
    if (!form.added && form.from_text)
      note += ": " + Counted(form.kept, "value") + " kept, " +
              (form.packed.empty() ? std::string("none") : std::to_string(form.packed.size())) + " packed anew";
    notes.push_back(std::move(note));
  }
  if (command == WriteBack::Translate)
    notes.push_back(Counted(report.texts, "text") + " translated" +
                    (report.unchanged ? ", " + std::to_string(report.unchanged) + " left as they were" : std::string()));
  switch (report.placement) {
    case Placement::Unchanged: notes.push_back("no resource changed: the program's own bytes"); break;
    case Placement::DataInPlace: notes.push_back("resources written where they lay"); break;
    case Placement::TreeInPlace: notes.push_back("resources rebuilt in place"); break;
    case Placement::NewSection: notes.push_back("resources rebuilt in a new section"); break;
  }
  return notes;
}

}  // namespace

int PrintPatchReport(const PatchReport& report, WriteBack command, const std::string& program, bool json) {
  for (const auto& [path, failure] : report.unreadable) std::cerr << path << ": " << Reason(failure) << '\n';
  for (const PatchProblem& error : report.errors) std::cerr << PatchProblemLine(error) << '\n';
  for (const PatchProblem& warning : report.warnings) std::cerr << PatchProblemLine(warning) << '\n';
  const std::vector<std::string> notes = PatchNotes(report, command);
  if (!json) {
    for (const std::string& note : notes) std::cerr << report.written << ": " << note << '\n';
    return report.ok ? 0 : 1;
  }
  Json out = {{"path", program}, {"ok", report.ok}, {"forms", Json::array()}};
  if (!report.written.empty()) out["written"] = report.written;
  for (const PatchedForm& form : report.forms) {
    Json entry = {{"name", form.name}, {"action", form.added ? "added" : "replaced"}, {"same_bytes", form.same_bytes}};
    if (form.from_text) {
      entry["kept"] = form.kept;
      entry["packed_anew"] = form.packed;
    }
    out["forms"].push_back(std::move(entry));
  }
  out["notes"] = notes;
  for (const PatchProblem& warning : report.warnings) out["warnings"].push_back(PatchProblemLine(warning));
  for (const PatchProblem& error : report.errors) out["errors"].push_back(PatchProblemLine(error));
  for (const auto& [path, failure] : report.unreadable) out["errors"].push_back(path + ": " + failure.text);
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  return report.ok ? 0 : 1;
}

}  // namespace formdig
