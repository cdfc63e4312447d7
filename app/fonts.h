// The Windows fonts the windows ask for by name, and what stands in for them.
#pragma once

namespace formdig {

// Registers Qt font substitutes: a Japanese gothic (IPAGothic and its like)
// for "ＭＳ ゴシック" and "MS UI Gothic", a metric-compatible sans for Arial.
void InstallFontSubstitutes();

}  // namespace formdig
