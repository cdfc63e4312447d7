// Writing the PDB of a program with 2,000 methods in 1,000 classes of 50
// units (over 5,000 type records: each class, its pointer and field list,
// each method's argument list and function type), its parameter lists
// and fields included.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "pdb/pdb_writer.h"

namespace {

using namespace formdig;

// Each class takes the one before it as parent, so the 1,000 classes form one inheritance chain,
// and 20 in a row share a unit. Method addresses start at 0x401000 and step by 0x40: the last,
// number 1999, is 0x4203C0, below the first vmt at 0x501000, so the two ranges do not overlap.
ProgramTypeInfo LargeTypeInfo() {
  ProgramTypeInfo info;
  info.family = CompilerFamily::Delphi;
  info.release = DelphiRelease::D2010;
  const std::uint64_t base = 0x400000, code = base + 0x1000;
  for (int i = 0; i < 1000; ++i) {
    ProgramClass c;
    c.vmt = code + 0x100000 + static_cast<std::uint64_t>(i) * 0x100;
    c.name = "TClass" + std::to_string(i);
    c.unit = "Unit" + std::to_string(i / 20);
    // -1 for the first class, the root of the chain, which also gets an empty parent name.
    c.parent_index = i - 1;
    c.parent = i ? "TClass" + std::to_string(i - 1) : "";
    c.instance_size = 100 + i;
    for (int m = 0; m < 2; ++m)
      c.methods.push_back({"Handler" + std::to_string(m), code + static_cast<std::uint64_t>(i * 2 + m) * 0x40,
                           "Sender: TObject; var Key: Word; Shift: TShiftState", true});
    for (int f = 0; f < 3; ++f)
      c.fields.push_back({"Field" + std::to_string(f), static_cast<std::uint32_t>(8 + 4 * f), "TObject", "System", 0});
    info.classes.push_back(std::move(c));
  }
  return info;
}

void BM_WritePdb2000Methods(benchmark::State& state) {
  const ProgramTypeInfo info = LargeTypeInfo();
  PdbRequest request;
  request.info = &info;
  PdbSection text;
  text.rva = 0x1000;
  // With the image base added the section spans 0x401000 to 0x601000, which takes in the methods
  // and the vmts, the last of them at 0x53F700.
  text.virtual_size = 0x200000;
  text.characteristics = 0x60000020;
  request.sections = {text};
  request.image_base = 0x400000;
  const std::string path = (std::filesystem::temp_directory_path() / "formdig_bench.pdb").string();
  // Declared outside the loop so that the counters can read the last run's result.
  PdbReport report;
  for (auto _ : state) {
    report = WritePdb(request, path);
    if (!report.error.empty()) state.SkipWithError(report.error.c_str());
  }
  state.counters["functions"] = static_cast<double>(report.functions);
  state.counters["types"] = static_cast<double>(report.types);
  std::filesystem::remove(path);
}
BENCHMARK(BM_WritePdb2000Methods)->Unit(benchmark::kMillisecond);

}  // namespace
