// Building the recovered program's model: the demo, and a program of 150
// forms (about 4 MB, forms with pictures and many components), whole and up
// to its first form, which is what a window shows first.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/large_form_program.h"
#include "recovery/recovery_builder.h"
#include "tests/support/pe_writer.h"
#include "tests/support/stream_builder.h"

namespace formdig {
namespace {

using namespace formdig::testing;

std::shared_ptr<const LoadedProgram> Load(const std::string& bytes) {
  auto loaded = LoadedProgram::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return loaded ? *loaded : nullptr;
}

void BM_RecoveryModelLarge(benchmark::State& state) {
  const auto program = Load(bench::LargeFormProgram());
  for (auto _ : state) benchmark::DoNotOptimize(RecoveryBuilder::Build(program, "large.exe", {}));
  state.counters["forms/s"] = benchmark::Counter(150.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB"] = static_cast<double>(bench::LargeFormProgram().size()) / 1e6;
}
BENCHMARK(BM_RecoveryModelLarge)->Unit(benchmark::kMillisecond);

// Up to the first form: the facts, the type information and one form.
void BM_RecoveryModelFirstForm(benchmark::State& state) {
  const auto program = Load(bench::LargeFormProgram());
  for (auto _ : state) {
    RecoveryBuilder builder(program, "large.exe", {});
    benchmark::DoNotOptimize(builder.AddNextForm());
  }
}
BENCHMARK(BM_RecoveryModelFirstForm)->Unit(benchmark::kMillisecond);

void BM_RecoveryModelDemo(benchmark::State& state) {
  auto loaded = LoadedProgram::Open(FORMDIG_DEMO);
  if (!loaded) {
    state.SkipWithError("no demo");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(RecoveryBuilder::Build(*loaded, FORMDIG_DEMO, {}));
}
BENCHMARK(BM_RecoveryModelDemo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace formdig
