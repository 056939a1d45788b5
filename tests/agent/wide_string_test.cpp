// WideString: shared storage copied on write, and the invalid-argument
// result for positions out of range.
#include "agent/common/wide_string.h"

#include <gtest/gtest.h>

namespace {

TEST(WideString, CopiesDoNotSeeEachOthersChanges) {
  WideString original(TEXT("printer"));
  WideString copy = original;
  EXPECT_EQ(copy.CStr(), original.CStr()) << "a copy shares the storage";
  copy += TEXT(" one");
  copy.Replace(WideString(TEXT("p")), WideString(TEXT("P")));
  EXPECT_EQ(original.ToUtf8(), "printer");
  EXPECT_EQ(copy.ToUtf8(), "Printer one");
  WCHAR* buffer = copy.GetBuffer(3);
  buffer[0] = TEXT('Q');
  copy.ReleaseBuffer();
  EXPECT_EQ(copy.ToUtf8(), "Qrinter one");
  EXPECT_EQ(original.ToUtf8(), "printer");
}

TEST(WideString, PositionsOutOfRangeRaiseTheInvalidArgumentResult) {
  WideString text(TEXT("abc"));
  EXPECT_THROW(text.At(3), InvalidTextArgument);
  EXPECT_THROW(text.At(-1), InvalidTextArgument);
  EXPECT_THROW(static_cast<void>(text.Left(4)), InvalidTextArgument);
  EXPECT_THROW(static_cast<void>(text.Mid(4)), InvalidTextArgument);
  EXPECT_THROW(static_cast<void>(text.Mid(1, 3)), InvalidTextArgument);
  EXPECT_THROW(text.Find(TEXT('a'), 5), InvalidTextArgument);
  EXPECT_THROW(WideString().Last(), InvalidTextArgument);
  EXPECT_THROW(WideString(TEXT("x"), -1), InvalidTextArgument);
  EXPECT_EQ(text.Mid(3).Length(), 0) << "the end itself is in range";
  EXPECT_EQ(text.Left(3).ToUtf8(), "abc");
}

TEST(WideString, ReplaceScansLeftToRightWithoutRescanning) {
  struct Case {
    const WCHAR* text;
    const WCHAR* needle;
    const WCHAR* replacement;
    const char* expected;
    int count;
  } cases[] = {
      {TEXT("aaaa"), TEXT("aa"), TEXT("b"), "bb", 2},
      {TEXT("aaa"), TEXT("aa"), TEXT("b"), "ba", 1},
      {TEXT("%P%%P%"), TEXT("%P%"), TEXT("%P%%P%"), "%P%%P%%P%%P%", 2},
      {TEXT("abc"), TEXT(""), TEXT("x"), "abc", 0},
      {TEXT("abc"), TEXT("d"), TEXT("x"), "abc", 0},
      {TEXT("Abc abc"), TEXT("abc"), TEXT(""), "Abc ", 1},
  };
  for (const Case& c : cases) {
    WideString text(c.text);
    EXPECT_EQ(text.Replace(WideString(c.needle), WideString(c.replacement)), c.count) << c.expected;
    EXPECT_EQ(text.ToUtf8(), c.expected);
  }
}

TEST(WideString, TrimLowerFindAndUtf8) {
  EXPECT_EQ(WideString(TEXT(" \t a b \r\n")).Trimmed().ToUtf8(), "a b");
  EXPECT_EQ(WideString(TEXT("C:\\Drivers\\EXLASER.INI")).Lowered().ToUtf8(), "c:\\drivers\\exlaser.ini");
  WideString path(TEXT("C:\\a\\b.ini"));
  EXPECT_EQ(path.ReverseFind(TEXT('\\')), 4);
  EXPECT_EQ(path.Find(WideString(TEXT(".ini"))), 6);
  EXPECT_EQ(path.Find(WideString(TEXT(".INI"))), WideString::kNotFound) << "comparisons are case-sensitive";
  EXPECT_EQ(WideString::FromUtf8("\xc3\xa9t\xc3\xa9 \xf0\x9f\x96\xa8").ToUtf8(), "\xc3\xa9t\xc3\xa9 \xf0\x9f\x96\xa8");
  EXPECT_EQ(WideString::FromUtf8("\xc3\xa9t\xc3\xa9 \xf0\x9f\x96\xa8").Length(), 6) << "a surrogate pair is two units";
  EXPECT_EQ(WideString::Format(TEXT("%s-%d"), TEXT("x"), 5).ToUtf8(), "x-5");
}

}  // namespace
