#include "rtti/mangled_names.h"

#include <vector>

namespace formdig {

namespace {

constexpr std::size_t kMaxParts = 64;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Bare(const std::string& import) {
  const std::size_t bang = import.find('!');
  return bang == std::string::npos ? import : import.substr(bang + 1);
}

std::string Joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) out += (i ? "." : "") + parts[i];
  return out;
}

// Borland: "@" then the parts split by '@' up to the parameter code after
// '$'; a generic type's instance is written between '%' signs, which may
// hold '@' and '$' of their own. A part may itself start with '$' (the
// constructor's "$bctr"). Empty when the name is no Borland name.
std::vector<std::string> BorlandParts(const std::string& name, bool& trailing_at) {
  std::vector<std::string> parts;
  trailing_at = false;
  if (name.size() < 2 || name[0] != '@') return parts;
  std::string part;
  bool generic = false;
  for (std::size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '%') {
      generic = !generic;
      continue;
    }
    if (generic) {
      // TList__1$p17Vcl@Forms@TForm: the type's own name, its arguments left out.
      if (c == '$') {
        while (i + 1 < name.size() && name[i + 1] != '%') ++i;
        continue;
      }
      part += c;
      continue;
    }
    if (c == '@') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
      if (i + 1 == name.size()) trailing_at = true;
      if (parts.size() > kMaxParts) return {};
      continue;
    }
    if (c == '$' && !part.empty()) break;  // the parameters' code
    if (c == '$') {
      // "$bctr$qqr...": the part is the word after '$', up to the next '$'.
      std::size_t end = name.find('$', i + 1);
      parts.push_back(name.substr(i, end == std::string::npos ? std::string::npos : end - i));
      return parts;
    }
    part += c;
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// Itanium: "_ZN" [qualifiers] then <length><identifier> parts, a
// constructor (C1, C2, C3) or destructor (D0, D1, D2) last, up to 'E';
// "_Z" <length><identifier> outside a namespace. Anything else
// (substitutions, templates) is not read: empty.
std::vector<std::string> ItaniumParts(const std::string& name, std::size_t at, bool nested, RoutineName::Kind& kind) {
  std::vector<std::string> parts;
  kind = RoutineName::Plain;
  if (nested)
    while (at < name.size() && (name[at] == 'r' || name[at] == 'V' || name[at] == 'K')) ++at;
  while (at < name.size()) {
    if (nested && name[at] == 'E') return parts;
    if (nested && at + 1 < name.size() && (name[at] == 'C' || name[at] == 'D') && IsDigit(name[at + 1])) {
      if (parts.empty()) return {};
      kind = name[at] == 'C' ? RoutineName::Constructor : RoutineName::Destructor;
      at += 2;
      continue;
    }
    if (!IsDigit(name[at])) return nested ? std::vector<std::string>{} : parts;
    std::size_t length = 0;
    while (at < name.size() && IsDigit(name[at]) && length < 100000) length = length * 10 + static_cast<std::size_t>(name[at++] - '0');
    if (length == 0 || length > name.size() - at || parts.size() > kMaxParts) return {};
    parts.push_back(name.substr(at, length));
    at += length;
    if (!nested) return parts;
  }
  return nested ? std::vector<std::string>{} : parts;
}

}  // namespace

RoutineName DemangledRoutine(const std::string& import) {
  const std::string name = Bare(import);
  RoutineName out;
  out.name = name;
  bool trailing = false;
  if (std::vector<std::string> parts = BorlandParts(name, trailing); !parts.empty()) {
    const std::string& last = parts.back();
    if ((last == "$bctr" || last == "$bdtr") && parts.size() >= 2) {
      out.kind = last == "$bctr" ? RoutineName::Constructor : RoutineName::Destructor;
      out.class_name = parts[parts.size() - 2];
      out.name = Joined(parts, parts.size() - 1) + (out.kind == RoutineName::Constructor ? ".Create" : ".Destroy");
    } else if (last[0] != '$') {
      out.name = Joined(parts, parts.size());
    }
    return out;
  }
  if (name.rfind("_ZN", 0) == 0 || (name.rfind("_Z", 0) == 0 && name.size() > 2 && IsDigit(name[2]))) {
    RoutineName::Kind kind = RoutineName::Plain;
    const bool nested = name[2] == 'N';
    const std::vector<std::string> parts = ItaniumParts(name, nested ? 3 : 2, nested, kind);
    if (parts.empty()) return out;
    out.kind = kind;
    if (kind == RoutineName::Plain) {
      out.name = Joined(parts, parts.size());
    } else {
      out.class_name = parts.back();
      out.name = Joined(parts, parts.size()) + (kind == RoutineName::Constructor ? ".Create" : ".Destroy");
    }
  }
  return out;
}

std::pair<std::string, std::string> DemangledClass(const std::string& import) {
  const std::string name = Bare(import);
  std::vector<std::string> parts;
  bool trailing = false;
  if (name.size() > 2 && name.back() == '@') {
    parts = BorlandParts(name, trailing);
    if (!trailing || (!parts.empty() && parts.back()[0] == '$')) parts.clear();
  } else if (name.rfind("_ZTVN", 0) == 0 && name.back() == 'E') {
    RoutineName::Kind kind = RoutineName::Plain;
    parts = ItaniumParts(name, 5, true, kind);
    if (kind != RoutineName::Plain) parts.clear();
  }
  if (parts.empty()) return {name, ""};
  return {parts.back(), Joined(parts, parts.size() - 1)};
}

}  // namespace formdig
