/*
 * Finds a resource table in an ELF file and turns it into a ResourceTree of types, names and
 * languages. ReadElfResources takes the table from its named section, with the relocation addends
 * that fill its empty slots, or searches the writable segments when there are no section headers.
 * TableReader then walks the nodes from the root, changing pointers to offsets in the table and
 * checking them before use, and accepts the tree when its leaves match the number in the header.
 */
#include "image/fpc_resources.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/unicode.h"

namespace formdig {

namespace {

constexpr std::uint32_t kMaxLeaves = 65536;
constexpr std::uint32_t kMaxChildren = 65536;
constexpr std::size_t kMaxName = 4096;

Failure Damaged(const std::string& what) { return Failure{ENOEXEC, "its resource table is damaged: " + what}; }

// Holds a reference to the table, which must outlive it, and serves for one Read, since the
// visited nodes and the leaf count are not reset.
class TableReader {
 public:
  explicit TableReader(const FpcResourceTable& t)
      : t_(t), r_(t.bytes), p_(t.is64 ? 8 : 4), header_(t.is64 ? 24 : 16), node_(t.is64 ? 24 : 16) {}

  Expected<ResourceTree> Read() {
    const auto root = Slot(0);
    // In a 64-bit table at address 0x1000 the root pointer must be 0x1018, just past the 24-byte
    // header.
    if (!root || *root != t_.address + header_) return Damaged("its root is not where the header ends");
    const auto count = r_.Read<std::uint32_t>(p_, t_.big_endian);
    if (!count || *count > kMaxLeaves) return Damaged("it counts too many resources");
    count_ = *count;
    ResourceTree tree;
    if (!Expand(header_, 0, tree, nullptr, nullptr)) return Damaged(error_);
    if (leaves_ != count_) return Damaged("it holds another number of resources than it counts");
    return tree;
  }

 private:
  struct Node {
    std::uint64_t name_id = 0;
    std::uint32_t named = 0, numbered = 0;  // in a leaf, numbered is the data size
    std::uint64_t sub = 0;
  };

  // A pointer slot: its value, or the relocation's where the file holds 0.
  std::optional<std::uint64_t> Slot(std::uint64_t at) const {
    const auto value = t_.is64 ? r_.Read<std::uint64_t>(at, t_.big_endian)
                               : [&]() -> std::optional<std::uint64_t> {
                                   const auto v = r_.Read<std::uint32_t>(at, t_.big_endian);
                                   return v ? std::optional<std::uint64_t>(*v) : std::nullopt;
                                 }();
    if (value && *value == 0) {
      const auto found = t_.relocated.find(at);
      if (found != t_.relocated.end()) return found->second;
    }
    // With mask 0xFFFF and base 0x1000, a stored 0x90020 becomes 0x1020.
    if (value && t_.mask) return (*value & t_.mask) + t_.base;
    return value;
  }

  // The offset in the section a pointer names.
  std::optional<std::uint64_t> Offset(std::uint64_t pointer) const {
    // The end itself is accepted, so an empty resource can stand there; the callers check the room
    // for actual bytes. Comparing first keeps the subtraction from wrapping.
    if (pointer < t_.address || pointer - t_.address > r_.size()) return std::nullopt;
    return pointer - t_.address;
  }

  std::optional<Node> NodeAt(std::uint64_t at) const {
    // Nodes lie on a fixed grid after the header, at 24, 48, 72 and so on for 64-bit, so two
    // accepted nodes cannot partly overlap.
    if (at < header_ || (at - header_) % node_ != 0 || !r_.Contains(at, node_)) return std::nullopt;
    const auto name = Slot(at), sub = Slot(at + p_ + 8);
    const auto named = r_.Read<std::uint32_t>(at + p_, t_.big_endian);
    const auto numbered = r_.Read<std::uint32_t>(at + p_ + 4, t_.big_endian);
    if (!name || !sub || !named || !numbered) return std::nullopt;
    return Node{*name, *named, *numbered, *sub};
  }

  std::optional<std::string> NameAt(std::uint64_t pointer) const {
    const auto at = Offset(pointer);
    if (!at || *at >= r_.size()) return std::nullopt;
    const auto* begin = reinterpret_cast<const char*>(t_.bytes.data()) + *at;
    const std::size_t room = std::min<std::uint64_t>(r_.size() - *at, kMaxName);
    const std::size_t length = strnlen(begin, room);
    // No NUL was found within the table or the limit, so the name is refused and not cut short.
    if (length == room) return std::nullopt;
    return std::string(begin, length);
  }

  bool Fail(const std::string& what) {
    error_ = what;
    return false;
  }

  // The node at `at` on level (0 root, 1 type, 2 name) and its children;
  // type and name are the ones above it.
  bool Expand(std::uint64_t at, int level, ResourceTree& tree, ResourceType* type, ResourceName* name) {
    // Keeps a subtree from being read twice through two parents, which could multiply the work.
    if (!expanded_.insert(at).second) return Fail("a node is reached twice");
    const auto node = NodeAt(at);
    if (!node) return Fail("a node lies outside the table");
    const std::uint64_t children = std::uint64_t{node->named} + node->numbered;
    if (children > kMaxChildren) return Fail("a node has too many children");
    const auto first = Offset(node->sub);
    // A node without children is accepted whatever its pointer holds, so this comes before the
    // test of first.
    if (children == 0) return true;
    // Children must lie after their parent, so the walk moves forward and cannot loop.
    if (!first || *first <= at || !r_.Contains(*first, children * node_)) return Fail("children lie outside the table");
    for (std::uint64_t i = 0; i < children; ++i) {
      const std::uint64_t child_at = *first + i * node_;
      const auto child = NodeAt(child_at);
      if (!child) return Fail("a node lies outside the table");
      ResourceId id;
      // Named children come first: with 2 named and 3 numbered, 0 and 1 have names and 2 to 4 have
      // numbers.
      if (i < node->named) {
        if (level == 2) return Fail("a language has a name");
        const auto text = NameAt(child->name_id);
        if (!text) return Fail("a name lies outside the table");
        id.named = true;
        id.name = Utf8ToUtf16(*text);
      } else {
        if (child->name_id > 0xFFFF) return Fail("an identifier is out of range");
        id.number = static_cast<std::uint16_t>(child->name_id);
      }
      if (level == 0) {
        tree.types.push_back(ResourceType{id, {}, {}});
        if (!Expand(child_at, 1, tree, &tree.types.back(), nullptr)) return false;
      } else if (level == 1) {
        type->names.push_back(ResourceName{id, {}, {}});
        if (!Expand(child_at, 2, tree, type, &type->names.back())) return false;
      } else {
        if (!expanded_.insert(child_at).second) return Fail("a resource is reached twice");
        if (++leaves_ > count_) return Fail("it holds more resources than it counts");
        const auto data = Offset(child->sub);
        if (!data || !r_.Contains(*data, child->numbered)) return Fail("a resource's data lies outside the table");
        ResourceLanguage& language = name->languages.emplace_back();
        language.id = id;
        language.size = child->numbered;
        language.data = r_.Bytes(*data, child->numbered);
      }
    }
    return true;
  }

  const FpcResourceTable& t_;
  ByteReader r_;
  std::uint64_t p_, header_, node_;
  std::uint32_t count_ = 0, leaves_ = 0;
  std::set<std::uint64_t> expanded_;
  std::string error_;
};

// The RELATIVE relocation type of each processor the note's table names.
std::optional<std::uint32_t> RelativeType(std::uint16_t machine) {
  switch (machine) {
    case 62: return 8;     // x86_64
    case 3: return 8;      // i386
    case 40: return 23;    // ARM
    case 183: return 1027; // AArch64
    case 20: return 22;    // PowerPC
    case 21: return 22;    // PowerPC64
    default: return std::nullopt;
  }
}

constexpr std::uint64_t kMaxRelocations = 1u << 22;

// Addends of the relocations on the section's slots: in an object, those
// of its own relocation section; in a program or library, the dynamic
// RELATIVE ones.
std::map<std::uint64_t, std::uint64_t> Relocations(const ElfFile& elf, const ElfSection& table, std::size_t index) {
  std::map<std::uint64_t, std::uint64_t> addends;
  const bool object = elf.Type() == kElfRelocatable;
  // Without a known type, the relocations of a program or library are skipped and its slots are
  // read as stored; an object does not need it.
  const auto relative = RelativeType(elf.Machine());
  const unsigned p = elf.PointerSize();
  for (const ElfSection& s : elf.Sections()) {
    if (s.type != kElfRela && s.type != kElfRel) continue;
    // In an object, info is the index of the section the relocations apply to; relocation sections
    // with 0 there are tied to no single one.
    if (object ? s.info != index : s.info != 0) continue;
    const bool rela = s.type == kElfRela;
    const std::uint64_t entry = rela ? 3 * p : 2 * p;
    const auto bytes = elf.SectionBytes(s);
    if (!bytes) continue;
    const std::uint64_t count = std::min<std::uint64_t>(bytes->size() / entry, kMaxRelocations);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = s.offset + i * entry;
      const std::uint64_t where = *elf.ReadWord(at), info = *elf.ReadWord(at + p);
      // The type is the low 32 bits of info in 64-bit files and the low 8 in 32-bit ones, where
      // 0x0508 gives type 8; the rest is the symbol index, which is not used.
      const std::uint64_t type = p == 8 ? (info & 0xFFFFFFFFu) : (info & 0xFF);
      if (!object && (!relative || type != *relative)) continue;
      // REL keeps the addend in the slot itself, which the reader reads.
      if (!rela) continue;
      const std::uint64_t addend = *elf.ReadWord(at + 2 * p);
      // An object gives the slot as an offset in the section, other files as an address: 0x5030 in
      // a table at 0x5000 is slot 0x30. For an address below the table the subtraction wraps, and
      // the test on where discards it.
      const std::uint64_t slot = object ? where : where - table.address;
      if (object || (where >= table.address && slot < table.size)) addends[slot] = addend;
    }
  }
  return addends;
}

}  // namespace

Expected<ResourceTree> ReadFpcResources(const FpcResourceTable& table) { return TableReader(table).Read(); }

Expected<ResourceTree> ReadElfResources(const ElfFile& elf) {
  const auto& sections = elf.Sections();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const ElfSection& s = sections[i];
    if (s.name != "fpc.resources") continue;
    const auto bytes = elf.SectionBytes(s);
    if (!bytes) return Failure{ENOEXEC, "its resource section holds no bytes in the file"};
    FpcResourceTable t;
    t.bytes = *bytes;
    t.is64 = elf.Is64();
    t.big_endian = elf.BigEndian();
    // An object's slots hold offsets (or 0 and a relocation's addend).
    t.address = elf.Type() == kElfRelocatable ? 0 : s.address;
    t.relocated = Relocations(elf, s, i);
    return ReadFpcResources(t);
  }
  // A file that has section headers but no such section is taken at its word, and the segments are
  // not searched.
  if (!sections.empty()) return Failure{ENOENT, "no resources"};
  // No section headers: the table starts with a pointer to its own end of
  // header, somewhere in a writable segment; only a tree that reads whole
  // is taken.
  const unsigned p = elf.PointerSize();
  const std::uint64_t header = elf.Is64() ? 24 : 16;
  for (const ElfSegment& segment : elf.Segments()) {
    if (segment.type != kElfLoad || !(segment.flags & kElfSegmentWrite)) continue;
    const auto bytes = elf.Bytes().Bytes(segment.offset, segment.file_size);
    if (!bytes) continue;
    for (std::uint64_t at = 0; at + header <= bytes->size(); at += p) {
      const auto value = elf.ReadWord(segment.offset + at);
      // A cheap test before the full read: for a 64-bit segment at 0x400000, the slot at 0x100
      // must hold 0x400118.
      if (!value || *value != segment.address + at + header) continue;
      FpcResourceTable t;
      // The table's length is not known here, so it is given everything up to the segment's end.
      t.bytes = bytes->subspan(at);
      t.address = segment.address + at;
      t.is64 = elf.Is64();
      t.big_endian = elf.BigEndian();
      // A chance match fails to read, and the search goes on.
      if (auto tree = ReadFpcResources(t)) return tree;
    }
  }
  return Failure{ENOENT, "no resources"};
}

}  // namespace formdig
