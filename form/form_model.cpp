/*
 * Reads a binary form stream into a tree in one forward pass. ModelReader checks the signature,
 * then Object, Property and Value call each other as the data nests, sharing one cursor; zero
 * bytes close the lists of properties, children and items. A malformed stream leaves by
 * EReadError, so no partial tree is returned.
 */
#include "form/form_model.h"

#include <cstring>

#include "form/float_text.h"
#include "form/form_to_text.h"
#include "form/form_value_type.h"
#include "form/stream_cursor.h"
#include "platform/ascii.h"
#include "platform/unicode.h"

namespace formdig {

namespace {

// Bounds the recursion, so that a deeply nested stream ends in an error instead of exhausting the
// stack.
constexpr int kMaxNesting = 200;

class ModelReader {
 public:
  ModelReader(std::span<const std::uint8_t> stream, bool lazarus) : in_(stream), stream_(stream), lazarus_(lazarus) {}

  FormObject Read() {
    // Checking the length first gives a short stream the same error as a wrong signature.
    if (in_.Remaining() < 4 || in_.ReadChars(4) != std::string_view(kFormSignature, 4))
      throw EReadError("Invalid stream format");
    return Object(0);
  }

 private:
  void Enter(int level) const {
    if (level > kMaxNesting) throw EReadError("Form nesting too deep");
  }

  // Reads an integer with its type byte in front, as child positions and collection indexes are
  // stored. Other value types, vaInt64 included, are refused.
  std::int64_t Integer() {
    switch (in_.Read<std::uint8_t>()) {
      case vaInt8: return in_.Read<std::int8_t>();
      case vaInt16: return in_.Read<std::int16_t>();
      case vaInt32: return in_.Read<std::int32_t>();
      default: throw EReadError("Invalid property value");
    }
  }

  FormObject Object(int level) {
    Enter(level);
    FormObject object;
    // An optional prefix comes before the class name. A high nibble of 0xF marks it and the low
    // nibble holds the flags; otherwise this byte is already the length of the class name.
    if ((in_.Peek() & 0xF0) == 0xF0) {
      const std::uint8_t flags = in_.Read<std::uint8_t>() & 0x0F;
      object.inherited = flags & ffInherited;
      object.is_inline = flags & ffInline;
      // The position exists only when its flag is set; reading it without the flag would eat into
      // the class name.
      if (flags & ffChildPos) object.position = Integer();
    }
    object.class_name = in_.ReadShortString();
    object.name = in_.ReadShortString();
    while (in_.Peek() != 0) object.properties.push_back(Property(level + 1));
    // Takes the zero that ended the properties. The children start right after it and have a
    // closing zero of their own.
    in_.Read<std::uint8_t>();
    while (in_.Peek() != 0) object.children.push_back(Object(level + 1));
    in_.Read<std::uint8_t>();
    return object;
  }

  FormProperty Property(int level) {
    FormProperty property;
    property.name = in_.ReadShortString();
    property.value = Value(level);
    return property;
  }

  std::string Utf16(std::uint32_t count) {
    std::u16string units;
    in_.ReadUtf16(count, units);
    return Utf16ToUtf8(units);
  }

  // Wraps ValueBody to record the byte range. Nested values pass through here too, so each has its
  // own range within its parent's. The type byte is looked up only after the body has read it,
  // which proves that begin lies inside the stream.
  FormValue Value(int level) {
    const std::size_t begin = in_.Position();
    FormValue value = ValueBody(level);
    value.begin = begin;
    value.end = in_.Position();
    value.type = stream_[begin];
    return value;
  }

  FormValue ValueBody(int level) {
    Enter(level);
    const std::uint8_t type = in_.Read<std::uint8_t>();
    switch (type) {
      case vaNull: return {FormNull{}};
      // The narrower integers all widen to int64_t; the stored width can still be told from the
      // value's type field.
      case vaInt8: return {std::int64_t{in_.Read<std::int8_t>()}};
      case vaInt16: return {std::int64_t{in_.Read<std::int16_t>()}};
      case vaInt32: return {std::int64_t{in_.Read<std::int32_t>()}};
      case vaInt64: return {in_.Read<std::int64_t>()};
      case vaExtended: {
        const auto bytes = in_.ReadBytes(10);
        return {DecodeExtended(std::span<const std::uint8_t, 10>(bytes.data(), 10))};
      }
      case vaSingle: {
        return {static_cast<long double>(in_.ReadSingle())};
      }
      // Currency is an integer count of ten-thousandths: 12500 reads as 1.25.
      case vaCurrency: return {static_cast<long double>(in_.Read<std::int64_t>()) / 10000};
      case vaDate: return {static_cast<long double>(in_.ReadDouble())};
      case vaString: return {FormString{std::string(in_.ReadShortString()), lazarus_}};
      case vaLString: return {FormString{std::string(in_.ReadChars(in_.ReadLength())), lazarus_}};
      case vaWString: return {FormString{Utf16(in_.ReadLength()), true}};
      case vaUTF8String: return {FormString{std::string(in_.ReadChars(in_.ReadLength())), true}};
      case vaIdent: return {FormIdent{std::string(in_.ReadShortString())}};
      case vaFalse: return {FormIdent{"False"}};
      case vaTrue: return {FormIdent{"True"}};
      case vaNil: return {FormIdent{"nil"}};
      case vaBinary: {
        const auto count = in_.Read<std::int32_t>();
        // A negative count is taken as 0 and gives empty data; without that, the cast would turn
        // it into a huge length.
        return {FormBinary{in_.ReadBytes(static_cast<std::uint64_t>(std::max(count, 0)))}};
      }
      case vaSet: {
        FormSet set;
        // An empty short string ends the set.
        for (std::string_view m; !(m = in_.ReadShortString()).empty();) set.members.emplace_back(m);
        return {set};
      }
      case vaList: {
        FormList list;
        while (in_.Peek() != 0) list.items.push_back(Value(level + 1));
        in_.Read<std::uint8_t>();
        return {std::move(list)};
      }
      case vaCollection: {
        FormCollection collection;
        while (in_.Peek() != 0) {
          FormCollection::Item item;
          // An item opens with its index or directly with vaList; without an index the default of
          // -1 stays.
          if (in_.Peek() != vaList) item.index = Integer();
          if (in_.Read<std::uint8_t>() != vaList) throw EReadError("Invalid property value");
          // Item properties lie two levels below the collection. Checking here covers items that
          // have no properties.
          Enter(level + 2);
          while (in_.Peek() != 0) item.properties.push_back(Property(level + 2));
          in_.Read<std::uint8_t>();
          collection.items.push_back(std::move(item));
        }
        in_.Read<std::uint8_t>();
        return {std::move(collection)};
      }
      case 21:  // Lazarus: a UTF-16 string; Delphi: a Double
        if (lazarus_) return {FormString{Utf16(in_.ReadLength()), true}};
        return {static_cast<long double>(in_.ReadDouble())};
      case vaQWord:
        // In a Delphi stream this type byte is not accepted and leads to the throw below.
        if (lazarus_) return {in_.Read<std::uint64_t>()};
        break;
      case vaLazarusDouble:
        if (lazarus_) return {static_cast<long double>(in_.ReadDouble())};
        break;
      default:
        break;
    }
    throw EReadError("Invalid property value");
  }

  StreamCursor in_;
  // The same bytes the cursor reads, kept so that Value can look back at a type byte already
  // passed.
  std::span<const std::uint8_t> stream_;
  bool lazarus_;
};

}  // namespace

// The first match wins. The pointer leads into properties and is no longer valid once that vector
// changes.
const FormValue* FormObject::Find(std::string_view property) const {
  for (const FormProperty& p : properties)
    if (SameTextAscii(p.name, property)) return &p.value;
  return nullptr;
}

FormObject ReadFormModel(std::span<const std::uint8_t> stream) {
  // The Lazarus question is settled once for the whole stream, since it changes how strings and
  // some type bytes are read. Binary values point into the stream, which must outlive the model.
  return ModelReader(stream, IsLazarusForm(stream)).Read();
}

}  // namespace formdig
