#include "project/project_writer.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "extract/output_names.h"
#include "project/component_units.h"
#include "project/picture_formats.h"
#include "project/project_files.h"
#include "extract/unit_skeleton.h"
#include "form/form_inheritance.h"
#include "form/form_model.h"
#include "platform/ascii.h"
#include "platform/exceptions.h"
#include "platform/file_output.h"
#include "platform/program_file.h"
#include "rtti/symbol_export.h"

namespace formdig {

namespace {

using Json = nlohmann::ordered_json;

bool IsIdentifierChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The program's file name without its extension, as a Pascal identifier.
std::string ProgramName(const std::string& program_file) {
  std::string name = ExtractFileName(program_file);
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  for (char& c : name)
    if (!IsIdentifierChar(c)) c = '_';
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name = "Project_" + name;
  return name;
}

// The property's name in a picture's file name: "Picture.Data" gives "Picture".
std::string PropertyPart(std::string property) {
  if (property.size() > 5 && SameTextAscii(property.substr(property.size() - 5), ".Data")) property.resize(property.size() - 5);
  for (char& c : property)
    if (c == '.') c = '_';
  return property;
}

bool MayHoldPicture(const std::string& property) {
  const auto ends = [&](std::string_view suffix) {
    return property.size() >= suffix.size() && SameTextAscii(std::string_view(property).substr(property.size() - suffix.size()), suffix);
  };
  return ends(".Data") || ends("Bitmap") || ends("BitmapUp") || ends("BitmapDown");
}

// The objects of a form without their property values, which point into
// a stream that is gone once the form is added.
FormObject Skeleton(const FormObject& object) {
  FormObject skeleton = object;
  skeleton.properties.clear();
  skeleton.children.clear();
  for (const FormObject& child : object.children) skeleton.children.push_back(Skeleton(child));
  return skeleton;
}

}  // namespace

void ProjectWriter::FormSaved(const std::string& resource_name, std::span<const std::uint8_t> stream, bool lazarus,
                            const std::string& folder, const std::string& unit_stem, const TStringList& lines) {
  Form form;
  form.resource_name = resource_name;
  form.unit_stem = unit_stem;
  form.lazarus = lazarus;
  form.lines = lines;
  FormObject root;
  try {
    root = ReadFormModel(stream);
    form.read = true;
  } catch (const Exception&) {
    forms_.push_back(std::move(form));
    return;
  }
  form.root_name = root.name;
  form.root_class = root.class_name;
  form.inherited = root.inherited;
  form.handlers = CollectEventHandlers(root);
  form.skeleton = Skeleton(root);

  std::set<std::string> used_names;
  // item: "" for the component's own properties, else the collection
  // items' path ("TitleButtons[0]"); part: the same as a file name part
  // ("TitleButtons_0").
  const auto write_picture = [&](const FormProperty& property, const FormBinary& binary, const std::string& component,
                                 const std::string& item, const std::string& part) {
    std::string reason;
    const auto found = FindPicture(property.name, binary.bytes, reason);
    // Data of other properties counts only when it is a picture.
    if (!found && !MayHoldPicture(property.name)) return;
    Picture picture{"", component, property.name, item, "", binary.bytes.size(), ""};
    if (found) {
      const std::string stem = FileNamePart(resource_name + "_" + component + part + "_" + PropertyPart(property.name));
      std::string file = stem;
      // Two pictures of one name get numbers.
      for (int n = 2; !used_names.insert(UpperAscii(file)).second; ++n) file = stem + "_" + std::to_string(n);
      file += "." + found->extension;
      ReplaceFileContents(folder + file, std::string_view(reinterpret_cast<const char*>(found->file.data()), found->file.size()));
      picture.file = file;
      picture.format = found->extension;
      picture.size = found->file.size();
    } else {
      picture.note = reason;
    }
    form.pictures.push_back(std::move(picture));
  };
  // Properties in order; the items of collections, at any depth, with them.
  const std::function<void(const std::vector<FormProperty>&, const std::string&, const std::string&, const std::string&)>
      write_pictures = [&](const std::vector<FormProperty>& properties, const std::string& component,
                           const std::string& item, const std::string& part) {
        for (const FormProperty& property : properties) {
          if (const auto* binary = std::get_if<FormBinary>(&property.value.value)) {
            write_picture(property, *binary, component, item, part);
          } else if (const auto* collection = std::get_if<FormCollection>(&property.value.value)) {
            for (std::size_t i = 0; i < collection->items.size(); ++i)
              write_pictures(collection->items[i].properties, component,
                             (item.empty() ? "" : item + ".") + property.name + "[" + std::to_string(i) + "]",
                             part + "_" + PropertyPart(property.name) + "_" + std::to_string(i));
          }
        }
      };
  // Depth first: every object's own properties, collection items' with them.
  std::vector<const FormObject*> stack{&root};
  while (!stack.empty()) {
    const FormObject* object = stack.back();
    stack.pop_back();
    const std::string component = object->name.empty() ? object->class_name : object->name;
    write_pictures(object->properties, component, "", "");
    if (object != &root) form.components.push_back({object->name, object->class_name, object->inherited});
    for (auto child = object->children.rbegin(); child != object->children.rend(); ++child) stack.push_back(&*child);
  }
  forms_.push_back(std::move(form));
}

void ProjectWriter::FindAncestors() {
  std::vector<const FormObject*> candidates;
  for (const Form& form : forms_) candidates.push_back(form.read ? &form.skeleton : nullptr);
  std::erase(candidates, nullptr);
  for (Form& form : forms_) {
    if (!form.read) continue;
    const FormObject* ancestor = FindAncestor(form.skeleton, candidates);
    for (std::size_t i = 0; ancestor && i < forms_.size(); ++i)
      if (&forms_[i].skeleton == ancestor) form.ancestor = static_cast<int>(i);
  }
}

// A unit name is used for the files only when it is a (dotted) Pascal
// identifier that makes a file name, and no other form of the program
// took it already.
void ProjectWriter::ImageOpened(const PeImage& image, const std::vector<std::string>& forms) {
  program_units_.clear();
  type_info_ = std::make_shared<const ProgramTypeInfo>(ReadTypeInfo(image));
  resources_ = ReadProgramResources(image);
  std::set<std::string> taken;
  for (const std::string& name : forms) {
    const ProgramClass* c = type_info_->FindClass(name);
    if (!c) continue;
    const std::string unit = SourceUnitName(c->unit);
    if (!IsUnitFileName(unit) || !taken.insert(UpperAscii(unit)).second) continue;
    program_units_.emplace(name, unit);
  }
}

std::string ProjectWriter::UnitStem(const std::string& name) const {
  const auto found = program_units_.find(name);
  return found == program_units_.end() ? "" : found->second;
}

const ProgramClass* ProjectWriter::ProgramClassOf(const Form& form) const {
  if (!type_info_) return nullptr;
  if (form.read)
    if (const ProgramClass* c = type_info_->FindClass(form.root_class)) return c;
  return type_info_->FindClass(form.resource_name);
}

std::vector<std::string> ProjectWriter::ProjectUses(bool lazarus) const {
  const auto form_unit = [&](const Form& form) {
    return lazarus ? form.unit_stem
                   : form.unit_stem + " in '" + form.unit_stem + ".pas' {" + UnitVariableName(form.resource_name) + "}";
  };
  std::vector<std::string> uses;
  std::vector<bool> listed(forms_.size());
  if (type_info_ && type_info_->package.present) {
    std::vector<std::string> classes;
    for (const Form& form : forms_) classes.push_back(form.read ? form.root_class : form.resource_name);
    std::string main;  // the program itself
    for (const PackageUnit& p : type_info_->package.contains)
      if (p.flags & 1) main = p.name;
    const std::vector<std::string> own = type_info_->OwnUnits(classes);
    for (std::size_t u = 0; u < own.size(); ++u) {
      if (SameTextAscii(own[u], main)) continue;
      bool form = false;
      for (std::size_t i = 0; i < forms_.size(); ++i) {
        if (listed[i] || !SameTextAscii(forms_[i].unit_stem, own[u])) continue;
        uses.push_back(form_unit(forms_[i]));
        listed[i] = form = true;
        break;
      }
      if (!form) uses.push_back(own[u]);
    }
  }
  for (std::size_t i = 0; i < forms_.size(); ++i)
    if (!listed[i]) uses.push_back(form_unit(forms_[i]));
  return uses;
}

// The IDE's own project file and the program's resources.
void ProjectWriter::WriteProjectFiles(const std::string& folder, const std::string& program,
                                      const std::string& project_file, bool lazarus, Json& manifest) const {
  ProjectDescription description{program, project_file, type_info_ && type_info_->is64, {}};
  for (const Form& form : forms_)
    description.units.push_back({form.unit_stem + ".pas", form.read ? form.root_name : UnitVariableName(form.resource_name)});
  // Delphi reads .dproj files from 2007 on; older releases open the .dpr.
  const bool msbuild = type_info_ && type_info_->family != CompilerFamily::FreePascal && type_info_->era_year >= 2005;
  if (lazarus) {
    ReplaceFileContents(folder + program + ".lpi", LazarusProjectFile(description));
    manifest["ide_project"] = program + ".lpi";
  } else if (msbuild) {
    ReplaceFileContents(folder + program + ".dproj", DelphiProjectFile(description));
    manifest["ide_project"] = program + ".dproj";
  }
  if (!resources_.res.empty()) {
    ReplaceFileContents(folder + program + ".res", resources_.res);
    manifest["resources"] = program + ".res";
  }
  if (!resources_.ico.empty()) {
    ReplaceFileContents(folder + program + ".ico", resources_.ico);
    manifest["icon"] = program + ".ico";
    manifest["icon_name"] = resources_.icon_name;
  }
}

void ProjectWriter::RunFinished(const std::string& folder, const std::string& program_file) {
  if (forms_.empty()) return;
  FindAncestors();
  const bool lazarus = forms_.front().lazarus;
  Json manifest = {{"program", ExtractFileName(program_file)}};
  if (type_info_ && !type_info_->compiler.empty()) manifest["compiler"] = type_info_->compiler;
  manifest["forms"] = Json::array();

  for (const Form& form : forms_) {
    const std::string& name = form.resource_name;
    const Form* ancestor = form.ancestor >= 0 ? &forms_[static_cast<std::size_t>(form.ancestor)] : nullptr;
    UnitParts parts;
    parts.lazarus = form.lazarus;
    parts.bare_fields = true;
    if (ancestor) {
      parts.ancestor = ancestor->resource_name;
      parts.ancestor_unit = ancestor->unit_stem;
    }
    // The units the fields' classes need, beyond those always used.
    std::set<std::string> needed;
    for (const Component& c : form.components) {
      const std::string unit = ComponentUnit(c.class_name, form.lazarus);
      if (!unit.empty() && needed.insert(UpperAscii(unit)).second) parts.more_units.push_back(unit);
    }
    const ProgramClass* program_class = ProgramClassOf(form);
    std::vector<const PublishedMethod*> found(form.handlers.size());
    for (std::size_t i = 0; i < form.handlers.size(); ++i) {
      const EventHandler& h = form.handlers[i];
      found[i] = program_class ? type_info_->FindMethod(*program_class, h.method) : nullptr;
      // The program's own parameter list where it holds one.
      const bool from_program = found[i] && found[i]->has_params;
      const std::string parameters = from_program ? "(" + found[i]->params + ")" : h.parameters;
      parts.methods.push_back("procedure " + h.method + parameters + ";" +
                              (h.known || from_program ? "" : " { " + h.event + ": its parameters could not be known }"));
      const std::string address =
          found[i] ? " { $" + FormatAddress(found[i]->address, type_info_->is64).substr(2) + " }" : "";
      for (const std::string& line : {"procedure " + name + "." + h.method + parameters + ";" + address,
                                      std::string("begin"), std::string(), std::string("end;"), std::string()})
        parts.bodies.push_back(line);
    }
    const TStringList unit = BuildUnit(LineViews(form.lines), name, form.unit_stem, parts);
    unit.SaveToFile(folder + form.unit_stem + ".pas");

    Json entry = {{"resource", name},
                  {"class", form.root_class},
                  {"name", form.root_name},
                  {"unit", form.unit_stem + ".pas"},
                  {"form", form.unit_stem + (form.lazarus ? ".lfm" : ".dfm")},
                  {"style", form.lazarus ? "lazarus" : "delphi"},
                  {"inherited", form.inherited}};
    if (program_class) {
      entry["program_unit"] = SourceUnitName(program_class->unit);
      entry["vmt"] = FormatAddress(program_class->vmt, type_info_->is64);
    }
    if (!form.read) entry["note"] = "the form stream could not be read";
    if (ancestor) entry["ancestor"] = ancestor->resource_name;
    entry["components"] = Json::array();
    for (const Component& c : form.components)
      entry["components"].push_back({{"name", c.name}, {"class", c.class_name}, {"inherited", c.inherited}});
    entry["handlers"] = Json::array();
    for (std::size_t i = 0; i < form.handlers.size(); ++i) {
      const EventHandler& h = form.handlers[i];
      const bool from_program = found[i] && found[i]->has_params;
      Json handler = {{"method", h.method}, {"event", h.event}, {"component", h.component},
                      {"parameters", from_program ? "(" + found[i]->params + ")" : h.parameters}};
      if (found[i]) handler["address"] = FormatAddress(found[i]->address, type_info_->is64);
      if (!h.known && !from_program) handler["note"] = "the event's parameters could not be known";
      entry["handlers"].push_back(handler);
    }
    entry["pictures"] = Json::array();
    for (const Picture& p : form.pictures) {
      Json picture = {{"component", p.component}};
      if (!p.item.empty()) picture["item"] = p.item;
      picture["property"] = p.property;
      if (p.file.empty()) {
        picture["note"] = p.note;
        picture["bytes"] = p.size;
      } else {
        picture["file"] = p.file;
        picture["format"] = p.format;
        picture["bytes"] = p.size;
      }
      entry["pictures"].push_back(picture);
    }
    manifest["forms"].push_back(entry);
  }

  // The project file: every unit with its form; the first form is created
  // as the main form.
  const std::string program = ProgramName(program_file);
  const bool cpp = type_info_ && type_info_->family == CompilerFamily::CppBuilder;
  TStringList project;
  if (cpp) {
    project.Add("{ " + ExtractFileName(program_file) + " was built with C++Builder; its forms are recovered as");
    project.Add("  Delphi units and this Delphi program, which C++Builder also opens. }");
    project.Add("");
    manifest["note"] = "built with C++Builder; its forms are recovered as Delphi units and a Delphi program";
  }
  project.Add("program " + program + ";");
  project.Add("");
  if (lazarus) {
    project.Add("{$mode objfpc}{$H+}");
    project.Add("");
  }
  project.Add("uses");
  if (lazarus) {
    project.Add("  {$IFDEF UNIX}cthreads,{$ENDIF}");
    project.Add("  Interfaces,");
  }
  const std::vector<std::string> uses = ProjectUses(lazarus);
  project.Add("  Forms" + std::string(uses.empty() ? ";" : ","));
  for (std::size_t i = 0; i < uses.size(); ++i) project.Add("  " + uses[i] + (i + 1 == uses.size() ? ";" : ","));
  project.Add("");
  project.Add("{$R *.res}");
  project.Add("");
  project.Add("begin");
  if (lazarus) project.Add("  RequireDerivedFormResource := True;");
  project.Add("  Application.Initialize;");
  const std::string& main = forms_.front().resource_name;
  project.Add("  Application.CreateForm(" + main + ", " + UnitVariableName(main) + ");");
  project.Add("  Application.Run;");
  project.Add("end.");
  const std::string project_file = program + (lazarus ? ".lpr" : ".dpr");
  project.SaveToFile(folder + project_file);
  manifest["project"] = project_file;
  WriteProjectFiles(folder, program, project_file, lazarus, manifest);
  ReplaceFileContents(folder + "forms.json", manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

}  // namespace formdig
