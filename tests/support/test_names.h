// Readable names for parameterised tests ("EachLayout/PdbConsumers.X/Win64",
// "Values/FormText.X/extended_1E15") in place of gtest's dumps of a
// parameter's bytes.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "tests/support/rtti_writer.h"

namespace formdig::testing {

inline std::string LayoutName(TestLayout layout) {
  switch (layout) {
    case TestLayout::Classic32: return "Classic32";
    case TestLayout::Unicode32: return "Unicode32";
    case TestLayout::Win64: return "Win64";
    case TestLayout::CppWin64: return "CppWin64";
    case TestLayout::FpcDirect: return "FpcDirect";
    case TestLayout::FpcIndirect: return "FpcIndirect";
    case TestLayout::Fpc64: return "Fpc64";
  }
  return "Layout" + std::to_string(static_cast<int>(layout));
}

// A case's description as a test name: letters and digits, each run of
// anything else one '_'.
inline std::string DescriptionName(std::string_view what) {
  std::string name;
  for (const char c : what) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (word) name += c;
    else if (!name.empty() && name.back() != '_') name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "case" : name;
}

// For suites whose parameter is a layout, or a case with a layout or a
// description ("what").
struct ParamName {
  template <class Info>
  std::string operator()(const Info& info) const {
    if constexpr (std::is_same_v<std::decay_t<decltype(info.param)>, TestLayout>) {
      return LayoutName(info.param);
    } else if constexpr (requires { info.param.what; }) {
      return DescriptionName(info.param.what);
    } else {
      return LayoutName(info.param.layout);
    }
  }
};

}  // namespace formdig::testing
