// Forms drawn as the designer shows them, checked by the colours of their
// layout boxes (fonts differ between machines; boxes do not).
#include <gtest/gtest.h>

#include <QImage>
#include <set>

#include "form/form_inheritance.h"
#include "form/form_model.h"
#include "form/text_to_form.h"
#include "platform/byte_reader.h"
#include "render/form_renderer.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"

namespace formdig {
namespace {

using namespace formdig::testing;

// Frame: 4 pixels of border, a 20-pixel title, then the client area.
constexpr int kLeft = 4, kTop = 24;

// Takes a form from its text through the binary stream and the model to the picture, so each test
// also passes through the stream reader. Code page 932 goes to both ends, so that text is drawn in
// the encoding it was written with.
QImage Render(const std::string& text) {
  const std::string stream = ObjectTextToBinary(text, {932});
  return RenderForm(ReadFormModel(AsBytes(stream)), {932});
}

// Takes client coordinates: At(image, 150, 10) reads the pixel (154, 34). It fits only forms with
// the plain frame; a menu bar pushes the client area further down, and a data module has no frame
// at all.
QColor At(const QImage& image, int x, int y) { return image.pixelColor(kLeft + x, kTop + y); }

// The client-aligned panel is listed first on purpose: if strips were handed out in list order it
// would take the whole area. The bevels are off so that each panel is one flat colour.
TEST(Render, AlignedPanelsTakeTheirStripsInTheVclsOrder) {
  const QImage image = Render(
      "object F: TF\n  ClientWidth = 300\n  ClientHeight = 200\n"
      "  object Fill: TPanel\n    Align = alClient\n    Color = clYellow\n    BevelOuter = bvNone\n  end\n"
      "  object Bottom: TPanel\n    Align = alBottom\n    Height = 20\n    Color = clBlue\n    BevelOuter = bvNone\n  end\n"
      "  object Top: TPanel\n    Align = alTop\n    Height = 30\n    Color = clRed\n    BevelOuter = bvNone\n  end\n"
      "  object Side: TPanel\n    Align = alLeft\n    Width = 40\n    Color = clLime\n    BevelOuter = bvNone\n  end\n"
      "  object Gone: TPanel\n    Left = 200\n    Top = 100\n    Width = 50\n    Height = 50\n    Color = clFuchsia\n"
      "    Visible = False\n  end\nend\n");
  // 300 plus two borders of 4, and 200 plus the 24 above and the 4 below.
  EXPECT_EQ(image.size(), QSize(308, 228));
  // The points lie in the top strip (y from 0 to 30), the bottom strip (180 to 200) and the left
  // strip (x from 0 to 40) between them.
  EXPECT_EQ(At(image, 150, 10), QColor(Qt::red));
  EXPECT_EQ(At(image, 150, 190), QColor(Qt::blue));
  EXPECT_EQ(At(image, 20, 100), QColor(Qt::green));
  // The middle of the hidden panel, which spans 200 to 250 by 100 to 150, so the client panel has
  // to show through.
  EXPECT_EQ(At(image, 225, 125), QColor(Qt::yellow));  // a hidden panel is not drawn
}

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
  // Both pages have a panel of the same size at the same place, so the colour at this point tells
  // which page was drawn.
  EXPECT_EQ(At(image, 60, 60), QColor(Qt::red));
  bool any_blue = false;
  // Searches the whole picture, because the inactive page could also show through somewhere other
  // than the tested point.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) any_blue = any_blue || image.pixelColor(x, y) == QColor(Qt::blue);
  EXPECT_FALSE(any_blue);
}

TEST(Render, MainMenuBarDataModulesAndHostileSizes) {
  const QImage with_menu = Render(
      "object F: TF\n  ClientWidth = 200\n  ClientHeight = 100\n  Menu = MainMenu1\n"
      "  object MainMenu1: TMainMenu\n    Left = 8\n    Top = 8\n"
      "    object File1: TMenuItem\n      Caption = '&File'\n    end\n  end\nend\n");
  // 28 is the frame's 24 above and 4 below, 19 is the menu bar, which gives a height of 147.
  EXPECT_EQ(with_menu.size(), QSize(208, 100 + 28 + 19));  // the menu bar sits above the client area
  const QImage module = Render(
      "object DataModule1: TDataModule1\n  OldCreateOrder = False\n  Height = 150\n  Width = 215\n"
      "  object Query1: TQuery\n    Left = 40\n    Top = 24\n  end\nend\n");
  // A data module's Height and Width are the size of the picture itself.
  EXPECT_EQ(module.size(), QSize(215, 150));  // no window frame
  EXPECT_EQ(module.pixelColor(5, 140), QColor(Qt::white));
  // 14 pixels right of and below the query's stored place (40, 24), which is inside its icon.
  EXPECT_NE(module.pixelColor(54, 38), QColor(Qt::white));  // the query's icon
  // A timer whose place was not stored stands at (0, 0), as the designer shows it.
  const QImage timer_only = Render("object F: TF\n  BorderStyle = bsNone\n  ClientWidth = 120\n  ClientHeight = 80\n"
                                   "  object Timer1: TTimer\n  end\nend\n");
  // Without a frame, an empty form would be a single colour, so a second one shows that the
  // timer's icon was drawn.
  std::set<QRgb> colours;
  for (int y = 0; y < timer_only.height(); ++y)
    for (int x = 0; x < timer_only.width(); ++x) colours.insert(timer_only.pixel(x, y));
  EXPECT_GT(colours.size(), 1u);
  // At four bytes a pixel one row of this width would take about 4 GB, so the size has to be
  // limited before the picture is made. The negative height and the far-off button must not upset
  // the drawing either.
  const QImage huge = Render(
      "object F: TF\n  Width = 999999999\n  Height = -5\n"
      "  object B: TButton\n    Left = -2000000000\n    Top = 2000000000\n    Width = 99999999\n    Height = 5\n  end\nend\n");
  EXPECT_LE(huge.width(), 8000);
  EXPECT_LE(huge.height(), 8000);
}

TEST(Render, InheritedFormsAreDrawnOverTheirAncestors) {
  const std::string base = ObjectTextToBinary(
      "object Base: TBase\n  object Panel1: TPanel\n    Left = 0\n    Top = 0\n    Width = 100\n    Height = 60\n"
      "    object OK: TButton\n      Left = 8\n      Top = 8\n    end\n  end\nend\n");
  // Panel1 stores only its changed colour here, and the [1] puts Extra second among the panel's
  // children, after the inherited OK.
  const std::string derived = ObjectTextToBinary(
      "inherited Derived: TDerived\n  inherited Panel1: TPanel\n    Color = clRed\n"
      "    object Extra: TCheckBox [1]\n      Left = 8\n      Top = 40\n    end\n  end\nend\n");
  const FormObject base_model = ReadFormModel(AsBytes(base)), derived_model = ReadFormModel(AsBytes(derived));
  // The derived form is among the candidates too and must not be chosen as its own ancestor.
  const FormObject* ancestor = FindAncestor(derived_model, {&base_model, &derived_model});
  ASSERT_EQ(ancestor, &base_model);
  const FormObject merged = MergeInherited(base_model, derived_model);
  // Panel1 is matched by name and merged, so there is one panel and not two; the sizes are
  // asserted because the lines below index into the lists.
  ASSERT_EQ(merged.children.size(), 1u);
  ASSERT_EQ(merged.children[0].children.size(), 2u);
  EXPECT_EQ(merged.children[0].children[1].name, "Extra");
  EXPECT_TRUE(merged.children[0].Find("Width"));  // the ancestor's size
  EXPECT_TRUE(merged.children[0].Find("Color"));  // the descendant's colour
}

// Every form of the demo image, as formdig-cli render writes them: at least
// the form's client size, and not of one colour.
TEST(Render, CommandLineDrawsTheDemoForms) {
  TempDir dir;
  const auto run = RunCommand(Quote(FORMDIG_CLI) + " render --code-page 932 " + Quote(FORMDIG_DEMO) + " -o " + Quote(dir / "out"));
  EXPECT_EQ(run.status, 1);  // the damaged form cannot be drawn
  for (const auto& [name, client] : std::vector<std::pair<std::string, QSize>>{
           {"TMAINFORM", QSize(640, 420)}, {"TBASEFORM", QSize(336, 180)}, {"TDERIVEDFORM", QSize(336, 180)}}) {
    SCOPED_TRACE(name);
    const QImage image(QString::fromStdString(dir / ("out/" + name + ".png")));
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), client.width());
    EXPECT_GE(image.height(), client.height());
    std::set<QRgb> colours;
    // Every third pixel each way is enough to count colours.
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 3u);
  }
  // Qt starts its warnings about standard directories with this name; they must not reach the
  // user's error output.
  EXPECT_EQ(run.err.find("QStandardPaths"), std::string::npos);

  // A text form, as the Lazarus IDE saved it, is drawn too.
  WriteBytes(dir / "unit1.lfm", "object Form1: TForm1\n  ClientWidth = 120\n  ClientHeight = 80\n  Caption = 'Ohm''s'\n"
                                "  LCLVersion = '2.2.6.0'\nend\n");
  const auto text = RunCommand(Quote(FORMDIG_CLI) + " render " + Quote(dir / "unit1.lfm") + " -o " + Quote(dir / "out"));
  EXPECT_EQ(text.status, 0) << text.err;
  // The picture is named after the class in upper case, TFORM1, not after unit1.lfm. Its size is
  // 120 + 8 by 80 + 28, the same frame as for a form from a program.
  EXPECT_EQ(QImage(QString::fromStdString(dir / "out/TFORM1.png")).size(), QSize(128, 108));
}

}  // namespace
}  // namespace formdig
