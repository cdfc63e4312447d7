// Packed programs unpacked by running their own stub in the emulator: the
// test's own stub (tests/emulation/stub.c, built with mingw), packed
// around forms by the test's packer, and hostile variants of it; and, where
// Debian's upx is at hand, real UPX stubs against the static unpacker.
#include <gtest/gtest.h>

#include <filesystem>

#include "emulate/stub_emulator.h"
#include "form/text_to_form.h"
#include "image/pe_image.h"
#include "load/loaded_program.h"
#include "tests/support/run_command.h"
#include "tests/support/stub_packer.h"

namespace formdig {
namespace {

using namespace formdig::testing;

const std::string kCli = FORMDIG_CLI;

// The packed image read as it is, unless emulate.
std::shared_ptr<const LoadedProgram> Open(const std::string& bytes, bool emulate = false) {
  LoadOptions options;
  options.emulation = emulate;
  auto program = LoadedProgram::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), options);
  return program ? *program : nullptr;
}

// The order matters to the callers: they take expected sizes from entries 0 and 2, the two forms.
// The DVCLAL entry between them is data that is no form, so the list command must leave it out.
std::vector<TestResource> Forms() {
  return {{10, std::string("TFORM1"), ObjectTextToBinary("object Form1: TForm1\n  Caption = 'Unpacked'\n  Left = 8\nend\n")},
          {10, std::string("DVCLAL"), std::string(16, '\x5A')},
          {10, std::string("TFORM2"),
           ObjectTextToBinary("object Form2: TForm2\n  object Memo1: TMemo\n    Lines.Strings = (\n      'a'\n      'b')\n  end\nend\n")}};
}

// A stub of a few instructions: no compiler needed.
TEST(EmulationWithoutCompiler, ACopyingStubIsRunToTheProgram) {
  const StubPacked packed = PackWithCopyStub(Forms());
  const auto image = Open(packed.bytes);
  ASSERT_TRUE(image);
  // Opened without emulation the form is still packed; finding it here would mean that the packer
  // hid nothing and the checks below proved nothing.
  EXPECT_FALSE(image->FindResource(10, "TFORM1"));
  const StubRun run = RunUnpackingStub(image->File());
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.entry_point, packed.entry);
  // run.image is indexed by RVA, so the region the stub restored starts at region_rva and must
  // equal the packer's copy of the original.
  EXPECT_EQ(std::string(run.image.begin() + packed.region_rva, run.image.begin() + packed.region_rva + packed.region.size()),
            packed.region);
  const auto unpacked = Open(packed.bytes, true);
  ASSERT_TRUE(unpacked->Packing().emulated);
  // A missing resource reads as an empty span here, so it fails the comparison with size 0 instead
  // of throwing.
  EXPECT_EQ(unpacked->FindResource(10, "TFORM1").value_or(std::span<const std::uint8_t>()).size(), Forms()[0].data.size());
}

// Builds the stub once for the whole suite and shares its bytes through stub_. A missing compiler
// or a failed build leaves stub_ null, and SetUp then skips each test with a message instead of
// failing it.
class Emulation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::system("command -v i686-w64-mingw32-gcc >/dev/null 2>&1") != 0) return;
    static TempDir dir;
    // No C runtime is linked and _stub is the entry point, so the program starts right at the
    // stub's pushal with the registers it must restore. The stack protector is off because its
    // check calls a helper that would come from a runtime library.
    const CommandResult built = RunCommand(
        "i686-w64-mingw32-gcc -O2 -s -nostdlib -ffreestanding -fno-builtin -fno-asynchronous-unwind-tables "
        "-fno-stack-protector -Wl,-e,_stub -Wl,--subsystem,windows " + Quote(FORMDIG_STUB_SOURCE) + " -lkernel32 -o " +
        Quote(dir / "stub.exe"));
    if (built.status == 0) stub_ = new std::string(ReadFile(dir / "stub.exe"));
  }
  void SetUp() override {
    if (!stub_) GTEST_SKIP() << "i686-w64-mingw32-gcc (gcc-mingw-w64-i686) is not installed: the test stub was not built";
  }
  static std::string* stub_;
};
std::string* Emulation::stub_ = nullptr;

TEST_F(Emulation, TheStubUnpacksTheImageByteForByte) {
  const StubPacked packed = PackWithStub(*stub_, Forms(), StubMode::Unpack);
  const auto image = Open(packed.bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Packing().packer, "NsPack");
  EXPECT_FALSE(image->FindResource(10, "TFORM1"));
  const StubRun run = RunUnpackingStub(image->File());
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.entry_point, packed.entry);
  // Checked first because the iterators below would run past the end of a shorter image.
  ASSERT_GE(run.image.size(), packed.region_rva + packed.region.size());
  EXPECT_EQ(std::string(run.image.begin() + packed.region_rva, run.image.begin() + packed.region_rva + packed.region.size()),
            packed.region);
  // Decompression loops over the bytes, so a run of a few blocks would mean the stub's code was
  // not really executed.
  EXPECT_GT(run.blocks, 100u);
}

TEST_F(Emulation, EveryCommandReadsTheUnpackedForms) {
  TempDir dir;
  WriteBytes(dir / "packed.exe", PackWithStub(*stub_, Forms(), StubMode::Unpack).bytes);
  const CommandResult list = RunCommand(Quote(kCli) + " list " + Quote(dir / "packed.exe"));
  EXPECT_EQ(list.status, 0) << list.err;
  // Each line is name, size and kind, separated by tabs. The sizes are those of the unpacked
  // forms, and DVCLAL is absent.
  EXPECT_EQ(list.out, "TFORM1\t" + std::to_string(Forms()[0].data.size()) + "\tdelphi\nTFORM2\t" + std::to_string(Forms()[2].data.size()) + "\tdelphi\n");
  EXPECT_NE(list.err.find("packed with NsPack, unpacked in an emulator"), std::string::npos) << list.err;
  const CommandResult show = RunCommand(Quote(kCli) + " show " + Quote(dir / "packed.exe") + " TFORM1");
  EXPECT_EQ(show.out, "object Form1: TForm1\r\n  Caption = 'Unpacked'\r\n  Left = 8\r\nend\r\n");
  const CommandResult json = RunCommand(Quote(kCli) + " list --json " + Quote(dir / "packed.exe"));
  EXPECT_NE(json.out.find("\"packed\":\"packed with NsPack, unpacked in an emulator\""), std::string::npos) << json.out;
  // Without the emulator the forms stay compressed.
  const CommandResult off = RunCommand(Quote(kCli) + " --no-emulation list " + Quote(dir / "packed.exe"));
  EXPECT_EQ(off.status, 1);
  EXPECT_NE(off.err.find("unpack it first"), std::string::npos);
}

// Each hostile stub ends with its reason, within the limits.
TEST_F(Emulation, HostileStubsStopWithTheirReason) {
  struct Case {
    StubMode mode;
    EmulationLimits limits;
    const char* says;
  };
  // Two limits can end the endless loop, so each gets its own case: here the block budget is small
  // enough to run out first, and below it is set to the maximum so that the one second limit must
  // end the run.
  EmulationLimits few_blocks;
  few_blocks.blocks = 2'000'000;
  EmulationLimits one_second;
  one_second.blocks = UINT64_MAX;
  one_second.seconds = 1;
  EmulationLimits small_cap;
  // The stub asks for 1 MiB at a time, 1 << 20 bytes, so at most 16 requests fit under this cap of
  // 16u << 20 bytes.
  small_cap.allocation = 16u << 20;
  for (const Case& c : {Case{StubMode::LoopForever, few_blocks, "budget of 2000000 blocks"},
                        Case{StubMode::LoopForever, one_second, "time limit of 1 s"},
                        Case{StubMode::AllocateForever, small_cap, "cap of 16 MiB"},
                        Case{StubMode::UnknownCall, {}, "KERNEL32.DLL!GetCurrentDirectoryA, which the emulator does not provide"},
                        Case{StubMode::JumpNowhere, {}, "jumped to unmapped memory at 0x60000000"}}) {
    SCOPED_TRACE(c.says);
    const auto image = Open(PackWithStub(*stub_, Forms(), c.mode).bytes);
    const StubRun run = RunUnpackingStub(image->File(), c.limits);
    EXPECT_NE(run.error.find(c.says), std::string::npos) << run.error;
    // A run that ends with an error hands back no image, so a half unpacked one can't be taken for
    // a result.
    EXPECT_TRUE(run.image.empty());
  }
}

// A real UPX stub (Debian's upx) run in the emulator gives the forms the
// static unpacker gives.
TEST_F(Emulation, RealUpxStubsGiveWhatTheStaticUnpackerGives) {
  if (::system("command -v upx-ucl >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "upx-ucl is not installed: UPX was not emulated";
  TempDir dir;
  // The test stub's program unpacked by our packer is a plain i386 program
  // with forms: UPX packs that.
  const StubPacked packed = PackWithStub(*stub_, Forms(), StubMode::Unpack);
  const auto image = Open(packed.bytes);
  const StubRun run = RunUnpackingStub(image->File());
  ASSERT_EQ(run.error, "");
  WriteBytes(dir / "plain.exe", std::string(run.image.begin(), run.image.end()));
  for (const char* method : {"--nrv2b", "--nrv2e", "--lzma"}) {
    SCOPED_TRACE(method);
    const std::string upx = dir / (std::string("upx") + method + ".exe");
    const CommandResult packing = RunCommand("upx-ucl -q --force " + std::string(method) + " -o " + Quote(upx) + " " +
                                             Quote(dir / "plain.exe"));
    if (packing.status != 0) GTEST_SKIP() << "upx-ucl refused the test program: " << packing.out << packing.err;
    const CommandResult statically = RunCommand(Quote(kCli) + " show " + Quote(upx));
    const CommandResult emulated = RunCommand(Quote(kCli) + " --emulate-upx show " + Quote(upx));
    EXPECT_EQ(statically.status, 0) << statically.err;
    EXPECT_EQ(emulated.status, 0) << emulated.err;
    EXPECT_EQ(emulated.out, statically.out);
    // Equal outputs alone would also fit two empty ones, so the caption is looked for as well.
    EXPECT_NE(emulated.out.find("Caption = 'Unpacked'"), std::string::npos);
    // The list command's note on stderr shows that the option really took the emulator's path and
    // not the static unpacker's.
    EXPECT_NE(RunCommand(Quote(kCli) + " --emulate-upx list " + Quote(upx)).err.find("unpacked in an emulator"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace formdig
