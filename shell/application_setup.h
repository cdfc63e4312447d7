// What both the program and its window tests set up once per application:
// the fonts the windows ask for by name and the application icon.
#pragma once

namespace formdig {

// Registers Qt font substitutes, a Japanese gothic (IPAGothic and its like)
// for "ＭＳ ゴシック" and "MS UI Gothic" and a metric-compatible sans for
// Arial, and sets the program icon.
void SetUpApplication();

}  // namespace formdig
