/*
 * Fills a dialog with a file's facts: the constructor adds rows from QFileInfo first, then the
 * version strings that exist, and ShowPropertiesWindow opens it without making the caller wait.
 */
#include "shell/file_properties.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "shell/message_box.h"
#include "shell/version_text.h"

namespace formdig {

namespace {

QString PermissionText(QFile::Permissions p) {
  QString text;
  const QFile::Permission bits[] = {QFile::ReadOwner, QFile::WriteOwner, QFile::ExeOwner, QFile::ReadGroup,
                                    QFile::WriteGroup, QFile::ExeGroup, QFile::ReadOther, QFile::WriteOther,
                                    QFile::ExeOther};
  // The bits run r, w, x for owner, group and other, so i % 3 picks the letter: mode 0640 gives
  // "rw-r-----".
  for (int i = 0; i < 9; ++i) text += (p & bits[i]) ? QString("rwx")[i % 3] : QChar('-');
  return text;
}

}  // namespace

FilePropertiesWindow::FilePropertiesWindow(const std::string& file_name, QWidget* parent) : QDialog(parent) {
  const QFileInfo info(QString::fromUtf8(file_name));
  setWindowTitle(info.fileName() + " - " + ApplicationTitle());
  auto* form = new QFormLayout;
  auto add = [&](const QString& label, const QString& value) {
    auto* field = new QLabel(value);
    field->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(label, field);
  };
  const QLocale locale;
  add("Name:", info.fileName());
  add("Folder:", info.absolutePath());
  add("Size:", locale.toString(info.size()) + " bytes");
  add("Created:", locale.toString(info.birthTime(), QLocale::LongFormat));
  add("Modified:", locale.toString(info.lastModified(), QLocale::LongFormat));
  add("Accessed:", locale.toString(info.lastRead(), QLocale::LongFormat));
  add("Permissions:", PermissionText(info.permissions()));
  for (const char* key : VersionInfoKeys) {
    const std::string value = GetVersionInfoString(key, file_name);
    // A file without a version record gives an empty string for each key and so gets none of these
    // rows.
    if (!value.empty()) add(QString(key) + ":", QString::fromUtf8(value));
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  // Installing the layout on the dialog makes the dialog the parent of the labels and buttons,
  // which are then freed with it.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void ShowPropertiesWindow(const std::string& file_name) {
  auto* window = new FilePropertiesWindow(file_name);
  // show() returns at once, so the window has to outlive this function; the attribute deletes it
  // on closing, which requires that it was made with new.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
}

}  // namespace formdig
