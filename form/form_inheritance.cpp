/*
 * Matches a descendant form to its ancestor and merges the two trees. FindAncestor flattens the
 * trees into lists of components and compares those; MergeInherited then works level by level on a
 * copy, leaving both inputs unchanged. Names are compared ignoring ASCII case.
 */
#include "form/form_inheritance.h"

#include <algorithm>
#include <functional>

#include "platform/ascii.h"

namespace formdig {

namespace {

// Goes below children that are not inherited too, so inherited ones deeper down are found. The
// pointers lead into the given tree and hold only while it is unchanged.
void Components(const FormObject& object, bool inherited_only, std::vector<const FormObject*>& out) {
  for (const FormObject& child : object.children) {
    if (!inherited_only || child.inherited) out.push_back(&child);
    Components(child, inherited_only, out);
  }
}

bool Holds(const std::vector<const FormObject*>& components, const FormObject& wanted) {
  return std::any_of(components.begin(), components.end(), [&](const FormObject* c) {
    return SameTextAscii(c->name, wanted.name) && SameTextAscii(c->class_name, wanted.class_name);
  });
}

}  // namespace

const FormObject* FindAncestor(const FormObject& form, const std::vector<const FormObject*>& candidates) {
  if (!form.inherited) return nullptr;
  std::vector<const FormObject*> inherited;
  Components(form, true, inherited);
  if (inherited.empty()) return nullptr;
  const FormObject* best = nullptr;
  std::size_t best_size = 0;
  for (const FormObject* candidate : candidates) {
    // The form holds all of its own components and would otherwise match itself.
    if (candidate == &form) continue;
    std::vector<const FormObject*> own;
    Components(*candidate, false, own);
    const bool holds_all =
        std::all_of(inherited.begin(), inherited.end(), [&](const FormObject* c) { return Holds(own, *c); });
    // The strict comparison lets the earlier of two equally small candidates win.
    if (holds_all && (!best || own.size() < best_size)) {
      best = candidate;
      best_size = own.size();
    }
  }
  return best;
}

FormObject MergeInherited(const FormObject& ancestor, const FormObject& descendant) {
  // Whatever the descendant does not override stays as the ancestor has it, including is_inline
  // and position.
  FormObject merged = ancestor;
  merged.name = descendant.name.empty() ? ancestor.name : descendant.name;
  merged.class_name = descendant.class_name;
  // The result is complete in itself, so it no longer counts as inherited; merged children go
  // through here as well.
  merged.inherited = false;
  for (const FormProperty& property : descendant.properties) {
    const auto same = std::find_if(merged.properties.begin(), merged.properties.end(),
                                   [&](const FormProperty& p) { return SameTextAscii(p.name, property.name); });
    // The value is replaced whole: lists, sets and collections are not combined. Its begin and
    // end, and any binary bytes, still refer to the descendant's stream, while untouched values
    // refer to the ancestor's.
    if (same != merged.properties.end()) same->value = property.value;
    else merged.properties.push_back(property);
  }
  for (const FormObject& child : descendant.children) {
    const auto same = std::find_if(merged.children.begin(), merged.children.end(),
                                   [&](const FormObject& c) { return SameTextAscii(c.name, child.name); });
    // An inherited child with no match is not dropped but added below like a new one.
    if (child.inherited && same != merged.children.end()) {
      *same = MergeInherited(*same, child);
    } else if (child.position >= 0 && static_cast<std::size_t>(child.position) <= merged.children.size()) {
      // Positions count in the list as merged so far: a new child at 1 among A and B lands between
      // them. A position past the end, or -1, appends.
      merged.children.insert(merged.children.begin() + child.position, child);
    } else {
      merged.children.push_back(child);
    }
  }
  return merged;
}

}  // namespace formdig
