#include "form/form_to_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "form/code_page.h"
#include "form/form_value_type.h"
#include "form/stream_cursor.h"
#include "platform/ansi_code_page.h"
#include "platform/ascii.h"
#include "platform/unicode.h"

namespace formdig {

namespace {

constexpr std::size_t kLineLength = 64;    // string bytes or units on one line
constexpr std::size_t kBytesPerLine = 32;  // binary bytes on one line
// Real forms nest a few dozen levels at most; the limit keeps a hostile stream
// from exhausting the stack, and with it every line's indent stays short.
constexpr int kMaxNesting = 200;
// Text handed to a writer at a time.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// Walks the root's properties without writing anything, to find LCLVersion
// before the first line is written. Type 21 is read as Lazarus's UTF-16
// string or as Delphi's Double, as asked.
class RootPropertyWalker {
 public:
  RootPropertyWalker(std::span<const std::uint8_t> stream, bool lazarus_types)
      : in_(stream), lazarus_(lazarus_types) {}

  bool HasLclVersion() {
    if (in_.Remaining() < 4 || in_.ReadChars(4) != std::string_view(kFormSignature, 4)) return false;
    if ((in_.Peek() & 0xF0) == 0xF0 && (in_.Read<std::uint8_t>() & ffChildPos)) SkipValue(0);
    in_.ReadShortString();
    in_.ReadShortString();
    while (in_.Peek() != 0) {
      if (SameTextAscii(in_.ReadShortString(), "LCLVersion")) return true;
      SkipValue(0);
    }
    return false;
  }

  bool met_type_21() const { return met_type_21_; }

 private:
  void SkipValue(int level) {
    if (level > kMaxNesting) throw EReadError("Form nesting too deep");
    const std::uint8_t type = in_.Read<std::uint8_t>();
    switch (type) {
      case vaNull: case vaFalse: case vaTrue: case vaNil: return;
      case vaInt8: in_.ReadBytes(1); return;
      case vaInt16: in_.ReadBytes(2); return;
      case vaInt32: case vaSingle: in_.ReadBytes(4); return;
      case vaInt64: case vaCurrency: case vaDate: in_.ReadBytes(8); return;
      case vaExtended: in_.ReadBytes(10); return;
      case vaString: case vaIdent: in_.ReadShortString(); return;
      case vaLString: case vaUTF8String: in_.ReadBytes(in_.ReadLength()); return;
      case vaWString: in_.ReadBytes(std::uint64_t{in_.ReadLength()} * 2); return;
      case vaBinary: in_.ReadBytes(static_cast<std::uint64_t>(std::max(in_.Read<std::int32_t>(), 0))); return;
      case vaSet:
        while (!in_.ReadShortString().empty()) {
        }
        return;
      case vaList:
        while (in_.Peek() != 0) SkipValue(level + 1);
        in_.Read<std::uint8_t>();
        return;
      case vaCollection:
        while (in_.Peek() != 0) {
          if (in_.Peek() != vaList) SkipValue(level + 1);  // the item's index
          if (in_.Read<std::uint8_t>() != vaList) throw EReadError("Invalid property value");
          while (in_.Peek() != 0) {
            in_.ReadShortString();
            SkipValue(level + 2);
          }
          in_.Read<std::uint8_t>();
        }
        in_.Read<std::uint8_t>();
        return;
      case 21:
        met_type_21_ = true;
        if (lazarus_) in_.ReadBytes(std::uint64_t{in_.ReadLength()} * 2);
        else in_.ReadBytes(8);
        return;
      case vaQWord:
      case vaLazarusDouble:
        if (!lazarus_) break;
        in_.ReadBytes(8);
        return;
      default:
        break;
    }
    throw EReadError("Invalid property value");
  }

  StreamCursor in_;
  bool lazarus_;
  bool met_type_21_ = false;
};

// The text being written, through a cursor into the string's own buffer:
// an append is a bounds check and a copy, and the string's size is set
// once, when the writing stops however it stops (a stream that raises
// leaves the text written before it, as the string did).
class TextOut {
 public:
  explicit TextOut(std::string& text) : text_(text) { Open(text.size()); }
  ~TextOut() { Close(); }
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  std::size_t size() const { return static_cast<std::size_t>(at_ - begin_); }

  template <std::size_t N>
  void operator+=(const char (&text)[N]) {
    Append(text, N - 1);
  }
  void operator+=(std::string_view text) { Append(text.data(), text.size()); }
  void operator+=(char c) {
    Room(1);
    *at_++ = c;
  }
  void append(std::string_view text) { Append(text.data(), text.size()); }
  void append(const char* text, std::size_t length) { Append(text, length); }
  // Sixteen at a time: an indent is short, and the room past it is the
  // text's own.
  void Spaces(std::size_t count) {
    static constexpr char kSpaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    Room(count + sizeof kSpaces);
    for (std::size_t i = 0; i < count; i += sizeof kSpaces) std::memcpy(at_ + i, kSpaces, sizeof kSpaces);
    at_ += count;
  }

  // Room for length bytes written at the place returned, then Advance.
  char* Claim(std::size_t length) {
    Room(length);
    return at_;
  }
  void Advance(char* end) { at_ = end; }

  std::string_view View() const { return {begin_, size()}; }
  void Clear() { at_ = begin_; }

 private:
  void Append(const char* text, std::size_t length) {
    Room(length);
    std::memcpy(at_, text, length);
    at_ += length;
  }
  void Room(std::size_t length) {
    if (static_cast<std::size_t>(end_ - at_) < length) Grow(length);
  }
  // The string's size cannot grow without its new bytes being set: the
  // room grows by half the text at a time, but never by more than 64 KB,
  // so that little is set ahead of the writing and a large text takes no
  // more memory than a string appended to would (its capacity doubles as
  // ever).
  [[gnu::noinline]] void Grow(std::size_t length) {
    const std::size_t used = size();
    text_.resize(text_.size() + std::max(length, std::clamp(used / 2, kFirstRoom, kMostRoom)));
    Point(used);
  }
  // A string reused for a smaller text is not set again all through.
  void Open(std::size_t used) {
    text_.resize(std::max(text_.size(), std::min(text_.capacity(), used + kFirstRoom)));
    Point(used);
  }
  void Point(std::size_t used) {
    begin_ = text_.data();
    at_ = begin_ + used;
    end_ = begin_ + text_.size();
  }
  void Close() { text_.resize(size()); }

  static constexpr std::size_t kFirstRoom = 4096;
  static constexpr std::size_t kMostRoom = 65536;
  std::string& text_;
  char* begin_ = nullptr;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

class BinaryToText {
 public:
  BinaryToText(std::span<const std::uint8_t> input, std::string& out, const TextWriter* writer,
               const FormTextOptions& options)
      : in_(input), out_(out), writer_(writer), options_(options) {
    // A text of more than this is no form: cap it so a crafted stream of
    // deeply indented tiny values cannot fill the memory or the disk.
    max_text_ = out_.size() + std::max<std::size_t>(std::size_t{64} << 20, input.size() * 16);
    const bool lazarus_form = IsLazarusForm(input);
    lazarus_text_ = options.text_style == TextStyle::Lazarus ||
                    (options.text_style == TextStyle::Auto && lazarus_form);
    // What type 21 means belongs to the stream, unless Lazarus is asked for.
    lazarus_values_ = lazarus_form || options.text_style == TextStyle::Lazarus;
    double_byte_ = options.code_page != 1252;
  }

  std::size_t Position() const { return in_.Position(); }

  void Convert() {
    const auto signature = in_.Remaining() >= 4 ? in_.ReadChars(4) : std::string_view();
    if (signature != std::string_view(kFormSignature, 4)) throw EReadError("Invalid stream format");
    Object(0);
  }

  // The one value whose type byte is at offset at, as a property at the
  // outermost level would show it.
  void ConvertValue(std::size_t at) {
    in_.ReadBytes(at);
    Value(0);
  }

 private:
  void Indent(int level) { out_.Spaces(static_cast<std::size_t>(level) * 2); }

  std::size_t TextSize() const { return handed_on_ + out_.size(); }

  void CheckSize() const {
    if (TextSize() > max_text_) throw EReadError("Form text too large");
  }

  void NewLine(int level) {
    CheckSize();
    out_ += "\r\n";
    Indent(level);
  }

  // Between lines, a full block goes to the writer.
  void EndLine() {
    out_ += "\r\n";
    CheckSize();
    if (writer_ && out_.size() >= kBlockSize) {
      (*writer_)(out_.View());
      handed_on_ += out_.size();
      out_.Clear();
    }
  }

  template <class Integer>
  void AppendNumber(Integer value) {
    constexpr std::size_t kDigits = 24;
    char* at = out_.Claim(kDigits);
    out_.Advance(std::to_chars(at, at + kDigits, value).ptr);
  }

  void AppendFloat(long double value, FloatStyle style) {
    float_text_.clear();
    AppendFloatText(float_text_, value, style);
    out_ += float_text_;
  }

  void Enter(int level) const {
    if (level > kMaxNesting) throw EReadError("Form nesting too deep");
  }

  void SkipListEnd() { in_.Read<std::uint8_t>(); }

  [[noreturn]] static void InvalidValue() { throw EReadError("Invalid property value"); }

  std::int64_t ReadInteger() {
    switch (in_.Read<std::uint8_t>()) {
      case vaInt8: return in_.Read<std::int8_t>();
      case vaInt16: return in_.Read<std::int16_t>();
      case vaInt32: return in_.Read<std::int32_t>();
      default: InvalidValue();
    }
  }

  static bool IsIntegerType(std::uint8_t type) { return type == vaInt8 || type == vaInt16 || type == vaInt32; }

  void Object(int level) {
    Enter(level);
    Header(level);
    while (in_.Peek() != 0) Property(level + 1);
    SkipListEnd();
    while (in_.Peek() != 0) Object(level + 1);
    SkipListEnd();
    Indent(level);
    out_ += "end";
    EndLine();
  }

  void Header(int level) {
    std::uint8_t flags = 0;
    std::int64_t position = 0;
    if ((in_.Peek() & 0xF0) == 0xF0) {
      flags = in_.Read<std::uint8_t>() & 0x0F;
      if (flags & ffChildPos) position = ReadInteger();
    }
    const std::string_view class_name = in_.ReadShortString();
    const std::string_view name = in_.ReadShortString();
    object_name_ = name.empty() ? class_name : name;
    Indent(level);
    if (flags & ffInherited) out_ += "inherited ";
    else if (flags & ffInline) out_ += "inline ";
    else out_ += "object ";
    if (!name.empty()) {
      out_ += name;
      out_ += ": ";
    }
    out_ += class_name;
    if (flags & ffChildPos) {
      out_ += " [";
      AppendNumber(position);
      out_ += ']';
    }
    EndLine();
  }

  void Property(int level) {
    property_name_ = in_.ReadShortString();
    Indent(level);
    out_ += property_name_;
    out_ += " = ";
    Value(level);
    EndLine();
  }

  void Value(int level) {
    Enter(level);
    const std::uint8_t type = in_.Peek();
    switch (type) {
      case vaNull: in_.Read<std::uint8_t>(); out_ += "Null"; return;
      case vaList: return List(level);
      case vaInt8:
      case vaInt16:
      case vaInt32: AppendNumber(ReadInteger()); return;
      case vaInt64: in_.Read<std::uint8_t>(); AppendNumber(in_.Read<std::int64_t>()); return;
      case vaExtended: {
        in_.Read<std::uint8_t>();
        const auto bytes = in_.ReadBytes(10);
        AppendFloat(DecodeExtended(std::span<const std::uint8_t, 10>(bytes.data(), 10)), options_.float_style);
        return;
      }
      case vaSingle: {
        in_.Read<std::uint8_t>();
        AppendFloat(in_.ReadSingle(), FloatStyle::Classic);
        out_ += 's';
        return;
      }
      case vaCurrency:
        in_.Read<std::uint8_t>();
        AppendFloat(static_cast<long double>(in_.Read<std::int64_t>()), FloatStyle::Classic);
        out_ += 'c';
        return;
      case vaDate:
        in_.Read<std::uint8_t>();
        AppendFloat(in_.ReadDouble(), FloatStyle::Classic);
        out_ += 'd';
        return;
      case vaString: in_.Read<std::uint8_t>(); return ByteString(in_.ReadShortString(), level);
      case vaLString: in_.Read<std::uint8_t>(); return ByteString(in_.ReadChars(in_.ReadLength()), level);
      case vaWString: in_.Read<std::uint8_t>(); return Utf16String(level);
      case vaUTF8String: {
        in_.Read<std::uint8_t>();
        const std::string_view utf8 = in_.ReadChars(in_.ReadLength());
        if (lazarus_text_) return LazarusString(utf8);
        units_ = Utf8ToUtf16(utf8);
        return WideString(units_, level);
      }
      case vaIdent: in_.Read<std::uint8_t>(); out_ += in_.ReadShortString(); return;
      case vaFalse: in_.Read<std::uint8_t>(); out_ += "False"; return;
      case vaTrue: in_.Read<std::uint8_t>(); out_ += "True"; return;
      case vaNil: in_.Read<std::uint8_t>(); out_ += "nil"; return;
      case vaBinary: return Binary(level);
      case vaSet: return Set();
      case vaCollection: return Collection(level);
      case 21:  // Delphi's Double, Lazarus's UTF-16 string
        in_.Read<std::uint8_t>();
        if (lazarus_values_) return Utf16String(level);
        AppendFloat(in_.ReadDouble(), options_.float_style);
        return;
      case vaQWord:
        if (!lazarus_values_) break;
        in_.Read<std::uint8_t>();
        AppendNumber(in_.Read<std::uint64_t>());
        return;
      case vaLazarusDouble:
        if (!lazarus_values_) break;
        in_.Read<std::uint8_t>();
        AppendFloat(in_.ReadDouble(), options_.float_style);
        return;
      default:
        break;
    }
    throw EReadError("Error reading " + std::string(object_name_) + "." + std::string(property_name_) + ": " +
                     std::to_string(type));
  }

  // The Lazarus IDE closes lists and binary data on a line of their own.
  void List(int level) {
    in_.Read<std::uint8_t>();
    out_ += '(';
    while (in_.Peek() != 0) {
      NewLine(level + 1);
      Value(level + 1);
    }
    SkipListEnd();
    if (lazarus_text_) NewLine(level);
    out_ += ')';
  }

  void Set() {
    in_.Read<std::uint8_t>();
    out_ += '[';
    for (bool first = true;; first = false) {
      const std::string_view member = in_.ReadShortString();
      if (member.empty()) break;
      if (!first) out_ += ", ";
      out_ += member;
    }
    out_ += ']';
  }

  void Collection(int level) {
    in_.Read<std::uint8_t>();
    out_ += '<';
    while (in_.Peek() != 0) {
      NewLine(level + 1);
      out_ += "item";
      if (IsIntegerType(in_.Peek())) {
        out_ += " [";
        AppendNumber(ReadInteger());
        out_ += ']';
      }
      EndLine();
      if (in_.Read<std::uint8_t>() != vaList) InvalidValue();
      Enter(level + 2);
      while (in_.Peek() != 0) Property(level + 2);
      SkipListEnd();
      Indent(level + 1);
      out_ += "end";
    }
    SkipListEnd();
    out_ += '>';
  }

  // The count is a signed 32-bit number; a negative one stores no bytes.
  // Each byte's two digits come from one table entry: no branch per byte.
  void Binary(int level) {
    static constexpr auto kDigitPairs = [] {
      constexpr char kHex[] = "0123456789ABCDEF";
      std::array<char, 512> table{};
      for (std::size_t b = 0; b < 256; ++b) {
        table[2 * b] = kHex[b >> 4];
        table[2 * b + 1] = kHex[b & 15];
      }
      return table;
    }();
    in_.Read<std::uint8_t>();
    out_ += '{';
    std::int64_t count = in_.Read<std::int32_t>();
    const bool multi_line = lazarus_text_ || count >= static_cast<std::int64_t>(kBytesPerLine);
    while (count > 0) {
      if (multi_line) NewLine(level + 1);
      const auto chunk = in_.ReadBytes(static_cast<std::uint64_t>(std::min<std::int64_t>(count, kBytesPerLine)));
      char* at = out_.Claim(2 * chunk.size());
      for (const std::uint8_t b : chunk) {
        std::memcpy(at, &kDigitPairs[2 * std::size_t{b}], 2);
        at += 2;
      }
      out_.Advance(at);
      count -= static_cast<std::int64_t>(chunk.size());
    }
    if (lazarus_text_) NewLine(level);
    out_ += '}';
  }

  // A count of UTF-16 units, then the units.
  void Utf16String(int level) {
    in_.ReadUtf16(in_.ReadLength(), units_);
    if (lazarus_text_) return LazarusString(Utf16ToUtf8(units_));
    WideString(units_, level);
  }

  void ByteString(std::string_view s, int level) {
    if (lazarus_text_) return LazarusString(s);
    QuotedString(s, level);
  }

  void WideString(std::u16string_view s, int level) {
    if (options_.ansi_strings) {
      if (const auto bytes = Utf16ToAnsi(options_.code_page, s)) return QuotedString(std::string_view(*bytes), level);
    }
    QuotedString(s, level);
  }

  // The Lazarus IDE's strings: one line whatever their length, quotes
  // doubled, bytes from 32 up raw (they are UTF-8), the rest #N.
  void LazarusString(std::string_view s) {
    if (s.empty()) {
      out_ += "''";
      return;
    }
    bool quoted = false;
    for (std::size_t i = 0; i < s.size();) {
      const auto byte = static_cast<unsigned char>(s[i]);
      if (byte >= ' ') {
        if (!quoted) out_ += '\'';
        quoted = true;
        if (byte == '\'') {
          out_ += "''";
          ++i;
        } else {
          const std::size_t end = PlainRunEnd(s, i + 1, s.size());
          out_.append(s.substr(i, end - i));
          i = end;
        }
      } else {
        ++i;
        if (quoted) out_ += '\'';
        quoted = false;
        out_ += '#';
        AppendNumber(static_cast<unsigned>(byte));
      }
    }
    if (quoted) out_ += '\'';
  }

  static std::uint32_t UnitValue(char c) { return static_cast<unsigned char>(c); }
  static std::uint32_t UnitValue(char16_t c) { return c; }

  // The end of the run of plain units of s from at, at most limit: from
  // the space up but the quote, and for wide units nothing above 127. A
  // word of eight bytes or four wide units a step, the first unit that
  // ends the run found from the word's bits (only bits above the first one
  // found can be false, carried from it).
  template <class Unit>
  static std::size_t PlainRunEnd(std::basic_string_view<Unit> s, std::size_t at, std::size_t limit) {
    constexpr bool wide = sizeof(Unit) > 1;
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::size_t step = 8 / sizeof(Unit);
      constexpr std::uint64_t ones = wide ? 0x0001000100010001 : 0x0101010101010101;
      constexpr std::uint64_t highs = ones << (8 * sizeof(Unit) - 1);
      for (; at + step <= limit; at += step) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + at, 8);
        const std::uint64_t quote = w ^ (ones * '\'');
        std::uint64_t stop = ((w - ones * ' ') & ~w) | ((quote - ones) & ~quote);
        if constexpr (wide) stop |= ((w & (ones * 0x7F80)) + ones * 0x7F80) | w;  // above 127
        stop &= highs;
        if (stop != 0) return at + static_cast<std::size_t>(std::countr_zero(stop)) / (8 * sizeof(Unit));
      }
    }
    for (; at < limit; ++at) {
      const std::uint32_t u = UnitValue(s[at]);
      if (u < ' ' || u == '\'' || (wide && u > 127)) break;
    }
    return at;
  }

  // Quoted runs of printable units and #N pieces for the rest, at most 64
  // units of the string a line, with " +" between lines. Byte strings write
  // bytes above 127 raw; wide strings write units above 127 as #N. A run
  // that fills its line ends one byte early when the next line would start
  // on the trail byte of a double-byte character, found by scanning the
  // string's characters from its start.
  template <class Unit>
  void QuotedString(std::basic_string_view<Unit> s, int level) {
    constexpr bool wide = sizeof(Unit) > 1;
    if (s.empty()) {
      out_ += "''";
      return;
    }
    const std::size_t length = s.size();
    // Units that join a quoted run: from the space up, but the quote, and
    // in wide strings nothing above 127.
    static constexpr auto kRunByte = [] {
      std::array<bool, 256> table{};
      for (unsigned c = ' '; c < 256; ++c) table[c] = c != '\'' && (!wide || c <= 127);
      return table;
    }();
    auto printable = [&](std::size_t at) {
      const std::uint32_t u = UnitValue(s[at]);
      return u < 256 && kRunByte[u];
    };
    std::size_t character = 0;  // the start of the character the scan stands at
    auto is_trail = [&](std::size_t at) {
      while (character < at)
        character += IsLeadByte(options_.code_page, static_cast<std::uint8_t>(s[character])) && character + 1 < length ? 2 : 1;
      return character != at;
    };
    if (length > kLineLength) NewLine(level + 1);
    std::size_t i = 0, line_start = 0;
    while (i < length) {
      bool line_break = false;
      if (printable(i)) {
        const std::size_t run = i;
        const std::size_t limit = std::min(length, line_start + kLineLength);
        i = PlainRunEnd(s, i + 1, limit);
        if (i - line_start >= kLineLength) {
          line_break = true;
          if (!wide && double_byte_ && i < length && is_trail(i)) --i;
        }
        out_ += '\'';
        if constexpr (wide) {
          char narrow[kLineLength];  // a run is at most a line
          for (std::size_t k = run; k < i; ++k) narrow[k - run] = static_cast<char>(s[k]);
          out_.append(narrow, i - run);
        } else {
          out_.append(s.substr(run, i - run));
        }
        out_ += '\'';
      } else {
        out_ += '#';
        AppendNumber(UnitValue(s[i]));
        ++i;
        if (i - line_start >= kLineLength) line_break = true;
      }
      if (line_break && i < length) {
        out_ += " +";
        NewLine(level + 1);
        line_start = i;
      }
    }
  }

  StreamCursor in_;
  TextOut out_;
  const TextWriter* writer_;
  const FormTextOptions& options_;
  std::size_t max_text_ = 0;
  std::size_t handed_on_ = 0;
  bool lazarus_text_ = false;
  bool lazarus_values_ = false;
  bool double_byte_ = false;
  std::string_view object_name_;
  std::string_view property_name_;
  std::u16string units_;  // reused by every wide string
  std::string float_text_;  // and every float
};

}  // namespace

bool IsLazarusForm(std::span<const std::uint8_t> stream) {
  bool met_type_21 = true;
  try {
    RootPropertyWalker walker(stream, true);
    if (walker.HasLclVersion()) return true;
    met_type_21 = walker.met_type_21();
  } catch (const Exception&) {
  }
  // Only a type 21 value can read differently as Delphi's Double.
  if (!met_type_21) return false;
  try {
    return RootPropertyWalker(stream, false).HasLclVersion();
  } catch (const Exception&) {
    return false;
  }
}

void ObjectBinaryToText(std::span<const std::uint8_t> input, std::string& out, const FormTextOptions& options) {
  BinaryToText(input, out, nullptr, options).Convert();
}

FormStreamExtent MeasureFormStream(std::span<const std::uint8_t> stream) {
  std::string text;
  const FormTextOptions options;  // the reader keeps a reference to them
  BinaryToText reader(stream, text, nullptr, options);
  try {
    reader.Convert();
  } catch (const EReadPastEnd&) {
    return {FormStreamEnd::RunsOut, 0};
  } catch (const Exception&) {
    return {FormStreamEnd::Malformed, 0};
  }
  return {FormStreamEnd::Complete, reader.Position()};
}

void ObjectBinaryToText(std::span<const std::uint8_t> input, const TextWriter& write, const FormTextOptions& options) {
  std::string block;
  try {
    BinaryToText(input, block, &write, options).Convert();
  } catch (...) {
    if (!block.empty()) write(block);
    throw;
  }
  if (!block.empty()) write(block);
}

std::string FormValueText(std::span<const std::uint8_t> stream, std::size_t at, const FormTextOptions& options) {
  std::string out;
  BinaryToText(stream, out, nullptr, options).ConvertValue(at);
  return out;
}

std::size_t ResourceHeaderLength(std::span<const std::uint8_t> input) {
  if (input.size() < 3 || input[0] != 0xFF || input[1] != 0x0A || input[2] != 0x00)
    throw EInvalidImage("Invalid stream format");
  StreamCursor cursor(input);
  cursor.ReadBytes(3);
  if (cursor.Peek() == 0xFF) {
    cursor.ReadBytes(3);  // a numbered name: FF and a 16-bit number
  } else {
    while (cursor.Read<std::uint8_t>() != 0) {
    }
  }
  cursor.ReadBytes(6);  // memory flags and data size
  return cursor.Position();
}

void ObjectResourceToText(std::span<const std::uint8_t> input, std::string& out, const FormTextOptions& options) {
  ObjectBinaryToText(input.subspan(ResourceHeaderLength(input)), out, options);
}

void ObjectResourceToText(TMemoryStream& input, TMemoryStream& output, const FormTextOptions& options) {
  std::string text;
  const auto bytes = input.Bytes();
  const std::size_t from = std::min(input.Position(), bytes.size());
  try {
    ObjectResourceToText(bytes.subspan(from), text, options);
  } catch (...) {
    output.Write(text);
    throw;
  }
  output.Write(text);
}

}  // namespace formdig
