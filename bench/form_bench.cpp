// Throughput of conversion and of whole extractions.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "extract/delphi_resource.h"
#include "platform/byte_reader.h"
#include "form/form_to_text.h"
#include "tests/support/pe_writer.h"
#include "tests/support/stream_builder.h"
#include "tests/support/temp_dir.h"

namespace formdig {
namespace {

using namespace formdig::testing;

// About 4 MB of components whose properties are mostly strings, as in
// forms full of captions, hints and SQL texts.
std::string StringHeavyForm(int labels = 12000) {
  std::string children;
  for (int i = 0; i < labels; ++i) {
    const std::string n = std::to_string(i);
    children += Obj("TLabel", "Label" + n,
                    Prop("Caption", VString("Caption of label " + n)) + Prop("Hint", VString("It's the hint\tof " + n)) +
                        Prop("SQL.Strings", VList({VLString(std::string(180, 'q')), VString("where id = :id")})) +
                        Prop("Left", VInt16(i)) + Prop("Font.Style", VSet({"fsBold"})));
  }
  return Form(Obj("TForm1", "Form1", Prop("Caption", VString("Form1")), children));
}

// About 4 MB of pictures.
std::string BinaryHeavyForm() {
  std::string picture(256 * 1024, '\0');
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 31 + (i >> 8));
  std::string children;
  for (int i = 0; i < 16; ++i)
    children += Obj("TImage", "Image" + std::to_string(i), Prop("Picture.Data", VBinary(picture)));
  return Form(Obj("TForm1", "Form1", "", children));
}

// Menus and tree-like panels nested 150 levels deep, a few properties each.
std::string DeeplyNestedForm() {
  std::string forms;
  for (int copy = 0; copy < 200; ++copy) {
    std::string inner;
    for (int level = 150; level > 0; --level)
      inner = Obj("TMenuItem", "Item" + std::to_string(level),
                  Prop("Caption", VString("Item " + std::to_string(level))) + Prop("Tag", VInt32(level * 1000)) +
                      Prop("ShortCut", VInt16(16467)),
                  inner);
    forms += inner;
  }
  return Form(Obj("TForm1", "Form1", "", forms));
}

// The conversion itself, handing its text on in blocks as show does (a text
// built whole in fresh memory costs as much again in page faults).
void Convert(benchmark::State& state, const std::string& stream) {
  std::size_t text_size = 0;
  const TextWriter discard = [&](std::string_view block) { text_size += block.size(); };
  for (auto _ : state) {
    ObjectBinaryToText(AsBytes(stream), discard, {932, FloatStyle::Classic});
    benchmark::DoNotOptimize(text_size);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_ConvertStringHeavy(benchmark::State& state) {
  static const std::string stream = StringHeavyForm();
  Convert(state, stream);
}
BENCHMARK(BM_ConvertStringHeavy)->Unit(benchmark::kMillisecond);

void BM_ConvertBinaryHeavy(benchmark::State& state) {
  static const std::string stream = BinaryHeavyForm();
  Convert(state, stream);
}
BENCHMARK(BM_ConvertBinaryHeavy)->Unit(benchmark::kMillisecond);

void BM_ConvertDeepNesting(benchmark::State& state) {
  static const std::string stream = DeeplyNestedForm();
  Convert(state, stream);
}
BENCHMARK(BM_ConvertDeepNesting)->Unit(benchmark::kMillisecond);

// formdig-cli show of a 20 MB stream file, output to /dev/null: process
// start, mapping, conversion and writing.
void BM_ShowEndToEnd(benchmark::State& state) {
  TempDir dir;
  const std::string stream = StringHeavyForm(60000);
  WriteBytes(dir / "big.bin", stream);
  const std::string command = std::string(FORMDIG_CLI) + " show " + dir / "big.bin" + " >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("show failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ShowEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// An image of N forms of about 2 KB each.
ImageSpec FormsImage(int forms, std::uint64_t& bytes) {
  ImageSpec layout;
  bytes = 0;
  for (int f = 0; f < forms; ++f) {
    std::string children;
    for (int c = 0; c < 20; ++c)
      children += Obj("TButton", "Button" + std::to_string(c),
                      Prop("Caption", VString("Button " + std::to_string(c))) + Prop("Left", VInt16(c * 8)) +
                          Prop("Top", VInt16(f)) + Prop("OnClick", VIdent("ButtonClick")));
    layout.resources.push_back({10, "TFORM" + std::to_string(f), Form(Obj("TForm", "Form", "", children))});
    bytes += layout.resources.back().data.size();
  }
  return layout;
}

// A whole run over an image of N forms, output included: into an empty
// folder (fresh), over the output of an earlier run (repeated), or, as the
// floor under extraction, each form's raw bytes copied into a file of its
// own with nothing converted (what a raw resource dump does).
enum class Run { Fresh, Repeated, RawDump };

void ExtractImage(benchmark::State& state, Run run) {
  TempDir dir;
  const auto forms = static_cast<int>(state.range(0));
  std::uint64_t bytes = 0;
  WriteImage(dir / "app.exe", FormsImage(forms, bytes));
  const std::string out = dir / "out";
  for (auto _ : state) {
    if (run != Run::Repeated) {
      state.PauseTiming();
      std::filesystem::remove_all(out);
      std::filesystem::create_directory(out);
      state.ResumeTiming();
    }
    if (run == Run::RawDump) {
      const auto program = LoadedProgram::Open(dir / "app.exe");
      for (const std::string& name : (*program)->ResourceNames(RT_RCDATA)) {
        const auto data = (*program)->FindResource(RT_RCDATA, name);
        std::ofstream(out + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
      }
      continue;
    }
    TDelphiResource extractor;
    extractor.SetOutputBase(out);
    benchmark::DoNotOptimize(extractor.ExtractForms(dir / "app.exe"));
  }
  state.counters["forms/s"] = benchmark::Counter(static_cast<double>(forms * state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ExtractFresh(benchmark::State& state) { ExtractImage(state, Run::Fresh); }
BENCHMARK(BM_ExtractFresh)->Arg(1)->Arg(100)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractRepeated(benchmark::State& state) { ExtractImage(state, Run::Repeated); }
BENCHMARK(BM_ExtractRepeated)->Arg(1)->Arg(100)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DumpRawForms(benchmark::State& state) { ExtractImage(state, Run::RawDump); }
BENCHMARK(BM_DumpRawForms)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

// formdig-cli extract over 100 images of 20 forms, with 1 and 2 jobs, into
// a folder of an earlier run's output.
void BM_BatchExtract(benchmark::State& state) {
  TempDir dir;
  std::string command = std::string(FORMDIG_CLI) + " extract -j " + std::to_string(state.range(0)) + " -o " + dir / "out";
  std::uint64_t bytes = 0;
  for (int i = 0; i < 100; ++i) {
    ImageSpec layout = FormsImage(20, bytes);
    layout.resources[0].data = Form(Obj("TForm", "Form" + std::to_string(i)));
    WriteImage(dir / ("app" + std::to_string(i) + ".exe"), layout);
    command += " " + dir / ("app" + std::to_string(i) + ".exe");
  }
  command += " >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("extract failed");
  }
  state.counters["images/s"] = benchmark::Counter(100.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BatchExtract)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Listing reads the directory, not the 200 MB around it.
void BM_ListLargeImage(benchmark::State& state) {
  TempDir dir;
  ImageSpec layout;
  layout.filler_size = 200u << 20;
  layout.resources = {{10, std::string("TFORM1"), MinimalForm("TForm1", "Form1")}};
  WriteImage(dir / "big.exe", layout);
  for (auto _ : state) {
    TDelphiResource extractor;
    extractor.FFileName = dir / "big.exe";
    extractor.OpenResource();
    benchmark::DoNotOptimize(extractor.GetResourceNames());
  }
}
BENCHMARK(BM_ListLargeImage)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace formdig
