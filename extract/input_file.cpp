/*
 * Tells the kind of an input file from its first four bytes, reads form files into named entries
 * and builds form file bytes from entries. ReadFormFile maps the file and either walks its chain
 * of resource entries, with ReadEntry telling where the next one begins, or takes the whole file
 * as one raw stream. The entries' data are views into the mapping that FormFile holds, so they are
 * valid only as long as it is.
 */
#include "extract/input_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "form/form_to_text.h"
#include "form/form_value_type.h"
#include "image/non_windows_program.h"
#include "platform/ascii.h"
#include "platform/byte_reader.h"

namespace formdig {

namespace {

// The root object's class name: after "TPF0" and an optional prefix.
std::string RootClassName(std::span<const std::uint8_t> data) {
  const ByteReader reader(data);
  // Offset 4 holds the name's length, with the characters behind it: 05 and then "TForm" gives
  // "TForm". An empty result makes ReadFormFile use "FORM".
  std::uint64_t at = 4;
  const auto first = reader.Read<std::uint8_t>(at);
  if (!first) return {};
  if ((*first & 0xF0) == 0xF0) return {};  // inherited or positioned roots are left unnamed
  const auto bytes = reader.Bytes(at + 1, *first);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace

InputKind DetectInputKind(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char head[4] = {};
  file.read(head, sizeof head);
  const auto got = file.gcount();
  if (got >= 2 && head[0] == 'M' && head[1] == 'Z') return InputKind::Image;
  if (IsNonWindowsProgram(std::span(reinterpret_cast<const std::uint8_t*>(head), static_cast<std::size_t>(got))))
    return InputKind::Image;
  if (got >= 3 && std::memcmp(head, "\xFF\x0A\x00", 3) == 0) return InputKind::BinaryForm;
  if (IsFormStream(std::span(reinterpret_cast<const std::uint8_t*>(head), static_cast<std::size_t>(got))))
    return InputKind::RawStream;
  return InputKind::Unknown;
}

std::string ResourceHeader(const std::string& name, std::uint32_t size) {
  std::string header = "\xFF\x0A";
  // Added on its own, because a zero byte inside the literal would end the string there.
  header += '\0';
  header += name;
  header += '\0';
  header += "\x30\x10";
  // Lowest byte first: a size of 0x1234 is written as 34 12 00 00.
  for (int i = 0; i < 4; ++i) header += static_cast<char>((size >> (8 * i)) & 0xFF);
  return header;
}

std::string FormFileBytes(const std::vector<FormEntry>& forms) {
  std::string bytes;
  for (const FormEntry& form : forms) {
    bytes += ResourceHeader(form.name, static_cast<std::uint32_t>(form.data.size()));
    bytes.append(reinterpret_cast<const char*>(form.data.data()), form.data.size());
  }
  return bytes;
}

namespace {

bool IsResourceEntry(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0x0A && bytes[2] == 0x00;
}

// The entry's name and the bytes from its data on; its data runs to the
// end of the file unless another entry follows where its size says.
Expected<FormEntry> ReadEntry(std::span<const std::uint8_t> bytes, std::size_t& next) {
  std::size_t header = 0;
  try {
    header = ResourceHeaderLength(bytes);
  } catch (const std::exception& e) {
    return Failure{EINVAL, e.what()};
  }
  FormEntry entry;
  // FF here marks a numeric name, low byte first: FF 2C 01 gives "#300". Otherwise a
  // zero-terminated name starts at this byte.
  if (bytes[3] == 0xFF) {
    entry.name = "#" + std::to_string(bytes[4] | (bytes[5] << 8));
  } else {
    entry.name = reinterpret_cast<const char*>(bytes.data() + 3);
  }
  entry.data = bytes.subspan(header);
  next = bytes.size();
  // The size is the header's last four bytes, so it is found from the header's end, however long
  // the name is.
  const std::uint64_t size = *ByteReader(bytes).Read<std::uint32_t>(header - 4);
  // A size that reaches the end or beyond, or that leads to no FF 0A 00, leaves the entry all
  // remaining bytes. With a 20-byte header, size 10 and another entry behind it, next is 30.
  if (size < entry.data.size() && IsResourceEntry(entry.data.subspan(size))) {
    entry.data = entry.data.first(size);
    next = header + size;
  }
  return entry;
}

}  // namespace

Expected<FormFile> ReadFormFile(const std::string& path) {
  FormFile form;
  auto file = MappedFile::Open(path);
  if (!file) return file.error();
  form.file = std::move(*file);
  const auto bytes = form.file->Bytes();
  if (IsResourceEntry(bytes)) {
    for (std::size_t at = 0; at < bytes.size();) {
      std::size_t next = 0;
      auto entry = ReadEntry(bytes.subspan(at), next);
      if (!entry) return entry.error();
      if (entry->name.empty()) entry->name = "FORM";
      form.entries.push_back(std::move(*entry));
      // Counts from this entry's start, not the file's; the last entry's next is all that was
      // left, which ends the loop.
      at += next;
    }
  } else {
    form.entries.push_back({UpperAscii(RootClassName(bytes)), bytes});
    if (form.entries[0].name.empty()) form.entries[0].name = "FORM";
  }
  // A header with no stream behind it, or another kind of data: the error
  // the conversion gives such input.
  for (const FormEntry& entry : form.entries)
    if (!IsFormStream(entry.data)) return Failure{EINVAL, "[EReadError] Invalid stream format"};
  form.name = form.entries[0].name;
  form.data = form.entries[0].data;
  return form;
}

}  // namespace formdig
