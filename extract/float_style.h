// Which float text style an executable's forms are written in.
#pragma once

#include "form/float_text.h"
#include "load/loaded_program.h"

namespace formdig {

enum class FloatStyleChoice { Auto, Classic, Modern };

// Auto: classic for images stamped with the old linkers' constant time stamp
// that name no target platforms (no RCDATA "PLATFORMTARGETS") and for images
// Free Pascal linked (a ".CRT" section), else modern. Without an image (a
// form file) auto means classic.
FloatStyle ChooseFloatStyle(FloatStyleChoice choice, const LoadedProgram* program);

}  // namespace formdig
