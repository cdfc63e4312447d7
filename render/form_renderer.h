// A form laid out and painted as the form designer shows it: the window
// frame with its caption, the main menu, every visual component at its
// place inside its parent (aligned ones laid out as the VCL does), and the
// non-visual components as small icons. Paints into an image, so it needs
// no display.
#pragma once

#include <QImage>

#include "form/form_model.h"

namespace formdig {

struct RenderOptions {
  int code_page = 1252;  // of the form's byte strings
};

// Sizes and positions are clamped to a canvas of 8,000 x 8,000 pixels;
// values the renderer does not know are ignored.
QImage RenderForm(const FormObject& root, const RenderOptions& options = {});

}  // namespace formdig
