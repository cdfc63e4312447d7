/*
 * Turns a ProjectDescription into the text of a Delphi or a Lazarus project file. Both builders
 * append fixed lines to one string and fill in the names, the platform and the units, and touch no
 * file: the caller writes the text. Names go through Xml, so that they fit attribute and element
 * values, and the Delphi file gets its GUID from StableGuid, which hashes the project's name. The
 * Delphi text ends its lines with CR LF, the Lazarus text with LF.
 */
#include "project/project_files.h"

#include <cstdint>
#include <cstdio>

namespace formdig {

namespace {

std::string Xml(const std::string& text) {
  std::string out;
  // Each input character is looked at once, so the & of an added entity is not escaped again:
  // "a<b" gives "a&lt;b".
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// FNV-1a over the bytes, with the seed mixed into the start value so that one text gives two
// different hashes; the product wraps at 64 bits, as the hash intends.
std::uint64_t Fnv1a(const std::string& text, std::uint64_t seed) {
  std::uint64_t h = 0xCBF29CE484222325ull ^ seed;
  for (const char c : text) {
    // Without the cast a byte from 0x80 up would be sign-extended where char is signed and flip
    // the upper bits too.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ull;
  }
  return h;
}

}  // namespace

// One hash has 64 bits and a GUID 128, so two seeds are used. The third group keeps 12 bits of a
// under the version digit 4 (0xABC gives 4ABC), the fourth 14 bits of b under the variant bits 10
// (0 gives 8000). The text is 38 characters and its zero, within the 40 of the buffer.
std::string StableGuid(const std::string& text) {
  const std::uint64_t a = Fnv1a(text, 0), b = Fnv1a(text, 0x9E3779B97F4A7C15ull);
  char guid[40];
  std::snprintf(guid, sizeof guid, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>((a & 0x0FFF) | 0x4000),
                static_cast<unsigned>(((b >> 48) & 0x3FFF) | 0x8000),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return guid;
}

// The MSBuild project Delphi 2007 and later write, cut to what the IDE
// needs to open and upgrade it: the GUID, the main source, the platform and
// one DCCReference per unit with its form.
std::string DelphiProjectFile(const ProjectDescription& project) {
  const std::string platform = project.is64 ? "Win64" : "Win32";
  std::string x;
  x += "<Project xmlns=\"http://schemas.microsoft.com/developer/msbuild/2003\">\r\n";
  x += "    <PropertyGroup>\r\n";
  x += "        <ProjectGuid>" + StableGuid(project.name) + "</ProjectGuid>\r\n";
  x += "        <MainSource>" + Xml(project.main_source) + "</MainSource>\r\n";
  x += "        <FrameworkType>VCL</FrameworkType>\r\n";
  x += "        <Base>True</Base>\r\n";
  // The condition makes this a default: a Config given from outside stays. The name must be that
  // of the configuration listed below, whose key Cfg_1 hangs under Base.
  x += "        <Config Condition=\"'$(Config)'==''\">Release</Config>\r\n";
  x += "        <Platform Condition=\"'$(Platform)'==''\">" + platform + "</Platform>\r\n";
  x += "        <TargetedPlatforms>" + std::string(project.is64 ? "2" : "1") + "</TargetedPlatforms>\r\n";
  x += "        <AppType>Application</AppType>\r\n";
  x += "    </PropertyGroup>\r\n";
  x += "    <ItemGroup>\r\n";
  x += "        <DelphiCompile Include=\"$(MainSource)\">\r\n";
  x += "            <MainSource>MainSource</MainSource>\r\n";
  x += "        </DelphiCompile>\r\n";
  for (const ProjectUnit& unit : project.units) {
    x += "        <DCCReference Include=\"" + Xml(unit.file) + "\"";
    // A unit without a form closes its element at once; one with a form needs the closing tag
    // after the Form element.
    if (unit.form_name.empty()) {
      x += "/>\r\n";
      continue;
    }
    x += ">\r\n            <Form>" + Xml(unit.form_name) + "</Form>\r\n        </DCCReference>\r\n";
  }
  x += "        <BuildConfiguration Include=\"Base\">\r\n";
  x += "            <Key>Base</Key>\r\n";
  x += "        </BuildConfiguration>\r\n";
  x += "        <BuildConfiguration Include=\"Release\">\r\n";
  x += "            <Key>Cfg_1</Key>\r\n";
  x += "            <CfgParent>Base</CfgParent>\r\n";
  x += "        </BuildConfiguration>\r\n";
  x += "    </ItemGroup>\r\n";
  x += "    <ProjectExtensions>\r\n";
  x += "        <Borland.Personality>Delphi.Personality.12</Borland.Personality>\r\n";
  x += "        <Borland.ProjectType/>\r\n";
  x += "        <BorlandProject>\r\n";
  x += "            <Delphi.Personality>\r\n";
  x += "                <Source>\r\n";
  x += "                    <Source Name=\"MainSource\">" + Xml(project.main_source) + "</Source>\r\n";
  x += "                </Source>\r\n";
  x += "            </Delphi.Personality>\r\n";
  x += "            <Platforms>\r\n";
  x += "                <Platform value=\"" + platform + "\">True</Platform>\r\n";
  x += "            </Platforms>\r\n";
  x += "        </BorlandProject>\r\n";
  x += "        <ProjectFileVersion>12</ProjectFileVersion>\r\n";
  x += "    </ProjectExtensions>\r\n";
  // The import is conditional, so the project still loads where BDS leads to no such file.
  x += "    <Import Project=\"$(BDS)\\Bin\\CodeGear.Delphi.Targets\" Condition=\"Exists('$(BDS)\\Bin\\CodeGear.Delphi.Targets')\"/>\r\n";
  x += "</Project>\r\n";
  return x;
}

// The Lazarus project information in the numbered-item form every Lazarus
// since 1.0 reads: the units with their forms, the LCL as the one
// required package, the program's name as its target.
std::string LazarusProjectFile(const ProjectDescription& project) {
  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<CONFIG>\n";
  x += "  <ProjectOptions>\n";
  x += "    <Version Value=\"11\"/>\n";
  x += "    <General>\n";
  x += "      <SessionStorage Value=\"InProjectDir\"/>\n";
  x += "      <MainUnit Value=\"0\"/>\n";
  x += "      <Title Value=\"" + Xml(project.name) + "\"/>\n";
  x += "      <Scaled Value=\"True\"/>\n";
  x += "      <ResourceType Value=\"res\"/>\n";
  x += "    </General>\n";
  // Count must agree with the Item elements below it, here and at the packages; an added item
  // needs both changed.
  x += "    <BuildModes Count=\"1\">\n";
  x += "      <Item1 Name=\"Default\" Default=\"True\"/>\n";
  x += "    </BuildModes>\n";
  x += "    <RequiredPackages Count=\"1\">\n";
  x += "      <Item1>\n";
  x += "        <PackageName Value=\"LCL\"/>\n";
  x += "      </Item1>\n";
  x += "    </RequiredPackages>\n";
  // One more than the units, for the main source is Unit0, the entry MainUnit points to: two units
  // give Count 3 and the tags Unit0 to Unit2.
  x += "    <Units Count=\"" + std::to_string(project.units.size() + 1) + "\">\n";
  x += "      <Unit0>\n";
  x += "        <Filename Value=\"" + Xml(project.main_source) + "\"/>\n";
  x += "        <IsPartOfProject Value=\"True\"/>\n";
  x += "      </Unit0>\n";
  for (std::size_t i = 0; i < project.units.size(); ++i) {
    const ProjectUnit& unit = project.units[i];
    const std::string tag = "Unit" + std::to_string(i + 1);
    x += "      <" + tag + ">\n";
    x += "        <Filename Value=\"" + Xml(unit.file) + "\"/>\n";
    x += "        <IsPartOfProject Value=\"True\"/>\n";
    if (!unit.form_name.empty()) {
      x += "        <ComponentName Value=\"" + Xml(unit.form_name) + "\"/>\n";
      x += "        <HasResources Value=\"True\"/>\n";
      x += "        <ResourceBaseClass Value=\"Form\"/>\n";
    }
    x += "      </" + tag + ">\n";
  }
  x += "    </Units>\n";
  x += "  </ProjectOptions>\n";
  x += "  <CompilerOptions>\n";
  x += "    <Version Value=\"11\"/>\n";
  x += "    <Target>\n";
  x += "      <Filename Value=\"" + Xml(project.name) + "\"/>\n";
  x += "    </Target>\n";
  x += "    <SearchPaths>\n";
  x += "      <IncludeFiles Value=\"$(ProjOutDir)\"/>\n";
  x += "      <UnitOutputDirectory Value=\"lib/$(TargetCPU)-$(TargetOS)\"/>\n";
  x += "    </SearchPaths>\n";
  x += "    <Linking>\n";
  x += "      <Options>\n";
  x += "        <Win32>\n";
  x += "          <GraphicApplication Value=\"True\"/>\n";
  x += "        </Win32>\n";
  x += "      </Options>\n";
  x += "    </Linking>\n";
  x += "  </CompilerOptions>\n";
  x += "</CONFIG>\n";
  return x;
}

}  // namespace formdig
