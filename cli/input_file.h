// What kind of file the command line was given, from its first bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace formdig {

enum class InputKind { Image, BinaryForm, RawStream, Unknown };

struct FormFile {
  std::string name;                // resource name from the header, else the root class upper-cased
  std::vector<std::uint8_t> data;  // the stream, "TPF0" first
};

InputKind DetectInputKind(const std::string& path);

// A binary form file (with its resource header) or a raw stream read whole;
// nullopt with errno's text in error when it cannot be read.
std::optional<FormFile> ReadFormFile(const std::string& path, std::string& error);

}  // namespace formdig
