// Throughput of conversion and of whole extractions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "extract/delphi_resource.h"
#include "platform/byte_reader.h"
#include "platform/processors.h"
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

// The same components as a Unicode Delphi writes them: every string wide.
std::string WideStringHeavyForm(int labels = 9000) {
  std::string children;
  for (int i = 0; i < labels; ++i) {
    const std::u16string n(u"0123456789" + i % 10, 1);
    children += Obj("TLabel", "Label" + std::to_string(i),
                    Prop("Caption", VWString(u"Caption of label " + n)) + Prop("Hint", VWString(u"It's the hint\tof " + n)) +
                        Prop("SQL.Strings", VList({VWString(std::u16string(180, u'q')), VWString(u"where id = :id")})) +
                        Prop("Left", VInt16(i)));
  }
  return Form(Obj("TForm1", "Form1", Prop("Caption", VWString(u"Form1")), children));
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

// About 19 MB of what large real forms hold: components with captions,
// hints, positions, five Extended properties and a picture each; only value
// types Free Pascal's converter reads too (ObjectBinaryToText of its Classes
// unit, the comparison in the README).
std::string MixedForm() {
  std::string picture(1536, '\0');
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 131 + (i >> 5));
  std::string children;
  for (int i = 0; i < 10900; ++i) {
    const std::string n = std::to_string(i);
    const long double x = i / 7.0L;
    children += Obj("TChartSeries", "Series" + n,
                    Prop("Caption", VString("Series number " + n)) + Prop("Hint", VString("It's the hint of " + n)) +
                        Prop("Left", VInt16(i)) + Prop("Top", VInt16(i / 3)) + Prop("Ratio", VExtended(x)) +
                        Prop("Scale", VExtended(1.0L / (i + 3))) + Prop("Offset", VExtended(x * 1e-3L)) +
                        Prop("Weight", VExtended(x * x)) +
                        Prop("Stamp", VExtended(36526.0L + i / 97.0L)) + Prop("Price", VInt32(i * 12345)) +
                        Prop("Picture.Data", VBinary(picture)));
  }
  return Form(Obj("TForm1", "Form1", Prop("Caption", VString("Form1")), children));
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

void BM_ConvertWideStringHeavy(benchmark::State& state) {
  static const std::string stream = WideStringHeavyForm();
  Convert(state, stream);
}
BENCHMARK(BM_ConvertWideStringHeavy)->Unit(benchmark::kMillisecond);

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

void BM_ConvertMixed19MB(benchmark::State& state) {
  static const std::string stream = MixedForm();
  state.counters["MB"] = static_cast<double>(stream.size()) / 1e6;
  Convert(state, stream);
}
BENCHMARK(BM_ConvertMixed19MB)->Unit(benchmark::kMillisecond);

// Free Pascal's own converter (ObjectBinaryToText of its Classes unit) on the
// same 19 MB form, in memory, as the counterpart of BM_ConvertMixed19MB;
// compiled here with fpc when it is installed. The program times only the
// conversion and prints the milliseconds.
void BM_FreePascalConvertMixed19MB(benchmark::State& state) {
  if (std::system("command -v fpc >/dev/null 2>&1") != 0) return state.SkipWithError("fpc is not installed");
  TempDir dir;
  WriteBytes(dir / "mixed.bin", MixedForm());
  WriteBytes(dir / "convert.pas",
             "program convert;\n{$mode objfpc}{$H+}\nuses Classes, SysUtils;\n"
             "var input, output: TMemoryStream; t: QWord;\nbegin\n"
             "  input := TMemoryStream.Create; input.LoadFromFile(ParamStr(1));\n"
             "  output := TMemoryStream.Create; t := GetTickCount64;\n"
             "  ObjectBinaryToText(input, output);\n  WriteLn(GetTickCount64 - t);\nend.\n");
  const std::string build = "cd " + dir.path() + " && fpc -O2 convert.pas >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) return state.SkipWithError("fpc could not build the converter");
  const std::string run = dir / "convert" + " " + dir / "mixed.bin";
  for (auto _ : state) {
    FILE* pipe = ::popen(run.c_str(), "r");
    double ms = 0;
    if (!pipe || std::fscanf(pipe, "%lf", &ms) != 1) state.SkipWithError("the converter failed");
    if (pipe) ::pclose(pipe);
    state.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_FreePascalConvertMixed19MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One float's text, of the values forms hold (positions, ratios, dates).
void BM_FloatText(benchmark::State& state) {
  std::vector<long double> values;
  for (int i = 1; i <= 1000; ++i) values.push_back(i % 3 ? i / 7.0L : 36526.0L + i / 97.0L);
  const auto style = state.range(0) ? FloatStyle::Modern : FloatStyle::Classic;
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const long double v : values) AppendFloatText(out, v, style);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_FloatText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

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

// A whole run over an image of N forms with J jobs, output included: into
// an empty folder (fresh), over the output of an earlier run (repeated),
// or, as the floor under extraction, each form's raw bytes copied into a
// file of its own with nothing converted (what a raw resource dump does).
// J = 0 is the default: the processors this process may run on.
enum class Run { Fresh, Repeated, RawDump };

void ExtractImage(benchmark::State& state, Run run) {
  TempDir dir;
  const auto forms = static_cast<int>(state.range(0));
  const auto jobs = state.range(1) > 0 ? static_cast<unsigned>(state.range(1)) : UsableProcessors();
  std::uint64_t bytes = 0;
  WriteImage(dir / "app.exe", FormsImage(forms, bytes));
  const std::string out = dir / "out";
  if (run == Run::Repeated) {
    TDelphiResource first;
    first.SetOutputBase(out);
    first.ExtractForms(dir / "app.exe");
  }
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
    extractor.SetJobs(jobs);
    benchmark::DoNotOptimize(extractor.ExtractForms(dir / "app.exe"));
  }
  state.counters["jobs"] = jobs;
  state.counters["forms/s"] = benchmark::Counter(static_cast<double>(forms * state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void ExtractionArgs(benchmark::internal::Benchmark* b) {
  b->Args({1, 1})->Args({100, 1});
  for (const int jobs : {1, 2, 0}) b->Args({3000, jobs});
}

void BM_ExtractFresh(benchmark::State& state) { ExtractImage(state, Run::Fresh); }
BENCHMARK(BM_ExtractFresh)->Apply(ExtractionArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractRepeated(benchmark::State& state) { ExtractImage(state, Run::Repeated); }
BENCHMARK(BM_ExtractRepeated)->Apply(ExtractionArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DumpRawForms(benchmark::State& state) { ExtractImage(state, Run::RawDump); }
BENCHMARK(BM_DumpRawForms)->Args({3000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// The same image through the command line, process start included, at 1, 2
// and the default jobs, and a general resource dumper's raw dump of it
// (icoutils' wrestool -x --raw, when installed) as the baseline: into a
// new folder (fresh) and over an earlier run's files (repeated).
void CommandLine(benchmark::State& state, const std::string& tool) {
  TempDir dir;
  std::uint64_t bytes = 0;
  WriteImage(dir / "app.exe", FormsImage(3000, bytes));
  const bool fresh = state.range(0) == 0;
  const std::string out = dir / "out";
  std::string command;
  if (tool == "wrestool") {
    if (std::system("command -v wrestool >/dev/null 2>&1") != 0) return state.SkipWithError("wrestool (icoutils) is not installed");
    command = "wrestool -x --raw -o " + out + " " + dir / "app.exe";
  } else {
    command = std::string(FORMDIG_CLI) + " extract " + (state.range(1) ? "-j " + std::to_string(state.range(1)) + " " : "") +
              "-o " + out + " " + dir / "app.exe >/dev/null";
  }
  std::filesystem::create_directory(out);
  if (!fresh && std::system(command.c_str()) != 0) return state.SkipWithError("the first run failed");
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      std::filesystem::remove_all(out);
      std::filesystem::create_directory(out);
      state.ResumeTiming();
    }
    if (std::system(command.c_str()) != 0) state.SkipWithError("the run failed");
  }
}

void CommandLineArgs(benchmark::internal::Benchmark* b) {
  for (const int repeated : {0, 1})
    for (const int jobs : {1, 2, 0}) b->Args({repeated, jobs});
}

void BM_CliExtract3000(benchmark::State& state) { CommandLine(state, "formdig-cli"); }
BENCHMARK(BM_CliExtract3000)->Apply(CommandLineArgs)->ArgNames({"repeated", "jobs"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WrestoolRawDump3000(benchmark::State& state) { CommandLine(state, "wrestool"); }
BENCHMARK(BM_WrestoolRawDump3000)->Arg(0)->Arg(1)->ArgNames({"repeated"})->Unit(benchmark::kMillisecond)->UseRealTime();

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
