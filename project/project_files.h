// The project files the IDEs open: Delphi's MSBuild project (.dproj, from
// Delphi 2007 on) and the Lazarus project information (.lpi). Both are
// minimal: the IDE fills in the rest and upgrades them.
#pragma once

#include <string>
#include <vector>

namespace formdig {

struct ProjectUnit {
  std::string file;       // "uMain.pas"
  std::string form_name;  // the form's component name, "MainForm"; empty for a unit without a form
};

struct ProjectDescription {
  std::string name;         // the program's name, "demo"
  std::string main_source;  // "demo.dpr" or "demo.lpr"
  bool is64 = false;
  std::vector<ProjectUnit> units;
};

// A GUID made from the text, so that a project extracted twice gets the
// same one: "{8-4-4-4-12}" upper-case hex.
std::string StableGuid(const std::string& text);

std::string DelphiProjectFile(const ProjectDescription& project);
std::string LazarusProjectFile(const ProjectDescription& project);

}  // namespace formdig
