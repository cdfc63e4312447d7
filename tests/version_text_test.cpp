// Strings from version records: PE version resources and the program's own.
#include <gtest/gtest.h>

#include <QWidget>

#include "shell/version_text.h"
#include "platform/program_file.h"
#include "image/version_info_writer.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace formdig {
namespace {

using namespace formdig::testing;

// Writes an image whose single resource is the record, as type 16, name 1, and returns its path
// for the lookup.
std::string WithRecord(const TempDir& dir, const std::string& name, const VersionRecordSpec& record) {
  ImageSpec layout;
  layout.resources = {{16, std::uint16_t{1}, BuildVersionRecord(record), 0x0411}};
  WriteImage(dir / name, layout);
  return dir / name;
}

TEST(VersionText, ReadsTheFirstTranslationsTableOnly) {
  TempDir dir;
  VersionRecordSpec record;
  // 0x0411 with 932 (0x3A4) selects the table 041103A4, and 0x0409 with 1252 (0x4E4) selects
  // 040904E4. The tables below stand in the opposite order, so picking the first table instead of
  // the first translation's would fail.
  record.translations = {0x0411 | (932u << 16), 0x0409 | (1252u << 16)};
  record.tables = {{"040904E4", {{"Comments", "english only"}}},
                   {"041103A4", {{"FileVersion", " 1.2.3.4 \t "}, {"FileDescription", "説明"}}}};
  const std::string file = WithRecord(dir, "several.exe", record);
  EXPECT_EQ(GetVersionInfoString("FileVersion", file), "1.2.3.4");  // trimmed
  // The key differs in case from the stored FileDescription, so the lookup must ignore case.
  EXPECT_EQ(GetVersionInfoString("filedescription", file), "説明");
  EXPECT_EQ(GetVersionInfoString("Comments", file), "");  // only in the second translation's table
  EXPECT_EQ(GetVersionInfoString("ProductName", file), "");
}

TEST(VersionText, MissingRecordsOrTranslationsGiveEmptyStrings) {
  TempDir dir;
  ImageSpec plain;
  plain.resources = {{10, std::string("DATA"), "x"}};
  WriteImage(dir / "plain.exe", plain);
  EXPECT_EQ(GetVersionInfoString("FileVersion", dir / "plain.exe"), "");
  EXPECT_EQ(GetVersionInfoString("FileVersion", dir / "missing.exe"), "");

  VersionRecordSpec untranslated;
  // The table is there, but no translation names it, so the version it holds must not be found.
  untranslated.with_translation = false;
  untranslated.tables = {{"041103A4", {{"FileVersion", "9.9"}}}};
  EXPECT_EQ(GetVersionInfoString("FileVersion", WithRecord(dir, "untranslated.exe", untranslated)), "");

  // Damaged records read as missing ones.
  VersionRecordSpec good;
  good.translations = {0x0411 | (932u << 16)};
  good.tables = {{"041103A4", {{"FileVersion", "1.0"}}}};
  std::string bytes = BuildVersionRecord(good);
  // The cuts fall in the first bytes, early on, at the middle and near the end; even a record that
  // lacks just its last three bytes must not give a version.
  for (std::size_t cut : {std::size_t{3}, std::size_t{40}, bytes.size() / 2, bytes.size() - 3}) {
    ImageSpec layout;
    layout.resources = {{16, std::uint16_t{1}, bytes.substr(0, cut)}};
    WriteImage(dir / "cut.exe", layout);
    EXPECT_EQ(GetVersionInfoString("FileVersion", dir / "cut.exe"), "") << cut;
  }
}

TEST(VersionText, TheProgramCarriesItsOwnRecord) {
  const std::string self = ProgramFilePath();
  // The values come from the running test program itself, so they must change together with its
  // version resource.
  EXPECT_EQ(GetVersionInfoString("FileVersion", self), "0.6.9.25");
  EXPECT_EQ(GetVersionInfoString("ProductVersion", self), "1.0.0.0");
  EXPECT_NE(GetVersionInfoString("FileDescription", self).find("Delphi"), std::string::npos);
  EXPECT_EQ(GetVersionInfoString("CompanyName", self), "");
  QWidget window;
  // The object name supplies the last part of the caption, after the dash.
  window.setObjectName("InfoForm");
  SetVersionCaption(window);
  EXPECT_EQ(window.windowTitle().toStdString(), "formdig_window_tests Ver.0.6.9.25 - InfoForm");
}

}  // namespace
}  // namespace formdig
