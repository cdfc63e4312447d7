#include "extract/input_file.h"

#include <cstring>
#include <fstream>

#include "form/form_to_text.h"
#include "platform/ascii.h"
#include "platform/byte_reader.h"
#include "platform/last_error.h"

namespace formdig {

namespace {

// The root object's class name: after "TPF0" and an optional prefix.
std::string RootClassName(std::span<const std::uint8_t> data) {
  const ByteReader reader(data);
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
  if (got >= 3 && std::memcmp(head, "\xFF\x0A\x00", 3) == 0) return InputKind::BinaryForm;
  if (got >= 4 && std::memcmp(head, "TPF0", 4) == 0) return InputKind::RawStream;
  return InputKind::Unknown;
}

std::optional<FormFile> ReadFormFile(const std::string& path, std::string& error) {
  FormFile form;
  form.file = MappedFile::Open(path);
  if (!form.file) {
    error = SystemErrorText(GetLastError());
    return std::nullopt;
  }
  const auto bytes = form.file->Bytes();
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0x0A && bytes[2] == 0x00) {
    std::size_t header = 0;
    try {
      header = ResourceHeaderLength(bytes);
    } catch (const std::exception& e) {
      error = e.what();
      return std::nullopt;
    }
    if (bytes[3] == 0xFF) {
      form.name = "#" + std::to_string(bytes[4] | (bytes[5] << 8));
    } else {
      form.name = reinterpret_cast<const char*>(bytes.data() + 3);
    }
    form.data = bytes.subspan(header);
  } else {
    form.data = bytes;
    form.name = UpperAscii(RootClassName(form.data));
  }
  if (form.name.empty()) form.name = "FORM";
  // A header with no stream behind it, or another kind of data: the error
  // the conversion gives such input.
  if (form.data.size() < 4 || std::memcmp(form.data.data(), "TPF0", 4) != 0) {
    error = "[EReadError] Invalid stream format";
    return std::nullopt;
  }
  return form;
}

}  // namespace formdig
