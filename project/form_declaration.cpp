/*
 * Builds the declaration of one form unit and renders it as Pascal source. DeclareFromProgram or
 * DeclareFromForm first fills a FormDeclaration, then WriteFormUnit turns that into lines without
 * looking up types or events again. DeclareFromProgram works from the program's type information
 * and falls back to weaker sources method by method; DeclareFromForm has just the form's root
 * object and the handlers and components already gathered. Both pass their units through a
 * UsesList, template units first, and both take the UnitEra that EraOf derives, so that the
 * template suits the compiler.
 */
#include "project/form_declaration.h"

#include <set>

#include "extract/unit_skeleton.h"
#include "platform/ascii.h"
#include "project/component_units.h"
#include "rtti/symbol_export.h"

namespace formdig {

namespace {

constexpr char kNotify[] = "(Sender: TObject)";

// "Vcl.Forms" gives "Forms"; a name without a dot comes back whole.
std::string LastPart(const std::string& unit) {
  const std::size_t dot = unit.rfind('.');
  return dot == std::string::npos ? unit : unit.substr(dot + 1);
}

// A known Delphi before 6, which had no unit Variants.
bool LacksVariants(const UnitEra& era) {
  // An Unknown release does not count as lacking the unit, so Variants is left out only when the
  // release is known.
  return !era.lazarus && era.release != DelphiRelease::Unknown && !HasVariantsUnit(era.release);
}

bool NamespacedEra(const UnitEra& era) { return !era.lazarus && HasNamespacedUnits(era.release); }

// The units the IDE's new-form template names.
std::vector<std::string> TemplateUnits(const UnitEra& era, FormKind kind, bool firemonkey) {
  if (era.lazarus) {
    if (kind == FormKind::DataModule) return {"Classes", "SysUtils"};
    return {"Classes", "SysUtils", "Forms", "Controls", "Graphics", "Dialogs"};
  }
  if (NamespacedEra(era)) {
    if (kind == FormKind::DataModule) return {"System.SysUtils", "System.Classes"};
    if (firemonkey)
      return {"System.SysUtils", "System.Types",  "System.UITypes", "System.Classes", "System.Variants",
              "FMX.Types",       "FMX.Controls",  "FMX.Forms",      "FMX.Graphics",   "FMX.Dialogs"};
    return {"Winapi.Windows", "Winapi.Messages", "System.SysUtils", "System.Variants", "System.Classes",
            "Vcl.Graphics",   "Vcl.Controls",    "Vcl.Forms",       "Vcl.Dialogs"};
  }
  if (kind == FormKind::DataModule) return {"SysUtils", "Classes"};
  std::vector<std::string> units = {"Windows", "Messages", "SysUtils", "Variants", "Classes",
                                    "Graphics", "Controls", "Forms", "Dialogs"};
  // Index 3 is "Variants" in the list just above; reordering that list means changing this offset
  // too.
  if (LacksVariants(era)) units.erase(units.begin() + 3);
  return units;
}

// Collects units in the order added, comparing only the upper-cased last part of each name. The
// first spelling wins: once "Vcl.Forms" is in, a later "Forms" is dropped, so the order of the Add
// calls decides which form is written.
class UsesList {
 public:
  UsesList(const UnitEra& era, const std::string& own) : era_(era), own_(UpperAscii(LastPart(own))) {}

  void Add(const std::string& unit) {
    const std::string key = UpperAscii(LastPart(unit));
    // A unit cannot use itself, and the compiler brings in System and SysInit on its own. Empty
    // names are accepted and ignored, so callers can pass a failed lookup straight in.
    if (unit.empty() || key == own_ || key == "SYSTEM" || key == "SYSINIT") return;
    // A unit the compiler does not have would stop the build.
    if (key == "VARIANTS" && LacksVariants(era_)) return;
    if (seen_.insert(key).second) units.push_back(unit);
  }

  std::vector<std::string> units;

 private:
  UnitEra era_;
  std::string own_;
  std::set<std::string> seen_;
};

// Climbs from the class through its ancestors until a name settles the kind. Each step also tests
// the recorded parent name, so a class whose parent is not among the program's classes is still
// recognised.
FormKind KindOf(const ProgramTypeInfo& info, const ProgramClass& cls) {
  const ProgramClass* c = &cls;
  // The depth bound ends the walk even if damaged parent indexes form a cycle.
  for (std::size_t depth = 0; c && depth <= info.classes.size(); ++depth) {
    for (const std::string* name : {&c->name, &c->parent}) {
      if (SameTextAscii(*name, "TDataModule")) return FormKind::DataModule;
      if (SameTextAscii(*name, "TFrame") || SameTextAscii(*name, "TCustomFrame")) return FormKind::Frame;
    }
    c = c->parent_index >= 0 ? &info.classes[static_cast<std::size_t>(c->parent_index)] : nullptr;
  }
  return FormKind::Form;
}

// Depth first, the object itself before its children; the first match in that order is returned
// and points into the given tree.
const FormObject* FindObject(const FormObject& object, const std::string& name) {
  if (SameTextAscii(object.name, name)) return &object;
  for (const FormObject& child : object.children)
    if (const FormObject* found = FindObject(child, name)) return found;
  return nullptr;
}

std::string Parenthesised(const std::string& params) { return params.empty() ? "" : "(" + params + ")"; }

// Free Pascal's type information names a record by its declaration: for a
// Windows program the Windows unit's POINT, which no unit of the LCL's
// template declares. The LCL's event types name the portable records
// (TPoint), which the template's Classes gives, or Types (TSize); units
// receives the unit a name needs.
struct PortableRecord {
  const char* windows;
  const char* portable;
  const char* unit;  // beyond the template's
};
constexpr PortableRecord kPortableRecords[] = {
    {"POINT", "TPoint", ""}, {"TAGPOINT", "TPoint", ""}, {"RECT", "TRect", ""},
    {"TAGRECT", "TRect", ""}, {"SIZE", "TSize", "Types"}, {"TAGSIZE", "TSize", "Types"}};

// The whole type must match, ignoring case: "POINT" becomes "TPoint", while "array of POINT" is
// returned unchanged.
std::string PortableType(const std::string& type, std::vector<std::string>& units) {
  for (const PortableRecord& r : kPortableRecords)
    if (SameTextAscii(type, r.windows)) {
      if (*r.unit) units.push_back(r.unit);
      return r.portable;
    }
  return type;
}

// Rewrites the type of each parameter and keeps the rest: "Sender: TObject; MousePos: POINT"
// becomes "Sender: TObject; MousePos: TPoint". The list comes without its parentheses.
std::string PortableTypeNames(const std::string& params, std::vector<std::string>& units) {
  std::string out;
  std::size_t from = 0;
  // Using <= also visits an empty last part, so a trailing semicolon survives; an empty list makes
  // one pass and yields an empty string.
  while (from <= params.size()) {
    std::size_t end = params.find(';', from);
    if (end == std::string::npos) end = params.size();
    std::string part = params.substr(from, end - from);
    // A part without a colon, or with nothing after it, is an untyped parameter and is copied as
    // it stands.
    if (const std::size_t colon = part.rfind(':'); colon != std::string::npos)
      if (const std::size_t type_at = part.find_first_not_of(' ', colon + 1); type_at != std::string::npos)
        part = part.substr(0, type_at) + PortableType(part.substr(type_at), units);
    // Only the first part starts at 0, so the separator goes before every later one.
    out += (from ? ";" : "") + part;
    from = end + 1;
  }
  return out;
}

// The signature of a published method: from the method type of the first
// event naming it that the program's classes resolve, from the extended
// method information, from the event table, or inferred.
DeclaredMethod Resolve(const ProgramTypeInfo& info, const PublishedMethod& m, const std::vector<EventBinding>& bindings,
                       bool lazarus, std::vector<std::string>& units) {
  const auto parameters = [&](const std::string& params) {
    return Parenthesised(lazarus ? PortableTypeNames(params, units) : params);
  };
  DeclaredMethod d;
  d.name = m.name;
  d.address = m.address;
  // All bindings are kept, in stream order, because the first may not resolve while a later one
  // does.
  std::vector<const EventBinding*> named;
  for (const EventBinding& b : bindings)
    if (SameTextAscii(b.method, m.name)) named.push_back(&b);
  for (const EventBinding* b : named) {
    const ProgramClass* owner = b->component_class.empty() ? nullptr : info.FindClass(b->component_class);
    const PublishedProperty* p = owner ? info.FindProperty(*owner, b->property) : nullptr;
    // A collection item has no class name to look up, and a property that is not an event has no
    // signature; either way the next binding is tried.
    if (!p || !p->is_event) continue;
    d.parameters = parameters(p->params);
    d.result = lazarus ? PortableType(p->result, units) : p->result;
    d.event = b->property;
    d.component = b->component;
    d.source = kFromTypeInfo;
    return d;
  }
  // Recorded before the weaker sources, so the method still shows an event when its signature
  // comes from elsewhere.
  if (!named.empty()) {
    d.event = named.front()->property;
    d.component = named.front()->component;
  }
  if (m.has_params) {
    d.parameters = parameters(m.params);
    d.source = kFromExtendedInfo;
    return d;
  }
  for (const EventBinding* b : named) {
    const std::string params = EventParameters(b->property, b->component_class);
    if (params.empty()) continue;
    // Stored without adding parentheses, since the table's lists already have them, unlike those
    // in the type information.
    d.parameters = params;
    d.event = b->property;
    d.component = b->component;
    d.source = kFromEventTable;
    return d;
  }
  d.parameters = kNotify;
  d.source = kInferred;
  d.note = named.empty() ? "inferred: no event of the form names it"
                         : named.front()->property + ": its parameters could not be known";
  return d;
}

}  // namespace

UnitEra EraOf(const ProgramTypeInfo* info, bool lazarus) {
  UnitEra era;
  // A Free Pascal program counts as Lazarus even when the caller's flag is false, and its release
  // then stays Unknown.
  era.lazarus = lazarus || (info && info->family == CompilerFamily::FreePascal);
  era.release = info && !era.lazarus ? info->release : DelphiRelease::Unknown;
  return era;
}

FormDeclaration DeclareFromProgram(const ProgramTypeInfo& info, const ProgramClass& cls, const FormObject& root,
                                   const std::vector<EventBinding>& bindings, const std::string& unit,
                                   const UnitEra& era) {
  FormDeclaration d;
  d.unit = unit;
  d.lazarus = era.lazarus;
  d.class_name = cls.name;
  d.class_source = kFromTypeInfo;
  const ProgramClass* parent = cls.parent_index >= 0 ? &info.classes[static_cast<std::size_t>(cls.parent_index)] : nullptr;
  d.parent = parent ? parent->name : cls.parent;
  const std::string parent_unit = parent ? SourceUnitName(parent->unit) : cls.parent_unit;
  d.kind = KindOf(info, cls);
  // A frame keeps an empty variable, which makes WriteFormUnit leave out the var section.
  if (d.kind != FormKind::Frame) d.variable = root.name.empty() ? UnitVariableName(cls.name) : root.name;
  for (const PublishedField& f : cls.fields) {
    std::string class_name = f.class_name;
    // Without a class in the type information, the form's object of the same name supplies it;
    // failing that, the field is declared as TComponent.
    if (class_name.empty())
      if (const FormObject* object = FindObject(root, f.name)) class_name = object->class_name;
    d.fields.emplace_back(f.name, class_name.empty() ? "TComponent" : class_name);
  }
  // Resolve fills this while the methods are declared, so that loop has to run before the units
  // are added to the uses list.
  std::vector<std::string> signature_units;
  for (const PublishedMethod& m : cls.methods)
    d.methods.push_back(Resolve(info, m, bindings, era.lazarus, signature_units));

  const bool firemonkey = UpperAscii(parent_unit).rfind("FMX.", 0) == 0;
  UsesList uses(era, unit);
  for (const std::string& u : TemplateUnits(era, d.kind, firemonkey)) uses.Add(u);
  uses.Add(parent_unit);
  for (const PublishedField& f : cls.fields)
    uses.Add(f.class_unit.empty() ? info.UnitOf(f.class_name) : SourceUnitName(f.class_unit));
  for (const std::string& u : signature_units) uses.Add(u);
  d.uses = std::move(uses.units);
  return d;
}

FormDeclaration DeclareFromForm(const FormFallback& form, const std::string& unit, const UnitEra& era) {
  FormDeclaration d;
  d.unit = unit;
  d.lazarus = era.lazarus;
  d.class_source = kFromForm;
  // The root may be null or unnamed; the resource name then stands in for the class and, below,
  // for the variable.
  d.class_name = form.root && !form.root->class_name.empty() ? form.root->class_name : form.resource_name;
  d.parent = form.ancestor.empty() ? "TForm" : form.ancestor;
  d.variable = form.root && !form.root->name.empty() ? form.root->name : UnitVariableName(form.resource_name);
  d.fields = form.components;
  for (const EventHandler& h : form.handlers) {
    DeclaredMethod m;
    m.name = h.method;
    m.parameters = h.parameters;
    m.event = h.event;
    m.component = h.component;
    m.source = h.known ? kFromEventTable : kInferred;
    if (!h.known) m.note = h.event + ": its parameters could not be known";
    d.methods.push_back(std::move(m));
  }
  UsesList uses(era, unit);
  for (const std::string& u : TemplateUnits(era, FormKind::Form, false)) uses.Add(u);
  // ComponentUnit gives an empty name for classes it does not list, and Add skips it.
  for (const auto& [name, class_name] : form.components) uses.Add(ComponentUnit(class_name, era.lazarus));
  uses.Add(form.ancestor_unit);
  d.uses = std::move(uses.units);
  return d;
}

TStringList WriteFormUnit(const FormDeclaration& d, bool is64) {
  TStringList unit;
  AddUnitHead(unit, d.unit, d.lazarus, d.uses);
  AddClassHead(unit, d.class_name, d.parent);
  for (const auto& [name, class_name] : d.fields) unit.Add("    " + name + ": " + class_name + ";");
  // Shared by the class declaration and the implementation so that the two cannot differ; only the
  // owner changes, as in "procedure TForm1.Button1Click(Sender: TObject);". A non-empty result
  // makes it a function.
  const auto heading = [](const DeclaredMethod& m, const std::string& owner) {
    return std::string(m.result.empty() ? "procedure " : "function ") + owner + m.name + m.parameters +
           (m.result.empty() ? "" : ": " + m.result) + ";";
  };
  for (const DeclaredMethod& m : d.methods) unit.Add("    " + heading(m, "") + (m.note.empty() ? "" : " { " + m.note + " }"));
  // A recovered unit reads as its IDE writes one.
  AddClassEnd(unit, d.lazarus, SectionComments::English);
  unit.Add("");
  if (!d.variable.empty()) {
    unit.Add("var");
    unit.Add("  " + d.variable + ": " + d.class_name + ";");
    unit.Add("");
  }
  AddImplementationHead(unit, d.lazarus);
  for (const DeclaredMethod& m : d.methods) {
    // The first two characters of the formatted address are cut off and Pascal's "$" takes their
    // place; a method without an address gets no comment.
    unit.Add(heading(m, d.class_name + ".") + (m.address ? " { $" + FormatAddress(*m.address, is64).substr(2) + " }" : ""));
    unit.Add("begin");
    // An empty body still gets one blank line between begin and end.
    if (m.body.empty()) unit.Add("");
    for (const std::string& line : m.body) unit.Add(line);
    unit.Add("end;");
    unit.Add("");
  }
  unit.Add("end.");
  return unit;
}

}  // namespace formdig
