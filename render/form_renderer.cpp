/*
 * Turns a parsed form, a tree of objects with named properties, into an image of the form and a
 * list of the place each component got. Render first settles whether the tree is FireMonkey's,
 * since classes, fonts, sizes and colours are read by it, then sizes the canvas and walks the
 * tree. Children places siblings, Control records one rectangle and paints it through
 * PaintControl, and containers lead back to Children one level deeper. The painter, the current
 * clip and the recorded boxes are shared by these methods, so whoever changes the first two must
 * put them back. Collect runs last, because it reads the finished boxes.
 */
#include "render/form_renderer.h"

#include <QPainter>
#include <cstring>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>

#include "project/picture_formats.h"
#include "platform/ansi_code_page.h"
#include "platform/ascii.h"
#include "render/vcl_colors.h"

namespace formdig {

namespace {

// Limits both the sides of the image and, through Clamp's default bounds, the coordinates read
// from a form, so later sums of a few of them stay far inside an int.
constexpr int kMaxCanvas = 8000;
// Pixels of the drawn window frame. With a border of 4 and a title of 20, a framed form is 8 wider
// and 28 higher than its client area, and a main menu adds 19 more.
constexpr int kBorder = 4;
constexpr int kTitle = 20;
constexpr int kMenuBar = 19;

// What a component is drawn as, chosen by KindOf from its class name. Hidden ones get no place in
// the layout, NonVisual ones become a small icon, and Other is a control of unknown class, drawn
// as a dashed box with its name. A new value needs a case in PaintControl, and an entry in
// LaysOutItsChildren if that case places the children itself.
enum class Kind {
  Label, Button, Edit, Combo, Memo, ListBox, Check, Radio, GroupBox, RadioGroup, Panel, Bevel, Shape, Image,
  StatusBar, ToolBar, PageControl, TabSheet, TabControl, Grid, Tree, ListView, Progress, TrackBar, Splitter,
  ScrollBox, Layout, ListItem, Hidden, NonVisual, Other
};

// A FireMonkey or VCL alignment, the al prefix gone: Top, Client, ...
enum class Align {
  // None leaves a control at its stored position; the other values let AlignChildren compute its
  // rectangle.
  None, MostTop, MostBottom, MostLeft, MostRight, Top, Bottom, Left, Right, Client, Contents, Center, VertCenter,
  HorzCenter, Horizontal, Vertical, Fit
};

// Widths of the four sides, used both for a parent's padding and for the space around an aligned
// child.
struct Margins {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Compares without regard to ASCII case, so "TDBEdit" ends in "edit". The size test comes first
// because the subtraction would wrap around for a text shorter than the suffix.
bool Ends(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && SameTextAscii(text.substr(text.size() - suffix.size()), suffix);
}
// Both sides are brought to upper case, so the search ignores ASCII case like Ends does.
bool Contains(const std::string& text, std::string_view part) {
  return UpperAscii(text).find(UpperAscii(std::string(part))) != std::string::npos;
}

// Takes the stream's 64-bit value and limits it before narrowing, so 5000000000 becomes 8000 and
// not some wrapped number. The low bound must not exceed the high one.
int Clamp(std::int64_t v, int low = -kMaxCanvas, int high = kMaxCanvas) {
  return static_cast<int>(std::clamp<std::int64_t>(v, low, high));
}

// Properties that only FireMonkey's streams hold.
bool HasFmxProperty(const FormObject& o, int depth = 0) {
  // One such property anywhere in the tree is enough, so a form whose root holds none is still
  // recognised by a child's Position.X.
  for (const FormProperty& p : o.properties)
    if (SameTextAscii(p.name, "Position.X") || SameTextAscii(p.name, "Position.Y") || SameTextAscii(p.name, "Size.Width") ||
        SameTextAscii(p.name, "Size.Height") || SameTextAscii(p.name, "DesignerMasterStyle") ||
        SameTextAscii(p.name, "FormFactor.Width") || SameTextAscii(p.name, "Size.PlatformDefault"))
      return true;
  // The object's own properties are tested before this limit; only the descent stops, which bounds
  // the recursion on a very deeply nested tree.
  if (depth > 64) return false;
  return std::any_of(o.children.begin(), o.children.end(), [&](const FormObject& c) { return HasFmxProperty(c, depth + 1); });
}

// Serves one rendering: the boxes are keyed by the addresses of the form's objects and are not
// cleared between calls. The tree must stay unchanged in memory while it works, and Collect hands
// those same addresses on in the result.
class Renderer {
 public:
  // Keeps a reference to the options, so they must outlive the renderer.
  explicit Renderer(const RenderOptions& options) : options_(options) {}

  // A data module gets a white sheet without window, frame or menu; a frame gets its area only;
  // any other form gets a border and title bar unless its BorderStyle is none.
  RenderedForm Render(const FormObject& root) {
    // Must come before anything that calls KindOf or FontOf, as IsDataModule does on the next
    // line, because both read this flag.
    fmx_ = HasFmxProperty(root);
    const bool data_module = IsDataModule(root);
    // A frame is drawn as the designer shows it: its area, no window.
    const bool frame = !data_module && !root.Find("ClientWidth") && !root.Find("ClientHeight") &&
                       (Contains(root.class_name, "Frame") || root.Find("TabOrder") || root.Find("Size.Width"));
    // An absent BorderStyle reads as an empty string, which is neither of the two names, so such a
    // form is framed.
    const bool framed = !data_module && !frame && Ident(root, "BorderStyle") != "bsNone" && Ident(root, "BorderStyle") != "None";
    const FormObject* menu = data_module ? nullptr : MainMenu(root);
    // A stored client size is used as it is; -1 marks one that is missing or negative. The outer
    // size then stands in, less what the frame takes: with no size at all a framed form has a
    // client of 320 - 8 = 312 by 240 - 28 = 212, or 193 high with a menu.
    int width = Clamp(Int(root, "ClientWidth").value_or(-1), -1, kMaxCanvas);
    int height = Clamp(Int(root, "ClientHeight").value_or(-1), -1, kMaxCanvas);
    const int frame_w = framed ? 2 * kBorder : 0, frame_h = framed ? 2 * kBorder + kTitle : 0;
    if (width < 0) width = Clamp(Number(root, "Size.Width", "Width").value_or(320), 0) - frame_w;
    if (height < 0) height = Clamp(Number(root, "Size.Height", "Height").value_or(240), 0) - frame_h - (menu ? kMenuBar : 0);
    // At least 16 pixels remain even when the frame took more than the stored size. The upper
    // bounds leave room for frame and menu, so the whole image stays within kMaxCanvas each way;
    // the menu's 19 pixels are held back whether or not there is one.
    width = std::clamp(width, 16, kMaxCanvas - frame_w);
    height = std::clamp(height, 16, kMaxCanvas - frame_h - kMenuBar);
    RenderedForm result;
    result.image = QImage(width + frame_w, height + frame_h + (menu ? kMenuBar : 0), QImage::Format_RGB32);
    result.image.fill(SystemColor("clBtnFace"));
    QPainter painter(&result.image);
    p_ = &painter;
    // Without a frame the client starts at (0, 0), with one at (4, 24), below the border and the
    // title bar.
    QRect client(framed ? kBorder : 0, framed ? kBorder + kTitle : 0, width, height);
    if (framed) Frame(root, result.image.rect());
    if (menu) {
      MenuBar(*menu, QRect(client.left(), client.top(), width, kMenuBar));
      // The client moves down but keeps its height, since the image was made higher by the menu
      // bar.
      client.translate(0, kMenuBar);
    }
    // The form's font is the one its children start from; each of them overrides only what it
    // stores.
    const QFont font = FontOf(root, QFont());
    QColor color = data_module ? QColor(Qt::white) : VclColor(root.Find("Color"), SystemColor("clBtnFace"));
    // Fill.Color counts only when Fill.Kind is stored as Solid; otherwise a FireMonkey form is
    // white.
    if (fmx_ && !data_module) color = Ident(root, "Fill.Kind") == "Solid" ? FmxColor(root.Find("Fill.Color"), Qt::white) : QColor(Qt::white);
    p_->fillRect(client, color);
    // Must be set before Children, which only ever narrows it; left empty, it would mark each
    // component as not drawn.
    clip_ = client;
    Children(root, client.topLeft(), client, client, font, 0);
    p_ = nullptr;
    result.client = client;
    // Works from the boxes that Children recorded, so it has to follow the layout.
    Collect(root, client.topLeft(), result.components);
    return result;
  }

 private:
  // --- reading properties

  std::optional<std::int64_t> Int(const FormObject& o, std::string_view name) const {
    // Accepts integers alone. A property stored as a float, a string or an identifier counts as
    // missing, and the caller's default applies.
    const FormValue* v = o.Find(name);
    if (!v) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&v->value)) return *i;
    return std::nullopt;
  }
  // A number stored as an integer or a float (FireMonkey's sizes and
  // places), rounded; the first of the names present.
  std::optional<std::int64_t> Number(const FormObject& o, std::string_view name, std::string_view other = {}) const {
    // A first name that is present but holds neither an integer nor a float is passed over, and
    // the second name is tried.
    for (const std::string_view n : {name, other}) {
      if (n.empty()) continue;
      const FormValue* v = o.Find(n);
      if (!v) continue;
      if (const auto* i = std::get_if<std::int64_t>(&v->value)) return *i;
      if (const auto* f = std::get_if<long double>(&v->value)) {
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too; llround then gets only values it can represent. This ends the lookup without trying
        // the other name.
        if (!(*f > -1e9L && *f < 1e9L)) return std::nullopt;
        // Rounds halves away from zero: 12.5 becomes 13 and -12.5 becomes -13.
        return static_cast<std::int64_t>(std::llround(static_cast<double>(*f)));
      }
    }
    return std::nullopt;
  }
  // An empty result stands for both a missing property and one of another type. Callers that
  // compare with a name therefore treat "not stored" as "not that name".
  std::string Ident(const FormObject& o, std::string_view name) const {
    const FormValue* v = o.Find(name);
    const auto* i = v ? std::get_if<FormIdent>(&v->value) : nullptr;
    return i ? i->name : std::string();
  }
  // The fallback is for a property that is absent or not an identifier; any identifier other than
  // True counts as false.
  bool Flag(const FormObject& o, std::string_view name, bool fallback) const {
    const std::string value = Ident(o, name);
    return value.empty() ? fallback : SameTextAscii(value, "True");
  }
  // Strings marked as UTF-8 are read as such, the others through the code page in the options. A
  // null or non-string value gives an empty text, so callers can pass a failed lookup straight in.
  QString Decode(const FormValue* v) const {
    const auto* s = v ? std::get_if<FormString>(&v->value) : nullptr;
    if (!s) return {};
    if (s->utf8) return QString::fromUtf8(s->text.data(), static_cast<qsizetype>(s->text.size()));
    const std::u16string units = AnsiToUtf16(options_.code_page, s->text);
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
  }
  QString Text(const FormObject& o, std::string_view name) const { return Decode(o.Find(name)); }
  // An item that is not a string still adds an empty line, so positions keep matching an index
  // such as ItemIndex.
  QStringList Strings(const FormObject& o, std::string_view name) const {
    QStringList lines;
    const FormValue* v = o.Find(name);
    if (const auto* list = v ? std::get_if<FormList>(&v->value) : nullptr)
      for (const FormValue& item : list->items) lines << Decode(&item);
    return lines;
  }
  // Removes the & that marks an access key and keeps a doubled one as a single character. The
  // pairs are set aside as \x01 first, or the removal would take them as well: "&Save && Exit"
  // becomes "Save & Exit".
  static QString Caption(QString text) {
    text.replace("&&", "\x01");
    text.remove('&');
    return text.replace("\x01", "&");
  }

  // Starts from the parent's font, passed by value, and changes only what the object stores; the
  // parent's copy is untouched.
  QFont FontOf(const FormObject& o, QFont font) const {
    // When both spellings are stored, the plain Font one wins because it is applied last. The
    // style is not read here, so bold or italic is not picked up for FireMonkey.
    if (fmx_) {
      // FireMonkey's sizes are in device-independent pixels.
      for (const char* family : {"TextSettings.Font.Family", "Font.Family"})
        if (const FormValue* name = o.Find(family)) font.setFamily(Decode(name));
      for (const char* size : {"TextSettings.Font.Size", "Font.Size"})
        if (const auto pixels = Number(o, size)) font.setPixelSize(std::clamp<int>(static_cast<int>(*pixels), 4, 200));
      return font;
    }
    if (const FormValue* name = o.Find("Font.Name")) font.setFamily(Decode(name));
    // A negative height is the character height in pixels, so -11 gives 11. A positive one is the
    // whole cell with its leading, taken as 4/3 of the characters: 16 gives 12. Zero keeps the
    // inherited size, and a stored height keeps Font.Size from being looked at.
    if (const auto height = Int(o, "Font.Height")) {
      if (*height < 0) font.setPixelSize(std::clamp<int>(static_cast<int>(-*height), 4, 200));
      else if (*height > 0) font.setPixelSize(std::clamp<int>(static_cast<int>(*height * 3 / 4), 4, 200));
    } else if (const auto size = Int(o, "Font.Size")) {
      // Points to pixels at 96 dots per inch, rounded down: 8 points are 768 / 72, so 10 pixels.
      font.setPixelSize(std::clamp<int>(static_cast<int>(*size * 96 / 72), 4, 200));
    }
    // A stored set decides all four flags, so an empty one clears a bold inherited from the
    // parent; only an absent set inherits.
    if (const FormValue* style = o.Find("Font.Style")) {
      if (const auto* set = std::get_if<FormSet>(&style->value)) {
        const auto has = [&](const char* m) {
          return std::any_of(set->members.begin(), set->members.end(), [&](const std::string& s) { return s == m; });
        };
        font.setBold(has("fsBold"));
        font.setItalic(has("fsItalic"));
        font.setUnderline(has("fsUnderline"));
        font.setStrikeOut(has("fsStrikeOut"));
      }
    }
    return font;
  }

  // Asks whether a size is stored at all, whatever its value. KindOf uses this to tell controls
  // from components that have just a place.
  bool Sized(const FormObject& o) const {
    return o.Find("Width") || o.Find("Height") || o.Find("Size.Width") || o.Find("Size.Height");
  }

  // The first matching test wins, so the order matters: narrower suffixes have to stand before the
  // wider ones that would swallow them. Names are compared by ending because derived and
  // third-party classes mostly keep the base name there, as TDBEdit keeps Edit.
  Kind KindOf(const FormObject& o) const {
    const std::string& c = o.class_name;
    // Parts of a menu, data set, action list or grid have no place of their own on the form. They
    // are skipped by the layout and turn up only in Collect's list.
    if (Ends(c, "Field") || Ends(c, "MenuItem") || Ends(c, "Action") || Ends(c, "Column")) return Kind::Hidden;
    // Has to precede the common tests, since some names mean other things here: a FireMonkey
    // TabControl holds its pages as children and is treated like the VCL's PageControl.
    if (fmx_) {
      // FireMonkey's own classes.
      if (Ends(c, "TabItem")) return Kind::TabSheet;
      if (Ends(c, "ListBoxItem") || Ends(c, "ListBoxHeader") || Ends(c, "ListBoxGroupHeader") ||
          Ends(c, "ListBoxGroupFooter"))
        return Kind::ListItem;
      if (Ends(c, "Layout") || Ends(c, "Selection") || Ends(c, "SelectionPoint")) return Kind::Layout;
      if (Ends(c, "Rectangle") || Ends(c, "RoundRect") || Ends(c, "Ellipse") || Ends(c, "Circle") || Ends(c, "Pie") ||
          Ends(c, "Line") || Ends(c, "CalloutRectangle"))
        return Kind::Shape;
      // Compared whole, as the ending "Text" would also match classes such as TStaticText.
      if (c == "TText") return Kind::Label;
      if (Ends(c, "TabControl")) return Kind::PageControl;
      if (Ends(c, "Switch")) return Kind::Check;
      if (Ends(c, "ImageControl") || Ends(c, "Glyph")) return Kind::Image;
      if (Ends(c, "ArcDial") || Ends(c, "SpinBox") || Ends(c, "NumberBox")) return Kind::Edit;
      if (Ends(c, "Expander") || Ends(c, "CalloutPanel") || Ends(c, "PopupBox")) return Kind::Panel;
    }
    static constexpr std::array kNonVisual = {"Menu", "Timer", "DataSource", "Query", "Table", "ImageList",
                                              "ActionList", "Dialog", "Connection", "DataSet", "Database",
                                              "Session", "Provider", "Transaction", "Events", "Manifest",
                                              "StoredProc", "Command", "Socket", "Client", "Server", "Report",
                                              "PrinterSetup", "Thread", "Animate2"};
    // The ending alone does not decide: a class that stores a size is taken for a control and goes
    // on to the tests below. A TTimer with only Left and Top returns NonVisual here.
    for (const char* suffix : kNonVisual)
      if (Ends(c, suffix) && !Contains(c, "Menu" + std::string(suffix == std::string("Menu") ? "Bar" : ""))) {
        if (!Sized(o)) return Kind::NonVisual;
      }
    if (Contains(c, "Label") || Ends(c, "StaticText") || Contains(c, "QRDB") || Contains(c, "QRExpr")) return Kind::Label;
    // RadioButton shares this ending, so it is excluded here and gets its own test below.
    if (Ends(c, "Button") && !Ends(c, "RadioButton")) return Contains(c, "Tool") ? Kind::Button : Kind::Button;
    if (Ends(c, "BitBtn") || Ends(c, "Navigator") || Ends(c, "UpDown")) return Kind::Button;
    if (Ends(c, "RadioButton")) return Kind::Radio;
    if (Ends(c, "CheckBox")) return Kind::Check;
    if (Ends(c, "RadioGroup")) return Kind::RadioGroup;
    if (Ends(c, "GroupBox")) return Kind::GroupBox;
    if (Ends(c, "ComboBox") || Ends(c, "LookupCombo") || Ends(c, "LookupComboBox") || Contains(c, "DateTimePicker") ||
        Ends(c, "DatePicker") || Ends(c, "ColorBox"))
      return Kind::Combo;
    // RichEdit has to be caught before the next test, because it also ends in Edit.
    if (Ends(c, "Memo") || Ends(c, "RichEdit")) return Kind::Memo;
    if (Ends(c, "Edit") || Ends(c, "MaskEdit") || Ends(c, "SpinEdit") || Ends(c, "HotKey")) return Kind::Edit;
    if (Ends(c, "ListBox") || Ends(c, "CheckListBox")) return Kind::ListBox;
    if (Ends(c, "StatusBar")) return Kind::StatusBar;
    if (Ends(c, "ToolBar") || Ends(c, "CoolBar") || Ends(c, "ControlBar")) return Kind::ToolBar;
    if (Ends(c, "PageControl")) return Kind::PageControl;
    if (Ends(c, "TabSheet")) return Kind::TabSheet;
    if (Ends(c, "TabControl")) return Kind::TabControl;
    if (Ends(c, "Grid")) return Kind::Grid;
    if (Ends(c, "TreeView")) return Kind::Tree;
    if (Ends(c, "ListView")) return Kind::ListView;
    if (Ends(c, "ProgressBar") || Ends(c, "Gauge")) return Kind::Progress;
    if (Ends(c, "TrackBar") || Ends(c, "ScrollBar")) return Kind::TrackBar;
    if (Ends(c, "Splitter")) return Kind::Splitter;
    if (Ends(c, "ScrollBox")) return Kind::ScrollBox;
    if (Ends(c, "Image") || Ends(c, "PaintBox")) return Kind::Image;
    if (Ends(c, "Bevel")) return Kind::Bevel;
    if (Ends(c, "Shape")) return Kind::Shape;
    // An inline object is an embedded frame; its class carries the program's own name, so the flag
    // identifies it where the suffix may not.
    if (Ends(c, "Panel") || Ends(c, "Frame") || o.is_inline) return Kind::Panel;
    // Anything with a size is a control; with a place only, a component.
    if (!Sized(o) && !o.Find("Align") && !o.Find("Position.X") && !o.Find("Position.Y")) return Kind::NonVisual;
    return Kind::Other;
  }

  // Without a telling class name, a root counts as a data module when it has no caption or client
  // size and nothing but non-visual children. The check for an empty child list is needed since
  // all_of is true for an empty range, and a bare form would pass.
  bool IsDataModule(const FormObject& root) {
    if (Contains(root.class_name, "DataModule")) return true;
    if (root.Find("Caption") || root.Find("ClientWidth") || root.Find("ClientHeight") || root.children.empty()) return false;
    return std::all_of(root.children.begin(), root.children.end(), [&](const FormObject& c) {
      const Kind k = KindOf(c);
      return k == Kind::NonVisual || k == Kind::Hidden;
    });
  }

  // A menu named by the form's Menu property goes before any other; only when none is named is the
  // first direct child ending in MainMenu taken. The first match settles it: if that menu has no
  // items the result is null, and no bar is drawn or counted in the height.
  const FormObject* MainMenu(const FormObject& root) const {
    const std::string menu = Ident(root, "Menu");
    for (const FormObject& c : root.children)
      if ((!menu.empty() && SameTextAscii(c.name, menu)) || (menu.empty() && Ends(c.class_name, "MainMenu")))
        return c.children.empty() ? nullptr : &c;
    return nullptr;
  }

  // --- drawing helpers

  void Bevel3d(QRect r, bool raised, bool thick = true) {
    // Draws on the edge pixels of r itself, as a QRect's right and bottom still belong to it. The
    // lower and right lines come second, so they own the two corners shared with the light edges.
    // A thick bevel adds a second ring one pixel further in. The pen is left changed.
    const QColor light = SystemColor("clBtnHighlight"), shadow = SystemColor("clBtnShadow"),
                 dark = SystemColor("cl3DDkShadow");
    const auto edge = [&](QRect q, const QColor& top_left, const QColor& bottom_right) {
      p_->setPen(top_left);
      p_->drawLine(q.topLeft(), q.topRight());
      p_->drawLine(q.topLeft(), q.bottomLeft());
      p_->setPen(bottom_right);
      p_->drawLine(q.bottomLeft(), q.bottomRight());
      p_->drawLine(q.topRight(), q.bottomRight());
    };
    if (raised) {
      edge(r, light, thick ? dark : shadow);
      if (thick) edge(r.adjusted(1, 1, -1, -1), SystemColor("cl3DLight"), shadow);
    } else {
      // A sunken edge is the raised one with light and dark exchanged, which puts the shadow at
      // the top left.
      edge(r, shadow, light);
      if (thick) edge(r.adjusted(1, 1, -1, -1), dark, SystemColor("cl3DLight"));
    }
  }

  // The sunken well that edits, combos, lists, trees, grids and progress bars share; its bevel
  // takes two pixels on each side.
  void Field(QRect r, const QColor& color) {
    p_->fillRect(r, color);
    Bevel3d(r, false);
  }

  // The font and pen stay set on the painter afterwards, so code that draws lines after a text
  // must choose its pen again.
  void TextIn(QRect r, const QString& text, int flags, const QFont& font, const QColor& color) {
    p_->setFont(font);
    p_->setPen(color);
    p_->drawText(r, flags, text);
  }

  // Here r is the whole image. The title strip is two pixels lower than kTitle, which leaves a gap
  // between it and the client area.
  void Frame(const FormObject& root, QRect r) {
    Bevel3d(r.adjusted(0, 0, -1, -1), true);
    const QRect title(kBorder, kBorder, r.width() - 2 * kBorder, kTitle - 2);
    QLinearGradient gradient(title.topLeft(), title.topRight());
    gradient.setColorAt(0, SystemColor("clActiveCaption"));
    gradient.setColorAt(1, SystemColor("clGradientActiveCaption"));
    p_->fillRect(title, gradient);
    QFont font;
    font.setBold(true);
    font.setPixelSize(12);
    // The 60 pixels kept free at the right hold the three boxes, which take 18 each.
    TextIn(title.adjusted(4, 0, -60, 0), Text(root, "Caption"), Qt::AlignVCenter | Qt::AlignLeft, font,
           SystemColor("clCaptionText"));
    const bool dialog = Ident(root, "BorderStyle") == "bsDialog";
    // A dialog shows a single box, other styles three, laid out from the right edge leftwards and
    // drawn blank.
    for (int i = 0; i < (dialog ? 1 : 3); ++i) {
      const QRect box(title.right() - 18 - i * 18, title.top() + 2, 16, 14);
      p_->fillRect(box, SystemColor("clBtnFace"));
      Bevel3d(box, true, false);
    }
  }

  // Shows the top level of the menu alone. Each visible item advances x by the width of its
  // caption plus 14 pixels, so an invisible one leaves no gap; drawing stops once x has passed the
  // bar's right edge.
  void MenuBar(const FormObject& menu, QRect r) {
    p_->fillRect(r, SystemColor("clMenu"));
    QFont font;
    font.setPixelSize(12);
    p_->setFont(font);
    int x = r.left() + 6;
    for (const FormObject& item : menu.children) {
      if (!Flag(item, "Visible", true)) continue;
      const QString caption = Caption(Text(item, "Caption"));
      // The 400 pixels are only room for the text to be drawn in; the next item's place comes from
      // the measured width.
      TextIn(QRect(x, r.top(), 400, r.height()), caption, Qt::AlignVCenter | Qt::AlignLeft, font,
             SystemColor("clMenuText"));
      x += QFontMetrics(font).horizontalAdvance(caption) + 14;
      if (x > r.right()) break;
    }
  }

  // --- layout

  Align AlignOf(const FormObject& o) const {
    // The prefix goes only when a capital follows it, so alTop and Top both end up as Top.
    std::string name = Ident(o, "Align");
    // The VCL's and early FireMonkey's names carry an al prefix.
    if (name.size() > 2 && name[0] == 'a' && name[1] == 'l' && name[2] >= 'A' && name[2] <= 'Z') name = name.substr(2);
    // Streams leave out properties that have their default value, and these bars are aligned by
    // default: a status bar to the bottom, a tool bar to the top. A control bar has no such
    // default and stays at its stored place.
    if (name.empty()) {
      const Kind kind = KindOf(o);
      if (kind == Kind::StatusBar) return Align::Bottom;
      if (kind == Kind::ToolBar && !Ends(o.class_name, "ControlBar")) return Align::Top;
      return Align::None;
    }
    // Names that map to None, and names not in the table, leave the control at its own position.
    // FitLeft and FitRight are handled as Fit, so they are centred like it.
    static const std::pair<const char*, Align> kNames[] = {
        {"MostTop", Align::MostTop}, {"MostBottom", Align::MostBottom}, {"MostLeft", Align::MostLeft},
        {"MostRight", Align::MostRight}, {"Top", Align::Top}, {"Bottom", Align::Bottom}, {"Left", Align::Left},
        {"Right", Align::Right}, {"Client", Align::Client}, {"Contents", Align::Contents}, {"Center", Align::Center},
        {"VertCenter", Align::VertCenter}, {"HorzCenter", Align::HorzCenter}, {"Horizontal", Align::Horizontal},
        {"Vertical", Align::Vertical}, {"Fit", Align::Fit}, {"FitLeft", Align::Fit}, {"FitRight", Align::Fit},
        {"Scale", Align::None}};
    for (const auto& [text, align] : kNames)
      if (SameTextAscii(name, text)) return align;
    return Align::None;
  }

  // Each side is looked up by itself, so a partly stored set is completed from the fallback: with
  // only Margins.Left = 10 and a fallback of 3 the result is 10, 3, 3, 3.
  Margins MarginsOf(const FormObject& o, std::string_view prefix, int fallback) const {
    const std::string p(prefix);
    return {Clamp(Number(o, p + ".Left").value_or(fallback)), Clamp(Number(o, p + ".Top").value_or(fallback)),
            Clamp(Number(o, p + ".Right").value_or(fallback)), Clamp(Number(o, p + ".Bottom").value_or(fallback))};
  }
  // The space an aligned control keeps around it: FireMonkey's Margins, the
  // VCL's when AlignWithMargins is set (3 pixels each by default).
  Margins AlignMargins(const FormObject& o) const {
    if (fmx_) return MarginsOf(o, "Margins", 0);
    if (Flag(o, "AlignWithMargins", false)) return MarginsOf(o, "Margins", 3);
    return {};
  }

  // Relative to the parent's client origin, not to the form. A coordinate that is not stored
  // counts as 0.
  QPoint PlaceOf(const FormObject& o) const {
    return {Clamp(Number(o, "Position.X", "Left").value_or(0)), Clamp(Number(o, "Position.Y", "Top").value_or(0))};
  }
  // The result is never negative; a missing side takes the default for the kind, which is why the
  // caller has to pass it.
  QSize SizeOf(const FormObject& o, Kind kind) const {
    return {Clamp(Number(o, "Size.Width", "Width").value_or(DefaultWidth(o, kind)), 0),
            Clamp(Number(o, "Size.Height", "Height").value_or(DefaultHeight(o, kind)), 0)};
  }

  // The drawn flag depends on clip_ at the moment of the call, so it must be current by then.
  // Under Unseen clip_ is empty, nothing intersects it, and the flag is false. A second call for
  // the same object replaces the first.
  void Record(const FormObject& o, QRect r) { boxes_[&o] = {r, r.width() > 0 && r.height() > 0 && r.intersects(clip_)}; }

  // Each aligned child's rectangle, in the order the VCL and FireMonkey
  // align them: by alignment (top, bottom, left, right, then the rest),
  // within one alignment by position (the topmost alTop first, the
  // bottommost alBottom first, ...), then creation order.
  std::map<const FormObject*, QRect> AlignChildren(const FormObject& parent, QPoint origin, QRect area) const {
    // Holds visible aligned children only. A child missing from the map is placed by its own
    // position, which is how Children handles the rest.
    std::map<const FormObject*, QRect> placed;
    const Margins padding = MarginsOf(parent, "Padding", 0);
    area.adjust(padding.left, padding.top, -padding.right, -padding.bottom);
    // Two areas are kept: remaining shrinks with each child docked to an edge, while area stays
    // whole for Contents, which ignores its siblings.
    QRect remaining = area;
    for (const Align align : {Align::MostTop, Align::MostBottom, Align::MostLeft, Align::MostRight, Align::Top,
                              Align::Bottom, Align::Left, Align::Right, Align::Client, Align::Contents, Align::Center,
                              Align::VertCenter, Align::HorzCenter, Align::Horizontal, Align::Vertical, Align::Fit}) {
      std::vector<const FormObject*> group;
      // An invisible control takes no space, so its neighbours close up as they do in a running
      // program.
      for (const FormObject& child : parent.children)
        if (AlignOf(child) == align && Flag(child, "Visible", true) && KindOf(child) != Kind::Hidden &&
            KindOf(child) != Kind::NonVisual)
          group.push_back(&child);
      // Smaller keys are placed first, nearest to the edge. For the bottom and right the far edge
      // is negated: of two bottom bars 20 high at 300 and 280, the keys are -320 and -300, so the
      // one at 300 gets the lowest place.
      const auto key = [&](const FormObject* c) {
        const QPoint at = PlaceOf(*c);
        const QSize size = SizeOf(*c, KindOf(*c));
        switch (align) {
          case Align::MostTop: case Align::Top: return at.y();
          case Align::MostBottom: case Align::Bottom: return -(at.y() + size.height());
          case Align::MostLeft: case Align::Left: return at.x();
          case Align::MostRight: case Align::Right: return -(at.x() + size.width());
          default: return 0;
        }
      };
      // The sort must be stable, because equal keys, and the constant 0 of the non-edge
      // alignments, have to keep creation order.
      std::stable_sort(group.begin(), group.end(), [&](const FormObject* a, const FormObject* b) { return key(a) < key(b); });
      for (const FormObject* child : group) {
        const Margins m = AlignMargins(*child);
        const QSize size = SizeOf(*child, KindOf(*child));
        const int w = size.width(), h = size.height();
        // Taken before remaining is cut below, so the child sits inside its own margins within the
        // space still free.
        const QRect inner = remaining.adjusted(m.left, m.top, -m.right, -m.bottom);
        QRect r;
        switch (align) {
          case Align::MostTop: case Align::Top:
            r = QRect(inner.left(), inner.top(), inner.width(), h);
            // The child uses up its height and both vertical margins: in an area starting at 0, a
            // 20 high child with margins of 3 lies at 3 to 22, and the next one starts from 26.
            remaining.setTop(remaining.top() + h + m.top + m.bottom);
            break;
          case Align::MostBottom: case Align::Bottom:
            // A QRect's bottom is its last row, hence the + 1: with rows 0 to 99 free and a height
            // of 20 the child starts at 80 and ends at 99.
            r = QRect(inner.left(), inner.bottom() - h + 1, inner.width(), h);
            remaining.setBottom(remaining.bottom() - h - m.top - m.bottom);
            break;
          case Align::MostLeft: case Align::Left:
            r = QRect(inner.left(), inner.top(), w, inner.height());
            remaining.setLeft(remaining.left() + w + m.left + m.right);
            break;
          case Align::MostRight: case Align::Right:
            r = QRect(inner.right() - w + 1, inner.top(), w, inner.height());
            remaining.setRight(remaining.right() - w - m.left - m.right);
            break;
          case Align::Client: r = inner; break;
          case Align::Contents: r = area.adjusted(m.left, m.top, -m.right, -m.bottom); break;
          // This and the cases below leave remaining alone, so such children may overlap each
          // other and a Client sibling.
          case Align::Center: r = QRect(inner.center().x() - w / 2, inner.center().y() - h / 2, w, h); break;
          case Align::VertCenter: r = QRect(inner.left(), inner.center().y() - h / 2, inner.width(), h); break;
          case Align::HorzCenter: r = QRect(inner.center().x() - w / 2, inner.top(), w, inner.height()); break;
          // Stretched across the free width, but at its own stored height above the parent's
          // origin, not at the top of what remains; Vertical does the same the other way round.
          case Align::Horizontal: r = QRect(inner.left(), origin.y() + PlaceOf(*child).y(), inner.width(), h); break;
          case Align::Vertical: r = QRect(origin.x() + PlaceOf(*child).x(), inner.top(), w, inner.height()); break;
          case Align::Fit: {
            // Scaled to the largest size of the same proportions: 200 x 100 in a space of 100 x
            // 100 becomes 100 x 50. A size with an empty side has no proportions to keep and takes
            // the whole space.
            const QSize fit = size.isEmpty() ? inner.size() : size.scaled(inner.size(), Qt::KeepAspectRatio);
            r = QRect(inner.center().x() - fit.width() / 2, inner.center().y() - fit.height() / 2, fit.width(), fit.height());
            break;
          }
          case Align::None: break;
        }
        // When earlier siblings have used up the area, the rest would come out negative. As zero
        // they are still recorded, and Control skips painting them.
        if (r.width() < 0) r.setWidth(0);
        if (r.height() < 0) r.setHeight(0);
        placed.emplace(child, r);
      }
    }
    return placed;
  }

  // The children of parent: their places count from origin (the parent's
  // client origin), aligned ones share area, all are clipped to clip.
  void Children(const FormObject& parent, QPoint origin, QRect area, QRect clip, const QFont& font, int depth) {
    // Bounds the recursion. What lies deeper gets no box, so Collect lists it at its parent's
    // corner without a size.
    if (depth > 64) return;
    p_->save();
    // The painter's clip and clip_ are narrowed together: the first cuts the pixels, the second
    // decides the drawn flag. Both are undone at the end, clip_ by hand because save and restore
    // know nothing of it.
    p_->setClipRect(clip, Qt::IntersectClip);
    const QRect saved_clip = clip_;
    clip_ = clip_.intersected(clip);
    const auto placed = AlignChildren(parent, origin, area);
    // The rest in creation order: the painting order of the designer.
    for (const FormObject& child : parent.children) {
      const Kind kind = KindOf(child);
      if (kind == Kind::Hidden || kind == Kind::NonVisual) continue;
      const auto aligned = placed.find(&child);
      // A stored position is relative to origin, while the rectangles from AlignChildren are
      // already in image coordinates.
      const QRect r = aligned != placed.end() ? aligned->second : QRect(origin + PlaceOf(child), SizeOf(child, kind));
      // A combo box's items are not shown until it drops down.
      if (Flag(child, "Visible", true) && !(kind == Kind::ListItem && KindOf(parent) != Kind::ListBox)) {
        Control(child, kind, r, FontOf(child, font), depth);
      } else {
        // Runs through the same code as a visible control, so it and its contents get places,
        // marked as not drawn.
        Unseen([&] { Control(child, kind, r, FontOf(child, font), depth); });
      }
    }
    // Non-visual components on top, as the designer shows their icons; one
    // whose Left and Top were not stored stands at (0, 0).
    for (const FormObject& child : parent.children) {
      if (KindOf(child) != Kind::NonVisual) continue;
      // Reads Left and Top alone; the 28 x 28 box matches the one Icon paints.
      const QPoint at = origin + QPoint(Clamp(Int(child, "Left").value_or(0)), Clamp(Int(child, "Top").value_or(0)));
      Record(child, QRect(at, QSize(28, 28)));
      Icon(child, at);
    }
    clip_ = saved_clip;
    p_->restore();
  }

  // Lays out without painting: what a page not shown, or a hidden control,
  // holds still has its place, marked not drawn.
  template <typename Work>
  void Unseen(Work work) {
    // The work needs a live painter to draw on, and a one-pixel image absorbs it. The image is
    // declared before its painter so that the painter is destroyed first.
    QImage scratch(1, 1, QImage::Format_RGB32);
    QPainter painter(&scratch);
    QPainter* const real = p_;
    const QRect saved_clip = clip_;
    p_ = &painter;
    // An empty clip stays empty however it is intersected further down, so each Record made during
    // the work stores false.
    clip_ = QRect();
    work();
    // The old values are held in locals, so calls may nest, as with an invisible panel on a page
    // that is not shown.
    clip_ = saved_clip;
    p_ = real;
  }

  // Every component in stream order with the place the layout gave it; one
  // the layout never placed (a menu item, a field) at its parent's origin,
  // with no size.
  void Collect(const FormObject& parent, QPoint origin, std::vector<ComponentBox>& out) const {
    // A parent is listed before its children. The corner of its box becomes the fallback origin
    // for them, so a menu item without a box lands where its menu's icon is.
    for (const FormObject& child : parent.children) {
      const auto found = boxes_.find(&child);
      ComponentBox box{child.name, child.class_name, QRect(origin, QSize(0, 0)), false, &child};
      if (found != boxes_.end()) {
        box.rect = found->second.first;
        box.drawn = found->second.second;
      }
      out.push_back(box);
      Collect(child, box.rect.topLeft(), out);
    }
  }

  int DefaultWidth(const FormObject& o, Kind kind) const {
    // These widths apply when the stream holds none, and differ between the two libraries.
    if (fmx_) {
      switch (kind) {
        case Kind::Button: return 80;
        case Kind::Edit: case Kind::Combo: case Kind::TrackBar: case Kind::Progress: return 100;
        case Kind::Label: case Kind::Check: case Kind::Radio: case Kind::Panel: case Kind::GroupBox: return 120;
        case Kind::Memo: case Kind::ListBox: case Kind::PageControl: case Kind::Grid: case Kind::Tree: return 200;
        default: return Ends(o.class_name, "Image") ? 100 : 50;
      }
    }
    return kind == Kind::Label ? 60 : kind == Kind::Button ? 75 : 120;
  }
  // Counterpart of DefaultWidth. The height of a list item also sets how far apart a FireMonkey
  // list box stacks its items.
  int DefaultHeight(const FormObject& o, Kind kind) const {
    if (fmx_) {
      switch (kind) {
        case Kind::Button: case Kind::Edit: case Kind::Combo: return 22;
        case Kind::Label: return 17;
        case Kind::Check: case Kind::Radio: case Kind::ListItem: return 19;
        case Kind::TrackBar: case Kind::Progress: return 20;
        case Kind::ToolBar: return 40;
        case Kind::StatusBar: return 22;
        case Kind::Panel: case Kind::GroupBox: case Kind::Memo: return 100;
        case Kind::ListBox: case Kind::PageControl: case Kind::Grid: case Kind::Tree: return 200;
        default: return Ends(o.class_name, "Image") ? 100 : 50;
      }
    }
    return kind == Kind::Label ? 13 : kind == Kind::Button ? 25 : 21;
  }

  // Shows three letters of the class name, past a leading T, so TTimer gives "Tim". The
  // component's name goes below in a strip 20 pixels wider on each side; that strip is not part of
  // the recorded box.
  void Icon(const FormObject& o, QPoint at) {
    const QRect box(at, QSize(28, 28));
    p_->fillRect(box, SystemColor("clBtnFace"));
    Bevel3d(box, true, false);
    QFont font;
    font.setPixelSize(9);
    font.setBold(true);
    QString letters = QString::fromStdString(o.class_name.size() > 1 && o.class_name[0] == 'T' ? o.class_name.substr(1, 3) : o.class_name.substr(0, 3));
    TextIn(box, letters, Qt::AlignCenter, font, SystemColor("clNavy"));
    font.setBold(false);
    TextIn(QRect(at.x() - 20, at.y() + 29, 68, 12), QString::fromStdString(o.name), Qt::AlignHCenter | Qt::AlignTop, font,
           Qt::black);
  }

  // --- controls

  static bool LaysOutItsChildren(Kind kind) {
    // Lists the kinds whose case in PaintControl deals with the children itself. It must agree
    // with that switch: a kind wrongly missing here would have its children laid out and painted
    // twice, one wrongly listed would lose them.
    switch (kind) {
      case Kind::GroupBox: case Kind::RadioGroup: case Kind::Panel: case Kind::ScrollBox: case Kind::Other:
      case Kind::ToolBar: case Kind::PageControl: case Kind::TabControl: case Kind::Layout: case Kind::ListBox:
        return true;
      default:
        return false;
    }
  }

  // A control at r, then what it holds: in FireMonkey any control may hold
  // others, at places counted from its own top-left corner.
  void Control(const FormObject& o, Kind kind, QRect r, const QFont& font, int depth) {
    // Recorded before the size test, so a control without extent still has its place. Nothing
    // inside it is laid out then, and Collect falls back on this corner for its children.
    Record(o, r);
    if (r.width() <= 0 || r.height() <= 0) return;
    PaintControl(o, kind, r, font, depth);
    // Children of a VCL control are cut off at its edges, while FireMonkey's may reach beyond them
    // up to the enclosing clip.
    if (!LaysOutItsChildren(kind) && !o.children.empty()) ContainerChildren(o, r, r, fmx_ ? clip_ : r, font, depth + 1);
  }

  // FireMonkey's Text is shown as it stands, with any & in it; only a Caption has its access key
  // marks removed.
  QString CaptionOf(const FormObject& o) const {
    if (o.Find("Caption") || !fmx_) return Caption(Text(o, "Caption"));
    return Text(o, "Text");
  }
  // The colour comes from the object alone and is not inherited, unlike the font that is handed
  // down. The first of the FireMonkey names present wins.
  QColor TextColor(const FormObject& o) const {
    if (fmx_) {
      for (const char* name : {"TextSettings.FontColor", "FontColor", "Color"})
        if (const FormValue* v = o.Find(name)) return FmxColor(v, Qt::black);
      return Qt::black;
    }
    return VclColor(o.Find("Font.Color"), SystemColor("clWindowText"));
  }

  // The area of a container that its aligned children share: inside a
  // panel's bevels and border, below a group box's caption, inside a scroll
  // box's border.
  QRect ChildArea(const FormObject& o, Kind kind, QRect r, const QFont& font) const {
    // FireMonkey reserves nothing here; padding is taken off later, in AlignChildren, for both
    // libraries.
    if (fmx_) return r;
    if (kind == Kind::GroupBox || kind == Kind::RadioGroup)
      return r.adjusted(2, QFontMetrics(font).height() + 2, -2, -2);
    if (kind == Kind::Panel) {
      const int bevel = Clamp(Int(o, "BevelWidth").value_or(1), 0, 1000);
      const std::string outer = Ident(o, "BevelOuter"), inner = Ident(o, "BevelInner");
      // A missing BevelOuter counts as a bevel, a missing BevelInner as none. A plain panel is
      // thus inset by 1, and one with BorderWidth 4 by 5.
      const int inset = (outer != "bvNone" ? bevel : 0) + (!inner.empty() && inner != "bvNone" ? bevel : 0) +
                        Clamp(Int(o, "BorderWidth").value_or(0), 0, 1000);
      return r.adjusted(inset, inset, -inset, -inset);
    }
    return r;
  }

  // A container whose client size the form stores (the LCL's group boxes,
  // panels and pages do): its children count from that client area's
  // origin, its frame's sides alike and the rest on top.
  bool StoredClient(const FormObject& o, QRect r, QPoint& origin, QRect& area) const {
    // Leaves origin and area untouched when it returns false, which ContainerChildren relies on. A
    // client size that is incomplete, negative or larger than the control is not used.
    const auto width = Int(o, "ClientWidth"), height = Int(o, "ClientHeight");
    if (!width || !height || *width < 0 || *height < 0 || *width > r.width() || *height > r.height()) return false;
    // For a 200 x 100 control with a 196 x 80 client, each side is (200 - 196) / 2 = 2 and the top
    // is 100 - 80 - 2 = 18, so the children count from (2, 18). The maximum with 0 keeps the
    // origin from rising above the control.
    const int side = (r.width() - static_cast<int>(*width)) / 2;
    const int top = std::max(0, r.height() - static_cast<int>(*height) - side);
    origin = r.topLeft() + QPoint(side, top);
    area = QRect(origin, QSize(static_cast<int>(*width), static_cast<int>(*height)));
    return true;
  }

  // The children of a container at r, from its stored client area where it
  // has one, else from its top-left corner with area for the aligned ones.
  void ContainerChildren(const FormObject& o, QRect r, QRect area, QRect clip, const QFont& font, int depth) {
    QPoint origin = r.topLeft();
    // The result can be ignored: on false both values still hold what they were set to before.
    StoredClient(o, r, origin, area);
    Children(o, origin, area, clip, font, depth);
  }

  // The font is already the object's own, since callers pass it through FontOf. Depth is that of
  // the object, and each case that goes into children passes one more.
  void PaintControl(const FormObject& o, Kind kind, QRect r, const QFont& font, int depth) {
    const QColor text_color = TextColor(o);
    // The background of button-like surfaces; the next one is for edits, lists and grids, which
    // default to the window colour instead.
    const QColor face = fmx_ ? FmxColor(o.Find("Fill.Color"), SystemColor("clBtnFace"))
                             : VclColor(o.Find("Color"), SystemColor("clBtnFace"));
    const QColor window = fmx_ ? QColor(Qt::white) : VclColor(o.Find("Color"), SystemColor("clWindow"));
    const QString caption = CaptionOf(o);
    switch (kind) {
      case Kind::Label: {
        // The background is painted only if a colour is stored and the label is not transparent;
        // otherwise the parent shows through.
        if (!Flag(o, "Transparent", false) && o.Find("Color")) p_->fillRect(r, face);
        int flags = Flag(o, "WordWrap", false) ? Qt::TextWordWrap : 0;
        if (fmx_) {
          // TText centres its text, TLabel leads; both centre it vertically.
          const std::string horizontal = Ident(o, o.Find("TextSettings.HorzAlign") ? "TextSettings.HorzAlign" : "HorzTextAlign");
          const bool centred = horizontal.empty() ? o.class_name == "TText" : horizontal == "Center";
          flags |= horizontal == "Trailing" ? Qt::AlignRight : centred ? Qt::AlignHCenter : Qt::AlignLeft;
          TextIn(r, caption, flags | Qt::AlignVCenter, font, text_color);
          return;
        }
        const std::string alignment = Ident(o, "Alignment");
        flags |= alignment == "taRightJustify" ? Qt::AlignRight : alignment == "taCenter" ? Qt::AlignHCenter : Qt::AlignLeft;
        // A label without a caption shows its component name, so it does not vanish from the
        // picture.
        TextIn(r, caption.isEmpty() ? QString::fromStdString(o.name) : caption, flags | Qt::AlignTop, font, text_color);
        return;
      }
      case Kind::Button: {
        // A flat button has neither face nor bevel, and only its glyph and caption are drawn.
        if (!Flag(o, "Flat", false)) {
          p_->fillRect(r, face);
          Bevel3d(r.adjusted(0, 0, -1, -1), true);
        }
        QRect inside = r.adjusted(3, 3, -3, -3);
        if (const QImage glyph = Picture(o, "Glyph.Data"); !glyph.isNull()) {
          // A glyph holds up to four states side by side; the first is drawn.
          const int states = std::clamp<int>(static_cast<int>(Int(o, "NumGlyphs").value_or(1)), 1, 4);
          const QImage first = glyph.copy(0, 0, glyph.width() / states, glyph.height());
          const QImage masked = Transparent(first);
          // Alone, the glyph is centred. With a caption it moves to the left, and the caption is
          // centred in what is left beside it.
          const int gx = caption.isEmpty() ? inside.center().x() - masked.width() / 2 : inside.left() + 4;
          p_->drawImage(QPoint(gx, inside.center().y() - masked.height() / 2), masked);
          if (!caption.isEmpty()) inside.setLeft(gx + masked.width() + 4);
        }
        TextIn(inside, caption, Qt::AlignCenter, font, text_color);
        return;
      }
      case Kind::Edit:
      case Kind::Combo: {
        Field(r, window);
        QString text = Text(o, "Text");
        // An edit bound to a field has no text of its own in the stream, so its name is shown
        // instead.
        if (text.isEmpty() && o.Find("DataField")) text = QString::fromStdString(o.name);
        // A combo leaves 20 pixels at the right free for its drop-down button.
        TextIn(r.adjusted(4, 0, kind == Kind::Combo ? -20 : -4, 0), text, Qt::AlignVCenter | Qt::AlignLeft, font, text_color);
        if (kind == Kind::Combo) {
          const QRect button(r.right() - 18, r.top() + 2, 17, r.height() - 4);
          p_->fillRect(button, SystemColor("clBtnFace"));
          Bevel3d(button, true);
          DownArrow(button);
        }
        return;
      }
      case Kind::ListItem: {
        TextIn(r.adjusted(4, 0, -4, 0), caption, Qt::AlignVCenter | Qt::AlignLeft, font, text_color);
        return;
      }
      case Kind::Memo:
      case Kind::ListBox: {
        Field(r, window);
        if (kind == Kind::ListBox && fmx_) {
          // Its items stand one below the other, each its own height.
          const QRect inside = r.adjusted(1, 1, -1, -1);
          // As in Children, the painter's clip and clip_ are narrowed and restored as a pair, so
          // that items scrolled below the box are marked as not drawn.
          p_->save();
          p_->setClipRect(inside, Qt::IntersectClip);
          const QRect saved_clip = clip_;
          clip_ = clip_.intersected(inside);
          const int item_height = Clamp(Number(o, "ItemHeight").value_or(0), 0, 1000);
          int y = inside.top();
          for (const FormObject& child : o.children) {
            const Kind child_kind = KindOf(child);
            if (child_kind == Kind::Hidden || child_kind == Kind::NonVisual) continue;
            // Other children keep their own position and do not move the items that follow.
            if (child_kind != Kind::ListItem) {
              Control(child, child_kind, QRect(r.topLeft() + PlaceOf(child), SizeOf(child, child_kind)), FontOf(child, font), depth + 1);
              continue;
            }
            // The list's ItemHeight, when positive, overrides the items' own heights. With items
            // of 19 the tops are 1, 20 and 39 pixels below the top of the box.
            const int h = item_height > 0 ? item_height : SizeOf(child, child_kind).height();
            Control(child, child_kind, QRect(inside.left(), y, inside.width(), h), FontOf(child, font), depth + 1);
            y += h;
          }
          clip_ = saved_clip;
          p_->restore();
          return;
        }
        const QStringList lines = Strings(o, kind == Kind::Memo ? "Lines.Strings" : "Items.Strings");
        TextIn(r.adjusted(4, 3, -4, -3), lines.join('\n'), Qt::AlignTop | Qt::AlignLeft, font, text_color);
        return;
      }
      case Kind::Check:
      case Kind::Radio: {
        // A 13 pixel square centred on the control's height: 6 rows above the middle one, 6 below.
        const QRect box(r.left(), r.center().y() - 6, 13, 13);
        p_->setPen(SystemColor("clBtnShadow"));
        p_->setBrush(Qt::white);
        if (kind == Kind::Check) {
          Field(box, Qt::white);
        } else {
          p_->drawEllipse(box);
        }
        // Check boxes store State or Checked in the VCL and IsChecked in FireMonkey; any of them
        // sets the mark. A grayed State is drawn unmarked.
        if (Flag(o, "Checked", false) || Flag(o, "IsChecked", false) || Ident(o, "State") == "cbChecked") {
          p_->setPen(QPen(Qt::black, 2));
          if (kind == Kind::Check) p_->drawPolyline(QPolygon({box.topLeft() + QPoint(3, 6), box.topLeft() + QPoint(5, 9), box.topLeft() + QPoint(10, 3)}));
          else p_->setBrush(Qt::black), p_->drawEllipse(box.adjusted(4, 4, -4, -4));
        }
        // Shapes drawn later would be filled with the brush left over from the box or dot.
        p_->setBrush(Qt::NoBrush);
        TextIn(r.adjusted(17, 0, 0, 0), caption, Qt::AlignVCenter | Qt::AlignLeft, font, text_color);
        return;
      }
      case Kind::GroupBox:
      case Kind::RadioGroup: {
        if (o.Find("Color")) p_->fillRect(r, face);
        // The frame starts at half the caption's height, so its top line runs through the middle
        // of the text.
        const int top = r.top() + QFontMetrics(font).height() / 2;
        const QRect frame(r.left(), top, r.width() - 1, r.bottom() - top);
        p_->setPen(SystemColor("clBtnShadow"));
        p_->drawRect(frame);
        p_->setPen(SystemColor("clBtnHighlight"));
        p_->drawRect(frame.adjusted(1, 1, 1, 1));
        const int text_width = QFontMetrics(font).horizontalAdvance(caption) + 4;
        // Erases the frame line behind the caption, so it has to come after the frame and before
        // the text.
        p_->fillRect(QRect(r.left() + 7, r.top(), text_width, QFontMetrics(font).height()), face);
        TextIn(QRect(r.left() + 9, r.top(), text_width, QFontMetrics(font).height()), caption, Qt::AlignLeft, font, text_color);
        // The items come from a string list, not from child objects, so they are painted here and
        // get no boxes.
        if (kind == Kind::RadioGroup) RadioItems(o, r.adjusted(8, QFontMetrics(font).height() + 4, -8, -4), font, text_color);
        ContainerChildren(o, r, ChildArea(o, kind, r, font), r, font, depth + 1);
        return;
      }
      case Kind::Layout: {
        // The designer outlines a layout; it paints nothing of its own.
        p_->setPen(QPen(SystemColor("clSilver"), 1, Qt::DashLine));
        p_->drawRect(r.adjusted(0, 0, -1, -1));
        // Only a layout with ClipChildren set cuts its children off; otherwise the enclosing clip
        // stays in force.
        Children(o, r.topLeft(), r, Flag(o, "ClipChildren", false) ? r : clip_, font, depth + 1);
        return;
      }
      case Kind::Panel:
      case Kind::ScrollBox:
      case Kind::Other: {
        p_->fillRect(r, fmx_ ? SystemColor("clBtnFace") : face);
        const std::string outer = Ident(o, "BevelOuter");
        if (kind == Kind::ScrollBox) Bevel3d(r.adjusted(0, 0, -1, -1), false);
        else if (kind == Kind::Panel && outer != "bvNone") Bevel3d(r.adjusted(0, 0, -1, -1), outer != "bvLowered", false);
        if (kind == Kind::Other) {
          p_->setPen(QPen(SystemColor("clBtnShadow"), 1, Qt::DashLine));
          p_->drawRect(r.adjusted(0, 0, -1, -1));
          TextIn(r.adjusted(3, 2, -3, -2), QString::fromStdString(o.name + ": " + o.class_name), Qt::AlignTop | Qt::AlignLeft,
                 font, SystemColor("clGrayText"));
        } else if (o.children.empty() || !caption.isEmpty()) {
          TextIn(r, caption, Qt::AlignCenter, font, text_color);
        }
        // The two defaults differ: a scroll box has its border unless bsNone is stored, a panel
        // only when bsSingle is.
        const bool bordered = !fmx_ && (kind == Kind::ScrollBox ? Ident(o, "BorderStyle") != "bsNone"
                                                                : Ident(o, "BorderStyle") == "bsSingle");
        if (bordered) {
          // Its children count from inside its window border.
          const QRect inside = r.adjusted(2, 2, -2, -2);
          Children(o, inside.topLeft(), ChildArea(o, kind, inside, font), inside, font, depth + 1);
        } else {
          ContainerChildren(o, r, ChildArea(o, kind, r, font), fmx_ && !Flag(o, "ClipChildren", false) ? clip_ : r, font,
                            depth + 1);
        }
        return;
      }
      case Kind::Bevel: {
        const std::string shape = Ident(o, "Shape");
        const bool raised = Ident(o, "Style") == "bsRaised";
        const QColor a = SystemColor(raised ? "clBtnHighlight" : "clBtnShadow"),
                     b = SystemColor(raised ? "clBtnShadow" : "clBtnHighlight");
        // Draws two lines side by side in light and shadow, which look like a groove or a ridge.
        // The second is one step right or down, so the bottom and right variants start one pixel
        // further in to stay inside r.
        const auto line = [&](QPoint from, QPoint to, QPoint step) {
          p_->setPen(a);
          p_->drawLine(from, to);
          p_->setPen(b);
          p_->drawLine(from + step, to + step);
        };
        if (shape == "bsTopLine") line(r.topLeft(), r.topRight(), {0, 1});
        else if (shape == "bsBottomLine") line(r.bottomLeft() - QPoint(0, 1), r.bottomRight() - QPoint(0, 1), {0, 1});
        else if (shape == "bsLeftLine") line(r.topLeft(), r.bottomLeft(), {1, 0});
        else if (shape == "bsRightLine") line(r.topRight() - QPoint(1, 0), r.bottomRight() - QPoint(1, 0), {1, 0});
        else if (shape != "bsSpacer") Bevel3d(r.adjusted(0, 0, -1, -1), raised, false);
        return;
      }
      case Kind::Shape: {
        if (fmx_) return FmxShape(o, r);
        p_->setPen(QPen(VclColor(o.Find("Pen.Color"), Qt::black), std::clamp<int>(static_cast<int>(Int(o, "Pen.Width").value_or(1)), 1, 20)));
        p_->setBrush(VclColor(o.Find("Brush.Color"), Qt::white));
        const std::string shape = Ident(o, "Shape");
        // One pixel smaller, as an outline drawn by QPainter extends one pixel past the
        // rectangle's width and height.
        const QRect inner = r.adjusted(0, 0, -1, -1);
        // The largest square that fits, here at the top left; the circle and square cases move it
        // to the middle. An inner size of 100 x 60 gives a side of 60.
        const QRect square(inner.topLeft(), QSize(std::min(inner.width(), inner.height()), std::min(inner.width(), inner.height())));
        if (shape == "stEllipse") p_->drawEllipse(inner);
        else if (shape == "stCircle") p_->drawEllipse(square.translated(inner.center() - square.center()));
        else if (shape == "stRoundRect") p_->drawRoundedRect(inner, 8, 8);
        else if (shape == "stSquare") p_->drawRect(square.translated(inner.center() - square.center()));
        else p_->drawRect(inner);
        p_->setBrush(Qt::NoBrush);
        return;
      }
      case Kind::Image: {
        const QImage picture = Picture(o, "Picture.Data");
        // Also reached when there is data that could not be decoded; a dashed outline marks the
        // place.
        if (picture.isNull()) {
          p_->setPen(QPen(SystemColor("clBtnShadow"), 1, Qt::DashLine));
          p_->drawRect(r.adjusted(0, 0, -1, -1));
          return;
        }
        if (Flag(o, "Stretch", false)) {
          p_->drawImage(r, picture);
        } else if (Flag(o, "Proportional", false)) {
          // Enlarges as well as shrinks. The difference of the two centres is the top-left corner
          // that centres the result: a 50 x 20 picture in 100 x 100 becomes 100 x 40, drawn 49 -
          // 19 = 30 pixels down.
          const QImage scaled = picture.scaled(r.size(), Qt::KeepAspectRatio);
          p_->drawImage(r.center() - scaled.rect().center(), scaled);
        } else if (Flag(o, "Center", false)) {
          p_->drawImage(r.center() - picture.rect().center(), picture);
        } else {
          p_->drawImage(r.topLeft(), picture);
        }
        return;
      }
      case Kind::StatusBar: {
        p_->fillRect(r, face);
        int x = r.left();
        const FormValue* panels = o.Find("Panels");
        const auto* collection = panels ? std::get_if<FormCollection>(&panels->value) : nullptr;
        // Without panels, or with SimplePanel set, the bar is one sunken field showing SimpleText.
        if (collection && !collection->items.empty() && !Flag(o, "SimplePanel", false)) {
          for (const auto& item : collection->items) {
            // A collection item is not a FormObject, so its properties are copied into a temporary
            // one that Int and Text can read.
            FormObject panel;
            panel.properties = item.properties;
            const int w = Clamp(Int(panel, "Width").value_or(50), 0);
            // The last cell is cut at the bar's right edge, whatever width it stores.
            const QRect cell(x, r.top() + 2, std::min(w, r.right() - x), r.height() - 2);
            Bevel3d(cell.adjusted(0, 0, -1, -1), false, false);
            TextIn(cell.adjusted(3, 0, -3, 0), Text(panel, "Text"), Qt::AlignVCenter | Qt::AlignLeft, font, text_color);
            x += w + 2;
            if (x >= r.right()) break;
          }
        } else {
          Bevel3d(r.adjusted(0, 2, -1, -1), false, false);
          TextIn(r.adjusted(4, 2, -4, 0), Text(o, "SimpleText"), Qt::AlignVCenter | Qt::AlignLeft, font, text_color);
        }
        return;
      }
      case Kind::ToolBar: {
        p_->fillRect(r, fmx_ ? SystemColor("clBtnFace") : face);
        p_->setPen(SystemColor("clBtnShadow"));
        p_->drawLine(r.bottomLeft(), r.bottomRight());
        // In FireMonkey the children are ordinary controls with their own alignment; the button
        // logic below is the VCL's.
        if (fmx_) {
          Children(o, r.topLeft(), r, clip_, font, depth + 1);
          return;
        }
        // Buttons seldom store their own size, so the bar's button size stands in; the lower bound
        // keeps it at 1 or more.
        const int bw = Clamp(Int(o, "ButtonWidth").value_or(23), 1), bh = Clamp(Int(o, "ButtonHeight").value_or(22), 1);
        const bool captions = Flag(o, "ShowCaptions", false);
        for (const FormObject& child : o.children) {
          // A skipped child gets no box, so Collect lists it at the bar's corner without a size.
          if (!Flag(child, "Visible", true)) continue;
          const QRect b(r.left() + Clamp(Int(child, "Left").value_or(0)), r.top() + Clamp(Int(child, "Top").value_or(2)),
                        Clamp(Int(child, "Width").value_or(bw), 0), Clamp(Int(child, "Height").value_or(bh), 0));
          if (Ends(child.class_name, "ToolButton")) {
            // Tool buttons are drawn here and do not pass through Control, so their box must be
            // recorded by hand.
            Record(child, b);
            if (Ident(child, "Style") == "tbsSeparator" || Ident(child, "Style") == "tbsDivider") {
              p_->setPen(SystemColor("clBtnShadow"));
              p_->drawLine(b.center().x(), b.top() + 2, b.center().x(), b.bottom() - 2);
            } else {
              Bevel3d(b.adjusted(0, 0, -1, -1), true, false);
              if (captions) TextIn(b, Caption(Text(child, "Caption")), Qt::AlignCenter, FontOf(child, font), text_color);
            }
          } else {
            Control(child, KindOf(child), b, FontOf(child, font), depth + 1);
          }
        }
        return;
      }
      case Kind::PageControl:
      case Kind::TabControl: {
        QStringList tabs;
        std::vector<const FormObject*> sheets;
        const FormObject* active = nullptr;
        const std::string active_name = Ident(o, fmx_ ? "ActiveTab" : "ActivePage");
        const std::int64_t tab_index = Number(o, "TabIndex").value_or(fmx_ ? 0 : -1);
        for (const FormObject& child : o.children) {
          if (KindOf(child) != Kind::TabSheet) continue;
          sheets.push_back(&child);
          if (!Flag(child, "TabVisible", true) || !Flag(child, "Visible", true)) continue;
          tabs << CaptionOf(child);
          if (!active) active = &child;
        }
        // TabIndex counts all sheets, also those whose tab is hidden, hence the lookup in sheets
        // and not in tabs. The active page is the first visible one, replaced by TabIndex in
        // FireMonkey, replaced in turn by the sheet that ActiveTab or ActivePage names.
        if (fmx_ && tab_index >= 0 && static_cast<std::size_t>(tab_index) < sheets.size())
          active = sheets[static_cast<std::size_t>(tab_index)];
        if (!active_name.empty())
          for (const FormObject* sheet : sheets)
            if (SameTextAscii(sheet->name, active_name)) active = sheet;
        // A VCL tab control has no sheets to take captions from; its tabs are a string list.
        if (kind == Kind::TabControl) tabs = Strings(o, "Tabs.Strings");
        // The VCL's tab row: 20 pixels for the 8-point fonts of the era (a
        // sheet of a 289 x 193 page control is 281 x 165 at 4, 24), more
        // for larger ones, or TabHeight; FireMonkey's is TabHeight, 26 by default.
        const int stored_tab = Clamp(Number(o, "TabHeight").value_or(0), 0, 200);
        const int row = fmx_ ? (stored_tab > 0 ? stored_tab : 26)
                             : stored_tab > 0 ? stored_tab : std::max(20, QFontMetrics(font).height() + 6);
        // The VCL's tabs are two pixels higher than their row, so they overlap the top edge of the
        // page, which is drawn below from tab_height - 2 on.
        const int tab_height = fmx_ ? row : row + 2;
        const QRect page = r.adjusted(0, tab_height - 2, 0, 0);
        p_->fillRect(page, fmx_ ? QColor(Qt::white) : face);
        Bevel3d(page.adjusted(0, 0, -1, -1), true);
        int x = r.left() + 2;
        for (int i = 0; i < tabs.size(); ++i) {
          // The current tab starts two pixels higher than the others. With no active sheet, as in
          // a tab control built from strings, the first tab is shown as current.
          const bool current = active ? tabs[i] == CaptionOf(*active) : i == 0;
          const int w = QFontMetrics(font).horizontalAdvance(tabs[i]) + 12;
          const QRect tab(x, r.top() + (current ? 0 : 2), w, tab_height - (current ? 0 : 2));
          p_->fillRect(tab, fmx_ ? SystemColor("clBtnFace") : face);
          Bevel3d(tab.adjusted(0, 0, -1, 0), true, false);
          TextIn(tab, tabs[i], Qt::AlignCenter, font, text_color);
          x += w;
          if (x > r.right()) break;
        }
        // Every page has its place; only the active one is shown.
        const QRect sheet_rect = fmx_ ? QRect(r.left(), r.top() + row, r.width(), r.height() - row)
                                      : QRect(r.left() + 4, r.top() + row + 4, r.width() - 8, r.height() - row - 8);
        for (const FormObject* sheet : sheets) {
          // Sheets are recorded here, since they do not pass through Control on this path.
          const auto lay_out = [&] {
            Record(*sheet, sheet_rect);
            Children(*sheet, sheet_rect.topLeft(), sheet_rect, sheet_rect, FontOf(*sheet, font), depth + 1);
          };
          if (sheet == active && kind == Kind::PageControl) lay_out();
          else Unseen(lay_out);
        }
        // Children of a tab control belong to no sheet: aligned ones share the page area, the
        // others count from the control's own corner.
        if (kind == Kind::TabControl) Children(o, r.topLeft(), sheet_rect, r, font, depth + 1);
        return;
      }
      case Kind::Grid:
        return Grid(o, r, font, text_color, window);
      case Kind::Tree:
      case Kind::ListView: {
        Field(r, window);
        if (kind == Kind::ListView && Ident(o, "ViewStyle") == "vsReport") Header(o, r.adjusted(2, 2, -2, 0), font, text_color);
        return;
      }
      case Kind::Progress: {
        Field(r, face);
        // The position is capped at Max, so the bar cannot outgrow its field, and the
        // multiplication comes before the division to keep the fraction: 50 of 100 in a 104 pixel
        // field fills 100 * 50 / 100 = 50.
        const auto max = Int(o, "Max").value_or(100), position = Int(o, "Position").value_or(0);
        if (max > 0 && position > 0)
          p_->fillRect(QRect(r.left() + 2, r.top() + 2, static_cast<int>((r.width() - 4) * std::min(position, max) / max), r.height() - 4),
                       SystemColor("clHighlight"));
        return;
      }
      case Kind::TrackBar: {
        // Track bars store Orientation, scroll bars Kind. The thumb is drawn at the start of the
        // track, as Position is not read.
        const bool vertical = Ident(o, "Orientation") == "trVertical" || Ident(o, "Kind") == "sbVertical";
        const QRect track = vertical ? QRect(r.center().x() - 2, r.top() + 8, 4, r.height() - 16)
                                     : QRect(r.left() + 8, r.center().y() - 2, r.width() - 16, 4);
        Bevel3d(track, false, false);
        const QRect thumb = vertical ? QRect(r.center().x() - 10, r.top() + 4, 20, 10) : QRect(r.left() + 4, r.center().y() - 10, 10, 20);
        p_->fillRect(thumb, face);
        Bevel3d(thumb, true);
        return;
      }
      case Kind::Splitter:
        p_->fillRect(r, face);
        return;
      // Nothing to paint for these, but Control still lays out what a tab sheet reaching it holds.
      case Kind::Hidden:
      case Kind::NonVisual:
      case Kind::TabSheet:
        return;
    }
  }

  // FireMonkey's shapes: filled with Fill.Color, outlined with Stroke.
  void FmxShape(const FormObject& o, QRect r) {
    const std::string& c = o.class_name;
    // Missing kinds count as solid, so only a stored None turns off the filling or the outline.
    const bool fill = Ident(o, "Fill.Kind") != "None";
    const bool stroke = Ident(o, "Stroke.Kind") != "None";
    const int thickness = Clamp(Number(o, "Stroke.Thickness").value_or(1), 0, 50);
    // A thickness of 0 needs no pen at all, because Qt draws a pen of width 0 as a one-pixel line.
    p_->setPen(stroke && thickness > 0 ? QPen(FmxColor(o.Find("Stroke.Color"), Qt::black), thickness) : QPen(Qt::NoPen));
    p_->setBrush(fill ? QBrush(FmxColor(o.Find("Fill.Color"), QColor(0xE0, 0xE0, 0xE0))) : QBrush(Qt::NoBrush));
    const QRect inner = r.adjusted(0, 0, -1, -1);
    if (Ends(c, "Line")) {
      // Only LineType Top is a horizontal line along the upper edge; anything else runs from the
      // top left to the bottom right.
      p_->drawLine(inner.topLeft(), Ident(o, "LineType") == "Top" ? inner.topRight() : inner.bottomRight());
    } else if (Ends(c, "Circle")) {
      const int side = std::min(inner.width(), inner.height());
      p_->drawEllipse(QRect(inner.center().x() - side / 2, inner.center().y() - side / 2, side, side));
    } else if (Ends(c, "Ellipse") || Ends(c, "Pie")) {
      p_->drawEllipse(inner);
    } else if (Ends(c, "RoundRect")) {
      // The corner radius is a quarter of the shorter side: 80 x 40 gives an inner 79 x 39 and a
      // radius of 9.75.
      p_->drawRoundedRect(inner, std::min(inner.width(), inner.height()) / 4.0, std::min(inner.width(), inner.height()) / 4.0);
    } else {
      const int rx = Clamp(Number(o, "XRadius").value_or(0), 0, 1000), ry = Clamp(Number(o, "YRadius").value_or(0), 0, 1000);
      if (rx > 0 || ry > 0) p_->drawRoundedRect(inner, rx, ry);
      else p_->drawRect(inner);
    }
    // Leaves neither outline nor filling behind for the next control.
    p_->setPen(Qt::NoPen);
    p_->setBrush(Qt::NoBrush);
  }

  // A black triangle 7 pixels wide and 4 high, pointing down around the button's centre.
  void DownArrow(QRect button) {
    p_->setPen(Qt::NoPen);
    p_->setBrush(Qt::black);
    const QPoint c = button.center();
    p_->drawPolygon(QPolygon({c + QPoint(-3, -1), c + QPoint(3, -1), c + QPoint(0, 2)}));
    p_->setBrush(Qt::NoBrush);
  }

  void RadioItems(const FormObject& o, QRect area, const QFont& font, const QColor& color) {
    const QStringList items = Strings(o, "Items.Strings");
    if (items.isEmpty()) return;
    const int columns = std::clamp<int>(static_cast<int>(Int(o, "Columns").value_or(1)), 1, 16);
    // Rounded up, so that all items fit: 5 items in 2 columns need (5 + 1) / 2 = 3 rows. With at
    // least one item and one column it is never 0, which the divisions below need.
    const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
    // -1 matches no item, so nothing is marked when no selection is stored.
    const int index = static_cast<int>(Int(o, "ItemIndex").value_or(-1));
    for (int i = 0; i < items.size(); ++i) {
      // Items run down each column before the next begins: with 3 rows, item 3 is the top of the
      // second column. Multiplying before dividing spreads the rounding, so three columns in 100
      // pixels start at 0, 33 and 66.
      const QRect cell(area.left() + (i / rows) * area.width() / columns, area.top() + (i % rows) * area.height() / rows,
                       area.width() / columns, area.height() / rows);
      const QRect circle(cell.left(), cell.center().y() - 6, 12, 12);
      p_->setPen(SystemColor("clBtnShadow"));
      p_->setBrush(Qt::white);
      p_->drawEllipse(circle);
      if (i == index) p_->setBrush(Qt::black), p_->drawEllipse(circle.adjusted(4, 4, -4, -4));
      p_->setBrush(Qt::NoBrush);
      TextIn(cell.adjusted(16, 0, 0, 0), Caption(items[i]), Qt::AlignVCenter | Qt::AlignLeft, font, color);
    }
  }

  // A list view's or grid's column titles from its Columns collection.
  int Header(const FormObject& o, QRect r, const QFont& font, const QColor& color) {
    // Returns the height taken, or 0 when there is no Columns collection; Grid uses that 0 to tell
    // a plain grid from one with titled columns.
    const FormValue* columns = o.Find("Columns");
    const auto* collection = columns ? std::get_if<FormCollection>(&columns->value) : nullptr;
    const int height = QFontMetrics(font).height() + 4;
    int x = r.left();
    if (!collection) return 0;
    for (const auto& item : collection->items) {
      // Wrapped like the status bar's panels, so the property readers work on a collection item.
      FormObject column;
      column.properties = item.properties;
      const int w = Clamp(Int(column, "Width").value_or(64), 0);
      // Which property holds the title depends on the class: list views store Caption, database
      // grids Title.Caption, and a column without a title is known by its field.
      QString title = Text(column, "Caption");
      if (title.isEmpty()) title = Text(column, "Title.Caption");
      if (title.isEmpty()) title = Text(column, "FieldName");
      const QRect cell(x, r.top(), w, height);
      p_->fillRect(cell, SystemColor("clBtnFace"));
      Bevel3d(cell.adjusted(0, 0, -1, -1), true, false);
      TextIn(cell.adjusted(3, 0, -3, 0), title, Qt::AlignVCenter | Qt::AlignLeft, font, color);
      x += w;
      if (x > r.right()) break;
    }
    return height;
  }

  // Draws an empty grid of uniform cells that fills the control; no cell contents are painted.
  void Grid(const FormObject& o, QRect r, const QFont& font, const QColor& color, const QColor& window) {
    Field(r, window);
    const QRect inner = r.adjusted(2, 2, -2, -2);
    p_->save();
    p_->setClipRect(inner, Qt::IntersectClip);
    const int header = Header(o, inner, font, color);
    // Rows fall back on the title height, or 24 without titles. The minimum of 4 keeps the loops
    // below moving, since a step of 0 would never leave the first cell.
    const int column_width = Clamp(Int(o, "DefaultColWidth").value_or(64), 4), row_height = Clamp(Int(o, "DefaultRowHeight").value_or(header ? header : 24), 4);
    // Titles take the place of fixed cells, so a grid that has them gets no fixed row and, unless
    // stored, no fixed column. Without titles one of each is assumed.
    const int fixed_rows = header ? 0 : static_cast<int>(std::clamp<std::int64_t>(Int(o, "FixedRows").value_or(1), 0, 100));
    const int fixed_cols = static_cast<int>(std::clamp<std::int64_t>(Int(o, "FixedCols").value_or(header ? 0 : 1), 0, 100));
    p_->setPen(SystemColor("clBtnShadow"));
    for (int y = inner.top() + header, row = 0; y < inner.bottom(); y += row_height, ++row) {
      for (int x = inner.left(), col = 0; x < inner.right(); x += column_width, ++col) {
        const QRect cell(x, y, column_width, row_height);
        if (row < fixed_rows || col < fixed_cols) {
          p_->fillRect(cell, SystemColor("clBtnFace"));
          Bevel3d(cell.adjusted(0, 0, -1, -1), true, false);
        } else {
          p_->setPen(SystemColor("clSilver"));
          p_->drawRect(cell.adjusted(0, 0, -1, -1));
        }
        // Caps the work: at the smallest step of 4 a grid 8000 pixels wide would have 2000 columns
        // in each row. Space beyond the cap stays blank, and the rows are capped likewise below.
        if (col > 200) break;
      }
      if (row > 400) break;
    }
    p_->restore();
  }

  // A picture property's image, decoded from its data when that holds one.
  QImage Picture(const FormObject& o, std::string_view property) const {
    // A null image covers all failures: no such property, a value that is not binary, no picture
    // found in it, data Qt cannot read, or a side above kMaxCanvas. Callers test isNull alone, and
    // the reason text is not passed on.
    const FormValue* v = o.Find(property);
    const auto* binary = v ? std::get_if<FormBinary>(&v->value) : nullptr;
    std::string reason;
    const auto found = binary ? FindPicture(property, binary->bytes, reason) : std::nullopt;
    if (!found) return {};
    QImage image;
    image.loadFromData(found->file.data(), static_cast<int>(found->file.size()));
    if (image.width() > kMaxCanvas || image.height() > kMaxCanvas) return {};
    return image;
  }

  // Glyphs take their bottom-left pixel's colour as transparent.
  static QImage Transparent(const QImage& glyph) {
    if (glyph.isNull()) return glyph;
    // The alpha channel is needed to store transparency, and the key has to be read after the
    // conversion so both sides of the comparison have the same format.
    QImage out = glyph.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = out.pixel(0, out.height() - 1);
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x)
        if (out.pixel(x, y) == key) out.setPixel(x, y, qRgba(0, 0, 0, 0));
    return out;
  }

  const RenderOptions& options_;
  // Points to a painter local to Render or, for a while, to Unseen; outside Render it is null, so
  // the drawing methods must not be called then.
  QPainter* p_ = nullptr;
  bool fmx_ = false;  // a FireMonkey form
  QRect clip_;        // what is visible of the parent being laid out
  std::map<const FormObject*, std::pair<QRect, bool>> boxes_;  // each component's place, and whether it was drawn
};

}  // namespace

// Builds a new renderer for each call, so no box or clip carries over from one form to the next.
RenderedForm RenderFormLayout(const FormObject& root, const RenderOptions& options) {
  return Renderer(options).Render(root);
}

// For callers that need the picture alone; the whole layout is computed all the same.
QImage RenderForm(const FormObject& root, const RenderOptions& options) { return RenderFormLayout(root, options).image; }

}  // namespace formdig
