// The inputs of a command: the files named, and with -r the PE images found
// in the folders named, at any depth, whatever their names.
#pragma once

#include <string>
#include <vector>

namespace formdig {

// Folders are walked only when recursive; their files that are not PE
// images are skipped without a word. Files in a folder come in name order.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& arguments, bool recursive);

}  // namespace formdig
