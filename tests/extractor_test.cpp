// The extractor's error lines and its life cycle.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "extract/delphi_resource.h"
#include "platform/last_error.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace formdig {
namespace {

using testing::TempDir;

// Each path gets its own extractor, so FErrors starts empty and must hold exactly the one expected
// line. The two spaces before "in" have two sources: the formatter ends the system text with a
// space, and the place text starts with its own.
TEST(ExtractorOpen, UnreadableFilesGiveOneOpenErrorLineEach) {
  TempDir dir;
  testing::WriteBytes(dir / "empty.exe", "");
  testing::WriteBytes(dir / "notes.txt", "just some text\r\n");
  ::mkdir((dir / "folder").c_str(), 0755);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir / "missing.exe", "[2] No such file or directory  in OpenResource()"},
      {dir / "empty.exe", "[8] Exec format error  in OpenResource()"},
      {dir / "notes.txt", "[8] Exec format error  in OpenResource()"},
      {dir / "folder", "[21] Is a directory  in OpenResource()"},
  };
  for (const auto& [path, line] : cases) {
    SCOPED_TRACE(path);
    auto extractor = std::make_unique<TDelphiResource>();
    extractor->SetOutputBase(dir.path());
    EXPECT_TRUE(extractor->ExtractForms(path));  // an open failure is no failed form
    EXPECT_EQ(extractor->FErrors.Lines(), std::vector<std::string>{line});
    EXPECT_EQ(extractor->FSaveDir, "");
    EXPECT_EQ(extractor->FModule, 0u);
    extractor->CloseResource();  // nothing open: no further line
    EXPECT_EQ(extractor->FErrors.Count(), 1);
  }
}

TEST(ErrorText, FormatsWithAndWithoutAnException) {
  SetLastError(2);
  EXPECT_EQ(TDelphiResource::FormatErrorText(nullptr, " in OpenResource()"),
            "[2] No such file or directory  in OpenResource()");
  // Replaces the 2 set above. With an exception, its class and message stand where the system text
  // stood, and the code is still printed, here as [0].
  SetLastError(0);
  const EReadError error("Stream read error");
  EXPECT_EQ(TDelphiResource::FormatErrorText(&error, " in GetResourceFormFile(TFORM1)"),
            "[0] [EReadError] Stream read error  in GetResourceFormFile(TFORM1)");
  // A code without a system text: three spaces before the place's "in".
  SetLastError(123456);
  EXPECT_EQ(TDelphiResource::FormatErrorText(nullptr, " in CloseResource()"), "[123456]   in CloseResource()");
}

TEST(ErrorText, ExceptionClassNamesFollowTheHierarchy) {
  const EInvalidImage image("x");
  // Going through a base reference makes ClassName dispatch at run time: the static type is
  // EFilerError, the answer EInvalidImage. The dynamic_cast below then checks that EStreamError is
  // among its bases too.
  const EFilerError& filer = image;
  EXPECT_STREQ(filer.ClassName(), "EInvalidImage");
  EXPECT_TRUE(dynamic_cast<const EStreamError*>(&filer));
  EXPECT_STREQ(EParserError("x").ClassName(), "EParserError");
}

}  // namespace
}  // namespace formdig
