// formdig-cli extract --project end to end, pictures of the forms included:
// the demo image, and an image of 200 forms, with 1 and 2 jobs. Each run
// starts from an empty folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "tests/support/pe_writer.h"
#include "tests/support/stream_builder.h"
#include "tests/support/temp_dir.h"

namespace formdig {
namespace {

using namespace formdig::testing;

void RunProject(benchmark::State& state, const std::string& input, int forms) {
  TempDir dir;
  const std::string out = dir / "out";
  const std::string command = std::string(FORMDIG_CLI) + " extract --project -j " + std::to_string(state.range(0)) +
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

}  // namespace
}  // namespace formdig
