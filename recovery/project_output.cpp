#include "recovery/project_output.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "code/code_listing.h"
#include "extract/delphi_resource.h"
#include "extract/unit_skeleton.h"
#include "platform/file_output.h"
#include "platform/program_file.h"
#include "platform/string_list.h"
#include "project/project_files.h"
#include "rtti/symbol_export.h"

namespace formdig {

namespace {

using Json = nlohmann::ordered_json;

class Writer {
 public:
  Writer(const RecoveredProgram& program, const ProjectOutput& output) : p_(program), out_(output) {}

  void Text(const std::string& name, std::string_view text) const {
    if (p_.facts.lf_line_ends) {
      ReplaceFileContents(out_.folder + name, WithLfLineEnds(text));
    } else {
      ReplaceFileContents(out_.folder + name, text);
    }
  }
  void Bytes(const std::string& name, std::span<const std::uint8_t> bytes) const {
    ReplaceFileContents(out_.folder + name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

 private:
  const RecoveredProgram& p_;
  const ProjectOutput& out_;
};

std::string UseLine(const RecoveredProgramFile& file, const ProgramUse& use) {
  if (use.form >= 0) {
    if (file.lazarus) return use.unit;
    return use.unit + " in '" + use.file + "' {" + use.form_comment + "}";
  }
  if (!use.file.empty()) return use.unit + " in '" + use.file + "'";
  return use.unit;
}

// The program file's lines.
TStringList ProgramFileLines(const RecoveredProgram& p) {
  const RecoveredProgramFile& file = p.program_file;
  TStringList project;
  if (file.cpp_builder) {
    project.Add("{ " + ExtractFileName(p.facts.path) + " was built with C++Builder; its forms are recovered as");
    project.Add("  Delphi units and this Delphi program, which C++Builder also opens. }");
    project.Add("");
  }
  project.Add(std::string(file.library ? "library " : "program ") + file.name + ";");
  project.Add("");
  if (file.lazarus) {
    project.Add("{$mode objfpc}{$H+}");
    project.Add("");
  }
  project.Add("uses");
  std::vector<std::string> uses;
  if (file.lazarus) {
    project.Add("  {$IFDEF UNIX}cthreads,{$ENDIF}");
    uses.push_back("Interfaces");
  }
  for (const ProgramUse& use : file.uses) uses.push_back(UseLine(file, use));
  for (std::size_t i = 0; i < uses.size(); ++i) project.Add("  " + uses[i] + (i + 1 == uses.size() ? ";" : ","));
  project.Add("");
  project.Add("{$R *.res}");
  project.Add("");
  project.Add("begin");
  if (!file.library) {
    if (file.lazarus) project.Add("  RequireDerivedFormResource := True;");
    project.Add("  Application.Initialize;");
    // The IDE's template has it from Delphi 2007 on.
    if (!file.lazarus && p.type_info && p.type_info->family == CompilerFamily::Delphi &&
        HasMainFormOnTaskbar(p.type_info->release))
      project.Add("  Application.MainFormOnTaskbar := True;");
    for (const std::size_t i : file.created) {
      const FormDeclaration& d = p.declarations[i];
      const std::string variable = d.variable.empty() ? p.forms[i]->root.name : d.variable;
      project.Add("  Application.CreateForm(" + d.class_name + ", " + variable + ");");
    }
    project.Add("  Application.Run;");
  }
  project.Add("end.");
  return project;
}

// The unit's listing: each handler's annotated code.
std::string UnitListing(const RecoveredProgram& p, const FormDeclaration& d) {
  std::string listing;
  for (const DeclaredMethod& m : d.methods)
    if (const HandlerCode* code = m.address ? p.CodeAt(*m.address) : nullptr)
      listing += (listing.empty() ? "" : "\n") + HandlerListing(*code, p.facts.is64);
  return listing;
}

bool Msbuild(const RecoveredProgram& p) {
  // Older releases open the .dpr.
  return p.type_info && p.type_info->family != CompilerFamily::FreePascal && HasMsBuildProjects(p.type_info->release);
}

}  // namespace

std::string ProjectManifest(const RecoveredProgram& p, const ProjectOutput& output) {
  const bool is64 = p.type_info && p.type_info->is64;
  const RecoveredProgramFile& file = p.program_file;
  Json manifest = {{"program", ExtractFileName(output.program_file.empty() ? p.facts.path : output.program_file)}};
  if (p.type_info && !p.type_info->compiler.empty()) manifest["compiler"] = p.type_info->compiler;
  manifest["forms"] = Json::array();
  for (std::size_t f = 0; f < p.forms.size(); ++f) {
    const RecoveredForm& form = *p.forms[f];
    const FormDeclaration& d = p.declarations[f];
    // A form that could not be recovered is listed with its error.
    if (!form.read) {
      const std::string error = form.error ? "[" + form.error->class_name + "] " + form.error->message : "";
      manifest["damaged_forms"].push_back({{"resource", form.resource_name}, {"form", form.FormFile()}, {"error", error}});
      continue;
    }
    const ProgramClass* program_class = form.program_class;
    Json entry = {{"resource", form.resource_name},
                  {"class", d.class_name},
                  {"parent", d.parent},
                  {"name", form.read ? form.root.name : std::string()},
                  {"unit", form.UnitFile()},
                  {"form", form.FormFile()},
                  {"style", form.lazarus ? "lazarus" : "delphi"},
                  {"inherited", form.read && form.root.inherited},
                  {"declared_from", d.class_source}};
    if (form.library_form) entry["library"] = true;
    if (!UnitListing(p, d).empty()) entry["listing"] = form.unit_stem + ".lst";
    if (program_class) {
      entry["program_unit"] = SourceUnitName(program_class->unit);
      entry["vmt"] = FormatAddress(program_class->vmt, is64);
    } else if (p.type_info && !p.type_info->classes.empty()) {
      entry["class_note"] = "the program holds no class of this form (the linker dropped it): declared from the form";
    }
    // The form it inherits from: the parent class's, else the one its
    // inherited components were found in.
    std::string ancestor;
    if (program_class && program_class->parent_index >= 0) {
      const ProgramClass& parent = p.type_info->classes[static_cast<std::size_t>(program_class->parent_index)];
      for (const auto& other : p.forms)
        if (other->program_class == &parent) ancestor = other->resource_name;
    } else if (!program_class && p.ancestors[f] >= 0) {
      ancestor = p.forms[static_cast<std::size_t>(p.ancestors[f])]->resource_name;
    }
    if (!ancestor.empty()) entry["ancestor"] = ancestor;
    entry["components"] = Json::array();
    for (const RecoveredComponent& c : form.components)
      entry["components"].push_back({{"name", c.name}, {"class", c.class_name}, {"inherited", c.inherited}});
    entry["fields"] = Json::array();
    for (const auto& [name, class_name] : d.fields) entry["fields"].push_back({{"name", name}, {"class", class_name}});
    entry["handlers"] = Json::array();
    for (const DeclaredMethod& m : d.methods) {
      Json handler = {{"method", m.name}, {"event", m.event}, {"component", m.component}, {"parameters", m.parameters}};
      if (!m.result.empty()) handler["result"] = m.result;
      handler["source"] = m.source;
      if (m.address) handler["address"] = FormatAddress(*m.address, is64);
      if (!m.note.empty()) handler["note"] = m.note;
      if (m.address && p.StatementsAt(*m.address)) handler["statements"] = "recovered";
      entry["handlers"].push_back(handler);
    }
    entry["uses"] = d.uses;
    entry["pictures"] = Json::array();
    for (const RecoveredPicture& picture : form.pictures) {
      Json item = {{"component", picture.component}};
      if (!picture.item.empty()) item["item"] = picture.item;
      item["property"] = picture.property;
      if (picture.file_name.empty()) {
        item["note"] = picture.note;
        item["bytes"] = picture.bytes;
      } else {
        item["file"] = picture.file_name;
        item["format"] = picture.format;
        item["bytes"] = picture.bytes;
      }
      entry["pictures"].push_back(item);
    }
    if (f < output.renders.size() && !output.renders[f].empty()) entry["render"] = output.renders[f];
    manifest["forms"].push_back(entry);
  }
  if (file.cpp_builder)
    manifest["note"] = "built with C++Builder; its forms are recovered as Delphi units and a Delphi program";
  manifest["created_from"] = file.created_from_code ? "the program's main block" : "the first form";
  if (!file.library) {
    manifest["create_forms"] = Json::array();
    for (const std::size_t i : file.created) manifest["create_forms"].push_back(p.forms[i]->resource_name);
  }
  manifest["project"] = file.file;
  manifest["units"] = file.own_units;
  if (file.lazarus) {
    manifest["ide_project"] = file.name + ".lpi";
  } else if (Msbuild(p)) {
    manifest["ide_project"] = file.name + ".dproj";
  }
  if (!p.resources.res.empty()) manifest["resources"] = file.name + ".res";
  if (!p.resources.ico.empty()) {
    manifest["icon"] = file.name + ".ico";
    manifest["icon_name"] = p.resources.icon_name;
  }
  return manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

void WriteProject(const RecoveredProgram& p, const ProjectOutput& output) {
  if (p.forms.empty()) return;
  const Writer write(p, output);
  const RecoveredProgramFile& file = p.program_file;
  const bool is64 = p.type_info && p.type_info->is64;
  for (std::size_t f = 0; f < p.forms.size(); ++f) {
    const RecoveredForm& form = *p.forms[f];
    // A damaged form keeps the files the extraction wrote.
    if (!form.read) continue;
    for (const RecoveredPicture& picture : form.pictures)
      if (!picture.file_name.empty()) write.Bytes(picture.file_name, picture.file);
    const FormDeclaration& d = p.declarations[f];
    write.Text(form.UnitFile(), WriteFormUnit(d, is64).Text());
    if (const std::string listing = UnitListing(p, d); !listing.empty()) write.Text(form.unit_stem + ".lst", listing);
  }
  write.Text(file.file, ProgramFileLines(p).Text());
  // The project's own units without forms: the program holds their code
  // compiled only; a unit that names itself keeps the project whole.
  for (const std::string& unit : file.own_units) {
    if (std::filesystem::exists(output.folder + unit + ".pas")) continue;
    TStringList stub;
    stub.Add("unit " + unit + ";");
    stub.Add("");
    stub.Add("{ The program holds this unit's code compiled; its source was not recovered. }");
    for (const char* line : {"", "interface", "", "implementation", "", "end."}) stub.Add(line);
    write.Text(unit + ".pas", stub.Text());
  }
  // The IDE's own project file and the program's resources.
  ProjectDescription description{file.name, file.file, is64, {}};
  for (const auto& form : p.forms)
    if (!form->library_form && form->read) description.units.push_back({form->UnitFile(), form->root.name});
  for (const std::string& unit : file.own_units) description.units.push_back({unit + ".pas", ""});
  if (file.lazarus) {
    write.Text(file.name + ".lpi", LazarusProjectFile(description));
  } else if (Msbuild(p)) {
    write.Text(file.name + ".dproj", DelphiProjectFile(description));
  }
  if (!p.resources.res.empty()) ReplaceFileContents(output.folder + file.name + ".res", p.resources.res);
  if (!p.resources.ico.empty()) ReplaceFileContents(output.folder + file.name + ".ico", p.resources.ico);
  ReplaceFileContents(output.folder + "forms.json", ProjectManifest(p, output));
}

}  // namespace formdig
