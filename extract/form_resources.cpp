#include "extract/form_resources.h"

#include <algorithm>

namespace formdig {

bool IsFormResource(std::span<const std::uint8_t> data) {
  return data.size() >= 4 && std::equal(data.begin(), data.begin() + 4, "TPF0");
}

std::vector<std::string> FormResourceNames(const PeImage& image) {
  std::vector<std::string> forms;
  for (const std::string& name : image.ResourceNames(RT_RCDATA)) {
    const auto data = image.FindResource(RT_RCDATA, name);
    if (data && IsFormResource(*data)) forms.push_back(name);
  }
  return forms;
}

}  // namespace formdig
