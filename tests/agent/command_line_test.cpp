// The agent's command-line options, as one table of cases on both targets:
// the parsed mode and values and the log entries of every decision.
#include "agent/cmdline/agent_command_line.h"

#include "log_capture.h"
#include "test_files.h"

#include <gtest/gtest.h>

using testing_support::LogCapture;
using testing_support::TestFiles;

namespace {

using Params = std::vector<std::basic_string<WCHAR>>;

struct ParseCase {
  const char* name;
  Params parameters;
  int mode;
  std::string target, secondValue, altValue, extraValue;
  bool switchSet;
  std::vector<std::string> log;  // entries without their prefixes
};

std::string Utf8(const WideString& text) { return text.ToUtf8(); }

class CommandLineCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineCases, ParseAndLog) {
  const ParseCase& c = GetParam();
  TestFiles files;
  LogCapture log;
  AgentCommandLine commandLine;
  ParseCommandLine(commandLine, c.parameters);

  EXPECT_EQ(commandLine.GetMode(), c.mode);
  EXPECT_EQ(Utf8(commandLine.GetTarget()), c.target);
  EXPECT_EQ(Utf8(commandLine.GetSecondValue()), c.secondValue);
  EXPECT_EQ(Utf8(commandLine.GetAltValue()), c.altValue);
  EXPECT_EQ(Utf8(commandLine.GetExtraValue()), c.extraValue);
  EXPECT_EQ(commandLine.IsSwitchSet(), c.switchSet);
  EXPECT_EQ(testing_support::WithoutPrefixes(log.Lines()), c.log);
  EXPECT_EQ(commandLine.ParameterCount(), static_cast<int>(c.parameters.size()));
}

const std::string kEntry = "ParseParam";

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineCases,
    ::testing::Values(
        ParseCase{"PairSplitsAtTheFirstComma", {TEXT("/launch:KEY-1,Status,Extra")}, 5, "KEY-1", "Status,Extra", "",
                  "", false, {kEntry, "param: launch:KEY-1,Status,Extra", "mode 5: launch tool", "target: KEY-1"}},
        ParseCase{"DashIsAFlagToo", {TEXT("-modcmds:Name,file.ini")}, 6, "Name", "file.ini", "", "", false,
                  {kEntry, "param: modcmds:Name,file.ini", "mode 6: module cmds", "target: Name"}},
        ParseCase{"PairHalvesAreTrimmed", {TEXT("/setkey:  Office Laser \t,  KEY-1  ")}, 7, "Office Laser", "KEY-1",
                  "", "", false, {kEntry, "param: setkey:  Office Laser \t,  KEY-1  ", "mode 7: set key",
                                  "target: Office Laser"}},
        ParseCase{"PairWithoutCommaGivesAllToTheSecondValue", {TEXT("/launch:Status")}, 5, "", "Status", "", "", false,
                  {kEntry, "param: launch:Status", "mode 5: launch tool", "target: "}},
        ParseCase{"OptionWithoutColonTakesItsWholeText", {TEXT("/cmds")}, 1, "cmds", "", "", "", false,
                  {kEntry, "param: cmds", "mode 1: cmds", "target: cmds"}},
        ParseCase{"ValueKeepsEverythingAfterTheFirstColon", {TEXT("/cmds:C:\\Drivers\\a:b.ini")}, 1,
                  "C:\\Drivers\\a:b.ini", "", "", "", false,
                  {kEntry, "param: cmds:C:\\Drivers\\a:b.ini", "mode 1: cmds", "target: C:\\Drivers\\a:b.ini"}},
        ParseCase{"ModeValueIsTrimmed", {TEXT("/reg:  text  ")}, 2, "text", "", "", "", false,
                  {kEntry, "param: reg:  text  ", "mode 2: reg", "target: text"}},
        ParseCase{"NumModeLogsNoDecision", {TEXT("/num:Path")}, 3, "Path", "", "", "", false,
                  {kEntry, "param: num:Path"}},
        ParseCase{"UtilValueGoesToAltValue", {TEXT("/util:guid")}, 4, "", "", "guid", "", false,
                  {kEntry, "param: util:guid", "mode 4: util", "value: guid"}},
        ParseCase{"LongerOptionIsTestedFirst", {TEXT("/modcmds:a,b")}, 6, "a", "b", "", "", false,
                  {kEntry, "param: modcmds:a,b", "mode 6: module cmds", "target: a"}},
        ParseCase{"FirstModeOptionWins", {TEXT("/reg:one"), TEXT("/cmds:two")}, 2, "one", "", "", "", false,
                  {kEntry, "param: reg:one", "mode 2: reg", "target: one", kEntry, "param: cmds:two"}},
        ParseCase{"PlainParameterFirstBlocksEveryMode", {TEXT("plain"), TEXT("/reg:one")}, 0, "", "", "", "", false,
                  {kEntry, "param: plain", "plain param: plain", kEntry, "param: reg:one"}},
        ParseCase{"PlainParameterAfterAModeResetsIt", {TEXT("/reg:one"), TEXT("plain")}, 0, "one", "", "", "", false,
                  {kEntry, "param: reg:one", "mode 2: reg", "target: one", kEntry, "param: plain",
                   "plain param: plain"}},
        ParseCase{"SwitchMustMatchExactly", {TEXT("/x"), TEXT("/xy")}, 0, "", "", "", "", true,
                  {kEntry, "param: x", "switch set", kEntry, "param: xy"}},
        ParseCase{"SwitchWithMoreTextMayStillBeTheExtraValue", {TEXT("/xv: more ")}, 0, "", "", "", "more", false,
                  {kEntry, "param: xv: more ", "extra: more"}},
        ParseCase{"ExtraAndSwitchAfterAModeAreStillTaken",
                  {TEXT("/launch:K,S"), TEXT("/xv:one"), TEXT("/x"), TEXT("/xv:two")}, 5, "K", "S", "", "two", true,
                  {kEntry, "param: launch:K,S", "mode 5: launch tool", "target: K", kEntry, "param: xv:one",
                   "extra: one", kEntry, "param: x", "switch set", kEntry, "param: xv:two", "extra: two"}},
        ParseCase{"OptionsAreCaseSensitive", {TEXT("/LAUNCH:K,S"), TEXT("/X")}, 0, "", "", "", "", false,
                  {kEntry, "param: LAUNCH:K,S", kEntry, "param: X"}},
        ParseCase{"EmptyAndUnknownFlagsChangeNothing", {TEXT("/"), TEXT("-"), TEXT("/unknown:1")}, 0, "", "", "", "",
                  false, {kEntry, "param: ", kEntry, "param: ", kEntry, "param: unknown:1"}},
        ParseCase{"OptionNameMustStartTheParameter", {TEXT("/xlaunch:K,S")}, 0, "", "", "", "", false,
                  {kEntry, "param: xlaunch:K,S"}},
        ParseCase{"PercentSignsAreLoggedAsText", {TEXT("/reg:100%s%d")}, 2, "100%s%d", "", "", "", false,
                  {kEntry, "param: reg:100%s%d", "mode 2: reg", "target: 100%s%d"}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(CommandLine, HugeParametersAreTakenWhole) {
  TestFiles files;
  LogCapture log;
  std::basic_string<WCHAR> value(64 * 1024, TEXT('v'));
  AgentCommandLine commandLine;
  ParseCommandLine(commandLine, {TEXT("/launch:") + value + TEXT(",") + value});
  EXPECT_EQ(commandLine.GetMode(), 5);
  EXPECT_EQ(commandLine.GetTarget().Length(), 64 * 1024);
  EXPECT_EQ(commandLine.GetSecondValue().Length(), 64 * 1024);
  auto lines = testing_support::WithoutPrefixes(log.Lines());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3].size(), std::string("target: ").size() + 64 * 1024);
}

TEST(CommandLine, DefaultsBeforeAnyParameter) {
  AgentCommandLine commandLine;
  EXPECT_EQ(commandLine.GetMode(), 0);
  EXPECT_FALSE(commandLine.IsModeChosen());
  EXPECT_FALSE(commandLine.IsSwitchSet());
  EXPECT_TRUE(commandLine.GetTarget().IsEmpty());
  EXPECT_TRUE(commandLine.GetSecondValue().IsEmpty());
  EXPECT_TRUE(commandLine.GetAltValue().IsEmpty());
  EXPECT_TRUE(commandLine.GetExtraValue().IsEmpty());
}

TEST(CommandLine, GettersHandOutCopies) {
  AgentCommandLine commandLine;
  ParseCommandLine(commandLine, {TEXT("/cmds:Printer")});
  WideString copy = commandLine.GetTarget();
  copy += TEXT(" changed");
  EXPECT_EQ(commandLine.GetTarget().ToUtf8(), "Printer");
}

}  // namespace
