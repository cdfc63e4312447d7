/*
 * Finds the version record in a PE image's resources or an ELF section, and looks values up in its
 * tree of nested nodes. GetFileVersionInfoSize and GetFileVersionInfo each read the file afresh
 * through ReadRecord, which returns a copy. VerQueryValue needs no file: starting from the root
 * node it takes one path part at a time, with FindChild stepping over siblings and ReadNode
 * decoding and bounding each node. Its result is a view into the caller's block, which must
 * outlive it.
 */
#include "image/version_info.h"

#include <cerrno>

#include "platform/ascii.h"
#include "platform/byte_reader.h"
#include "image/elf_file.h"
#include "platform/last_error.h"
#include "image/mapped_file.h"
#include "image/pe_image.h"
#include "platform/unicode.h"

namespace formdig {

namespace {

// Rounds up to a multiple of four: 30 becomes 32, and 32 stays 32.
std::uint64_t Align4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }


// One node: wLength, wValueLength, wType, a NUL-terminated UTF-16 key, the
// value and the children, each of the last two starting on a 4-byte boundary
// counted from the start of the record.
struct Node {
  // Offsets from the start of the record; end is exclusive and leaves out padding after the node.
  std::uint64_t start = 0, end = 0;
  std::string key;
  std::uint64_t value_at = 0, value_bytes = 0;
  // The count as the header states it, while value_bytes is cut to fit the node.
  std::uint16_t value_length = 0;
  bool text = false;
  std::uint64_t children_at = 0;
};

std::optional<Node> ReadNode(const ByteReader& r, std::uint64_t at, std::uint64_t limit) {
  const auto length = r.Read<std::uint16_t>(at);
  const auto value_length = r.Read<std::uint16_t>(at + 2);
  const auto type = r.Read<std::uint16_t>(at + 4);
  // Six bytes are the three header fields. The minimum also guarantees that FindChild moves
  // forward, and the limit keeps a child inside its parent.
  if (!length || !value_length || !type || *length < 6 || at + *length > limit) return std::nullopt;
  Node node;
  node.start = at;
  node.end = at + *length;
  std::u16string key;
  std::uint64_t p = at + 6;
  while (true) {
    const auto unit = r.Read<std::uint16_t>(p);
    // The key's terminator must lie inside the node, so a node of only six bytes is refused here.
    if (!unit || p + 2 > node.end) return std::nullopt;
    p += 2;
    if (*unit == 0) break;
    key += static_cast<char16_t>(*unit);
  }
  node.key = Utf16ToUtf8(key);
  // For "Translation" in a node at 0, the header takes 6 bytes and the key 24 with its NUL, so p
  // is 30 and the value starts at 32.
  node.value_at = Align4(p);
  node.text = *type == 1;
  node.value_length = *value_length;
  // Text values count UTF-16 units; some tools count bytes, and some write
  // a length past the node: never read beyond the node.
  node.value_bytes = node.text ? std::uint64_t{*value_length} * 2 : *value_length;
  // A node may end right after its key, without padding. Aligning then passes the end, and the
  // unsigned subtraction below would wrap around.
  if (node.value_at > node.end) node.value_at = node.end;
  node.value_bytes = std::min(node.value_bytes, node.end - node.value_at);
  node.children_at = Align4(node.value_at + node.value_bytes);
  return node;
}

// The first match wins. An unreadable sibling ends the search, since its length is what leads to
// the next one.
std::optional<Node> FindChild(const ByteReader& r, const Node& parent, std::string_view key) {
  std::uint64_t at = parent.children_at;
  while (at + 6 <= parent.end) {
    const auto child = ReadNode(r, at, parent.end);
    if (!child) return std::nullopt;
    if (SameTextAscii(child->key, key)) return child;
    at = Align4(child->end);
  }
  return std::nullopt;
}

// The bytes are copied because the record is a view into a file that is let go on return. Failures
// set the last error: the code from opening or parsing, or ENOENT when there is no record.
std::optional<std::vector<std::uint8_t>> ReadRecord(const std::string& path) {
  auto file = MappedFile::Open(path);
  if (!file) {
    SetLastError(static_cast<std::uint32_t>(file.error().code));
    return std::nullopt;
  }
  const auto bytes = (*file)->Bytes();
  std::optional<std::span<const std::uint8_t>> record;
  // An "MZ" start settles the format: a failed PE parse is not tried again as ELF.
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
    const auto image = PeImage::Parse(std::move(*file));
    if (!image) SetLastError(static_cast<std::uint32_t>(image.error().code));
    if (image) record = (*image)->FirstResource(RT_VERSION);
    if (image && !record) SetLastError(ENOENT);
    if (record) return std::vector<std::uint8_t>(record->begin(), record->end());
    return std::nullopt;
  }
  // formdig's own programs carry theirs in an ELF section.
  const auto elf = ElfFile::Read(bytes);
  const ElfSection* section = elf ? elf->FindSection(".version_info") : nullptr;
  if (section) record = elf->SectionBytes(*section);
  if (!record) {
    SetLastError(ENOENT);
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(record->begin(), record->end());
}

}  // namespace

std::uint32_t GetFileVersionInfoSize(const std::string& path) {
  const auto record = ReadRecord(path);
  return record ? static_cast<std::uint32_t>(record->size()) : 0;
}

bool GetFileVersionInfo(const std::string& path, std::vector<std::uint8_t>& block) {
  auto record = ReadRecord(path);
  if (!record) return false;
  block = std::move(*record);
  return true;
}

// An empty path or "\" gives the root's own value, and the root's key is not compared. For
// "\VarFileInfo\Translation" the first round finds VarFileInfo and leaves "\Translation" for the
// second.
std::optional<VersionValue> VerQueryValue(std::span<const std::uint8_t> block, std::string_view path) {
  const ByteReader r(block);
  auto node = ReadNode(r, 0, block.size());
  while (node && !path.empty()) {
    while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    if (path.empty()) break;
    const std::size_t slash = path.find('\\');
    node = FindChild(r, *node, path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  if (!node) return std::nullopt;
  // The subspan stays within the block because ReadNode keeps value_at and value_bytes inside the
  // node, and the node inside the block.
  return VersionValue{block.subspan(node->value_at, node->value_bytes),
                      node->text ? node->value_length : static_cast<std::uint32_t>(node->value_bytes), node->text};
}

}  // namespace formdig
