// agent-check run as a packager runs it, on both targets (under Wine on
// Windows): the command lines it refuses, its version, its verdict and JSON
// on a machine without the printer asked for, the plain text's aligned
// steps, and that it leaves no trace in the agent's log even when that log
// is on. Also the platform's splitting of a command line, which the check
// shows as the arguments a tool receives: simwin's must agree with the
// platform's own.
#include "agent/check/check_support.h"
#include "agent/check/report_output.h"
#include "child_process.h"
#include "log_capture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <simwin/control.h>
#endif

using testing_support::ProgramOutput;
using testing_support::RunProgramForOutput;
using testing_support::SplitLines;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CheckCommandLine : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CheckCommandLine, IsRefusedWithExitCodeTwoAndNothingOnStandardOutput) {
  ProgramOutput run = RunProgramForOutput(PA_CHECK_EXE, GetParam());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "");
}

INSTANTIATE_TEST_SUITE_P(Wrong, CheckCommandLine,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"KEY-1"},
                                           std::vector<std::string>{"KEY-1", "Status", "extra"},
                                           std::vector<std::string>{"--json"}, std::vector<std::string>{"--printer"},
                                           std::vector<std::string>{"--printer", "A", "B"},
                                           std::vector<std::string>{"--file", "Demo"},
                                           std::vector<std::string>{"--printer", "A", "--file", "B", "C"},
                                           std::vector<std::string>{"--launch", "KEY-1", "Status"},
                                           std::vector<std::string>{"/launch:KEY-1,Status"}));

TEST(CheckProgram, PrintsTheProjectVersion) {
  ProgramOutput run = RunProgramForOutput(PA_CHECK_EXE, {"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(SplitLines(run.output), std::vector<std::string>{"agent-check " PA_PROJECT_VERSION});
}

TEST(CheckProgram, ExplainsItsFormsOnRequest) {
  ProgramOutput run = RunProgramForOutput(PA_CHECK_EXE, {"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Contains(run.output, "agent-check [--json] --printer NAME")) << run.output;
}

TEST(CheckProgram, AValueThatLooksLikeAnOptionFollowsTwoDashes) {
  ProgramOutput run = RunProgramForOutput(PA_CHECK_EXE, {"--json", "--", "--KEY", "Status"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Contains(run.output, "\"agentCommand\": \"agent /launch:--KEY,Status\"")) << run.output;
}

// The sections of a command file beside the check, where /modcmds looks.
class FileBesideTheCheck {
 public:
  FileBesideTheCheck(const testing_support::TestFiles& files, const std::string& bytes) {
    std::random_device seed;
    name = "check-test-" + std::to_string(seed()) + ".ini";
#ifdef _WIN32
    (void)files;
    path = std::filesystem::path(PA_CHECK_EXE).parent_path() / name;
#else
    (void)files;
    path = simwin::HostPath(u"C:\\Program Files\\PrintAgent") / name;
    std::filesystem::create_directories(path.parent_path());
#endif
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~FileBesideTheCheck() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  FileBesideTheCheck(const FileBesideTheCheck&) = delete;
  FileBesideTheCheck& operator=(const FileBesideTheCheck&) = delete;

  std::string name;
  std::filesystem::path path;
};

TEST(CheckProgram, ListsTheCommandsOfAFileBesideIt) {
  testing_support::TestFiles files;
  FileBesideTheCheck commands(files, "[Refresh]\r\nCmd=refresh printers\r\n[Notes]\r\nText=none\r\n");
  ProgramOutput run =
      RunProgramForOutput(PA_CHECK_EXE, {"--json", "--file", "Nightly", commands.name}, files.ChildEnvironment());
  EXPECT_TRUE(Contains(run.output, "\"command\": \"Nightly refresh printers\"")) << run.output;
  EXPECT_TRUE(Contains(run.output, "\"reason\": \"the section has no Cmd\"")) << run.output;
  // Neither machine registers the component: the commands are built, and
  // none is handed on.
  EXPECT_TRUE(Contains(run.output, "\"code\": \"component-missing\"")) << run.output;
  EXPECT_EQ(run.exitCode, 1);
}

TEST(CheckProgram, AlignsTheValuesOfItsSteps) {
  testing_support::TestFiles files;
  FileBesideTheCheck commands(files, "[Refresh]\nCmd=refresh printers\n[Cleanup]\nCmd=clean spool\n");
  ProgramOutput run = RunProgramForOutput(PA_CHECK_EXE, {"--file", "Nightly", commands.name}, files.ChildEnvironment());
  std::vector<std::string> lines = SplitLines(run.output);
  // The steps: the lines between the heading's blank line and the next.
  auto begin = std::find(lines.begin(), lines.end(), std::string()) + 1;
  auto end = std::find(begin, lines.end(), std::string());
  ASSERT_GT(end - begin, 3) << run.output;
  std::string sections;
  size_t column = std::string::npos;
  for (auto line = begin; line != end; ++line) {
    size_t value = line->find_first_not_of(' ', line->find("  ", 2));
    if (line->rfind("  sections", 0) == 0) sections = *line;
    if (column == std::string::npos) column = value;
    EXPECT_EQ(value, column) << *line;
  }
  EXPECT_EQ(sections.substr(column), "[Refresh] Nightly refresh printers");
  EXPECT_TRUE(Contains(run.output, "Result: the agent would hand on no command (exit code 1).")) << run.output;
}

TEST(CheckProgram, SaysWhyNoPrinterHasTheKeyAndLeavesTheLogAlone) {
  testing_support::TestFiles files;
  testing_support::LogCapture log;
  ProgramOutput run =
      RunProgramForOutput(PA_CHECK_EXE, {"--json", "NO-SUCH-KEY-4711", "Status"}, files.ChildEnvironment());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Contains(run.output, "\"exitCode\": 1")) << run.output;
  EXPECT_TRUE(Contains(run.output, "\"code\": \"printer-not-found\"") ||
              Contains(run.output, "\"code\": \"printers-not-listed\""))
      << run.output;
  EXPECT_EQ(log.Text(), "") << "agent-check wrote the agent's log";

  // The log was on: the agent's own run of the same road writes it.
  ASSERT_EQ(testing_support::RunProgram(PA_AGENT_EXE, {"/launch:NO-SUCH-KEY-4711,Status"}, files.ChildEnvironment()),
            0);
  EXPECT_TRUE(Contains(log.Text(), "printer found: ''")) << log.Text();
}

// How the check tells why a file is not there: the platform's own answers
// (simwin must give the same).
TEST(CheckFiles, TellAMissingFileFromAMissingFolder) {
  testing_support::TestFiles files;
  files.Write("present.ini", "[A]\n");
  auto problem = [&](const std::string& name) { return check::FileProblem(WideString(files.PathOf(name).c_str())); };
  EXPECT_EQ(problem("present.ini"), 0u);
  EXPECT_EQ(problem("PRESENT.INI"), 0u) << "names match letter case aside";
  EXPECT_EQ(problem("missing.ini"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(problem("no-folder\\missing.ini"), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(check::FileProblem(WideString(files.FolderPath().c_str())), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_EQ(check::FileProblem(WideString()), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Texts from the machine reach a terminal: a key stored as REG_DWORD 1 is
// the character U+0001. Every control shows as its number, in the plain
// text and (escaped as JSON does) in the object.
TEST(CheckReportOutput, ShowsControlCharactersWrittenOut) {
  check::CheckReport report;
  report.agentCommand = "agent /cmds:Lab\x01";
  report.AddStep("keyText", "key text", std::string("\x01 tab\there \x7F del \xC2\x85 next \xE2\x80\xA8 line"));
  check::Place place;
  place.printer = "Lab\x1B[31m";
  report.Warn("key-not-text", place, "reads as '\x01'");
  std::string text = check::RenderText(report, "1.0.0");
  EXPECT_TRUE(Contains(text, "agent /cmds:Lab<U+0001>")) << text;
  EXPECT_TRUE(Contains(text, "<U+0001> tab<U+0009>here <U+007F> del <U+0085> next <U+2028> line")) << text;
  EXPECT_TRUE(Contains(text, "printer 'Lab<U+001B>[31m': reads as '<U+0001>'")) << text;
  for (char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
  EXPECT_EQ(text.find("\xC2\x85"), std::string::npos);
  EXPECT_EQ(text.find("\xE2\x80\xA8"), std::string::npos);
  std::string json = check::RenderJson(report, "1.0.0");
  EXPECT_TRUE(Contains(json, "\"value\": \"\\u0001 tab\\there \\u007f del \\u0085 next \\u2028 line\"")) << json;
  EXPECT_TRUE(Contains(json, "\"text\": \"reads as '\\u0001'\"")) << json;
  // Other characters beyond ASCII stay as they are.
  EXPECT_EQ(check::JsonString("f\xC3\xBCr"), "\"f\xC3\xBCr\"");
}

struct SplitCase {
  const char* line;
  std::vector<std::string> arguments;
};

class CommandLineSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineSplit, GivesTheArgumentsThatTheToolReceives) {
  EXPECT_EQ(check::SplitArguments(WideString::FromUtf8(GetParam().line)), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineSplit,
    ::testing::Values(SplitCase{"\"C:\\Program Files\\tool.exe\" /printer \"Office Laser\" /page status",
                                {"/printer", "Office Laser", "/page", "status"}},
                      SplitCase{"\"C:\\t.exe\" /printer Office Laser", {"/printer", "Office", "Laser"}},
                      SplitCase{"\"C:\\t.exe\" \"Lab \\\"B\\\"\"", {"Lab \"B\""}},
                      SplitCase{"\"C:\\t.exe\" \"C:\\path\\\\\" next", {"C:\\path\\", "next"}},
                      SplitCase{"\"C:\\t.exe\" a\\\\b \\\"q", {"a\\\\b", "\"q"}},
                      SplitCase{"\"C:\\t.exe\"   spaced\t\ttabs  ", {"spaced", "tabs"}},
                      SplitCase{"\"\" /printer x", {"/printer", "x"}}, SplitCase{"\"C:\\t.exe\"", {}}));

}  // namespace
