// The wide printf rules and the string-safety calls that the agent builds
// its texts with, as one table on both targets: under Wine it checks the
// platform's own runtime, on linux simwin's formatter against the same
// expectations.
#include "platform/win32.h"

#include "agent/common/wide_string.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

std::string Utf8(const WCHAR* text) { return WideString(text).ToUtf8(); }

struct FormatCase {
  const char* name;
  std::string expected;
  std::string actual;
};

std::string Format(const WCHAR* format, ...) {
  WCHAR buffer[512] = {0};
  va_list args;
  va_start(args, format);
  HRESULT result = StringCchVPrintfW(buffer, 512, format, args);
  va_end(args);
  return SUCCEEDED(result) ? Utf8(buffer) : "<failed>";
}

TEST(WideFormat, FollowsThePlatformRules) {
  const WCHAR* nullWide = nullptr;
  std::int32_t minus = -42;
  const FormatCase cases[] = {
      {"wide %s", "[wide]", Format(TEXT("[%s]"), TEXT("wide"))},
      {"wide %ls", "[wide]", Format(TEXT("[%ls]"), TEXT("wide"))},
      {"narrow %hs", "[narrow]", Format(TEXT("[%hs]"), "narrow")},
      {"wide char %c", "[A]", Format(TEXT("[%c]"), static_cast<int>(TEXT('A')))},
      {"narrow char %hc", "[b]", Format(TEXT("[%hc]"), static_cast<int>('b'))},
      {"signed", "-42 42", Format(TEXT("%d %i"), minus, 42)},
      {"unsigned of -1", "4294967295", Format(TEXT("%u"), static_cast<unsigned>(-1))},
      {"long is 32 bits", "-1 4294967295", Format(TEXT("%ld %lu"), static_cast<std::int32_t>(-1),
                                                 static_cast<std::uint32_t>(0xFFFFFFFFu))},
      {"64-bit", "-9000000000 9000000000", Format(TEXT("%I64d %llu"), static_cast<std::int64_t>(-9000000000LL),
                                                 static_cast<std::uint64_t>(9000000000ULL))},
      {"hex", "ff FF 000000FF 0xff", Format(TEXT("%x %X %08X %#x"), 255u, 255u, 255u, 255u)},
      {"octal", "17 017", Format(TEXT("%o %#o"), 15u, 15u)},
      {"width and flags", "[   42][42   ][00042][+42][ 42]",
       Format(TEXT("[%5d][%-5d][%05d][%+d][% d]"), 42, 42, 42, 42, 42)},
      {"star width", "[  7]", Format(TEXT("[%*d]"), 3, 7)},
      {"precision cuts texts", "[abc][  abc]", Format(TEXT("[%.3s][%5.3s]"), TEXT("abcdef"), TEXT("abcdef"))},
      {"integer precision", "[007][]", Format(TEXT("[%.3d][%.0d]"), 7, 0)},
      {"pointer", "0000000000001234", Format(TEXT("%p"), reinterpret_cast<void*>(std::uintptr_t{0x1234}))},
      {"percent", "100%", Format(TEXT("100%%"))},
      {"null wide text", "(null)", Format(TEXT("%s"), nullWide)},
      {"non-ASCII", "\xc3\xa9\xe4\xb8\xad", Format(TEXT("%s"), TEXT("\u00e9\u4e2d"))},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(WideFormat, BoundedFormattingCutsAndTerminates) {
  WCHAR buffer[5];
  EXPECT_EQ(StringCchPrintfW(buffer, 5, TEXT("%s"), TEXT("abcdefgh")), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(Utf8(buffer), "abcd");
  EXPECT_EQ(StringCchPrintfW(buffer, 5, TEXT("%s"), TEXT("abcd")), S_OK);
  EXPECT_EQ(Utf8(buffer), "abcd");
}

TEST(WideFormat, AppendingWithoutTruncationLeavesTheBufferAlone) {
  WCHAR buffer[6] = {TEXT('a'), TEXT('b'), 0};
  EXPECT_EQ(StringCchCatExW(buffer, 6, TEXT("cdef"), nullptr, nullptr, STRSAFE_NO_TRUNCATION),
            STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(Utf8(buffer), "ab");
  EXPECT_EQ(StringCchCatExW(buffer, 6, TEXT("cde"), nullptr, nullptr, STRSAFE_NO_TRUNCATION), S_OK);
  EXPECT_EQ(Utf8(buffer), "abcde");
}

TEST(WideFormat, BoundedMeasureNeedsATerminatorWithinTheBound) {
  const WCHAR text[4] = {TEXT('a'), TEXT('b'), TEXT('c'), TEXT('d')};
  size_t length = 99;
  EXPECT_TRUE(FAILED(StringCchLengthW(text, 4, &length)));
  const WCHAR terminated[4] = {TEXT('a'), TEXT('b'), TEXT('c'), 0};
  EXPECT_EQ(StringCchLengthW(terminated, 4, &length), S_OK);
  EXPECT_EQ(length, 3u);
}

TEST(WideFormat, SplitPathKeepsTheDirectorysTrailingBackslash) {
  WCHAR drive[3], dir[256];
  ASSERT_EQ(_wsplitpath_s(TEXT("C:\\Drivers\\x64\\EXLASER.INI"), drive, 3, dir, 256, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(Utf8(drive), "C:");
  EXPECT_EQ(Utf8(dir), "\\Drivers\\x64\\");
  ASSERT_EQ(_wsplitpath_s(TEXT("name.ini"), drive, 3, dir, 256, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(Utf8(drive), "");
  EXPECT_EQ(Utf8(dir), "");
}

}  // namespace
