#include "about/info_form.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <memory>

#include "about/os_version.h"
#include "about/system_figures.h"
#include "shell/exception_display.h"
#include "shell/shell_actions.h"
#include "shell/ui_hooks.h"
#include "shell/version_text.h"
#include "platform/program_file.h"
#include "platform/shell_folders.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace formdig {

namespace {

// The panel's border: its controls sit this far inside its edge.
constexpr int kPanelBorder = 10;
constexpr int kLineHeight = 16;  // of the figures' lines

const QColor kNavy(0x00, 0x00, 0x80);
const QColor kMaroon(0x80, 0x00, 0x00);
const QColor kTeal(0x00, 0x80, 0x80);
const QColor kGreen(0x00, 0x80, 0x00);

const char kHandle[] = "(formdig-team)";
const char kHandleSearch[] = "https://duckduckgo.com/?q=formdig-team";

// formdig has no home page or mail address of its own; its links lead to
// the documentation installed with it: share/doc/formdig/README.md and
// share/man/man1/formdig.1 beside the program's bin folder, or, for a
// program run from its build folder, the files of its source tree.
std::string DocumentationLink(const std::string& installed, const std::string& in_source) {
  const std::string prefix = ExtractFilePath(ProgramFilePath()) + "../";
  for (const std::string& candidate : {prefix + installed, std::string(FORMDIG_SOURCE_DIR "/") + in_source}) {
    char resolved[PATH_MAX];
    if (::realpath(candidate.c_str(), resolved) && ::access(resolved, R_OK) == 0) return std::string("file://") + resolved;
  }
  return "file://" + prefix + installed;
}
const char kComment[] = "Built for Linux with Qt 6 by the formdig team.";

QFont Arial(int pixels, bool bold = false, bool underline = false) {
  QFont font("Arial");
  font.setPixelSize(pixels);
  font.setBold(bold);
  font.setUnderline(underline);
  return font;
}

template <class Label>
Label* Place(QWidget* panel, const QString& text, int left, int top, int width, int height) {
  auto* label = new Label(text, panel);
  label->setGeometry(left + kPanelBorder, top + kPanelBorder, width, height);
  label->setFont(Arial(13));
  return label;
}

QLabel* Coloured(QLabel* label, const QColor& colour, bool bold = false) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  if (bold) label->setFont(Arial(13, true));
  return label;
}

TClickLabel* Link(TClickLabel* label, const QColor& colour, std::function<void(TClickLabel*)> action,
                  bool centred = false) {
  Coloured(label, colour);
  label->setFont(Arial(13, false, true));
  label->setCursor(Qt::PointingHandCursor);
  if (centred) label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->OnClick = std::move(action);
  return label;
}

// A label whose text is set at run time takes the width of its new text.
void SetCaption(QLabel* label, const std::string& text) {
  label->setText(QString::fromUtf8(text));
  label->resize(label->sizeHint().width(), label->height());
}

QString Quoted(const char* word) { return QString("\"%1\"").arg(word); }

}  // namespace

void TClickLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && OnClick) Guarded([this] { OnClick(this); });
  QLabel::mousePressEvent(event);
}

TInfoForm::TInfoForm(QWidget* parent) : QDialog(parent) {
  setObjectName("InfoForm");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  move(450, 121);
  setFixedSize(357, 423);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  setPalette(colours);
  setAutoFillBackground(true);
  setFont(Arial(13));
  setFocusPolicy(Qt::StrongFocus);

  // Created, and so stacked, in the declared order: LblFileDescription,
  // opaque, comes after LblExeName and lies over its top.
  PnlBack = new QWidget(this);
  PnlBack->setObjectName("PnlBack");
  PnlBack->setGeometry(8, 8, 329, 401);
  AppIcon = new QLabel(PnlBack);
  AppIcon->setGeometry(8 + kPanelBorder, 8 + kPanelBorder, 32, 32);
  LblExeName = Place<TClickLabel>(PnlBack, "LblExeName", 56, 16, 152, 32);
  LblExeName->setFont(Arial(27));
  LblExeName->setCursor(Qt::PointingHandCursor);
  LblExeName->OnClick = [this](TClickLabel*) { LblExeNameClick(); };
  lblComment = Place<QLabel>(PnlBack, kComment, 56, 64, 261, 16);
  LblOsVersion = Coloured(Place<QLabel>(PnlBack, "LblOsVersion", 16, 184, 78, 16), kTeal);
  LblPhys = Coloured(Place<QLabel>(PnlBack, "LblPhys", 16, 200, 47, 16), kTeal);
  LblExeVersion = Place<QLabel>(PnlBack, "LblExeVersion", 56, 48, 84, 16);
  lblURL = Link(Place<TClickLabel>(PnlBack, "formdig README", 56, 88, 160, 16), kNavy, [this](TClickLabel*) { lblURLClick(); }, true);
  lblURL->Hint = QString::fromStdString(DocumentationLink("share/doc/formdig/README.md", "README.md"));
  lblMail = Link(Place<TClickLabel>(PnlBack, "Manual page", 56, 104, 87, 16), kNavy, [this](TClickLabel*) { lblMailClick(); }, true);
  lblMail->Hint = QString::fromStdString(DocumentationLink("share/man/man1/formdig.1", "resources/formdig.1"));
  auto launch = [this](TClickLabel* sender) { LblLaunchOnStartupClick(sender); };
  auto open = [this](TClickLabel* sender) { LblOpenStartupClick(sender); };
  LblLaunchOnStartup = Link(Place<TClickLabel>(PnlBack, "Create Shortcut into " + Quoted("Startup"), 96, 232, 172, 16), kMaroon, launch);
  LblOpenStartup = Link(Place<TClickLabel>(PnlBack, "(Open)", 280, 232, 39, 16), kMaroon, open);
  LblLaunchOnDesktop = Link(Place<TClickLabel>(PnlBack, "Create Shortcut on " + Quoted("Desktop"), 56, 144, 171, 16), kMaroon, launch);
  LblOpenFolderIn = Link(Place<TClickLabel>(PnlBack, "Open Folder This Program Installed", 56, 128, 204, 16), kMaroon, open);
  LblLaunchOnSendTo = Link(Place<TClickLabel>(PnlBack, "Create Shortcut into " + Quoted("SendTo"), 96, 248, 174, 16), kMaroon, launch);
  LblOpenSendTo = Link(Place<TClickLabel>(PnlBack, "(Open)", 280, 248, 39, 16), kMaroon, open);
  Label1 = Link(Place<TClickLabel>(PnlBack, kHandle, 224, 88, 86, 16), kNavy, [this](TClickLabel* sender) { Label1Click(sender); }, true);
  Label1->Hint = kHandleSearch;
  LblFileDescription = Place<QLabel>(PnlBack, "LblFileDescription", 56, 8, 100, 13);
  QFont gothic("MS UI Gothic");
  gothic.setPixelSize(13);
  LblFileDescription->setFont(gothic);
  LblFileDescription->setAutoFillBackground(true);  // opaque, in the panel's white
  Label2 = Coloured(Place<QLabel>(PnlBack, "System Information", 8, 168, 123, 16), kTeal, true);
  Label3 = Coloured(Place<QLabel>(PnlBack, "Process Information", 8, 248, 126, 16), kGreen, true);
  LblPageFile = Coloured(Place<QLabel>(PnlBack, "LblPageFile", 16, 216, 68, 16), kTeal);
  LblVirtual = Coloured(Place<QLabel>(PnlBack, "LblVirtual", 16, 232, 54, 16), kTeal);
  LblWorkingSetSize = Coloured(Place<QLabel>(PnlBack, "LblWorkingSetSize", 16, 264, 111, 16), kGreen);
  LblPageFaultCount = Coloured(Place<QLabel>(PnlBack, "LblPageFaultCount", 16, 280, 110, 16), kGreen);
  LblPagefileUsage = Coloured(Place<QLabel>(PnlBack, "LblPagefileUsage", 16, 296, 100, 16), kGreen);
  LblPagedPoolUsage = Coloured(Place<QLabel>(PnlBack, "LblPagedPoolUsage", 16, 312, 117, 16), kGreen);
  LblNonPagedPoolUsage = Coloured(Place<QLabel>(PnlBack, "LblNonPagedPoolUsage", 16, 328, 140, 16), kGreen);
  LblProcessTime = Coloured(Place<QLabel>(PnlBack, "LblProcessTime", 16, 344, 93, 16), kGreen);
  Timer1 = new QTimer(this);
  Timer1->setInterval(500);
  connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });

  // Every label sizes itself to its one-line caption.
  for (QLabel* label : PnlBack->findChildren<QLabel*>())
    if (label != AppIcon) label->resize(label->sizeHint().width(), label->height());
  PnlBack->setAutoFillBackground(true);  // the panel paints itself in its parent's white

  // The commands for the Startup and SendTo folders exist but are never shown.
  for (QLabel* hidden : {static_cast<QLabel*>(LblLaunchOnStartup), static_cast<QLabel*>(LblOpenStartup),
                         static_cast<QLabel*>(LblLaunchOnSendTo), static_cast<QLabel*>(LblOpenSendTo)})
    hidden->setVisible(false);

  Guarded([this] { FormCreate(); });
  Timer1->start();
}

void TInfoForm::FormCreate() {
  const std::string program = ProgramFilePath();
  SetVersionCaption(*this);
  SetCaption(LblFileDescription, GetVersionInfoString("FileDescription", program));
  SetCaption(LblExeName, ExtractFileName(program));
  AppIcon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
  UpdateStatus();
  SetCaption(LblOsVersion, WithoutFirstMicrosoft(OSVersionText()));
  SetCaption(LblExeVersion, "Ver." + GetVersionInfoString("FileVersion", program));
  AutoSizeToContents();
  CenterOnWorkArea(*this);
}

// The panel, then the form, grow or shrink to what they hold.
void TInfoForm::AutoSizeToContents() {
  QRect contents;
  for (QWidget* child : PnlBack->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!child->isHidden()) contents |= child->geometry();
  PnlBack->resize(contents.right() + 1 + kPanelBorder, contents.bottom() + 1 + kPanelBorder);
  setFixedSize(PnlBack->x() + PnlBack->width() + 8, PnlBack->y() + PnlBack->height() + 8);
}

void TInfoForm::UpdateStatus() {
  MemoryStatus memory;
  ProcessMemory process;
  ProcessTimes times;
  Ui().read_system_figures(memory, process, times);
  const auto texts = StatusTexts(memory, process, times);
  QLabel* const labels[] = {LblPhys,          LblPageFile,       LblVirtual,           LblWorkingSetSize, LblPageFaultCount,
                            LblPagefileUsage, LblPagedPoolUsage, LblNonPagedPoolUsage, LblProcessTime};
  for (std::size_t i = 0; i < texts.size(); ++i) SetCaption(labels[i], texts[i]);
  // Linux has no paged and non-paged pools: figures a system lacks (both
  // zero) are left out, and the lines below close up.
  const bool paged = process.paged_pool || process.peak_paged_pool;
  const bool non_paged = process.non_paged_pool || process.peak_non_paged_pool;
  if (paged == LblPagedPoolUsage->isHidden() || non_paged == LblNonPagedPoolUsage->isHidden()) {
    LblPagedPoolUsage->setVisible(paged);
    LblNonPagedPoolUsage->move(LblNonPagedPoolUsage->x(), LblPagedPoolUsage->y() + (paged ? kLineHeight : 0));
    LblNonPagedPoolUsage->setVisible(non_paged);
    LblProcessTime->move(LblProcessTime->x(), LblNonPagedPoolUsage->y() + (non_paged ? kLineHeight : 0));
    AutoSizeToContents();
  }
}

// The next refresh comes 500 ms after this one ends; when it raises, the
// timer stays off for the rest of this showing.
void TInfoForm::Timer1Timer() {
  Timer1->stop();
  UpdateStatus();
  Timer1->start();
}

// The program's taskbar button belongs to the application window of the
// original platform, which this one does not have: nothing to hide here.
void TInfoForm::FormShow() {}

void TInfoForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Guarded([this] { FormShow(); });
}

// A black rectangle over the form's own client area: the margin around the
// panel is an even black frame wherever the window stands.
void TInfoForm::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  canvas.setPen(Qt::black);
  canvas.setBrush(Qt::black);
  canvas.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Focus navigation takes Tab before the form sees it; every other key that
// reaches the form closes it.
bool TInfoForm::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
      focusNextPrevChild(key == Qt::Key_Tab);
      return true;
    }
  }
  return QDialog::event(event);
}

void TInfoForm::keyPressEvent(QKeyEvent*) {
  Guarded([this] { close(); });
}

void TInfoForm::LblExeNameClick() { ShowFileProperties(ProgramFilePath()); }

void TInfoForm::lblURLClick() { ShellOpen(lblURL->Hint.toStdString(), ""); }

void TInfoForm::Label1Click(TClickLabel* sender) { ShellOpen(sender->Hint.toStdString(), ""); }

void TInfoForm::lblMailClick() { ShellOpen(lblMail->Hint.toStdString(), ""); }

void TInfoForm::LblLaunchOnStartupClick(TClickLabel* sender) {
  const std::string program = ProgramFilePath();
  const std::string name = ShortcutName(program);
  if (sender == LblLaunchOnStartup) CreateShortcut(program, GetSpecialFolder(CSIDL_STARTUP), name);
  else if (sender == LblLaunchOnDesktop) CreateShortcut(program, GetSpecialFolder(CSIDL_DESKTOP), name);
  else if (sender == LblLaunchOnSendTo) CreateShortcut(program, GetSpecialFolder(CSIDL_SENDTO), name);
}

void TInfoForm::LblOpenStartupClick(TClickLabel* sender) {
  if (sender == LblOpenStartup) ShellOpen(GetSpecialFolder(CSIDL_STARTUP), "");
  else if (sender == LblOpenFolderIn) ShellOpen(ExtractFilePath(ProgramFilePath()), "");
  else if (sender == LblOpenSendTo) ShellOpen(GetSpecialFolder(CSIDL_SENDTO), "");
}

void ShowInfoForm() {
  const auto form = std::make_unique<TInfoForm>();
  form->exec();
}

void CenterOnWorkArea(QWidget& form) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect work = screen->availableGeometry();
  // Integer division toward zero, as C++ divides.
  form.move((work.width() - form.width()) / 2, (work.height() - form.height()) / 2);
}

std::string ShortcutName(const std::string& program_file) {
  std::string name = ExtractFileName(program_file);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

}  // namespace formdig
