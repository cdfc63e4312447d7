// Inherited forms: a form streamed as "inherited" holds only what differs
// from its ancestor. These find the ancestor among other forms and lay the
// two together as the designer shows the descendant.
#pragma once

#include <vector>

#include "form/form_model.h"

namespace formdig {

// The candidate holding every component the form inherits (same name and
// class, at any depth); of several, the one with the fewest components
// besides, the closest ancestor. nullptr when the form inherits nothing
// visible or no candidate holds it all.
const FormObject* FindAncestor(const FormObject& form, const std::vector<const FormObject*>& candidates);

// The ancestor with the descendant's properties laid over its own, its
// inherited children merged the same way and its new children added (at
// their child positions when they have one).
FormObject MergeInherited(const FormObject& ancestor, const FormObject& descendant);

// Each form's ancestor among forms (FindAncestor's choice, by index; -1 for
// none); a chain that would lead back to a form it started from is cut there.
std::vector<int> FindAncestors(const std::vector<const FormObject*>& forms);

// Cuts the links of ancestors (indices into the same list) that close a loop.
void CutAncestorLoops(std::vector<int>& ancestors);

// The form as the designer shows it: its whole chain of ancestors laid
// together, the farthest first, however deep (ancestors as FindAncestors
// gives them).
FormObject ResolveInherited(std::size_t form, const std::vector<const FormObject*>& forms,
                            const std::vector<int>& ancestors);

// The form with each frame it embeds (an inline object, holding only what
// differs from its frame) laid over that frame's own form, found among
// forms by its class; frames within frames too, a few levels deep.
void ExpandInlineFrames(FormObject& form, const std::vector<const FormObject*>& forms,
                        const std::vector<int>& ancestors);

}  // namespace formdig
