// Executable packers other than UPX, told by their section names and the
// first bytes of their loaders: their forms are compressed in ways formdig
// does not undo, and the user is told which packer it was.
#pragma once

#include <string>

namespace formdig {

class PeImage;

enum class Packer { None, Upx, ASPack, NsPack, PECompact, Mpress, Petite, Fsg, Mew, Upack, Kkrunchy, Themida, VMProtect, Enigma };

// "UPX", "ASPack", "NsPack", ...; empty for None.
const char* PackerName(Packer packer);
// Protectors fight emulators (exceptions, timing, virtual machines).
bool IsProtector(Packer packer);

// The packer other than UPX whose signature the image shows; None when none is seen.
Packer OtherPacker(const PeImage& image);

}  // namespace formdig
