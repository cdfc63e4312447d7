// The recovery browser's exports and writing back.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTableView>
#include <QTreeView>

#include "browser/form_picture_view.h"
#include "browser/recovery_browser.h"
#include "extract/delphi_resource.h"
#include "extract/output_names.h"
#include "extract/unit_skeleton.h"
#include "form/form_to_text.h"
#include "form/text_to_form.h"
#include "patch/program_patch.h"
#include "platform/exceptions.h"
#include "platform/file_output.h"
#include "platform/string_list.h"

namespace formdig {

namespace {

// The length is passed along, so a NUL inside the text does not cut it short; bytes that are not
// valid UTF-8 come out as replacement characters.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
// The extraction and patching functions take paths as std::string, so the name goes over in the
// file system's own encoding; QFile::decodeName is the way back.
std::string Path(const QString& path) { return QFile::encodeName(path).toStdString(); }

// formdig-cli: beside this program when installed, in its own build folder otherwise.
QString CliProgram() {
  // The candidates are tried in this order, so the program beside this one wins over the one in
  // the build folder.
  const QString here = QCoreApplication::applicationDirPath();
  for (const QString& candidate : {here + "/formdig-cli", here + "/../cli/formdig-cli"})
    if (QFileInfo(candidate).isExecutable()) return candidate;
  // A bare name leaves the search to QProcess, which looks along the PATH.
  return "formdig-cli";
}

// True only when the file opened and took every byte: a short write counts as a failure. Without
// QIODevice::Text the line ends go out as they are, and whatever the file held before is lost.
bool WriteBytes(const QString& file, std::string_view bytes) {
  QFile out(file);
  return out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         out.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// A writing-back error or warning as the window words it.
QString ProblemText(const PatchProblem& p) {
  using K = PatchProblemKind;
  // Converted up front because many kinds share them; the other fields of p are converted in the
  // cases that use them.
  const QString detail = Utf8(p.detail), entry = Utf8(p.context);
  QString text;
  switch (p.kind) {
    case K::OutputIsProgram: text = RecoveryBrowser::tr("it is the program itself; choose a new file"); break;
    case K::NotPe: text = RecoveryBrowser::tr("not a Windows program (%1): only the resources of a PE image can be written back").arg(detail); break;
    case K::Packed: text = RecoveryBrowser::tr("packed with %1; its resources cannot be written back: unpack it first").arg(detail); break;
    case K::RebuildHeaders: text = RecoveryBrowser::tr("the resources cannot be written back: %1").arg(detail); break;
    case K::NoResourceDirectory: text = RecoveryBrowser::tr("its headers leave no room for a resource directory"); break;
    case K::NoRoomForSection: text = RecoveryBrowser::tr("its headers leave no room for one more section"); break;
    case K::NoWideText:
      // All three texts go in by one arg() call, which fills the markers in a single pass, so a
      // "%1" inside the form's own text is left alone.
      text = RecoveryBrowser::tr("%1: '%2' has characters outside the program's code page, and %3 reads no wide string into a text property")
                 .arg(Utf8(p.object), Utf8(p.text), detail);
      break;
    case K::UnknownValueType:
      text = RecoveryBrowser::tr("%1: its value needs value type %2, which the form reader of %3 does not know").arg(Utf8(p.object)).arg(p.number).arg(detail);
      break;
    case K::SignatureDropped: text = RecoveryBrowser::tr("its Authenticode signature was dropped: sign the new program again"); break;
    case K::OverlayMoved: text = RecoveryBrowser::tr("the data appended after the image moved by %1 bytes").arg(p.number); break;
    case K::FormTooLarge: text = RecoveryBrowser::tr("larger than a form text can be"); break;
    case K::CatalogTooLarge: text = RecoveryBrowser::tr("it is larger than %1 MiB").arg(p.number); break;
    case K::UnknownProperty:
      text = RecoveryBrowser::tr("form %1: %2 (%3) has no property %4 that its class publishes").arg(Utf8(p.form), Utf8(p.object), Utf8(p.class_name), Utf8(p.property));
      break;
    case K::NoSuchForm: text = RecoveryBrowser::tr("the program has no form %1").arg(Utf8(p.form)); break;
    case K::CodePageNoNumber: text = RecoveryBrowser::tr("its X-Formdig-Codepage is no number"); break;
    case K::CodePageLacks: text = RecoveryBrowser::tr("\"%1\": the translation has characters code page %2 lacks").arg(entry).arg(p.number); break;
    case K::TextsLeftOut: text = RecoveryBrowser::tr("%1: %2; its texts are left out").arg(Utf8(p.form), detail); break;
    case K::NoFormForEntry: text = RecoveryBrowser::tr("\"%1\": no such form in the program; skipped").arg(entry); break;
    case K::NoTextForEntry: text = RecoveryBrowser::tr("\"%1\": no such text in the program; skipped").arg(entry); break;
    case K::TextChanged: text = RecoveryBrowser::tr("\"%1\": the program's text is no longer \"%2\"; skipped").arg(entry, Utf8(p.text)); break;
    // The form's name is put in front when there is one: form "MainForm" with detail "bad stream"
    // gives "MainForm: bad stream", and an empty name gives the detail alone.
    case K::FormUnreadable: text = p.form.empty() ? detail : Utf8(p.form) + ": " + detail; break;
    // For these kinds the detail is already the whole message and is shown as it came,
    // untranslated.
    case K::ResourceTree: case K::WriteFailed: case K::CatalogUnreadable: case K::CatalogWriteFailed: text = detail; break;
  }
  // Each case words only what is wrong; the path in front says which file it is about, which is
  // why several texts start with "it" or "its".
  return QDir::toNativeSeparators(Utf8(p.path)) + ": " + text;
}

// Why a writing back did nothing, a line each.
QStringList FailureLines(const PatchReport& report) {
  QStringList lines;
  // Inputs that could not be read come before the other errors, so a caller that shows just the
  // first line, as Translated does, names such an input first. A report with neither gives an
  // empty list.
  for (const auto& [path, failure] : report.unreadable) lines << Utf8(path) + ": " + Utf8(failure.text);
  for (const PatchProblem& p : report.errors) lines << ProblemText(p);
  return lines;
}

}  // namespace

// --- exports

void RecoveryBrowser::SaveProject(const QString& folder) {
  // The extraction runs in a child process, so this method returns at once and the window stays
  // responsive; the outcome arrives through the banner and exportFinished. The window is the
  // parent: closing it while the export runs destroys the QProcess, which kills the child.
  auto* process = new QProcess(this);
  process->setProgram(CliProgram());
  // The arguments go over as a list, with no shell between, so spaces in folder or path_ need no
  // quoting.
  process->setArguments({"extract", "--project", "--code-page", QString::number(code_page_), "-o", folder, path_});
  // Status 1: a form failed (a damaged one) and the others were saved.
  connect(process, &QProcess::finished, this, [this, process, folder](int status, QProcess::ExitStatus how) {
    // The exit status means nothing after a crash, so a normal exit is asked for as well.
    const bool ok = how == QProcess::NormalExit && status <= 1;
    QString message = ok ? tr("The project was saved in %1").arg(QDir::toNativeSeparators(folder)) : QString();
    const QString errors = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
    // After a success only the first line of the error output is added, in brackets: "a\nb"
    // appears as " (a)". After a failure message is still empty and the whole error output becomes
    // the message.
    if (!errors.isEmpty()) message += (ok ? " (" + errors.section('\n', 0, 0) + ")" : errors);
    banner_->setText(message);
    // Deleted later, not here, because this code runs inside a signal of that very object.
    process->deleteLater();
    emit exportFinished(ok, message);
  });
  process->start();
}

// Writes the symbols through formdig-cli without waiting for it, as SaveProject does. For "pdb"
// the child writes the file itself and may add the debug copy; the other formats go to its
// standard output, which is sent into the file. debug_copy is ignored for those.
void RecoveryBrowser::SaveSymbols(const QString& format, const QString& file, const QString& debug_copy) {
  auto* process = new QProcess(this);
  process->setProgram(CliProgram());
  if (format == "pdb") {
    QStringList arguments{"symbols", "--format", "pdb", "-o", file};
    if (!debug_copy.isEmpty()) arguments << "--debug-copy" << debug_copy;
    process->setArguments(arguments << path_);
  } else {
    process->setArguments({"symbols", "--format", format, path_});
    // Has to be set before start(). An existing file is truncated, and the output goes straight to
    // disk without passing through this process.
    process->setStandardOutputFile(file);
  }
  connect(process, &QProcess::finished, this, [this, process, file](int status) {
    // Only status 0 counts as success here, whereas SaveProject also accepts 1.
    const QString message = status == 0 ? tr("The symbols were saved in %1").arg(QDir::toNativeSeparators(file))
                                        : QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
    banner_->setText(message);
    process->deleteLater();
    emit exportFinished(status == 0, message);
  });
  process->start();
}

// Saves the current form's text and a unit built from it as two files with the same stem. Returns
// false without a banner text when no form is selected; a failed write is told in the banner.
bool RecoveryBrowser::SaveForm(const QString& folder) {
  const RecoveredForm* form = Form();
  if (!form) return false;
  const std::string dir = Path(folder) + "/";
  const std::string stem = UnitFileStem(form->resource_name);
  // Forms of programs that are not PE images are saved with LF line ends. A form file keeps its
  // text as it is whatever its container says, hence the second test.
  const bool lf = facts_.container != ProgramContainer::Pe && !facts_.form_file;
  TStringList lines;
  lines.SetText(form->text);
  UnitParts parts;
  // The same flag tells BuildUnit which kind of unit to make and picks .lfm or .dfm below.
  parts.lazarus = form->lazarus;
  const TStringList unit = BuildUnit(LineViews(lines), form->resource_name, stem, parts);
  try {
    // The form is written before the unit, so when the unit fails the form's file is already in
    // place although the method returns false.
    ReplaceFileContents(dir + stem + (form->lazarus ? ".lfm" : ".dfm"), lf ? WithLfLineEnds(form->text) : form->text);
    ReplaceFileContents(dir + stem + ".pas", lf ? WithLfLineEnds(unit.Text()) : unit.Text());
  } catch (const Exception& e) {
    banner_->setText(Utf8(e.Message()));
    return false;
  }
  banner_->setText(tr("%1 was saved in %2").arg(Utf8(form->resource_name), QDir::toNativeSeparators(folder)));
  return true;
}

// Saves the picture as the view holds it. The format is given by name, so the file is a PNG
// whatever its extension; having no picture is reported like a failed write.
bool RecoveryBrowser::SavePicture(const QString& file) {
  const bool ok = !picture_->Picture().isNull() && picture_->Picture().save(file, "PNG");
  banner_->setText(ok ? tr("The picture was saved in %1").arg(QDir::toNativeSeparators(file))
                      : tr("The picture could not be saved in %1").arg(QDir::toNativeSeparators(file)));
  return ok;
}

void RecoveryBrowser::ShowInnerPictures() {
  // clear() drops the column headers along with the rows, so they are set again each time, also
  // when no form is selected and the table stays empty.
  inner_pictures_model_->clear();
  inner_pictures_model_->setHorizontalHeaderLabels({tr("Component"), tr("Property"), tr("Format"), tr("Bytes"), tr("File")});
  const RecoveredForm* form = Form();
  if (!form) return;
  for (const RecoveredPicture& p : form->pictures) {
    // A picture held by an item of a component shows both names: component "Images" with item "2"
    // gives "Images.2".
    const QString component = Utf8(p.component) + (p.item.empty() ? QString() : "." + Utf8(p.item));
    // Rows are added in the order of form->pictures, so a row number is also the index
    // SaveInnerPicture takes; sorting the model would break that. An entry with an empty format
    // has no picture to save and shows its note instead.
    inner_pictures_model_->appendRow({new QStandardItem(component), new QStandardItem(Utf8(p.property)),
                                      new QStandardItem(p.format.empty() ? tr("(no picture: %1)").arg(Utf8(p.note)) : Utf8(p.format)),
                                      new QStandardItem(QString::number(p.bytes)), new QStandardItem(Utf8(p.file_name))});
  }
  inner_pictures_view_->resizeColumnsToContents();
}

// Writes the picture's own bytes unchanged, unlike SavePicture, which encodes anew. The row may be
// -1 for no selection; that, a row past the end and an entry without a format all return false and
// leave the banner alone.
bool RecoveryBrowser::SaveInnerPicture(int row, const QString& file) {
  const RecoveredForm* form = Form();
  if (!form || row < 0 || row >= static_cast<int>(form->pictures.size()) || form->pictures[row].format.empty()) return false;
  const auto bytes = form->pictures[row].file;
  const bool ok = WriteBytes(file, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  banner_->setText(ok ? tr("The picture was saved in %1").arg(QDir::toNativeSeparators(file))
                      : tr("The picture could not be saved in %1").arg(QDir::toNativeSeparators(file)));
  return ok;
}

// --- writing back

std::shared_ptr<const RecoveryBrowser::EditedForm> RecoveryBrowser::Edit(int row, const std::string& text, bool by_hand,
                                                                         QString& error) const {
  // Packs the text and reads the model back from the packed bytes, so text that does not parse is
  // refused before it can reach edited_. On failure the result is nullptr and error is filled; on
  // success error is left untouched. row serves only to name the form in the error, and by_hand
  // later decides how WriteProgram treats the edit.
  auto edited = std::make_shared<EditedForm>();
  edited->text = text;
  edited->by_hand = by_hand;
  try {
    edited->stream = ObjectTextToBinary(text, {code_page_});
    edited->root = ReadFormModel(AsBytes(edited->stream));
  } catch (const Exception& e) {
    error = tr("%1: [%2] %3").arg(Utf8(forms_[row]->resource_name), e.ClassName(), Utf8(e.Message()));
    return nullptr;
  }
  return edited;
}

bool RecoveryBrowser::PreviewText(const QString& text) {
  if (current_form_ < 0) return false;
  // Kept with the line ends the program's forms are written with.
  QString lines = QString(text).replace("\r\n", "\n");
  // The line ends were first brought down to a plain "\n", so this cannot double a carriage
  // return: "a\r\nb" becomes "a\nb" and then "a\r\nb" again.
  if (facts_.container == ProgramContainer::Pe || facts_.form_file) lines.replace("\n", "\r\n");
  QString error;
  auto edited = Edit(current_form_, lines.toStdString(), true, error);
  if (!edited) {
    banner_->setText(error);
    return false;
  }
  // Reached only with text that parsed: a refused text leaves the earlier edit, the tree and the
  // picture as they were.
  edited_[current_form_] = edited;
  tree_model_->SetOutline(OutlineFormText(edited->text));
  tree_view_->expandAll();
  ShowPicture();
  banner_->setText(tr("%1 is drawn from the edited text; write a new program to keep it").arg(Utf8(forms_[current_form_]->resource_name)));
  return true;
}

// Finds what a catalog changes by really translating the program into a temporary file, opening
// the result and comparing its forms with the loaded ones. The map goes from row to new text and
// holds changed forms only, so an empty map with an empty error means that nothing changed. The
// temporary folder goes away on return.
std::map<int, std::string> RecoveryBrowser::Translated(const QString& po, QString& error) const {
  std::map<int, std::string> texts;
  QTemporaryDir dir;
  const std::string output = Path(dir.path()) + "/translated";
  const PatchReport report = TranslateProgram({Path(path_), Path(po), output, std::nullopt, code_page_, false});
  if (!report.ok) {
    const QStringList lines = FailureLines(report);
    error = lines.isEmpty() ? tr("no translation") : lines.front();
    return texts;
  }
  // Declared after dir and so destroyed before it: the translated program is let go before its
  // folder is deleted.
  auto translated = LoadedProgram::Open(output);
  if (!translated) {
    error = Utf8(translated.error().text);
    return texts;
  }
  for (int row = 0; row < static_cast<int>(forms_.size()); ++row) {
    const RecoveredForm& form = *forms_[row];
    const auto data = (*translated)->FindResource(RT_RCDATA, form.resource_name);
    // Forms that are missing from the result or equal byte for byte are passed over. This form of
    // std::equal also takes the lengths into account, so a stream that only grew counts as
    // changed.
    if (!data || std::equal(data->begin(), data->end(), form.stream.begin(), form.stream.end())) continue;
    std::string text;
    try {
      ObjectBinaryToText(*data, text, form.text_options);
    } catch (const Exception&) {
      // One form that cannot be turned into text is left out, and the others are still returned.
      continue;
    }
    texts[row] = text;
  }
  return texts;
}

bool RecoveryBrowser::PreviewCatalog(const QString& po) {
  QString error;
  const std::map<int, std::string> texts = Translated(po, error);
  // Success is judged by the error text and not by the map, since a catalog that changes no form
  // is a valid one.
  if (!error.isEmpty()) {
    banner_->setText(error);
    return false;
  }
  // Remembered only once the catalog has been applied without an error. What is kept is the file's
  // name, so WriteProgram reads the catalog again from disk.
  catalog_ = po;
  QStringList changed;
  for (const auto& [row, text] : texts) {
    // Marked as not made by hand: WriteProgram leaves such forms to the catalog.
    auto edited = Edit(row, text, false, error);
    if (!edited) continue;
    edited_[row] = edited;
    changed << Utf8(forms_[row]->resource_name);
  }
  // With no form current, the row counts as a fresh selection when SelectForm gets it.
  const int row = current_form_;
  current_form_ = -1;
  SelectForm(row);  // drawn again with its translation
  banner_->setText(tr("Translated forms: %1; write a new program to keep them").arg(changed.isEmpty() ? tr("none") : changed.join(", ")));
  return true;
}

// Writes in up to two steps: the catalog first, then the forms edited by hand on top of it. With
// both, the translated program goes to a temporary file that the second step reads; with one
// alone, that step writes to output directly. The edits stay in edited_ afterwards.
bool RecoveryBrowser::WriteProgram(const QString& output) {
  if (path_.isEmpty() || facts_.form_file) return false;
  QTemporaryDir dir;
  std::string program = Path(path_);
  std::vector<std::string> forms;
  for (const auto& [row, edited] : edited_) {
    // Forms changed by the catalog are skipped, because TranslateProgram makes those changes
    // itself; only hand edits are handed over as form files.
    if (!edited->by_hand) continue;
    const std::string file = Path(dir.path()) + "/" + FileNamePart(forms_[row]->resource_name) + (forms_[row]->lazarus ? ".lfm" : ".dfm");
    WriteBytes(QFile::decodeName(file.c_str()), edited->text);
    forms.push_back(file);
  }
  QStringList lines;
  bool ok = true;
  if (!catalog_.isEmpty()) {
    // With two edited forms the target is "translated" in the temporary folder and PatchProgram
    // makes the output; with none, the target is the output itself.
    const std::string target = forms.empty() ? Path(output) : Path(dir.path()) + "/translated";
    const PatchReport report = TranslateProgram({program, Path(catalog_), target, std::nullopt, code_page_, false});
    ok = report.ok;
    if (report.ok) {
      for (const PatchProblem& p : report.warnings) lines << ProblemText(p);
    } else {
      lines = FailureLines(report);
    }
    // The next step has to start from the translated program, or its result would lose the
    // translation.
    program = target;
  }
  // After a failed translation there is no program to patch, so the hand edits are not tried and
  // the banner shows the translation's failure.
  if (ok && !forms.empty()) {
    PatchRequest request{program, Path(output), forms, false, false, code_page_};
    const PatchReport report = PatchProgram(request);
    ok = report.ok;
    if (report.ok) {
      for (const PatchProblem& p : report.warnings) lines << ProblemText(p);
    } else {
      lines << FailureLines(report);
    }
  }
  // lines holds warnings after a success and is added in brackets; after a failure it is the whole
  // message.
  banner_->setText(ok ? tr("The new program was written: %1").arg(QDir::toNativeSeparators(output)) + (lines.isEmpty() ? QString() : " (" + lines.join("; ") + ")")
                      : lines.join("; "));
  return ok;
}

// --- the toolbar's questions

void RecoveryBrowser::AskSaveProject() {
  // An empty name means that the dialog was cancelled; the other questions below treat it the same
  // way and then do nothing.
  const QString folder = QFileDialog::getExistingDirectory(this, tr("Save the project in"));
  if (!folder.isEmpty()) SaveProject(folder);
}

void RecoveryBrowser::AskSaveForm() {
  const QString folder = QFileDialog::getExistingDirectory(this, tr("Save the form in"));
  if (!folder.isEmpty()) SaveForm(folder);
}

void RecoveryBrowser::AskSavePicture() {
  const RecoveredForm* form = Form();
  if (!form) return;
  const QString file = QFileDialog::getSaveFileName(this, tr("Save the picture"), Utf8(FileNamePart(form->resource_name)) + ".png",
                                                    tr("PNG pictures (*.png)"));
  if (!file.isEmpty()) SavePicture(file);
}

void RecoveryBrowser::AskSaveSymbols() {
  // Each of these serves three times: as the choice shown, as the --format argument of formdig-cli
  // and as the proposed file extension. A new entry must therefore be a format the command line
  // knows.
  const QStringList formats{"text", "json", "map", "ghidra", "r2", "idc", "pdb"};
  bool chosen = false;
  const QString format = QInputDialog::getItem(this, tr("Save symbols"), tr("Format:"), formats, 0, false, &chosen);
  // The flag has to be asked, because getItem returns an item's text even when the dialog was
  // cancelled.
  if (!chosen) return;
  // Only the last extension is cut off: "app.v2.exe" gives "app.v2". A PDB saved as "out/x.pdb"
  // then comes with "out/app.v2_debug.exe", placed beside the PDB and not beside the program.
  const QString base = QFileInfo(path_).completeBaseName();
  const QString file = QFileDialog::getSaveFileName(this, tr("Save the symbols"), base + "." + format);
  if (file.isEmpty()) return;
  // The PDB comes with a copy of the program that names it.
  SaveSymbols(format, file, format == "pdb" ? QFileInfo(file).path() + "/" + base + "_debug." + QFileInfo(path_).suffix() : QString());
}

void RecoveryBrowser::AskSaveInnerPicture() {
  const RecoveredForm* form = Form();
  const int row = inner_pictures_view_->currentIndex().row();
  // SaveInnerPicture checks the row too, but the file name proposed below is read from the list
  // before that.
  if (!form || row < 0 || row >= static_cast<int>(form->pictures.size())) return;
  const QString file = QFileDialog::getSaveFileName(this, tr("Save the picture file"), Utf8(form->pictures[row].file_name));
  if (!file.isEmpty()) SaveInnerPicture(row, file);
}

void RecoveryBrowser::AskWriteProgram() {
  // Proposes a name beside the program, "App.exe" giving "App_new.exe", since the program itself
  // is refused as the output.
  const QFileInfo input(path_);
  const QString file = QFileDialog::getSaveFileName(this, tr("Write a new program"),
                                                    input.path() + "/" + input.completeBaseName() + "_new." + input.suffix());
  if (!file.isEmpty()) WriteProgram(file);
}

void RecoveryBrowser::AskCatalog() {
  const QString po = QFileDialog::getOpenFileName(this, tr("Load a translation"), QString(), tr("Catalogs (*.po)"));
  if (!po.isEmpty()) PreviewCatalog(po);
}

}  // namespace formdig
