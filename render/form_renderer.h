// A form laid out and painted as the form designer shows it: the window
// frame with its caption, the main menu, every visual component at its
// place inside its parent (aligned ones laid out as the VCL and FireMonkey
// do), and the non-visual components as small icons. Paints into an image,
// so it needs no display. With the picture comes where each component lies
// in it, from the same layout pass.
#pragma once

#include <QImage>
#include <QRect>
#include <string>
#include <vector>

#include "form/form_model.h"

namespace formdig {

struct RenderOptions {
  int code_page = 1252;  // of the form's byte strings
};

// A component's place in the picture. drawn is false for one that is not
// painted: on a page that is not shown, hidden (Visible = False) or inside
// one, a menu item or a field, or wholly outside its parent.
struct ComponentBox {
  std::string name;
  std::string class_name;
  QRect rect;
  bool drawn = false;
  const FormObject* object = nullptr;  // in the tree drawn
};

struct RenderedForm {
  QImage image;
  QRect client;  // the form's client area in the picture
  std::vector<ComponentBox> components;  // every component below the root, depth first in stream order
};

// Sizes and positions are clamped to a canvas of 8,000 x 8,000 pixels;
// values the renderer does not know are ignored.
RenderedForm RenderFormLayout(const FormObject& root, const RenderOptions& options = {});
QImage RenderForm(const FormObject& root, const RenderOptions& options = {});

}  // namespace formdig
