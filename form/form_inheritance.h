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

}  // namespace formdig
