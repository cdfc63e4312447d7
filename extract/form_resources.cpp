/*
 * Filters a program's RCDATA names down to those whose data is found and passes IsFormStream,
 * keeping the order ResourceNames gives.
 */
#include "extract/form_resources.h"

#include "form/form_value_type.h"

namespace formdig {

std::vector<std::string> FormResourceNames(const LoadedProgram& program) {
  std::vector<std::string> forms;
  for (const std::string& name : program.ResourceNames(RT_RCDATA)) {
    const auto data = program.FindResource(RT_RCDATA, name);
    if (data && IsFormStream(*data)) forms.push_back(name);
  }
  return forms;
}

}  // namespace formdig
