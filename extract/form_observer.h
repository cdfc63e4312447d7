// What an extraction run tells whoever builds more around the forms it
// saves (a whole project): the program once it is open, each form as its
// files are saved, and the end of the run. The run asks it, too, under
// which stem a form's files go.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "load/loaded_program.h"
#include "platform/string_list.h"

namespace formdig {

class FormObserver {
 public:
  virtual ~FormObserver() = default;
  // The program's image is open and its forms are named; nothing is saved yet.
  virtual void ImageOpened(const LoadedProgram& /*program*/, const std::vector<std::string>& /*forms*/) {}
  // The stem of the form's two files and its unit's name; empty for the
  // engine's own ("Unit" + the resource name).
  virtual std::string UnitStem(const std::string& /*name*/) const { return ""; }
  // A form's text was saved into folder as stem; stream is its binary form.
  virtual void FormSaved(const std::string& name, std::span<const std::uint8_t> stream, bool lazarus,
                         const std::string& folder, const std::string& stem, const TStringList& lines) = 0;
  // Every form of program_file is saved into folder.
  virtual void RunFinished(const std::string& folder, const std::string& program_file) = 0;
};

}  // namespace formdig
