// Unpacking a packed program by emulation: the test's copying stub, whose
// rep movsb over a large program is one long block, and a stub that loops
// through many small blocks, as decompressors do.
#include <benchmark/benchmark.h>

#include "emulate/stub_emulator.h"
#include "form/text_to_form.h"
#include "image/pe_image.h"
#include "tests/support/stub_packer.h"

namespace {

using namespace formdig;
using namespace formdig::testing;

void BM_EmulateCopyStub(benchmark::State& state) {
  std::vector<TestResource> forms;
  for (int i = 0; i < 200; ++i)
    forms.push_back({10, "TFORM" + std::to_string(i),
                     ObjectTextToBinary("object Form1: TForm1\n  Caption = '" + std::string(2000, 'x') + "'\nend\n")});
  const StubPacked packed = PackWithCopyStub(forms);
  const auto image = PeImage::Parse(MappedFile::FromBytes(std::vector<std::uint8_t>(packed.bytes.begin(), packed.bytes.end())));
  std::uint64_t blocks = 0;
  for (auto _ : state) {
    const StubRun run = RunUnpackingStub(**image);
    if (!run.error.empty()) state.SkipWithError(run.error.c_str());
    blocks = run.blocks;
  }
  state.counters["blocks"] = static_cast<double>(blocks);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packed.region.size()));
}
BENCHMARK(BM_EmulateCopyStub)->Unit(benchmark::kMillisecond);

// The block budget of a real unpacker: its stub runs until the budget stops
// it, so the figure is the emulator's speed in blocks per second.
void BM_EmulateBlocks(benchmark::State& state) {
  std::string bytes = PackWithCopyStub({{10, std::string("TFORM1"), ObjectTextToBinary("object F: TF\nend\n")}}).bytes;
  const auto image = PeImage::Parse(MappedFile::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
  // A loop of small blocks in place of the stub's jump: dec ecx; jnz.
  EmulationLimits limits;
  limits.blocks = static_cast<std::uint64_t>(state.range(0));
  std::string looping = bytes;
  const std::uint32_t entry = (*image)->EntryPoint();
  const auto at = (*image)->RvaToOffset(entry, 16);
  looping.replace(*at, 9, std::string("\xB9\xFF\xFF\xFF\x7F\x49\x75\xFD\x90", 9));  // mov ecx, big; dec ecx; jnz
  const auto slow = PeImage::Parse(MappedFile::FromBytes(std::vector<std::uint8_t>(looping.begin(), looping.end())));
  for (auto _ : state) benchmark::DoNotOptimize(RunUnpackingStub(**slow, limits).blocks);
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmulateBlocks)->Arg(6'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
