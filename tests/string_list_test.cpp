/*
 * Checks how TStringList splits text into lines, joins, searches and saves them, using short
 * literals and a temporary folder.
 */
#include <gtest/gtest.h>

#include "platform/string_list.h"
#include "tests/support/temp_dir.h"

namespace formdig {
namespace {

using namespace std::string_literals;

TEST(StringList, SplitsAtEveryLineBreakKindAndStopsAtNul) {
  TStringList list;
  // The s suffix keeps the bytes behind the NUL; a plain literal would end there and leave the
  // stop untested.
  list.SetText("a\r\nb\rc\nd\r\n\r\ne\0f\r\n"s);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
  list.SetText("\0x"s);
  EXPECT_EQ(list.Count(), 0);
  list.SetText("last\n");
  EXPECT_EQ(list.Lines(), std::vector<std::string>{"last"});
}

TEST(StringList, TextEndsEveryLineWithCrLf) {
  TStringList list;
  EXPECT_EQ(list.Text(), "");
  list.Add("one");
  list.Add("");
  EXPECT_EQ(list.Text(), "one\r\n\r\n");
}

TEST(StringList, FindsWholeLinesIgnoringCase) {
  TStringList list;
  for (const char* line : {"  end", "END.", "End", "end"}) list.Add(line);
  // A leading space or a trailing dot makes a different line, so the first match is End at index
  // 2.
  EXPECT_EQ(list.IndexOf("end"), 2);
  EXPECT_EQ(list.IndexOf("missing"), -1);
}

TEST(StringList, SavingReplacesTheFileWhole) {
  testing::TempDir dir;
  TStringList list;
  list.Add("first version, longer than the second");
  list.SaveToFile(dir / "f.txt");
  list.Clear();
  // The shorter text would leave a tail of the first one if the file were overwritten in place.
  list.Add("second");
  list.SaveToFile(dir / "f.txt");
  EXPECT_EQ(testing::ReadFile(dir / "f.txt"), "second\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
}

}  // namespace
}  // namespace formdig
