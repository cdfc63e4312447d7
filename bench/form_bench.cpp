// Throughput of conversion and of whole extractions.
#include <benchmark/benchmark.h>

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
std::string StringHeavyForm() {
  std::string children;
  for (int i = 0; i < 12000; ++i) {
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

void Convert(benchmark::State& state, const std::string& stream) {
  for (auto _ : state) {
    std::string text;
    ObjectBinaryToText(AsBytes(stream), text, {932, FloatStyle::Classic});
    benchmark::DoNotOptimize(text.data());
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

// A whole run over an image of N forms of about 2 KB each, output included.
void BM_ExtractImage(benchmark::State& state) {
  TempDir dir;
  const auto forms = static_cast<int>(state.range(0));
  ImageSpec layout;
  std::uint64_t bytes = 0;
  for (int f = 0; f < forms; ++f) {
    std::string children;
    for (int c = 0; c < 20; ++c)
      children += Obj("TButton", "Button" + std::to_string(c),
                      Prop("Caption", VString("Button " + std::to_string(c))) + Prop("Left", VInt16(c * 8)) +
                          Prop("Top", VInt16(f)) + Prop("OnClick", VIdent("ButtonClick")));
    layout.resources.push_back({10, "TFORM" + std::to_string(f), Form(Obj("TForm", "Form", "", children))});
    bytes += layout.resources.back().data.size();
  }
  WriteImage(dir / "app.exe", layout);
  for (auto _ : state) {
    TDelphiResource extractor;
    extractor.SetOutputBase(dir.path());
    benchmark::DoNotOptimize(extractor.ExtractForms(dir / "app.exe"));
  }
  state.counters["forms/s"] = benchmark::Counter(static_cast<double>(forms * state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ExtractImage)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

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
