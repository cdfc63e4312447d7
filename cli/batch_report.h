// How formdig-cli's commands report: what one input gave (lines for
// standard output and standard error, or its JSON object), printed in the
// order of the inputs however many threads worked on them; the one place
// where errors become messages and exit statuses.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "extract/delphi_resource.h"
#include "patch/program_patch.h"
#include "rtti/type_info.h"
#include "platform/expected.h"

namespace formdig {

using Json = nlohmann::ordered_json;

// What one input gave, printed together once the inputs before it are
// printed.
struct Report {
  std::string out;
  std::string err;
  Json json;
  bool failed = false;
};

void WriteOut(std::string_view bytes);

// Runs work(i) for every input, on several threads, and prints the reports
// in the order of the inputs; group[i] names the first input whose task also
// does input i (inputs sharing an output folder run one after another).
// 1 when any report failed, else 0.
int RunAndPrint(const std::vector<std::string>& inputs, const Settings& settings,
                const std::function<Report(std::size_t)>& work, std::vector<std::size_t> group = {});

// Prints one report, now; its exit status: 1 when it failed, else 0.
int PrintReport(const Report& report, bool json = false);
// The report's error lines so far printed now, after what standard output
// holds (a stream's text, then why it broke off); the report keeps its status.
void PrintErrorsNow(Report& report);
// An error line of the report for path.
void AddError(Report& report, const std::string& path, const std::string& line);
// "[EReadError] Stream read error": an exception as the commands print it.
std::string ExceptionText(const Exception& e);

void AddErrors(Report& report, const std::string& path, const std::vector<std::string>& errors);
// Why a file could not be read, in the same words for the same cause in
// every command: "no such file", "not a program (...)", ...
std::string Reason(const Failure& failure);
// Why an output file could not be written (an errno value), in the same
// words in every command: "cannot write it: a folder, not a file", ...
std::string WriteReason(int error);
// An output file that could not be written: "PATH: cannot write it: ...",
// and a failed report.
void AddWriteFailure(Report& report, const std::string& path, int error);
// A program that could not be loaded: its line ("PATH: reason"), the
// failure's own text in the JSON, and a failed report.
void AddFailure(Report& report, const std::string& path, const Failure& failure);
// The extractor's file that could not be opened: "PATH: reason" on
// standard error, the engine's own error line in the JSON.
void AddOpenFailure(Report& report, const std::string& path, const TDelphiResource& extractor);

const char* FormStyleName(std::span<const std::uint8_t> data);
// What the command line was handed: "pe32", "pe32+", "binary-dfm", ...
std::string InputKindName(const std::string& path, const TDelphiResource& extractor);
// Whether a packer was seen and what came of it; a packed image whose forms
// cannot be read fails, and its line stands in place of "no forms".
void AddPacking(Report& report, const std::string& path, const TDelphiResource& extractor, int forms);

// A program cut short or with a damaged resource directory: its line, and a
// failed report (what could be read is reported all the same).
void AddDamage(Report& report, const std::string& path, const ImageDamageFound& damage, std::uint64_t file_size);

// A binary form file or a raw stream, not a program.
bool IsFormFile(const std::string& path);

FormTextOptions TextOptions(const Settings& settings, FloatStyle float_style);

// "1 text", "2 texts".
std::string Counted(std::size_t count, const std::string& thing);

// Damage met reading a program's classes, as its line says it.
std::string TypeInfoWarningText(const TypeInfoWarning& warning);

// A writing-back command's error or warning as its line: "PATH: reason".
std::string PatchProblemLine(const PatchProblem& problem);

enum class WriteBack { Patch, Strings, Translate };
// A writing-back command's report on standard error (and standard output
// with json); its exit status.
int PrintPatchReport(const PatchReport& report, WriteBack command, const std::string& program, bool json = false);

}  // namespace formdig
