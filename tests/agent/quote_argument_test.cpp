// QuoteArgument is what SplitCommandLine undoes: every argument, however
// it mixes blanks, quotes and backslashes, comes back as it went in, on
// both targets (under Wine, the platform's own CommandLineToArgvW).
#include "platform/entry.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(QuoteArgument, EachArgumentComesBackFromTheSplitAsItWent) {
  const std::vector<std::string> arguments = {
      "plain",          "",
      "two words",      "tab\there",
      "\"quoted\"",     "a\"b",
      "trailing\\",     "trailing blank \\",
      "C:\\Program Files\\x\\", "back\\\\\"slashes",
      "\\\\server\\share", "\\\"",
      "--worker-pipe",  "12345",
      "ünïcødé wörds"};
  std::basic_string<WCHAR> line = platform::QuoteArgument(platform::FromUtf8("program.exe"));
  for (const std::string& argument : arguments) line += TEXT(" ") + platform::QuoteArgument(platform::FromUtf8(argument));
  const platform::Arguments split = platform::SplitCommandLine(line.c_str());
  ASSERT_EQ(split.size(), arguments.size()) << platform::ToUtf8(line);
  for (size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(platform::ToUtf8(split[i]), arguments[i]) << i;
  // What needs nothing stays as it is.
  EXPECT_EQ(platform::QuoteArgument(platform::FromUtf8("plain")), platform::FromUtf8("plain"));
  EXPECT_EQ(platform::QuoteArgument(platform::FromUtf8("")), platform::FromUtf8("\"\""));
}

}  // namespace
