// Float texts of the text form read back as Delphi's text-to-float reading
// reads them, so that packed forms hold the very bits Delphi's did.
#pragma once

#include <optional>
#include <string_view>

namespace formdig {

// "[-]digits[.digits][E[+|-]digits]". Every digit is accumulated into an
// Extended as value * 10 + digit, each step rounded, and the result is then
// scaled by the power of ten in at most three rounded steps (10^(e mod 32),
// 10^(32 k), 10^(512 k)). This is not always correctly rounded: a long
// decimal part can end one bit off, as Delphi's did.
std::optional<long double> DelphiTextToExtended(std::string_view text);

}  // namespace formdig
