// Reading all type information of a large program: a 10 MB image holding
// 12,000 classes with methods and fields, the rest of its code section
// random bytes, as the scan meets them in real code.
#include <benchmark/benchmark.h>

#include <random>

#include "image/pe_image.h"
#include "rtti/type_info.h"
#include "tests/support/rtti_writer.h"

namespace {

using namespace formdig;
using namespace formdig::testing;

// Builds the image twice: once to learn how much the tables take, then again with random filler
// making up the difference to 10 MB. A program of 4 MB would get 6 MB of filler.
const std::string& LargeProgram() {
  static const std::string bytes = [] {
    TestProgram plan;
    plan.layout = TestLayout::Unicode32;
    plan.classes.push_back({"TObject", "System", "", 4, {}, {}, true});
    for (int i = 0; i < 12000; ++i) {
      // The classes form a single chain of ancestors 12,000 deep, with TObject above TClass0, and
      // 20 of them share each unit.
      TestClass c{"TClass" + std::to_string(i), "Unit" + std::to_string(i / 20), i ? "TClass" + std::to_string(i - 1) : "TObject",
                  100 + i, {}, {}, true};
      for (int m = 0; m < 4; ++m) c.methods.push_back({"Handler" + std::to_string(m), {{"Sender", "TObject", 8}}, true});
      for (int f = 0; f < 4; ++f) c.fields.push_back({"Field" + std::to_string(f), static_cast<std::uint32_t>(4 * f), "TObject"});
      plan.classes.push_back(std::move(c));
    }
    const std::size_t tables = BuildRttiImage(plan).bytes.size();
    // The fixed seed gives the same filler on each run, which keeps timings comparable.
    std::mt19937 random(1);
    // The comparison comes first because the sizes are unsigned: subtracting tables larger than 10
    // MB would wrap to a huge length.
    plan.extra_data.resize(tables < (10u << 20) ? (10u << 20) - tables : 0);
    for (char& c : plan.extra_data) c = static_cast<char>(random());
    return BuildRttiImage(plan).bytes;
  }();
  return bytes;
}

void BM_ReadTypeInfo10MB(benchmark::State& state) {
  const std::string& bytes = LargeProgram();
  const auto image = LoadedProgram::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  std::size_t classes = 0;
  for (auto _ : state) {
    const ProgramTypeInfo info = ReadTypeInfo(**image);
    classes = info.classes.size();
    benchmark::DoNotOptimize(classes);
  }
  state.counters["classes"] = static_cast<double>(classes);
  // Throughput counts the whole image, filler included, since the scan has to get past that too.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadTypeInfo10MB)->Unit(benchmark::kMillisecond);

}  // namespace
