#include "form/text_to_form.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/ansi_code_page.h"
#include "platform/ascii.h"
#include "platform/unicode.h"
#include "platform/exceptions.h"
#include "form/float_reading.h"
#include "form/float_text.h"
#include "form/form_value_type.h"

namespace formdig {

namespace {

// The same limit as in form_to_text.cpp, where the converter counts levels the same way, so
// nesting accepted here is accepted there too. It also bounds the recursion of Object and Value.
constexpr int kMaxNesting = 200;

// A Symbol is one character that begins no other token. INF and NAN count as Float, and so does a
// plain number with a kind suffix, such as 12c.
enum class Token { End, Symbol, Identifier, String, Integer, Float };


// Bytes from 128 up belong to identifiers too: later Delphis and Lazarus
// take letters of any script in component names, and write them byte for
// byte as the text does.
bool IsIdentStart(char c) {
  // The cast matters where char is signed: a byte such as 0xE9 would otherwise be negative and
  // fail the comparison.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

// Splits the text into tokens, remembering where each began.
class Lexer {
 public:
  static constexpr char kRaw = 'r';
  static constexpr char kCode = 'n';

  // Loads the first token at once, so a bad first token already raises here.
  explicit Lexer(std::string_view text) : text_(text) { Next(); }

  Token token() const { return token_; }
  const std::string& text() const { return spelling_; }
  // '\0' means that the token is no symbol. No real symbol has that value, because SkipBlanks
  // skips every byte up to the space.
  char symbol() const { return token_ == Token::Symbol ? spelling_[0] : '\0'; }
  bool IsSymbol(char c) const { return token_ == Token::Symbol && spelling_[0] == c; }
  // Keywords match whatever their ASCII case, so "OBJECT" and "object" are the same word.
  bool IsWord(std::string_view word) const { return token_ == Token::Identifier && SameTextAscii(spelling_, word); }

  // String tokens: one unit per byte of a quoted run or per #N piece, and
  // beside each whether it was a raw byte (kRaw) or a #N code (kCode).
  const std::u16string& units() const { return units_; }
  const std::string& origins() const { return origins_; }
  // Integer tokens: the magnitude, its sign, and whether it passed 64 bits.
  std::uint64_t magnitude() const { return magnitude_; }
  bool negative() const { return negative_; }
  bool too_large() const { return too_large_; }
  // Float tokens: the text without its suffix, and the suffix.
  const std::string& float_text() const { return spelling_; }
  // True for INF, NAN and -INF. Then number() holds the value; for other floats the caller must
  // parse float_text() itself.
  bool special_float() const { return special_; }
  long double number() const { return number_; }
  char float_suffix() const { return suffix_; }

  // Reports the start of the current token, so a check on a token has to come before the Next that
  // leaves it.
  [[noreturn]] void Fail(const std::string& what) const { FailAt(line_, column_, what); }
  [[noreturn]] void FailAt(int line, int column, const std::string& what) const {
    throw EParserError("Line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what);
  }
  [[noreturn]] void Expected(const std::string& what) const {
    Fail(what + " expected, found " + Describe());
  }

  // Replaces the current token. line_ and column_ keep its start while pos_ and line_here_ run on
  // to its end. The references from text(), units() and origins() see their content change here,
  // so callers copy what they need first.
  void Next() {
    SkipBlanks();
    line_ = line_here_;
    column_ = static_cast<int>(pos_ - line_start_) + 1;
    spelling_.clear();
    // pos_ stays at the end, so further calls keep giving End.
    if (pos_ >= text_.size()) {
      token_ = Token::End;
      return;
    }
    const char c = text_[pos_];
    if (IsIdentStart(c)) return Identifier();
    if (c == '\'' || c == '#') return String();
    // A minus sign belongs to the number when a digit, '$' or a letter follows, as in -5, -$1F and
    // -INF. Otherwise it becomes a symbol of its own.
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
    // The high half of a byte whose low half has not come yet, or -1. For "4A" it holds 4, then 4
    // * 16 + 10 = 74 is stored. Its position is kept so that an odd digit at the end is reported
    // where it stands.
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
    // Steps over the brace but loads no token; the caller does that with Next.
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
      // A CR directly before an LF is passed over and the LF counts the line, so CR LF is one
      // break. A lone CR or a lone LF is one as well.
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
  }

 public:
  // Where a value stands, INF and NAN as the IDE writes them (upper-case,
  // with a float kind's suffix or none) are numbers: the identifier becomes
  // a float. Anywhere else, and in any other spelling (a component named
  // Nan), they stay identifiers.
  bool TakeSpecialFloat() {
    if (token_ != Token::Identifier) return false;
    std::string_view word = spelling_;
    char suffix = '\0';
    if (word.size() == 4 && std::strchr("scdSCD", word[3])) {
      suffix = LowerAscii(word[3]);
      word = word.substr(0, 3);
    }
    if (word != "INF" && word != "NAN") return false;
    token_ = Token::Float;
    number_ = word == "INF" ? HUGE_VALL : NAN;
    special_ = true;
    suffix_ = suffix;
    return true;
  }

 private:

  // Takes runs and #N pieces that touch, so 'a'#13'b' is one token of three units with the origins
  // "rnr". A blank or any other character ends it; pieces joined by '+' are put together in
  // TextToBinary::String.
  void String() {
    units_.clear();
    origins_.clear();
    token_ = Token::String;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\'') {
        ++pos_;
        while (true) {
          if (pos_ >= text_.size() || text_[pos_] == '\r' || text_[pos_] == '\n')
            FailAt(line_here_, Column(), "unterminated string");
          // A quote followed by another is a character and the run goes on; a quote alone closes
          // it. So 'it''s' gives it's, '''' gives one quote and '' gives an empty string.
          if (text_[pos_] == '\'') {
            if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {  // '' stands for one quote
              units_ += u'\'';
              origins_ += kRaw;
              pos_ += 2;
              continue;
            }
            ++pos_;
            break;
          }
          units_ += static_cast<char16_t>(static_cast<unsigned char>(text_[pos_++]));
          origins_ += kRaw;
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
          // Checked after each digit, so value stays small enough that the multiplication cannot
          // overflow however many digits follow.
          if (value > 0xFFFF) FailAt(line_here_, column, "character code above 65535");
          ++digits;
          ++pos_;
        }
        if (digits == 0) FailAt(line_here_, column, "character code expected after '#'");
        units_ += static_cast<char16_t>(value);
        origins_ += kCode;
      } else {
        break;
      }
    }
  }

  void Number() {
    const std::size_t start = pos_;
    negative_ = text_[pos_] == '-';
    if (negative_) ++pos_;
    if (pos_ < text_.size() && IsIdentStart(text_[pos_])) {  // -INF
      Identifier();
      if (!TakeSpecialFloat() || !std::isinf(number_)) Fail("number expected");
      number_ = -number_;
      spelling_ = "-" + spelling_;
      return;
    }
    if (text_[pos_] == '$') {
      ++pos_;
      const std::size_t digits = pos_;
      while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      const auto r = std::from_chars(text_.data() + digits, text_.data() + pos_, magnitude_, 16);
      if (digits == pos_) Fail("hexadecimal number expected");
      too_large_ = r.ec == std::errc::result_out_of_range;
      token_ = Token::Integer;
      spelling_ = text_.substr(start, pos_ - start);
      RefuseLettersAfter(start);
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
    special_ = false;
    if (pos_ < text_.size() && std::strchr("scdSCD", text_[pos_]) && text_[pos_] != '\0' &&
        (pos_ + 1 >= text_.size() || !IsIdentChar(text_[pos_ + 1]))) {
      suffix_ = LowerAscii(text_[pos_++]);
      is_float = true;
    }
    RefuseLettersAfter(start);
    if (!is_float) {
      const char* first = spelling_.data() + (negative_ ? 1 : 0);
      const auto r = std::from_chars(first, spelling_.data() + spelling_.size(), magnitude_);
      too_large_ = r.ec == std::errc::result_out_of_range;
      token_ = Token::Integer;
      return;
    }
    token_ = Token::Float;
  }

  // A number runs into letters ("2O2"): the error is the number's, on its
  // own line, not the next token's.
  void RefuseLettersAfter(std::size_t start) {
    if (pos_ >= text_.size() || !IsIdentChar(text_[pos_])) return;
    std::size_t end = pos_;
    while (end < text_.size() && IsIdentChar(text_[end])) ++end;
    Fail("number expected, found '" + std::string(text_.substr(start, end - start)) + "'");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // Offset of the first byte of the line pos_ is on; columns are counted from it in bytes,
  // starting at 1.
  std::size_t line_start_ = 0;
  int line_here_ = 1;
  int line_ = 1, column_ = 1;
  Token token_ = Token::End;
  std::string spelling_;
  std::u16string units_;
  std::string origins_;
  std::uint64_t magnitude_ = 0;
  bool negative_ = false;
  bool too_large_ = false;
  bool special_ = false;
  long double number_ = 0;
  char suffix_ = '\0';
};

// How strings are stored: as Delphi's compiler does, or, for forms the
// Lazarus IDE saved, as Lazarus does.
struct PackRules {
  int code_page = 1252;  // of raw bytes in quoted runs; 65001 after a UTF-8 mark
  bool lazarus = false;
  bool ansi = false;  // Delphi up to 2007: byte strings wherever every unit fits a byte
};

class TextToBinary {
 public:
  TextToBinary(std::string_view text, const PackRules& rules) : lex_(text), rules_(rules) {}

  std::string Convert() {
    out_ = "TPF0";
    Object(0);
    if (lex_.token() != Token::End) lex_.Expected("end of text");
    return std::move(out_);
  }

  // Filled in by Convert, like the flag below.
  const std::string& root_class() const { return root_class_; }
  bool root_has_lcl_version() const { return root_has_lcl_version_; }

 private:
  void Byte(std::uint8_t b) { out_ += static_cast<char>(b); }
  // Writes the low bytes of v, lowest first. Signed values come in cast to unsigned, which keeps
  // their two's complement form: -2 in one byte is FE.
  void Le(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  // The length has one byte, hence the limit of 255. An identifier has at least one character, so
  // the name of a property or set member cannot be mistaken for the 0 that ends its list.
  void ShortString(const std::string& s) {
    if (s.size() > 255) lex_.Fail("name longer than 255 bytes");
    Byte(static_cast<std::uint8_t>(s.size()));
    out_ += s;
  }

  // The signed value of the current integer token; out-of-range values are
  // errors at the token, never wrapped.
  std::int64_t SignedInteger() const {
    // 2^63, the magnitude of the smallest 64-bit integer: allowed with a minus sign, one too many
    // without.
    constexpr std::uint64_t kMagnitudeOfMin = std::uint64_t{1} << 63;
    const std::uint64_t m = lex_.magnitude();
    if (lex_.too_large() || m > (lex_.negative() ? kMagnitudeOfMin : kMagnitudeOfMin - 1))
      lex_.Fail("integer out of range");
    // The subtraction is done unsigned, so that -9223372036854775808 needs no negation that would
    // overflow.
    return lex_.negative() ? static_cast<std::int64_t>(0 - m) : static_cast<std::int64_t>(m);
  }

  // A child position or collection item index: the reader takes 32 bits.
  std::int64_t Index(const char* what) {
    if (lex_.token() != Token::Integer) lex_.Expected(what);
    const std::int64_t v = SignedInteger();
    // Within these bounds Integer never picks vaInt64, which the reader does not accept for a
    // position or an index.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
      lex_.Fail(std::string(what) + " out of range");
    lex_.Next();
    return v;
  }

  // Picks the smallest type that holds v: 127 takes vaInt8, 128 takes vaInt16, 40000 takes vaInt32
  // and 2147483648 takes vaInt64.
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

  // Lazarus stores integers past the signed range as an unsigned QWord.
  void IntegerToken() {
    const std::uint64_t m = lex_.magnitude();
    if (rules_.lazarus && !lex_.negative() && !lex_.too_large() && m > std::uint64_t{INT64_MAX}) {
      Byte(vaQWord);
      Le(m, 8);
    } else {
      Integer(SignedInteger());
    }
    lex_.Next();
  }

  std::string Identifier(const char* what) {
    if (lex_.token() != Token::Identifier) lex_.Expected(what);
    // A copy, because Next clears the lexer's spelling.
    std::string name = lex_.text();
    lex_.Next();
    return name;
  }

  // Names.With.Dots: property names, and values naming a component of
  // another form (DataModule1.DataSource1).
  std::string DottedIdentifier(const char* what) {
    std::string name = Identifier(what);
    while (lex_.IsSymbol('.')) {
      lex_.Next();
      name += "." + Identifier(what);
    }
    return name;
  }

  void Expect(char symbol) {
    if (!lex_.IsSymbol(symbol)) lex_.Expected(std::string("'") + symbol + "'");
    lex_.Next();
  }

  void Enter(int level) const {
    if (level > kMaxNesting) lex_.Fail("nesting too deep");
  }

  // Writes the optional prefix and position, the class, the name, the properties up to a 0, then
  // the children up to a 0. Properties must all come before the first child, as the stream has no
  // place for them later.
  void Object(int level) {
    Enter(level);
    std::uint8_t flags = 0;
    if (lex_.IsWord("inherited")) flags = ffInherited;
    else if (lex_.IsWord("inline")) flags = ffInline;
    else if (!lex_.IsWord("object")) lex_.Expected("'object', 'inherited' or 'inline'");
    lex_.Next();
    std::string name, class_name = Identifier("name or class name");
    // The text puts the name before the class and the stream the class before the name. Without a
    // colon the single identifier is the class and the name stays empty.
    if (lex_.IsSymbol(':')) {
      lex_.Next();
      name = std::move(class_name);
      class_name = Identifier("class name");
    }
    if (level == 0) root_class_ = class_name;
    std::int64_t position = 0;
    if (lex_.IsSymbol('[')) {
      lex_.Next();
      position = Index("child position");
      Expect(']');
      flags |= ffChildPos;
    }
    // A class name of 240 bytes or more would begin with a byte the reader
    // takes for a prefix; a prefix without flags keeps it a name.
    if (flags || class_name.size() >= 0xF0) Byte(0xF0 | flags);
    if (flags & ffChildPos) Integer(position);
    ShortString(class_name);
    ShortString(name);
    while (!IsObjectStart() && !lex_.IsWord("end")) {
      const std::string property = Property(level + 1);
      if (level == 0 && SameTextAscii(property, "LCLVersion")) root_has_lcl_version_ = true;
    }
    // Ends the property list; the 0 after the loop below ends the list of children. Both are
    // written even when the lists are empty.
    Byte(0);
    while (!lex_.IsWord("end")) {
      if (!IsObjectStart()) lex_.Expected("'end'");
      Object(level + 1);
    }
    lex_.Next();
    Byte(0);
  }

  bool IsObjectStart() const { return lex_.IsWord("object") || lex_.IsWord("inherited") || lex_.IsWord("inline"); }

  std::string Property(int level) {
    if (lex_.token() != Token::Identifier) lex_.Expected("property name or 'end'");
    std::string name = DottedIdentifier("property name");
    ShortString(name);
    Expect('=');
    Value(level, false);
    return name;
  }

  // in_list: a list ends at a 0 byte, so Null cannot stand inside one.
  void Value(int level, bool in_list) {
    Enter(level);
    switch (lex_.token()) {
      case Token::Integer:
        return IntegerToken();
      case Token::Float:
        Float();
        lex_.Next();
        return;
      case Token::String:
        return String();
      case Token::Identifier: {
        if (lex_.TakeSpecialFloat()) {
          Float();
          lex_.Next();
          return;
        }
        const std::string& word = lex_.text();
        if (SameTextAscii(word, "False")) Byte(vaFalse);
        else if (SameTextAscii(word, "True")) Byte(vaTrue);
        else if (SameTextAscii(word, "nil")) Byte(vaNil);
        else if (SameTextAscii(word, "Null")) {
          if (in_list) lex_.Fail("Null cannot stand in a list");
          Byte(vaNull);
        } else {
          const std::string name = DottedIdentifier("identifier");
          Byte(vaIdent);
          ShortString(name);
          return;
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

  // Delphi reads float texts with its own rounding (see float_reading.h);
  // Lazarus's reading rounds correctly.
  long double FloatValue() const {
    // The spelling of INF or NAN is not parsed again; the lexer has already worked out the value.
    if (lex_.special_float()) return lex_.number();
    const std::string& text = lex_.float_text();
    if (!rules_.lazarus) {
      if (const auto v = DelphiTextToExtended(text)) return *v;
    } else {
      long double v = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      // The whole text must be used up. The lexer passes 1.2.3 as one token, but from_chars stops
      // after 1.2, so it is refused here.
      if (r.ptr == text.data() + text.size() && (r.ec == std::errc() || r.ec == std::errc::result_out_of_range)) return v;
    }
    lex_.Fail("number expected");
  }

  // Uses the current token without leaving it, so that Fail still points at the number.
  void Float() {
    const long double v = FloatValue();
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
        // A number without a suffix is stored in the ten-byte format, INF and NAN included.
        Byte(vaExtended);
        std::uint8_t bytes[10];
        EncodeExtended(v, bytes);
        out_.append(reinterpret_cast<const char*>(bytes), 10);
      }
    }
  }

  // Pieces joined by '+'.
  void String() {
    // Copies, since the next string token overwrites the lexer's buffers. units and origins grow
    // together and stay equally long, which Decode and LazarusBytes depend on.
    std::u16string units = lex_.units();
    std::string origins = lex_.origins();
    lex_.Next();
    while (lex_.IsSymbol('+')) {
      lex_.Next();
      if (lex_.token() != Token::String) lex_.Expected("string");
      units += lex_.units();
      origins += lex_.origins();
      lex_.Next();
    }
    if (rules_.lazarus) return ByteString(LazarusBytes(units, origins));
    // Here a #N piece below 256 becomes that very byte, beside the raw bytes, and no code page is
    // applied.
    if (rules_.ansi && std::all_of(units.begin(), units.end(), [](char16_t u) { return u < 256; }))
      return ByteString(std::string(units.begin(), units.end()));
    if (units.empty()) {
      Byte(vaWString);
      Le(0, 4);
      return;
    }
    bool ascii = true;
    for (char16_t u : units) ascii = ascii && u < 128;
    if (ascii) {
      std::string bytes(units.begin(), units.end());
      return ByteString(bytes);
    }
    const std::u16string value = Decode(units, origins);
    const std::string utf8 = Utf16ToUtf8(value);
    // UTF-8 when it is the shorter form; a lone surrogate has none.
    if (utf8.size() < 2 * value.size() && Utf8ToUtf16(utf8) == value) {
      Byte(vaUTF8String);
      Le(utf8.size(), 4);
      out_ += utf8;
      return;
    }
    Byte(vaWString);
    Le(value.size(), 4);
    for (char16_t u : value) Le(u, 2);
  }

  void ByteString(const std::string& bytes) {
    // A string of 255 bytes still fits the one-byte length; from 256 on the length takes four
    // bytes.
    if (bytes.size() <= 255) {
      Byte(vaString);
      Byte(static_cast<std::uint8_t>(bytes.size()));
    } else {
      Byte(vaLString);
      Le(bytes.size(), 4);
    }
    out_ += bytes;
  }

  // The string as UTF-16: runs of raw bytes decoded in the text's code page,
  // #N pieces as the units they name.
  std::u16string Decode(const std::u16string& units, const std::string& origins) const {
    std::u16string value;
    for (std::size_t i = 0; i < units.size();) {
      if (origins[i] == Lexer::kCode) {
        value += units[i++];
        continue;
      }
      // The run is decoded as a whole because a character may span several bytes. Since the pieces
      // were joined first, a character split by '+' is still decoded in one go.
      std::string raw;
      for (; i < units.size() && origins[i] == Lexer::kRaw; ++i) raw += static_cast<char>(units[i]);
      value += AnsiToUtf16(rules_.code_page, raw);
    }
    return value;
  }

  // Lazarus keeps raw bytes as they stand (the IDE writes UTF-8) and #N
  // pieces as the UTF-8 of the characters they name.
  static std::string LazarusBytes(const std::u16string& units, const std::string& origins) {
    std::string bytes;
    for (std::size_t i = 0; i < units.size();) {
      if (origins[i] == Lexer::kRaw) {
        bytes += static_cast<char>(units[i++]);
        continue;
      }
      // Codes in a row are converted together so that surrogate pairs meet: #55357#56832 is one
      // character and becomes four bytes of UTF-8.
      std::u16string codes;
      for (; i < units.size() && origins[i] == Lexer::kCode; ++i) codes += units[i];
      bytes += Utf16ToUtf8(codes);
    }
    return bytes;
  }

  void Set() {
    lex_.Next();
    Byte(vaSet);
    // An empty set is just the type byte and the 0. After a comma another member must follow.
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

  // Values stand one after another without separators. If the text ends before ')', Value raises,
  // so the loop cannot run on.
  void List(int level) {
    lex_.Next();
    Byte(vaList);
    while (!lex_.IsSymbol(')')) Value(level + 1, true);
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
        // The index is optional and goes before the item's vaList byte, where the reader tells the
        // two apart by their type.
        Integer(Index("item index"));
        Expect(']');
      }
      Byte(vaList);
      // An item's properties lie two levels below the collection, counted as in the reader.
      // Checking here covers an item without properties too.
      Enter(level + 2);
      while (!lex_.IsWord("end")) Property(level + 2);
      lex_.Next();
      Byte(0);
    }
    lex_.Next();
    Byte(0);
  }

  void Binary() {
    // The lexer stands just behind '{' at this point. Calling Next before the digits are read
    // would split them into numbers and words.
    const std::string bytes = lex_.BinaryUntilBrace();
    Byte(vaBinary);
    Le(bytes.size(), 4);
    out_ += bytes;
    lex_.Next();
  }

  Lexer lex_;
  PackRules rules_;
  std::string out_;
  std::string root_class_;
  bool root_has_lcl_version_ = false;
};

// A text that starts with the UTF-8 mark is UTF-8 whatever the code page.
// Whether the root has LCLVersion is known only after its other properties,
// so a first pass finds it out.
struct Packed {
  std::string stream;
  std::string root_class;
};

Packed Pack(std::string_view text, const TextPackOptions& options) {
  PackRules rules{options.code_page, false};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    // Left in place, the mark's bytes would count as identifier characters and join the first
    // word, so "object" would not be recognised.
    text.remove_prefix(3);
    rules.code_page = kUtf8CodePage;
  }
  // Lazarus's rules accept all that Delphi's do (and unsigned 64-bit
  // integers besides), so the first pass finds every error but those.
  rules.lazarus = true;
  TextToBinary lazarus(text, rules);
  // Braces evaluate their contents from left to right, so Convert has run before root_class() is
  // read. Parentheses would not be a safe replacement for that order.
  Packed packed{lazarus.Convert(), lazarus.root_class()};
  if (options.era == PackEra::Lazarus || (options.era == PackEra::Auto && lazarus.root_has_lcl_version()))
    return packed;
  rules.lazarus = false;
  rules.ansi = options.era == PackEra::Ansi;
  // Only the stream is replaced: the root class was read from the same text and does not depend on
  // the rules.
  packed.stream = TextToBinary(text, rules).Convert();
  return packed;
}

}  // namespace

std::string ObjectTextToBinary(std::string_view text, const TextPackOptions& options) {
  return Pack(text, options).stream;
}

// The header is what ResourceHeaderLength skips: FF 0A 00, the class name in capitals with its 0,
// two bytes of flags and the four-byte size. For TForm1 that makes 3 + 7 + 2 + 4 = 16 bytes before
// the stream.
std::string ObjectTextToResource(std::string_view text, const TextPackOptions& options) {
  const Packed packed = Pack(text, options);
  const std::string& stream = packed.stream;
  const std::string name = UpperAscii(packed.root_class);
  // The length is given because the literal contains a zero byte, at which the string would
  // otherwise end.
  std::string out("\xFF\x0A\x00", 3);
  out += name;
  out += '\0';
  out += "\x30\x10";
  // The size of the stream alone, lowest byte first: 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((stream.size() >> (8 * i)) & 0xFF);
  return out + stream;
}

}  // namespace formdig
