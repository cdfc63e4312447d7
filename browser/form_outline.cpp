/*
 * Turns a form's indented text into a flat list of objects in header order, linked by parent and
 * child indices, and finds which object covers a given line. The text is cut into lines once, then
 * a single pass keeps a stack of the objects still open. The indent of a line, measured against
 * the depth of that stack, decides whether it continues a value, closes an object, opens one or
 * starts a property. Lines are counted from 0 throughout, so a result serves directly as a line
 * number of the same text.
 */
#include "browser/form_outline.h"

namespace formdig {

namespace {

// The views point into text, which must outlive them. An empty line in the middle is kept so that
// indices stay true line numbers, but a final newline adds none: "a\nb\n" gives two lines.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

int Indent(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return static_cast<int>(n);
}

// "object Name: TClass", "inherited Name: TClass [2]", "object TClass".
bool ReadHeader(std::string_view text, OutlineObject& object) {
  for (std::string_view keyword : {"object ", "inherited ", "inline "}) {
    if (text.substr(0, keyword.size()) != keyword) continue;
    object.keyword = std::string(keyword.substr(0, keyword.size() - 1));
    std::string_view rest = text.substr(keyword.size());
    // Drops a trailing index such as " [2]" before the class name is read.
    if (!rest.empty() && rest.back() == ']') {
      const std::size_t open = rest.rfind(" [");
      if (open != std::string_view::npos) rest = rest.substr(0, open);
    }
    const std::size_t colon = rest.find(": ");
    if (colon == std::string_view::npos) {
      object.class_name = std::string(rest);
    } else {
      object.name = std::string(rest.substr(0, colon));
      object.class_name = std::string(rest.substr(colon + 2));
    }
    return true;
  }
  return false;
}

}  // namespace

std::vector<OutlineObject> OutlineFormText(std::string_view text) {
  const std::vector<std::string_view> lines = Lines(text);
  std::vector<OutlineObject> outline;
  std::vector<int> open;  // the objects not closed yet, innermost last
  OutlineProperty* property = nullptr;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    const std::string_view line = lines[i];
    const int indent = Indent(line);
    const std::string_view body = line.substr(indent);
    const int depth = static_cast<int>(open.size());
    // Inside the root, at depth 1, a property stands at indent 2, so a line at indent 4 belongs to
    // the value above it. A blank line has indent 0 and ends the value.
    if (property && indent > 2 * depth) {  // a continuation of the value
      if (!property->value.empty()) property->value += '\n';
      property->value += body;
      property->last_line = i;
      continue;
    }
    property = nullptr;
    if (!open.empty() && indent == 2 * (depth - 1) && body == "end") {
      outline[open.back()].end_line = i;
      open.pop_back();
      if (open.empty()) break;  // the root's end: the form's text ends here
      continue;
    }
    if (indent != 2 * depth) continue;
    OutlineObject object;
    if (ReadHeader(body, object)) {
      if (open.empty() && !outline.empty()) break;  // a second root: not part of this form
      object.parent = open.empty() ? -1 : open.back();
      object.depth = depth;
      object.line = object.end_line = i;
      const int index = static_cast<int>(outline.size());
      if (object.parent >= 0) outline[object.parent].children.push_back(index);
      outline.push_back(std::move(object));
      open.push_back(index);
      continue;
    }
    if (open.empty()) continue;
    std::size_t equals = body.find(" = ");
    // A value that starts on the next line leaves a bare "Text =" here: its size is 6, equals
    // becomes 4, and 4 + 3 is past the end, so the value starts out empty.
    if (equals == std::string_view::npos && body.size() > 2 && body.substr(body.size() - 2) == " =") equals = body.size() - 2;
    if (equals == std::string_view::npos) continue;
    OutlineObject& owner = outline[open.back()];
    const std::string_view value = equals + 3 <= body.size() ? body.substr(equals + 3) : std::string_view();
    owner.properties.push_back({std::string(body.substr(0, equals)), std::string(value), i, i});
    // The pointer is cleared at the next line that is no continuation, before another push could
    // move the properties in memory.
    property = &owner.properties.back();
  }
  // An unfinished text: the open objects end at its last line.
  for (int index : open) outline[index].end_line = static_cast<int>(lines.size()) - 1;
  return outline;
}

int ObjectAtLine(const std::vector<OutlineObject>& outline, int line) {
  int found = -1;
  for (int i = 0; i < static_cast<int>(outline.size()); ++i)
    if (outline[i].line <= line && line <= outline[i].end_line) found = i;  // later ones lie inside earlier ones
  return found;
}

}  // namespace formdig
