// Executable packers other than UPX, told by their section names and the
// first bytes of their loaders: their forms are compressed in ways formdig
// does not undo, and the user is told which packer it was.
#pragma once

#include <string>

namespace formdig {

class PeImage;

// "ASPack", "NsPack", "PECompact", "MPRESS", ...; empty when none is seen.
std::string OtherPackerName(const PeImage& image);

}  // namespace formdig
