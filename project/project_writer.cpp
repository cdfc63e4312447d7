#include "project/project_writer.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "extract/output_names.h"
#include "project/picture_formats.h"
#include "project/project_files.h"
#include "extract/unit_skeleton.h"
#include "form/form_inheritance.h"
#include "form/form_model.h"
#include "platform/ascii.h"
#include "platform/exceptions.h"
#include "platform/file_output.h"
#include "platform/program_file.h"
#include "code/code_listing.h"
#include "lift/handler_pascal.h"
#include "rtti/main_block.h"
#include "load/program_memory.h"
#include "rtti/symbol_export.h"

namespace formdig {

namespace {

using Json = nlohmann::ordered_json;

bool IsIdentifierChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The program's file name without its extension, as a Pascal identifier.
std::string ProgramName(const std::string& program_file) {
  // Only the last extension goes, and each other byte outside A-Z, a-z, 0-9 and _ becomes an
  // underscore: "my.app.exe" gives "my_app", "7demo.exe" gives "Project_7demo".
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

// Tells the properties whose failed picture is worth a note in the manifest; FindPicture is tried
// on the others too, but a failure there is silent. The suffix match ignores case: "Glyph.Data"
// and "ImageBitmapUp" pass.
bool MayHoldPicture(const std::string& property) {
  const auto ends = [&](std::string_view suffix) {
    return property.size() >= suffix.size() && SameTextAscii(std::string_view(property).substr(property.size() - suffix.size()), suffix);
  };
  return ends(".Data") || ends("Bitmap") || ends("BitmapUp") || ends("BitmapDown");
}

// The objects of a form without their property values, which point into
// a stream that is gone once the form is added.
FormObject Skeleton(const FormObject& object) {
  // The copy brings the name, class and inherited mark along; the children are rebuilt one by one
  // because the copied ones still hold their own values.
  FormObject skeleton = object;
  skeleton.properties.clear();
  skeleton.children.clear();
  for (const FormObject& child : object.children) skeleton.children.push_back(Skeleton(child));
  return skeleton;
}

// The unit's name of a stem that may lie in a subfolder.
std::string StemUnit(const std::string& stem) {
  const std::size_t slash = stem.rfind('/');
  return slash == std::string::npos ? stem : stem.substr(slash + 1);
}

// The objects a form text declares ("object Name: Class" lines below the
// root's), for a form whose stream could not be read whole; a header
// without a name declares no field.
std::vector<std::pair<std::string, std::string>> ObjectsOfLines(const TStringList& lines) {
  std::vector<std::pair<std::string, std::string>> objects;
  for (const std::string_view header : ObjectHeaders(LineViews(lines))) {
    const std::size_t colon = header.find(": ");
    if (colon == std::string_view::npos) continue;
    std::string_view class_name = header.substr(colon + 2);
    if (const std::size_t position = class_name.find(" ["); position != std::string_view::npos)
      class_name = class_name.substr(0, position);
    objects.emplace_back(header.substr(0, colon), class_name);
  }
  return objects;
}

// Bits in the flags of a PACKAGEINFO unit: the entry of the program itself, and a unit used
// implicitly.
constexpr std::uint8_t kUnitMain = 1, kUnitImplicit = 16;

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
  } catch (const Exception& e) {
    form.error = std::string("[") + e.ClassName() + "] " + e.Message();
    forms_.push_back(std::move(form));
    return;
  }
  form.root_name = root.name;
  form.root_class = root.class_name;
  form.inherited = root.inherited;
  form.handlers = CollectEventHandlers(root);
  form.bindings = CollectEventBindings(root);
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

// Finds for each form that was read the form it inherits from and stores its place in forms_. It
// runs once all forms are in, since an ancestor may be saved after its descendant.
void ProjectWriter::FindAncestors() {
  std::vector<const FormObject*> candidates;
  // These point into forms_, which must not grow before the loop below has turned the result back
  // into an index.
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
// took it already. A form whose unit PACKAGEINFO marks implicitly used
// (a library's, such as the VCL's login dialog), or whose class the
// program does not hold, goes into the library folder.
void ProjectWriter::WriteText(const std::string& path, std::string_view text) const {
  if (lf_) {
    ReplaceFileContents(path, WithLfLineEnds(text));
  } else {
    ReplaceFileContents(path, text);
  }
}

void ProjectWriter::ImageOpened(const LoadedProgram& program, const std::vector<std::string>& forms) {
  program_units_.clear();
  lf_ = line_ends_ == LineEnds::Lf || (line_ends_ == LineEnds::Auto && program.Container() != ProgramContainer::Pe);
  type_info_ = std::make_shared<const ProgramTypeInfo>(ReadTypeInfo(program));
  resources_ = ReadProgramResources(program);
  const std::string& kind = type_info_->package.module_kind;
  library_ = program.IsLibrary() || kind == "library" || kind == "package";
  std::set<std::string> implicit;
  for (const PackageUnit& p : type_info_->package.contains)
    if (p.flags & kUnitImplicit) implicit.insert(UpperAscii(p.name));
  std::set<std::string> taken;
  std::vector<std::string> classes;
  for (const std::string& name : forms) {
    const ProgramClass* c = type_info_->FindClass(name);
    // A form whose class the linker dropped is never created by the
    // program: a library's (a report library's editors), kept apart.
    if (!c && !type_info_->classes.empty())
      program_units_.emplace(name, kLibraryFolder + UnitFileStem(name));
    if (!c) continue;
    classes.push_back(c->name);
    const std::string unit = SourceUnitName(c->unit);
    if (!IsUnitFileName(unit) || !taken.insert(UpperAscii(unit)).second) continue;
    program_units_.emplace(name, implicit.count(UpperAscii(unit)) ? kLibraryFolder + unit : unit);
  }
  created_ = CreatedForms(program, *type_info_, classes);
  created_cells_ = CreatedFormCells(program, *type_info_, classes);
  // The code of the forms' own methods, which their units declare.
  std::vector<std::string> methods;
  for (const std::string& name : classes)
    if (const ProgramClass* c = type_info_->FindClass(name))
      for (const PublishedMethod& m : c->methods) methods.push_back(c->name + "." + m.name);
  code_.clear();
  lifter_.reset();
  if (!methods.empty())
    for (HandlerCode& h : ReadHandlerCode(program, *type_info_, methods).handlers) code_.emplace(h.address, std::move(h));
  // What writing the handlers as statements needs from the program, read
  // while it is loaded.
  if (!code_.empty()) {
    lifter_ = std::make_unique<HandlerLifter>(program, *type_info_);
    for (const auto& [address, h] : code_) lifter_->Prepare(program, h);
  }
}

// Empty when ImageOpened gave the form no unit: its class is missing, or the unit's name was unfit
// or taken.
std::string ProjectWriter::UnitStem(const std::string& name) const {
  const auto found = program_units_.find(name);
  return found == program_units_.end() ? "" : found->second;
}

// The class named by the form's root wins; the resource name serves an unread form or a root class
// the program does not hold. Null when neither is found or there is no type information.
// RunFinished compares the result by address with entries of type_info_->classes.
const ProgramClass* ProjectWriter::ProgramClassOf(const Form& form) const {
  if (!type_info_) return nullptr;
  if (form.read)
    if (const ProgramClass* c = type_info_->FindClass(form.root_class)) return c;
  return type_info_->FindClass(form.resource_name);
}

// Declares the form's class from the program's type information if that holds the class, else from
// the form alone. The second way reads form.ancestor, so FindAncestors must have run.
FormDeclaration ProjectWriter::Declare(const Form& form) const {
  const UnitEra era = EraOf(type_info_.get(), form.lazarus);
  const std::string unit = StemUnit(form.unit_stem);
  if (const ProgramClass* c = ProgramClassOf(form))
    return DeclareFromProgram(*type_info_, *c, form.read ? form.skeleton : FormObject(), form.bindings, unit, era);
  FormFallback fallback;
  fallback.root = form.read ? &form.skeleton : nullptr;
  fallback.resource_name = form.resource_name;
  if (form.ancestor >= 0) {
    const Form& ancestor = forms_[static_cast<std::size_t>(form.ancestor)];
    fallback.ancestor = ancestor.read ? ancestor.root_class : ancestor.resource_name;
    fallback.ancestor_unit = StemUnit(ancestor.unit_stem);
  }
  fallback.handlers = form.handlers;
  if (form.read) {
    // Inherited components are fields of the ancestor's class already; declaring them again here
    // would hide those.
    for (const Component& c : form.components)
      if (!c.inherited) fallback.components.emplace_back(c.name, c.class_name);
  } else {
    fallback.components = ObjectsOfLines(form.lines);
  }
  return DeclareFromForm(fallback, unit, era);
}

std::vector<std::string> ProjectWriter::ProjectUses(bool lazarus, const std::vector<FormDeclaration>& declarations,
                                                    std::vector<std::string>& own_units) const {
  const auto form_unit = [&](std::size_t i) {
    const Form& form = forms_[i];
    if (lazarus) return form.unit_stem;
    const FormDeclaration& d = declarations[i];
    std::string comment = form.root_name.empty() ? d.variable : form.root_name;
    if (d.kind == FormKind::DataModule) comment += ": TDataModule";
    else if (d.kind == FormKind::Frame) comment += ": TFrame";
    return form.unit_stem + " in '" + form.unit_stem + ".pas' {" + comment + "}";
  };
  std::vector<std::string> uses;
  std::vector<bool> listed(forms_.size());
  // Library forms stay out, and so do damaged ones: the project builds
  // without a form whose text could not be recovered.
  for (std::size_t i = 0; i < forms_.size(); ++i) listed[i] = IsLibraryForm(forms_[i]) || !forms_[i].read;
  if (!lazarus && type_info_ && type_info_->package.present) {
    // The program file's own uses are PACKAGEINFO's units but the implicit
    // ones, the program itself and the two every program has, in the
    // program's order; the project's own units come with their files.
    std::vector<std::string> classes;
    for (const Form& form : forms_) classes.push_back(form.read ? form.root_class : form.resource_name);
    std::set<std::string> own;
    for (const std::string& unit : type_info_->OwnUnits(classes)) own.insert(UpperAscii(unit));
    for (const PackageUnit& p : type_info_->package.contains) {
      if ((p.flags & (kUnitMain | kUnitImplicit)) || SameTextAscii(p.name, "System") || SameTextAscii(p.name, "SysInit"))
        continue;
      const auto damaged = std::find_if(forms_.begin(), forms_.end(), [&](const Form& f) {
        return !f.read && SameTextAscii(f.unit_stem, p.name);
      });
      if (damaged != forms_.end()) continue;
      bool form = false;
      for (std::size_t i = 0; i < forms_.size() && !form; ++i) {
        if (listed[i] || !SameTextAscii(forms_[i].unit_stem, p.name)) continue;
        uses.push_back(form_unit(i));
        listed[i] = form = true;
      }
      if (form) continue;
      if (own.count(UpperAscii(p.name)) && IsUnitFileName(p.name)) {
        uses.push_back(p.name + " in '" + p.name + ".pas'");
        own_units.push_back(p.name);
      } else {
        uses.push_back(p.name);
      }
    }
  } else {
    uses.push_back("Forms");
  }
  for (std::size_t i = 0; i < forms_.size(); ++i)
    if (!listed[i]) uses.push_back(form_unit(i));
  return uses;
}

TStringList ProjectWriter::ProgramFile(const std::string& program, const std::string& program_file, bool lazarus,
                                       const std::vector<FormDeclaration>& declarations,
                                       std::vector<std::string>& own_units, Json& manifest) const {
  const bool cpp = type_info_ && type_info_->family == CompilerFamily::CppBuilder;
  TStringList project;
  if (cpp) {
    project.Add("{ " + ExtractFileName(program_file) + " was built with C++Builder; its forms are recovered as");
    project.Add("  Delphi units and this Delphi program, which C++Builder also opens. }");
    project.Add("");
    manifest["note"] = "built with C++Builder; its forms are recovered as Delphi units and a Delphi program";
  }
  project.Add(std::string(library_ ? "library " : "program ") + program + ";");
  project.Add("");
  if (lazarus) {
    project.Add("{$mode objfpc}{$H+}");
    project.Add("");
  }
  project.Add("uses");
  std::vector<std::string> uses = ProjectUses(lazarus, declarations, own_units);
  if (lazarus) {
    project.Add("  {$IFDEF UNIX}cthreads,{$ENDIF}");
    uses.insert(uses.begin(), "Interfaces");
  }
  for (std::size_t i = 0; i < uses.size(); ++i) project.Add("  " + uses[i] + (i + 1 == uses.size() ? ";" : ","));
  project.Add("");
  project.Add("{$R *.res}");
  project.Add("");
  project.Add("begin");
  // What the main block creates, in its order; without that, the first
  // form. A library creates none.
  std::vector<std::size_t> created;
  for (const std::string& name : created_)
    for (std::size_t i = 0; i < forms_.size(); ++i)
      if (const ProgramClass* c = ProgramClassOf(forms_[i]);
          c && c->name == name && !IsLibraryForm(forms_[i]) && forms_[i].read) {
        created.push_back(i);
        break;
      }
  manifest["created_from"] = created.empty() ? "the first form" : "the program's main block";
  if (created.empty())
    for (std::size_t i = 0; i < forms_.size() && created.empty(); ++i)
      if (!IsLibraryForm(forms_[i]) && forms_[i].read) created.push_back(i);
  if (!library_) {
    if (lazarus) project.Add("  RequireDerivedFormResource := True;");
    project.Add("  Application.Initialize;");
    if (!lazarus && type_info_ && type_info_->family == CompilerFamily::Delphi && HasMainFormOnTaskbar(type_info_->release))
      project.Add("  Application.MainFormOnTaskbar := True;");
    manifest["create_forms"] = Json::array();
    for (const std::size_t i : created) {
      const FormDeclaration& d = declarations[i];
      const std::string variable = d.variable.empty() ? forms_[i].root_name : d.variable;
      project.Add("  Application.CreateForm(" + d.class_name + ", " + variable + ");");
      manifest["create_forms"].push_back(forms_[i].resource_name);
    }
    project.Add("  Application.Run;");
  }
  project.Add("end.");
  return project;
}

// The IDE's own project file and the program's resources.
void ProjectWriter::WriteProjectFiles(const std::string& folder, const std::string& program,
                                      const std::string& project_file, bool lazarus,
                                      const std::vector<std::string>& own_units, Json& manifest) const {
  ProjectDescription description{program, project_file, type_info_ && type_info_->is64, {}};
  for (const Form& form : forms_)
    if (!IsLibraryForm(form) && form.read) description.units.push_back({form.unit_stem + ".pas", form.root_name});
  for (const std::string& unit : own_units) description.units.push_back({unit + ".pas", ""});
  // Older releases open the .dpr.
  const bool msbuild = type_info_ && type_info_->family != CompilerFamily::FreePascal && HasMsBuildProjects(type_info_->release);
  if (lazarus) {
    WriteText(folder + program + ".lpi", LazarusProjectFile(description));
    manifest["ide_project"] = program + ".lpi";
  } else if (msbuild) {
    WriteText(folder + program + ".dproj", DelphiProjectFile(description));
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
  const bool is64 = type_info_ && type_info_->is64;
  Json manifest = {{"program", ExtractFileName(program_file)}};
  if (type_info_ && !type_info_->compiler.empty()) manifest["compiler"] = type_info_->compiler;
  manifest["forms"] = Json::array();

  std::vector<FormDeclaration> declarations;
  for (const Form& form : forms_) declarations.push_back(Declare(form));
  // What the handlers' statements may rest on: the signatures the type
  // information declares, and the forms' variables the main block writes.
  LiftFacts facts;
  if (lifter_) {
    for (const FormDeclaration& d : declarations)
      for (const DeclaredMethod& m : d.methods)
        if (m.address && m.result.empty() && (m.source == kFromTypeInfo || m.source == kFromExtendedInfo)) {
          std::string params = m.parameters;
          if (params.size() >= 2 && params.front() == '(' && params.back() == ')') params = params.substr(1, params.size() - 2);
          facts.event_parameters.emplace(*m.address, params);
        }
    for (const auto& [class_name, cell] : created_cells_)
      for (std::size_t i = 0; i < forms_.size(); ++i)
        if (SameTextAscii(declarations[i].class_name, class_name) && !declarations[i].variable.empty())
          facts.form_variables[cell] = {declarations[i].variable, declarations[i].class_name};
  }
  std::vector<std::set<std::string>> lifted(forms_.size());
  for (std::size_t i = 0; i < forms_.size(); ++i) {
    const Form& form = forms_[i];
    FormDeclaration& d = declarations[i];
    // Each handler's statements where every instruction fits a known
    // shape, else its annotated code, in its body; the unit's listing.
    // A form that could not be recovered keeps the files the extraction
    // wrote (its text as far as it was read) and is listed with its error.
    if (!form.read) {
      manifest["damaged_forms"].push_back({{"resource", form.resource_name},
                                           {"form", form.unit_stem + (form.lazarus ? ".lfm" : ".dfm")},
                                           {"error", form.error}});
      continue;
    }
    std::string listing;
    for (DeclaredMethod& m : d.methods) {
      const auto code = m.address ? code_.find(*m.address) : code_.end();
      if (code == code_.end()) continue;
      listing += (listing.empty() ? "" : "\n") + HandlerListing(code->second, is64);
      if (const auto statements = lifter_ ? lifter_->Lift(code->second, facts) : std::nullopt) {
        m.body = {"  // recovered from " + FormatAddress(code->second.address, is64)};
        for (const std::string& statement : *statements) m.body.push_back("  " + statement);
        lifted[i].insert(m.name);
      } else {
        m.body = HandlerBodyComment(code->second, is64);
      }
    }
    WriteText(folder + form.unit_stem + ".pas", WriteFormUnit(d, is64).Text());
    if (!listing.empty()) WriteText(folder + form.unit_stem + ".lst", listing);
    const ProgramClass* program_class = ProgramClassOf(form);
    Json entry = {{"resource", form.resource_name},
                  {"class", d.class_name},
                  {"parent", d.parent},
                  {"name", form.root_name},
                  {"unit", form.unit_stem + ".pas"},
                  {"form", form.unit_stem + (form.lazarus ? ".lfm" : ".dfm")},
                  {"style", form.lazarus ? "lazarus" : "delphi"},
                  {"inherited", form.inherited},
                  {"declared_from", d.class_source}};
    if (IsLibraryForm(form)) entry["library"] = true;
    if (!listing.empty()) entry["listing"] = form.unit_stem + ".lst";
    if (program_class) {
      entry["program_unit"] = SourceUnitName(program_class->unit);
      entry["vmt"] = FormatAddress(program_class->vmt, is64);
    } else if (type_info_ && !type_info_->classes.empty()) {
      entry["class_note"] = "the program holds no class of this form (the linker dropped it): declared from the form";
    }
    // The form it inherits from: the parent class's, else the one its
    // inherited components were found in.
    std::string ancestor;
    if (program_class && program_class->parent_index >= 0) {
      const ProgramClass& parent = type_info_->classes[static_cast<std::size_t>(program_class->parent_index)];
      for (const Form& other : forms_)
        if (ProgramClassOf(other) == &parent) ancestor = other.resource_name;
    } else if (!program_class && form.ancestor >= 0) {
      ancestor = forms_[static_cast<std::size_t>(form.ancestor)].resource_name;
    }
    if (!ancestor.empty()) entry["ancestor"] = ancestor;
    entry["components"] = Json::array();
    for (const Component& c : form.components)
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
      if (lifted[i].count(m.name)) handler["statements"] = "recovered";
      entry["handlers"].push_back(handler);
    }
    entry["uses"] = d.uses;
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

  // The program's own name is PACKAGEINFO's main entry; else the file's.
  std::string program = ProgramName(program_file);
  if (type_info_)
    for (const PackageUnit& p : type_info_->package.contains)
      if ((p.flags & kUnitMain) && IsUnitFileName(p.name) && p.name.find('.') == std::string::npos) program = p.name;
  std::vector<std::string> own_units;
  const TStringList project = ProgramFile(program, program_file, lazarus, declarations, own_units, manifest);
  const std::string project_file = program + (lazarus ? ".lpr" : ".dpr");
  WriteText(folder + project_file, project.Text());
  manifest["project"] = project_file;
  // The project's own units without forms: the program holds their code
  // compiled only; a unit that names itself keeps the project whole.
  for (const std::string& unit : own_units) {
    if (std::filesystem::exists(folder + unit + ".pas")) continue;
    TStringList stub;
    stub.Add("unit " + unit + ";");
    stub.Add("");
    stub.Add("{ The program holds this unit's code compiled; its source was not recovered. }");
    for (const char* line : {"", "interface", "", "implementation", "", "end."}) stub.Add(line);
    WriteText(folder + unit + ".pas", stub.Text());
  }
  manifest["units"] = own_units;
  WriteProjectFiles(folder, program, project_file, lazarus, own_units, manifest);
  ReplaceFileContents(folder + "forms.json", manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

}  // namespace formdig
