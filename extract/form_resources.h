// Which resources of an image are forms: RCDATA whose data starts with the
// binary form signature "TPF0".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/pe_image.h"

namespace formdig {

bool IsFormResource(std::span<const std::uint8_t> data);

// The names of the image's form resources, in directory order.
std::vector<std::string> FormResourceNames(const PeImage& image);

}  // namespace formdig
