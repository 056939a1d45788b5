// The line scan that explains what the platform's reads of an
// initialisation file hide: which section and key the platform reads, the
// repeats it never reads, the lines it ignores, the quotes it removes, and
// text that needs a byte-order mark.
#include "agent/check/ini_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using check::IgnoredLine;
using check::ScanIniText;
using check::ScannedFile;
using check::TextEncoding;

platform::WideText W(const char* text) { return platform::FromUtf8(text); }

TEST(IniScan, FindsTheFirstSectionAndKeyOfANameWithTheirLines) {
  ScannedFile file = ScanIniText(
      "; comment\r\n[Status]\r\nKeyName = first \r\nkeyname=second\r\n\r\n[status]\r\nKeyName=third\r\nArgs=x\r\n");
  ASSERT_EQ(file.sections.size(), 2u);
  const check::ScannedKey* key = file.Find(W("STATUS"), W(" KEYNAME "));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->rawValue, W("first"));
  EXPECT_EQ(key->line, 3);
  EXPECT_EQ(file.Find(W("Status"))->line, 2);
  // Only the first section is read: a key of the repeat is not found.
  EXPECT_EQ(file.Find(W("Status"), W("Args")), nullptr);
  EXPECT_EQ(file.sections[1].line, 6);
  EXPECT_EQ(file.sections[0].keys.size(), 2u);
}

TEST(IniScan, CountsLinesForEveryLineEnd) {
  ScannedFile file = ScanIniText("[A]\rone=1\n\ntwo=2\r\n[B]\rthree=3");
  ASSERT_EQ(file.sections.size(), 2u);
  EXPECT_EQ(file.Find(W("A"), W("two"))->line, 4);
  EXPECT_EQ(file.Find(W("B"))->line, 5);
  EXPECT_EQ(file.Find(W("B"), W("three"))->line, 6);
}

TEST(IniScan, NamesTheLinesThatThePlatformIgnores) {
  ScannedFile file = ScanIniText("early=1\n[Open\n[Done]\nKeyName StatusMonitor\n;Cmd=comment\n  \nok=1\n");
  ASSERT_EQ(file.ignored.size(), 3u);
  auto at = [&](size_t i) { return std::make_pair(file.ignored[i].line, file.ignored[i].kind); };
  EXPECT_EQ(at(0), std::make_pair(1, IgnoredLine::kBeforeFirstSection));
  EXPECT_EQ(at(1), std::make_pair(2, IgnoredLine::kUnclosedHeader));
  EXPECT_EQ(at(2), std::make_pair(4, IgnoredLine::kNoEquals));
  EXPECT_EQ(file.ignored[2].text, W("KeyName StatusMonitor")) << "the line as read, for the warning";
  ASSERT_EQ(file.sections.size(), 1u);
  EXPECT_EQ(file.sections[0].keys.size(), 1u) << "a comment line is no key";
}

TEST(IniScan, KeepsTheQuotesThatThePlatformRemoves) {
  ScannedFile file = ScanIniText("[S]\nArgs=\"%PRINTER%\"\nOther=/p \"%PRINTER%\"\nOne='x'\nOdd=\"x'\n");
  EXPECT_TRUE(check::HasEnclosingQuotes(file.Find(W("S"), W("Args"))->rawValue));
  EXPECT_FALSE(check::HasEnclosingQuotes(file.Find(W("S"), W("Other"))->rawValue));
  EXPECT_TRUE(check::HasEnclosingQuotes(file.Find(W("S"), W("One"))->rawValue));
  EXPECT_FALSE(check::HasEnclosingQuotes(file.Find(W("S"), W("Odd"))->rawValue));
  EXPECT_FALSE(check::HasEnclosingQuotes(W("\"")));
}

struct EncodingCase {
  const char* name;
  std::string bytes;
  TextEncoding encoding;
  int firstNonAsciiLine;
};

class IniScanEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(IniScanEncoding, TellsWhetherTheTextNeedsAByteOrderMark) {
  const EncodingCase& testCase = GetParam();
  ScannedFile file = ScanIniText(testCase.bytes);
  EXPECT_EQ(file.encoding, testCase.encoding);
  EXPECT_EQ(file.firstNonAsciiLine, testCase.firstNonAsciiLine);
  const check::ScannedKey* key = file.Find(W("S"), W("Key"));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->line, 2);
}

// UTF-16 of an ASCII text behind its byte-order mark.
std::string Utf16(const std::string& ascii, bool littleEndian) {
  std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) bytes += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, IniScanEncoding,
    ::testing::Values(EncodingCase{"Ascii", "[S]\nKey=plain\n", TextEncoding::kAnsi, 0},
                      EncodingCase{"Utf8WithoutMark", "[S]\nKey=x\n; f\xC3\xBCr\n", TextEncoding::kAnsi, 3},
                      EncodingCase{"AnsiWithoutMark",
                                   "[S]\nKey=Gr\xFC\xDF"
                                   "e\n",
                                   TextEncoding::kAnsi, 2},
                      EncodingCase{"Utf8WithMark", "\xEF\xBB\xBF[S]\nKey=f\xC3\xBCr\n", TextEncoding::kUtf8Mark, 0},
                      EncodingCase{"Utf16WithMark", Utf16("[S]\r\nKey=x\r\n", true), TextEncoding::kUtf16LeMark, 0},
                      EncodingCase{"Utf16BigEndian", Utf16("[S]\nKey=x", false), TextEncoding::kUtf16BeMark, 0}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

}  // namespace

// UTF-16 saved without its mark: a NUL every other byte, in either order,
// which the platform reads as ANSI and so finds nothing in.
TEST(IniScan, TellsUtf16WithoutItsByteOrderMark) {
  auto withoutMark = [](const std::string& ascii, bool littleEndian) { return Utf16(ascii, littleEndian).substr(2); };
  struct {
    const char* name;
    std::string bytes;
    bool utf16;
  } cases[] = {
      {"little-endian", withoutMark("[Status]\r\nKeyName=StatusMonitor\r\n", true), true},
      {"big-endian", withoutMark("[Status]\r\nKeyName=StatusMonitor\r\n", false), true},
      {"one character", withoutMark("x", true), true},
      {"with its mark", Utf16("[Status]\r\nKeyName=x\r\n", true), false},
      {"ASCII", "[Status]\r\nKeyName=x\r\n", false},
      {"a NUL here and there", std::string("[Status]\r\nKey\0Name=x\r\nArgs=a\0b\r\n", 30), false},
      {"NULs everywhere", std::string(64, '\0'), false},
      {"empty", "", false},
  };
  for (const auto& each : cases) {
    ScannedFile file = ScanIniText(each.bytes);
    EXPECT_EQ(file.utf16WithoutMark, each.utf16) << each.name;
    if (each.utf16) {
      EXPECT_EQ(file.Find(W("Status")), nullptr) << each.name << ": the platform finds no section";
    }
  }
}
