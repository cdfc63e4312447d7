// Damaged input of every kind ends in an error, never a crash, a hang or a
// read out of bounds (the sanitizer build checks the last). Seeded, so a
// failure repeats.
#include <gtest/gtest.h>

#include <random>

#include "extract/delphi_resource.h"
#include "platform/byte_reader.h"
#include "form/form_to_text.h"
#include "form/text_to_form.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace formdig {
namespace {

using namespace formdig::testing;

// One form that mixes many kinds of value, among them quoted and numbered characters, a set,
// floats with s, c and d suffixes, an integer beyond 32 bits, a nested list, an indexed collection
// item and an inherited child, so that random edits reach many branches of the readers.
const char kText[] =
    "object Form1: TForm1\n  Caption = 'Form1 '#39'x'\n  Font.Style = [fsBold]\n  Ratio = 0.25\n  S = 1.5s\n"
    "  C = 15000c\n  D = 36526.5d\n  W = 'a'#300\n  Big = 5000000000\n  L = (\n    'a'\n    (\n      1))\n"
    "  Cols = <\n    item [2]\n      Width = 5\n    end>\n  Data = {00FF10}\n"
    "  inherited Child: TChild [1]\n    Tag = -1\n  end\nend\n";

// Makes one to six edits, each at a position drawn from the current length. Setting a byte may
// write the value it already had, erasing near the end takes only what is left, and truncating at
// 0 empties the string, which ends the loop before a modulo by zero.
std::string Mutate(std::string bytes, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 6);
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const std::size_t at = random() % bytes.size();
    switch (random() % 4) {
      case 0: bytes[at] = static_cast<char>(random()); break;
      case 1: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8))); break;
      case 2: bytes.erase(at, 1 + random() % 4); break;
      default: bytes.resize(at); break;
    }
  }
  return bytes;
}

// Only Exception and what derives from it is caught, so an exception of another type fails the
// test.
TEST(Robustness, DamagedStreamsRaiseOnlyTheLibrarysExceptions) {
  std::mt19937 random(20261215);
  const std::string stream = ObjectTextToBinary(kText);
  for (int i = 0; i < 20000; ++i) {
    const std::string damaged = Mutate(stream, random);
    std::string text;
    try {
      ObjectBinaryToText(AsBytes(damaged), text, {932, FloatStyle::Modern});
    } catch (const Exception&) {
    }
  }
}

// The conversion back stands inside the same try: once a damaged text has parsed, its stream must
// convert without raising anything but a parser error.
TEST(Robustness, DamagedTextsRaiseOnlyParserErrors) {
  std::mt19937 random(1215);
  for (int i = 0; i < 20000; ++i) {
    const std::string damaged = Mutate(kText, random);
    try {
      const std::string stream = ObjectTextToBinary(damaged);
      std::string text;
      ObjectBinaryToText(AsBytes(stream), text, {});
    } catch (const EParserError&) {
    }
  }
}

TEST(Robustness, DamagedImagesListAndConvertWithoutCrashing) {
  std::mt19937 random(2026);
  TempDir dir;
  ImageSpec layout;
  layout.pe32_plus = true;
  layout.resources = {{10, std::string("TFORM1"), ObjectTextToBinary(kText)},
                    {10, std::uint16_t{7}, ObjectTextToBinary("object A: TA\nend\n")},
                    {16, std::uint16_t{1}, "version"}};
  const BuiltImage image = BuildImage(layout);
  for (int i = 0; i < 3000; ++i) {
    // Damage only the headers and the resource directory, where the offsets are.
    std::string bytes = image.bytes;
    const std::string head = Mutate(bytes.substr(0, image.section_table + 40), random);
    const std::string tree = Mutate(bytes.substr(image.resource_offset, 160), random);
    // When the edits shortened the head, everything behind it moves down. The min keeps substr
    // from throwing on an image shorter than the head.
    bytes = head + bytes.substr(std::min(bytes.size(), std::size_t{image.section_table} + 40));
    // The tree goes to its original offset even if the head moved the rest. A shortened tree
    // overwrites fewer bytes and leaves the old ones behind it.
    if (image.resource_offset + tree.size() <= bytes.size()) bytes.replace(image.resource_offset, tree.size(), tree);
    WriteBytes(dir / "x.exe", bytes);
    TDelphiResource extractor;
    extractor.FFileName = dir / "x.exe";
    if (!extractor.OpenResource()) continue;
    const int count = extractor.GetResourceNames();
    for (int n = 0; n < count; ++n) {
      const auto data = FindResourceData(extractor.FModule, RT_RCDATA, extractor.FResourceNames[n]);
      // Whatever name the listing gave must also be found again by the lookup.
      ASSERT_TRUE(data);
      std::string text;
      try {
        ObjectBinaryToText(*data, text, {});
      } catch (const Exception&) {
      }
    }
  }
}

}  // namespace
}  // namespace formdig
