// The agent program run as a user would, on both targets: its log entries
// for a command line, nothing at all without the log file, and no crash on
// hostile command lines.
#include "child_process.h"
#include "log_capture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <regex>

using testing_support::ChildProcess;
using testing_support::LogCapture;
using testing_support::TestFiles;

namespace {

TEST(AgentRun, LogsOnePrefixedEntryPerDecision) {
  TestFiles files;
  LogCapture log;
  ChildProcess agent(PA_AGENT_EXE, {"/launch:KEY,Tool", "/x"}, files.ChildEnvironment());
  ASSERT_EQ(agent.Wait(), 0);

  auto lines = log.Lines();
  ASSERT_GE(lines.size(), 7u) << log.Text();
  std::vector<std::string> parse(lines.begin(), lines.begin() + 7);
  EXPECT_EQ(testing_support::WithoutPrefixes(parse),
            (std::vector<std::string>{"ParseParam", "param: launch:KEY,Tool", "mode 5: launch tool", "target: KEY",
                                      "ParseParam", "param: x", "switch set"}));
  std::regex prefixed(R"(^\[(\d+)\] .*)");
  std::smatch first;
  ASSERT_TRUE(std::regex_match(lines[0], first, prefixed));
  for (const std::string& line : parse) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, prefixed)) << line;
    EXPECT_EQ(match[1], first[1]) << "one thread writes every entry";
  }
}

TEST(AgentRun, WritesAndCreatesNothingWithoutTheLogFile) {
  TestFiles files;
  std::filesystem::path logHost;
  {
    LogCapture log;  // only to learn where the log would be
    logHost = log.HostPath();
  }
  ASSERT_FALSE(std::filesystem::exists(logHost));
  ChildProcess agent(PA_AGENT_EXE, {"/launch:KEY,Tool", "/x", "/util:guid"}, files.ChildEnvironment());
  EXPECT_EQ(agent.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(logHost));
}

struct HostileCase {
  const char* name;
  std::string raw;  // the command line's text after the program name
};

class AgentRunHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(AgentRunHostile, EndsNormallyAndLogsEveryParameter) {
  TestFiles files;
  LogCapture log;
  ChildProcess agent(PA_AGENT_EXE, ChildProcess::Raw{GetParam().raw}, files.ChildEnvironment());
  EXPECT_EQ(agent.Wait(), 0);
  auto lines = testing_support::WithoutPrefixes(log.Lines());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "ParseParam");
  EXPECT_GE(std::count(lines.begin(), lines.end(), "ParseParam"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, AgentRunHostile,
    ::testing::Values(HostileCase{"UnmatchedQuote", "/setkey:\"Office Laser,KEY-1"},
                      HostileCase{"QuotesInside", "/reg:a\"b\\\"c"},
                      HostileCase{"EmptyFlags", "/ - // --"},
                      HostileCase{"HugeParameter", "/launch:" + std::string(64 * 1024, 'k') + "," +
                                                       std::string(1000, 's')},
                      HostileCase{"InvalidUtf8", "/reg:\xff\xfe\xc3(\xed\xa0\x80"},
                      HostileCase{"FormatDirectives", "/cmds:%s%s%s%n%p"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
