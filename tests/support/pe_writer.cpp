#include "tests/support/pe_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

namespace formdig::testing {

namespace {

constexpr std::uint32_t kFileAlign = 0x200;
constexpr std::uint32_t kSectionAlign = 0x1000;

void Put16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
std::uint32_t Align(std::uint64_t v, std::uint32_t a) { return static_cast<std::uint32_t>((v + a - 1) / a * a); }

struct NameGroup {
  ResourceName name;
  std::vector<const TestResource*> languages;
};
struct TypeGroup {
  std::uint16_t type;
  std::vector<NameGroup> names;
};

bool IsNamed(const ResourceName& n) { return std::holds_alternative<std::string>(n); }

// Named entries must come before numbered ones; each group keeps the order given.
template <class T, class F>
std::vector<T> NamedFirst(const std::vector<T>& items, F named) {
  std::vector<T> out;
  for (const auto& i : items)
    if (named(i)) out.push_back(i);
  for (const auto& i : items)
    if (!named(i)) out.push_back(i);
  return out;
}

// The resource section's bytes, laid out for the given RVA.
std::string ResourceSection(const ImageSpec& layout, std::uint32_t rva, std::vector<std::uint32_t>& data_entries) {
  std::vector<TypeGroup> types;
  for (const TestResource& r : layout.resources) {
    auto type = std::find_if(types.begin(), types.end(), [&](const TypeGroup& t) { return t.type == r.type; });
    if (type == types.end()) type = types.insert(types.end(), TypeGroup{r.type, {}});
    auto name = std::find_if(type->names.begin(), type->names.end(), [&](const NameGroup& n) { return n.name == r.name; });
    if (name == type->names.end()) name = type->names.insert(type->names.end(), NameGroup{r.name, {}});
    name->languages.push_back(&r);
  }
  for (TypeGroup& t : types) t.names = NamedFirst(t.names, [](const NameGroup& n) { return IsNamed(n.name); });

  // Offsets: all directories, then data entries, then name strings, then data.
  std::uint32_t at = 16 + 8 * static_cast<std::uint32_t>(types.size());
  std::vector<std::uint32_t> type_dirs, name_dirs;
  for (const TypeGroup& t : types) {
    type_dirs.push_back(at);
    at += 16 + 8 * static_cast<std::uint32_t>(t.names.size());
  }
  for (const TypeGroup& t : types)
    for (const NameGroup& n : t.names) {
      name_dirs.push_back(at);
      at += 16 + 8 * static_cast<std::uint32_t>(n.languages.size());
    }
  std::map<const TestResource*, std::uint32_t> entry_at, data_at;
  for (const TypeGroup& t : types)
    for (const NameGroup& n : t.names)
      for (const TestResource* r : n.languages) {
        entry_at[r] = at;
        at += 16;
      }
  std::vector<std::uint32_t> string_at;
  for (const TypeGroup& t : types)
    for (const NameGroup& n : t.names)
      if (IsNamed(n.name)) {
        string_at.push_back(at);
        at += 2 + 2 * static_cast<std::uint32_t>(std::get<std::string>(n.name).size());
      }
  at = Align(at, 8);
  for (const TestResource& r : layout.resources) {
    data_at[&r] = at;
    at = Align(at + r.data.size(), 8);
  }

  std::string s(at, '\0');
  auto directory = [&](std::uint32_t offset, std::uint16_t named, std::uint16_t ids) {
    Put16(s, offset + 12, named);
    Put16(s, offset + 14, ids);
  };
  directory(0, 0, static_cast<std::uint16_t>(types.size()));
  std::size_t name_index = 0, string_index = 0;
  for (std::size_t ti = 0; ti < types.size(); ++ti) {
    const TypeGroup& t = types[ti];
    Put32(s, 16 + 8 * ti, t.type);
    Put32(s, 16 + 8 * ti + 4, 0x80000000u | type_dirs[ti]);
    std::uint16_t named = 0;
    for (const NameGroup& n : t.names) named += IsNamed(n.name);
    directory(type_dirs[ti], named, static_cast<std::uint16_t>(t.names.size() - named));
    for (std::size_t ni = 0; ni < t.names.size(); ++ni, ++name_index) {
      const NameGroup& n = t.names[ni];
      const std::size_t entry = type_dirs[ti] + 16 + 8 * ni;
      if (IsNamed(n.name)) {
        const std::string& text = std::get<std::string>(n.name);
        const std::uint32_t so = string_at[string_index++];
        Put16(s, so, static_cast<std::uint32_t>(text.size()));
        for (std::size_t c = 0; c < text.size(); ++c) Put16(s, so + 2 + 2 * c, static_cast<unsigned char>(text[c]));
        Put32(s, entry, 0x80000000u | so);
      } else {
        Put32(s, entry, std::get<std::uint16_t>(n.name));
      }
      const std::uint32_t nd = name_dirs[name_index];
      Put32(s, entry + 4, 0x80000000u | nd);
      directory(nd, 0, static_cast<std::uint16_t>(n.languages.size()));
      for (std::size_t li = 0; li < n.languages.size(); ++li) {
        const TestResource* r = n.languages[li];
        Put32(s, nd + 16 + 8 * li, r->language);
        Put32(s, nd + 16 + 8 * li + 4, entry_at[r]);
        Put32(s, entry_at[r], rva + data_at[r]);
        Put32(s, entry_at[r] + 4, static_cast<std::uint32_t>(r->data.size()));
        Put32(s, entry_at[r] + 8, 1252);
      }
    }
  }
  for (const TestResource& r : layout.resources) {
    s.replace(data_at[&r], r.data.size(), r.data);
    data_entries.push_back(entry_at[&r]);
  }
  return s;
}

BuiltImage BuildImageBytes(const ImageSpec& layout, bool with_filler) {
  BuiltImage image;
  const bool plus = layout.pe32_plus;
  const std::uint32_t optional_size = plus ? 240 : 224;
  const std::uint32_t section_count = layout.filler_size ? 2 : 1;
  image.pe_offset = 0x80;
  image.section_table = image.pe_offset + 24 + optional_size;
  const std::uint32_t headers = Align(image.section_table + 40 * section_count, kFileAlign);

  const std::uint32_t filler_offset = headers;
  const std::uint32_t filler_rva = kSectionAlign;
  const std::uint32_t filler_raw = Align(layout.filler_size, kFileAlign);
  image.resource_offset = filler_offset + filler_raw;
  image.resource_rva = layout.filler_size ? Align(filler_rva + layout.filler_size, kSectionAlign) : kSectionAlign;
  std::vector<std::uint32_t> entries;
  const std::string rsrc = ResourceSection(layout, image.resource_rva, entries);
  const std::uint32_t rsrc_raw = Align(rsrc.size(), kFileAlign);

  std::string& b = image.bytes;
  b.assign(headers, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, image.pe_offset);
  b.replace(image.pe_offset, 4, std::string("PE\0\0", 4));
  const std::size_t coff = image.pe_offset + 4;
  Put16(b, coff, plus ? 0x8664 : 0x14C);
  Put16(b, coff + 2, section_count);
  Put32(b, coff + 4, layout.time_stamp);
  Put16(b, coff + 16, optional_size);
  Put16(b, coff + 18, plus ? 0x0022 : 0x0102);
  const std::size_t opt = coff + 20;
  Put16(b, opt, plus ? 0x20B : 0x10B);
  Put32(b, opt + 32, kSectionAlign);
  Put32(b, opt + 36, kFileAlign);
  Put32(b, opt + 56, image.resource_rva + Align(rsrc.size(), kSectionAlign));  // size of image
  Put32(b, opt + 60, headers);
  Put16(b, opt + 68, 2);  // GUI subsystem
  const std::size_t dirs = opt + (plus ? 112 : 96);
  Put32(b, dirs - 4, 16);
  Put32(b, dirs + 16, image.resource_rva);
  Put32(b, dirs + 20, static_cast<std::uint32_t>(rsrc.size()));

  auto section = [&](std::uint32_t index, const char* name, std::uint32_t vsize, std::uint32_t rva,
                     std::uint32_t raw, std::uint32_t offset) {
    const std::size_t at = image.section_table + 40 * index;
    b.replace(at, std::char_traits<char>::length(name), name);
    Put32(b, at + 8, vsize);
    Put32(b, at + 12, rva);
    Put32(b, at + 16, raw);
    Put32(b, at + 20, offset);
    Put32(b, at + 36, 0x40000040);  // initialised data, readable
  };
  std::uint32_t index = 0;
  if (layout.filler_size) section(index++, ".data", static_cast<std::uint32_t>(layout.filler_size), filler_rva, filler_raw, filler_offset);
  section(index, ".rsrc", static_cast<std::uint32_t>(rsrc.size()), image.resource_rva, rsrc_raw, image.resource_offset);

  for (std::uint32_t e : entries) image.data_entry_offsets.push_back(image.resource_offset + e);
  if (layout.filler_size && with_filler) b.resize(b.size() + filler_raw, '\0');
  b += rsrc;
  b.resize(b.size() + rsrc_raw - rsrc.size(), '\0');
  return image;
}

}  // namespace

BuiltImage BuildImage(const ImageSpec& layout) { return BuildImageBytes(layout, true); }

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteImage(const std::string& path, const ImageSpec& layout) {
  if (!layout.filler_size) return WriteBytes(path, BuildImage(layout).bytes);
  // The filler never enters memory: headers, a hole, then the resources.
  const BuiltImage image = BuildImageBytes(layout, false);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  const std::string& b = image.bytes;
  const std::uint32_t headers = Align(image.section_table + 80, kFileAlign);
  bool ok = ::pwrite(fd, b.data(), headers, 0) == static_cast<ssize_t>(headers);
  const std::size_t tail = b.size() - headers;
  ok = ok && ::pwrite(fd, b.data() + headers, tail, image.resource_offset) == static_cast<ssize_t>(tail);
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

std::string MinimalForm(const std::string& class_name, const std::string& name) {
  std::string s = "TPF0";
  s += static_cast<char>(class_name.size());
  s += class_name;
  s += static_cast<char>(name.size());
  s += name;
  s += '\0';
  s += '\0';
  return s;
}

}  // namespace formdig::testing
