// The fonts Windows programs ask for by name, and the ones fontconfig
// finds here in their place: a Japanese gothic for the MS gothics, metric-
// compatible faces for Arial, Tahoma, Times New Roman and Courier New.
#pragma once

namespace formdig {

// Registers the substitutes with Qt; once per application is enough.
void RegisterFontSubstitutes();

}  // namespace formdig
