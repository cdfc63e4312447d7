// The colours of forms: TColor values ($00BBGGRR), the cl* names, and the
// system colours mapped to the classic Windows palette.
#pragma once

#include <QColor>

#include "form/form_model.h"

namespace formdig {

// A Color property's value (an identifier such as clBtnFace or clRed, or an
// integer), or fallback when there is none or it names no colour.
QColor VclColor(const FormValue* value, const QColor& fallback);

// A FireMonkey colour: an identifier xAARRGGBB or claName (claRed,
// claWhitesmoke; claNull is transparent), or an integer $AARRGGBB; fallback
// when there is none or it names no colour.
QColor FmxColor(const FormValue* value, const QColor& fallback);

// The classic palette's clBtnFace, clWindow and the like, by name.
QColor SystemColor(const char* name);

}  // namespace formdig
