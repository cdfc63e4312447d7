#include "form/text_to_form.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/ascii.h"
#include "platform/exceptions.h"
#include "form/float_text.h"
#include "form/form_value_type.h"

namespace formdig {

namespace {

constexpr int kMaxNesting = 200;

enum class Token { End, Symbol, Identifier, String, Integer, Float };


bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

// Splits the text into tokens, remembering where each began.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) { Next(); }

  Token token() const { return token_; }
  const std::string& text() const { return spelling_; }
  char symbol() const { return token_ == Token::Symbol ? spelling_[0] : '\0'; }
  bool IsSymbol(char c) const { return token_ == Token::Symbol && spelling_[0] == c; }
  bool IsWord(std::string_view word) const { return token_ == Token::Identifier && SameTextAscii(spelling_, word); }

  // String tokens: the units, and whether a #N above 127 made them wide.
  const std::u16string& units() const { return units_; }
  bool wide() const { return wide_; }
  std::int64_t integer() const { return integer_; }
  long double number() const { return number_; }
  char float_suffix() const { return suffix_; }

  [[noreturn]] void Fail(const std::string& what) const { FailAt(line_, column_, what); }
  [[noreturn]] void FailAt(int line, int column, const std::string& what) const {
    throw EParserError("Line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what);
  }
  [[noreturn]] void Expected(const std::string& what) const {
    Fail(what + " expected, found " + Describe());
  }

  void Next() {
    SkipBlanks();
    line_ = line_here_;
    column_ = static_cast<int>(pos_ - line_start_) + 1;
    spelling_.clear();
    if (pos_ >= text_.size()) {
      token_ = Token::End;
      return;
    }
    const char c = text_[pos_];
    if (IsIdentStart(c)) return Identifier();
    if (c == '\'' || c == '#') return String();
    if (IsDigit(c) || c == '$' || (c == '-' && pos_ + 1 < text_.size() &&
                                   (IsDigit(text_[pos_ + 1]) || text_[pos_ + 1] == '$' || IsIdentStart(text_[pos_ + 1]))))
      return Number();
    token_ = Token::Symbol;
    spelling_ = c;
    ++pos_;
  }

  // Hex digits up to '}', blanks and line breaks allowed between them.
  std::string BinaryUntilBrace() {
    std::string bytes;
    int pending = -1;
    int pending_line = 0, pending_column = 0;
    while (true) {
      SkipBlanks();
      if (pos_ >= text_.size()) Fail("'}' expected, found end of text");
      const char c = text_[pos_];
      if (c == '}') break;
      int digit;
      if (IsDigit(c)) digit = c - '0';
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else FailAt(line_here_, Column(), std::string("hexadecimal digit expected, found '") + c + "'");
      if (pending < 0) {
        pending = digit;
        pending_line = line_here_;
        pending_column = Column();
      } else {
        bytes += static_cast<char>(pending * 16 + digit);
        pending = -1;
      }
      ++pos_;
    }
    if (pending >= 0) FailAt(pending_line, pending_column, "odd number of hexadecimal digits");
    ++pos_;
    return bytes;
  }

 private:
  int Column() const { return static_cast<int>(pos_ - line_start_) + 1; }

  std::string Describe() const {
    switch (token_) {
      case Token::End: return "end of text";
      case Token::String: return "a string";
      default: return "'" + spelling_ + "'";
    }
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ') {
      const char c = text_[pos_++];
      if (c == '\n' || (c == '\r' && (pos_ >= text_.size() || text_[pos_] != '\n'))) {
        ++line_here_;
        line_start_ = pos_;
      }
    }
  }

  void Identifier() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
    spelling_ = text_.substr(start, pos_ - start);
    token_ = Token::Identifier;
    // INF and NAN, with a float kind's suffix or none, are numbers.
    std::string_view word = spelling_;
    char suffix = '\0';
    if (word.size() == 4 && (SameTextAscii(word.substr(0, 3), "inf") || SameTextAscii(word.substr(0, 3), "nan")) &&
        std::strchr("scdSCD", word[3])) {
      suffix = LowerAscii(word[3]);
      word = word.substr(0, 3);
    }
    if (SameTextAscii(word, "inf") || SameTextAscii(word, "nan")) {
      token_ = Token::Float;
      number_ = SameTextAscii(word, "inf") ? HUGE_VALL : NAN;
      suffix_ = suffix;
    }
  }

  void String() {
    units_.clear();
    wide_ = false;
    token_ = Token::String;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\'') {
        ++pos_;
        while (true) {
          if (pos_ >= text_.size() || text_[pos_] == '\r' || text_[pos_] == '\n')
            FailAt(line_here_, Column(), "unterminated string");
          if (text_[pos_] == '\'') {
            if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {  // '' stands for one quote
              units_ += u'\'';
              pos_ += 2;
              continue;
            }
            ++pos_;
            break;
          }
          units_ += static_cast<char16_t>(static_cast<unsigned char>(text_[pos_++]));
        }
      } else if (c == '#') {
        const int column = Column();
        ++pos_;
        std::uint32_t value = 0;
        std::size_t digits = 0;
        const bool hex = pos_ < text_.size() && text_[pos_] == '$';
        if (hex) ++pos_;
        while (pos_ < text_.size()) {
          const char d = text_[pos_];
          int v;
          if (IsDigit(d)) v = d - '0';
          else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
          else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
          else break;
          value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
          if (value > 0xFFFF) FailAt(line_here_, column, "character code above 65535");
          ++digits;
          ++pos_;
        }
        if (digits == 0) FailAt(line_here_, column, "character code expected after '#'");
        if (value > 127) wide_ = true;
        units_ += static_cast<char16_t>(value);
      } else {
        break;
      }
    }
  }

  void Number() {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ < text_.size() && IsIdentStart(text_[pos_])) {  // -INF
      Identifier();
      if (token_ != Token::Float || !std::isinf(number_)) Fail("number expected");
      number_ = -number_;
      spelling_ = "-" + spelling_;
      return;
    }
    if (text_[pos_] == '$') {
      ++pos_;
      const std::size_t digits = pos_;
      while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      std::uint64_t value = 0;
      const auto r = std::from_chars(text_.data() + digits, text_.data() + pos_, value, 16);
      if (digits == pos_ || r.ec != std::errc()) Fail("hexadecimal number expected");
      integer_ = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
      token_ = Token::Integer;
      spelling_ = text_.substr(start, pos_ - start);
      return;
    }
    bool is_float = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (IsDigit(c)) {
        ++pos_;
      } else if (c == '.' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1])) {
        is_float = true;
        ++pos_;
      } else if ((c == 'e' || c == 'E') && pos_ + 1 < text_.size() &&
                 (IsDigit(text_[pos_ + 1]) ||
                  ((text_[pos_ + 1] == '-' || text_[pos_ + 1] == '+') && pos_ + 2 < text_.size() && IsDigit(text_[pos_ + 2])))) {
        is_float = true;
        pos_ += 2;
      } else {
        break;
      }
    }
    spelling_ = text_.substr(start, pos_ - start);
    suffix_ = '\0';
    if (pos_ < text_.size() && std::strchr("scdSCD", text_[pos_]) && text_[pos_] != '\0' &&
        (pos_ + 1 >= text_.size() || !IsIdentChar(text_[pos_ + 1]))) {
      suffix_ = LowerAscii(text_[pos_++]);
      is_float = true;
    }
    const char* first = spelling_.data();
    const char* last = first + spelling_.size();
    if (!is_float) {
      const auto r = std::from_chars(first, last, integer_);
      if (r.ec == std::errc()) {
        token_ = Token::Integer;
        return;
      }
    }
    long double value = 0;
    const auto r = std::from_chars(first, last, value);
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) Fail("number expected");
    number_ = value;
    token_ = Token::Float;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_start_ = 0;
  int line_here_ = 1;
  int line_ = 1, column_ = 1;
  Token token_ = Token::End;
  std::string spelling_;
  std::u16string units_;
  bool wide_ = false;
  std::int64_t integer_ = 0;
  long double number_ = 0;
  char suffix_ = '\0';
};

class TextToBinary {
 public:
  explicit TextToBinary(std::string_view text) : lex_(text) {}

  std::string Convert() {
    out_ = "TPF0";
    Object(0);
    if (lex_.token() != Token::End) lex_.Expected("end of text");
    return std::move(out_);
  }

  const std::string& root_class() const { return root_class_; }

 private:
  void Byte(std::uint8_t b) { out_ += static_cast<char>(b); }
  void Le(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void ShortString(const std::string& s) {
    if (s.size() > 255) lex_.Fail("name longer than 255 bytes");
    Byte(static_cast<std::uint8_t>(s.size()));
    out_ += s;
  }

  void Integer(std::int64_t v) {
    if (v >= -128 && v <= 127) {
      Byte(vaInt8);
      Le(static_cast<std::uint64_t>(v), 1);
    } else if (v >= -32768 && v <= 32767) {
      Byte(vaInt16);
      Le(static_cast<std::uint64_t>(v), 2);
    } else if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
      Byte(vaInt32);
      Le(static_cast<std::uint64_t>(v), 4);
    } else {
      Byte(vaInt64);
      Le(static_cast<std::uint64_t>(v), 8);
    }
  }

  std::string Identifier(const char* what) {
    if (lex_.token() != Token::Identifier) lex_.Expected(what);
    std::string name = lex_.text();
    lex_.Next();
    return name;
  }

  void Expect(char symbol) {
    if (!lex_.IsSymbol(symbol)) lex_.Expected(std::string("'") + symbol + "'");
    lex_.Next();
  }

  void Enter(int level) const {
    if (level > kMaxNesting) lex_.Fail("nesting too deep");
  }

  void Object(int level) {
    Enter(level);
    std::uint8_t flags = 0;
    if (lex_.IsWord("inherited")) flags = ffInherited;
    else if (lex_.IsWord("inline")) flags = ffInline;
    else if (!lex_.IsWord("object")) lex_.Expected("'object', 'inherited' or 'inline'");
    lex_.Next();
    std::string name, class_name = Identifier("name or class name");
    if (lex_.IsSymbol(':')) {
      lex_.Next();
      name = std::move(class_name);
      class_name = Identifier("class name");
    }
    if (level == 0) root_class_ = class_name;
    std::int64_t position = 0;
    if (lex_.IsSymbol('[')) {
      lex_.Next();
      if (lex_.token() != Token::Integer) lex_.Expected("child position");
      position = lex_.integer();
      lex_.Next();
      Expect(']');
      flags |= ffChildPos;
    }
    if (flags) Byte(0xF0 | flags);
    if (flags & ffChildPos) Integer(position);
    ShortString(class_name);
    ShortString(name);
    while (!IsObjectStart() && !lex_.IsWord("end")) Property(level + 1);
    Byte(0);
    while (!lex_.IsWord("end")) {
      if (!IsObjectStart()) lex_.Expected("'end'");
      Object(level + 1);
    }
    lex_.Next();
    Byte(0);
  }

  bool IsObjectStart() const { return lex_.IsWord("object") || lex_.IsWord("inherited") || lex_.IsWord("inline"); }

  void Property(int level) {
    if (lex_.token() != Token::Identifier) lex_.Expected("property name or 'end'");
    std::string name = Identifier("property name");
    while (lex_.IsSymbol('.')) {
      lex_.Next();
      name += "." + Identifier("property name");
    }
    ShortString(name);
    Expect('=');
    Value(level);
  }

  void Value(int level) {
    Enter(level);
    switch (lex_.token()) {
      case Token::Integer:
        Integer(lex_.integer());
        lex_.Next();
        return;
      case Token::Float:
        Float();
        lex_.Next();
        return;
      case Token::String:
        return String();
      case Token::Identifier: {
        const std::string& word = lex_.text();
        if (SameTextAscii(word, "False")) Byte(vaFalse);
        else if (SameTextAscii(word, "True")) Byte(vaTrue);
        else if (SameTextAscii(word, "nil")) Byte(vaNil);
        else if (SameTextAscii(word, "Null")) Byte(vaNull);
        else {
          Byte(vaIdent);
          ShortString(word);
        }
        lex_.Next();
        return;
      }
      case Token::Symbol:
        break;
      case Token::End:
        lex_.Expected("value");
    }
    switch (lex_.symbol()) {
      case '[': return Set();
      case '(': return List(level);
      case '<': return Collection(level);
      case '{': return Binary();
      default: lex_.Expected("value");
    }
  }

  // A float or double as its little-endian bytes.
  template <class Float>
  void FloatBits(Float value) {
    std::conditional_t<sizeof(Float) == 4, std::uint32_t, std::uint64_t> bits;
    std::memcpy(&bits, &value, sizeof bits);
    Le(bits, sizeof bits);
  }

  void Float() {
    const long double v = lex_.number();
    switch (lex_.float_suffix()) {
      case 's':
        Byte(vaSingle);
        FloatBits(static_cast<float>(v));
        return;
      case 'c': {
        // The text holds the stored count of ten-thousandths.
        if (!(std::fabs(v) < 9.2e18L)) lex_.Fail("currency value out of range");
        Byte(vaCurrency);
        Le(static_cast<std::uint64_t>(std::llround(v)), 8);
        return;
      }
      case 'd':
        Byte(vaDate);
        FloatBits(static_cast<double>(v));
        return;
      default: {
        Byte(vaExtended);
        std::uint8_t bytes[10];
        EncodeExtended(v, bytes);
        out_.append(reinterpret_cast<const char*>(bytes), 10);
      }
    }
  }

  // Pieces joined by '+'; wide when any #N was above 127.
  void String() {
    std::u16string units = lex_.units();
    bool wide = lex_.wide();
    lex_.Next();
    while (lex_.IsSymbol('+')) {
      lex_.Next();
      if (lex_.token() != Token::String) lex_.Expected("string");
      units += lex_.units();
      wide = wide || lex_.wide();
      lex_.Next();
    }
    if (wide) {
      Byte(vaWString);
      Le(units.size(), 4);
      for (char16_t u : units) Le(u, 2);
      return;
    }
    std::string bytes(units.size(), '\0');
    for (std::size_t i = 0; i < units.size(); ++i) bytes[i] = static_cast<char>(units[i]);
    if (bytes.size() <= 255) {
      Byte(vaString);
      Byte(static_cast<std::uint8_t>(bytes.size()));
    } else {
      Byte(vaLString);
      Le(bytes.size(), 4);
    }
    out_ += bytes;
  }

  void Set() {
    lex_.Next();
    Byte(vaSet);
    if (!lex_.IsSymbol(']')) {
      while (true) {
        ShortString(Identifier("set member"));
        if (lex_.IsSymbol(']')) break;
        Expect(',');
      }
    }
    lex_.Next();
    Byte(0);
  }

  void List(int level) {
    lex_.Next();
    Byte(vaList);
    while (!lex_.IsSymbol(')')) Value(level + 1);
    lex_.Next();
    Byte(0);
  }

  void Collection(int level) {
    lex_.Next();
    Byte(vaCollection);
    while (!lex_.IsSymbol('>')) {
      if (!lex_.IsWord("item")) lex_.Expected("'item' or '>'");
      lex_.Next();
      if (lex_.IsSymbol('[')) {
        lex_.Next();
        if (lex_.token() != Token::Integer) lex_.Expected("item index");
        Integer(lex_.integer());
        lex_.Next();
        Expect(']');
      }
      Byte(vaList);
      while (!lex_.IsWord("end")) Property(level + 2);
      lex_.Next();
      Byte(0);
    }
    lex_.Next();
    Byte(0);
  }

  void Binary() {
    const std::string bytes = lex_.BinaryUntilBrace();
    Byte(vaBinary);
    Le(bytes.size(), 4);
    out_ += bytes;
    lex_.Next();
  }

  Lexer lex_;
  std::string out_;
  std::string root_class_;
};

}  // namespace

std::string ObjectTextToBinary(std::string_view text) { return TextToBinary(text).Convert(); }

std::string ObjectTextToResource(std::string_view text) {
  TextToBinary converter(text);
  const std::string stream = converter.Convert();
  const std::string name = UpperAscii(converter.root_class());
  std::string out("\xFF\x0A\x00", 3);
  out += name;
  out += '\0';
  out += "\x30\x10";
  for (int i = 0; i < 4; ++i) out += static_cast<char>((stream.size() >> (8 * i)) & 0xFF);
  return out + stream;
}

}  // namespace formdig
