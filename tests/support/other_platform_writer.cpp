/*
 * Builds binaries that carry resources outside the PE format, byte by byte in a growing string.
 * BuildFpcTable makes the Free Pascal resource table, which BuildFpcElf and BuildFpcMachO wrap in
 * their containers, and BuildFat joins finished images. The two Delphi object builders store plain
 * records that are reached through symbols, and BuildLrsProgram makes code that loads string
 * constants. The container builders mostly append the contents first, note the offsets, and then
 * fill in the headers at the front.
 */
#include "tests/support/other_platform_writer.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace formdig::testing {

namespace {

// Overwrites or extends: a write past the end first fills the gap with zeros, so fields may be set
// in any order. The value 0x0102 in four bytes becomes 00 00 01 02 when big and 02 01 00 00
// otherwise.
void Put(std::string& b, std::uint64_t at, std::uint64_t value, int size, bool big) {
  if (b.size() < at + static_cast<std::uint64_t>(size)) b.resize(at + static_cast<std::uint64_t>(size), '\0');
  for (int i = 0; i < size; ++i) {
    const int shift = 8 * (big ? size - 1 - i : i);
    b[at + static_cast<std::uint64_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
  }
}
void Append(std::string& b, std::uint64_t value, int size, bool big) { Put(b, b.size(), value, size, big); }
// Grows to the next multiple of to, which must not be 0. A length of 5 padded to 8 becomes 8, and
// a length of 8 stays.
void Pad(std::string& b, std::size_t to) { b.resize((b.size() + to - 1) / to * to, '\0'); }

std::string Lower(std::string text) {
  // tolower is undefined for negative values, hence the cast for characters above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The order is header, root node, type nodes, name nodes, language nodes, strings, data. All nodes
// have one size, so every start follows from the counts before anything is written. One resource
// in a 32-bit table puts the types at 32, the names at 48, the languages at 64 and the strings at
// 80. Pointers hold address plus offset, so an address of 0 turns them into plain offsets.
FpcTable BuildFpcTable(const std::vector<FpcResource>& resources, std::uint64_t address, bool is64, bool big) {
  const int p = is64 ? 8 : 4;
  const std::uint64_t header = is64 ? 24 : 16, node = header;
  // Types ascending; in each, named entries first (case-insensitively
  // ascending), then numbers ascending; one language (0) each.
  std::map<std::uint16_t, std::vector<const FpcResource*>> types;
  // The groups hold pointers into the caller's vector, and these also serve as the keys of
  // string_of.
  for (const FpcResource& r : resources) types[r.type].push_back(&r);
  for (auto& [type, names] : types)
    std::stable_sort(names.begin(), names.end(), [](const FpcResource* a, const FpcResource* b) {
      // An empty name marks a numbered resource, which sorts behind the named ones.
      if (a->name.empty() != b->name.empty()) return !a->name.empty();
      return a->name.empty() ? a->number < b->number : Lower(a->name) < Lower(b->name);
    });
  const std::uint64_t names_count = resources.size();
  const std::uint64_t types_at = header + node;
  std::uint64_t names_at = types_at + types.size() * node;
  const std::uint64_t languages_at = names_at + names_count * node;
  const std::uint64_t strings_at = languages_at + names_count * node;
  // The leading zero byte puts the first name one byte after strings_at.
  std::string strings(1, '\0');
  std::map<const FpcResource*, std::uint64_t> string_of;
  for (const auto& [type, names] : types)
    for (const FpcResource* r : names)
      if (!r->name.empty()) {
        string_of[r] = strings_at + strings.size();
        strings += r->name + '\0';
      }
  // Rounds the strings up to the pointer size, so that the data behind them starts aligned.
  Pad(strings, static_cast<std::size_t>(p));
  std::uint64_t data_at = strings_at + strings.size();

  FpcTable table;
  std::string& b = table.bytes;
  // Writes a pointer and records where it stands, so that the caller can later swap it for a
  // relocation.
  const auto slot = [&](std::uint64_t at, std::uint64_t offset) {
    Put(b, at, address + offset, p, big);
    table.slots.push_back(at);
  };
  slot(0, header);
  Put(b, static_cast<std::uint64_t>(p), resources.size(), 4, big);
  Put(b, static_cast<std::uint64_t>(p) + 4, 0, 4, big);
  Put(b, static_cast<std::uint64_t>(p) + 8, 0, p, big);
  const auto write_node = [&](std::uint64_t at, std::uint64_t id, bool named, std::uint32_t ncount, std::uint32_t idcount,
                              std::uint64_t sub, bool sub_is_offset) {
    // A named node holds a pointer to its string and must be recorded as a slot. A number is
    // written as it is and must not be relocated.
    if (named) slot(at, id); else Put(b, at, id, p, big);
    Put(b, at + static_cast<std::uint64_t>(p), ncount, 4, big);
    Put(b, at + static_cast<std::uint64_t>(p) + 4, idcount, 4, big);
    if (sub_is_offset) slot(at + static_cast<std::uint64_t>(p) + 8, sub);
    else Put(b, at + static_cast<std::uint64_t>(p) + 8, sub, p, big);
  };
  write_node(header, 0, false, 0, static_cast<std::uint32_t>(types.size()), types_at, true);
  // Each cursor points to the next free node of its level. A parent takes the child cursor before
  // the children advance it, so it refers to its first child. This holds only because names are
  // walked in the same order at every level.
  std::uint64_t type_node = types_at, name_node = names_at, language_node = languages_at;
  std::string data;
  for (const auto& [type, names] : types) {
    const auto named = static_cast<std::uint32_t>(std::count_if(names.begin(), names.end(), [](auto* r) { return !r->name.empty(); }));
    write_node(type_node, type, false, named, static_cast<std::uint32_t>(names.size()) - named, name_node, true);
    type_node += node;
    for (const FpcResource* r : names) {
      write_node(name_node, r->name.empty() ? r->number : string_of[r], !r->name.empty(), 0, 1, language_node, true);
      name_node += node;
      // A language node has no children: its second count holds the data size and its pointer
      // leads to the data, at the offset reached before the bytes are appended.
      write_node(language_node, 0, false, 0, static_cast<std::uint32_t>(r->data.size()), data_at + data.size(), true);
      language_node += node;
      data += r->data;
      Pad(data, static_cast<std::size_t>(p));
    }
  }
  b.resize(strings_at, '\0');
  b += strings;
  b += data;
  return table;
}

// Places the table behind the headers, then the relocations, the section names and the section
// headers. Type 1 is an object file, which gets no program header and no addresses; type 2 is
// loaded at 0x400000, other types at 0.
std::string BuildFpcElf(const ElfLayout& layout) {
  const bool big = layout.big_endian, wide = layout.is64;
  const int p = wide ? 8 : 4;
  const std::uint64_t eh = wide ? 64 : 52, ph = wide ? 56 : 32, sh = wide ? 64 : 40;
  const bool object = layout.type == 1;
  const std::uint64_t base = layout.type == 2 ? 0x400000 : 0;
  // Rounded up to 8: a 64-bit program starts the table at 64 + 56 = 120, a 32-bit one at 88
  // instead of 84.
  const std::uint64_t table_at = (eh + (object ? 0 : ph) + 7) / 8 * 8;
  // Objects hold offsets; programs addresses.
  FpcTable table = BuildFpcTable(layout.resources, object ? 0 : base + table_at, wide, big);
  std::string rela;
  for (const std::uint64_t s : table.slots) {
    // Reads the pointer back from the table in its own byte order. With zero_slots the value moves
    // into the relocation's addend and the slot is cleared, so a reader has to apply the
    // relocations to find anything.
    std::uint64_t target = 0;
    for (int i = 0; i < p; ++i)
      target = big ? (target << 8) | static_cast<unsigned char>(table.bytes[s + static_cast<std::uint64_t>(i)])
                   : target | (std::uint64_t{static_cast<unsigned char>(table.bytes[s + static_cast<std::uint64_t>(i)])} << (8 * i));
    if (!layout.zero_slots) continue;
    Put(table.bytes, s, 0, p, big);
    // The relative relocation type of the machine: 22 for PowerPC, 1027 for AArch64, 23 for ARM,
    // and 8, which both x86 kinds share.
    const std::uint64_t relative = layout.machine == 20 || layout.machine == 21 ? 22 : layout.machine == 183 ? 1027 : layout.machine == 40 ? 23 : 8;
    // The place to patch is an offset within the section in an object file and an address in a
    // program.
    Append(rela, object ? s : base + table_at + s, p, big);
    Append(rela, wide ? relative : (relative & 0xFF), p, big);
    Append(rela, target, p, big);
  }
  std::string b(table_at, '\0');
  b += table.bytes;
  Pad(b, 8);
  const std::uint64_t rela_at = b.size();
  b += rela;
  // The length is given because the text begins with a zero byte. The relocation section's name
  // starts at 15; it takes 19 bytes in an object and 10 in a program, which puts .shstrtab at 34
  // or 25.
  const std::string names = std::string("\0fpc.resources\0", 15) + (object ? ".relafpc.resources" : ".rela.dyn") + '\0' + ".shstrtab" + '\0';
  const std::uint64_t names_at = b.size();
  b += names;
  Pad(b, 8);
  // The segment ends before the section headers, which are not loaded.
  const std::uint64_t load_end = b.size();
  const std::uint64_t sections_at = b.size();
  // null, fpc.resources, the relocations, .shstrtab
  const auto section = [&](std::uint64_t name, std::uint32_t type, std::uint64_t flags, std::uint64_t address,
                           std::uint64_t offset, std::uint64_t size, std::uint32_t link, std::uint32_t info, std::uint64_t entry) {
    const std::uint64_t at = b.size();
    b.resize(at + sh, '\0');
    Put(b, at, name, 4, big);
    Put(b, at + 4, type, 4, big);
    if (wide) {
      Put(b, at + 8, flags, 8, big); Put(b, at + 16, address, 8, big); Put(b, at + 24, offset, 8, big);
      Put(b, at + 32, size, 8, big); Put(b, at + 40, link, 4, big); Put(b, at + 44, info, 4, big);
      Put(b, at + 48, 8, 8, big); Put(b, at + 56, entry, 8, big);
    } else {
      Put(b, at + 8, flags, 4, big); Put(b, at + 12, address, 4, big); Put(b, at + 16, offset, 4, big);
      Put(b, at + 20, size, 4, big); Put(b, at + 24, link, 4, big); Put(b, at + 28, info, 4, big);
      Put(b, at + 32, 4, 4, big); Put(b, at + 36, entry, 4, big);
    }
  };
  // Headers are appended, so the order of these calls gives the section numbers: the relocations
  // name section 1 as their target, and the file header names 3 for the section names.
  section(0, 0, 0, 0, 0, 0, 0, 0, 0);
  section(1, 1, 3, object ? 0 : base + table_at, table_at, table.bytes.size(), 0, 0, 0);
  section(15, 4, 0, object ? 0 : base + rela_at, rela_at, rela.size(), 0, object ? 1 : 0, static_cast<std::uint64_t>(3 * p));
  section(15 + (object ? 19 : 10), 3, 0, 0, names_at, names.size(), 0, 0, 0);
  // The header and the one segment.
  b.replace(0, 4, "\x7F" "ELF");
  b[4] = static_cast<char>(wide ? 2 : 1);
  b[5] = static_cast<char>(big ? 2 : 1);
  b[6] = 1;
  Put(b, 16, layout.type, 2, big);
  Put(b, 18, layout.machine, 2, big);
  Put(b, 20, 1, 4, big);
  // Three pointer-sized fields start at 24, so what follows them shifts with the width: to 48 in a
  // 64-bit file, to 36 in a 32-bit one.
  const std::uint64_t rest = 24 + 3 * static_cast<std::uint64_t>(p);
  Put(b, 24, base, p, big);  // entry
  Put(b, 24 + static_cast<std::uint64_t>(p), object ? 0 : eh, p, big);
  // Without section_headers the offset, count and name index are all 0 while the headers' bytes
  // stay in the file, so the table can be found only through the segment.
  Put(b, 24 + 2 * static_cast<std::uint64_t>(p), layout.section_headers ? sections_at : 0, p, big);
  Put(b, rest + 4, eh, 2, big);
  Put(b, rest + 6, object ? 0 : ph, 2, big);
  Put(b, rest + 8, object ? 0 : 1, 2, big);
  Put(b, rest + 10, sh, 2, big);
  Put(b, rest + 12, layout.section_headers ? 4 : 0, 2, big);
  Put(b, rest + 14, layout.section_headers ? 3 : 0, 2, big);
  if (!object) {
    const std::uint64_t at = eh;
    Put(b, at, 1, 4, big);  // PT_LOAD, read and write
    // The flags, 6 for read and write, follow the type directly in the 64-bit form but come near
    // the end in the 32-bit one.
    if (wide) {
      Put(b, at + 4, 6, 4, big); Put(b, at + 8, 0, 8, big); Put(b, at + 16, base, 8, big); Put(b, at + 24, base, 8, big);
      Put(b, at + 32, load_end, 8, big); Put(b, at + 40, load_end, 8, big); Put(b, at + 48, 0x1000, 8, big);
    } else {
      Put(b, at + 4, 0, 4, big); Put(b, at + 8, base, 4, big); Put(b, at + 12, base, 4, big); Put(b, at + 16, load_end, 4, big);
      Put(b, at + 20, load_end, 4, big); Put(b, at + 24, 6, 4, big); Put(b, at + 28, 0x1000, 4, big);
    }
  }
  return b;
}

// Writes one segment command with one section in it, and the table right behind. The segment
// covers the file from offset 0, so an address is always the base plus the file offset.
std::string BuildFpcMachO(const MachOLayout& layout) {
  const bool big = layout.big_endian, wide = layout.is64;
  const std::uint64_t header = wide ? 32 : 28, command = wide ? 72 + 80 : 56 + 68;
  const std::uint64_t table_at = (header + command + 7) / 8 * 8;
  const std::uint64_t base = wide ? 0x100000000ull : 0x1000;
  const bool object = layout.file_type == 1;
  // As in ELF, an object file's table holds offsets in place of addresses.
  const FpcTable table = BuildFpcTable(layout.resources, object ? 0 : base + table_at, wide, big);
  std::string b(table_at, '\0');
  b += table.bytes;
  Pad(b, 8);
  Put(b, 0, wide ? 0xFEEDFACF : 0xFEEDFACE, 4, big);
  Put(b, 4, wide ? 0x01000007 : 7, 4, big);
  Put(b, 12, layout.file_type, 4, big);
  Put(b, 16, 1, 4, big);
  Put(b, 20, command, 4, big);
  const std::uint64_t c = header;
  const int w = wide ? 8 : 4;
  Put(b, c, wide ? 0x19 : 0x1, 4, big);
  Put(b, c + 4, command, 4, big);
  // Name fields are 16 bytes wide and already zero, so replacing just the characters leaves the
  // padding in place.
  b.replace(c + 8, 6, "__DATA");
  Put(b, c + 24, base, w, big);
  // Read after padding, so the segment takes in the whole file. The writes into the header do not
  // change the size.
  Put(b, c + 24 + static_cast<std::uint64_t>(w), b.size(), w, big);
  Put(b, c + 24 + 2 * static_cast<std::uint64_t>(w), 0, w, big);
  Put(b, c + 24 + 3 * static_cast<std::uint64_t>(w), b.size(), w, big);
  Put(b, c + 24 + 4 * static_cast<std::uint64_t>(w), 3, 4, big);
  Put(b, c + 24 + 4 * static_cast<std::uint64_t>(w) + 4, 3, 4, big);
  Put(b, c + 24 + 4 * static_cast<std::uint64_t>(w) + 8, 1, 4, big);
  const std::uint64_t s = c + (wide ? 72 : 56);
  b.replace(s, 13, "fpc.resources");
  b.replace(s + 16, 6, "__DATA");
  Put(b, s + 32, base + table_at, w, big);
  Put(b, s + 32 + static_cast<std::uint64_t>(w), table.bytes.size(), w, big);
  // The file offset stays four bytes wide in the 64-bit form too.
  Put(b, s + 32 + 2 * static_cast<std::uint64_t>(w), table_at, 4, big);
  return b;
}

// The fat header is big-endian whatever the slices are. The first loop works out the offsets and
// the second pads to the same 0x1000 steps, so both must round alike: a slice of 0x1800 bytes at
// 0x1000 puts the next one at 0x3000. The header has to fit below 0x1000.
std::string BuildFat(const std::vector<std::string>& slices) {
  std::string b;
  Append(b, 0xCAFEBABE, 4, true);
  Append(b, slices.size(), 4, true);
  std::uint64_t at = 0x1000;
  for (const std::string& slice : slices) {
    Append(b, 0x01000007, 4, true);
    Append(b, 3, 4, true);
    Append(b, at, 4, true);
    Append(b, slice.size(), 4, true);
    Append(b, 12, 4, true);
    at = (at + slice.size() + 0xFFF) / 0x1000 * 0x1000;
  }
  for (const std::string& slice : slices) {
    Pad(b, 0x1000);
    b += slice;
  }
  return b;
}

namespace {

// Writes each resource as a four-byte length and its data, padded to 4. The offsets put into at
// are those of the length fields: after five bytes of data the next record starts at 12.
std::string Records(const std::vector<FpcResource>& resources, std::vector<std::uint64_t>& at) {
  std::string records;
  for (const FpcResource& r : resources) {
    at.push_back(records.size());
    Append(records, r.data.size(), 4, false);
    records += r.data;
    Pad(records, 4);
  }
  return records;
}

// Builds the symbol from the lowercased name alone, with its length in front: TFORM1 gives
// __rsrc_N6RCDATA6tform1E.
std::string SymbolName(const FpcResource& r) {
  const std::string name = Lower(r.name);
  return "__rsrc_N6RCDATA" + std::to_string(name.size()) + name + "E";
}

}  // namespace

std::string BuildDelphiElfObject(const std::vector<FpcResource>& resources) {
  std::vector<std::uint64_t> at;
  const std::string records = Records(resources, at);
  // Both tables open with an empty entry: symbol 0 is reserved in ELF, and name offset 0 must read
  // as an empty string.
  std::string strings(1, '\0'), symbols(24, '\0');
  for (std::size_t i = 0; i < resources.size(); ++i) {
    Append(symbols, strings.size(), 4, false);
    symbols += '\x11';  // global object
    symbols += '\0';
    Append(symbols, 1, 2, false);
    // In an object file the symbol's value is the offset within its section, here section 1, and
    // the size below includes the four length bytes.
    Append(symbols, at[i], 8, false);
    Append(symbols, 4 + resources[i].data.size(), 8, false);
    strings += SymbolName(resources[i]) + '\0';
  }
  // The names start at 1, 7, 15 and 23, which are the numbers passed to section() below.
  const std::string names = std::string("\0.rsrc\0.symtab\0.strtab\0.shstrtab\0", 33);
  std::string b(64, '\0');
  const std::uint64_t records_at = b.size();
  b += records;
  Pad(b, 8);
  const std::uint64_t symbols_at = b.size();
  b += symbols;
  const std::uint64_t strings_at = b.size();
  b += strings;
  const std::uint64_t names_at = b.size();
  b += names;
  Pad(b, 8);
  const std::uint64_t sections_at = b.size();
  const auto section = [&](std::uint64_t name, std::uint32_t type, std::uint64_t flags, std::uint64_t offset,
                           std::uint64_t size, std::uint32_t link, std::uint32_t info, std::uint64_t entry) {
    const std::uint64_t s = b.size();
    b.resize(s + 64, '\0');
    Put(b, s, name, 4, false); Put(b, s + 4, type, 4, false); Put(b, s + 8, flags, 8, false);
    Put(b, s + 24, offset, 8, false); Put(b, s + 32, size, 8, false); Put(b, s + 40, link, 4, false);
    Put(b, s + 44, info, 4, false); Put(b, s + 48, 4, 8, false); Put(b, s + 56, entry, 8, false);
  };
  section(0, 0, 0, 0, 0, 0, 0, 0);
  section(1, 1, 3, records_at, records.size(), 0, 0, 0);
  // Link 3 is the section holding the symbol names, info 1 the index of the first global symbol,
  // and 24 the size of an entry.
  section(7, 2, 0, symbols_at, symbols.size(), 3, 1, 24);
  section(15, 3, 0, strings_at, strings.size(), 0, 0, 0);
  section(23, 3, 0, names_at, names.size(), 0, 0, 0);
  b.replace(0, 7, "\x7F" "ELF\x02\x01\x01");
  Put(b, 16, 1, 2, false);
  Put(b, 18, 183, 2, false);  // AArch64
  Put(b, 20, 1, 4, false);
  Put(b, 40, sections_at, 8, false);
  Put(b, 52, 64, 2, false);
  Put(b, 58, 64, 2, false);
  Put(b, 60, 5, 2, false);
  Put(b, 62, 4, 2, false);
  return b;
}

// Unlike the ELF object, this one gives its section an address, so a symbol's value has to be
// reduced by it. The records start at 28 + 124 + 24 = 176; a second record at 12 has the value
// 0x10C and lies at 188 in the file.
std::string BuildDelphiMachOObject(const std::vector<FpcResource>& resources) {
  std::vector<std::uint64_t> at;
  const std::string records = Records(resources, at);
  const std::uint64_t header = 28, segment = 56 + 68, symtab = 24;
  const std::uint64_t records_at = header + segment + symtab;
  const std::uint64_t address = 0x100;  // the section's address in the object's one segment
  std::string b(records_at, '\0');
  b += records;
  const std::uint64_t symbols_at = b.size();
  std::string strings(1, '\0');
  for (std::size_t i = 0; i < resources.size(); ++i) {
    Append(b, strings.size(), 4, false);
    b += '\x0F';  // defined in a section, external
    // Sections count from 1 in Mach-O, so this names the only one.
    b += '\x01';
    Append(b, 0, 2, false);
    Append(b, address + at[i], 4, false);
    // Mach-O symbols carry one more leading underscore than the ELF names.
    strings += "_" + SymbolName(resources[i]) + '\0';
  }
  const std::uint64_t strings_at = b.size();
  b += strings;
  Put(b, 0, 0xFEEDFACE, 4, false);
  Put(b, 4, 12, 4, false);  // ARM
  Put(b, 12, 1, 4, false);
  Put(b, 16, 2, 4, false);
  Put(b, 20, segment + symtab, 4, false);
  const std::uint64_t c = header;
  Put(b, c, 0x1, 4, false);
  Put(b, c + 4, segment, 4, false);
  Put(b, c + 24, address, 4, false);
  Put(b, c + 28, records.size(), 4, false);
  Put(b, c + 32, records_at, 4, false);
  Put(b, c + 36, records.size(), 4, false);
  Put(b, c + 48, 1, 4, false);
  const std::uint64_t s = c + 56;
  b.replace(s, 6, "__rsrc");
  b.replace(s + 16, 6, "__RSRC");
  Put(b, s + 32, address, 4, false);
  Put(b, s + 36, records.size(), 4, false);
  Put(b, s + 40, records_at, 4, false);
  // The symbol table command follows the segment command and its one section header.
  const std::uint64_t t = c + segment;
  Put(b, t, 0x2, 4, false);
  Put(b, t + 4, symtab, 4, false);
  Put(b, t + 8, symbols_at, 4, false);
  Put(b, t + 12, resources.size(), 4, false);
  Put(b, t + 16, strings_at, 4, false);
  Put(b, t + 20, strings.size(), 4, false);
  return b;
}

// A little-endian x86_64 ELF program of two segments: read-only data
// holding ansistring constants, and code loading their addresses in the
// order given (movabs, or a RIP-relative lea for every second one).
std::string BuildLrsProgram(const std::vector<std::string>& constants, const std::vector<int>& order) {
  const std::uint64_t base = 0x400000, data_at = 0x1000, code_at = 0x3000;
  std::string b(data_at, '\0');
  std::vector<std::uint64_t> address;
  for (const std::string& c : constants) {
    // A 24-byte header stands before the characters, with the length in its last eight bytes. The
    // address is taken after the header is appended, so it points to the first character, as the
    // code's references must.
    std::string header(24, '\0');
    header[2] = 1;  // element size
    for (int i = 8; i < 16; ++i) header[static_cast<std::size_t>(i)] = '\xFF';  // reference count -1
    for (int i = 0; i < 8; ++i) header[16 + static_cast<std::size_t>(i)] = static_cast<char>(c.size() >> (8 * i));
    b += header;
    address.push_back(base + b.size());
    b += c + '\0';
    b.resize((b.size() + 7) / 8 * 8, '\0');
  }
  const std::uint64_t data_end = b.size();
  // Constants and their headers must fit in the 0x2000 bytes before the code, since a longer
  // string would be cut here.
  b.resize(code_at, '\0');
  for (std::size_t k = 0; k < order.size(); ++k) {
    // order holds indexes into constants, so one constant may be loaded more than once or not at
    // all.
    const std::uint64_t target = address[static_cast<std::size_t>(order[k])];
    if (k % 2 == 0) {
      b += "\x48\xB8";  // movabs rax, imm64
      for (int i = 0; i < 8; ++i) b += static_cast<char>(target >> (8 * i));
    } else {
      // The displacement counts from the end of the seven-byte lea. At 0x40300C, loading a
      // constant at 0x401018, it is 0x401018 - 0x403013 = -0x1FFB, negative because the data lies
      // below the code.
      const std::uint64_t next = base + b.size() + 7;
      const auto displacement = static_cast<std::int32_t>(static_cast<std::int64_t>(target - next));
      b += "\x48\x8D\x05";  // lea rax, [rip + disp32]
      for (int i = 0; i < 4; ++i) b += static_cast<char>(static_cast<std::uint32_t>(displacement) >> (8 * i));
    }
    b += "\x90\x90";
  }
  const std::uint64_t code_end = b.size();
  // The file header and two program headers take 176 bytes, well inside the zeros kept before
  // data_at, so overwriting them moves nothing.
  std::string h(64 + 2 * 56, '\0');
  h.replace(0, 7, "\x7F" "ELF\x02\x01\x01");
  const auto put = [&](std::size_t at, std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) h[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  put(16, 2, 2);
  put(18, 62, 2);
  put(20, 1, 4);
  put(24, base + code_at, 8);
  put(32, 64, 8);
  put(52, 64, 2);
  put(54, 56, 2);
  put(56, 2, 2);
  // Each segment starts at its own contents, so the file header is not mapped. File and memory
  // sizes are equal, and an address is the base plus the file offset.
  const auto segment = [&](std::size_t at, std::uint32_t flags, std::uint64_t offset, std::uint64_t end) {
    put(at, 1, 4);
    put(at + 4, flags, 4);
    put(at + 8, offset, 8);
    put(at + 16, base + offset, 8);
    put(at + 24, base + offset, 8);
    put(at + 32, end - offset, 8);
    put(at + 40, end - offset, 8);
  };
  segment(64, 4, data_at, data_end);        // read-only data
  segment(64 + 56, 5, code_at, code_end);   // code
  b.replace(0, h.size(), h);
  return b;
}

}  // namespace formdig::testing
