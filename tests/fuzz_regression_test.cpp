// Every input that ever made a fuzz target fail, replayed through the same
// target: each ends in its sound outcome, and none is a finding any more.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "fuzz/targets.h"
#include "tests/support/temp_dir.h"

namespace formdig {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

const std::map<std::string, std::function<std::string(std::span<const std::uint8_t>)>> kTargets = {
    {"form_to_text", fuzz::FormToText}, {"text_to_form", fuzz::TextToForm},
    {"round_trip", fuzz::RoundTrip},    {"pe_image", fuzz::PeImageQueries}, {"packed_image", fuzz::PeImageQueries},
    {"version_record", fuzz::VersionRecord}, {"extraction", fuzz::Extraction},
    {"type_info", fuzz::TypeInformation},
    {"handler_code", fuzz::HandlerCodeListing},
    {"emulation", fuzz::UnpackingStub},
    {"elf_program", fuzz::OtherPlatformProgram},
    {"macho_program", fuzz::OtherPlatformProgram},
    {"recovered_program", fuzz::RecoveredProgramModel},
    {"write_back", fuzz::WriteBack},
};

std::string Replay(const fs::path& file) {
  const std::string bytes = ReadFile(file.string());
  const auto& target = kTargets.at(file.parent_path().filename().string());
  return target({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(FuzzRegressions, EachInputEndsInItsSoundOutcome) {
  const fs::path root = FORMDIG_FUZZ_REGRESSIONS;
  const std::map<std::string, std::string> outcomes = {
      {"round_trip/most-negative-hex", "ok"},
      {"text_to_form/hex-above-int64", "EParserError: Line 2, column 7: integer out of range"},
      {"round_trip/null-in-list", "EParserError: Line 3, column 5: Null cannot stand in a list"},
      {"round_trip/child-position-past-32-bits", "EParserError: Line 2, column 17: child position out of range"},
      {"round_trip/item-index-past-32-bits", "EParserError: Line 3, column 11: item index out of range"},
      {"extraction/header-only-dfm", "ok"},  // no stream behind the header: nothing to convert
      {"round_trip/class-name-read-as-prefix", "ok"},  // a class name of 240 bytes or more
      {"type_info/empty-section-searched", "1 classes"},  // a section without raw data searched for strings
      {"elf_program/named-like-a-number", "2 resources, 0 classes"},  // a name that reads "#03815"
  };
  for (const auto& [file, outcome] : outcomes) {
    SCOPED_TRACE(file);
    EXPECT_EQ(Replay(root / file), outcome);
  }
}

// The images kept for the other image targets make sound models too.
TEST(FuzzRegressions, KeptImagesMakeSoundModels) {
  for (const char* folder : {"extraction", "type_info", "pe_image", "packed_image"}) {
    const fs::path dir = fs::path(FORMDIG_FUZZ_REGRESSIONS) / folder;
    if (!fs::exists(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      SCOPED_TRACE(entry.path().string());
      const std::string bytes = ReadFile(entry.path().string());
      EXPECT_NO_THROW(fuzz::RecoveredProgramModel({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    }
  }
}

// Files added later replay without a finding, whatever their outcome.
TEST(FuzzRegressions, NoKeptInputIsAFindingAnyMore) {
  int replayed = 0;
  for (const auto& entry : fs::recursive_directory_iterator(FORMDIG_FUZZ_REGRESSIONS)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    EXPECT_NO_THROW(Replay(entry.path()));
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace formdig
