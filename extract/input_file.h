// What kind of file the command line was given, from its first bytes.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "image/mapped_file.h"

namespace formdig {

enum class InputKind { Image, BinaryForm, RawStream, Unknown };

struct FormFile {
  std::string name;                   // resource name from the header, else the root class upper-cased
  std::unique_ptr<MappedFile> file;   // the whole file, mapped
  std::span<const std::uint8_t> data; // the stream inside it, "TPF0" first
};

InputKind DetectInputKind(const std::string& path);

// A binary form file (with its resource header) or a raw stream, mapped;
// nullopt with the reason in error when it cannot be read or holds no stream.
std::optional<FormFile> ReadFormFile(const std::string& path, std::string& error);

}  // namespace formdig
