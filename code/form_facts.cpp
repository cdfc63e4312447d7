#include "code/form_facts.h"

#include <set>

#include "code/handler_code.h"
#include "extract/form_resources.h"
#include "form/form_model.h"
#include "platform/exceptions.h"
#include "platform/locale_code_page.h"
#include "image/resource_tree.h"

namespace formdig {

namespace {

constexpr std::size_t kMaxDepth = 256;

// Every form stream the program holds, read; a broken one is left out.
template <class F>
void EachForm(const LoadedProgram& program, F visit) {
  for (const std::string& name : FormResourceNames(program)) {
    const auto data = program.FindResource(RT_RCDATA, name);
    if (!data) continue;
    try {
      visit(ReadFormModel(*data));
    } catch (const Exception&) {
    }
  }
}

void CollectEvents(const ProgramTypeInfo& info, const ProgramClass* owner, const std::string& path,
                   const std::vector<FormProperty>& properties, std::map<std::uint64_t, std::vector<std::string>>& out) {
  for (const FormProperty& p : properties) {
    if (const auto* ident = std::get_if<FormIdent>(&p.value.value)) {
      if (!owner) continue;
      if (const PublishedMethod* m = info.FindMethod(*owner, ident->name)) out[m->address].push_back(path + "." + p.name);
    } else if (const auto* items = std::get_if<FormCollection>(&p.value.value)) {
      for (std::size_t i = 0; i < items->items.size(); ++i)
        CollectEvents(info, owner, path + "." + p.name + "[" + std::to_string(i) + "]", items->items[i].properties, out);
    }
  }
}

// Names run from the form (prefix) to the object; an inline frame's
// objects bind to the frame's class and are named inside it.
void WalkEvents(const ProgramTypeInfo& info, const ProgramClass* owner, const std::string& prefix, const FormObject& object,
                std::size_t depth, std::map<std::uint64_t, std::vector<std::string>>& out) {
  if (depth > kMaxDepth) return;
  CollectEvents(info, owner, depth == 0 ? prefix : prefix + "." + object.name, object.properties, out);
  for (const FormObject& child : object.children) {
    if (!child.is_inline) {
      WalkEvents(info, owner, prefix, child, depth + 1, out);
      continue;
    }
    const std::string frame_path = prefix + "." + child.name;
    CollectEvents(info, owner, frame_path, child.properties, out);
    const ProgramClass* frame = info.FindClass(child.class_name);
    for (const FormObject& inner : child.children) WalkEvents(info, frame, frame_path, inner, depth + 2, out);
  }
}

void CollectCharsets(const FormObject& object, std::size_t depth, std::set<int>& out) {
  if (depth > kMaxDepth) return;
  if (const FormValue* value = object.Find("Font.Charset")) {
    int page = 0;
    if (const auto* ident = std::get_if<FormIdent>(&value->value)) page = CharsetCodePage(ident->name);
    else if (const auto* number = std::get_if<std::int64_t>(&value->value)) page = CharsetCodePage(*number);
    if (page) out.insert(page);
  }
  for (const FormObject& child : object.children) CollectCharsets(child, depth + 1, out);
}

}  // namespace

std::map<std::uint64_t, std::vector<std::string>> FormEvents(const LoadedProgram& program, const ProgramTypeInfo& info) {
  std::map<std::uint64_t, std::vector<std::string>> events;
  if (info.classes.empty()) return events;
  EachForm(program, [&](const FormObject& root) {
    WalkEvents(info, info.FindClass(root.class_name), root.name.empty() ? root.class_name : root.name, root, 0, events);
  });
  for (auto& [address, names] : events) {
    std::set<std::string> seen;
    std::erase_if(names, [&](const std::string& n) { return !seen.insert(n).second; });
  }
  return events;
}

int CharsetCodePage(std::int64_t charset) {
  switch (charset) {
    case 0: return 1252;    // ANSI_CHARSET
    case 128: return 932;   // SHIFTJIS_CHARSET
    case 129: return 949;   // HANGEUL_CHARSET
    case 134: return 936;   // GB2312_CHARSET
    case 136: return 950;   // CHINESEBIG5_CHARSET
    case 161: return 1253;  // GREEK_CHARSET
    case 162: return 1254;  // TURKISH_CHARSET
    case 163: return 1258;  // VIETNAMESE_CHARSET
    case 177: return 1255;  // HEBREW_CHARSET
    case 178: return 1256;  // ARABIC_CHARSET
    case 186: return 1257;  // BALTIC_CHARSET
    case 204: return 1251;  // RUSSIAN_CHARSET
    case 222: return 874;   // THAI_CHARSET
    case 238: return 1250;  // EASTEUROPE_CHARSET
    default: return 0;
  }
}

int CharsetCodePage(const std::string& charset) {
  static const std::map<std::string, int> kNames = {
      {"ANSI_CHARSET", 0},       {"SHIFTJIS_CHARSET", 128}, {"HANGEUL_CHARSET", 129}, {"GB2312_CHARSET", 134},
      {"CHINESEBIG5_CHARSET", 136}, {"GREEK_CHARSET", 161}, {"TURKISH_CHARSET", 162}, {"VIETNAMESE_CHARSET", 163},
      {"HEBREW_CHARSET", 177},   {"ARABIC_CHARSET", 178},   {"BALTIC_CHARSET", 186},  {"RUSSIAN_CHARSET", 204},
      {"THAI_CHARSET", 222},     {"EASTEUROPE_CHARSET", 238}};
  const auto found = kNames.find(charset);
  return found == kNames.end() ? 0 : CharsetCodePage(found->second);
}

// The forms' roots first (a form's own font is what its controls
// inherit); where no root declares one, every object's.
int ProgramCodePage(const LoadedProgram& program) {
  std::set<int> roots, all;
  EachForm(program, [&](const FormObject& root) {
    if (const FormValue* value = root.Find("Font.Charset")) {
      if (const auto* ident = std::get_if<FormIdent>(&value->value)) {
        if (const int page = CharsetCodePage(ident->name)) roots.insert(page);
      } else if (const auto* number = std::get_if<std::int64_t>(&value->value)) {
        if (const int page = CharsetCodePage(*number)) roots.insert(page);
      }
    }
    CollectCharsets(root, 0, all);
  });
  const std::set<int>& declared = roots.empty() ? all : roots;
  return declared.size() == 1 ? *declared.begin() : SystemAnsiCodePage();
}

}  // namespace formdig
