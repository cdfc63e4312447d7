// The recovery browser: one program's recovered forms, components,
// properties and events, pictures, classes, strings and handler code, with
// exports and write-back, in one window.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <atomic>
#include <deque>
#include <mutex>
#include <memory>
#include <vector>

#include "browser/browser_models.h"
#include "browser/recovery_opening.h"
#include "recovery/recovered_program.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QSortFilterProxyModel;
class QSplitter;
class QTabWidget;
class QTableView;
class QTextBrowser;
class QThread;
class QTimer;
class QTreeView;

namespace formdig {

class FormPictureView;

class RecoveryBrowser : public QMainWindow {
  Q_OBJECT
 public:
  explicit RecoveryBrowser(QWidget* parent = nullptr);
  ~RecoveryBrowser() override;

  // Opens a program, a form file or a text form, loading it in the background;
  // a folder lists its programs with forms, each opened by a double-click.
  void OpenFile(const QString& path);
  // True once every form, the classes and the code are in.
  bool Loaded() const { return loaded_; }
  // The whole model, once loaded; nullptr before.
  const RecoveredProgram* Model() const { return model_.get(); }
  // The form shown and the component selected (its outline index; -1 none).
  int CurrentForm() const { return current_form_; }
  int CurrentObject() const { return current_object_; }
  void SelectForm(int row);
  void SelectObject(int object);
  // Shows a handler's code ("TForm1.Button1Click"); false when the program has none of that name.
  bool ShowHandler(const QString& name, bool remember = true);
  void Search(const QString& text);
  void SetCodePage(int code_page);

  // Exports, each to the place given (the toolbar asks for it first).
  // The project as formdig-cli extract --project writes it; exportFinished tells the end.
  void SaveProject(const QString& folder);
  // The form shown as formdig-cli extract writes it: its .dfm (.lfm) and .pas.
  bool SaveForm(const QString& folder);
  // The form's picture (PNG).
  bool SavePicture(const QString& file);
  // The symbols in a format of formdig-cli symbols --format (pdb: with the debug copy).
  void SaveSymbols(const QString& format, const QString& file, const QString& debug_copy = {});
  // A picture held in the form shown (its row in the pictures' list), as it is stored.
  bool SaveInnerPicture(int row, const QString& file);

  // Writing back: a form's text as edited, drawn before anything is
  // written; a catalog's translation, every form drawn with it; then the
  // new program (never the input). False with the reason in the banner.
  bool PreviewText(const QString& text);
  bool PreviewCatalog(const QString& po);
  bool WriteProgram(const QString& output);
  QString Banner() const;

 signals:
  void formAdded(int row);
  void loadingFinished();
  void exportFinished(bool ok, const QString& message);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // A form's text edited in the window (or translated) and not written
  // yet: the text, its stream and the objects read from it.
  struct EditedForm {
    std::string text;
    std::string stream;
    FormObject root;  // its binary values point into stream
    bool by_hand = true;  // false: from the catalog
  };
  void BuildViews();
  void OpenFolder(const QString& path);
  void ProgramFound(const QString& path, int forms);
  void BuildActions();
  QWidget* BuildOverview();
  QWidget* BuildPropertyGrid();
  void StopLoading();
  // Why a file did not open, in the window's language.
  QString OpeningFailureText(const Failure& failure) const;
  void Opened(bool ok, const ProgramFacts& facts, std::shared_ptr<const ProgramTypeInfo> type_info,
              std::size_t forms, const QString& error);
  // Takes in the forms the loader has read, for at most a few milliseconds, then the whole model.
  void DrainLoaded();
  void FormLoaded(std::shared_ptr<const RecoveredForm> form);
  void ModelComplete(std::shared_ptr<const RecoveredProgram> model);
  const ProgramTypeInfo& TypeInfo() const { return type_info_ ? *type_info_ : no_type_info_; }
  void ShowOverview();
  // The status line: a damaged form's error, the packing, or the count of forms.
  void ShowSummary();
  void ShowPicture();
  void TextCursorMoved();
  void PictureClicked(const QString& name);
  void EventActivated(const QModelIndex& index);
  void CodeLinkClicked(const QUrl& url);
  void GoBack();
  void GoForward();
  void ChooseFile();
  void AskSaveProject();
  void AskSaveForm();
  void AskSavePicture();
  void AskSaveSymbols();
  void AskSaveInnerPicture();
  void AskWriteProgram();
  void AskCatalog();
  void ShowInnerPictures();
  // The texts of the forms as the catalog would make them, by form row.
  std::map<int, std::string> Translated(const QString& po, QString& error) const;
  // The text packed and read for the form of that row; nullptr with the error.
  std::shared_ptr<const EditedForm> Edit(int row, const std::string& text, bool by_hand, QString& error) const;
  HandlerFacts LookUpHandler(const QString& handler) const;
  // The class of the form shown, or its nearest ancestor, that publishes the method.
  const ProgramClass* HandlerClass(const QString& method) const;
  // "TForm1.Button1Click" for a method of the form shown; empty when none.
  QString HandlerName(const QString& method) const;
  QString FormClassName(const RecoveredForm& form) const;
  std::vector<const FormObject*> Candidates() const;
  const RecoveredForm* Form() const;

  bool opened_ = false;  // the facts are in
  ProgramFacts facts_;
  std::shared_ptr<const ProgramTypeInfo> type_info_;
  ProgramTypeInfo no_type_info_;
  std::size_t form_count_ = 0;  // the forms the program holds
  std::shared_ptr<const RecoveredProgram> model_;  // once complete
  QString path_;
  qint64 open_ms_ = 0;  // how long loading (and unpacking) the program took
  std::vector<std::shared_ptr<const RecoveredForm>> forms_;
  std::map<int, std::shared_ptr<const EditedForm>> edited_;  // by form row
  QString catalog_;  // the translation to apply when the program is written
  QThread* loader_ = nullptr;
  QTimer* drain_timer_;
  // What the loader has read and the window not yet taken in.
  std::mutex pending_mutex_;
  std::deque<std::shared_ptr<const RecoveredForm>> pending_forms_;
  std::shared_ptr<const RecoveredProgram> pending_model_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  int generation_ = 0;
  bool loaded_ = false;
  int code_page_ = 1252;
  int current_form_ = -1;
  int current_object_ = -1;
  bool syncing_ = false;
  QStringList history_;
  int history_at_ = -1;

  FormListModel* form_model_;
  ComponentTreeModel* tree_model_;
  PropertyModel* property_model_;
  PropertyModel* event_model_;
  QSortFilterProxyModel* property_filter_model_;
  QSortFilterProxyModel* event_filter_model_;
  QStandardItemModel* class_model_;
  StringsModel* strings_model_;
  QSortFilterProxyModel* strings_filter_model_;
  QStandardItemModel* inner_pictures_model_;
  QStandardItemModel* search_model_;

  QTabWidget* views_;
  QTableView* forms_view_;
  QTableView* programs_view_;
  QStandardItemModel* programs_model_;
  QTreeView* tree_view_;
  QComboBox* instance_box_;
  QLineEdit* property_filter_;
  QTabWidget* property_pages_;
  QTableView* property_view_;
  QTableView* event_view_;
  QPlainTextEdit* form_text_;
  FormPictureView* picture_;
  QTextBrowser* code_view_;
  QPlainTextEdit* handler_preview_;
  QPlainTextEdit* pascal_view_;
  QSplitter* code_page_widget_;
  QTreeView* classes_view_;
  QTableView* strings_view_;
  QLineEdit* strings_filter_;
  QLineEdit* search_box_;
  QTreeView* search_view_;
  QTableView* inner_pictures_view_;
  QComboBox* code_page_box_;
  QProgressBar* progress_;
  QLabel* banner_;
  std::map<QString, QLabel*> overview_;
};

}  // namespace formdig
