// Whether a form sets only properties its objects' classes publish: Delphi's
// form reader stops at a property the class does not know ("Captoin"), so a
// form that names one is refused before it is packed in.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "form/form_model.h"
#include "rtti/type_info.h"

namespace formdig {

struct UnknownProperty {
  std::string object;      // its path in the form: "Form1.Button1"
  std::string class_name;  // "TButton"
  std::string property;    // as the form names it: "Captoin", "Font.Nmae"
};

// The first property of the form that its object's class (with its
// ancestors) neither publishes nor streams by other means, where the
// program's type information holds the class and every one of its
// ancestors; nullopt when there is none or nothing can be told.
//
// Taken always: what the program's own forms set on an object of the same
// class (its reader took those), and the properties Delphi's classes
// stream without publishing them (ExplicitLeft, DesignSize, PixelsPerInch,
// TextHeight, Items.Strings, Picture.Data, an image list's Bitmap ...).
// A dotted name is checked part by part while the class of each part's
// property type is known; the items of collections are not checked (the
// form does not name their class). Only Delphi and C++Builder programs are
// checked: Free Pascal's reader is another one.
std::optional<UnknownProperty> FindUnknownProperty(const FormObject& form, const ProgramTypeInfo& info,
                                                   const std::vector<FormObject>& program_forms);

}  // namespace formdig
