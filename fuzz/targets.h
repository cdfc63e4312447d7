// What each fuzz target does with one input, as plain functions: the
// libFuzzer entry points call them, and the test suite replays every input
// that ever made a target fail through them.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace formdig::fuzz {

// An invariant the engine broke: a finding, whatever the input.
class Finding : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Each returns what became of the input: "ok", or the class and message of
// the error the engine reported ("EParserError: Line 1, ..."). Only a
// Finding, a crash or a sanitizer report is a fault.

// A binary form stream to text; the first byte picks the options.
std::string FormToText(std::span<const std::uint8_t> data);

// A text form to a stream; the first byte picks the code page.
std::string TextToForm(std::span<const std::uint8_t> data);

// A text the parser accepts must read back, and show the same text again
// when packed and shown once more.
std::string RoundTrip(std::span<const std::uint8_t> data);

// A PE image and its resource and version-record queries; packed images
// are unpacked on the way.
std::string PeImageQueries(std::span<const std::uint8_t> data);

// A version record and its queries.
std::string VersionRecord(std::span<const std::uint8_t> data);

// The whole extraction of one input, an image or a binary form file, into
// a scratch folder, as formdig-cli extract does it.
std::string Extraction(std::span<const std::uint8_t> data);

// The recovered program's model of a PE image (its code left out): every
// form's tree, pictures and texts, the declarations, the program file, the
// manifest, each form as the designer shows it.
std::string RecoveredProgramModel(std::span<const std::uint8_t> data);

// A program's type information, read from a PE image (unpacked first when
// UPX packed it) and written in every symbol format.
std::string TypeInformation(std::span<const std::uint8_t> data);
// The annotated code of every handler, listed and as JSON.
std::string HandlerCodeListing(std::span<const std::uint8_t> data);

// An ELF or Mach-O program (or object, or fat file): its resources, each
// datum inside the input, and its type information.
std::string OtherPlatformProgram(std::span<const std::uint8_t> data);

// A packed program's stub run in the emulator within small limits, and the
// image it leaves read.
std::string UnpackingStub(std::span<const std::uint8_t> data);

// A PE image's resources written back, as patch and translate do it: kept
// as they are, each datum cut short, or one datum added (the first byte
// chooses, and whether in a new section). The file that comes back reads
// back with the data it was given, and is the input where nothing changed.
std::string WriteBack(std::span<const std::uint8_t> data);

}  // namespace formdig::fuzz
