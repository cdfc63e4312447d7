// UPX-packed images, built by the tests themselves: every method, PE32 and
// PE32+, intact and scrambled headers, and hostile variants.
#include <gtest/gtest.h>

#include <random>

#include "load/data_module.h"
#include "unpack/nrv_decoder.h"
#include "image/pe_image.h"
#include "load/loaded_program.h"
#include "image/version_info_writer.h"
#include "form/text_to_form.h"
#include "tests/support/nrv_encoder.h"
#include "tests/support/run_command.h"
#include "tests/support/upx_writer.h"

namespace formdig {
namespace {

using namespace formdig::testing;

// The 40 memo lines differ only in their number, which gives a compressor plenty to match, while n
// keeps the forms apart by class name and caption. The tests call this again to get the expected
// data, so the same n has to give the same bytes.
std::string FormStream(int n) {
  std::string text = "object Form" + std::to_string(n) + ": TForm" + std::to_string(n) + "\n  Caption = 'Packed " +
                     std::to_string(n) + "'\n  Ratio = 0.5\n  object Memo1: TMemo\n    Lines.Strings = (\n";
  for (int i = 0; i < 40; ++i) text += "      'line " + std::to_string(i) + " of a memo that repeats itself'\n";
  return ObjectTextToBinary(text + "    )\n  end\nend\n");
}

std::string VersionRecord() {
  VersionRecordSpec record;
  record.file_version = {1, 2, 3, 4};
  // The low word is the language and the high word the code page: 932 is 0x3A4, so this pair has
  // to be spelled 041103A4 in the table key below.
  record.translations = {0x0411 | (932u << 16)};
  record.tables = {{"041103A4", {{"FileVersion", "1.2.3.4"}}}};
  return BuildVersionRecord(record);
}

// Types 10 and 16 are the Windows numbers for raw data and version information. A name is either a
// string or a 16-bit number, and both kinds occur here so that lookups by either are covered.
std::vector<TestResource> Resources() {
  return {{10, std::string("TFORM1"), FormStream(1)},
          {10, std::string("DVCLAL"), std::string(16, '\x5A')},
          {10, std::string("TFORM2"), FormStream(2)},
          {16, std::uint16_t{1}, VersionRecord()}};
}

// Gives null when loading fails, and the reason is dropped, so a test has to check the pointer
// before it uses the image. A packed image that can't be unpacked still loads; that failure shows
// in Packing() instead.
std::shared_ptr<const LoadedProgram> Open(const std::string& bytes) {
  auto program = LoadedProgram::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return program ? *program : nullptr;
}

std::string Bytes(std::span<const std::uint8_t> data) { return {data.begin(), data.end()}; }

// Builds 24 images, two formats by four methods by three header states, and expects the same
// results from each. Header damage must not show in the outcome: even the method name has to come
// out right.
TEST(UpxImages, EveryMethodAndHeaderStateGivesTheOriginalResources) {
  // Indexed by the UPX method number, so 2, 5, 8 and 14 must keep their positions; the empty
  // entries only fill the gaps.
  const char* const names[] = {"", "", "NRV2B", "", "", "NRV2D", "", "", "NRV2E", "", "", "", "", "", "LZMA"};
  for (const bool plus : {false, true}) {
    for (const std::uint8_t method : {2, 5, 8, 14}) {
      for (const UpxDamage damage : {UpxDamage::None, UpxDamage::WipedHeader, UpxDamage::WipedMagic}) {
        SCOPED_TRACE(std::string(plus ? "PE32+ " : "PE32 ") + names[method] + " damage " +
                     std::to_string(static_cast<int>(damage)));
        const auto image = Open(BuildUpxImage({plus, method, damage, 0x2A425E19, Resources(), {}}));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->Packing().packer, "UPX");
        // On failure detail holds the reason, on success the method name, as the next check
        // expects.
        ASSERT_TRUE(image->Packing().unpacked) << image->Packing().detail;
        EXPECT_EQ(image->Packing().detail, names[method]);
        // Sorted by name, unlike the order in Resources(), where TFORM1 comes first.
        EXPECT_EQ(image->ResourceNames(10), (std::vector<std::string>{"DVCLAL", "TFORM1", "TFORM2"}));
        for (const TestResource& r : Resources()) {
          // FindResource takes names as text, so the numeric name 1 is looked up as "#1".
          const auto found = image->FindResource(r.type, std::holds_alternative<std::string>(r.name)
                                                             ? std::get<std::string>(r.name)
                                                             : "#" + std::to_string(std::get<std::uint16_t>(r.name)));
          ASSERT_TRUE(found);
          EXPECT_EQ(Bytes(*found), r.data);
        }
        // The dereference relies on the loop above, whose ASSERT_TRUE has already found the type
        // 16 resource.
        EXPECT_EQ(Bytes(*image->FirstResource(16)), VersionRecord());
        EXPECT_EQ(image->TimeDateStamp(), 0x2A425E19u);  // the original program's, for the float style
        EXPECT_EQ(image->EntryPoint(), 0x1000u);         // the original program's, not the loader's
        EXPECT_EQ(image->Memory().UnpackedFrom(), std::string("UPX (") + names[method] + ")");
      }
    }
  }
}

// A program about to be written back is refused as packed before any of
// it is unpacked: the packer is named, nothing else is read.
TEST(UpxImages, LoadingWithoutUnpackingNamesThePackerOnly) {
  const std::string bytes = BuildUpxImage({false, 8, UpxDamage::None, 0, Resources(), {}});
  LoadOptions options;
  options.unpack = false;
  const auto loaded = LoadedProgram::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), options);
  ASSERT_TRUE(loaded);
  const LoadedProgram& program = **loaded;
  EXPECT_EQ(program.Packing().packer, "UPX");
  EXPECT_FALSE(program.Packing().unpacked);
  EXPECT_EQ(program.How(), Unpacking::None);
  EXPECT_FALSE(program.FindResource(10, "TFORM1"));  // the packed file's own resources
  EXPECT_NE(program.Memory().error(), "");
}

TEST(UpxImages, HostileVariantsEndInAClearError) {
  // The first two cases share a message because either way data and checksum disagree while the
  // header is still readable. With Truncated the header itself is gone, and the methods are tried
  // in vain.
  const std::vector<std::pair<UpxDamage, std::string>> cases = {
      {UpxDamage::ZeroedBlock, "its compressed data fails the checksum of its UPX header"},
      {UpxDamage::BadChecksum, "its compressed data fails the checksum of its UPX header"},
      {UpxDamage::Truncated, "its UPX header is gone and no method unpacks its data"},
  };
  // One NRV method and LZMA, so that both decoders meet the broken data.
  for (const std::uint8_t method : {5, 14}) {
    for (const auto& [damage, error] : cases) {
      SCOPED_TRACE(static_cast<int>(damage));
      const auto image = Open(BuildUpxImage({false, method, damage, 0, Resources(), {}}));
      ASSERT_TRUE(image);
      EXPECT_EQ(image->Packing().packer, "UPX");
      EXPECT_FALSE(image->Packing().unpacked);
      EXPECT_EQ(image->Packing().detail, error);
      EXPECT_TRUE(image->ResourceNames(10).empty() || !image->FindResource(10, "TFORM1"));
    }
    // A header claiming gigabytes is not trusted: the data is found as in a
    // scrambled file, within the sections' bounds.
    const auto absurd = Open(BuildUpxImage({false, method, UpxDamage::AbsurdSize, 0, Resources(), {}}));
    EXPECT_TRUE(absurd->Packing().unpacked);
    EXPECT_EQ(Bytes(*absurd->FindResource(10, "TFORM1")), FormStream(1));
  }
}

TEST(NrvDecoder, EncodedDataRoundTripsAndBrokenStreamsAreRefused) {
  std::mt19937 random(7);
  std::string data;
  // About one byte in four is random; the others follow the cycle a to g by position, so the data
  // mixes literals with short repeats.
  for (int i = 0; i < 20000; ++i) data += static_cast<char>(random() % 4 == 0 ? random() : 'a' + i % 7);
  // The copy starts at 25000 and its source at 100, so a match onto that source reaches 24900
  // bytes back, past the 0xD00 and 0x500 limits beyond which the decoder lengthens a match by one.
  data += std::string(5000, 'z') + data.substr(100, 3000);  // a long run, a far match
  for (const NrvMethod method : {NrvMethod::B, NrvMethod::D, NrvMethod::E}) {
    const std::string packed = NrvEncode(method, data);
    const auto input = std::span(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
    std::vector<std::uint8_t> out;
    const NrvResult result = NrvDecode(method, input, data.size(), out);
    EXPECT_EQ(result.error, "");
    // The end marker closes the stream, so a complete decode has read the packed data to its last
    // byte.
    EXPECT_EQ(result.consumed, packed.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), data);
    // Too small an output, a cut-off stream.
    out.clear();
    EXPECT_EQ(NrvDecode(method, input, data.size() - 1, out).error.empty(), false);
    // NrvDecode appends and keeps what came out before an error, so out is emptied between runs.
    out.clear();
    EXPECT_EQ(NrvDecode(method, input.first(packed.size() / 2), data.size(), out).error, "compressed data cut short");
  }
  // A match before any output: bits 0 (a match), 1 1 (offset prefix 3),
  // then the offset byte 5 and length bits 0 1.
  const std::uint8_t before_start[] = {0x00, 0x00, 0x00, 0x68, 0x05};
  std::vector<std::uint8_t> out;
  // The bytes form the word 0x68000000, read from the top bit. Prefix 3 and byte 5 give offset 6,
  // but nothing has been produced yet, so the match is refused before a byte is copied.
  EXPECT_EQ(NrvDecode(NrvMethod::B, before_start, 100, out).error, "match reaches before the start");
}

TEST(PackedImages, CliUnpacksUpxAndNamesOtherPackers) {
  TempDir dir;
  WriteBytes(dir / "packed.exe", BuildUpxImage({false, 5, UpxDamage::None, 0x2A425E19, Resources(), {}}));
  ImageSpec plain;
  plain.time_stamp = 0x2A425E19;
  plain.resources = Resources();
  WriteImage(dir / "plain.exe", plain);
  const std::string cli = Quote(FORMDIG_CLI);
  const auto list = RunCommand(cli + " list " + Quote(dir / "packed.exe"));
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, RunCommand(cli + " list " + Quote(dir / "plain.exe")).out);
  EXPECT_EQ(list.err, dir / "packed.exe" + ": packed with UPX (NRV2D), unpacked in memory\n");
  // A stub the emulator cannot run (these images carry none) falls back to
  // the static unpacker.
  const auto by_stub = RunCommand(cli + " --emulate-upx list " + Quote(dir / "packed.exe"));
  EXPECT_EQ(by_stub.status, 0) << by_stub.err;
  EXPECT_EQ(by_stub.out, list.out);
  EXPECT_EQ(by_stub.err, list.err);
  // The forms come out as from the unpacked image.
  ASSERT_EQ(RunCommand(cli + " extract -o " + Quote(dir / "a") + " " + Quote(dir / "packed.exe")).status, 0);
  ASSERT_EQ(RunCommand(cli + " extract -o " + Quote(dir / "b") + " " + Quote(dir / "plain.exe")).status, 0);
  for (const char* file : {"UnitTFORM1.dfm", "UnitTFORM1.pas", "UnitTFORM2.dfm", "UnitTFORM2.pas"})
    EXPECT_EQ(ReadFile(dir / ("a/packed_exe/" + std::string(file))), ReadFile(dir / ("b/plain_exe/" + std::string(file))));

  // ASPack: named, with exit status 1 and no bare "no forms".
  ImageSpec aspack;
  aspack.section_name = ".aspack";
  aspack.resources = {{10, std::string("TFORM1"), std::string("\x8B\x1F\x00compressed")}};
  WriteImage(dir / "aspack.exe", aspack);
  const auto named = RunCommand(cli + " --no-emulation extract -o " + Quote(dir / "c") + " " + Quote(dir / "aspack.exe"));
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(named.err, dir / "aspack.exe" +
                           ": packed with ASPack; its forms are compressed and cannot be read; unpack it first\n");
  // With the emulator, why its stub could not be run (this one has none).
  const auto emulated = RunCommand(cli + " extract -o " + Quote(dir / "c") + " " + Quote(dir / "aspack.exe"));
  EXPECT_EQ(emulated.status, 1);
  EXPECT_EQ(emulated.err, dir / "aspack.exe" + ": packed with ASPack, but emulating its unpacker failed: its entry "
                                               "point lies in no section; its forms cannot be read\n");
}

}  // namespace
}  // namespace formdig
