#include "form/form_to_text.h"

#include <array>
#include <cstring>
#include <vector>

#include "form/form_value_type.h"
#include "form/stream_cursor.h"
#include "platform/unicode.h"

namespace formdig {

namespace {

constexpr std::size_t kLineLength = 64;    // string bytes or units on one line
constexpr std::size_t kBytesPerLine = 32;  // binary bytes on one line
// Real forms nest a few dozen levels at most; the limit keeps a hostile stream
// from exhausting the stack, and with it every line's indent stays short.
constexpr int kMaxNesting = 200;

class BinaryToText {
 public:
  BinaryToText(std::span<const std::uint8_t> input, std::string& out, const FormTextOptions& options)
      : in_(input), out_(out), options_(options) {
    // A text of more than this is no form: cap it so a crafted stream of
    // deeply indented tiny values cannot fill the memory.
    max_text_ = out_.size() + std::max<std::size_t>(std::size_t{64} << 20, input.size() * 16);
  }

  void Convert() {
    const auto signature = in_.Remaining() >= 4 ? in_.ReadChars(4) : std::string_view();
    if (signature != std::string_view(kFormSignature, 4)) throw EReadError("Invalid stream format");
    Object(0);
  }

 private:
  void Indent(int level) { out_.append(static_cast<std::size_t>(level) * 2, ' '); }

  void NewLine(int level) {
    if (out_.size() > max_text_) throw EReadError("Form text too large");
    out_ += "\r\n";
    Indent(level);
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
    out_ += "end\r\n";
    if (out_.size() > max_text_) throw EReadError("Form text too large");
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
    if (flags & ffChildPos) out_ += " [" + std::to_string(position) + "]";
    out_ += "\r\n";
  }

  void Property(int level) {
    property_name_ = in_.ReadShortString();
    Indent(level);
    out_ += property_name_;
    out_ += " = ";
    Value(level);
    out_ += "\r\n";
  }

  void Value(int level) {
    Enter(level);
    const std::uint8_t type = in_.Peek();
    switch (type) {
      case vaNull: in_.Read<std::uint8_t>(); out_ += "Null"; return;
      case vaList: return List(level);
      case vaInt8:
      case vaInt16:
      case vaInt32: out_ += std::to_string(ReadInteger()); return;
      case vaInt64: in_.Read<std::uint8_t>(); out_ += std::to_string(in_.Read<std::int64_t>()); return;
      case vaExtended: {
        in_.Read<std::uint8_t>();
        const auto bytes = in_.ReadBytes(10);
        out_ += FloatText(DecodeExtended(std::span<const std::uint8_t, 10>(bytes.data(), 10)), options_.float_style);
        return;
      }
      case vaDouble: in_.Read<std::uint8_t>(); out_ += FloatText(ReadDouble(), options_.float_style); return;
      case vaSingle: {
        in_.Read<std::uint8_t>();
        const auto bits = in_.Read<std::uint32_t>();
        float single;
        std::memcpy(&single, &bits, sizeof single);
        out_ += ClassicFloatText(single) + "s";
        return;
      }
      case vaCurrency: in_.Read<std::uint8_t>(); out_ += ClassicFloatText(static_cast<long double>(in_.Read<std::int64_t>())) + "c"; return;
      case vaDate: in_.Read<std::uint8_t>(); out_ += ClassicFloatText(ReadDouble()) + "d"; return;
      case vaString: in_.Read<std::uint8_t>(); return ByteString(in_.ReadShortString(), level);
      case vaLString: in_.Read<std::uint8_t>(); return ByteString(in_.ReadChars(ReadLength()), level);
      case vaWString: {
        in_.Read<std::uint8_t>();
        const auto bytes = in_.ReadBytes(std::uint64_t{ReadLength()} * 2);
        std::u16string units(bytes.size() / 2, u'\0');
        for (std::size_t i = 0; i < units.size(); ++i)
          units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return WideString(units, level);
      }
      case vaUTF8String: in_.Read<std::uint8_t>(); return WideString(Utf8ToUtf16(in_.ReadChars(ReadLength())), level);
      case vaIdent: in_.Read<std::uint8_t>(); out_ += in_.ReadShortString(); return;
      case vaFalse: in_.Read<std::uint8_t>(); out_ += "False"; return;
      case vaTrue: in_.Read<std::uint8_t>(); out_ += "True"; return;
      case vaNil: in_.Read<std::uint8_t>(); out_ += "nil"; return;
      case vaBinary: return Binary(level);
      case vaSet: return Set();
      case vaCollection: return Collection(level);
      default:
        throw EReadError("Error reading " + std::string(object_name_) + "." + std::string(property_name_) + ": " +
                         std::to_string(type));
    }
  }

  // Lengths are signed 32-bit counts; a negative one is a broken stream.
  std::uint32_t ReadLength() {
    const auto length = in_.Read<std::int32_t>();
    if (length < 0) throw EReadError("Stream read error");
    return static_cast<std::uint32_t>(length);
  }

  double ReadDouble() {
    const auto bits = in_.Read<std::uint64_t>();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  void List(int level) {
    in_.Read<std::uint8_t>();
    out_ += '(';
    while (in_.Peek() != 0) {
      NewLine(level + 1);
      Value(level + 1);
    }
    SkipListEnd();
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
      if (IsIntegerType(in_.Peek())) out_ += " [" + std::to_string(ReadInteger()) + "]";
      out_ += "\r\n";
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
  void Binary(int level) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    in_.Read<std::uint8_t>();
    out_ += '{';
    std::int64_t count = in_.Read<std::int32_t>();
    const bool multi_line = count >= static_cast<std::int64_t>(kBytesPerLine);
    while (count > 0) {
      if (multi_line) NewLine(level + 1);
      const auto chunk = in_.ReadBytes(std::min<std::int64_t>(count, kBytesPerLine));
      for (std::uint8_t b : chunk) {
        out_ += kHex[b >> 4];
        out_ += kHex[b & 15];
      }
      count -= static_cast<std::int64_t>(chunk.size());
    }
    out_ += '}';
  }

  // Which bytes are trail bytes of a double-byte character, scanning from the
  // string's start as the code page's rules say.
  std::vector<bool> TrailBytes(std::string_view s) const {
    std::vector<bool> trail(s.size() + 1, false);
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (IsLeadByte(options_.code_page, static_cast<std::uint8_t>(s[i])) && i + 1 < s.size()) {
        trail[i + 1] = true;
        ++i;
      }
    }
    return trail;
  }

  static std::uint32_t UnitValue(char c) { return static_cast<unsigned char>(c); }
  static std::uint32_t UnitValue(char16_t c) { return c; }

  void ByteString(std::string_view s, int level) {
    QuotedString(s, level, options_.code_page == 1252 ? std::vector<bool>() : TrailBytes(s));
  }
  void WideString(std::u16string_view s, int level) { QuotedString(s, level, {}); }

  // Quoted runs of printable units and #N pieces for the rest, at most 64
  // units of the string a line, with " +" between lines. Byte strings write
  // bytes above 127 raw; wide strings write units above 127 as #N. A run
  // that fills its line ends one byte early when the next line would start
  // on the trail byte of a double-byte character.
  template <class Unit>
  void QuotedString(std::basic_string_view<Unit> s, int level, const std::vector<bool>& trail) {
    constexpr bool wide = sizeof(Unit) > 1;
    if (s.empty()) {
      out_ += "''";
      return;
    }
    const std::size_t length = s.size();
    auto printable = [&](std::size_t at) {
      const std::uint32_t u = UnitValue(s[at]);
      return u >= ' ' && u != '\'' && (!wide || u <= 127);
    };
    if (length > kLineLength) NewLine(level + 1);
    std::size_t i = 0, line_start = 0;
    while (i < length) {
      bool line_break = false;
      if (printable(i)) {
        const std::size_t run = i;
        do {
          ++i;
        } while (i < length && printable(i) && i - line_start < kLineLength);
        if (i - line_start >= kLineLength) {
          line_break = true;
          if (!trail.empty() && i < length && trail[i]) --i;
        }
        out_ += '\'';
        if constexpr (wide) {
          for (std::size_t k = run; k < i; ++k) out_ += static_cast<char>(s[k]);
        } else {
          out_.append(s.substr(run, i - run));
        }
        out_ += '\'';
      } else {
        out_ += '#';
        out_ += std::to_string(UnitValue(s[i]));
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
  std::string& out_;
  const FormTextOptions& options_;
  std::size_t max_text_ = 0;
  std::string_view object_name_;
  std::string_view property_name_;
};

}  // namespace

void ObjectBinaryToText(std::span<const std::uint8_t> input, std::string& out, const FormTextOptions& options) {
  BinaryToText(input, out, options).Convert();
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
