#include "cli/input_walk.h"

#include <algorithm>
#include <filesystem>

#include "load/loaded_program.h"

namespace formdig {

std::vector<std::string> ExpandInputs(const std::vector<std::string>& arguments, bool recursive,
                                      std::vector<std::string>* below_root) {
  std::vector<std::string> inputs;
  for (const std::string& argument : arguments) {
    std::error_code error;
    if (!recursive || !std::filesystem::is_directory(argument, error)) {
      inputs.push_back(argument);
      if (below_root) below_root->emplace_back();
      continue;
    }
    std::vector<std::string> found;
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    for (auto it = std::filesystem::recursive_directory_iterator(argument, options, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      std::error_code ignored;
      if (it->is_regular_file(ignored) && IsProgramFile(it->path().string())) found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
    if (!below_root) continue;
    for (const std::string& path : found) {
      std::string folder = std::filesystem::path(path).parent_path().lexically_relative(argument).generic_string();
      below_root->push_back(folder.empty() || folder == "." ? "" : folder + "/");
    }
  }
  return inputs;
}

}  // namespace formdig
