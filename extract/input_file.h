// What kind of file the command line was given, from its first bytes.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include <vector>

#include "image/mapped_file.h"
#include "platform/expected.h"

namespace formdig {

enum class InputKind { Image, BinaryForm, RawStream, Unknown };

struct FormEntry {
  std::string name;                    // resource name from the header, else the root class upper-cased
  std::span<const std::uint8_t> data;  // the stream, "TPF0" first
};

struct FormFile {
  std::string name;                    // the first form's
  std::unique_ptr<MappedFile> file;    // the whole file, mapped
  std::span<const std::uint8_t> data;  // the first form's stream
  std::vector<FormEntry> entries;      // every form: one, or several in a file of many resource entries
};

InputKind DetectInputKind(const std::string& path);

// A binary form file (one or more 16-bit resource entries, each a header
// and its data) or a raw stream, mapped; why not when it cannot be read or
// holds no stream.
Expected<FormFile> ReadFormFile(const std::string& path);

// The 16-bit resource header of an RCDATA entry in a binary form file.
std::string ResourceHeader(const std::string& name, std::uint32_t size);
// A binary form file holding these forms, an entry each.
std::string FormFileBytes(const std::vector<FormEntry>& forms);

}  // namespace formdig
