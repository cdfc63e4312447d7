// PACKAGEINFO, the RCDATA resource in which the Delphi linker lists the
// units a module contains and the runtime packages it requires.
#pragma once

#include "image/pe_image.h"
#include "rtti/type_info.h"

namespace formdig {

// present is false when the image has no readable PACKAGEINFO.
PackageInfo ReadPackageInfo(const PeImage& image);

}  // namespace formdig
