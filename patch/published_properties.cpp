#include "patch/published_properties.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/ascii.h"

namespace formdig {

namespace {

// Names Delphi's own classes write through DefineProperties, each for the
// last part of a property's name: TComponent's Left and Top of non-visual
// components; TControl's IsControl and Explicit*; TWinControl's
// DesignSize; TCustomForm's and TDataModule's sizes, offsets, PixelsPerInch,
// TextHeight and OldCreateOrder; TStrings' Strings; the graphics' Data;
// an image list's Bitmap; tree and list items' data; grids' column widths
// and row heights; ActiveX controls' ControlData; FireMonkey's designer
// settings, PNG bitmaps and style texts.
const std::set<std::string>& DefinedNames() {
  static const std::set<std::string> names = {
      "LEFT",        "TOP",          "ISCONTROL",       "EXPLICITLEFT", "EXPLICITTOP",    "EXPLICITWIDTH",
      "EXPLICITHEIGHT", "DESIGNSIZE", "PIXELSPERINCH",  "TEXTHEIGHT",   "IGNOREFONTPROPERTY", "OLDCREATEORDER",
      "HEIGHT",      "WIDTH",        "HORIZONTALOFFSET", "VERTICALOFFSET", "STRINGS",       "DATA",
      "BITMAP",      "NODEDATA",     "UTF8DATA",        "ITEMDATA",     "COLWIDTHS",      "ROWHEIGHTS",
      "CONTROLDATA",
      // FireMonkey: a form's designer settings, a bitmap's PNG, a style book's text.
      "DESIGNERMASTERSTYLE", "DESIGNERMOBILE", "DESIGNERWIDTH", "DESIGNERHEIGHT", "DESIGNERDEVICENAME",
      "DESIGNERORIENTATION", "DESIGNEROSVERSION", "PNG", "UNICODESTRING",
  };
  return names;
}

using Streamed = std::set<std::pair<std::string, std::string>>;  // (class, property), upper-cased

void CollectStreamed(const FormObject& object, Streamed& streamed, int depth) {
  if (depth > 256) return;
  for (const FormProperty& p : object.properties) streamed.emplace(UpperAscii(object.class_name), UpperAscii(p.name));
  for (const FormObject& child : object.children) CollectStreamed(child, streamed, depth + 1);
}

// The class with its whole chain of ancestors known: the one class of its
// name, each has type information read to its end, and the chain ends at
// a root class, not at a runtime package's class.
const ProgramClass* KnownClass(const ProgramTypeInfo& info, const std::string& name) {
  const ProgramClass* found = info.FindClass(name);
  if (!found || found->unit.empty()) return nullptr;
  // Two units may declare classes of one name: then which one the form
  // means cannot be told.
  if (std::count_if(info.classes.begin(), info.classes.end(),
                    [&](const ProgramClass& c) { return SameTextAscii(c.name, name); }) > 1)
    return nullptr;
  const ProgramClass* cls = found;
  for (std::size_t depth = 0; depth <= info.classes.size(); ++depth) {
    if (cls->parent.empty()) return found;  // a root publishes nothing of its own when it has no type information
    if (!cls->properties_read || cls->parent_index < 0) return nullptr;
    cls = &info.classes[static_cast<std::size_t>(cls->parent_index)];
  }
  return nullptr;
}

// Whether the class takes the dotted property name: each part published by
// the class of the part before it, or a name Delphi streams by other means.
bool Takes(const ProgramTypeInfo& info, const ProgramClass& owner, const std::string& name) {
  const ProgramClass* cls = &owner;
  std::size_t start = 0;
  while (cls) {
    const std::size_t dot = name.find('.', start);
    const std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    const PublishedProperty* property = info.FindProperty(*cls, part);
    if (!property) return DefinedNames().count(UpperAscii(part)) > 0;
    if (dot == std::string::npos) return true;
    start = dot + 1;
    // The rest is checked while the property's class is known.
    cls = property->class_name.empty() ? nullptr : KnownClass(info, property->class_name);
  }
  return true;
}

std::optional<UnknownProperty> Check(const FormObject& object, const std::string& parent_path,
                                     const ProgramTypeInfo& info, const Streamed& streamed, int depth) {
  if (depth > 256) return std::nullopt;
  const std::string path = parent_path.empty() ? object.name : parent_path + "." + object.name;
  if (const ProgramClass* cls = KnownClass(info, object.class_name)) {
    for (const FormProperty& p : object.properties) {
      if (streamed.count({UpperAscii(object.class_name), UpperAscii(p.name)})) continue;
      if (!Takes(info, *cls, p.name)) return UnknownProperty{path, object.class_name, p.name};
    }
  }
  for (const FormObject& child : object.children)
    if (auto found = Check(child, path, info, streamed, depth + 1)) return found;
  return std::nullopt;
}

}  // namespace

std::optional<UnknownProperty> FindUnknownProperty(const FormObject& form, const ProgramTypeInfo& info,
                                                   const std::vector<FormObject>& program_forms) {
  if (info.family != CompilerFamily::Delphi && info.family != CompilerFamily::CppBuilder) return std::nullopt;
  if (form.Find("LCLVersion")) return std::nullopt;  // a Lazarus form
  Streamed streamed;
  for (const FormObject& own : program_forms) CollectStreamed(own, streamed, 0);
  return Check(form, "", info, streamed, 0);
}

}  // namespace formdig
