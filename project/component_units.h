// The unit that declares a common component class, in the VCL or the LCL,
// so that a recovered unit's uses clause names what its fields need.
#pragma once

#include <string>

namespace formdig {

// Empty for a class of neither library's common units, and for those the
// default uses clause already names.
std::string ComponentUnit(const std::string& class_name, bool lazarus);

}  // namespace formdig
