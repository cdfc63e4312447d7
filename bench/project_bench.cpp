// formdig-cli extract --project end to end, pictures of the forms included:
// the demo image, and an image of 200 forms, with 1 and 2 jobs; and a
// packed program, listed and made a project, against the same program
// unpacked. Each run starts from an empty folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "tests/support/pe_writer.h"
#include "tests/support/stub_packer.h"
#include "tests/support/stream_builder.h"
#include "tests/support/temp_dir.h"

namespace formdig {
namespace {

using namespace formdig::testing;

void RunProject(benchmark::State& state, const std::string& input, int forms, const char* what = "extract --project") {
  TempDir dir;
  const std::string out = dir / "out";
  const std::string command = std::string(FORMDIG_CLI) + " " + what + " -j " + std::to_string(state.range(0)) +
                              " -o " + out + " " + input + " >/dev/null 2>&1";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(out);
    state.ResumeTiming();
    // The demo holds a damaged form on purpose: status 1 is its result.
    if (std::system(command.c_str()) == -1) state.SkipWithError("extract did not run");
  }
  state.counters["forms/s"] = benchmark::Counter(static_cast<double>(forms * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ProjectDemo(benchmark::State& state) { RunProject(state, FORMDIG_DEMO, 4); }
BENCHMARK(BM_ProjectDemo)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProjectLargeImage(benchmark::State& state) {
  static TempDir dir;
  static const std::string path = [] {
    ImageSpec layout;
    for (int f = 0; f < 200; ++f) {
      std::string children;
      for (int c = 0; c < 20; ++c)
        children += Obj("TButton", "Button" + std::to_string(c),
                        Prop("Caption", VString("Button " + std::to_string(c))) + Prop("Left", VInt16(c * 8)) +
                            Prop("Top", VInt16(c * 4)) + Prop("Width", VInt16(75)) + Prop("Height", VInt16(25)) +
                            Prop("OnClick", VIdent("ButtonClick")));
      layout.resources.push_back({10, "TFORM" + std::to_string(f), Form(Obj("TForm" + std::to_string(f), "Form", "", children))});
    }
    WriteImage(dir / "large.exe", layout);
    return dir / "large.exe";
  }();
  RunProject(state, path, 200);
}
BENCHMARK(BM_ProjectLargeImage)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Twenty forms of 40 KB each, in a program packed with the copying test
// stub (unpacked by emulation, as ASPack's and NsPack's are) and as it was
// before packing. A project of the packed program should cost the unpacked
// program's project and one unpacking, which listing it costs too.
const std::vector<TestResource>& PackedForms() {
  static const std::vector<TestResource> forms = [] {
    std::vector<TestResource> list;
    for (int f = 0; f < 20; ++f) {
      std::string children;
      for (int c = 0; c < 10; ++c)
        children += Obj("TButton", "Button" + std::to_string(c),
                        Prop("Hint", VLString(std::string(4000, static_cast<char>('a' + c)))) +
                            Prop("Left", VInt16(c * 8)) + Prop("Width", VInt16(75)) + Prop("Height", VInt16(25)));
      list.push_back({10, "TFORM" + std::to_string(f), Form(Obj("TForm" + std::to_string(f), "Form", "", children))});
    }
    return list;
  }();
  return forms;
}

const std::string& PackedProgram() {
  static TempDir dir;
  static const std::string path = [] {
    WriteBytes(dir / "packed.exe", PackWithCopyStub(PackedForms()).bytes);
    return dir / "packed.exe";
  }();
  return path;
}

const std::string& UnpackedProgram() {
  static TempDir dir;
  static const std::string path = [] {
    ImageSpec layout;
    layout.resources = PackedForms();
    WriteImage(dir / "plain.exe", layout);
    return dir / "plain.exe";
  }();
  return path;
}

void BM_ListPacked(benchmark::State& state) {
  const std::string command = std::string(FORMDIG_CLI) + " list " + PackedProgram() + " >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) == -1) state.SkipWithError("list did not run");
}
BENCHMARK(BM_ListPacked)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProjectPacked(benchmark::State& state) { RunProject(state, PackedProgram(), 20); }
BENCHMARK(BM_ProjectPacked)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProjectUnpacked(benchmark::State& state) { RunProject(state, UnpackedProgram(), 20); }
BENCHMARK(BM_ProjectUnpacked)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace formdig
