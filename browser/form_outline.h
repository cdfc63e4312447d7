// The objects and properties of a form's text, each with the lines it
// covers: what lets a view of the text and a view of the tree follow each
// other, and what gives every value exactly as the text writes it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace formdig {

struct OutlineProperty {
  std::string name;   // "Font.Name", "OnClick"
  std::string value;  // as written after " = ", continuation lines joined by '\n'
  int line = 0;       // 0-based line of "Name = "
  int last_line = 0;  // of its last continuation line
};

struct OutlineObject {
  std::string keyword;  // "object", "inherited" or "inline"
  std::string name;     // empty for an unnamed object
  std::string class_name;
  int parent = -1;  // index in the outline; -1 for the root
  int depth = 0;
  int line = 0;      // of the object's header
  int end_line = 0;  // of its "end"
  std::vector<OutlineProperty> properties;
  std::vector<int> children;
};

// Every object of the text, the root first and the others in the order of
// their header lines. Reads the text as the form converters write it
// (two spaces of indent a level); an unfinished text (a form that failed
// half way) gives the objects up to where it stops.
std::vector<OutlineObject> OutlineFormText(std::string_view text);

// The innermost object whose lines hold this line; -1 when none does.
int ObjectAtLine(const std::vector<OutlineObject>& outline, int line);

}  // namespace formdig
