// The agent's white-space trimming and case conversion give the platform's
// answers for every UTF-16 unit, on both targets: on Windows the platform's
// own C runtime, on linux simwin's, each against the measurement that the
// text probe recorded on the platform.
#include "agent/cmdline/agent_command_line.h"
#include "agent/common/wide_string.h"

#include "log_capture.h"
#include "test_files.h"
#include "tests/text_probe/text_rules_record.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using text_rules::kUnitCount;

std::string Hex(std::uint32_t unit) {
  std::ostringstream text;
  text << "U+" << std::hex << std::uppercase << unit;
  return text.str();
}

// Reports the number of units that answer otherwise, and the first few.
class Mismatches {
 public:
  void Add(std::uint32_t unit, const std::string& what) {
    if (++count <= 20) shown += Hex(unit) + " " + what + "\n";
  }
  bool None() const { return count == 0; }
  std::string Report() const { return std::to_string(count) + " units differ:\n" + shown; }

 private:
  int count = 0;
  std::string shown;
};

TEST(PlatformTextRules, TrimmingRemovesExactlyThePlatformsWhiteSpace) {
  const text_rules::Answers expected = text_rules::MeasuredAnswers();
  Mismatches mismatches;
  for (std::uint32_t unit = 0; unit < kUnitCount; ++unit) {
    const WCHAR alone[1] = {static_cast<WCHAR>(unit)};
    bool removed = WideString(alone, 1).Trimmed().IsEmpty();
    if (removed != expected.space[unit]) mismatches.Add(unit, removed ? "trimmed" : "kept");
  }
  EXPECT_TRUE(mismatches.None()) << mismatches.Report();
}

TEST(PlatformTextRules, LowerAndUpperCaseAreThePlatformsForEveryUnit) {
  const text_rules::Answers expected = text_rules::MeasuredAnswers();
  // Every unit in one text, so that each conversion also walks a whole
  // text of every kind of unit, surrogates and terminators included.
  WideString::Text all;
  for (std::uint32_t unit = 0; unit < kUnitCount; ++unit) all.push_back(static_cast<WCHAR>(unit));
  WideString text(all);
  WideString lowered = text.Lowered();
  WideString uppered = text.Uppered();
  ASSERT_EQ(lowered.Length(), static_cast<int>(kUnitCount));
  ASSERT_EQ(uppered.Length(), static_cast<int>(kUnitCount));
  Mismatches mismatches;
  for (std::uint32_t unit = 0; unit < kUnitCount; ++unit) {
    auto lower = static_cast<std::uint32_t>(lowered.At(static_cast<int>(unit)));
    auto upper = static_cast<std::uint32_t>(uppered.At(static_cast<int>(unit)));
    if (lower != expected.lower[unit]) mismatches.Add(unit, "lowered to " + Hex(lower));
    if (upper != expected.upper[unit]) mismatches.Add(unit, "uppered to " + Hex(upper));
  }
  EXPECT_TRUE(mismatches.None()) << mismatches.Report();
}

TEST(PlatformTextRules, TrimmingStopsAtTheFirstUnitThatIsNoWhiteSpace) {
  WideString text(TEXT("\u00a0\u3000\t a\u00a0b \u2003\u202f\u2028"));
  EXPECT_EQ(text.Trimmed(), WideString(TEXT("a\u00a0b")));
  // Zero-width and byte-order marks are text, not white space.
  EXPECT_EQ(WideString(TEXT("\u200bx\ufeff")).Trimmed(), WideString(TEXT("\u200bx\ufeff")));
  EXPECT_EQ(WideString(TEXT("\u0085x\u180e")).Trimmed(), WideString(TEXT("\u0085x\u180e")));
}

TEST(PlatformTextRules, DataFilePathsAreLoweredInTheirAsciiLettersOnly) {
  EXPECT_EQ(WideString(TEXT("C:\\Drv\\\u00c4B\u0130.INI")).Lowered(), WideString(TEXT("c:\\drv\\\u00c4b\u0130.ini")));
  EXPECT_EQ(WideString(TEXT("c:\\drv\\\u00e4b.ini")).Uppered(), WideString(TEXT("C:\\DRV\\\u00e4B.INI")));
}

TEST(PlatformTextRules, OptionValuesLoseThePlatformsWhiteSpaceAroundThem) {
  testing_support::TestFiles files;
  testing_support::LogCapture log;
  AgentCommandLine commandLine;
  commandLine.ParseParam(TEXT("reg:\u00a0\u3000Some\u00a0Text\u2003 "), true, true);
  EXPECT_EQ(commandLine.GetTarget(), WideString(TEXT("Some\u00a0Text")));
  AgentCommandLine pair;
  pair.ParseParam(TEXT("setkey:\u00a0Office Laser\u2009,\u3000KEY-1\u00a0"), true, true);
  EXPECT_EQ(pair.GetTarget(), WideString(TEXT("Office Laser")));
  EXPECT_EQ(pair.GetSecondValue(), WideString(TEXT("KEY-1")));
}

}  // namespace
