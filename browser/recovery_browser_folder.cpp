// The recovery browser on a folder: its programs that hold forms, found in
// the background at any depth, each opened by a double-click.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "browser/recovery_browser.h"
#include "extract/form_resources.h"
#include "image/mapped_file.h"
#include "image/non_windows_program.h"
#include "image/pe_image.h"

namespace formdig {

namespace {

// A Windows program, or an ELF or Mach-O one, by its first bytes.
bool IsProgram(const std::filesystem::path& path) {
  // A file that cannot be opened counts as no program. Only the signature is looked at, so a file
  // that passes may still fail to load; OpenFolder sorts those out later.
  const auto file = MappedFile::Open(path.string());
  return file && (HasPeSignature((*file)->Bytes()) || IsNonWindowsProgram((*file)->Bytes()));
}

}  // namespace

void RecoveryBrowser::OpenFolder(const QString& path) {
  // The earlier loader is stopped before cancel_ and loader_ are replaced below.
  StopLoading();
  drain_timer_->stop();
  // Results still queued by an earlier loader carry the old number and are dropped.
  ++generation_;
  loaded_ = false;
  programs_model_->clear();
  programs_model_->setHorizontalHeaderLabels({tr("Program"), tr("Forms")});
  programs_view_->show();
  setWindowTitle(QFileInfo(path).fileName() + " - formdig");
  banner_->setText(tr("Looking for programs in %1…").arg(QDir::toNativeSeparators(path)));
  // An empty range makes the bar show activity without a percentage, as the number of files is not
  // known.
  progress_->setRange(0, 0);
  progress_->show();
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  // The thread holds its own reference, so its flag stays valid after cancel_ is replaced.
  auto cancel = cancel_;
  const int generation = generation_;
  const std::filesystem::path root = QFile::encodeName(path).toStdString();
  loader_ = QThread::create([this, root, cancel, generation] {
    // Widgets may only be touched in the window's thread, so work is queued there. The generation
    // is compared when the work runs, not when it is posted.
    auto post = [this, generation](auto work) {
      QMetaObject::invokeMethod(
          this, [this, generation, work] { if (generation == generation_) work(); }, Qt::QueuedConnection);
    };
    std::vector<std::filesystem::path> found;
    std::error_code error;
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    // increment(error) reports a failure where ++ would throw. An error ends the walk, and the
    // programs found up to then are still listed.
    for (auto it = std::filesystem::recursive_directory_iterator(root, options, error);
         !error && it != std::filesystem::recursive_directory_iterator() && !*cancel; it.increment(error)) {
      std::error_code ignored;
      if (it->is_regular_file(ignored) && IsProgram(it->path())) found.push_back(it->path());
    }
    // Directory order is unspecified; sorting gives the same list each time.
    std::sort(found.begin(), found.end());
    for (const auto& file : found) {
      if (*cancel) return;
      const auto program = LoadedProgram::Open(file.string());
      const std::size_t forms = program ? FormResourceNames(**program).size() : 0;
      if (forms == 0) continue;
      const QString name = QFile::decodeName(file.string().c_str());
      post([this, name, forms] { ProgramFound(name, static_cast<int>(forms)); });
    }
    // Queued calls keep their order, so all ProgramFound calls have run and rowCount() is final.
    post([this] {
      loaded_ = true;
      progress_->hide();
      const int programs = programs_model_->rowCount();
      banner_->setText(programs == 1 ? tr("1 program with forms: double-click it to open it")
                                     : tr("%1 programs with forms: double-click one to open it").arg(programs));
      emit loadingFinished();
    });
  });
  loader_->start();
}

void RecoveryBrowser::ProgramFound(const QString& path, int forms) {
  auto* item = new QStandardItem(QDir::toNativeSeparators(path));
  // The row shows native separators; the path as found is kept for opening it.
  item->setData(path, Qt::UserRole);
  programs_model_->appendRow({item, new QStandardItem(QString::number(forms))});
  programs_view_->resizeColumnToContents(0);
}

}  // namespace formdig
