// Annotating handler code: 2,000 handlers of 101 instructions each (field
// reads, string constants, property setters, method calls), read and
// named, in lines a second; and the same handlers written as statements.
#include <benchmark/benchmark.h>

#include "code/handler_code.h"
#include "lift/handler_pascal.h"
#include "image/pe_image.h"
#include "rtti/type_info.h"
#include "tests/support/rtti_writer.h"

namespace {

using namespace formdig;
using namespace formdig::testing;

// Builds the test program once, on first use, and keeps it for both benchmarks. They call it
// before their timed loops, so the building is not measured. 200 forms with 10 methods each give
// the 2,000 handlers, all with the same code.
const std::string& HandlerProgram() {
  static const std::string bytes = [] {
    TestProgram plan;
    plan.layout = TestLayout::Classic32;
    plan.strings = {{"text", "Some text"}};
    std::vector<CodePiece> code = {{"\x53\x8B\xD8", "", ""}};
    for (int i = 0; i < 20; ++i) {
      // The length is given because the bytes contain zeros: without it the string would end after
      // four of the six. The last four, 88 03 00 00, are little-endian 0x388, or 904, the offset
      // at which each form declares Edit1.
      code.push_back({std::string("\x8B\x83\x88\x03\x00\x00", 6), "", ""});
      code.push_back({"\xBA", "str:text", ""});
      // The target names the Text property declared for TEdit below, as "str:text" above names the
      // entry in plan.strings.
      code.push_back({"\xE8", "", "set:TEdit.Text"});
      // Every handler calls this same method, Handler0 of the first form, whichever form it
      // belongs to.
      code.push_back({"\x8B\xC3\xE8", "", "method:TForm0.Handler0"});
    }
    code.push_back({"\x5B\xC3", "", ""});
    plan.classes = {{"TObject", "System", "", 4, {}, {}, true},
                    {"TEdit", "StdCtrls", "TObject", 600, {}, {}, true, {{"Text", "", {}, "", true, -1, "string"}}}};
    for (int c = 0; c < 200; ++c) {
      TestClass form{"TForm" + std::to_string(c), "Unit" + std::to_string(c), "TObject", 912, {}, {{"Edit1", 904, "TEdit"}}, true};
      for (int m = 0; m < 10; ++m) form.methods.push_back({"Handler" + std::to_string(m), {}, false, code});
      plan.classes.push_back(std::move(form));
    }
    return BuildRttiImage(plan).bytes;
  }();
  return bytes;
}

// Loading the image and reading its type information happen before the loop, so only
// ReadHandlerCode and the counting of its lines are timed.
void BM_AnnotateHandlers(benchmark::State& state) {
  const std::string& bytes = HandlerProgram();
  const auto image = LoadedProgram::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  const ProgramTypeInfo info = ReadTypeInfo(**image);
  std::size_t lines = 0;
  for (auto _ : state) {
    const ProgramCode code = ReadHandlerCode(**image, info);
    // Reset on each pass, so that the total is that of one pass and not a running sum.
    lines = 0;
    for (const HandlerCode& h : code.handlers) lines += h.lines.size();
    benchmark::DoNotOptimize(lines);
  }
  // The library multiplies the count by the iterations and divides by the time: 1,000 lines over 5
  // iterations in 2 seconds would give 2,500 lines/s.
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AnnotateHandlers)->Unit(benchmark::kMillisecond);

// Writing the same handlers as statements, on top of reading them: each
// lifts to its property sets until the method call, which nothing declares.
void BM_LiftHandlers(benchmark::State& state) {
  const std::string& bytes = HandlerProgram();
  const auto image = LoadedProgram::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  const ProgramTypeInfo info = ReadTypeInfo(**image);
  const ProgramCode code = ReadHandlerCode(**image, info);
  std::size_t lines = 0;
  for (const HandlerCode& h : code.handlers) lines += h.lines.size();
  for (auto _ : state) {
    // A new lifter for each pass keeps anything it gathered from carrying over, and its
    // construction is part of the measured time.
    HandlerLifter lifter(**image, info);
    LiftFacts facts;
    std::size_t lifted = 0;
    for (const HandlerCode& h : code.handlers) {
      // Each handler is prepared just before it is lifted, within the timed work.
      lifter.Prepare(**image, h);
      // Adds 1 for a handler that yields a result and 0 for one that does not.
      lifted += lifter.Lift(h, facts).has_value();
    }
    benchmark::DoNotOptimize(lifted);
  }
  // The rate counts the annotated lines read before the loop, not the statements written, so it
  // uses the same unit as the reading benchmark.
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LiftHandlers)->Unit(benchmark::kMillisecond);

}  // namespace
