#include "recovery/recovery_builder.h"

#include <algorithm>
#include <functional>
#include <set>

#include "extract/form_resources.h"
#include "extract/output_names.h"
#include "extract/unit_skeleton.h"
#include "form/form_inheritance.h"
#include "image/resource_tree.h"
#include "lift/handler_pascal.h"
#include "platform/ascii.h"
#include "platform/exceptions.h"
#include "platform/program_file.h"
#include "code/code_listing.h"
#include "project/picture_formats.h"
#include "rtti/main_block.h"
#include "rtti/symbol_export.h"

namespace formdig {

namespace {

constexpr std::uint8_t kUnitMain = 1, kUnitImplicit = 16;
constexpr char kLibraryFolder[] = "library/";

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
    return property.size() >= suffix.size() &&
           SameTextAscii(std::string_view(property).substr(property.size() - suffix.size()), suffix);
  };
  return ends(".Data") || ends("Bitmap") || ends("BitmapUp") || ends("BitmapDown");
}

// The objects a form text declares ("object Name: Class" lines below the
// root's), for a form whose stream could not be read whole; a header
// without a name declares no field.
std::vector<std::pair<std::string, std::string>> ObjectsOfText(const std::string& text) {
  TStringList lines;
  lines.SetText(text);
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

// The text as the engine keeps it: up to the root's closing line.
std::string UpToEnd(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() == 3 && SameTextAscii(line, "end")) return text.substr(0, next);
    start = next;
  }
  return "";
}

// The pictures inside one form, each place's properties in order, the
// items of collections at any depth with them.
std::vector<RecoveredPicture> FindPictures(const FormObject& root, const std::string& resource_name) {
  std::vector<RecoveredPicture> pictures;
  std::set<std::string> used_names;
  const auto add = [&](const FormProperty& property, const FormBinary& binary, const std::string& component,
                       const std::string& item, const std::string& part) {
    std::string reason;
    const auto found = FindPicture(property.name, binary.bytes, reason);
    // Data of other properties counts only when it is a picture.
    if (!found && !MayHoldPicture(property.name)) return;
    RecoveredPicture picture;
    picture.component = component;
    picture.item = item;
    picture.property = property.name;
    picture.bytes = binary.bytes.size();
    if (found) {
      const std::string stem = FileNamePart(resource_name + "_" + component + part + "_" + PropertyPart(property.name));
      std::string file = stem;
      // Two pictures of one name get numbers.
      for (int n = 2; !used_names.insert(UpperAscii(file)).second; ++n) file = stem + "_" + std::to_string(n);
      picture.file_name = file + "." + found->extension;
      picture.format = found->extension;
      picture.file = found->file;
      picture.bytes = found->file.size();
    } else {
      picture.note = reason;
    }
    pictures.push_back(std::move(picture));
  };
  const std::function<void(const std::vector<FormProperty>&, const std::string&, const std::string&, const std::string&)>
      walk = [&](const std::vector<FormProperty>& properties, const std::string& component, const std::string& item,
                 const std::string& part) {
        for (const FormProperty& property : properties) {
          if (const auto* binary = std::get_if<FormBinary>(&property.value.value)) {
            add(property, *binary, component, item, part);
          } else if (const auto* collection = std::get_if<FormCollection>(&property.value.value)) {
            for (std::size_t i = 0; i < collection->items.size(); ++i)
              walk(collection->items[i].properties, component,
                   (item.empty() ? "" : item + ".") + property.name + "[" + std::to_string(i) + "]",
                   part + "_" + PropertyPart(property.name) + "_" + std::to_string(i));
          }
        }
      };
  std::vector<const FormObject*> stack{&root};
  while (!stack.empty()) {
    const FormObject* object = stack.back();
    stack.pop_back();
    walk(object->properties, object->name.empty() ? object->class_name : object->name, "", "");
    for (auto child = object->children.rbegin(); child != object->children.rend(); ++child) stack.push_back(&*child);
  }
  return pictures;
}

void AddComponents(const FormObject& object, int depth, std::vector<RecoveredComponent>& components) {
  for (const FormObject& child : object.children) {
    components.push_back({child.name, child.class_name, child.inherited, depth, &child});
    AddComponents(child, depth + 1, components);
  }
}

}  // namespace

std::string RecoveredForm::ValueText(const FormValue& value) const {
  try {
    return FormValueText(stream, value.begin, text_options);
  } catch (const Exception&) {
    return "";
  }
}

std::string RecoveredForm::UnitName() const {
  const std::size_t slash = unit_stem.rfind('/');
  return slash == std::string::npos ? unit_stem : unit_stem.substr(slash + 1);
}

const RecoveredForm* RecoveredProgram::FindForm(const std::string& resource_name) const {
  for (const auto& form : forms)
    if (SameTextAscii(form->resource_name, resource_name)) return form.get();
  return nullptr;
}

const HandlerCode* RecoveredProgram::CodeAt(std::uint64_t address) const {
  const auto found = code.find(address);
  return found == code.end() ? nullptr : &found->second;
}

FormObject RecoveredProgram::DesignedForm(std::size_t index, const std::vector<int>& chain) const {
  if (index >= forms.size() || !forms[index]->read) return {};
  std::vector<const FormObject*> roots;
  for (const auto& form : forms) roots.push_back(form->read ? &form->root : nullptr);
  std::vector<int> links = chain;
  links.resize(forms.size(), -1);
  CutAncestorLoops(links);
  FormObject root = ResolveInherited(index, roots, links);
  ExpandInlineFrames(root, roots, links);
  return root;
}

const std::vector<std::string>* RecoveredProgram::StatementsAt(std::uint64_t address) const {
  const auto found = statements.find(address);
  return found == statements.end() ? nullptr : &found->second;
}

RecoveryBuilder::RecoveryBuilder(std::shared_ptr<const LoadedProgram> program, const std::string& path,
                                 const RecoveryOptions& options)
    : options_(options), program_(std::make_shared<RecoveredProgram>()) {
  program_->loaded = std::move(program);
  program_->facts.path = path;
  ReadFacts();
  if (program_->loaded) names_ = FormResourceNames(*program_->loaded);
  NameUnits();
}

RecoveryBuilder::RecoveryBuilder(const std::string& path, const std::vector<FormEntry>& forms,
                                 const RecoveryOptions& options)
    : options_(options), program_(std::make_shared<RecoveredProgram>()), entries_(forms) {
  ReadFacts();
  program_->facts.path = path;
  program_->facts.form_file = true;
  for (const FormEntry& entry : forms) names_.push_back(entry.name);
}

void RecoveryBuilder::ReadFacts() {
  ProgramFacts& facts = program_->facts;
  const LoadedProgram* loaded = program_->loaded.get();
  text_options_ = {options_.code_page, ChooseFloatStyle(options_.float_style, loaded), options_.text_style,
                   options_.ansi_strings};
  facts.lf_line_ends = options_.line_ends == LineEnds::Lf;
  if (!loaded) return;
  facts.kind = loaded->Kind();
  facts.container = loaded->Container();
  facts.is64 = loaded->Is64();
  facts.time_stamp = loaded->TimeDateStamp();
  facts.packing = loaded->Packing();
  facts.unpacking = loaded->How();
  facts.packing_note = loaded->PackingNote();
  facts.packed_unreadable = loaded->PackedUnreadable();
  facts.lf_line_ends = options_.line_ends == LineEnds::Lf ||
                       (options_.line_ends == LineEnds::Auto && loaded->Container() != ProgramContainer::Pe);
  if (!options_.type_info) return;
  program_->type_info = std::make_shared<const ProgramTypeInfo>(ReadTypeInfo(*loaded));
  const ProgramTypeInfo& info = *program_->type_info;
  facts.family = info.family;
  facts.compiler = info.compiler;
  facts.evidence = info.evidence;
  facts.release = info.release;
  facts.module_kind = info.package.module_kind;
  facts.requires_packages = info.package.requires_packages;
  facts.is_library = loaded->IsLibrary() || facts.module_kind == "library" || facts.module_kind == "package";
}

// A unit name is used for the files only when it is a (dotted) Pascal
// identifier that makes a file name, and no other form of the program took
// it already. A form whose unit PACKAGEINFO marks implicitly used (a
// library's, such as the VCL's login dialog), or whose class the program
// does not hold, goes into the library folder.
void RecoveryBuilder::NameUnits() {
  unit_stems_.clear();
  if (!program_->type_info) return;
  const ProgramTypeInfo& info = *program_->type_info;
  std::set<std::string> implicit;
  for (const PackageUnit& p : info.package.contains)
    if (p.flags & kUnitImplicit) implicit.insert(UpperAscii(p.name));
  std::set<std::string> taken;
  std::vector<std::string> classes;
  for (const std::string& name : names_) {
    const ProgramClass* c = info.FindClass(name);
    // A form whose class the linker dropped is never created by the
    // program: a library's (a report library's editors), kept apart.
    if (!c && !info.classes.empty()) unit_stems_.emplace(name, kLibraryFolder + UnitFileStem(name));
    if (!c) continue;
    classes.push_back(c->name);
    const std::string unit = SourceUnitName(c->unit);
    if (!IsUnitFileName(unit) || !taken.insert(UpperAscii(unit)).second) continue;
    unit_stems_.emplace(name, implicit.count(UpperAscii(unit)) ? kLibraryFolder + unit : unit);
  }
  if (program_->loaded) {
    created_ = CreatedForms(*program_->loaded, info, classes);
    created_cells_ = CreatedFormCells(*program_->loaded, info, classes);
  }
}

std::string RecoveryBuilder::UnitStem(const std::string& resource_name) const {
  const auto found = unit_stems_.find(resource_name);
  return found == unit_stems_.end() ? "" : found->second;
}

std::shared_ptr<RecoveredForm> RecoveryBuilder::ReadForm(const std::string& resource_name,
                                                         std::span<const std::uint8_t> stream, bool lazarus,
                                                         const std::string& unit_stem, const std::string* text) {
  auto form = std::make_shared<RecoveredForm>();
  form->index = program_->forms.size();
  form->resource_name = resource_name;
  form->stream.assign(stream.begin(), stream.end());
  form->lazarus = lazarus;
  form->text_options = text_options_;
  form->text_options.text_style = lazarus ? TextStyle::Lazarus : TextStyle::Delphi;
  form->unit_stem = unit_stem.empty() ? UnitFileStem(resource_name) : unit_stem;
  form->library_form = form->unit_stem.rfind(kLibraryFolder, 0) == 0;
  const std::span<const std::uint8_t> bytes(form->stream);
  try {
    form->root = ReadFormModel(bytes);
    form->read = true;
  } catch (const Exception& e) {
    form->error = FormError{e.ClassName(), e.Message(),
                            TDelphiResource::FormatErrorText(&e, " in GetResourceFormFile(" + resource_name + ")")};
  }
  if (text && (form->read || !text->empty())) {
    form->text = *text;
  } else if (options_.text || !form->read) {
    // What the conversion gives as far as it goes.
    try {
      ObjectBinaryToText(bytes, form->text, form->text_options);
    } catch (const Exception& e) {
      if (!form->error)
        form->error = FormError{e.ClassName(), e.Message(),
                                TDelphiResource::FormatErrorText(&e, " in GetResourceFormFile(" + resource_name + ")")};
    }
  }
  if (form->read) {
    AddComponents(form->root, 1, form->components);
    form->bindings = CollectEventBindings(form->root);
    form->handlers = CollectEventHandlers(form->root);
    form->pictures = FindPictures(form->root, resource_name);
    form->strings = UserTexts(form->root, options_.code_page);
    if (program_->type_info) {
      const ProgramTypeInfo& info = *program_->type_info;
      form->program_class = info.FindClass(form->root.class_name);
    }
  }
  if (!form->program_class && program_->type_info) form->program_class = program_->type_info->FindClass(resource_name);
  return form;
}

bool RecoveryBuilder::AddNextForm() {
  while (next_ < names_.size()) {
    const std::string& name = names_[next_++];
    std::optional<std::span<const std::uint8_t>> data;
    if (program_->loaded) {
      data = program_->loaded->FindResource(RT_RCDATA, name);
    } else if (next_ - 1 < entries_.size()) {
      data = entries_[next_ - 1].data;
    }
    if (!data) continue;
    const bool lazarus = options_.text_style == TextStyle::Lazarus ||
                         (options_.text_style == TextStyle::Auto && IsLazarusForm(*data));
    std::shared_ptr<RecoveredForm> form = ReadForm(name, *data, lazarus, UnitStem(name), nullptr);
    // The text up to the root's closing line, as the extraction saves it.
    if (form->read) form->text = UpToEnd(form->text);
    program_->forms.push_back(form);
    if (progress_.form) progress_.form(form, names_.size());
    return true;
  }
  return false;
}

void RecoveryBuilder::AddForm(const std::string& resource_name, std::span<const std::uint8_t> stream, bool lazarus,
                              const std::string& unit_stem, const std::string* text) {
  std::shared_ptr<RecoveredForm> form = ReadForm(resource_name, stream, lazarus, unit_stem, text);
  program_->forms.push_back(form);
  if (progress_.form) progress_.form(form, names_.size());
}

// A form whose class the program holds inherits from the form of its
// parent class; another from the form holding the components it inherits.
void RecoveryBuilder::FindAncestors() {
  const auto& forms = program_->forms;
  std::vector<const FormObject*> roots;
  for (const auto& form : forms) roots.push_back(form->read ? &form->root : nullptr);
  program_->ancestors = formdig::FindAncestors(roots);
  const ProgramTypeInfo* info = program_->type_info.get();
  for (std::size_t f = 0; f < forms.size(); ++f) {
    const ProgramClass* c = forms[f]->program_class;
    if (!c || !info) continue;
    program_->ancestors[f] = -1;
    if (c->parent_index < 0) continue;
    const ProgramClass* parent = &info->classes[static_cast<std::size_t>(c->parent_index)];
    for (std::size_t i = 0; i < forms.size(); ++i)
      if (forms[i]->program_class == parent) program_->ancestors[f] = static_cast<int>(i);
  }
  CutAncestorLoops(program_->ancestors);
}

void RecoveryBuilder::Declare() {
  const ProgramTypeInfo* info = program_->type_info.get();
  program_->declarations.clear();
  for (std::size_t f = 0; f < program_->forms.size(); ++f) {
    const RecoveredForm& form = *program_->forms[f];
    const UnitEra era = EraOf(info, form.lazarus);
    const std::string unit = form.UnitName();
    if (form.program_class) {
      program_->declarations.push_back(
          DeclareFromProgram(*info, *form.program_class, form.read ? form.root : FormObject(), form.bindings, unit, era));
      continue;
    }
    FormFallback fallback;
    fallback.root = form.read ? &form.root : nullptr;
    fallback.resource_name = form.resource_name;
    if (const int a = program_->ancestors[f]; a >= 0) {
      const RecoveredForm& ancestor = *program_->forms[static_cast<std::size_t>(a)];
      fallback.ancestor = ancestor.read ? ancestor.root.class_name : ancestor.resource_name;
      fallback.ancestor_unit = ancestor.UnitName();
    }
    fallback.handlers = form.handlers;
    if (form.read) {
      for (const RecoveredComponent& c : form.components)
        if (!c.inherited) fallback.components.emplace_back(c.name, c.class_name);
    } else {
      fallback.components = ObjectsOfText(UpToEnd(form.text));
    }
    program_->declarations.push_back(DeclareFromForm(fallback, unit, era));
  }
}

void RecoveryBuilder::ReadCode() {
  program_->code.clear();
  if (!options_.code || !program_->loaded || !program_->type_info) return;
  const ProgramTypeInfo& info = *program_->type_info;
  // The code of the forms' own methods, which their units declare.
  std::vector<std::string> methods;
  for (const std::string& name : names_)
    if (const ProgramClass* c = info.FindClass(name))
      for (const PublishedMethod& m : c->methods) methods.push_back(c->name + "." + m.name);
  if (methods.empty()) return;
  ProgramCode code = ReadHandlerCode(*program_->loaded, info, methods);
  program_->code_error = code.error;
  for (HandlerCode& h : code.handlers) program_->code.emplace(h.address, std::move(h));
}

void RecoveryBuilder::BuildProgramFile() {
  RecoveredProgram& p = *program_;
  RecoveredProgramFile& file = p.program_file;
  file = {};
  if (p.forms.empty()) return;
  const ProgramTypeInfo* info = p.type_info.get();
  const auto& forms = p.forms;
  file.lazarus = forms.front()->lazarus;
  file.library = p.facts.is_library;
  file.cpp_builder = info && info->family == CompilerFamily::CppBuilder;
  // The program's own name is PACKAGEINFO's main entry; else the file's.
  file.name = ProgramName(p.facts.path);
  if (info)
    for (const PackageUnit& unit : info->package.contains)
      if ((unit.flags & kUnitMain) && IsUnitFileName(unit.name) && unit.name.find('.') == std::string::npos)
        file.name = unit.name;
  file.file = file.name + (file.lazarus ? ".lpr" : ".dpr");

  const auto form_use = [&](std::size_t i) {
    const RecoveredForm& form = *forms[i];
    ProgramUse use{form.unit_stem, form.unit_stem + ".pas", "", static_cast<int>(i)};
    const FormDeclaration& d = p.declarations[i];
    use.form_comment = form.root.name.empty() ? d.variable : form.root.name;
    if (d.kind == FormKind::DataModule) use.form_comment += ": TDataModule";
    else if (d.kind == FormKind::Frame) use.form_comment += ": TFrame";
    return use;
  };
  // Library forms stay out, and so do damaged ones: the project builds
  // without a form whose text could not be recovered.
  std::vector<bool> listed(forms.size());
  for (std::size_t i = 0; i < forms.size(); ++i) listed[i] = forms[i]->library_form || !forms[i]->read;
  if (!file.lazarus && info && info->package.present) {
    // The program file's own uses are PACKAGEINFO's units but the implicit
    // ones, the program itself and the two every program has, in the
    // program's order; the project's own units come with their files.
    std::vector<std::string> classes;
    for (const auto& form : forms) classes.push_back(form->read ? form->root.class_name : form->resource_name);
    std::set<std::string> own;
    for (const std::string& unit : info->OwnUnits(classes)) own.insert(UpperAscii(unit));
    for (const PackageUnit& unit : info->package.contains) {
      if ((unit.flags & (kUnitMain | kUnitImplicit)) || SameTextAscii(unit.name, "System") ||
          SameTextAscii(unit.name, "SysInit"))
        continue;
      if (std::any_of(forms.begin(), forms.end(),
                      [&](const auto& f) { return !f->read && SameTextAscii(f->unit_stem, unit.name); }))
        continue;
      bool form = false;
      for (std::size_t i = 0; i < forms.size() && !form; ++i) {
        if (listed[i] || !SameTextAscii(forms[i]->unit_stem, unit.name)) continue;
        file.uses.push_back(form_use(i));
        listed[i] = form = true;
      }
      if (form) continue;
      if (own.count(UpperAscii(unit.name)) && IsUnitFileName(unit.name)) {
        file.uses.push_back({unit.name, unit.name + ".pas", "", -1});
        file.own_units.push_back(unit.name);
      } else {
        file.uses.push_back({unit.name, "", "", -1});
      }
    }
  } else {
    file.uses.push_back({"Forms", "", "", -1});
  }
  for (std::size_t i = 0; i < forms.size(); ++i)
    if (!listed[i]) file.uses.push_back(form_use(i));

  // What the main block creates, in its order; without that, the first
  // form. A library creates none.
  for (const std::string& name : created_)
    for (std::size_t i = 0; i < forms.size(); ++i)
      if (const ProgramClass* c = forms[i]->program_class;
          c && c->name == name && !forms[i]->library_form && forms[i]->read) {
        file.created.push_back(i);
        break;
      }
  file.created_from_code = !file.created.empty();
  if (file.created.empty())
    for (std::size_t i = 0; i < forms.size() && file.created.empty(); ++i)
      if (!forms[i]->library_form && forms[i]->read) file.created.push_back(i);
}

// Each handler's statements where every instruction fits a known shape,
// else its annotated code, in its body.
void RecoveryBuilder::WriteBodies() {
  RecoveredProgram& p = *program_;
  if (!p.code.empty() && p.loaded && p.type_info) {
    HandlerLifter lifter(*p.loaded, *p.type_info);
    for (const auto& [address, h] : p.code) lifter.Prepare(*p.loaded, h);
    // What the statements may rest on: the signatures the type information
    // declares, and the forms' variables the main block writes.
    LiftFacts facts;
    for (const FormDeclaration& d : p.declarations)
      for (const DeclaredMethod& m : d.methods)
        if (m.address && m.result.empty() && (m.source == kFromTypeInfo || m.source == kFromExtendedInfo)) {
          std::string params = m.parameters;
          if (params.size() >= 2 && params.front() == '(' && params.back() == ')') params = params.substr(1, params.size() - 2);
          facts.event_parameters.emplace(*m.address, params);
        }
    for (const auto& [class_name, cell] : created_cells_)
      for (const FormDeclaration& d : p.declarations)
        if (SameTextAscii(d.class_name, class_name) && !d.variable.empty())
          facts.form_variables[cell] = {d.variable, d.class_name};
    for (const FormDeclaration& d : p.declarations)
      for (const DeclaredMethod& m : d.methods)
        if (const HandlerCode* code = m.address ? p.CodeAt(*m.address) : nullptr; code && !p.statements.count(*m.address))
          if (auto statements = lifter.Lift(*code, facts)) p.statements.emplace(*m.address, std::move(*statements));
  }
  for (FormDeclaration& d : p.declarations)
    for (DeclaredMethod& m : d.methods) {
      const HandlerCode* code = m.address ? p.CodeAt(*m.address) : nullptr;
      if (!code) continue;
      if (const auto* statements = p.StatementsAt(*m.address)) {
        m.body = {"  // recovered from " + FormatAddress(code->address, p.facts.is64)};
        for (const std::string& statement : *statements) m.body.push_back("  " + statement);
      } else {
        m.body = HandlerBodyComment(*code, p.facts.is64);
      }
    }
}

std::shared_ptr<RecoveredProgram> RecoveryBuilder::Finish() {
  FindAncestors();
  Declare();
  ReadCode();
  WriteBodies();
  BuildProgramFile();
  if (program_->loaded) program_->resources = ReadProgramResources(*program_->loaded);
  program_->complete = true;
  if (forget_program_) program_->loaded.reset();
  if (progress_.finished) progress_.finished(*program_);
  return program_;
}

std::shared_ptr<RecoveredProgram> RecoveryBuilder::Build(std::shared_ptr<const LoadedProgram> program,
                                                         const std::string& path, const RecoveryOptions& options,
                                                         const RecoveryProgress& progress) {
  RecoveryBuilder builder(std::move(program), path, options);
  builder.SetProgress(progress);
  if (progress.opened) progress.opened(builder.Program(), builder.FormNames().size());
  while (builder.AddNextForm()) {
  }
  return builder.Finish();
}

void RecoveryCollector::ImageOpened(const LoadedProgram& program, const std::vector<std::string>&) {
  // The run's program is the one handed over; a reference alone is not kept.
  std::shared_ptr<const LoadedProgram> loaded = loaded_.get() == &program ? loaded_ : nullptr;
  if (!loaded) loaded = std::shared_ptr<const LoadedProgram>(&program, [](const LoadedProgram*) {});
  builder_ = std::make_unique<RecoveryBuilder>(loaded, std::string(), options_);
  if (loaded_.get() != &program) builder_->ForgetProgramAfterFinish();
}

std::string RecoveryCollector::UnitStem(const std::string& name) const {
  return builder_ ? builder_->UnitStem(name) : "";
}

void RecoveryCollector::FormFileOpened(const std::string& path, const std::vector<FormEntry>& forms) {
  builder_ = std::make_unique<RecoveryBuilder>(path, forms, options_);
}

void RecoveryCollector::FormSaved(const std::string& resource_name, std::span<const std::uint8_t> stream, bool lazarus,
                                  const std::string&, const std::string& unit_stem, const TStringList& lines) {
  if (!builder_) builder_ = std::make_unique<RecoveryBuilder>(std::string(), std::vector<FormEntry>(), options_);
  const std::string text = lines.Text();
  builder_->AddForm(resource_name, stream, lazarus, unit_stem, &text);
  any_ = true;
}

void RecoveryCollector::RunFinished(const std::string& folder, const std::string& program_file) {
  folder_ = folder;
  program_file_ = program_file;
}

std::shared_ptr<RecoveredProgram> RecoveryCollector::Finish() {
  if (!builder_ || !any_) return nullptr;
  if (!program_file_.empty()) builder_->SetPath(program_file_);
  return builder_->Finish();
}

}  // namespace formdig
