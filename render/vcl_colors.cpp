/*
 * Turns the colour values of Delphi forms into QColor, handing back the caller's fallback for what
 * it cannot resolve. VCL and FireMonkey values take separate routes, because their integers order
 * the colour bytes differently and only FireMonkey's carry alpha. A VCL system colour given as a
 * number is first turned into its name by position and then looked up by name, so both spellings
 * share one table. The desktop's own colours are not consulted.
 */
#include "render/vcl_colors.h"

#include <cstring>
#include <utility>

#include "platform/ascii.h"

namespace formdig {

namespace {

// The standard colours, then the system colours of Windows' classic scheme.
const std::pair<const char*, QRgb> kColors[] = {
    {"clBlack", 0x000000}, {"clMaroon", 0x800000}, {"clGreen", 0x008000}, {"clOlive", 0x808000},
    {"clNavy", 0x000080}, {"clPurple", 0x800080}, {"clTeal", 0x008080}, {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0xFF0000}, {"clLime", 0x00FF00}, {"clYellow", 0xFFFF00},
    {"clBlue", 0x0000FF}, {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF}, {"clWhite", 0xFFFFFF},
    {"clLtGray", 0xC0C0C0}, {"clDkGray", 0x808080}, {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xA6CAF0},
    {"clCream", 0xFFFBF0}, {"clMedGray", 0xA0A0A4}, {"clNone", 0xFFFFFF}, {"clDefault", 0xD4D0C8},
    {"clScrollBar", 0xD4D0C8}, {"clBackground", 0x3A6EA5}, {"clActiveCaption", 0x0A246A},
    {"clInactiveCaption", 0x808080}, {"clMenu", 0xD4D0C8}, {"clWindow", 0xFFFFFF}, {"clWindowFrame", 0x000000},
    {"clMenuText", 0x000000}, {"clWindowText", 0x000000}, {"clCaptionText", 0xFFFFFF},
    {"clActiveBorder", 0xD4D0C8}, {"clInactiveBorder", 0xD4D0C8}, {"clAppWorkSpace", 0x808080},
    {"clHighlight", 0x0A246A}, {"clHighlightText", 0xFFFFFF}, {"clBtnFace", 0xD4D0C8}, {"clBtnShadow", 0x808080},
    {"clGrayText", 0x808080}, {"clBtnText", 0x000000}, {"clInactiveCaptionText", 0xD4D0C8},
    {"clBtnHighlight", 0xFFFFFF}, {"cl3DDkShadow", 0x404040}, {"cl3DLight", 0xD4D0C8}, {"clInfoText", 0x000000},
    {"clInfoBk", 0xFFFFE1}, {"clHotLight", 0x000080}, {"clGradientActiveCaption", 0xA6CAF0},
    {"clGradientInactiveCaption", 0xC0C0C0}, {"clMenuHighlight", 0x0A246A}, {"clMenuBar", 0xD4D0C8},
};

// System colours as numbers: $80000000 + the COLOR_ index, in this order.
const char* const kSystemByIndex[] = {
    "clScrollBar", "clBackground", "clActiveCaption", "clInactiveCaption", "clMenu", "clWindow",
    "clWindowFrame", "clMenuText", "clWindowText", "clCaptionText", "clActiveBorder", "clInactiveBorder",
    "clAppWorkSpace", "clHighlight", "clHighlightText", "clBtnFace", "clBtnShadow", "clGrayText", "clBtnText",
    "clInactiveCaptionText", "clBtnHighlight", "cl3DDkShadow", "cl3DLight", "clInfoText", "clInfoBk",
    "clHotLight", "clHotLight", "clGradientActiveCaption", "clGradientInactiveCaption", "clMenuHighlight",
    "clMenuBar"};

}  // namespace

QColor SystemColor(const char* name) {
  // The table holds no alpha because fromRgb makes the colour opaque. An unknown name ends in a
  // default QColor, which is invalid; that is how VclColor tells it from clBlack, a valid colour.
  for (const auto& [color_name, rgb] : kColors)
    if (SameTextAscii(color_name, name)) return QColor::fromRgb(rgb);
  return {};
}

QColor VclColor(const FormValue* value, const QColor& fallback) {
  if (!value) return fallback;
  if (const auto* ident = std::get_if<FormIdent>(&value->value)) {
    const QColor named = SystemColor(ident->name.c_str());
    return named.isValid() ? named : fallback;
  }
  if (const auto* number = std::get_if<std::int64_t>(&value->value)) {
    // Keeping the low 32 bits makes signed and unsigned spellings agree: -2147483633 and
    // 2147483663 both become 0x8000000F.
    const auto v = static_cast<std::uint32_t>(*number);
    if ((v & 0xFF000000u) == 0x80000000u) {
      // The low byte is a position in the list: 0x8000000F gives 15, clBtnFace, and so 0xD4D0C8.
      // Inserting or moving an entry would shift the colours after it.
      const std::uint32_t index = v & 0xFF;
      return index < std::size(kSystemByIndex) ? SystemColor(kSystemByIndex[index]) : fallback;
    }
    if (v & 0xFF000000u) return fallback;  // palette-relative and the like
    // Red is the lowest byte here, the reverse of QRgb, so fromRgb would swap red and blue:
    // 0x000000FF must come out as QColor(255, 0, 0).
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
  }
  return fallback;
}

QColor FmxColor(const FormValue* value, const QColor& fallback) {
  if (!value) return fallback;
  if (const auto* ident = std::get_if<FormIdent>(&value->value)) {
    const std::string& name = ident->name;
    // Nine characters are the x and eight hex digits, which always fit 32 bits; xFFFF0000 is
    // opaque red.
    if (name.size() == 9 && (name[0] == 'x' || name[0] == 'X')) {
      bool ok = false;
      const unsigned argb = QString::fromStdString(name.substr(1)).toUInt(&ok, 16);
      return ok ? QColor::fromRgba(argb) : fallback;
    }
    if (name.size() > 3 && SameTextAscii(name.substr(0, 3), "cla")) {
      std::string rest = name.substr(3);
      for (char& c : rest) c = LowerAscii(c);
      // Handled before the lookup, since Qt knows no colour called "null" and the fallback would
      // replace the transparency asked for.
      if (rest == "null") return QColor(0, 0, 0, 0);
      const QColor named = QColor::fromString(QString::fromStdString(rest));
      return named.isValid() ? named : fallback;
    }
    return fallback;
  }
  if (const auto* number = std::get_if<std::int64_t>(&value->value))
    return QColor::fromRgba(static_cast<QRgb>(static_cast<std::uint32_t>(*number)));
  return fallback;
}

}  // namespace formdig
