// A program of 150 forms (about 4 MB: 40 buttons and a 24 KB picture each),
// the size of a large real application, for the benchmarks that open one.
#pragma once

#include <string>

#include "tests/support/pe_writer.h"
#include "tests/support/stream_builder.h"

namespace formdig::bench {

inline const std::string& LargeFormProgram() {
  using namespace formdig::testing;
  static const std::string bytes = [] {
    ImageSpec layout;
    // A 24 KB bitmap per form, as glyphs and pictures make them.
    std::string bitmap = "BM" + std::string(24 * 1024, '\x11');
    for (int f = 0; f < 150; ++f) {
      std::string children;
      for (int c = 0; c < 40; ++c)
        children += Obj("TButton", "Button" + std::to_string(c),
                        Prop("Caption", VString("Button " + std::to_string(c))) + Prop("Left", VInt16(c * 8)) +
                            Prop("Top", VInt16(c * 4)) + Prop("Width", VInt16(75)) + Prop("Height", VInt16(25)) +
                            Prop("Hint", VString("Press button " + std::to_string(c))) +
                            Prop("OnClick", VIdent("ButtonClick")));
      children += Obj("TImage", "Image1", Prop("Picture.Data", VBinary("\x07TBitmap" + Le(bitmap.size(), 4) + bitmap)));
      layout.resources.push_back(
          {10, "TFORM" + std::to_string(f), Form(Obj("TForm" + std::to_string(f), "Form", Prop("Caption", VString("Form")), children))});
    }
    return BuildImage(layout).bytes;
  }();
  return bytes;
}

}  // namespace formdig::bench
