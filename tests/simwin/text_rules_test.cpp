// simwin's C runtime text rules are chosen by the argument's type: a WCHAR
// gets the platform's answers, anything else the host C library's. The
// answers themselves are compared with the platform's over every unit by
// the text probe and the agent's text-rule test.
#include <simwin/simwin.h>

#include <gtest/gtest.h>

#include <cwctype>

namespace {

TEST(SimwinTextRules, AWideCharacterGetsThePlatformsAnswer) {
  const WCHAR noBreakSpace = u'\u00a0';
  EXPECT_NE(iswspace(noBreakSpace), 0);
  EXPECT_NE(iswspace(u'\u3000'), 0);
  EXPECT_EQ(iswspace(u'\u0085'), 0);
  EXPECT_EQ(towlower(u'A'), u'a');
  EXPECT_EQ(towupper(u'z'), u'Z');
  EXPECT_EQ(towlower(u'\u00c4'), u'\u00c4');
  static_assert(std::is_same_v<decltype(towlower(noBreakSpace)), WCHAR>);
}

TEST(SimwinTextRules, OtherArgumentsStillReachTheHostLibrary) {
  // The host's "C" locale knows only ASCII white space.
  EXPECT_EQ(iswspace(static_cast<wint_t>(0x00A0)), 0);
  EXPECT_NE(iswspace(static_cast<wint_t>(0x0020)), 0);
  EXPECT_EQ(std::iswspace(0x3000), 0);
  static_assert(std::is_same_v<decltype(towlower(static_cast<wint_t>('A'))), wint_t>);
}

}  // namespace
