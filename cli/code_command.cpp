// code: the annotated code of a program's event handlers.
#include "cli/batch_report.h"

#include <unistd.h>
#include <algorithm>
#include <iostream>
#include "code/code_listing.h"
#include "platform/ascii.h"
#include "rtti/type_info.h"

namespace formdig {

int Code(const std::vector<std::string>& arguments, bool json, const Settings& settings) {
  std::vector<std::string> files, names;
  for (const std::string& a : arguments) (names.empty() && ::access(a.c_str(), F_OK) == 0 ? files : names).push_back(a);
  if (files.empty()) {
    std::cerr << "code: name at least one program\n";
    return 2;
  }
  int status = 0;
  for (const std::string& path : files) {
    const auto loaded = LoadedProgram::Open(path, settings.load);
    if (!loaded) {
      std::cerr << path << ": " << loaded.error().text << '\n';
      status = 1;
      continue;
    }
    const LoadedProgram& program = **loaded;
    const ProgramTypeInfo info = ReadTypeInfo(program);
    if (info.classes.empty()) std::cerr << path << ": no type information of Delphi, C++Builder or Free Pascal found\n";
    const ProgramCode code = ReadHandlerCode(program, info, names);
    if (!code.error.empty()) {
      std::cerr << path << ": " << code.error << '\n';
      status = 1;
    }
    for (const std::string& name : names) {
      const bool found = std::any_of(code.handlers.begin(), code.handlers.end(),
                                     [&](const HandlerCode& h) { return SameTextAscii(h.name, name); });
      if (!found && !info.classes.empty()) {
        std::cerr << path << ": no published method " << name << '\n';
        status = 1;
      }
    }
    if (json) {
      std::cout << CodeJson(path, code, info.is64).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
      continue;
    }
    if (files.size() > 1) std::cout << "# " << path << '\n';
    for (std::size_t i = 0; i < code.handlers.size(); ++i)
      std::cout << (i ? "\n" : "") << HandlerListing(code.handlers[i], info.is64);
  }
  return status;
}

}  // namespace formdig
