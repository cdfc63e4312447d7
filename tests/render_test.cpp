// Forms drawn as the designer shows them, checked by the colours of their
// layout boxes (fonts differ between machines; boxes do not).
#include <gtest/gtest.h>

#include <QImage>
#include <random>
#include <set>

#include "form/form_inheritance.h"
#include "form/form_model.h"
#include "extract/input_file.h"
#include "form/text_to_form.h"
#include <nlohmann/json.hpp>
#include "platform/byte_reader.h"
#include "platform/exceptions.h"
#include "render/form_renderer.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"

namespace formdig {
namespace {

using namespace formdig::testing;

// Frame: 4 pixels of border, a 20-pixel title, then the client area.
constexpr int kLeft = 4, kTop = 24;

// Takes the form's text through the same steps a stored form goes through: text to the binary
// stream, stream to model, model to picture. Code page 932 is given both when writing and when
// drawing, so strings are encoded and decoded alike. The stream is a named local, so its bytes
// stay alive until the picture is finished.
QImage Render(const std::string& text) {
  const std::string stream = ObjectTextToBinary(text, {932});
  return RenderForm(ReadFormModel(AsBytes(stream)), {932});
}

// Shifts client coordinates past the frame: At(image, 150, 10) reads pixel (154, 34). The offset
// holds for a form with a border and no menu bar; a borderless form, a data module or a form with
// a menu has its client area elsewhere and must be read with pixelColor directly.
QColor At(const QImage& image, int x, int y) { return image.pixelColor(kLeft + x, kTop + y); }

// The client-aligned panel stands first in the text, yet it must get what the others leave. The
// top strip takes rows 0 to 29, the bottom one rows 180 to 199, the left one columns 0 to 39
// between them, and Fill the rest. Bevels are off so that plain colour reaches the panels' edges.
TEST(Render, AlignedPanelsTakeTheirStripsInTheVclsOrder) {
  const QImage image = Render(
      "object F: TF\n  ClientWidth = 300\n  ClientHeight = 200\n"
      "  object Fill: TPanel\n    Align = alClient\n    Color = clYellow\n    BevelOuter = bvNone\n  end\n"
      "  object Bottom: TPanel\n    Align = alBottom\n    Height = 20\n    Color = clBlue\n    BevelOuter = bvNone\n  end\n"
      "  object Top: TPanel\n    Align = alTop\n    Height = 30\n    Color = clRed\n    BevelOuter = bvNone\n  end\n"
      "  object Side: TPanel\n    Align = alLeft\n    Width = 40\n    Color = clLime\n    BevelOuter = bvNone\n  end\n"
      "  object Gone: TPanel\n    Left = 200\n    Top = 100\n    Width = 50\n    Height = 50\n    Color = clFuchsia\n"
      "    Visible = False\n  end\nend\n");
  // 300 + 4 + 4 wide, and 200 + 24 + 4 high: the title side already includes the upper border.
  EXPECT_EQ(image.size(), QSize(308, 228));
  EXPECT_EQ(At(image, 150, 10), QColor(Qt::red));
  EXPECT_EQ(At(image, 150, 190), QColor(Qt::blue));
  // Qt::green is full green (0, 255, 0), which the VCL calls clLime; clGreen is a darker colour
  // and would not match.
  EXPECT_EQ(At(image, 20, 100), QColor(Qt::green));
  EXPECT_EQ(At(image, 225, 125), QColor(Qt::yellow));  // a hidden panel is not drawn
}

// Both pages hold a panel of the same size at the same place, so the colour found there tells
// which page was drawn.
TEST(Render, PageControlsShowTheirActivePage) {
  const QImage image = Render(
      "object F: TF\n  ClientWidth = 200\n  ClientHeight = 150\n"
      "  object Pages: TPageControl\n    Left = 0\n    Top = 0\n    Width = 200\n    Height = 150\n"
      "    ActivePage = Second\n"
      "    object First: TTabSheet\n      Caption = 'One'\n"
      "      object P1: TPanel\n        Left = 0\n        Top = 0\n        Width = 150\n        Height = 80\n"
      "        Color = clBlue\n      end\n    end\n"
      "    object Second: TTabSheet\n      Caption = 'Two'\n"
      "      object P2: TPanel\n        Left = 0\n        Top = 0\n        Width = 150\n        Height = 80\n"
      "        Color = clRed\n      end\n    end\n  end\nend\n");
  // The page begins at (4, 24) inside the page control, so P2 covers about (4, 24) to (153, 103)
  // and this point lies well within it, away from bevels.
  EXPECT_EQ(At(image, 60, 60), QColor(Qt::red));
  // One sample could miss a strip of the hidden page, so the whole picture is searched, frame
  // included. This also means that nothing in the frame or the tabs may be drawn in pure blue.
  bool any_blue = false;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) any_blue = any_blue || image.pixelColor(x, y) == QColor(Qt::blue);
  EXPECT_FALSE(any_blue);
}

TEST(Render, MainMenuBarDataModulesAndHostileSizes) {
  const QImage with_menu = Render(
      "object F: TF\n  ClientWidth = 200\n  ClientHeight = 100\n  Menu = MainMenu1\n"
      "  object MainMenu1: TMainMenu\n    Left = 8\n    Top = 8\n"
      "    object File1: TMenuItem\n      Caption = '&File'\n    end\n  end\nend\n");
  // Height is 100 for the client area, 28 for the frame (24 above, 4 below) and 19 for the menu
  // bar; width gains only the two side borders.
  EXPECT_EQ(with_menu.size(), QSize(208, 100 + 28 + 19));  // the menu bar sits above the client area
  const QImage module = Render(
      "object DataModule1: TDataModule1\n  OldCreateOrder = False\n  Height = 150\n  Width = 215\n"
      "  object Query1: TQuery\n    Left = 40\n    Top = 24\n  end\nend\n");
  EXPECT_EQ(module.size(), QSize(215, 150));  // no window frame
  // A point near the lower left corner, far from the query's icon, shows the module's bare
  // background.
  EXPECT_EQ(module.pixelColor(5, 140), QColor(Qt::white));
  // The icon is 28 pixels square from (40, 24), so (54, 38) is its centre: 40 + 14 and 24 + 14.
  EXPECT_NE(module.pixelColor(54, 38), QColor(Qt::white));  // the query's icon
  // A timer whose place was not stored stands at (0, 0), as the designer shows it.
  const QImage timer_only = Render("object F: TF\n  BorderStyle = bsNone\n  ClientWidth = 120\n  ClientHeight = 80\n"
                                   "  object Timer1: TTimer\n  end\nend\n");
  // The form has no border, so a second colour cannot come from a window frame. Counting colours
  // avoids tying the test to the icon's exact look.
  std::set<QRgb> colours;
  for (int y = 0; y < timer_only.height(); ++y)
    for (int x = 0; x < timer_only.width(); ++x) colours.insert(timer_only.pixel(x, y));
  EXPECT_GT(colours.size(), 1u);
  // Sizes and places far out of range, both positive and negative. A place of 2000000000 still
  // fits a 32-bit int but leaves only about 147 million before it overflows, so sums of place and
  // size matter here as much as the canvas' own size.
  const QImage huge = Render(
      "object F: TF\n  Width = 999999999\n  Height = -5\n"
      "  object B: TButton\n    Left = -2000000000\n    Top = 2000000000\n    Width = 99999999\n    Height = 5\n  end\nend\n");
  EXPECT_LE(huge.width(), 8000);
  EXPECT_LE(huge.height(), 8000);
}

// Covers the two steps of inheritance without drawing: finding the ancestor among the known forms,
// then merging the descendant's changes into it.
TEST(Render, InheritedFormsAreDrawnOverTheirAncestors) {
  const std::string base = ObjectTextToBinary(
      "object Base: TBase\n  object Panel1: TPanel\n    Left = 0\n    Top = 0\n    Width = 100\n    Height = 60\n"
      "    object OK: TButton\n      Left = 8\n      Top = 8\n    end\n  end\nend\n");
  const std::string derived = ObjectTextToBinary(
      "inherited Derived: TDerived\n  inherited Panel1: TPanel\n    Color = clRed\n"
      "    object Extra: TCheckBox [1]\n      Left = 8\n      Top = 40\n    end\n  end\nend\n");
  const FormObject base_model = ReadFormModel(AsBytes(base)), derived_model = ReadFormModel(AsBytes(derived));
  // The derived form is itself among the candidates and must not be taken for its own ancestor.
  // The result is compared by address, so it has to point at the caller's model rather than at a
  // copy, and both models must outlive it.
  const FormObject* ancestor = FindAncestor(derived_model, {&base_model, &derived_model});
  ASSERT_EQ(ancestor, &base_model);
  const FormObject merged = MergeInherited(base_model, derived_model);
  // One child means that the inherited Panel1 was merged into the ancestor's panel; adding it as a
  // new object would give two. Inside it, OK comes from the ancestor and Extra from the
  // descendant. These checks are fatal because the lines after them index into the lists.
  ASSERT_EQ(merged.children.size(), 1u);
  ASSERT_EQ(merged.children[0].children.size(), 2u);
  // The [1] after Extra's class in the text is its position among its siblings, counted from zero,
  // which puts it after OK.
  EXPECT_EQ(merged.children[0].children[1].name, "Extra");
  // Width stands only in the base text and Color only in the derived one, so finding both on one
  // panel proves that neither side replaced the other's properties.
  EXPECT_TRUE(merged.children[0].Find("Width"));  // the ancestor's size
  EXPECT_TRUE(merged.children[0].Find("Color"));  // the descendant's colour
}

// Every form of the demo image, as formdig-cli render writes them: at least
// the form's client size, and not of one colour.
TEST(Render, CommandLineDrawsTheDemoForms) {
  TempDir dir;
  const auto run = RunCommand(Quote(FORMDIG_CLI) + " render --code-page 932 " + Quote(FORMDIG_DEMO) + " -o " + Quote(dir / "out"));
  // A form that fails sets the exit status but does not stop the others: the pictures checked
  // below must still have been written by this same run.
  EXPECT_EQ(run.status, 1);  // the damaged form cannot be drawn
  // Client sizes are lower bounds here, since a frame or a menu bar makes the picture larger than
  // the client area.
  for (const auto& [name, client] : std::vector<std::pair<std::string, QSize>>{
           {"TMAINFORM", QSize(640, 420)}, {"TBASEFORM", QSize(336, 180)}, {"TDERIVEDFORM", QSize(336, 180)}}) {
    SCOPED_TRACE(name);
    const QImage image(QString::fromStdString(dir / ("out/" + name + ".png")));
    // Loading gives a null image when the file is missing or unreadable. The check is fatal, so it
    // ends the whole test and not just this form's round.
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), client.width());
    EXPECT_GE(image.height(), client.height());
    std::set<QRgb> colours;
    // Sampling one pixel in three both ways reads about a ninth of the picture, enough to tell a
    // drawn form from a flat one.
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 3u);
  }
  // Qt prints warnings under this name on standard error, for instance when the runtime directory
  // is not set; the tool's users should not see them.
  EXPECT_EQ(run.err.find("QStandardPaths"), std::string::npos);

  // A text form, as the Lazarus IDE saved it, is drawn too.
  WriteBytes(dir / "unit1.lfm", "object Form1: TForm1\n  ClientWidth = 120\n  ClientHeight = 80\n  Caption = 'Ohm''s'\n"
                                "  LCLVersion = '2.2.6.0'\nend\n");
  // The picture is named after the form's class in capitals, TFORM1, and not after the file
  // unit1.lfm.
  const auto text = RunCommand(Quote(FORMDIG_CLI) + " render " + Quote(dir / "unit1.lfm") + " -o " + Quote(dir / "out"));
  EXPECT_EQ(text.status, 0) << text.err;
  // 120 + 8 by 80 + 28, the same frame as for a binary form. The doubled apostrophe in the caption
  // is the text format's escape for one, so the reader must get past it to reach the properties
  // behind.
  EXPECT_EQ(QImage(QString::fromStdString(dir / "out/TFORM1.png")).size(), QSize(128, 108));
}

}  // namespace
}  // namespace formdig

namespace formdig {
namespace {

// One line of render --json for the form written to dir as name.
nlohmann::json RenderJson(const TempDir& dir, const std::string& name, const std::string& text) {
  // A file of the same name in dir is replaced, so a caller that shares one directory gives each
  // form its own name.
  WriteBytes(dir / name, text);
  const auto run = RunCommand(Quote(FORMDIG_CLI) + " render --json " + Quote(dir / name) + " -o " + Quote(dir / "out"));
  // EXPECT is used because googletest's ASSERT macros return without a value and cannot stand in a
  // function that returns one. After a failure the caller still gets a result, possibly a
  // discarded one.
  EXPECT_EQ(run.status, 0) << run.err;
  // Only the first line is parsed; if there is no newline, find gives npos and substr takes the
  // whole output. The last argument turns exceptions off, so bad JSON comes back as a discarded
  // value and the output can be shown with the failure.
  const auto line = nlohmann::json::parse(run.out.substr(0, run.out.find('\n')), nullptr, false);
  EXPECT_FALSE(line.is_discarded()) << run.out;
  return line;
}

// Searches the flat list of components, so a nested control is found by name just like a top-level
// one; the first match wins and a missing name gives null. The pointer leads into form, which must
// outlive it. The form must have a "components" entry, because reading a missing key of a const
// object is undefined.
const nlohmann::json* Component(const nlohmann::json& form, const std::string& name) {
  for (const auto& c : form["components"])
    if (c["name"] == name) return &c;
  return nullptr;
}

// One form text and the rectangle expected for one of its components. The component may sit at any
// depth, but its place is counted from the form's client area, so the expected x and y are sums
// over its parents.
struct BoxCase {
  // Shown with a failure, to tell which case of the table it came from.
  const char* what;
  std::string text;
  const char* component;
  int x, y, width, height;  // from the client area's origin
  // False for a hidden control and for one on a page not shown; their rectangles are reported and
  // checked all the same.
  bool drawn;
};

// Where each component lands, against the numbers of its form text.
TEST(RenderLayout, ComponentRectanglesFollowTheirTexts) {
  // Both prefixes leave the form object open: a case appends its components and then the final
  // "end" that closes the form.
  const std::string vcl = "object F: TF\n  ClientWidth = 400\n  ClientHeight = 300\n";
  const std::string fmx = "object F: TF\n  ClientHeight = 300\n  ClientWidth = 400\n  DesignerMasterStyle = 0\n";
  // Bevels inset aligned children but not placed ones: E in the bevelled panel stays at 20 + 8,
  // while the client-aligned memo loses 2 + 2 pixels a side, giving 20 + 4 = 24 and 200 - 8 = 192.
  // A window border moves both kinds: 20 + 2 + 8 = 30. The Lazarus group box has 185 - 181 = 4
  // spare columns, 2 a side, and 105 - 85 = 20 spare rows, 2 below and 18 above, so C stands at
  // (10 + 2 + 8, 10 + 18 + 4).
  const std::vector<BoxCase> cases = {
      {"a plain control", vcl + "  object B: TButton\n    Left = 10\n    Top = 20\n    Width = 75\n    Height = 25\n  end\nend\n",
       "B", 10, 20, 75, 25, true},
      {"a control in a bevelled panel",
       vcl + "  object P: TPanel\n    Left = 20\n    Top = 30\n    Width = 200\n    Height = 100\n    BevelWidth = 2\n"
             "    object E: TEdit\n      Left = 8\n      Top = 8\n      Width = 100\n      Height = 21\n    end\n  end\nend\n",
       "E", 28, 38, 100, 21, true},
      {"a client-aligned control inside a panel's bevels",
       vcl + "  object P: TPanel\n    Left = 20\n    Top = 30\n    Width = 200\n    Height = 100\n    BevelWidth = 2\n"
             "    BevelInner = bvLowered\n    object M: TMemo\n      Align = alClient\n    end\n  end\nend\n",
       "M", 24, 34, 192, 92, true},
      {"a control in a panel with a window border",
       vcl + "  object P: TPanel\n    Left = 20\n    Top = 30\n    Width = 200\n    Height = 100\n    BorderStyle = bsSingle\n"
             "    object E: TEdit\n      Left = 8\n      Top = 8\n      Width = 100\n      Height = 21\n    end\n  end\nend\n",
       "E", 30, 40, 100, 21, true},
      {"a control in a group box",
       vcl + "  object G: TGroupBox\n    Left = 10\n    Top = 10\n    Width = 150\n    Height = 80\n    Caption = 'G'\n"
             "    object C: TCheckBox\n      Left = 8\n      Top = 20\n      Width = 100\n      Height = 17\n    end\n  end\nend\n",
       "C", 18, 30, 100, 17, true},
      {"aligned panels in the order of their places",
       vcl + "  object Lower: TPanel\n    Top = 50\n    Height = 40\n    Align = alTop\n  end\n"
             "  object Upper: TPanel\n    Top = 0\n    Height = 30\n    Align = alTop\n  end\n"
             "  object Side: TPanel\n    Width = 60\n    Align = alLeft\n  end\nend\n",
       "Lower", 0, 30, 400, 40, true},
      {"the rest left to a left-aligned one",
       vcl + "  object Upper: TPanel\n    Height = 30\n    Align = alTop\n  end\n"
             "  object Side: TPanel\n    Width = 60\n    Align = alLeft\n  end\nend\n",
       "Side", 0, 30, 60, 270, true},
      {"a control on a page not shown",
       vcl + "  object Pages: TPageControl\n    Left = 0\n    Top = 0\n    Width = 289\n    Height = 193\n    ActivePage = One\n"
             "    object One: TTabSheet\n      Caption = 'One'\n    end\n"
             "    object Two: TTabSheet\n      Caption = 'Two'\n"
             "      object Hidden: TButton\n        Left = 10\n        Top = 10\n        Width = 75\n        Height = 25\n"
             "      end\n    end\n  end\nend\n",
       "Hidden", 14, 34, 75, 25, false},
      {"a page of a page control (281 x 165 at 4, 24 in one of 289 x 193)",
       vcl + "  object Pages: TPageControl\n    Left = 0\n    Top = 0\n    Width = 289\n    Height = 193\n"
             "    object One: TTabSheet\n      Caption = 'One'\n    end\n  end\nend\n",
       "One", 4, 24, 281, 165, true},
      {"a hidden control",
       vcl + "  object H: TButton\n    Left = 40\n    Top = 50\n    Width = 75\n    Height = 25\n    Visible = False\n  end\nend\n",
       "H", 40, 50, 75, 25, false},
      {"a control in a Lazarus group box, from its stored client area",
       vcl + "  object G: TGroupBox\n    Left = 10\n    Top = 10\n    Width = 185\n    Height = 105\n"
             "    ClientHeight = 85\n    ClientWidth = 181\n    Caption = 'G'\n"
             "    object C: TCheckBox\n      Left = 8\n      Top = 4\n      Width = 100\n      Height = 19\n    end\n  end\nend\n",
       "C", 20, 32, 100, 19, true},
      {"a non-visual icon", vcl + "  object Timer1: TTimer\n    Left = 100\n    Top = 50\n  end\nend\n", "Timer1", 100, 50, 28, 28,
       true},
      {"a FireMonkey control in a layout",
       fmx + "  object L: TLayout\n    Position.X = 10.000000000000000000\n    Position.Y = 20.000000000000000000\n"
             "    Size.Width = 200.000000000000000000\n    Size.Height = 100.000000000000000000\n"
             "    Size.PlatformDefault = False\n"
             "    object B: TButton\n      Position.X = 5.000000000000000000\n      Position.Y = 6.000000000000000000\n"
             "      TabOrder = 0\n      Text = 'Press'\n    end\n  end\nend\n",
       "B", 15, 26, 80, 22, true},
      {"FireMonkey's alignment without a prefix",
       fmx + "  object L: TLayout\n    Position.X = 10.000000000000000000\n    Position.Y = 20.000000000000000000\n"
             "    Size.Width = 200.000000000000000000\n    Size.Height = 100.000000000000000000\n"
             "    object R: TRectangle\n      Align = Top\n      Fill.Color = xFFF20A0A\n"
             "      Margins.Left = 4.000000000000000000\n      Size.Height = 30.000000000000000000\n    end\n"
             "    object T: TText\n      Align = Client\n      Text = 'Hello'\n    end\n  end\nend\n",
       "R", 14, 20, 196, 30, true},
      {"what FireMonkey's top alignment leaves",
       fmx + "  object L: TLayout\n    Position.X = 10.000000000000000000\n    Position.Y = 20.000000000000000000\n"
             "    Size.Width = 200.000000000000000000\n    Size.Height = 100.000000000000000000\n"
             "    object R: TRectangle\n      Align = Top\n      Size.Height = 30.000000000000000000\n    end\n"
             "    object T: TText\n      Align = Client\n      Text = 'Hello'\n    end\n  end\nend\n",
       "T", 10, 50, 200, 70, true},
      {"a FireMonkey list box's second item",
       fmx + "  object LB: TListBox\n    Position.X = 20.000000000000000000\n    Position.Y = 30.000000000000000000\n"
             "    Size.Width = 150.000000000000000000\n    Size.Height = 100.000000000000000000\n"
             "    object I1: TListBoxItem\n      Text = 'One'\n    end\n"
             "    object I2: TListBoxItem\n      Text = 'Two'\n    end\n  end\nend\n",
       "I2", 21, 50, 148, 19, true},
      {"a control on a FireMonkey tab not shown",
       fmx + "  object Tabs: TTabControl\n    Position.X = 10.000000000000000000\n    Position.Y = 10.000000000000000000\n"
             "    Size.Width = 300.000000000000000000\n    Size.Height = 200.000000000000000000\n    TabIndex = 0\n"
             "    object A: TTabItem\n      Text = 'A'\n    end\n"
             "    object B: TTabItem\n      Text = 'B'\n"
             "      object E: TEdit\n        Position.X = 8.000000000000000000\n        Position.Y = 8.000000000000000000\n"
             "      end\n    end\n  end\nend\n",
       "E", 18, 44, 100, 22, false},
  };
  // The cases share one directory and one form class, so a later picture may replace an earlier
  // one; this test reads the JSON and never opens the pictures.
  TempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const BoxCase& c = cases[i];
    SCOPED_TRACE(c.what);
    // The FireMonkey texts are stored under .dfm too, so the right layout has to follow from the
    // content and not from the file's extension.
    const auto form = RenderJson(dir, "case" + std::to_string(i) + ".dfm", c.text);
    const auto* component = Component(form, c.component);
    // Fatal, since the lines below dereference the pointer; the cases after a missing component
    // are then not run.
    ASSERT_TRUE(component) << form.dump();
    const int cx = form["client"]["x"], cy = form["client"]["y"];
    // The client area must keep its stored size whatever frame is drawn around it; the two
    // prefixes also store width and height in opposite orders.
    EXPECT_EQ(form["client"]["width"], 400);
    EXPECT_EQ(form["client"]["height"], 300);
    // Reported places count from the picture's corner, so the client origin is taken off first.
    // For the second list box item this leaves 20 + 1 = 21 across and 30 + 1 + 19 = 50 down: the
    // box's place, a one-pixel border and the first item's height.
    EXPECT_EQ((*component)["x"].get<int>() - cx, c.x);
    EXPECT_EQ((*component)["y"].get<int>() - cy, c.y);
    // Some sizes are not in the text at all: the FireMonkey button gets the default 80 by 22 and
    // the edit 100 by 22. Others are what alignment leaves, as for R, where a left margin of 4
    // turns 200 into 196.
    EXPECT_EQ((*component)["width"], c.width);
    EXPECT_EQ((*component)["height"], c.height);
    EXPECT_EQ((*component)["drawn"], c.drawn);
    // The slash operator binds tighter than plus, so this reads as the out directory, a slash, the
    // form's name and the extension.
    EXPECT_EQ(form["picture"], dir / "out" + "/" + form["form"].get<std::string>() + ".png");
  }
}

// The page not shown keeps its place; a FireMonkey rectangle is filled with
// its colour; a FireMonkey frame is drawn at its size, with no window.
TEST(RenderLayout, FireMonkeyColoursFramesAndPages) {
  TempDir dir;
  const auto form = RenderJson(
      dir, "fill.fmx",
      "object F: TF\n  ClientHeight = 200\n  ClientWidth = 300\n  DesignerMasterStyle = 0\n"
      "  object R: TRectangle\n    Position.X = 10.000000000000000000\n    Position.Y = 10.000000000000000000\n"
      "    Size.Width = 100.000000000000000000\n    Size.Height = 50.000000000000000000\n    Fill.Color = xFFF20A0A\n"
      "    Stroke.Kind = None\n  end\n"
      "  object C: TCircle\n    Position.X = 150.000000000000000000\n    Position.Y = 10.000000000000000000\n"
      "    Fill.Color = claBlue\n  end\nend\n");
  const QImage image(QString::fromStdString(form["picture"].get<std::string>()));
  const int cx = form["client"]["x"], cy = form["client"]["y"];
  // The centre of the rectangle: 10 + 100 / 2 and 10 + 50 / 2. In xFFF20A0A the first byte is the
  // opacity, followed by red F2, green 0A and blue 0A.
  EXPECT_EQ(image.pixelColor(cx + 60, cy + 35), QColor(0xF2, 0x0A, 0x0A));
  EXPECT_EQ(image.pixelColor(cx + 175, cy + 35), QColor(Qt::blue));  // a circle of 50, FireMonkey's default size

  // The frame's size is stored as floating-point text and must come out as whole pixels.
  const auto frame = RenderJson(dir, "frame.fmx",
                                "object Frame1: TFrame1\n  Size.Width = 372.000000000000000000\n"
                                "  Size.Height = 583.000000000000000000\n  Size.PlatformDefault = False\nend\n");
  EXPECT_EQ(frame["width"], 372);
  EXPECT_EQ(frame["height"], 583);
  // With no window around it, the client area starts at the picture's corner and fills it. JSON
  // objects compare by key, so the order of the four entries does not matter.
  EXPECT_EQ(frame["client"], nlohmann::json({{"x", 0}, {"y", 0}, {"width", 372}, {"height", 583}}));
}

// A form three levels deep (and four) takes every ancestor's size,
// properties and components.
TEST(RenderLayout, DeepInheritanceTakesEveryAncestor) {
  const auto stream = [](const std::string& text) { return ObjectTextToBinary(text); };
  // The root of the chain is the one form that stores a client size, so a descendant can report
  // 500 by 350 only by reaching this far back.
  const std::string base = stream(
      "object Base: TBase\n  ClientWidth = 500\n  ClientHeight = 350\n  Color = clNavy\n"
      "  object Bar: TToolBar\n    Height = 29\n  end\n"
      "  object Body: TPanel\n    Left = 0\n    Top = 29\n    Width = 500\n    Height = 300\n"
      "    object OK: TButton\n      Left = 8\n      Top = 8\n      Width = 75\n      Height = 25\n    end\n  end\nend\n");
  // Adds Extra inside the inherited Body, one level below the form, so the merge has to descend
  // into children.
  const std::string middle = stream(
      "inherited Middle: TMiddle\n  Caption = 'Middle'\n  inherited Body: TPanel\n"
      "    object Extra: TEdit\n      Left = 8\n      Top = 40\n      Width = 120\n      Height = 21\n    end\n  end\nend\n");
  // Changes a component that its parent form introduced, Extra from 120 to 200 wide, and adds More
  // for the next level to change.
  const std::string leaf = stream(
      "inherited Leaf: TLeaf\n  Caption = 'Leaf'\n  inherited Body: TPanel\n    inherited Extra: TEdit\n      Width = 200\n"
      "    end\n    object More: TCheckBox\n      Left = 8\n      Top = 70\n      Width = 97\n      Height = 17\n    end\n"
      "  end\nend\n");
  // Moves More from 70 to 90 and stores nothing else about it; its size and left edge come from
  // the level above.
  const std::string leaf2 = stream(
      "inherited Leaf2: TLeaf2\n  inherited Body: TPanel\n    inherited More: TCheckBox\n      Top = 90\n    end\n"
      "  end\nend\n");
  TempDir dir;
  // The four forms share one file, and the run below names just the two leaves; their ancestors
  // still have to be found in that file.
  WriteBytes(dir / "forms.dfm", FormFileBytes({{"TBASE", AsBytes(base)}, {"TMIDDLE", AsBytes(middle)},
                                               {"TLEAF", AsBytes(leaf)}, {"TLEAF2", AsBytes(leaf2)}}));
  const auto run = RunCommand(Quote(FORMDIG_CLI) + " render --json " + Quote(dir / "forms.dfm") + " TLEAF TLEAF2 -o " +
                              Quote(dir / "out"));
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<nlohmann::json> lines;
  // Cuts the output at its newlines, one JSON object a line; anything after the last newline is
  // dropped. A malformed line throws here and fails the test.
  for (std::size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(nlohmann::json::parse(run.out.substr(start, end - start)));
  // Two names were given, so two lines are expected: ancestors are used for merging but not drawn
  // for themselves.
  ASSERT_EQ(lines.size(), 2u);
  // What both leaves must share, whether they are three or four levels deep.
  for (const auto& form : lines) {
    SCOPED_TRACE(form["form"].get<std::string>());
    EXPECT_EQ(form["client"]["width"], 500);
    EXPECT_EQ(form["client"]["height"], 350);
    const int cx = form["client"]["x"], cy = form["client"]["y"];
    for (const char* name : {"Bar", "Body", "OK", "Extra", "More"}) EXPECT_TRUE(Component(form, name)) << name;
    EXPECT_EQ((*Component(form, "Bar"))["height"], 29);
    // The third level's width must win over the second level's 120, and must carry on to the
    // fourth, which does not mention it.
    EXPECT_EQ((*Component(form, "Extra"))["width"], 200);
    EXPECT_EQ((*Component(form, "OK"))["x"].get<int>() - cx, 8);
    // Body's top of 29 plus the button's own 8.
    EXPECT_EQ((*Component(form, "OK"))["y"].get<int>() - cy, 37);
  }
  // The lines follow the order of the names on the command line: TLEAF first with More at 99, then
  // TLEAF2 with More moved to 119.
  EXPECT_EQ((*Component(lines[0], "More"))["y"].get<int>() - lines[0]["client"]["y"].get<int>(), 29 + 70);
  EXPECT_EQ((*Component(lines[1], "More"))["y"].get<int>() - lines[1]["client"]["y"].get<int>(), 29 + 90);
  const QImage image(QString::fromStdString(lines[0]["picture"].get<std::string>()));
  // The picture itself must have the inherited size as well: 500 + 8 by 350 + 28.
  EXPECT_EQ(image.size(), QSize(508, 378));
}

}  // namespace
}  // namespace formdig

namespace formdig {
namespace {

// A frame a form embeds is drawn with its own components, where the form
// places it.
TEST(RenderLayout, EmbeddedFramesShowTheirComponents) {
  // The frame's size and the button's place stand only here; the form below stores neither, so
  // correct numbers show that the frame was looked up by its class.
  const std::string frame = ObjectTextToBinary(
      "object Frame1: TFrame1\n  Left = 0\n  Top = 0\n  Width = 200\n  Height = 60\n  TabOrder = 0\n"
      "  object Go: TButton\n    Left = 10\n    Top = 10\n    Width = 75\n    Height = 25\n  end\nend\n");
  const std::string form = ObjectTextToBinary(
      "object Form1: TForm1\n  ClientWidth = 300\n  ClientHeight = 200\n"
      "  inline Frame11: TFrame1\n    Left = 40\n    Top = 50\n    TabOrder = 0\n"
      "    inherited Go: TButton\n      Caption = 'Go'\n    end\n  end\nend\n");
  TempDir dir;
  WriteBytes(dir / "forms.dfm", FormFileBytes({{"TFRAME1", AsBytes(frame)}, {"TFORM1", AsBytes(form)}}));
  const auto run = RunCommand(Quote(FORMDIG_CLI) + " render --json " + Quote(dir / "forms.dfm") + " TFORM1 -o " +
                              Quote(dir / "out"));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto line = nlohmann::json::parse(run.out.substr(0, run.out.find('\n')));
  const auto* embedded = Component(line, "Frame11");
  const auto* button = Component(line, "Go");
  // Both pointers are checked before use, because the lines below dereference them.
  ASSERT_TRUE(embedded && button);
  const int cx = line["client"]["x"], cy = line["client"]["y"];
  // The frame's place comes from the form, 40 across, while its width of 200 comes from its own
  // class. The button adds its place within the frame: 40 + 10 = 50 and 50 + 10 = 60.
  EXPECT_EQ((*embedded)["x"].get<int>() - cx, 40);
  EXPECT_EQ((*embedded)["width"], 200);
  EXPECT_EQ((*button)["x"].get<int>() - cx, 50);
  EXPECT_EQ((*button)["y"].get<int>() - cy, 60);
  EXPECT_TRUE((*button)["drawn"].get<bool>());

  // Frames that embed themselves twice over end in a bounded picture.
  const std::string loop = ObjectTextToBinary(
      "object Loop: TLoop\n  Width = 200\n  Height = 100\n  TabOrder = 0\n"
      "  inline A: TLoop\n    Left = 1\n  end\n  inline B: TLoop\n    Left = 2\n  end\nend\n");
  // A TLoop holds two more TLoops, so opening them without a limit doubles the count at each
  // level: 2, 4, 8 and so on, 2046 components after ten levels.
  WriteBytes(dir / "loop.dfm", FormFileBytes({{"TLOOP", AsBytes(loop)}}));
  const auto looped = RunCommand(Quote(FORMDIG_CLI) + " render --json " + Quote(dir / "loop.dfm") + " -o " + Quote(dir / "out"));
  ASSERT_EQ(looped.status, 0) << looped.err;
  // Opening a TLoop adds the pair A and B, so the bound of 514 components stands for 257 openings.
  EXPECT_LE(nlohmann::json::parse(looped.out.substr(0, looped.out.find('\n')))["components"].size(), 2u * 257u);
}

}  // namespace
}  // namespace formdig

namespace formdig {
namespace {

// Counts the objects below o and leaves o itself out, to match the component list, which has no
// entry for the form. The undamaged text of the next test gives 9. It recurses once per level of
// nesting.
std::size_t CountObjects(const FormObject& o) {
  std::size_t n = o.children.size();
  for (const FormObject& child : o.children) n += CountObjects(child);
  return n;
}

// Forms damaged anywhere that still read are drawn, every component with
// its rectangle, the picture within the canvas' bounds.
TEST(RenderLayout, DamagedFormsGiveEveryComponentAPlace) {
  // The text mixes paged, aligned, bevelled, hidden and non-visual components, so that damage can
  // reach many branches of the layout code.
  const std::string text =
      "object F: TF\n  ClientWidth = 300\n  ClientHeight = 200\n"
      "  object Pages: TPageControl\n    Width = 200\n    Height = 150\n    ActivePage = B\n"
      "    object A: TTabSheet\n      object X: TButton\n        Left = 4\n      end\n    end\n"
      "    object B: TTabSheet\n      object P: TPanel\n        Align = alClient\n        BevelWidth = 3\n"
      "        object E: TEdit\n          Align = alTop\n        end\n      end\n    end\n  end\n"
      "  object G: TGroupBox\n    Left = 200\n    Width = 100\n    Height = 100\n    Visible = False\n"
      "    object C: TCheckBox\n      Align = alBottom\n    end\n  end\n"
      "  object T: TTimer\n    Left = 20\n    Top = 20\n  end\nend\n";
  const std::string stream = ObjectTextToBinary(text);
  // A fixed seed makes a failure repeatable: the standard defines this generator's sequence
  // exactly, and taking remainders avoids the distributions, whose results differ between
  // libraries.
  std::mt19937 random(41);
  int drawn = 0;
  for (int i = 0; i < 300; ++i) {
    // Starts again from the intact stream, so damage does not pile up from round to round.
    std::string bytes = stream;
    // Overwrites one to four bytes. Indexes run from 4 to the last byte, which spares the stream's
    // four-byte signature; damaging that would only test the header check.
    for (int k = 0, n = 1 + static_cast<int>(random() % 4); k < n; ++k)
      bytes[4 + random() % (bytes.size() - 4)] = static_cast<char>(random());
    FormObject root;
    try {
      root = ReadFormModel(AsBytes(bytes));
    } catch (const Exception&) {
      // Refusing a damaged stream with the project's own exception is a valid outcome. Drawing
      // stands outside the try, so once a form has been read, an exception from the layout fails
      // the test.
      continue;
    }
    const RenderedForm rendered = RenderFormLayout(root);
    // Hidden objects and those on pages not shown count too: a component left out of the layout
    // would make the numbers differ.
    EXPECT_EQ(rendered.components.size(), CountObjects(root));
    EXPECT_LE(rendered.image.width(), 8000);
    EXPECT_LE(rendered.image.height(), 8000);
    ++drawn;
  }
  // Guards against a test that checks nothing: if the reader refused nearly all of the 300
  // streams, the loop would pass without drawing.
  EXPECT_GT(drawn, 10);
}

}  // namespace
}  // namespace formdig
