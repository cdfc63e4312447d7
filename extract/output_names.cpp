#include "extract/output_names.h"

#include "platform/program_file.h"

namespace formdig {

std::string OutputFolderName(const std::string& file_name) {
  std::string name = ExtractFileName(file_name);
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
}

std::string FileNamePart(const std::string& resource_name) {
  std::string part = resource_name;
  for (char& c : part) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  return part;
}

}  // namespace formdig
