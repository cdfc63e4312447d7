#include "load/lrs_forms.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "form/form_to_text.h"
#include "platform/ascii.h"
#include "platform/byte_reader.h"

namespace formdig {

namespace {

constexpr std::uint16_t kMachineX86_64 = 62;
// A form longer than this is no .lrs form; references followed per start.
constexpr std::uint64_t kMaxConstant = 64u << 20;
constexpr std::size_t kMaxReferences = 4096;
constexpr std::size_t kMaxForm = 16u << 20;
// Bounds on the work a crafted file can ask for: starts that run out, and
// the bytes parsed in all while pieces are added.
constexpr std::size_t kMaxStarts = 4096;
constexpr std::uint64_t kParseBudget = std::uint64_t{512} << 20;

class ConstantReader {
 public:
  explicit ConstantReader(const NonWindowsProgram& p) : p_(p) {}

  // The characters of an ansistring constant whose first character is at
  // address: its header (code page, element size 1, reference count -1,
  // length) before it, its NUL after it.
  std::optional<std::span<const std::uint8_t>> At(std::uint64_t address) const {
    const unsigned header = p_.is64 ? 24 : 12;
    for (const ProgramSegment& s : p_.segments) {
      if (address < s.address + header || address - s.address >= s.bytes.size()) continue;
      const ByteReader r(s.bytes);
      const std::uint64_t at = address - s.address, head = at - header;
      const auto element = r.Read<std::uint16_t>(head + 2, p_.big_endian);
      if (!element || *element != 1) return std::nullopt;
      std::uint64_t length = 0;
      if (p_.is64) {
        if (r.Read<std::int64_t>(head + 8, p_.big_endian) != -1) return std::nullopt;
        length = static_cast<std::uint64_t>(*r.Read<std::int64_t>(head + 16, p_.big_endian));
      } else {
        if (r.Read<std::int32_t>(head + 4, p_.big_endian) != -1) return std::nullopt;
        length = static_cast<std::uint32_t>(*r.Read<std::int32_t>(head + 8, p_.big_endian));
      }
      if (length == 0 || length > kMaxConstant || !r.Contains(at, length + 1) || s.bytes[at + length] != 0)
        return std::nullopt;
      return r.Bytes(at, length);
    }
    return std::nullopt;
  }

 private:
  const NonWindowsProgram& p_;
};

// The targets of the code's address loads, in code order: movabs r64,
// imm64 (48/49 B8+r) and lea r64, [rip + disp32] (48/4C 8D, mod 0, r/m 5).
std::vector<std::uint64_t> CodeReferences(const NonWindowsProgram& p) {
  std::vector<std::uint64_t> targets;
  for (const ProgramSegment& s : p.segments) {
    if (!s.executable) continue;
    const ByteReader r(s.bytes);
    const std::size_t size = s.bytes.size();
    for (std::size_t i = 0; i + 7 <= size; ++i) {
      const std::uint8_t rex = s.bytes[i];
      if (rex != 0x48 && rex != 0x49 && rex != 0x4C) continue;
      const std::uint8_t op = s.bytes[i + 1];
      if (rex != 0x4C && op >= 0xB8 && op <= 0xBF && i + 10 <= size) {
        targets.push_back(*r.Read<std::uint64_t>(i + 2));
      } else if (rex != 0x49 && op == 0x8D && (s.bytes[i + 2] & 0xC7) == 0x05) {
        const auto displacement = *r.Read<std::int32_t>(i + 3);
        targets.push_back(s.address + i + 7 + static_cast<std::uint64_t>(static_cast<std::int64_t>(displacement)));
      }
    }
  }
  return targets;
}

// The root object's class: after "TPF0", a length byte and the name (a
// root with a prefix byte is left unnamed).
std::string RootClass(std::span<const std::uint8_t> stream, std::size_t index) {
  if (stream.size() > 5 && (stream[4] & 0xF0) != 0xF0 && stream[4] > 0 && 5u + stream[4] <= stream.size())
    return UpperAscii(std::string(stream.begin() + 5, stream.begin() + 5 + stream[4]));
  return "LRSFORM" + std::to_string(index);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> LrsForms(const NonWindowsProgram& program) {
  std::vector<std::pair<std::string, std::string>> forms;
  const ConstantReader constants(program);
  std::vector<std::uint64_t> unfinished;
  for (const ProgramSegment& s : program.segments) {
    const std::string_view bytes(reinterpret_cast<const char*>(s.bytes.data()), s.bytes.size());
    for (std::size_t at = bytes.find("TPF0"); at != std::string_view::npos; at = bytes.find("TPF0", at + 1)) {
      const auto constant = constants.At(s.address + at);
      if (!constant) continue;
      const FormStreamExtent extent = MeasureFormStream(*constant);
      if (extent.end == FormStreamEnd::Complete && extent.length == constant->size()) {
        forms.emplace_back(RootClass(*constant, forms.size()), std::string(constant->begin(), constant->end()));
      } else if (extent.end == FormStreamEnd::RunsOut) {
        unfinished.push_back(s.address + at);
      }
    }
  }
  if (unfinished.empty() || program.machine != kMachineX86_64) return forms;
  const std::vector<std::uint64_t> references = CodeReferences(program);
  // Where the code names each address, found without a pass per start.
  std::vector<std::pair<std::uint64_t, std::size_t>> by_target;
  for (std::size_t i = 0; i < references.size(); ++i) by_target.emplace_back(references[i], i);
  std::sort(by_target.begin(), by_target.end());
  std::uint64_t parsed = 0;
  if (unfinished.size() > kMaxStarts) unfinished.resize(kMaxStarts);
  for (const std::uint64_t start : unfinished) {
    bool found = false;
    const auto first = std::lower_bound(by_target.begin(), by_target.end(), std::pair(start, std::size_t{0}));
    for (auto it = first; it != by_target.end() && it->first == start && !found && parsed < kParseBudget; ++it) {
      const std::size_t i = it->second;
      std::string stream(constants.At(start)->begin(), constants.At(start)->end());
      for (std::size_t j = i + 1; j < references.size() && j <= i + kMaxReferences; ++j) {
        const auto next = constants.At(references[j]);
        if (!next) continue;
        stream.append(next->begin(), next->end());
        if (stream.size() > kMaxForm || parsed > kParseBudget) break;
        parsed += stream.size();
        const FormStreamExtent extent = MeasureFormStream(AsBytes(stream));
        if (extent.end == FormStreamEnd::RunsOut) continue;
        if (extent.end == FormStreamEnd::Complete && extent.length == stream.size()) {
          forms.emplace_back(RootClass(AsBytes(stream), forms.size()), stream);
          found = true;
        }
        break;
      }
    }
  }
  return forms;
}

}  // namespace formdig
