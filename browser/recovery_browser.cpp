/*
 * Runs the main window: it reads a program on a loader thread, takes the forms in piece by piece
 * on the window's thread, and keeps list, tree, picture, text, property grid and code on the same
 * form and object. The loader queues forms, then the finished model, under pending_mutex_, and
 * DrainLoaded takes them out on a timer. SelectForm and SelectObject bring the views into step,
 * with syncing_ marking cursor moves that are not the user's. Handlers are found through the
 * form's class and its ancestors, then shown from the finished model.
 */
#include "browser/recovery_browser.h"

#include <algorithm>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <set>

#include "browser/form_picture_view.h"
#include "form/form_inheritance.h"
#include "code/code_listing.h"
#include "platform/ascii.h"
#include "platform/locale_code_page.h"
#include "render/form_renderer.h"

namespace formdig {

namespace {

// The length is passed along, so a zero byte inside the text does not cut it short.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The prefix is added after toUpper, which keeps its x small: 0x40105a in a 32-bit program gives
// "0x0040105A", and a 64-bit one is padded to 16 digits.
QString Hex(std::uint64_t address, bool is64) {
  return "0x" + QString::number(address, 16).toUpper().rightJustified(is64 ? 16 : 8, '0');
}

// The view does not take ownership of the model, so the caller must give the model a parent of its
// own.
QTableView* MakeTable(const char* name, QAbstractItemModel* model, QWidget* parent) {
  auto* view = new QTableView(parent);
  view->setObjectName(name);
  view->setModel(model);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->verticalHeader()->hide();
  view->verticalHeader()->setDefaultSectionSize(20);
  view->horizontalHeader()->setStretchLastSection(true);
  view->setWordWrap(false);
  return view;
}

// Key column -1 makes the filter look in every column. BuildViews narrows the property filter to
// the name column afterwards; the events and strings filters stay this wide, so an event can also
// be found by its handler or address.
QSortFilterProxyModel* MakeFilter(QAbstractItemModel* source, QObject* parent) {
  auto* filter = new QSortFilterProxyModel(parent);
  filter->setSourceModel(source);
  filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
  filter->setFilterKeyColumn(-1);
  return filter;
}

struct CodePage {
  int number;
  const char* name;
};
// The macro only marks the names for translation; tr looks them up when the box is filled. The
// context given here must stay the full class name, or tr finds no translation.
constexpr CodePage kCodePages[] = {
    {1252, QT_TRANSLATE_NOOP("formdig::RecoveryBrowser", "1252 Western European")},
    {1250, QT_TRANSLATE_NOOP("formdig::RecoveryBrowser", "1250 Central European")},
    {1251, QT_TRANSLATE_NOOP("formdig::RecoveryBrowser", "1251 Cyrillic")},
    {1253, QT_TRANSLATE_NOOP("formdig::RecoveryBrowser", "1253 Greek")},
    {1254, QT_TRANSLATE_NOOP("formdig::RecoveryBrowser", "1254 Turkish")},
    {932, QT_TRANSLATE_NOOP("formdig::RecoveryBrowser", "932 Japanese (Shift_JIS)")},
    {936, QT_TRANSLATE_NOOP("formdig::RecoveryBrowser", "936 Simplified Chinese (GBK)")},
    {949, QT_TRANSLATE_NOOP("formdig::RecoveryBrowser", "949 Korean")},
    {950, QT_TRANSLATE_NOOP("formdig::RecoveryBrowser", "950 Traditional Chinese (Big5)")},
};

}  // namespace

RecoveryBrowser::RecoveryBrowser(QWidget* parent) : QMainWindow(parent) {
  setObjectName("RecoveryBrowser");
  setWindowTitle(tr("formdig"));
  setAcceptDrops(true);
  resize(1280, 800);
  BuildViews();
  BuildActions();
  // Must follow BuildActions, which makes the box this call selects in. No path is set yet, so
  // nothing is opened, which matters because OpenFile needs drain_timer_ and that is made below.
  SetCodePage(SystemAnsiCodePage());  // as formdig-cli reads by default
  drain_timer_ = new QTimer(this);
  drain_timer_->setInterval(15);
  connect(drain_timer_, &QTimer::timeout, this, &RecoveryBrowser::DrainLoaded);
}

// The loader locks pending_mutex_ and posts to this window, so it has to be finished before the
// members are destroyed.
RecoveryBrowser::~RecoveryBrowser() { StopLoading(); }

// --- building the window

void RecoveryBrowser::BuildViews() {
  form_model_ = new FormListModel(this);
  tree_model_ = new ComponentTreeModel(this);
  property_model_ = new PropertyModel(PropertyModel::Properties, this);
  event_model_ = new PropertyModel(PropertyModel::Events, this);
  property_filter_model_ = MakeFilter(property_model_, this);
  property_filter_model_->setFilterKeyColumn(PropertyModel::Name);
  event_filter_model_ = MakeFilter(event_model_, this);
  class_model_ = new QStandardItemModel(this);
  strings_model_ = new StringsModel(this);
  strings_filter_model_ = MakeFilter(strings_model_, this);
  search_model_ = new QStandardItemModel(this);

  auto* left = new QSplitter(Qt::Vertical);
  programs_model_ = new QStandardItemModel(this);
  programs_view_ = MakeTable("programsList", programs_model_, left);
  programs_view_->hide();
  // Any cell of the row may be clicked; the path is kept under Qt::UserRole in column 0.
  connect(programs_view_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    const QString program = index.siblingAtColumn(0).data(Qt::UserRole).toString();
    OpenFile(program);
  });
  forms_view_ = MakeTable("formsList", form_model_, left);
  connect(forms_view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& index) { SelectForm(index.row()); });
  auto* tree_panel = new QWidget(left);
  auto* tree_layout = new QVBoxLayout(tree_panel);
  tree_layout->setContentsMargins(0, 0, 0, 0);
  tree_view_ = new QTreeView(tree_panel);
  tree_view_->setObjectName("componentTree");
  tree_view_->setModel(tree_model_);
  tree_view_->setHeaderHidden(true);
  // SelectObject sets the tree's current index itself, so it comes back here once. The nested call
  // finds the index already current and goes no deeper. An invalid index becomes -1, which
  // SelectObject ignores.
  connect(tree_view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) { SelectObject(tree_model_->ObjectOf(index)); });
  auto* tree_buttons = new QHBoxLayout;
  auto* collapse = new QPushButton(tr("Collapse all"), tree_panel);
  collapse->setObjectName("collapseAll");
  connect(collapse, &QPushButton::clicked, this, [this] {
    tree_view_->collapseAll();
    // Opens the root again, so that its direct children stay in view.
    tree_view_->expand(tree_model_->index(0, 0));
  });
  auto* expand = new QPushButton(tr("Expand to selection"), tree_panel);
  expand->setObjectName("expandToSelection");
  connect(expand, &QPushButton::clicked, this, [this] {
    // Goes from the current item up to the root, because an item shows only when all its ancestors
    // are expanded. With no current item the loop does not run.
    for (QModelIndex i = tree_view_->currentIndex(); i.isValid(); i = i.parent()) tree_view_->expand(i);
    tree_view_->scrollTo(tree_view_->currentIndex());
  });
  tree_buttons->addWidget(collapse);
  tree_buttons->addWidget(expand);
  tree_layout->addWidget(tree_view_);
  tree_layout->addLayout(tree_buttons);
  left->addWidget(forms_view_);
  left->addWidget(tree_panel);

  views_ = new QTabWidget;
  views_->setObjectName("views");
  views_->addTab(BuildOverview(), tr("Overview"));

  auto* scroll = new QScrollArea;
  scroll->setObjectName("pictureArea");
  picture_ = new FormPictureView;
  picture_->setObjectName("formPicture");
  scroll->setWidget(picture_);
  scroll->setBackgroundRole(QPalette::Dark);
  connect(picture_, &FormPictureView::componentClicked, this, &RecoveryBrowser::PictureClicked);
  views_->addTab(scroll, tr("Picture"));

  auto* text_panel = new QWidget;
  auto* text_layout = new QVBoxLayout(text_panel);
  text_layout->setContentsMargins(0, 0, 0, 0);
  form_text_ = new QPlainTextEdit(text_panel);
  form_text_->setObjectName("formText");
  form_text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  form_text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  connect(form_text_, &QPlainTextEdit::cursorPositionChanged, this, &RecoveryBrowser::TextCursorMoved);
  auto* text_buttons = new QHBoxLayout;
  auto* apply = new QPushButton(tr("Draw the edited text"), text_panel);
  apply->setObjectName("applyText");
  connect(apply, &QPushButton::clicked, this, [this] { PreviewText(form_text_->toPlainText()); });
  auto* write = new QPushButton(tr("Write a new program…"), text_panel);
  write->setObjectName("writeProgram");
  connect(write, &QPushButton::clicked, this, &RecoveryBrowser::AskWriteProgram);
  auto* catalog = new QPushButton(tr("Load a translation…"), text_panel);
  catalog->setObjectName("loadCatalog");
  connect(catalog, &QPushButton::clicked, this, &RecoveryBrowser::AskCatalog);
  text_buttons->addWidget(apply);
  text_buttons->addWidget(catalog);
  text_buttons->addWidget(write);
  text_buttons->addStretch();
  text_layout->addWidget(form_text_);
  text_layout->addLayout(text_buttons);
  views_->addTab(text_panel, tr("Text"));

  code_view_ = new QTextBrowser;
  code_view_->setObjectName("codeView");
  // Links in the listing have the form "handler:Name", which the browser would otherwise try to
  // load as a document. With this off it just emits anchorClicked.
  code_view_->setOpenLinks(false);
  code_view_->setLineWrapMode(QTextEdit::NoWrap);
  connect(code_view_, &QTextBrowser::anchorClicked, this, &RecoveryBrowser::CodeLinkClicked);
  pascal_view_ = new QPlainTextEdit;
  pascal_view_->setObjectName("pascalView");
  pascal_view_->setReadOnly(true);
  pascal_view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  pascal_view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  pascal_view_->setPlaceholderText(tr("No Pascal was recovered for this handler"));
  code_page_widget_ = new QSplitter(Qt::Vertical);
  code_page_widget_->addWidget(code_view_);
  code_page_widget_->addWidget(pascal_view_);
  code_page_widget_->setSizes({500, 200});
  views_->addTab(code_page_widget_, tr("Code"));

  classes_view_ = new QTreeView;
  classes_view_->setObjectName("classesView");
  classes_view_->setModel(class_model_);
  classes_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  views_->addTab(classes_view_, tr("Classes"));

  auto* strings_panel = new QWidget;
  auto* strings_layout = new QVBoxLayout(strings_panel);
  strings_layout->setContentsMargins(0, 0, 0, 0);
  strings_filter_ = new QLineEdit(strings_panel);
  strings_filter_->setObjectName("stringsFilter");
  strings_filter_->setPlaceholderText(tr("Filter the strings"));
  strings_filter_->setClearButtonEnabled(true);
  connect(strings_filter_, &QLineEdit::textChanged, strings_filter_model_, &QSortFilterProxyModel::setFilterFixedString);
  strings_view_ = MakeTable("stringsView", strings_filter_model_, strings_panel);
  strings_layout->addWidget(strings_filter_);
  strings_layout->addWidget(strings_view_);
  views_->addTab(strings_panel, tr("Strings"));

  search_view_ = new QTreeView;
  search_view_->setObjectName("searchResults");
  search_view_->setModel(search_model_);
  search_view_->setRootIsDecorated(false);
  search_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(search_view_, &QTreeView::activated, this, [this](const QModelIndex& index) {
    const QModelIndex first = index.siblingAtColumn(0);
    // The form comes first: selecting it refills the outline that the object index refers to and
    // selects its root, which the next call then replaces. For the form already shown it does
    // nothing, and only the object changes.
    SelectForm(first.data(Qt::UserRole).toInt());
    SelectObject(first.data(ObjectIndexRole).toInt());
  });
  views_->addTab(search_view_, tr("Search"));

  inner_pictures_model_ = new QStandardItemModel(this);
  auto* pictures_panel = new QWidget;
  auto* pictures_layout = new QVBoxLayout(pictures_panel);
  pictures_layout->setContentsMargins(0, 0, 0, 0);
  inner_pictures_view_ = MakeTable("innerPictures", inner_pictures_model_, pictures_panel);
  auto* save_inner = new QPushButton(tr("Save the picture file…"), pictures_panel);
  save_inner->setObjectName("saveInnerPicture");
  connect(save_inner, &QPushButton::clicked, this, &RecoveryBrowser::AskSaveInnerPicture);
  pictures_layout->addWidget(inner_pictures_view_);
  pictures_layout->addWidget(save_inner, 0, Qt::AlignLeft);
  views_->addTab(pictures_panel, tr("Pictures"));

  auto* main = new QSplitter(Qt::Horizontal);
  main->addWidget(left);
  main->addWidget(views_);
  main->addWidget(BuildPropertyGrid());
  main->setStretchFactor(0, 2);
  main->setStretchFactor(1, 5);
  main->setStretchFactor(2, 3);
  main->setSizes({300, 680, 300});  // the forms list's kind column and a whole form's picture in view
  setCentralWidget(main);

  banner_ = new QLabel;
  banner_->setObjectName("banner");
  progress_ = new QProgressBar;
  progress_->setObjectName("loadProgress");
  progress_->setMaximumWidth(200);
  progress_->hide();
  statusBar()->addWidget(banner_, 1);
  statusBar()->addPermanentWidget(progress_);
}

QWidget* RecoveryBrowser::BuildOverview() {
  auto* page = new QWidget;
  page->setObjectName("overview");
  auto* layout = new QFormLayout(page);
  const std::pair<const char*, QString> rows[] = {
      {"overviewFile", tr("File")},         {"overviewCompiler", tr("Compiler")}, {"overviewEvidence", tr("Evidence")},
      {"overviewBits", tr("Word size")},    {"overviewSystem", tr("System")},     {"overviewKind", tr("Container")},
      {"overviewLinked", tr("Linked")},      {"overviewPacking", tr("Packing")},   {"overviewForms", tr("Forms")},       {"overviewClasses", tr("Classes")},
      {"overviewHandlers", tr("Handlers")}, {"overviewStrings", tr("Strings")},
  };
  // ShowOverview looks the labels up by these same names, so a name changed in the table has to be
  // changed there too.
  for (const auto& [name, caption] : rows) {
    auto* value = new QLabel(page);
    value->setObjectName(name);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setWordWrap(true);
    layout->addRow(caption, value);
    overview_[name] = value;
  }
  return page;
}

QWidget* RecoveryBrowser::BuildPropertyGrid() {
  auto* panel = new QWidget;
  panel->setObjectName("propertyGrid");
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  instance_box_ = new QComboBox(panel);
  instance_box_->setObjectName("instanceBox");
  // The activated signal comes from the user's choice alone, not from setCurrentIndex, so
  // SelectObject can move the box without being called again.
  connect(instance_box_, &QComboBox::activated, this, [this](int i) { SelectObject(instance_box_->itemData(i).toInt()); });
  property_filter_ = new QLineEdit(panel);
  property_filter_->setObjectName("propertyFilter");
  property_filter_->setPlaceholderText(tr("Filter the properties"));
  property_filter_->setClearButtonEnabled(true);
  // One field drives both pages, so the text typed stays in force when the user changes from
  // properties to events.
  connect(property_filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    property_filter_model_->setFilterFixedString(text);
    event_filter_model_->setFilterFixedString(text);
  });
  property_pages_ = new QTabWidget(panel);
  property_pages_->setObjectName("propertyPages");
  property_view_ = MakeTable("propertyView", property_filter_model_, property_pages_);
  event_view_ = MakeTable("eventView", event_filter_model_, property_pages_);
  connect(event_view_, &QTableView::doubleClicked, this, &RecoveryBrowser::EventActivated);
  connect(property_view_, &QTableView::clicked, this, [this](const QModelIndex& index) {
    // The index belongs to the filter model, which passes a role through to its source, so no
    // mapping is needed. The line serves as a block number because the editor holds one block for
    // each line of text.
    const int line = index.data(LineRole).toInt();
    QTextCursor cursor(form_text_->document()->findBlockByNumber(line));
    syncing_ = true;
    form_text_->setTextCursor(cursor);
    syncing_ = false;
  });
  property_pages_->addTab(property_view_, tr("Properties"));
  property_pages_->addTab(event_view_, tr("Events"));
  layout->addWidget(instance_box_);
  layout->addWidget(property_filter_);
  // The selected control's first handler, at once, beside its grid.
  handler_preview_ = new QPlainTextEdit(panel);
  handler_preview_->setObjectName("handlerPreview");
  handler_preview_->setReadOnly(true);
  handler_preview_->setLineWrapMode(QPlainTextEdit::NoWrap);
  handler_preview_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  handler_preview_->setPlaceholderText(tr("The code of the selected component's first event"));
  auto* grid_split = new QSplitter(Qt::Vertical, panel);
  grid_split->addWidget(property_pages_);
  grid_split->addWidget(handler_preview_);
  grid_split->setSizes({520, 180});
  layout->addWidget(grid_split);
  return panel;
}

void RecoveryBrowser::BuildActions() {
  QToolBar* bar = addToolBar(tr("Main"));
  bar->setObjectName("mainToolBar");
  bar->setMovable(false);
  // Adds one button wired to a member function. An empty key sequence leaves the action without a
  // shortcut.
  auto add = [&](const char* name, const QString& text, QKeySequence key, void (RecoveryBrowser::*slot)()) {
    QAction* action = bar->addAction(text, this, slot);
    action->setObjectName(name);
    if (!key.isEmpty()) action->setShortcut(key);
    return action;
  };
  add("openAction", tr("Open…"), QKeySequence::Open, &RecoveryBrowser::ChooseFile);
  add("exportProjectAction", tr("Save project…"), QKeySequence::Save, &RecoveryBrowser::AskSaveProject);
  add("exportFormAction", tr("Save form…"), {}, &RecoveryBrowser::AskSaveForm);
  add("exportPictureAction", tr("Save picture…"), {}, &RecoveryBrowser::AskSavePicture);
  add("exportSymbolsAction", tr("Save symbols…"), {}, &RecoveryBrowser::AskSaveSymbols);
  bar->addSeparator();
  add("backAction", tr("Back"), QKeySequence::Back, &RecoveryBrowser::GoBack);
  add("forwardAction", tr("Forward"), QKeySequence::Forward, &RecoveryBrowser::GoForward);
  bar->addSeparator();
  search_box_ = new QLineEdit(bar);
  search_box_->setObjectName("searchBox");
  search_box_->setPlaceholderText(tr("Search names, captions, handlers, addresses"));
  search_box_->setClearButtonEnabled(true);
  search_box_->setMaximumWidth(320);
  // Search outlines every form's text anew, so it runs on Return rather than at each key.
  connect(search_box_, &QLineEdit::returnPressed, this, [this] { Search(search_box_->text()); });
  bar->addWidget(search_box_);
  bar->addSeparator();
  bar->addWidget(new QLabel(tr("Code page:"), bar));
  code_page_box_ = new QComboBox(bar);
  code_page_box_->setObjectName("codePageBox");
  for (const CodePage& page : kCodePages) code_page_box_->addItem(tr(page.name), page.number);
  // The signal is again activated: SetCodePage moves the box itself, and with a signal sent for
  // every index change it would call itself and open the file a second time.
  connect(code_page_box_, &QComboBox::activated, this,
          [this](int i) { SetCodePage(code_page_box_->itemData(i).toInt()); });
  bar->addWidget(code_page_box_);
}

// --- opening and loading

void RecoveryBrowser::ChooseFile() {
  const QString filters = tr("Programs and form files (*.exe *.dll *.bpl *.ocx *.scr *.cpl *.so *.dylib *.dfm *.lfm *.xfm "
                             "*.fmx *.res);;Programs (*.exe *.dll *.bpl *.ocx *.scr *.cpl *.so *.dylib);;"
                             "Form files (*.dfm *.lfm *.xfm *.fmx *.res);;All files (*)");
  const QString path = QFileDialog::getOpenFileName(this, tr("Open a program"), QString(), filters);
  if (!path.isEmpty()) OpenFile(path);
}

void RecoveryBrowser::dragEnterEvent(QDragEnterEvent* event) {
  // Just the first item of a drag counts. On an empty list value(0) gives an empty URL, which is
  // not a local file, so the drag is left alone.
  if (event->mimeData()->hasUrls() && event->mimeData()->urls().value(0).isLocalFile()) event->acceptProposedAction();
}

void RecoveryBrowser::dropEvent(QDropEvent* event) {
  const QString path = event->mimeData()->urls().value(0).toLocalFile();
  if (path.isEmpty()) return;
  event->acceptProposedAction();
  OpenFile(path);
}

void RecoveryBrowser::StopLoading() {
  // Does nothing when no loader was made; otherwise leaves loader_ null, so it can be called
  // repeatedly. A loader that has finished also stays here until this runs.
  if (!loader_) return;
  cancel_->store(true);
  // The flag is looked at between forms and before the model is finished, so this can block for as
  // long as the step in hand takes. It cannot deadlock: the loader posts queued calls without
  // waiting for them, and the window holds no lock here. A QThread must not be deleted while it
  // runs.
  loader_->wait();
  delete loader_;
  loader_ = nullptr;
}

void RecoveryBrowser::OpenFile(const QString& path) {
  if (QFileInfo(path).isDir()) {
    OpenFolder(path);
    return;
  }
  // The old loader has to be gone before anything is cleared, or it could still push one of its
  // forms into the queue of the new opening.
  StopLoading();
  // Calls the old loader posted may still wait in the event queue. One made under generation 3
  // finds 4 when it runs and does nothing.
  ++generation_;
  loaded_ = false;
  opened_ = false;
  facts_ = {};
  type_info_.reset();
  model_.reset();
  form_count_ = 0;
  path_ = path;
  forms_.clear();
  edited_.clear();
  history_.clear();
  history_at_ = -1;
  current_form_ = current_object_ = -1;
  form_model_->Clear();
  strings_model_->Clear();
  // The tree is emptied before the text. Clearing the text can move the cursor, and
  // TextCursorMoved then finds no object at that line and stops.
  tree_model_->SetOutline({});
  property_model_->SetObject(nullptr, {});
  event_model_->SetObject(nullptr, {});
  class_model_->clear();
  search_model_->clear();
  instance_box_->clear();
  form_text_->clear();
  code_view_->clear();
  pascal_view_->clear();
  picture_->SetPicture({}, {});
  for (auto& [name, label] : overview_) label->clear();
  setWindowTitle(QFileInfo(path).fileName() + " - formdig");
  banner_->setText(tr("Loading %1…").arg(QDir::toNativeSeparators(path)));
  // A range of 0 to 0 makes the bar show plain activity until Opened knows how many forms there
  // are.
  progress_->setRange(0, 0);
  progress_->show();

  // A flag for each opening, shared with its loader: raising the old one cannot stop the new
  // loader.
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  {
    // Forms the old loader had queued and the timer had not yet taken are dropped here.
    const std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_forms_.clear();
    pending_model_.reset();
  }
  drain_timer_->start();
  // The loader works on copies of these values, because the window's thread may change the members
  // while it runs.
  const int generation = generation_;
  const std::string file = QFile::encodeName(path).toStdString();
  const int code_page = code_page_;
  auto cancel = cancel_;
  // The loader posts each piece to the window as it is read; a piece of an
  // earlier opening is dropped.
  loader_ = QThread::create([this, file, code_page, cancel, generation] {
    // The generation is compared inside the queued call, on the window's thread where it is also
    // changed, so it needs no lock.
    auto post = [this, generation](auto work) {
      QMetaObject::invokeMethod(
          this, [this, generation, work] { if (generation == generation_) work(); }, Qt::QueuedConnection);
    };
    Failure error;
    RecoveryOptions options;
    options.code_page = code_page;
    QElapsedTimer timer;
    timer.start();
    const std::unique_ptr<RecoveryOpening> opening = RecoveryOpening::Open(file, options, error);
    // Times the opening alone, before any form is read; this is the figure the banner gives for a
    // packed program.
    const qint64 opening_ms = timer.elapsed();
    if (!opening) {
      // No form or model will follow, so the timer has nothing left to wait for.
      post([this, error] {
      drain_timer_->stop();
      Opened(false, {}, nullptr, 0, OpeningFailureText(error));
    });
      return;
    }
    RecoveryBuilder& builder = opening->Builder();
    // Copied before the builder goes on, so the window never reads the builder's program while
    // forms are being added to it.
    const ProgramFacts facts = builder.Program().facts;
    const auto type_info = builder.Program().type_info;
    const std::size_t count = builder.FormNames().size();
    post([this, facts, type_info, count, opening_ms] {
      open_ms_ = opening_ms;
      Opened(true, facts, type_info, count, {});
    });
    // The window takes the forms in as its timer comes round, a few
    // milliseconds' worth at a time, so that it keeps answering.
    while (!*cancel && builder.AddNextForm()) {
      // The lock covers the push and not the reading of the form, so DrainLoaded does not have to
      // wait for a form to be read.
      const std::lock_guard<std::mutex> lock(pending_mutex_);
      pending_forms_.push_back(builder.Program().forms.back());
    }
    // A cancelled opening skips Finish and hands over no model, so its ModelComplete is never
    // called.
    if (*cancel) return;
    std::shared_ptr<const RecoveredProgram> model = builder.Finish();
    const std::lock_guard<std::mutex> lock(pending_mutex_);
    // Set after the last form was pushed. DrainLoaded empties the queue before it looks at the
    // model, so the order holds on both sides.
    pending_model_ = std::move(model);
  });
  loader_->start();
}

void RecoveryBrowser::Opened(bool ok, const ProgramFacts& facts, std::shared_ptr<const ProgramTypeInfo> type_info,
                             std::size_t forms, const QString& error) {
  // After a failure loaded_ is true while opened_ stays false. Code that needs a program tests
  // opened_, so loaded_ alone does not mean that there is one.
  if (!ok) {
    banner_->setText(tr("%1: %2").arg(QDir::toNativeSeparators(windowTitle().section(" - ", 0, 0)), error));
    progress_->hide();
    loaded_ = true;
    emit loadingFinished();
    return;
  }
  opened_ = true;
  facts_ = facts;
  type_info_ = std::move(type_info);
  form_count_ = forms;
  // One step more than there are forms. With 5 forms the range ends at 6 and FormLoaded reaches 5,
  // so the bar is not full while the model is still being finished.
  progress_->setRange(0, static_cast<int>(forms) + 1);
  progress_->setValue(0);
  ShowOverview();
}

void RecoveryBrowser::DrainLoaded() {
  if (!opened_) return;  // the facts come first
  // The time is checked after a form has been taken in, so a round handles at least one form even
  // if that alone takes longer than 10 ms. Each piece is taken out under the lock and worked on
  // outside it, which lets the loader go on pushing meanwhile.
  QElapsedTimer budget;
  budget.start();
  for (;;) {
    std::shared_ptr<const RecoveredForm> form;
    std::shared_ptr<const RecoveredProgram> model;
    {
      const std::lock_guard<std::mutex> lock(pending_mutex_);
      if (!pending_forms_.empty()) {
        form = pending_forms_.front();
        pending_forms_.pop_front();
      } else if (pending_model_) {
        // Reached only with an empty queue, so ModelComplete finds every form already in forms_.
        // The move also empties pending_model_, so the model is handled once.
        model = std::move(pending_model_);
      }
    }
    if (form) {
      FormLoaded(form);
      if (budget.elapsed() >= 10) return;  // the rest at the next round
      continue;
    }
    if (model) {
      drain_timer_->stop();
      ModelComplete(model);
    }
    // Nothing is waiting now; the timer asks again at its next round.
    return;
  }
}

void RecoveryBrowser::FormLoaded(std::shared_ptr<const RecoveredForm> form) {
  // forms_ and form_model_ grow together, so one row number is good for both.
  forms_.push_back(form);
  form_model_->Add(form, FormClassName(*form));
  strings_model_->AddForm(*form);
  progress_->setValue(static_cast<int>(forms_.size()));
  // Selecting the first row runs SelectForm through the list's signal, so the user sees a picture
  // while the other forms are still being read.
  if (forms_.size() == 1) {
    forms_view_->selectRow(0);
    views_->setCurrentIndex(1);  // the picture
  }
  ShowOverview();
  emit formAdded(static_cast<int>(forms_.size()) - 1);
}

void RecoveryBrowser::ModelComplete(std::shared_ptr<const RecoveredProgram> model) {
  // The model was the last thing the loader handed over, so it is about to end and this wait is
  // short.
  loader_->wait();
  model_ = std::move(model);
  FillClassModel(*class_model_, TypeInfo());
  classes_view_->expandToDepth(0);
  classes_view_->resizeColumnToContents(0);
  strings_model_->SetCode(model_->code);
  strings_view_->resizeColumnsToContents();  // where a text is used in, whole; a long text cut at a third of the page
  // Leaves the last column out, because MakeTable lets it stretch over the remaining width.
  for (int column = 0; column + 1 < strings_model_->columnCount(); ++column)
    strings_view_->setColumnWidth(column, std::min(strings_view_->columnWidth(column), 240));
  forms_view_->resizeColumnsToContents();
  // Must be set before the calls below, which test it: the overview stops writing "3 of 7",
  // SelectObject shows the first handler's code, and the summary replaces the loading text.
  loaded_ = true;
  progress_->hide();
  ShowOverview();
  ShowPicture();                   // inherited forms over their whole chains
  SelectObject(current_object_);  // the events' addresses are known now
  ShowSummary();
  emit loadingFinished();
}

void RecoveryBrowser::ShowSummary() {
  const RecoveredForm* form = Form();
  // The cases are in order of weight. A damaged current form is named even while loading goes on;
  // the packing note and the count of forms wait until everything is in.
  if (form && form->error) {
    banner_->setText(tr("%1 is damaged: %2").arg(Utf8(form->resource_name), Utf8(FormErrorText(*form->error))));
  } else if (!loaded_ || !opened_) {
    return;  // "Loading ..." stays
  } else if (!facts_.packing.packer.empty()) {
    banner_->setText(tr("Packed: %1 (opened in %2 ms)").arg(Utf8(facts_.packing_note)).arg(open_ms_));
  } else {
    banner_->setText(forms_.size() == 1 ? tr("1 form recovered") : tr("%1 forms recovered").arg(forms_.size()));
  }
}

void RecoveryBrowser::ShowOverview() {
  // Runs again for each form that comes in, so the counts grow while loading. Before the facts are
  // known there is nothing to show.
  if (!opened_) return;
  const ProgramFacts& facts = facts_;
  const ProgramTypeInfo& info = TypeInfo();
  overview_["overviewFile"]->setText(QDir::toNativeSeparators(path_));
  overview_["overviewKind"]->setText(facts.form_file ? tr("form file") : Utf8(facts.kind) + (facts.is_library ? tr(" (library)") : QString()));
  overview_["overviewBits"]->setText(facts.form_file ? QString() : facts.is64 ? tr("64-bit") : tr("32-bit"));
  const QString system = facts.form_file                                 ? QString()
                         : facts.container == ProgramContainer::Pe       ? tr("Windows")
                         : facts.container == ProgramContainer::Elf      ? tr("Linux")
                                                                         : tr("macOS");
  overview_["overviewSystem"]->setText(system);
  // A time stamp of 0 counts as none and leaves the label empty; any other is taken as seconds
  // since 1970 in UTC.
  overview_["overviewLinked"]->setText(
      facts.time_stamp == 0 ? QString()
                            : QDateTime::fromSecsSinceEpoch(facts.time_stamp, Qt::UTC).toString("yyyy-MM-dd hh:mm:ss 'UTC'"));
  overview_["overviewPacking"]->setText(facts.packing.packer.empty() ? tr("not packed") : Utf8(facts.packing_note));
  overview_["overviewCompiler"]->setText(info.compiler.empty() ? tr("unknown (no type information found)") : Utf8(info.compiler));
  QStringList evidence;
  for (const std::string& e : info.evidence) evidence << Utf8(e);
  overview_["overviewEvidence"]->setText(evidence.join("; "));
  overview_["overviewClasses"]->setText(QString::number(info.classes.size()));
  int damaged = 0;
  for (const auto& form : forms_) damaged += form->error.has_value();
  QString forms = QString::number(forms_.size());
  if (!loaded_) forms = tr("%1 of %2").arg(forms_.size()).arg(form_count_);
  // The %n form lets a translation choose the plural that fits the number.
  if (damaged) forms += tr(" (%n damaged)", "", damaged);
  overview_["overviewForms"]->setText(forms);
  overview_["overviewStrings"]->setText(QString::number(strings_model_->rowCount()));
  // Left empty rather than 0 until the model is there, since the handlers' code comes with it.
  overview_["overviewHandlers"]->setText(model_ ? QString::number(model_->code.size()) : QString());
}

// --- a form and its components

QString RecoveryBrowser::FormClassName(const RecoveredForm& form) const {
  // A form that could not be read may still have text up to the point where reading stopped, and
  // its first header names the class. Without a header the result is empty.
  if (form.read) return Utf8(form.root.class_name);
  const auto outline = OutlineFormText(form.text);
  return outline.empty() ? QString() : Utf8(outline.front().class_name);
}

// Null when current_form_ is -1 or past the end, so callers have to test it.
const RecoveredForm* RecoveryBrowser::Form() const { return form_model_->Form(current_form_); }

// The pointers lead into the forms that forms_ holds and must not be kept beyond its next
// clearing. Forms that were not read are left out.
std::vector<const FormObject*> RecoveryBrowser::Candidates() const {
  std::vector<const FormObject*> candidates;
  for (const auto& form : forms_)
    if (form->read) candidates.push_back(&form->root);
  return candidates;
}

void RecoveryBrowser::SelectForm(int row) {
  const RecoveredForm* form = form_model_->Form(row);
  // Also ends the call that comes back from selectRow below, whose signal leads here again once
  // current_form_ is already set.
  if (!form || row == current_form_) return;
  current_form_ = row;
  // Reset because ShowPicture runs before the new object is chosen and would otherwise use the old
  // form's index in the new outline.
  current_object_ = -1;
  // Setting the text moves the cursor while the tree still holds the previous form's outline, so
  // TextCursorMoved would pick an object of the wrong form.
  syncing_ = true;
  forms_view_->selectRow(row);
  // A form with an edited version shows that text instead of the recovered one, and the tree is
  // built from the same text, so lines and objects agree.
  const auto edited = edited_.find(row);
  const std::string& text = edited == edited_.end() ? form->text : edited->second->text;
  form_text_->setPlainText(Utf8(text));
  syncing_ = false;
  tree_model_->SetOutline(OutlineFormText(text));
  tree_view_->expandAll();
  instance_box_->clear();
  // Items are added in outline order, so an item's position equals its object index. SelectObject
  // relies on this when it moves the box.
  for (std::size_t i = 0; i < tree_model_->Outline().size(); ++i)
    instance_box_->addItem(tree_model_->IndexOf(static_cast<int>(i)).data().toString(), static_cast<int>(i));
  ShowPicture();
  ShowInnerPictures();
  ShowSummary();
  // Comes last, since it needs the outline, the instance box and the picture of the new form. With
  // an empty outline it does nothing.
  SelectObject(0);
}

void RecoveryBrowser::ShowPicture() {
  const RecoveredForm* form = Form();
  if (!form || !form->read) {
    picture_->SetPicture({}, {});
    return;
  }
  // Inherited forms drawn over their ancestors: the model's chains once it
  // is whole, the forms in so far before.
  FormObject root = model_ ? model_->DesignedForm(static_cast<std::size_t>(current_form_))
                            : WithAncestors(form->root, Candidates());
  const auto edited = edited_.find(current_form_);
  // An edited version takes precedence over both. Its ancestors come from the forms in the list,
  // even when the model is whole.
  if (edited != edited_.end()) root = WithAncestors(edited->second->root, Candidates());
  const RenderedForm rendered = RenderFormLayout(root, {form->text_options.code_page});
  std::vector<PictureBox> boxes;
  for (const ComponentBox& box : rendered.components)
    boxes.push_back({Utf8(box.name), box.rect, box.drawn});
  // BoxAt prefers the smaller area, so a click names the form only where no smaller drawn box
  // holds the point.
  boxes.push_back({Utf8(form->root.name), rendered.image.rect(), true});  // the form itself, under all
  picture_->SetPicture(rendered.image, std::move(boxes));
  // SetPicture has just cleared the selection, so the outline of the current object is put back.
  if (current_object_ >= 0) picture_->SetSelected(Utf8(tree_model_->Outline()[current_object_].name));
}

void RecoveryBrowser::SelectObject(int object) {
  const auto& outline = tree_model_->Outline();
  // Indices outside the outline are ignored, so callers may pass the -1 of an empty selection
  // untested.
  if (object < 0 || object >= static_cast<int>(outline.size())) return;
  current_object_ = object;
  const OutlineObject& o = outline[object];
  // The old value is put back at the end instead of false, because the call may be nested in
  // TextCursorMoved or in the tree's own signal, where the flag has to stay up.
  const bool was_syncing = syncing_;
  syncing_ = true;
  const QModelIndex index = tree_model_->IndexOf(object);
  tree_view_->setCurrentIndex(index);
  tree_view_->scrollTo(index);
  instance_box_->setCurrentIndex(object);
  if (!was_syncing) form_text_->setTextCursor(QTextCursor(form_text_->document()->findBlockByNumber(o.line)));
  syncing_ = was_syncing;
  property_model_->SetObject(&o, {});
  // Gives each event row the address and unit of its handler. The property page needs neither and
  // gets an empty function above.
  event_model_->SetObject(&o, [this](const QString& handler) { return LookUpHandler(handler); });
  event_view_->resizeColumnsToContents();  // handler, address and unit side by side
  property_view_->resizeColumnToContents(0);  // OldCreateOrder, ExplicitHeight whole
  // Keeps the name column between 100 and 180 pixels, so one long name cannot push the values out
  // of view.
  property_view_->setColumnWidth(0, std::clamp(property_view_->columnWidth(0), 100, 180));
  picture_->SetSelected(Utf8(o.name));
  // A control's first event shows its code at once.
  handler_preview_->clear();
  // ShowHandler writes into the Code page and the preview copies its plain text, so selecting a
  // component changes that page too. With no event, or none whose code is found, the preview stays
  // empty and the Code page keeps what it had.
  if (loaded_ && event_model_->rowCount() > 0 &&
      ShowHandler(HandlerName(event_model_->index(0, PropertyModel::Value).data(Qt::EditRole).toString())))
    handler_preview_->setPlainText(code_view_->toPlainText());
}

void RecoveryBrowser::TextCursorMoved() {
  if (syncing_) return;
  // Block numbers count from 0 like the outline's lines. Moving within the lines of the current
  // object changes nothing, so the grid is not refilled at every cursor step.
  const int object = ObjectAtLine(tree_model_->Outline(), form_text_->textCursor().blockNumber());
  if (object < 0 || object == current_object_) return;
  syncing_ = true;
  SelectObject(object);
  syncing_ = false;
}

void RecoveryBrowser::PictureClicked(const QString& name) {
  const int object = tree_model_->FindObject(name);
  if (object >= 0) SelectObject(object);
}

// --- handlers and their code

const ProgramClass* RecoveryBrowser::HandlerClass(const QString& method) const {
  const RecoveredForm* form = Form();
  // Type information is looked at only once an opening has succeeded; before that no handler has a
  // class.
  if (!opened_ || !form) return nullptr;
  const ProgramTypeInfo& info = TypeInfo();
  const ProgramClass* owner = info.FindClass(FormClassName(*form).toStdString());
  // A form's text may name a method that an ancestor publishes, so the search climbs from the
  // form's own class and the nearest match wins. The limit of 64 steps ends the walk if the parent
  // indices should form a ring.
  for (int depth = 0; owner && depth < 64; ++depth) {
    for (const PublishedMethod& m : owner->methods)
      if (SameTextAscii(m.name, method.toStdString())) return owner;
    owner = owner->parent_index < 0 ? nullptr : &info.classes[owner->parent_index];
  }
  return nullptr;
}

QString RecoveryBrowser::HandlerName(const QString& method) const {
  const ProgramClass* owner = HandlerClass(method);
  // The name carries the class that publishes the method, not the form's own. A TForm1 using a
  // handler of its ancestor TBaseForm gives "TBaseForm.Button1Click", which is what ShowHandler
  // compares with the names in the model.
  return owner ? Utf8(owner->name) + "." + method : QString();
}

HandlerFacts RecoveryBrowser::LookUpHandler(const QString& handler) const {
  const ProgramClass* owner = HandlerClass(handler);
  // An unknown handler gives empty facts, so its row in the events page has no address or unit.
  if (!owner) return {};
  const ProgramTypeInfo& info = TypeInfo();
  for (const PublishedMethod& m : owner->methods)
    if (SameTextAscii(m.name, handler.toStdString())) return {Hex(m.address, info.is64), Utf8(SourceUnitName(owner->unit))};
  return {};
}

bool RecoveryBrowser::ShowHandler(const QString& name, bool remember) {
  // An empty name is what HandlerName gives for an unknown method, so its result can be passed on
  // without a test. On false the Code page and the history are left as they were.
  if (!model_ || name.isEmpty()) return false;
  const HandlerCode* found = nullptr;
  std::set<std::string> handlers;
  for (const auto& [address, h] : model_->code) {
    // The loop does not stop at the match, because the names of all handlers are needed below to
    // tell which words of the listing can become links.
    handlers.insert(h.name);
    if (!found && SameTextAscii(h.name, name.toStdString())) found = &h;
  }
  if (!found) return false;
  const QStringList lines = Utf8(HandlerListing(*found, TypeInfo().is64)).split('\n');
  QString html = "<pre>";
  for (const QString& line : lines) {
    // The first word after "; " is tried as a target. In a line ending with "; TForm1.Load now"
    // that is "TForm1.Load", which becomes a link if a handler has this name, while the rest stays
    // plain. The handler on show is not linked to itself.
    const int comment = line.indexOf("; ");
    QString target = comment < 0 ? QString() : line.mid(comment + 2).section(' ', 0, 0);
    if (!target.isEmpty() && handlers.count(target.toStdString()) && target != name) {
      // The pieces are escaped one by one, so that a "<" in the listing stays text while the
      // link's own tag stays markup.
      html += line.left(comment + 2).toHtmlEscaped() + "<a href=\"handler:" + target.toHtmlEscaped() + "\">" +
              target.toHtmlEscaped() + "</a>" + line.mid(comment + 2 + target.size()).toHtmlEscaped() + "\n";
    } else {
      html += line.toHtmlEscaped() + "\n";
    }
  }
  // Every line added a newline, which is one too many after the last.
  html.chop(1);
  code_view_->setHtml(html + "</pre>");
  // The statements the code was lifted to, where every instruction fits a known shape.
  const std::vector<std::string>* statements = model_->StatementsAt(found->address);
  QStringList pascal;
  if (statements)
    for (const std::string& line : *statements) pascal << Utf8(line);
  pascal_view_->setPlainText(pascal.join('\n'));
  if (remember) {
    // A new step drops whatever lay ahead. With A, B, C and the position at B, showing D leaves A,
    // B, D with the position at D. A name equal to the last one is not added twice, and at
    // position -1 the kept part is empty.
    history_ = history_.mid(0, history_at_ + 1);
    if (history_.isEmpty() || history_.back() != name) history_ << name;
    history_at_ = static_cast<int>(history_.size()) - 1;
  }
  return true;
}

void RecoveryBrowser::EventActivated(const QModelIndex& index) {
  const RecoveredForm* form = Form();
  if (!form) return;
  // Whichever cell was double-clicked, the handler is read from the value column of that row.
  const QString handler = index.siblingAtColumn(PropertyModel::Value).data(Qt::EditRole).toString();
  if (ShowHandler(HandlerName(handler))) views_->setCurrentWidget(code_page_widget_);
}

void RecoveryBrowser::CodeLinkClicked(const QUrl& url) {
  // For "handler:TForm1.Load" the path is the part after the colon.
  if (url.scheme() == "handler") ShowHandler(url.path());
}

void RecoveryBrowser::GoBack() {
  if (history_at_ <= 0) return;
  // Passes false so that the history is only walked; otherwise ShowHandler would cut off the
  // entries that GoForward needs.
  ShowHandler(history_[--history_at_], false);
}

void RecoveryBrowser::GoForward() {
  // With an empty history the position is -1 and the size 0, so this stops as well.
  if (history_at_ + 1 >= history_.size()) return;
  ShowHandler(history_[++history_at_], false);
}

// --- search and code pages

void RecoveryBrowser::Search(const QString& text) {
  search_model_->clear();
  // Clearing the model removed the header labels too, so they are set anew for each search.
  search_model_->setHorizontalHeaderLabels({tr("Found"), tr("Form"), tr("Where")});
  if (text.isEmpty()) return;
  auto add = [&](int form, int object, const QString& found, const QString& where) {
    auto* item = new QStandardItem(found);
    // Form and object go on the first column's item, where the jump to a result reads them.
    item->setData(form, Qt::UserRole);
    item->setData(object, ObjectIndexRole);
    search_model_->appendRow({item, new QStandardItem(Utf8(forms_[form]->resource_name)), new QStandardItem(where)});
  };
  const bool is64 = TypeInfo().is64;
  for (int f = 0; f < static_cast<int>(forms_.size()); ++f) {
    const auto outline = OutlineFormText(forms_[f]->text);
    const QString form_class = FormClassName(*forms_[f]);
    for (int o = 0; o < static_cast<int>(outline.size()); ++o) {
      const QString name = Utf8(outline[o].name);
      if (name.contains(text, Qt::CaseInsensitive)) add(f, o, name, tr("component"));
      for (const OutlineProperty& p : outline[o].properties) {
        if (IsEventProperty(p)) {
          const QString handler = Utf8(p.value);
          QString address;
          if (opened_) {
            // The address is looked up through the form's class. When class or method is unknown
            // it stays empty, and the handler can then be found by its name alone.
            const ProgramClass* owner = TypeInfo().FindClass(form_class.toStdString());
            const PublishedMethod* m = owner ? TypeInfo().FindMethod(*owner, p.value) : nullptr;
            if (m) address = Hex(m->address, is64);
          }
          // Matching any part of the address lets "401050" find a handler at 0x00401050.
          if (handler.contains(text, Qt::CaseInsensitive) || (!address.isEmpty() && address.contains(text, Qt::CaseInsensitive)))
            add(f, o, handler, tr("%1.%2, handler at %3").arg(name, Utf8(p.name), address));
        } else if ((p.name == "Caption" || p.name == "Text" || p.name == "Hint" || p.name == "Title") && f < (int)forms_.size()) {
          // The caption as the user reads it: the form's own texts hold it decoded.
          for (const FormText& t : forms_[f]->strings) {
            const QString path = Utf8(t.path);
            // The dot in front matters: a path ending in "MyButton1.Caption" must not count for
            // Button1. The root has nothing before its name, so for object 0 the whole path is
            // compared, as in "Form1.Caption".
            if (path.endsWith("." + name + "." + Utf8(p.name)) || (o == 0 && path == name + "." + Utf8(p.name)))
              if (Utf8(t.text).contains(text, Qt::CaseInsensitive)) add(f, o, Utf8(t.text), name + "." + Utf8(p.name));
          }
        }
      }
    }
  }
  // The page is shown even when nothing was found, so the empty list is the answer.
  views_->setCurrentWidget(search_view_);
  for (int column = 0; column + 1 < search_model_->columnCount(); ++column) search_view_->resizeColumnToContents(column);
  if (search_model_->rowCount() > 0) {
    // Setting the current item does not send activated, so the first result's form and object are
    // selected by hand below.
    search_view_->setCurrentIndex(search_model_->index(0, 0));
    const QModelIndex first = search_model_->index(0, 0);
    SelectForm(first.data(Qt::UserRole).toInt());
    SelectObject(first.data(ObjectIndexRole).toInt());
  }
}

QString RecoveryBrowser::OpeningFailureText(const Failure& failure) const {
  const QString detail = Utf8(failure.text);
  switch (failure.kind) {
    case FailureKind::Missing: return tr("no such file");
    case FailureKind::NoPermission: return tr("permission denied");
    case FailureKind::Folder: return tr("a folder, not a file");
    case FailureKind::NotAFile: return tr("not a file");
    case FailureKind::NotAProgram:
      return detail.isEmpty() ? tr("not a program, nor a text form formdig reads")
                              : tr("not a program, nor a text form formdig reads (%1)").arg(detail);
    case FailureKind::DamagedHeaders: return tr("its PE headers are damaged");
    // These kinds have no wording here and fall through to the failure's own text, or to a general
    // sentence when that is empty. Without a default label the compiler can warn of a kind that is
    // not listed.
    case FailureKind::TextForm: case FailureKind::Other: break;
  }
  return detail.isEmpty() ? tr("the file cannot be read") : detail;
}

void RecoveryBrowser::SetCodePage(int code_page) {
  code_page_ = code_page;
  // A number outside the table gets an item showing just the number, for example "874", so that
  // findData below finds it.
  if (code_page_box_->findData(code_page) < 0) code_page_box_->addItem(QString::number(code_page), code_page);
  code_page_box_->setCurrentIndex(code_page_box_->findData(code_page));
  // The code page takes effect only while a file is being read, so the current one is opened again
  // from the start. This also drops the edited forms and the history.
  if (!path_.isEmpty()) OpenFile(path_);
}

QString RecoveryBrowser::Banner() const { return banner_->text(); }

}  // namespace formdig
