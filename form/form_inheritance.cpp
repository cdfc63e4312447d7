#include "form/form_inheritance.h"

#include <algorithm>
#include <functional>

#include "platform/ascii.h"

namespace formdig {

namespace {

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
  std::vector<const FormObject*> inherited, introduced;
  Components(form, true, inherited);
  if (inherited.empty()) return nullptr;
  std::vector<const FormObject*> all;
  Components(form, false, all);
  for (const FormObject* c : all)
    if (!c->inherited) introduced.push_back(c);
  const FormObject* best = nullptr;
  std::size_t best_size = 0, best_own = 0;
  for (const FormObject* candidate : candidates) {
    if (!candidate || candidate == &form) continue;
    std::vector<const FormObject*> own, candidate_inherited, candidate_introduced;
    Components(*candidate, false, own);
    for (const FormObject* c : own) (c->inherited ? candidate_inherited : candidate_introduced).push_back(c);
    const bool holds_all =
        std::all_of(inherited.begin(), inherited.end(), [&](const FormObject* c) { return Holds(own, *c); });
    // A form that inherits what this one introduces descends from it.
    const bool descends = std::any_of(introduced.begin(), introduced.end(),
                                      [&](const FormObject* c) { return Holds(candidate_inherited, *c); });
    if (!holds_all || descends) continue;
    // The closest ancestor introduces the most of what this one inherits;
    // of those, the one with the fewest components besides.
    const std::size_t introduces = static_cast<std::size_t>(std::count_if(
        inherited.begin(), inherited.end(), [&](const FormObject* c) { return Holds(candidate_introduced, *c); }));
    if (!best || introduces > best_own || (introduces == best_own && own.size() < best_size)) {
      best = candidate;
      best_size = own.size();
      best_own = introduces;
    }
  }
  return best;
}

FormObject MergeInherited(const FormObject& ancestor, const FormObject& descendant) {
  FormObject merged = ancestor;
  merged.name = descendant.name.empty() ? ancestor.name : descendant.name;
  merged.class_name = descendant.class_name;
  merged.inherited = false;
  for (const FormProperty& property : descendant.properties) {
    const auto same = std::find_if(merged.properties.begin(), merged.properties.end(),
                                   [&](const FormProperty& p) { return SameTextAscii(p.name, property.name); });
    if (same != merged.properties.end()) same->value = property.value;
    else merged.properties.push_back(property);
  }
  for (const FormObject& child : descendant.children) {
    const auto same = std::find_if(merged.children.begin(), merged.children.end(),
                                   [&](const FormObject& c) { return SameTextAscii(c.name, child.name); });
    if (child.inherited && same != merged.children.end()) {
      *same = MergeInherited(*same, child);
    } else if (child.position >= 0 && static_cast<std::size_t>(child.position) <= merged.children.size()) {
      merged.children.insert(merged.children.begin() + child.position, child);
    } else {
      merged.children.push_back(child);
    }
  }
  return merged;
}

std::vector<int> FindAncestors(const std::vector<const FormObject*>& forms) {
  std::vector<int> ancestors(forms.size(), -1);
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const FormObject* ancestor = forms[i] ? FindAncestor(*forms[i], forms) : nullptr;
    for (std::size_t k = 0; ancestor && k < forms.size(); ++k)
      if (forms[k] == ancestor) ancestors[i] = static_cast<int>(k);
  }
  CutAncestorLoops(ancestors);
  return ancestors;
}

void CutAncestorLoops(std::vector<int>& ancestors) {
  const std::size_t n = ancestors.size();
  for (std::size_t start = 0; start < n; ++start) {
    std::vector<bool> seen(n);
    std::size_t at = start;
    seen[at] = true;
    while (ancestors[at] >= 0 && static_cast<std::size_t>(ancestors[at]) < n) {
      const auto next = static_cast<std::size_t>(ancestors[at]);
      if (seen[next]) {
        ancestors[at] = -1;
        break;
      }
      seen[next] = true;
      at = next;
    }
    if (ancestors[at] >= 0 && static_cast<std::size_t>(ancestors[at]) >= n) ancestors[at] = -1;
  }
}

FormObject ResolveInherited(std::size_t form, const std::vector<const FormObject*>& forms,
                            const std::vector<int>& ancestors) {
  // The chain from the form up to its farthest ancestor; loops were cut.
  std::vector<std::size_t> chain{form};
  while (chain.size() <= forms.size()) {
    const int next = ancestors[chain.back()];
    if (next < 0 || !forms[static_cast<std::size_t>(next)] || !forms[chain.back()]->inherited) break;
    chain.push_back(static_cast<std::size_t>(next));
  }
  FormObject merged = *forms[chain.back()];
  for (std::size_t i = chain.size() - 1; i-- > 0;) merged = MergeInherited(merged, *forms[chain[i]]);
  return merged;
}

namespace {

// budget: how many more frames may be filled in, so that frames holding
// themselves many times over stay bounded.
void ExpandFrames(FormObject& object, const std::vector<const FormObject*>& forms, const std::vector<int>& ancestors,
                  int depth, int frames, int& budget) {
  if (depth > 64) return;
  for (FormObject& child : object.children) {
    int inside = frames;
    if (child.is_inline && frames < 8 && budget > 0) {
      ++inside;
      --budget;
      for (std::size_t k = 0; k < forms.size(); ++k) {
        if (!forms[k] || !SameTextAscii(forms[k]->class_name, child.class_name)) continue;
        FormObject frame = MergeInherited(ResolveInherited(k, forms, ancestors), child);
        frame.is_inline = true;
        frame.position = child.position;
        child = std::move(frame);
        break;
      }
    }
    ExpandFrames(child, forms, ancestors, depth + 1, inside, budget);
  }
}

}  // namespace

void ExpandInlineFrames(FormObject& form, const std::vector<const FormObject*>& forms,
                        const std::vector<int>& ancestors) {
  int budget = 256;
  ExpandFrames(form, forms, ancestors, 0, 0, budget);
}

}  // namespace formdig
