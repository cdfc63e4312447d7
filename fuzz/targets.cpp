#include "fuzz/targets.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "extract/delphi_resource.h"
#include "form/form_to_text.h"
#include "form/text_to_form.h"
#include "load/data_module.h"
#include "image/non_windows_program.h"
#include "image/pe_image.h"
#include "image/version_info.h"
#include "platform/exceptions.h"
#include "emulate/stub_emulator.h"
#include "rtti/symbol_export.h"
#include "rtti/type_info.h"
#include "code/code_listing.h"
#include "lift/handler_pascal.h"
#include "load/program_memory.h"
#include "recovery/project_output.h"
#include "recovery/recovery_builder.h"
#include "patch/image_patcher.h"

namespace formdig::fuzz {

namespace {

// The three form conversion targets index this with a literal % 6, so a change in its length has
// to be made there too. Reordering it changes what existing corpus files and the seeds' selector
// bytes mean.
constexpr int kCodePages[] = {1252, 932, 936, 949, 950, 65001};

std::string Outcome(const Exception& e) { return std::string(e.ClassName()) + ": " + e.Message(); }

// The view shares the input's bytes and is not zero-terminated; it is valid only as long as the
// input is.
std::string_view AsText(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// The first byte, when there is one, chooses among the options.
std::uint8_t Selector(std::span<const std::uint8_t>& data) {
  // The span is taken by reference and moved past the selector, so callers must call this before
  // they use the data. Empty input gives 0, which means code page 1252, and leaves the span empty.
  if (data.empty()) return 0;
  const std::uint8_t selector = data[0];
  data = data.subspan(1);
  return selector;
}

// Apart from the code page the options are fixed, so two texts shown by RoundTrip can differ only
// through their streams.
std::string Show(std::span<const std::uint8_t> stream, int code_page) {
  std::string text;
  ObjectBinaryToText(stream, text, {code_page, FloatStyle::Classic, TextStyle::Auto, false});
  return text;
}

// A folder of its own for the outputs of one fuzzing process.
const std::string& ScratchFolder() {
  // The static is set up once, on the first call, and later runs in the process share the folder.
  // mkdtemp replaces the X's in place, which is why it gets the string's own writable buffer. If
  // it fails, the exception leaves the static unset and the next call tries again.
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "formdig-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw Finding("no scratch folder");
    return pattern;
  }();
  return folder;
}

}  // namespace

std::string FormToText(std::span<const std::uint8_t> data) {
  const std::uint8_t selector = Selector(data);
  FormTextOptions options;
  // The modulo uses the whole byte, so the code page is not independent of the flag bits. Selector
  // 0x5A is 90: 90 % 6 = 0 picks 1252, bit 8 is set for modern floats, 5 % 3 = 2 picks the third
  // text style, bit 0x40 turns on ansi_strings, and bit 0x80 is clear, so the data is a bare
  // stream.
  options.code_page = kCodePages[selector % 6];
  options.float_style = (selector & 8) ? FloatStyle::Modern : FloatStyle::Classic;
  options.text_style = static_cast<TextStyle>((selector >> 4) % 3);
  options.ansi_strings = selector & 0x40;
  try {
    std::string text;
    if (selector & 0x80) {
      ObjectResourceToText(data, text, options);
    } else {
      std::string streamed;
      try {
        ObjectBinaryToText(data, [&](std::string_view block) { streamed += block; }, options);
      } catch (const Exception&) {
        // A stream that fails in blocks is also converted in memory, so that path sees bad input
        // too. If this call throws, its exception goes out in place of the first; otherwise the
        // first is rethrown. Either way the outcome is reported below and no texts are compared.
        ObjectBinaryToText(data, text, options);
        throw;
      }
      ObjectBinaryToText(data, text, options);
      // The handler below catches Exception, so this gets out only while Finding is not derived
      // from it.
      if (text != streamed) throw Finding("the streamed text differs from the text in memory");
    }
  } catch (const Exception& e) {
    return Outcome(e);
  }
  return "ok";
}

// The packed results are dropped; what counts is that both forms of packing either finish or raise
// an Exception.
std::string TextToForm(std::span<const std::uint8_t> data) {
  const int code_page = kCodePages[Selector(data) % 6];
  try {
    ObjectTextToBinary(AsText(data), {code_page});
    ObjectTextToResource(AsText(data), {code_page});
  } catch (const Exception& e) {
    return Outcome(e);
  }
  return "ok";
}

// Only the first packing may refuse the input. Once a text has packed, its stream must show as
// text, and that text must pack and show again unchanged, so any Exception after that point
// becomes a Finding.
std::string RoundTrip(std::span<const std::uint8_t> data) {
  const int code_page = kCodePages[Selector(data) % 6];
  std::string stream;
  try {
    // Only a parser error is an accepted refusal here; an exception of another class leaves the
    // function.
    stream = ObjectTextToBinary(AsText(data), {code_page});
  } catch (const EParserError& e) {
    return Outcome(e);
  }
  std::string first, second;
  try {
    first = Show(AsBytes(stream), code_page);
  } catch (const Exception& e) {
    throw Finding("a packed text does not read back: " + Outcome(e));
  }
  try {
    // The packed string is a temporary that lives until the end of the full expression, so its
    // bytes outlast the call to Show.
    second = Show(AsBytes(ObjectTextToBinary(first, {code_page})), code_page);
  } catch (const Exception& e) {
    throw Finding("a shown text does not pack and show again: " + Outcome(e));
  }
  // The second text is compared with the first, not with the input, whose spacing and spelling the
  // converter need not keep.
  if (first != second) throw Finding("a shown text packs to a different text");
  return "ok";
}

namespace {

// Fuzzing runs no packer's stub: the emulator has a target of its own.
LoadOptions StaticOnly() {
  LoadOptions options;
  options.emulation = false;
  return options;
}

}  // namespace

std::string PeImageQueries(std::span<const std::uint8_t> data) {
  const auto loaded = LoadedProgram::FromBytes({data.begin(), data.end()}, StaticOnly());
  if (!loaded) return "no image";
  const LoadedProgram* image = loaded->get();
  for (const std::uint16_t type : {RT_RCDATA, RT_VERSION, std::uint16_t{3}}) {
    for (const std::string& name : image->ResourceNames(type)) {
      // Listing and lookup must agree: each name the image lists has to lead to a resource.
      if (!image->FindResource(type, name)) throw Finding("a listed resource cannot be found: " + name);
    }
  }
  // The outcome string is dropped, but a Finding from the bounds check in VersionRecord still gets
  // through.
  if (const auto record = image->FirstResource(RT_VERSION)) VersionRecord(*record);
  return "ok";
}

std::string VersionRecord(std::span<const std::uint8_t> data) {
  int found = 0;
  // The paths mix the root, full paths to values, a path that stops at a block, and one with an
  // empty component.
  for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\041104B0\\FileVersion",
                           "\\StringFileInfo\\040904E4\\ProductName", "\\StringFileInfo", "\\\\x"}) {
    if (const auto value = VerQueryValue(data, path)) {
      // Values must point into the record itself. A null pointer is accepted, and a value may end
      // exactly where the record ends.
      if (value->bytes.data() && (value->bytes.data() < data.data() || value->bytes.data() + value->bytes.size() >
                                                                            data.data() + data.size()))
        throw Finding("a value outside the record");
      ++found;
    }
  }
  return found ? "ok" : "no values";
}

std::string Extraction(std::span<const std::uint8_t> data) {
  TDelphiResource extractor;
  extractor.SetOutputBase(ScratchFolder());
  extractor.FFileName = "input.exe";
  bool ok = true;
  try {
    // These three bytes open a 16-bit resource header, as in a binary .dfm file; anything else is
    // tried as a program.
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0x0A && data[2] == 0x00) {
      const std::size_t header = ResourceHeaderLength(data);
      TStringList lines;
      ok = extractor.ConvertFormData(lines, "FORM", data.subspan(header));
    } else {
      extractor.FModule = LoadLibraryFromBytes({data.begin(), data.end()}, StaticOnly());
      if (!extractor.FModule) return "no image";
      TStringList lines;
      const int count = extractor.GetResourceNames();
      // One form that fails does not stop the loop, so the remaining resources are still
      // converted.
      for (int i = 0; i < count; ++i)
        if (!extractor.GetResourceFormFile(lines, extractor.FResourceNames[i])) ok = false;
      extractor.CloseResource();
    }
  } catch (const Exception& e) {
    return Outcome(e);
  }
  // Each run starts from an empty folder; names differ from run to run.
  std::error_code ignored;
  // The error_code overload reports a failed removal through its argument instead of throwing, so
  // it cannot change the outcome.
  if (!extractor.FSaveDir.empty()) std::filesystem::remove_all(extractor.FSaveDir, ignored);
  return ok && extractor.FErrors.Count() == 0 ? "ok" : "errors: " + extractor.FErrors.Text();
}

std::string TypeInformation(std::span<const std::uint8_t> data) {
  const auto image = LoadedProgram::FromBytes(std::vector<std::uint8_t>(data.begin(), data.end()), StaticOnly());
  if (!image) return "not an image";
  const ProgramTypeInfo info = ReadTypeInfo(**image);
  for (const ProgramClass& c : info.classes) {
    // The cast keeps the comparison signed, so a negative index passes. Against the unsigned size,
    // -1 would become a huge number and be reported.
    if (c.parent_index >= static_cast<int>(info.classes.size())) throw Finding("a parent index past the classes");
    info.FindMethod(c, "Button1Click");
  }
  std::size_t written = 0;
  for (const SymbolFormat format : {SymbolFormat::Text, SymbolFormat::Json, SymbolFormat::Map, SymbolFormat::Ghidra,
                                    SymbolFormat::R2, SymbolFormat::Idc})
    written += FormatSymbols(format, "fuzz.exe", info, {"TFORM1"}).size();
  // The sizes are summed, so this fires only when all six formats are empty, even for an image
  // without readable classes.
  if (written == 0) throw Finding("no output at all");
  return info.error.empty() ? std::to_string(info.classes.size()) + " classes" : info.error;
}

std::string HandlerCodeListing(std::span<const std::uint8_t> data) {
  const auto image = LoadedProgram::FromBytes(std::vector<std::uint8_t>(data.begin(), data.end()), StaticOnly());
  if (!image) return "not an image";
  const ProgramTypeInfo info = ReadTypeInfo(**image);
  const ProgramCode code = ReadHandlerCode(**image, info);
  std::size_t lines = 0;
  for (const HandlerCode& h : code.handlers) {
    if (h.end < h.address) throw Finding("a handler that ends before it starts");
    lines += h.lines.size();
    HandlerListing(h, info.is64);
  }
  CodeJson("fuzz.exe", code, info.is64).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The same handlers written as statements, wherever they fit.
  HandlerLifter lifter(**image, info);
  const LiftFacts facts{DeclaredParameters(info, code), {}};
  for (const HandlerCode& h : code.handlers) {
    lifter.Prepare(**image, h);
    lifter.Lift(h, facts);
  }
  return code.error.empty() ? std::to_string(lines) + " lines" : code.error;
}

std::string UnpackingStub(std::span<const std::uint8_t> data) {
  const auto image = PeImage::Parse(MappedFile::FromBytes(std::vector<std::uint8_t>(data.begin(), data.end())));
  if (!image) return "not an image";
  EmulationLimits limits;
  // These bounds keep a single input from looping or allocating without end. The shifts come to
  // 8,388,608 for allocation and 33,554,432 for image_size.
  limits.blocks = 200'000;
  limits.seconds = 2;
  limits.allocation = 8u << 20;
  limits.image_size = 32u << 20;
  limits.api_calls = 10'000;
  const StubRun run = RunUnpackingStub(**image, limits);
  if (!run.error.empty()) return run.error;
  // A run has to end in an error or an image; neither is a Finding.
  if (run.image.empty()) throw Finding("no error and no image");
  // The result goes back through the parser, on a copy of its bytes. An image that does not parse
  // is accepted, since the stub may have written anything.
  const auto unpacked = PeImage::Parse(MappedFile::FromBytes(std::vector<std::uint8_t>(run.image)));
  if (unpacked) (*unpacked)->ResourceNames(10);
  return "unpacked";
}

std::string OtherPlatformProgram(std::span<const std::uint8_t> data) {
  const auto program = ReadNonWindowsProgram(data);
  if (!program) return program.error().text;
  std::size_t leaves = 0;
  for (const ResourceType& type : program->resources.types)
    for (const ResourceName& name : type.names)
      for (const ResourceLanguage& language : name.languages) {
        // Entries without readable data still count as leaves; only the bounds check is skipped
        // for them.
        ++leaves;
        if (!language.data) continue;
        if (!language.data->empty() &&
            (language.data->data() < data.data() || language.data->data() + language.data->size() > data.data() + data.size()))
          throw Finding("a resource's data outside the file");
      }
  const auto loaded = LoadedProgram::FromBytes(std::vector<std::uint8_t>(data.begin(), data.end()), StaticOnly());
  // Two readers must agree: what ReadNonWindowsProgram accepts, the general loader has to accept
  // as well.
  if (!loaded) throw Finding("a program read once is refused when loaded: " + loaded.error().text);
  for (const std::string& name : (*loaded)->ResourceNames(10))
    if (!(*loaded)->FindResource(10, name)) throw Finding("a listed resource cannot be found: " + name);
  const ProgramTypeInfo info = ReadTypeInfo(**loaded);
  return std::to_string(leaves) + " resources, " + std::to_string(info.classes.size()) + " classes";
}

std::string RecoveredProgramModel(std::span<const std::uint8_t> data) {
  const auto loaded = LoadedProgram::FromBytes(std::vector<std::uint8_t>(data.begin(), data.end()), StaticOnly());
  if (!loaded) return "no image";
  RecoveryOptions options;
  options.code = false;
  const auto model = RecoveryBuilder::Build(*loaded, "input.exe", options);
  if (model->declarations.size() != model->forms.size() || model->ancestors.size() != model->forms.size())
    throw Finding("the model's forms and declarations differ in number");
  for (const std::size_t created : model->program_file.created)
    if (created >= model->forms.size()) throw Finding("a created form is no form of the model");
  std::size_t objects = 0;
  for (const auto& form : model->forms) {
    for (const RecoveredPicture& picture : form->pictures)
      if (!picture.file.empty() && (picture.file.data() < form->stream.data() ||
                                    picture.file.data() + picture.file.size() > form->stream.data() + form->stream.size()))
        throw Finding("a picture lies outside its form's stream");
    objects += model->DesignedForm(form->index).children.size();
  }
  const std::string manifest = ProjectManifest(*model, {"", "input.exe", {}});
  return "ok " + std::to_string(model->forms.size()) + " forms, " + std::to_string(objects) + " objects, " +
         std::to_string(manifest.size() > 0);
}

namespace {

// Every datum of the tree with its place in it, in an order that does not
// hang on how a writer orders the entries.
std::vector<std::string> Leaves(const ResourceTree& tree) {
  std::vector<std::string> leaves;
  for (const ResourceType& t : tree.types)
    for (const ResourceName& n : t.names)
      for (const ResourceLanguage& l : n.languages)
        leaves.push_back(t.id.Text() + "/" + n.id.Text() + "/" + l.id.Text() + "=" + std::string(l.Text()));
  std::sort(leaves.begin(), leaves.end());
  return leaves;
}

}  // namespace

std::string WriteBack(std::span<const std::uint8_t> data) {
  const std::uint8_t selector = Selector(data);
  const std::string file(AsText(data));
  const auto image = PeImage::Parse(MappedFile::FromBytes(std::vector<std::uint8_t>(data.begin(), data.end())));
  if (!image) return "not an image";
  auto read = (*image)->ReadWholeResourceTree();
  if (!read) return read.error().text;
  ResourceTree tree = std::move(*read);
  const int change = selector % 3;  // 0 none, 1 each datum cut to its first half, 2 one datum added
  if (change == 1) {
    for (ResourceType& t : tree.types)
      for (ResourceName& n : t.names)
        for (ResourceLanguage& l : n.languages) l.SetData(std::string(l.Text().substr(0, l.Text().size() / 2)));
  } else if (change == 2) {
    tree.Add(RT_RCDATA, "FUZZADDED", "TPF0");
  }
  PatchOptions options;
  options.new_section = (selector & 0x80) != 0;
  const PatchedImage patched = RebuildResources(file, tree, options);
  if (patched.failure != RebuildFailure::None) return "not rebuilt: " + std::to_string(static_cast<int>(patched.failure)) + " " + patched.detail;
  if (patched.placement == Placement::Unchanged && patched.bytes != file) throw Finding("unchanged, yet not the input");
  const auto again = PeImage::Parse(MappedFile::FromBytes(std::vector<std::uint8_t>(patched.bytes.begin(), patched.bytes.end())));
  if (!again) throw Finding("the written program is no image");
  const auto reread = (*again)->ReadWholeResourceTree();
  if (!reread) throw Finding("the written resources do not read back: " + reread.error().text);
  if (Leaves(*reread) != Leaves(tree)) throw Finding("the written resources differ from the ones given");
  return "ok";
}

}  // namespace formdig::fuzz
