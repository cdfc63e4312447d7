// The inputs of a command: the files named, and with -r the PE images found
// in the folders named, at any depth, whatever their names.
#pragma once

#include <string>
#include <vector>

namespace formdig {

// Folders are walked only when recursive; their files that are not PE
// images are skipped without a word. Files in a folder come in name order.
// below_root, when given, gets for every input the folder it lies in below
// the folder named ("sub/deeper/"; empty for files named themselves).
std::vector<std::string> ExpandInputs(const std::vector<std::string>& arguments, bool recursive,
                                      std::vector<std::string>* below_root = nullptr);

}  // namespace formdig
