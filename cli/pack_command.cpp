// pack: a text form file to a binary form file.
#include "cli/batch_report.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include "platform/file_output.h"

namespace formdig {

// Nothing is written unless the whole text parses.
int Pack(const std::string& input, const std::string& output, const Settings& settings) {
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << input << ": " << std::strerror(errno) << '\n';
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    ReplaceFileContents(output, ObjectTextToResource(text, {settings.code_page, settings.era}));
  } catch (const Exception& e) {
    std::cerr << input << ": [" << e.ClassName() << "] " << e.Message() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace formdig
