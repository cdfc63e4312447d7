/*
 * Matches forms to the forms they descend from by comparing component names and classes, then
 * builds complete object trees from partial ones. FindAncestors computes each form's keys once,
 * picks an ancestor per form and cuts loops; ResolveInherited follows the resulting indices and
 * applies MergeInherited from the farthest ancestor down. ExpandInlineFrames needs the same
 * indices to fill in embedded frames, so FindAncestors comes first.
 */
#include "form/form_inheritance.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "platform/ascii.h"

namespace formdig {

namespace {

void Components(const FormObject& object, bool inherited_only, std::vector<const FormObject*>& out) {
  for (const FormObject& child : object.children) {
    if (!inherited_only || child.inherited) out.push_back(&child);
    // The walk goes on below a child that was left out, so an inherited component under an
    // introduced one is still found.
    Components(child, inherited_only, out);
  }
}

// A component's name and class, compared ignoring ASCII case.
std::string Key(const FormObject& c) {
  // The length marks where the name ends: name AB with class C gives 2:ABC, name A with class BC
  // gives 1:ABC.
  return std::to_string(c.name.size()) + ":" + UpperAscii(c.name) + UpperAscii(c.class_name);
}

// A form's components by key, looked up once per form however many forms
// it is compared with: those it inherits, those it introduces, and all.
struct ComponentKeys {
  std::vector<std::string> inherited, introduced;  // in the form's order, as often as they stand
  std::unordered_set<std::string> inherited_set, introduced_set, all_set;
  std::size_t count = 0;

  explicit ComponentKeys(const FormObject& form) {
    std::vector<const FormObject*> all;
    Components(form, false, all);
    count = all.size();
    for (const FormObject* c : all) {
      std::string key = Key(*c);
      all_set.insert(key);
      (c->inherited ? inherited_set : introduced_set).insert(key);
      (c->inherited ? inherited : introduced).push_back(std::move(key));
    }
  }
};

// forms[self]'s ancestor among the forms (the keys of each alike);
// see FindAncestor.
const FormObject* Ancestor(std::size_t self, const std::vector<const FormObject*>& forms,
                           const std::vector<std::optional<ComponentKeys>>& keys) {
  // A null form has no keys, so it is ruled out before keys[self] is dereferenced. With nothing
  // inherited, any candidate would pass the holds_all test below.
  if (!forms[self] || !forms[self]->inherited || keys[self]->inherited.empty()) return nullptr;
  const ComponentKeys& form = *keys[self];
  const FormObject* best = nullptr;
  std::size_t best_size = 0, best_own = 0;
  for (std::size_t k = 0; k < forms.size(); ++k) {
    // Compared by address, so a form is not its own ancestor even when the candidates given to
    // FindAncestor already hold it.
    if (!forms[k] || forms[k] == forms[self]) continue;
    const ComponentKeys& candidate = *keys[k];
    const bool holds_all = std::all_of(form.inherited.begin(), form.inherited.end(),
                                       [&](const std::string& c) { return candidate.all_set.count(c) > 0; });
    // A form that inherits what this one introduces descends from it.
    const bool descends = std::any_of(form.introduced.begin(), form.introduced.end(),
                                      [&](const std::string& c) { return candidate.inherited_set.count(c) > 0; });
    if (!holds_all || descends) continue;
    // The closest ancestor introduces the most of what this one inherits;
    // of those, the one with the fewest components besides.
    const std::size_t introduces = static_cast<std::size_t>(std::count_if(
        form.inherited.begin(), form.inherited.end(),
        [&](const std::string& c) { return candidate.introduced_set.count(c) > 0; }));
    // Introducing 2 of the inherited components beats introducing 1, even with 10 components
    // against 5; size decides between equals. On a full tie the earlier candidate stays.
    if (!best || introduces > best_own || (introduces == best_own && candidate.count < best_size)) {
      best = forms[k];
      best_size = candidate.count;
      best_own = introduces;
    }
  }
  return best;
}

std::vector<std::optional<ComponentKeys>> KeysOf(const std::vector<const FormObject*>& forms) {
  std::vector<std::optional<ComponentKeys>> keys(forms.size());
  for (std::size_t i = 0; i < forms.size(); ++i)
    if (forms[i]) keys[i].emplace(*forms[i]);
  return keys;
}

}  // namespace

const FormObject* FindAncestor(const FormObject& form, const std::vector<const FormObject*>& candidates) {
  if (!form.inherited) return nullptr;
  std::vector<const FormObject*> forms = candidates;
  forms.push_back(&form);
  return Ancestor(forms.size() - 1, forms, KeysOf(forms));
}

FormObject MergeInherited(const FormObject& ancestor, const FormObject& descendant) {
  // The copy keeps the ancestor's is_inline and position, so a frame nested in an ancestor is
  // still recognised as inline after the merge.
  FormObject merged = ancestor;
  merged.name = descendant.name.empty() ? ancestor.name : descendant.name;
  merged.class_name = descendant.class_name;
  merged.inherited = false;
  for (const FormProperty& property : descendant.properties) {
    const auto same = std::find_if(merged.properties.begin(), merged.properties.end(),
                                   [&](const FormProperty& p) { return SameTextAscii(p.name, property.name); });
    // The value is replaced whole, lists and collections included, at the ancestor's place in the
    // order. Its offsets and binary spans still refer to the descendant's stream, so a merged
    // object can mix values from several streams.
    if (same != merged.properties.end()) same->value = property.value;
    else merged.properties.push_back(property);
  }
  for (const FormObject& child : descendant.children) {
    const auto same = std::find_if(merged.children.begin(), merged.children.end(),
                                   [&](const FormObject& c) { return SameTextAscii(c.name, child.name); });
    if (child.inherited && same != merged.children.end()) {
      *same = MergeInherited(*same, child);
    } else if (child.position >= 0 && static_cast<std::size_t>(child.position) <= merged.children.size()) {
      // The position counts in the list as merged so far: with A and B there, position 1 gives A,
      // C, B. Position 2 goes to the end, and 5 is out of range and appends.
      merged.children.insert(merged.children.begin() + child.position, child);
    } else {
      merged.children.push_back(child);
    }
  }
  return merged;
}

std::vector<int> FindAncestors(const std::vector<const FormObject*>& forms) {
  std::vector<int> ancestors(forms.size(), -1);
  const auto keys = KeysOf(forms);
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const FormObject* ancestor = Ancestor(i, forms, keys);
    for (std::size_t k = 0; ancestor && k < forms.size(); ++k)
      if (forms[k] == ancestor) ancestors[i] = static_cast<int>(k);
  }
  // Two forms that inherit the same components and introduce none can each choose the other.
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
        // With links [1, 0], start 0 reaches 1, whose link leads back to 0: the list becomes [1,
        // -1].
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
    // A form not streamed as inherited is complete in itself and ends the chain, whatever its link
    // says.
    if (next < 0 || !forms[static_cast<std::size_t>(next)] || !forms[chain.back()]->inherited) break;
    chain.push_back(static_cast<std::size_t>(next));
  }
  FormObject merged = *forms[chain.back()];
  // For a chain {2, 1, 0} the copy of form 0 gets 1 laid over it, then 2. A chain of one form
  // skips the loop.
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
    // frames counts the frames around this child, while budget is shared by the whole tree and is
    // spent even if no form has the child's class.
    if (child.is_inline && frames < 8 && budget > 0) {
      ++inside;
      --budget;
      for (std::size_t k = 0; k < forms.size(); ++k) {
        if (!forms[k] || !SameTextAscii(forms[k]->class_name, child.class_name)) continue;
        FormObject frame = MergeInherited(ResolveInherited(k, forms, ancestors), child);
        // The merge took is_inline and position from the frame's own form, so the embedding
        // child's are put back.
        frame.is_inline = true;
        frame.position = child.position;
        child = std::move(frame);
        break;
      }
    }
    // This runs after the filling in, so frames that came with the frame's own form are expanded
    // too.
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
