#include "cli/input_walk.h"

#include <algorithm>
#include <filesystem>

#include "image/mapped_file.h"
#include "platform/byte_reader.h"

namespace formdig {

namespace {

// "MZ", and "PE\0\0" where the DOS header points.
bool IsPeImage(const std::filesystem::path& path) {
  const auto file = MappedFile::Open(path.string());
  if (!file) return false;
  const ByteReader bytes(file->Bytes());
  const auto mz = bytes.Read<std::uint16_t>(0);
  const auto pe_offset = bytes.Read<std::uint32_t>(0x3C);
  const auto signature = pe_offset ? bytes.Read<std::uint32_t>(*pe_offset) : std::nullopt;
  return mz == 0x5A4D && signature == 0x00004550;
}

}  // namespace

std::vector<std::string> ExpandInputs(const std::vector<std::string>& arguments, bool recursive) {
  std::vector<std::string> inputs;
  for (const std::string& argument : arguments) {
    std::error_code error;
    if (!recursive || !std::filesystem::is_directory(argument, error)) {
      inputs.push_back(argument);
      continue;
    }
    std::vector<std::string> found;
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    for (auto it = std::filesystem::recursive_directory_iterator(argument, options, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      std::error_code ignored;
      if (it->is_regular_file(ignored) && IsPeImage(it->path())) found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
  }
  return inputs;
}

}  // namespace formdig
