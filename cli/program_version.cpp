#include "cli/program_version.h"

#include <vector>

#include "image/version_info.h"
#include "platform/byte_reader.h"
#include "platform/program_file.h"

namespace formdig {

std::string ProgramVersion() {
  std::vector<std::uint8_t> record;
  if (!GetFileVersionInfo(ProgramFilePath(), record)) return {};
  const auto fixed = VerQueryValue(record, "\\");
  if (!fixed) return {};
  // VS_FIXEDFILEINFO: signature, structure version, then the file version
  // as two 32-bit halves, most significant first.
  const ByteReader r(fixed->bytes);
  const auto high = r.Read<std::uint32_t>(8), low = r.Read<std::uint32_t>(12);
  if (!high || !low) return {};
  return std::to_string(*high >> 16) + "." + std::to_string(*high & 0xFFFF) + "." + std::to_string(*low >> 16) + "." +
         std::to_string(*low & 0xFFFF);
}

}  // namespace formdig
