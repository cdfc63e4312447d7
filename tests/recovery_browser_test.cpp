// The recovery browser driven headless (and under Xvfb): every view found
// by its object name and its model compared with what formdig-cli prints
// for the same program.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Before Qt's headers, whose keyword macros name one of its fields.
#include "tests/support/other_platform_writer.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "browser/form_outline.h"
#include "browser/form_picture_view.h"
#include "browser/recovery_browser.h"
#include "browser/translations.h"
#include "form/text_to_form.h"
#include "tests/support/pe_writer.h"
#include "tests/support/rtti_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/upx_writer.h"
#include "tests/support/temp_dir.h"

namespace formdig {
namespace {

using namespace formdig::testing;

// Hands back standard output alone; the exit status and the error text are dropped. A failing
// command therefore shows up as missing or short output, and a test that needs the status or the
// error, such as the one for the damaged form, calls RunCommand itself.
std::string Cli(const std::string& arguments) {
  return RunCommand(Quote(FORMDIG_CLI) + " " + arguments).out;
}

// Splits at line feeds and drops a carriage return at the end of a line, so CRLF and LF output
// compare alike. A final line break adds no empty line: "a\r\nb\r\n" gives "a" and "b", which lets
// callers use the size as a row count.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A line of nothing but spaces makes find_first_not_of return npos, on which substr would throw;
// std::min turns that into the line's size and the result is empty. Spaces at the end stay.
std::string Trimmed(const std::string& line) { return line.substr(std::min(line.find_first_not_of(' '), line.size())); }

// Opens a program and waits until the browser has read all of it.
void OpenAndWait(RecoveryBrowser& browser, const std::string& path) {
  // The spy has to exist before OpenFile, or a signal sent during the call would go unseen.
  QSignalSpy finished(&browser, &RecoveryBrowser::loadingFinished);
  browser.OpenFile(QString::fromStdString(path));
  // Loaded() is asked first because wait() needs a new signal: had loading ended already, it would
  // sit out the 60 seconds and fail. A failed ASSERT leaves this helper alone, so the calling test
  // runs on.
  ASSERT_TRUE(browser.Loaded() || finished.wait(60000)) << path;
}

// Searches the window's whole widget tree for a child with both this type and this object name. A
// miss is recorded as a failure but null is still returned, since ASSERT cannot be used in a
// function with a result; callers that dereference it at once will crash after the message.
template <typename T>
T* Find(QWidget& window, const char* name) {
  T* widget = window.findChild<T*>(name);
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// Works for tables and trees alike, as both derive from QAbstractItemView. The tests keep the
// returned pointer across SelectForm and even across a reload, so the browser has to refill its
// models and must not give a view a new one.
QAbstractItemModel* ModelOf(QWidget& window, const char* name) { return Find<QAbstractItemView>(window, name)->model(); }

// Everything is compared as text, whatever type the model stores. A cell without data reads as an
// empty string and raises no failure here, so tests check the row count separately.
QString Cell(QAbstractItemModel* model, int row, int column, int role = Qt::DisplayRole) {
  return model->index(row, column).data(role).toString();
}

// Counts the nodes below parent, not parent itself: each child adds one plus its own subtree. From
// the invisible root, a form with two plain buttons gives 1 + (1 + 0) + (1 + 0) = 3, which equals
// the number of object lines in the form's text.
int CountNodes(QAbstractItemModel* model, const QModelIndex& parent = {}) {
  int count = 0;
  for (int row = 0; row < model->rowCount(parent); ++row) count += 1 + CountNodes(model, model->index(row, 0, parent));
  return count;
}

// Pending events are handled before the grab, so that a selection or tab change made just before
// is laid out and painted in the picture. The folder is created when needed and an existing one is
// no error.
void SaveScreenshot(QWidget& widget, const std::string& name) {
  std::filesystem::create_directories(FORMDIG_SCREENSHOTS);
  QCoreApplication::processEvents();
  EXPECT_TRUE(widget.grab().save(QString(FORMDIG_SCREENSHOTS) + "/" + QString::fromStdString(name) + ".png"));
}

// The outline of a form's text: objects with the lines they cover,
// properties with their values as written, whatever the text holds.
TEST(FormOutline, ObjectsAndValuesOfTheText) {
  // The text gathers the awkward cases: a value that starts on the next line, a string list, an
  // object without a name, a collection whose items have their own end, a quoted 'end', and a text
  // that stops before its closing lines. It has 17 lines, numbered 0 to 16.
  const std::string text =
      "inherited Form2: TForm2\r\n"
      "  Caption = \r\n"
      "    'a long one ' +\r\n"
      "    'in two lines'\r\n"
      "  Items.Strings = (\r\n"
      "    'one'\r\n"
      "    'two')\r\n"
      "  object TTimer\r\n"                    // unnamed
      "    Interval = 10\r\n"
      "  end\r\n"
      "  inline Frame1: TFrame1 [1]\r\n"       // with its position
      "    Columns = <\r\n"
      "      item\r\n"
      "        Width = 3\r\n"
      "      end>\r\n"
      "    object Edit1: TEdit\r\n"
      "      Text = 'end'\r\n";                // cut short: no end lines
  const auto outline = OutlineFormText(text);
  ASSERT_EQ(outline.size(), 4u);
  // Parent is an index into the outline itself, -1 for the outermost object. Line and end_line
  // count from 0 and both belong to the object.
  struct Expected {
    const char* keyword;
    const char* name;
    const char* class_name;
    int parent, line, end_line;
    std::vector<std::pair<std::string, std::string>> properties;
  };
  const Expected expected[] = {
      {"inherited", "Form2", "TForm2", -1, 0, 16,
       {{"Caption", "'a long one ' +\n'in two lines'"}, {"Items.Strings", "(\n'one'\n'two')"}}},
      {"object", "", "TTimer", 0, 7, 9, {{"Interval", "10"}}},
      {"inline", "Frame1", "TFrame1", 0, 10, 16, {{"Columns", "<\nitem\nWidth = 3\nend>"}}},
      {"object", "Edit1", "TEdit", 2, 15, 16, {{"Text", "'end'"}}},
  };
  // The loop runs over the outline and indexes expected with the same number; the size assertion
  // before it keeps that index inside the four entries.
  for (std::size_t i = 0; i < outline.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outline[i].keyword, expected[i].keyword);
    EXPECT_EQ(outline[i].name, expected[i].name);
    EXPECT_EQ(outline[i].class_name, expected[i].class_name);
    EXPECT_EQ(outline[i].parent, expected[i].parent);
    EXPECT_EQ(outline[i].line, expected[i].line);
    EXPECT_EQ(outline[i].end_line, expected[i].end_line);
    std::vector<std::pair<std::string, std::string>> properties;
    for (const OutlineProperty& p : outline[i].properties) properties.emplace_back(p.name, p.value);
    EXPECT_EQ(properties, expected[i].properties);
  }
  EXPECT_EQ(ObjectAtLine(outline, 8), 1);
  EXPECT_EQ(ObjectAtLine(outline, 16), 3);
  EXPECT_EQ(ObjectAtLine(outline, 4), 0);
  EXPECT_TRUE(OutlineFormText("").empty());
  // An end with no open object must neither create an entry nor close anything; text that is no
  // form gives an empty outline instead of an error.
  EXPECT_TRUE(OutlineFormText("no form at all\n  end\n").empty());
}

// A form with a button and two handlers; Lazarus's when lazarus.
std::string FormOne(bool lazarus) {
  // LCLVersion stands among the form's own properties because these come before the first child
  // object in the text format. The two events, OnCreate and OnClick, are the two that
  // ViewsEqualTheCli counts at its end.
  return ObjectTextToBinary(std::string("object Form1: TForm1\n  Caption = 'Hello'\n  OnCreate = FormCreate\n") +
                            (lazarus ? "  LCLVersion = '2.2.6.0'\n" : "") +
                            "  object Button1: TButton\n    Left = 8\n    Top = 8\n    Width = 75\n    Height = 25\n"
                            "    Caption = 'Press me'\n    OnClick = Button1Click\n  end\nend\n");
}

// One window with the demo program loaded serves the whole suite, so selection, filters, open tabs
// and history pass from test to test. A test selects the form it needs before reading a view, and
// one that sets a filter or reloads the program puts things back before it ends.
class DemoBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    browser = new RecoveryBrowser;
    browser->resize(1280, 800);
    browser->show();
    // The code page is set before the program is opened, so the first reading already decodes with
    // 932. Commands compared with decoded texts get the same --code-page 932.
    browser->SetCodePage(932);
    OpenAndWait(*browser, FORMDIG_DEMO);
  }
  static void TearDownTestSuite() {
    delete browser;
    browser = nullptr;
  }
  static RecoveryBrowser* browser;
};
RecoveryBrowser* DemoBrowser::browser = nullptr;

TEST_F(DemoBrowser, IsTitledWithTheProgramAndListsTheFormsTheCliLists) {
  EXPECT_EQ(browser->windowTitle().toStdString(), "demo.exe - formdig");
  const auto lines = Lines(Cli("list " + Quote(FORMDIG_DEMO)));
  QAbstractItemModel* forms = ModelOf(*browser, "formsList");
  // A plain list line holds name, size and style, found in columns 0, 2 and 3; column 1 is the
  // class and column 4 the status. The count is asserted, not just expected, because lines is
  // indexed by row below.
  ASSERT_EQ(forms->rowCount(), static_cast<int>(lines.size()));
  for (int row = 0; row < forms->rowCount(); ++row) {
    std::istringstream fields(lines[row]);
    std::string name, size, style;
    fields >> name >> size >> style;
    EXPECT_EQ(Cell(forms, row, 0).toStdString(), name);
    EXPECT_EQ(Cell(forms, row, 2).toStdString(), size);
    EXPECT_EQ(Cell(forms, row, 3).toStdString(), style);
  }
}

TEST_F(DemoBrowser, MarksTheDamagedFormWithTheCliErrorAndKeepsTheOthersUsable) {
  QAbstractItemModel* forms = ModelOf(*browser, "formsList");
  // The exit status of show decides what each row must say: status 0 requires an empty cell,
  // anything else requires the command's own message. A form after the damaged one is still
  // checked, which proves that the error stops nothing else.
  for (int row = 0; row < forms->rowCount(); ++row) {
    const std::string name = Cell(forms, row, 0).toStdString();
    const auto shown = RunCommand(Quote(FORMDIG_CLI) + " show " + Quote(FORMDIG_DEMO) + " " + name);
    const std::string status = Cell(forms, row, 4).toStdString();
    if (shown.status == 0) {
      EXPECT_EQ(status, "") << name;
      continue;
    }
    // "demo.exe(TDAMAGEDFORM): [EReadError] ..." on standard error.
    const std::string error = shown.err.substr(shown.err.find("): ") + 3);
    // The message is cut after the "): " that ends the program and form name, and at the first
    // line break. "demo.exe(TDAMAGEDFORM): [EReadError] x" must therefore appear in the cell as
    // "damaged: [EReadError] x".
    EXPECT_EQ(status, "damaged: " + error.substr(0, error.find('\n'))) << name;
  }
}

// The form's text, its tree and its properties against show's text.
TEST_F(DemoBrowser, EveryFormsTextTreeAndGridFollowShow) {
  QAbstractItemModel* forms = ModelOf(*browser, "formsList");
  auto* text = Find<QPlainTextEdit>(*browser, "formText");
  QAbstractItemModel* tree = ModelOf(*browser, "componentTree");
  QAbstractItemModel* properties = ModelOf(*browser, "propertyView");
  QAbstractItemModel* events = ModelOf(*browser, "eventView");
  for (int row = 0; row < forms->rowCount(); ++row) {
    const std::string name = Cell(forms, row, 0).toStdString();
    SCOPED_TRACE(name);
    browser->SelectForm(row);
    const std::string shown = Cli("show " + Quote(FORMDIG_DEMO) + " " + name);
    // The text widget separates its lines with a bare line feed while show prints CRLF, so the
    // command's text is converted before the comparison.
    EXPECT_EQ(text->toPlainText().toStdString(), QString::fromStdString(shown).replace("\r\n", "\n").toStdString());
    const auto lines = Lines(shown);
    // Line numbers of the object headers in text order. SelectObject counts objects the same way,
    // parent before children and 0 for the form, so one index serves both the list and the call.
    std::vector<int> object_lines;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
      const std::string t = Trimmed(lines[i]);
      // rfind with position 0 tests for a prefix. The space after each keyword is part of it, so a
      // property whose name merely starts with one of these words is not taken for an object.
      if (t.rfind("object ", 0) == 0 || t.rfind("inherited ", 0) == 0 || t.rfind("inline ", 0) == 0) object_lines.push_back(i);
    }
    EXPECT_EQ(CountNodes(tree), static_cast<int>(object_lines.size()));
    // Each object: the cursor on its object line, its rows the property
    // lines below it, in order, split into the two pages.
    for (int object = 0; object < static_cast<int>(object_lines.size()); ++object) {
      browser->SelectObject(object);
      EXPECT_EQ(text->textCursor().blockNumber(), object_lines[object]);
      // An object's own properties stand two columns deeper than its header: a header at column 2
      // has them at column 4. This depth tells them from wrapped values and collection items,
      // which stand deeper, and from the closing end, which stands at the header's column.
      const int indent = static_cast<int>(lines[object_lines[object]].find_first_not_of(' ')) + 2;
      std::vector<std::string> expected;
      for (int i = object_lines[object] + 1; i < static_cast<int>(lines.size()); ++i) {
        // An empty line has no such column; npos becomes -1 in the cast, which is below any indent
        // and ends the scan.
        const int at = static_cast<int>(lines[i].find_first_not_of(' '));
        if (at < indent) break;
        const std::string t = Trimmed(lines[i]);
        if (at != indent) continue;
        // The first child header ends the object's own properties, since these are written before
        // the children. Without this stop, nothing would separate the parent's properties from
        // what follows.
        if (t.rfind("object ", 0) == 0 || t.rfind("inherited ", 0) == 0 || t.rfind("inline ", 0) == 0) break;
        if (t.find(" =") != std::string::npos) expected.push_back(t);
      }
      std::vector<std::string> properties_rows, event_rows, seen;
      // The edit role carries the full value with its line breaks. Its first line is taken,
      // because expected holds just the line on which the property starts.
      for (int r = 0; r < properties->rowCount(); ++r)
        properties_rows.push_back(Cell(properties, r, 0).toStdString() + " = " + Cell(properties, r, 1, Qt::EditRole).section('\n', 0, 0).toStdString());
      for (int r = 0; r < events->rowCount(); ++r)
        event_rows.push_back(Cell(events, r, 0).toStdString() + " = " + Cell(events, r, 1).toStdString());
      // The text mixes properties and events while the window splits them into two pages, so two
      // cursors walk the pages side by side. For the lines Left, OnClick, Top, the first moves p
      // to 1, the second moves e to 1 and the third moves p to 2; order within each page is
      // checked this way too.
      std::size_t p = 0, e = 0;
      for (const std::string& line : expected) {
        const std::string name_part = line.substr(0, line.find(" ="));
        if (e < event_rows.size() && event_rows[e].substr(0, event_rows[e].find(" =")) == name_part) {
          EXPECT_EQ(event_rows[e++], line);
        } else if (p < properties_rows.size()) {
          const std::string& row_text = properties_rows[p++];
          EXPECT_EQ(row_text.substr(0, row_text.find(" =")), name_part);
          // Three characters, " = ", follow the name; a line no longer than that has its value on
          // the following lines, so the names alone are compared. "Caption = " has 7 + 3
          // characters and skips the value check, "Left = 8" has 4 + 4 and gets it.
          if (line.size() > name_part.size() + 3) {
            EXPECT_EQ(row_text, line);
          }
        } else {
          ADD_FAILURE() << "missing row for " << line;
        }
      }
      // Both cursors must have reached the end, otherwise a page shows a row the text has no line
      // for.
      EXPECT_EQ(p, properties_rows.size());
      EXPECT_EQ(e, event_rows.size());
    }
  }
}

TEST_F(DemoBrowser, TreeMarksNonVisualComponentsAndCollapsesAndExpands) {
  browser->SelectForm(3);  // TMAINFORM
  auto* view = Find<QTreeView>(*browser, "componentTree");
  QAbstractItemModel* tree = view->model();
  const QModelIndex root = tree->index(0, 0);
  EXPECT_EQ(root.data().toString().toStdString(), "MainForm: TMainForm");
  // The tree model carries the non-visual mark in the role after Qt::UserRole. Direct children of
  // the form are examined, and comparing whole sets catches a visible control marked by mistake as
  // well as a component left unmarked.
  std::set<std::string> non_visual;
  for (int row = 0; row < tree->rowCount(root); ++row)
    if (tree->index(row, 0, root).data(Qt::UserRole + 1).toBool()) non_visual.insert(tree->index(row, 0, root).data().toString().toStdString());
  EXPECT_EQ(non_visual, (std::set<std::string>{"Timer1: TTimer", "Table1: TTable"}));
  Find<QPushButton>(*browser, "collapseAll")->click();
  // Collapsing closes the components but leaves the form's node open, so its children stay in
  // sight.
  EXPECT_TRUE(view->isExpanded(root));
  int expanded = 0;
  for (int row = 0; row < tree->rowCount(root); ++row) expanded += view->isExpanded(tree->index(row, 0, root));
  EXPECT_EQ(expanded, 0);
  // A grandchild selected, then expanded to.
  browser->SelectForm(0);  // TBASEFORM: buttons on a panel
  // Takes the first child of the first component that has children. The loop stops once an index
  // is valid, and the assertion after it fails if the form has no nested control.
  QModelIndex deep;
  for (int row = 0; row < tree->rowCount(root) && !deep.isValid(); ++row)
    if (tree->rowCount(tree->index(row, 0, root)) > 0) deep = tree->index(0, 0, tree->index(row, 0, root));
  ASSERT_TRUE(deep.isValid());
  view->setCurrentIndex(deep);
  // Making an index current can open its parents already, so the tree is collapsed again first;
  // otherwise the last check would pass without the expandToSelection button doing anything.
  Find<QPushButton>(*browser, "collapseAll")->click();
  Find<QPushButton>(*browser, "expandToSelection")->click();
  EXPECT_TRUE(view->isExpanded(deep.parent()));
}

TEST_F(DemoBrowser, TextCursorSelectsTheObjectItStandsIn) {
  browser->SelectForm(3);
  auto* text = Find<QPlainTextEdit>(*browser, "formText");
  const auto lines = Lines(text->toPlainText().toStdString());
  const auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return Trimmed(l) == "object Memo1: TMemo"; });
  ASSERT_NE(at, lines.end());
  // Blocks and the vector both count from 0, so the header's index serves as block number. Adding
  // 2 puts the cursor among the memo's properties and not on its header, which shows that a line
  // inside an object is enough to select it.
  QTextCursor cursor(text->document()->findBlockByNumber(static_cast<int>(at - lines.begin()) + 2));
  text->setTextCursor(cursor);
  EXPECT_EQ(Find<QTreeView>(*browser, "componentTree")->currentIndex().data().toString().toStdString(), "Memo1: TMemo");
  EXPECT_EQ(Find<QComboBox>(*browser, "instanceBox")->currentText().toStdString(), "Memo1: TMemo");
}

TEST_F(DemoBrowser, PropertyFilterKeepsOnlyMatchingRows) {
  browser->SelectForm(3);
  browser->SelectObject(0);
  auto* filter = Find<QLineEdit>(*browser, "propertyFilter");
  QAbstractItemModel* properties = ModelOf(*browser, "propertyView");
  // The unfiltered count serves twice: the filter must leave fewer rows than this, and clearing it
  // must bring the same number back, which also resets the shared window.
  const int all = properties->rowCount();
  filter->setText("font");
  EXPECT_GT(properties->rowCount(), 0);
  EXPECT_LT(properties->rowCount(), all);
  // The lower-case filter has to match without regard to case, while contains("Font") here is
  // case-sensitive, so rows with the capitalised name prove it.
  for (int r = 0; r < properties->rowCount(); ++r) EXPECT_TRUE(Cell(properties, r, 0).contains("Font")) << Cell(properties, r, 0).toStdString();
  filter->clear();
  EXPECT_EQ(properties->rowCount(), all);
}

TEST_F(DemoBrowser, OverviewEqualsTheCliJson) {
  const auto symbols = nlohmann::json::parse(Cli("symbols --format json " + Quote(FORMDIG_DEMO)));
  const auto code = nlohmann::json::parse(Cli("code --json " + Quote(FORMDIG_DEMO)));
  const auto listed = nlohmann::json::parse(Cli("list --json " + Quote(FORMDIG_DEMO)));
  TempDir dir;
  RunCommand(Quote(FORMDIG_CLI) + " strings --code-page 932 " + Quote(FORMDIG_DEMO) + " -o " + Quote(dir / "demo.pot"));
  int msgids = -1;  // the header's empty msgid is none
  // Each line starting with "msgid " adds one; the space keeps a msgid_plural line from being
  // counted. A header and 30 texts give -1 + 31 = 30, the number both the label and the strings
  // table must show.
  for (const std::string& line : Lines(ReadFile(dir / "demo.pot"))) msgids += line.rfind("msgid ", 0) == 0;
  std::string evidence;
  for (const auto& e : symbols["evidence"]) evidence += (evidence.empty() ? "" : "; ") + e.get<std::string>();
  auto label = [&](const char* name) { return Find<QLabel>(*browser, name)->text().toStdString(); };
  EXPECT_EQ(label("overviewCompiler"), symbols["compiler"].get<std::string>());
  EXPECT_EQ(label("overviewEvidence"), evidence);
  EXPECT_EQ(label("overviewKind"), listed["kind"].get<std::string>());
  EXPECT_EQ(label("overviewBits"), "32-bit");
  EXPECT_EQ(label("overviewSystem"), "Windows");
  EXPECT_EQ(label("overviewPacking"), "not packed");
  // The total includes the damaged form, which the list command names as well: four forms with one
  // damaged read "4 (1 damaged)".
  EXPECT_EQ(label("overviewForms"), std::to_string(listed["forms"].size()) + " (1 damaged)");
  EXPECT_EQ(label("overviewClasses"), std::to_string(symbols["classes"].size()));
  EXPECT_EQ(label("overviewHandlers"), std::to_string(code["handlers"].size()));
  EXPECT_EQ(label("overviewStrings"), std::to_string(msgids));
  EXPECT_EQ(ModelOf(*browser, "stringsView")->rowCount(), msgids);
}

TEST_F(DemoBrowser, EventsCarryTheSymbolsAddressesAndOpenTheirCode) {
  const auto symbols = nlohmann::json::parse(Cli("symbols --format json " + Quote(FORMDIG_DEMO)));
  std::map<std::string, std::pair<std::string, std::string>> methods;  // Class.Method: address, unit
  for (const auto& c : symbols["classes"])
    for (const auto& m : c["methods"])
      methods[c["name"].get<std::string>() + "." + m["name"].get<std::string>()] = {m["address"], c["unit"]};
  QAbstractItemModel* forms = ModelOf(*browser, "formsList");
  auto* events = Find<QTableView>(*browser, "eventView");
  auto* code = Find<QTextBrowser>(*browser, "codeView");
  // The events page must be in front, since the mouse clicks below need the visible geometry of
  // its rows.
  Find<QTabWidget>(*browser, "propertyPages")->setCurrentIndex(1);
  int checked = 0;
  for (int row = 0; row < forms->rowCount(); ++row) {
    browser->SelectForm(row);
    const std::string form_class = Cell(forms, row, 1).toStdString();
    for (int object = 0; object < CountNodes(ModelOf(*browser, "componentTree")); ++object) {
      browser->SelectObject(object);
      for (int r = 0; r < events->model()->rowCount(); ++r) {
        const std::string handler = Cell(events->model(), r, 1).toStdString();
        const std::string address = Cell(events->model(), r, 2).toStdString();
        // The class is left out of the match because a form can use a handler that an ancestor
        // declares. The address tells apart methods of the same name in different classes, and the
        // full name found here is then what the code command is asked for.
        auto found = std::find_if(methods.begin(), methods.end(), [&](const auto& m) {
          return m.second.first == address && m.first.substr(m.first.find('.') + 1) == handler;
        });
        ASSERT_NE(found, methods.end()) << handler << " " << address;
        EXPECT_EQ(Cell(events->model(), r, 3).toStdString(), found->second.second);
        // Far from the last click in the events' time, so that no click pairs with it.
        const QPoint centre = events->visualRect(events->model()->index(r, 1)).center();
        QTest::mouseClick(events->viewport(), Qt::LeftButton, {}, centre, QApplication::doubleClickInterval() + 50);
        QTest::mouseDClick(events->viewport(), Qt::LeftButton, {}, centre);
        const std::string listing = Cli("code " + Quote(FORMDIG_DEMO) + " " + found->first);
        // The view's text has no line break at its end while the printed listing has one, so one
        // is added before comparing.
        EXPECT_EQ(code->toPlainText().toStdString() + "\n", listing) << found->first;
        // Selecting the component shows its first event's code beside the grid.
        if (r == 0) {
          EXPECT_EQ(Find<QPlainTextEdit>(*browser, "handlerPreview")->toPlainText().toStdString() + "\n", listing);
        }
        ++checked;
      }
    }
  }
  // Guards against an empty run: with no events found, the loops above would check nothing and
  // pass.
  EXPECT_GT(checked, 2);
  Find<QTabWidget>(*browser, "propertyPages")->setCurrentIndex(0);
}

TEST_F(DemoBrowser, BackAndForwardWalkTheHandlersShown) {
  ASSERT_TRUE(browser->ShowHandler("TMainForm.FormCreate"));
  ASSERT_TRUE(browser->ShowHandler("TMainForm.Button1Click"));
  auto* code = Find<QTextBrowser>(*browser, "codeView");
  auto* back = browser->findChild<QAction*>("backAction");
  auto* forward = browser->findChild<QAction*>("forwardAction");
  back->trigger();
  // The test looks at the start of the view alone, where the qualified handler name stands. Both
  // handlers were shown in this order just before, so one step back must give the first and one
  // step forward the second, whatever earlier tests left in the history.
  EXPECT_EQ(code->toPlainText().toStdString().rfind("TMainForm.FormCreate", 0), 0u);
  forward->trigger();
  EXPECT_EQ(code->toPlainText().toStdString().rfind("TMainForm.Button1Click", 0), 0u);
}

TEST_F(DemoBrowser, ClassesCountEqualsSymbols) {
  const auto symbols = nlohmann::json::parse(Cli("symbols --format json " + Quote(FORMDIG_DEMO)));
  QAbstractItemModel* classes = ModelOf(*browser, "classesView");
  int count = 0;
  // The view has two levels, units with their classes below them, so adding up the children of
  // each unit gives the number of classes. Units themselves are not counted.
  for (int unit = 0; unit < classes->rowCount(); ++unit) count += classes->rowCount(classes->index(unit, 0));
  EXPECT_EQ(count, static_cast<int>(symbols["classes"].size()));
}

TEST_F(DemoBrowser, StringsFilterAndUsedIn) {
  QAbstractItemModel* strings = ModelOf(*browser, "stringsView");
  Find<QLineEdit>(*browser, "stringsFilter")->setText("顧客一覧");
  ASSERT_EQ(strings->rowCount(), 1);
  EXPECT_EQ(Cell(strings, 0, 1).toStdString(), "TMAINFORM");
  EXPECT_EQ(Cell(strings, 0, 2).toStdString(), "Label1.Caption");
  // An empty filter must be restored: other tests in the shared window compare this table's row
  // count with the full number of texts.
  Find<QLineEdit>(*browser, "stringsFilter")->clear();
}

TEST_F(DemoBrowser, SearchingACaptionSelectsItsComponent) {
  // Starts from another form, so the search has to switch forms as well as select the component.
  browser->SelectForm(0);
  browser->Search("顧客一覧");
  EXPECT_EQ(Find<QTreeView>(*browser, "componentTree")->currentIndex().data().toString().toStdString(), "Label1: TLabel");
  EXPECT_EQ(Find<QComboBox>(*browser, "instanceBox")->currentText().toStdString(), "Label1: TLabel");
  // A handler by its address, as symbols prints it.
  const std::string symbols = Cli("symbols " + Quote(FORMDIG_DEMO));
  const std::size_t at = symbols.find("\tTMainForm.Button1Click");
  ASSERT_NE(at, std::string::npos);
  // The address is what stands between the start of the line and the tab before the name. On the
  // very first line rfind returns npos, and the unsigned arithmetic still works out: the start
  // becomes npos + 1 = 0 and the length becomes at.
  const std::string address = symbols.substr(symbols.rfind('\n', at) + 1, at - symbols.rfind('\n', at) - 1);
  browser->Search(QString::fromStdString(address));
  QAbstractItemModel* results = ModelOf(*browser, "searchResults");
  ASSERT_EQ(results->rowCount(), 1) << address;
  EXPECT_EQ(Cell(results, 0, 0).toStdString(), "Button1Click");
  EXPECT_EQ(Find<QTreeView>(*browser, "componentTree")->currentIndex().data().toString().toStdString(), "Button1: TButton");
}

TEST_F(DemoBrowser, PictureEqualsRendersPng) {
  TempDir dir;
  RunCommand(Quote(FORMDIG_CLI) + " render --code-page 932 " + Quote(FORMDIG_DEMO) + " -o " + Quote(dir.path()));
  QAbstractItemModel* forms = ModelOf(*browser, "formsList");
  auto* picture = Find<FormPictureView>(*browser, "formPicture");
  for (int row = 0; row < forms->rowCount(); ++row) {
    const QString name = Cell(forms, row, 0);
    if (!Cell(forms, row, 4).isEmpty()) continue;  // damaged
    browser->SelectForm(row);
    const QImage expected(QString::fromStdString(dir.path()) + "/" + name + ".png");
    ASSERT_FALSE(expected.isNull()) << name.toStdString();
    // Equality of two QImages includes their pixel format, and a loaded PNG may use another one
    // than the drawn picture. Converting both to ARGB32 leaves the pixels as the only thing that
    // can differ.
    EXPECT_EQ(picture->Picture().convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32))
        << name.toStdString();
  }
}

// The picture's boxes are render --json's rectangles; a click at a
// component's centre selects it, a hover outlines it, and selecting it in
// the tree outlines it in the picture.
TEST_F(DemoBrowser, PictureBoxesAreRendersAndClicksSelectTheirComponent) {
  // The temporary folder lives until the end of this full statement, which is long enough for the
  // command to write its pictures there. What is kept is the printed output, one JSON object per
  // form and line.
  const auto lines = Lines(Cli("render --json --code-page 932 " + Quote(FORMDIG_DEMO) + " -o " + Quote(TempDir().path())));
  QAbstractItemModel* forms = ModelOf(*browser, "formsList");
  auto* picture = Find<FormPictureView>(*browser, "formPicture");
  auto* tree = Find<QTreeView>(*browser, "componentTree");
  // The picture's tab has to be the one shown, because the hover and click checks below send real
  // mouse events to it.
  Find<QTabWidget>(*browser, "views")->setCurrentIndex(1);
  std::map<std::string, nlohmann::json> rendered;
  for (const std::string& line : lines) {
    const auto json = nlohmann::json::parse(line);
    rendered[json["form"]] = json;
  }
  for (int row = 0; row < forms->rowCount(); ++row) {
    const std::string name = Cell(forms, row, 0).toStdString();
    if (!rendered.count(name)) continue;
    browser->SelectForm(row);
    const auto& components = rendered[name]["components"];
    // The components come first, in the order render lists them, and the form's own box is the one
    // left over at the end; this is why the loop can use the same index for both. The assertion
    // also keeps that index in range.
    ASSERT_EQ(picture->Boxes().size(), components.size() + 1) << name;  // and the form itself
    for (std::size_t i = 0; i < components.size(); ++i) {
      const PictureBox& box = picture->Boxes()[i];
      EXPECT_EQ(box.name.toStdString(), components[i]["name"].get<std::string>());
      EXPECT_EQ(box.rect, QRect(components[i]["x"], components[i]["y"], components[i]["width"], components[i]["height"]));
      EXPECT_EQ(box.drawn, components[i]["drawn"].get<bool>());
    }
  }
  struct Case {
    const char* form;
    const char* component;
    const char* what;
  };
  const Case cases[] = {
      {"TMAINFORM", "Button1: TButton", "a plain button"},
      {"TMAINFORM", "Memo1: TMemo", "a memo"},
      {"TBASEFORM", "OKButton: TButton", "a button inside a panel"},
      {"TBASEFORM", "Panel1: TPanel", "an aligned panel"},
      {"TMAINFORM", "StatusBar1: TStatusBar", "a status bar aligned at the bottom"},
      {"TMAINFORM", "Timer1: TTimer", "a non-visual icon"},
      {"TDERIVEDFORM", "ExtraCheck: TCheckBox", "a control added by an inherited form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int row = 0;
    while (row < forms->rowCount() && Cell(forms, row, 0) != c.form) ++row;
    browser->SelectForm(row);
    // Selecting the form first takes away any earlier selection, so a component found selected
    // after the click was selected by the click.
    browser->SelectObject(0);
    const QString name = QString(c.component).section(':', 0, 0);
    const auto box = std::find_if(picture->Boxes().begin(), picture->Boxes().end(), [&](const PictureBox& b) { return b.name == name; });
    ASSERT_NE(box, picture->Boxes().end());
    // The rectangle's centre is passed directly as a position in the widget. Hovered() has to
    // answer before any button is pressed, so the outline does not depend on a selection.
    QTest::mouseMove(picture, box->rect.center());
    EXPECT_EQ(picture->Hovered(), name);
    // The delay exceeds the double-click interval, so that the clicks of two successive cases are
    // not joined into a double click.
    QTest::mouseClick(picture, Qt::LeftButton, {}, box->rect.center(), QApplication::doubleClickInterval() + 50);
    EXPECT_EQ(tree->currentIndex().data().toString().toStdString(), c.component);
    EXPECT_EQ(Find<QComboBox>(*browser, "instanceBox")->currentText().toStdString(), c.component);
    browser->SelectObject(0);
    EXPECT_EQ(picture->Selected().toStdString(), tree->currentIndex().data().toString().section(':', 0, 0).toStdString());
    // The opposite direction: the tree is changed and the picture has to follow. The match is
    // recursive, as OKButton lies inside a panel and is no direct child of the form. If nothing
    // matches, value(0) is an invalid index and the next line fails.
    tree->setCurrentIndex(static_cast<QAbstractItemModel*>(tree->model())->match(tree->model()->index(0, 0), Qt::DisplayRole, c.component, 1, Qt::MatchRecursive).value(0));
    EXPECT_EQ(picture->Selected(), name);
  }
}

// Maps each regular file's path, relative to the folder, to its contents. Two such maps are equal
// when both folders hold the same files with the same bytes wherever the folders lie; empty
// directories do not show.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[std::filesystem::relative(entry.path(), folder).string()] = ReadFile(entry.path());
  return files;
}

// Gives -1 for a name that is not listed. Callers pass the result straight to SelectForm, so the
// name must be one of the demo's forms.
int RowOf(QAbstractItemModel* forms, const char* name) {
  for (int row = 0; row < forms->rowCount(); ++row)
    if (Cell(forms, row, 0) == name) return row;
  return -1;
}

TEST_F(DemoBrowser, ExportsEqualTheCliFiles) {
  TempDir dir;
  QSignalSpy finished(browser, &RecoveryBrowser::exportFinished);
  browser->SaveProject(QString::fromStdString(dir / "window"));
  ASSERT_TRUE(finished.wait(60000));
  // takeFirst also removes the signal from the spy, so that each later export in this test reads
  // its own result and not that of an earlier one.
  EXPECT_TRUE(finished.takeFirst().at(0).toBool());
  RunCommand(Quote(FORMDIG_CLI) + " extract --project --code-page 932 -o " + Quote(dir / "cli") + " " + Quote(FORMDIG_DEMO));
  const auto project = FilesBelow(dir / "cli");
  // Two empty folders would compare equal, so the command's project must first be shown to hold a
  // fair number of files.
  EXPECT_GT(project.size(), 10u);
  EXPECT_EQ(FilesBelow(dir / "window"), project);

  // One form's two files, as the plain extraction writes them.
  RunCommand(Quote(FORMDIG_CLI) + " extract --code-page 932 -o " + Quote(dir / "plain") + " " + Quote(FORMDIG_DEMO));
  QAbstractItemModel* forms = ModelOf(*browser, "formsList");
  for (const char* form : {"TMAINFORM", "TBASEFORM", "TDERIVEDFORM"}) {
    browser->SelectForm(RowOf(forms, form));
    std::filesystem::create_directories(dir / form);
    ASSERT_TRUE(browser->SaveForm(QString::fromStdString(dir / form)));
    for (const auto& [name, bytes] : FilesBelow(dir / form)) EXPECT_EQ(bytes, ReadFile(dir / "plain/demo_exe/" + name)) << name;
    // The loop before this line would pass on an empty folder; the count makes sure that both
    // files were written.
    EXPECT_EQ(FilesBelow(dir / form).size(), 2u);
  }

  // The pictures inside the main form, as the project holds them.
  browser->SelectForm(RowOf(forms, "TMAINFORM"));
  QAbstractItemModel* pictures = ModelOf(*browser, "innerPictures");
  ASSERT_EQ(pictures->rowCount(), 2);
  for (int row = 0; row < pictures->rowCount(); ++row) {
    const std::string file = Cell(pictures, row, 4).toStdString();
    ASSERT_TRUE(browser->SaveInnerPicture(row, QString::fromStdString(dir / file)));
    // The search goes by bare file name, since the project may keep its pictures in a subfolder
    // while the window saves to the path it is given.
    const auto in_project = std::find_if(project.begin(), project.end(), [&](const auto& f) {
      return std::filesystem::path(f.first).filename() == file;
    });
    ASSERT_NE(in_project, project.end()) << file;
    EXPECT_EQ(ReadFile(dir / file), in_project->second) << file;
  }
  // Column 2 holds the picture's kind. Joining the two cells checks kinds and order at once: a
  // bitmap first, then a PNG.
  EXPECT_EQ(Cell(pictures, 0, 2).toStdString() + Cell(pictures, 1, 2).toStdString(), "bmppng");

  // The form's picture, as render draws it.
  ASSERT_TRUE(browser->SavePicture(QString::fromStdString(dir / "main.png")));
  RunCommand(Quote(FORMDIG_CLI) + " render --code-page 932 " + Quote(FORMDIG_DEMO) + " TMAINFORM -o " + Quote(dir.path()));
  EXPECT_EQ(QImage(QString::fromStdString(dir / "main.png")), QImage(QString::fromStdString(dir / "TMAINFORM.png")));

  // The PDB with its debug copy, under the same names as the command line's.
  std::filesystem::create_directories(dir / "w");
  std::filesystem::create_directories(dir / "c");
  browser->SaveSymbols("pdb", QString::fromStdString(dir / "w/demo.pdb"), QString::fromStdString(dir / "w/demo_debug.exe"));
  ASSERT_TRUE(finished.wait(60000));
  EXPECT_TRUE(finished.takeFirst().at(0).toBool());
  RunCommand(Quote(FORMDIG_CLI) + " symbols --format pdb -o " + Quote(dir / "c/demo.pdb") + " --debug-copy " +
             Quote(dir / "c/demo_debug.exe") + " " + Quote(FORMDIG_DEMO));
  // Two empty reads would be equal too, so the command's PDB must have content before the
  // comparison below means anything.
  EXPECT_FALSE(ReadFile(dir / "c/demo.pdb").empty());
  // The equality is tested inside EXPECT_TRUE, so a mismatch is reported without printing two
  // binary files.
  EXPECT_TRUE(ReadFile(dir / "w/demo.pdb") == ReadFile(dir / "c/demo.pdb"));
  EXPECT_TRUE(ReadFile(dir / "w/demo_debug.exe") == ReadFile(dir / "c/demo_debug.exe"));

  // Every symbol format.
  for (const char* format : {"text", "json", "map", "ghidra", "r2", "idc"}) {
    // The same file is written again for each format, so a save that did nothing would leave the
    // previous format's text and fail the comparison.
    browser->SaveSymbols(format, QString::fromStdString(dir / "symbols"));
    ASSERT_TRUE(finished.wait(60000)) << format;
    EXPECT_TRUE(finished.takeFirst().at(0).toBool()) << format;
    EXPECT_EQ(ReadFile(dir / "symbols"), Cli("symbols --format " + std::string(format) + " " + Quote(FORMDIG_DEMO))) << format;
  }
}

// An edit and a translation, drawn before anything is written, then
// written as patch and translate write them; the input stays as it was.
TEST_F(DemoBrowser, EditsAndTranslationsAreDrawnThenWrittenAsPatchAndTranslate) {
  TempDir dir;
  const std::string input = ReadFile(FORMDIG_DEMO);
  QAbstractItemModel* forms = ModelOf(*browser, "formsList");
  auto* picture = Find<FormPictureView>(*browser, "formPicture");
  browser->SelectForm(RowOf(forms, "TBASEFORM"));
  const QImage before = picture->Picture();
  QString text = Find<QPlainTextEdit>(*browser, "formText")->toPlainText();
  // QString's replace does nothing when the text is absent, so its presence is asserted first;
  // otherwise an unedited form would be previewed.
  ASSERT_TRUE(text.contains("Caption = 'OK'"));
  text.replace("Caption = 'OK'", "Caption = 'Accept'");
  ASSERT_TRUE(browser->PreviewText(text));
  // Nothing has been written at this point, so a changed picture shows that the preview draws the
  // edited text itself.
  EXPECT_NE(picture->Picture(), before);
  ASSERT_TRUE(browser->WriteProgram(QString::fromStdString(dir / "edited.exe"))) << browser->Banner().toStdString();
  { std::ofstream(dir / "TBASEFORM.dfm", std::ios::binary) << QString(text).replace("\n", "\r\n").toStdString(); }
  // The command gets the edit as a file with CRLF line ends, which the widget's text lacks. The
  // braces around the stream before this line close it, so the command reads a complete file.
  RunCommand(Quote(FORMDIG_CLI) + " patch --code-page 932 " + Quote(FORMDIG_DEMO) + " " + Quote(dir / "TBASEFORM.dfm") + " -o " + Quote(dir / "cli.exe"));
  EXPECT_EQ(ReadFile(dir / "edited.exe"), ReadFile(dir / "cli.exe"));
  EXPECT_NE(Cli("show " + Quote(dir / "edited.exe") + " TBASEFORM").find("Caption = 'Accept'"), std::string::npos);
  // Writing to the opened program's own path must be refused, and the comparison after it confirms
  // that its bytes did not change.
  EXPECT_FALSE(browser->WriteProgram(FORMDIG_DEMO));  // never over the input
  EXPECT_EQ(ReadFile(FORMDIG_DEMO), input);

  // A catalog: the template with one text translated.
  browser->OpenFile(FORMDIG_DEMO);
  QSignalSpy finished(browser, &RecoveryBrowser::loadingFinished);
  // The reload discards the pending edit, so that the catalog below is applied to the program's
  // original texts and "OK" is there to be translated.
  ASSERT_TRUE(finished.wait(60000));
  RunCommand(Quote(FORMDIG_CLI) + " strings --code-page 932 " + Quote(FORMDIG_DEMO) + " -o " + Quote(dir / "demo.pot"));
  std::string po = ReadFile(dir / "demo.pot");
  const std::size_t at = po.find("msgid \"OK\"\nmsgstr \"\"");
  ASSERT_NE(at, std::string::npos);
  // Fills in the msgstr directly after the msgid "OK" and leaves the other entries empty. The form
  // below can therefore change in that one text alone.
  po.replace(at, std::string("msgid \"OK\"\nmsgstr \"\"").size(), "msgid \"OK\"\nmsgstr \"Fine\"");
  { std::ofstream(dir / "en.po", std::ios::binary) << po; }
  browser->SelectForm(RowOf(forms, "TBASEFORM"));
  ASSERT_TRUE(browser->PreviewCatalog(QString::fromStdString(dir / "en.po"))) << browser->Banner().toStdString();
  EXPECT_NE(picture->Picture(), before);
  EXPECT_TRUE(Find<QPlainTextEdit>(*browser, "formText")->toPlainText().contains("Caption = 'Fine'"));
  ASSERT_TRUE(browser->WriteProgram(QString::fromStdString(dir / "translated.exe"))) << browser->Banner().toStdString();
  RunCommand(Quote(FORMDIG_CLI) + " translate " + Quote(FORMDIG_DEMO) + " " + Quote(dir / "en.po") + " -o " + Quote(dir / "cli_translated.exe"));
  EXPECT_EQ(ReadFile(dir / "translated.exe"), ReadFile(dir / "cli_translated.exe"));
  EXPECT_EQ(ReadFile(FORMDIG_DEMO), input);
  // Back to the program as it is, for the other tests.
  browser->OpenFile(FORMDIG_DEMO);
  ASSERT_TRUE(finished.wait(60000));
}

TEST_F(DemoBrowser, ScreenshotOfEachView) {
  browser->SelectForm(3);
  browser->SelectObject(4);  // Button1, outlined in the picture
  auto* views = Find<QTabWidget>(*browser, "views");
  // Pairs of tab number and file name. Tab 3, the code view, is left out because it needs a
  // handler to show; it is photographed after ShowHandler has filled it.
  const std::pair<int, const char*> shots[] = {{0, "browser_overview"}, {1, "browser_picture"}, {2, "browser_text"},
                                               {4, "browser_classes"}, {5, "browser_strings"}};
  for (const auto& [tab, name] : shots) {
    views->setCurrentIndex(tab);
    SaveScreenshot(*browser, name);
  }
  browser->ShowHandler("TMainForm.Button1Click");
  views->setCurrentIndex(3);
  SaveScreenshot(*browser, "browser_code");
  Find<QTabWidget>(*browser, "propertyPages")->setCurrentIndex(1);
  SaveScreenshot(*browser, "browser_events");
  Find<QTabWidget>(*browser, "propertyPages")->setCurrentIndex(0);
  browser->Search("Button");
  SaveScreenshot(*browser, "browser_search");
  // Under an X server, what the server shows too.
  if (QGuiApplication::platformName() == "xcb") {
    views->setCurrentIndex(1);
    // Grabbing the screen reads what the X server displays, not what the widget would paint, so
    // the window has to be exposed first; the short wait after it leaves time for the drawing to
    // arrive.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(browser));
    QTest::qWait(200);
    // Window 0 stands for the whole screen. It is cut to frameGeometry, which includes the window
    // manager's frame, unlike the widget grab in SaveScreenshot.
    const QImage shown = browser->screen()->grabWindow(0).toImage().copy(browser->frameGeometry());
    EXPECT_FALSE(shown.isNull());
    EXPECT_TRUE(shown.save(QString(FORMDIG_SCREENSHOTS) + "/browser_xserver.png"));
  }
}

// Programs of every kind formdig reads, each opened without a question and
// compared view by view with the command line.
struct ProgramCase {
  // Serves as the file's base name, as part of the expected window title and as the test's name
  // suffix. GoogleTest allows letters, digits and underscores there.
  const char* name;
  std::string bytes;
};

TestProgram LayoutProgram(TestLayout layout) {
  const bool fpc = layout == TestLayout::FpcIndirect || layout == TestLayout::Fpc64;
  const TestParam sender{"Sender", "TObject", 0};
  TestProgram plan;
  plan.layout = layout;
  // The published methods and the Button1 field bear the names that FormOne's text uses, and the
  // ancestors declare the events it assigns. Renaming one side alone would leave a handler without
  // an address.
  plan.classes = {
      {"TObject", "System", "", 4, {}, {}, true},
      {"TComponent", "Classes", "TObject", 56, {}, {}, true},
      {"TControl", "Controls", "TComponent", 400, {}, {}, true},
      {"TButton", "StdCtrls", "TControl", 600, {}, {}, true, {{"OnClick", "TNotifyEvent", {sender}, ""}}},
      {"TForm", "Forms", "TControl", 900, {}, {}, true, {{"OnCreate", "TNotifyEvent", {sender}, ""}}},
      {"TForm1", "Unit1", "TForm", 940, {{"FormCreate", {}, false}, {"Button1Click", {}, false}},
       {{"Button1", 928, "TButton"}}, true},
  };
  plan.resources = {{10, std::string("TFORM1"), FormOne(fpc)}};
  if (fpc) plan.extra_data = "FPC 3.2.2 [2021/05/16] for i386 - Win32";
  return plan;
}

// The order is relied on elsewhere: ProgramBrowser takes cases by index, and the folder test uses
// entries 0, 3 and 4. A new case belongs at the end, with the range of the test suite raised to
// match.
std::vector<ProgramCase> Programs() {
  std::vector<ProgramCase> cases;
  cases.push_back({"delphi7", BuildRttiImage(LayoutProgram(TestLayout::Classic32)).bytes});
  cases.push_back({"delphi_win64", BuildRttiImage(LayoutProgram(TestLayout::Win64)).bytes});
  cases.push_back({"freepascal", BuildRttiImage(LayoutProgram(TestLayout::FpcIndirect)).bytes});
  UpxSpec upx;
  upx.resources = {{10, std::string("TFORM1"), FormOne(false)}, {10, std::string("TFORM2"), FormOne(false)}};
  cases.push_back({"upx_packed", BuildUpxImage(upx)});
  ElfLayout elf;
  elf.resources = {{10, "TFORM1", 0, FormOne(true)}};
  cases.push_back({"lazarus_elf", BuildFpcElf(elf)});
  return cases;
}

// The parameter is an index into Programs(), so test registration copies small numbers and each
// test builds its image when it runs.
class ProgramBrowser : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ProgramBrowser, ViewsEqualTheCli) {
  const ProgramCase c = Programs()[GetParam()];
  SCOPED_TRACE(c.name);
  TempDir dir;
  const std::string path = dir / (std::string(c.name) + ".exe");
  WriteBytes(path, c.bytes);
  RecoveryBrowser browser;
  OpenAndWait(browser, path);
  // Opening must not stop to ask anything: a modal window at this point would mean a question or
  // an error dialog.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(browser.windowTitle().toStdString(), std::string(c.name) + ".exe - formdig");
  const auto listed = nlohmann::json::parse(Cli("list --json " + Quote(path)));
  QAbstractItemModel* forms = ModelOf(browser, "formsList");
  ASSERT_EQ(forms->rowCount(), static_cast<int>(listed["forms"].size()));
  ASSERT_GT(forms->rowCount(), 0);
  auto* text = Find<QPlainTextEdit>(browser, "formText");
  for (int row = 0; row < forms->rowCount(); ++row) {
    const std::string name = listed["forms"][row]["name"];
    EXPECT_EQ(Cell(forms, row, 0).toStdString(), name);
    EXPECT_EQ(Cell(forms, row, 3).toStdString(), listed["forms"][row]["style"].get<std::string>());
    browser.SelectForm(row);
    EXPECT_EQ(text->toPlainText().toStdString(), QString::fromStdString(Cli("show " + Quote(path) + " " + name)).replace("\r\n", "\n").toStdString());
  }
  auto label = [&](const char* name) { return Find<QLabel>(browser, name)->text().toStdString(); };
  EXPECT_EQ(label("overviewKind"), listed["kind"].get<std::string>());
  // The JSON has a "packed" key just for packed programs, hence the test for the key before
  // reading it; other programs must show the fixed words.
  EXPECT_EQ(label("overviewPacking"), listed.contains("packed") ? listed["packed"].get<std::string>() : "not packed");
  EXPECT_EQ(label("overviewSystem"), listed["kind"].get<std::string>().rfind("elf", 0) == 0 ? "Linux" : "Windows");
  const std::string kind = listed["kind"];
  // The word size follows from the file kind: "pe32+" and "elf64" are the 64-bit ones, so "pe32"
  // reads as "32-bit".
  EXPECT_EQ(label("overviewBits"), kind == "pe32+" || kind == "elf64" ? "64-bit" : "32-bit");
  if (listed.contains("packed")) EXPECT_EQ(browser.Banner().toStdString().rfind("Packed: " + listed["packed"].get<std::string>() + " (opened in ", 0), 0u);
  const std::string symbols_line = Cli("symbols --format json " + Quote(path));
  // Parsing an empty string would throw, so a program for which symbols prints nothing ends its
  // comparison here, after the views that need no type information.
  if (symbols_line.empty()) return;  // no type information
  const auto symbols = nlohmann::json::parse(symbols_line);
  const std::string compiler = symbols.value("compiler", std::string());
  EXPECT_EQ(label("overviewCompiler"), compiler.empty() ? "unknown (no type information found)" : compiler);
  EXPECT_EQ(label("overviewClasses"), std::to_string(symbols["classes"].size()));
  // With no classes there are no method addresses to compare the events with.
  if (symbols["classes"].empty()) return;
  // Each event's address is the one symbols gives its method.
  std::map<std::string, std::string> addresses;
  // The bare method name is enough as a key, because in LayoutProgram a single class declares
  // methods.
  for (const auto& k : symbols["classes"])
    for (const auto& m : k["methods"]) addresses[m["name"]] = m["address"];
  QAbstractItemModel* events = ModelOf(browser, "eventView");
  int checked = 0;
  browser.SelectForm(0);
  for (int object = 0; object < CountNodes(ModelOf(browser, "componentTree")); ++object) {
    browser.SelectObject(object);
    for (int r = 0; r < events->rowCount(); ++r, ++checked)
      EXPECT_EQ(Cell(events, r, 2).toStdString(), addresses[Cell(events, r, 1).toStdString()]);
  }
  // One event on the form and one on the button. The fixed number keeps the loop from passing when
  // the events page stays empty.
  EXPECT_EQ(checked, 2);
}

// The upper bound is exclusive, so 0 to 4 cover the five programs.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramBrowser, ::testing::Range<std::size_t>(0, 5),
                         [](const auto& info) { return std::string(Programs()[info.param].name); });

TEST(RecoveryBrowser, AFolderListsItsProgramsWithFormsAsListDoes) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub/deeper");
  const auto programs = Programs();
  WriteBytes(dir / "a.exe", programs[0].bytes);
  WriteBytes(dir / "sub/b.exe", programs[3].bytes);
  WriteBytes(dir / "sub/deeper/c", programs[4].bytes);
  // This image is a valid program with no resources given to it, so the folder list has to leave
  // it out for its lack of forms and not because it cannot be read.
  WriteBytes(dir / "sub/none.exe", BuildImage({}).bytes);  // a program without forms
  { std::ofstream(dir / "notes.txt") << "text"; }
  int with_forms = 0;
  // The recursive list prints one JSON object per line; lines whose forms array is empty are not
  // counted, which is the rule the window's list must follow too.
  for (const std::string& line : Lines(Cli("list --json -r " + Quote(dir.path()))))
    with_forms += !nlohmann::json::parse(line)["forms"].empty();
  RecoveryBrowser browser;
  OpenAndWait(browser, dir.path());
  auto* list = Find<QTableView>(browser, "programsList");
  ASSERT_EQ(list->model()->rowCount(), with_forms);
  // Pins the number on both sides: a.exe, sub/b.exe and sub/deeper/c count, the last without a
  // file extension and two folders down. The image without forms and the text file do not.
  EXPECT_EQ(with_forms, 3);
  QSignalSpy finished(&browser, &RecoveryBrowser::loadingFinished);
  // The signal is sent directly, so no visible window or row position is needed. Row 1 has to be
  // b.exe, which the title checked below confirms.
  emit list->doubleClicked(list->model()->index(1, 0));
  ASSERT_TRUE(finished.wait(30000));
  EXPECT_EQ(browser.windowTitle().toStdString(), "b.exe - formdig");
  EXPECT_EQ(list->model()->rowCount(), with_forms);  // still there to choose another
}

// An ANSI program's Shift_JIS caption reads right under 932 and changes
// with the selector.
TEST(RecoveryBrowser, CodePageSelectorReadsTheTextsAgain) {
  TempDir dir;
  const std::string text = "object Form1: TForm1\n  Caption = '\x90\xdd\x92\xe8'\nend\n";  // 設定 in Shift_JIS
  ImageSpec layout;
  // The text is stored as single-byte-era strings in code page 932, so the program holds the raw
  // Shift_JIS bytes and the caption depends on the page chosen for reading.
  layout.resources = {{10, std::string("TFORM1"), ObjectTextToBinary(text, {932, PackEra::Ansi})}};
  WriteBytes(dir / "ansi.exe", BuildImage(layout).bytes);
  RecoveryBrowser browser;
  browser.SetCodePage(932);
  OpenAndWait(browser, dir / "ansi.exe");
  auto* box = browser.findChild<QComboBox*>("codePageBox");
  QAbstractItemModel* strings = browser.findChild<QTableView*>("stringsView")->model();
  // Returning to 932 at the end shows that each change reads the program's bytes again; converting
  // the text already on display could not bring back what 1252 had made of it.
  for (auto [page, expected] : {std::pair{932, true}, {1252, false}, {932, true}}) {
    QSignalSpy finished(&browser, &RecoveryBrowser::loadingFinished);
    box->setCurrentIndex(box->findData(page));
    // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so the test
    // sends it. The first pass picks the page already set and still has to cause a reload.
    emit box->activated(box->currentIndex());
    ASSERT_TRUE(finished.wait(30000));
    ASSERT_EQ(strings->rowCount(), 1);
    EXPECT_EQ(Cell(strings, 0, 0) == QString::fromUtf8("設定"), expected) << page;
  }
}

TEST(RecoveryBrowser, ShowsTheFirstFormsWhileTheRestLoad) {
  RecoveryBrowser browser;
  QSignalSpy added(&browser, &RecoveryBrowser::formAdded);
  QSignalSpy finished(&browser, &RecoveryBrowser::loadingFinished);
  browser.OpenFile(FORMDIG_DEMO);
  ASSERT_TRUE(added.wait(30000));
  // The first form is in the list, and shown, as soon as it is read.
  EXPECT_GE(browser.findChild<QTableView*>("formsList")->model()->rowCount(), 1);
  EXPECT_EQ(browser.CurrentForm(), 0);
  // Loading may have ended while the test waited for the first form; the count is asked first,
  // since wait() would then be waiting for a second signal.
  ASSERT_TRUE(finished.count() > 0 || finished.wait(30000));
}

TEST(RecoveryBrowser, AProgramDroppedOnTheWindowOpens) {
  RecoveryBrowser browser;
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(FORMDIG_DEMO)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // The event goes straight to the window, without a drag being started. The mime data is a local
  // of this test and outlives both events, which hold just a pointer to it.
  QApplication::sendEvent(&browser, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QSignalSpy finished(&browser, &RecoveryBrowser::loadingFinished);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&browser, &drop);
  ASSERT_TRUE(finished.wait(30000));
  EXPECT_EQ(browser.windowTitle().toStdString(), "demo.exe - formdig");
  EXPECT_EQ(browser.findChild<QTableView*>("formsList")->model()->rowCount(), 4);
}

TEST(RecoveryBrowser, ReopeningWhileLoadingDropsTheEarlierProgram) {
  RecoveryBrowser browser;
  QSignalSpy finished(&browser, &RecoveryBrowser::loadingFinished);
  browser.OpenFile(FORMDIG_DEMO);
  // The second call comes before the event loop has run again, so the first load cannot have been
  // reported yet and has to be abandoned.
  browser.OpenFile(FORMDIG_DEMO);
  ASSERT_TRUE(finished.wait(30000));
  // Leaves time for a late signal from the abandoned load, which would raise the count to 2. The
  // form count below checks the same for the rows: 4 and not 8.
  QTest::qWait(50);
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(browser.findChild<QTableView*>("formsList")->model()->rowCount(), 4);
}

TEST(RecoveryBrowser, AFileItCannotReadIsSaidInTheBannerWithoutADialog) {
  TempDir dir;
  { std::ofstream(dir / "notes.txt") << "no form here"; }
  RecoveryBrowser browser;
  // A failed opening must still count as finished, through Loaded() or the signal; otherwise this
  // helper would time out.
  OpenAndWait(browser, dir / "notes.txt");
  EXPECT_TRUE(QApplication::activeModalWidget() == nullptr);
  EXPECT_TRUE(browser.findChild<QLabel*>("banner")->text().contains("notes.txt"));
  // The expected text stops at the opening parenthesis, so the reason that follows it may vary.
  EXPECT_TRUE(browser.findChild<QLabel*>("banner")->text().contains("not a program, nor a text form formdig reads ("));
  EXPECT_EQ(browser.findChild<QTableView*>("formsList")->model()->rowCount(), 0);
}

TEST(RecoveryBrowser, SpeaksJapaneseWhenTheLocaleDoes) {
  // The translations are installed before the window is built, because the window takes its texts
  // while it is constructed. The result tells whether the language has a translation: true here,
  // false for English further down.
  ASSERT_TRUE(InstallTranslations(QLocale(QLocale::Japanese, QLocale::Japan)));
  {
    RecoveryBrowser browser;
    auto* views = browser.findChild<QTabWidget*>("views");
    EXPECT_EQ(views->tabText(0).toStdString(), "概要");
    EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Cancel");  // Qt's own
    // The context is the class name with its namespace, as Qt's tr() uses it. A missing
    // translation returns the source text itself, so a result that differs from it proves that one
    // was found.
    EXPECT_NE(QCoreApplication::translate("formdig::RecoveryBrowser", "the program has no form %1").toStdString(),
              "the program has no form %1");  // the writing back's reasons
    browser.resize(1280, 800);
    browser.show();
    browser.SetCodePage(932);  // a Japanese system's code page, whatever this machine's locale
    OpenAndWait(browser, FORMDIG_DEMO);
    browser.SelectForm(0);
    browser.SelectObject(2);
    views->setCurrentIndex(1);
    SaveScreenshot(browser, "browser_japanese");
  }
  // Installing for English has to take the Japanese texts out again as well as return false; the
  // new window in the block below shows this by its English tab. The Japanese window is already
  // destroyed by then.
  EXPECT_FALSE(InstallTranslations(QLocale(QLocale::English, QLocale::UnitedStates)));
  {
    RecoveryBrowser browser;
    EXPECT_EQ(browser.findChild<QTabWidget*>("views")->tabText(0).toStdString(), "Overview");
  }
  InstallTranslations(QLocale::c());  // none of its own: the other window tests see the set-up's state
}

}  // namespace
}  // namespace formdig
