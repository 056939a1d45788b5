// Starting a program in a session as its user: the whole road and its log,
// every platform call failing in turn, sessions that cannot be used, and the
// optional wait.
#include "agent/launch/session_launcher.h"

#include "launch_machine.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

using namespace launch_testing;
using testing_support::TempMachine;

namespace {

constexpr const char* kToolWindowsPath = "C:\\Program Files\\Example Tools\\tool.exe";
constexpr const char* kRecordPath = "C:\\Program Files\\Example Tools\\record";
const std::u16string kTool = u"C:\\Program Files\\Example Tools\\tool.exe";

// Entries of the log up to the end of the first startup-record dump.
constexpr size_t kEntriesBeforeUser = 4 + kStartupFieldCount;
constexpr size_t kEntriesWithToken = kEntriesBeforeUser + 2;
constexpr size_t kAllEntries = kEntriesWithToken + 4 + kStartupFieldCount + 1;

nlohmann::json LaunchMachine() {
  nlohmann::json machine = PrinterMachine();
  // The agent's own startup record is not empty: the first dump must not
  // show any of it.
  machine["startupInfo"] = {{"desktop", "Service-0x0-3e7$\\default"}, {"flags", 1}, {"showWindow", 5}, {"x", 10}};
  return machine;
}

const std::vector<std::string> kFirstDump = {
    "startup cb: " + std::to_string(sizeof(STARTUPINFOW)),
    "startup cbReserved2: 0",
    "startup dwFillAttribute: 0",
    "startup dwFlags: 0x00000000",
    "startup dwX: 0",
    "startup dwXCountChars: 0",
    "startup dwXSize: 0",
    "startup dwY: 0",
    "startup dwYCountChars: 0",
    "startup dwYSize: 0",
    "startup hStdError: 0000000000000000",
    "startup hStdInput: 0000000000000000",
    "startup hStdOutput: 0000000000000000",
    "startup lpDesktop: 0000000000000000",
    "startup lpReserved: 0000000000000000",
    "startup lpReserved2: 0000000000000000",
    "startup wShowWindow: 0",
};

std::vector<std::string> Slice(const std::vector<std::string>& entries, size_t from, size_t count) {
  if (from >= entries.size()) return {};
  return std::vector<std::string>(entries.begin() + from, entries.begin() + std::min(entries.size(), from + count));
}

TEST(LaunchInUserSession, StartsTheProgramAsTheSessionUserOnTheInteractiveDesktop) {
  TempMachine machine(LaunchMachine());
  machine.EnableLog();
  WriteRecorder(machine, kToolWindowsPath, kRecordPath);
  // Were the path not quoted, the platform would start this one.
  WriteScript(machine, "C:\\Program.exe", "touch \"$(dirname \"$0\")/decoy-ran\"\n");

  std::int32_t result = LaunchInUserSession(1, WideString(kTool.c_str()), TEXT("/printer \"Office Laser\" /x"), 0, 0);
  EXPECT_NE(result, 0);
  EXPECT_EQ(simwin::CallCount("WaitForSingleObject"), 0) << "no wait was asked for";

  auto events = EventsNamed(machine, "CreateProcessAsUser");
  ASSERT_EQ(events.size(), 1u);
  const nlohmann::json& event = events[0];
  EXPECT_EQ(event["session"], 1);
  EXPECT_EQ(event["user"], "alice") << "the session user's token, never the agent's account";
  EXPECT_EQ(event["desktop"], "winsta0\\default");
  EXPECT_EQ(event["commandLine"], "\"C:\\Program Files\\Example Tools\\tool.exe\" /printer \"Office Laser\" /x");
  EXPECT_EQ(event["program"], machine.Host(kToolWindowsPath).string());
  EXPECT_EQ(event["arguments"], nlohmann::json({"/printer", "Office Laser", "/x"}));
  EXPECT_EQ(event["environment"]["USERNAME"], "alice");
  EXPECT_EQ(event["environment"]["USERPROFILE"], "C:\\Users\\alice");
  EXPECT_TRUE(event["environment"].contains("PATH")) << "the agent's own environment is inherited";

  ASSERT_TRUE(AwaitFile(machine.Host(kRecordPath)));
  EXPECT_EQ(ReadHost(machine.Host(kRecordPath)),
            "argument: /printer\nargument: Office Laser\nargument: /x\nUSERNAME: alice\n");
  EXPECT_FALSE(std::filesystem::exists(machine.Host("C:\\decoy-ran")));

  auto entries = LogEntries(machine);
  ASSERT_EQ(entries.size(), kAllEntries) << machine.LogText();
  EXPECT_EQ(Slice(entries, 0, 4),
            (std::vector<std::string>{"LaunchInUserSession", "launch session: 1",
                                      "launch program: C:\\Program Files\\Example Tools\\tool.exe",
                                      "launch arguments: /printer \"Office Laser\" /x"}));
  EXPECT_EQ(Slice(entries, 4, kStartupFieldCount), kFirstDump);
  EXPECT_EQ(entries[kEntriesBeforeUser], "session user: alice");
  EXPECT_TRUE(std::regex_match(entries[kEntriesBeforeUser + 1], std::regex("user token: [0-9A-F]{16}")));
  EXPECT_NE(entries[kEntriesBeforeUser + 1], "user token: 0000000000000000");

  std::smatch before, after;
  ASSERT_TRUE(std::regex_match(entries[kEntriesWithToken], before, std::regex("desktop before: ([0-9A-F]{16})")));
  EXPECT_EQ(entries[kEntriesWithToken + 1], "'Service-0x0-3e7$\\default'");
  ASSERT_TRUE(std::regex_match(entries[kEntriesWithToken + 2], after, std::regex("desktop after: ([0-9A-F]{16})")));
  EXPECT_NE(before[1], after[1]);
  EXPECT_EQ(entries[kEntriesWithToken + 3], "'winsta0\\default'");

  auto second = Slice(entries, kEntriesWithToken + 4, kStartupFieldCount);
  EXPECT_EQ(second[0], kFirstDump[0]);
  EXPECT_EQ(second[3], "startup dwFlags: 0x00000001");
  EXPECT_EQ(second[4], "startup dwX: 10");
  EXPECT_EQ(second[13], "startup lpDesktop: " + after[1].str()) << "the record points at the desktop text";
  EXPECT_EQ(second[16], "startup wShowWindow: 5");
  EXPECT_EQ(entries.back(), "CreateProcessAsUserW: 1");
  EXPECT_EQ(simwin::TotalOutstanding(), 0) << "both handles of the new process closed, everything else released";
}

// The platform drops the trailing dots and blanks of a path's last part, so
// "tool.exe. ." is tool.exe (Wine starts it; see launch_test for the same
// start on the platform).
TEST(LaunchInUserSession, TrailingDotsAndBlanksOfTheProgramNameGo) {
  TempMachine machine(LaunchMachine());
  WriteRecorder(machine, kToolWindowsPath, kRecordPath);
  std::int32_t result =
      LaunchInUserSession(1, WideString(TEXT("C:\\Program Files\\Example Tools\\tool.exe. .")), TEXT("/x"), 0, 0);
  EXPECT_NE(result, 0);
  auto events = EventsNamed(machine, "CreateProcessAsUser");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["program"], machine.Host(kToolWindowsPath).string());
  ASSERT_TRUE(AwaitFile(machine.Host(kRecordPath)));
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

struct FailureCase {
  const char* name;
  const char* failingCall;  // SIMWIN_FAIL syntax, or empty
  std::function<void(nlohmann::json&)> changeMachine;
  DWORD session;
  size_t entries;          // how far the log goes
  std::string lastEntry;   // a regular expression
  const char16_t* program = u"C:\\Program Files\\Example Tools\\tool.exe";
};

class LaunchFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LaunchFailure, EndsWithZeroNoProcessAndNothingHeld) {
  const FailureCase& failure = GetParam();
  nlohmann::json config = LaunchMachine();
  if (failure.changeMachine) failure.changeMachine(config);
  TempMachine machine(config);
  machine.EnableLog();
  WriteRecorder(machine, kToolWindowsPath, kRecordPath);
  DWORD session = failure.session == 0 ? WTSGetActiveConsoleSessionId() : failure.session;
  long before = simwin::TotalOutstanding();

  simwin::SetFailures(failure.failingCall);
  std::int32_t result = LaunchInUserSession(session, WideString(failure.program), TEXT("/x"), 1, INFINITE);
  simwin::SetFailures("");

  EXPECT_EQ(result, 0);
  EXPECT_TRUE(EventsNamed(machine, "CreateProcessAsUser").empty());
  EXPECT_EQ(simwin::CallCount("WaitForSingleObject"), 0);
  EXPECT_EQ(simwin::TotalOutstanding(), before);
  for (const auto& [kind, count] : simwin::OutstandingResources()) EXPECT_EQ(count, 0) << kind;
  auto entries = LogEntries(machine);
  ASSERT_EQ(entries.size(), failure.entries) << machine.LogText();
  EXPECT_EQ(Slice(entries, 4, kStartupFieldCount), kFirstDump);
  EXPECT_TRUE(std::regex_match(entries.back(), std::regex(failure.lastEntry))) << entries.back();
}

const std::string kTokenShown = "user token: (?!0{16})[0-9A-F]{16}";

INSTANTIATE_TEST_SUITE_P(
    EachStep, LaunchFailure,
    ::testing::Values(
        FailureCase{"SessionQuery", "WTSQuerySessionInformationW", nullptr, 1, kEntriesBeforeUser,
                    "startup wShowWindow: 0"},
        FailureCase{"TokenQuery", "WTSQueryUserToken", nullptr, 1, kEntriesWithToken,
                    "user token: 0000000000000000"},
        FailureCase{"Duplicate", "DuplicateTokenEx", nullptr, 1, kEntriesWithToken, kTokenShown},
        FailureCase{"Profile", "LoadUserProfileW", nullptr, 1, kEntriesWithToken, kTokenShown},
        FailureCase{"Environment", "CreateEnvironmentBlock", nullptr, 1, kEntriesWithToken, kTokenShown},
        FailureCase{"Creation", "CreateProcessAsUserW", nullptr, 1, kAllEntries, "CreateProcessAsUserW: 0"},
        FailureCase{"MissingProgram", "", nullptr, 1, kAllEntries, "CreateProcessAsUserW: 0", u"C:\\Tools\\absent.exe"},
        FailureCase{"EmptyProgramPath", "", nullptr, 1, kAllEntries, "CreateProcessAsUserW: 0", u""},
        FailureCase{"NoUserOnTheSession", "", nullptr, 2, kEntriesWithToken, "user token: 0000000000000000"},
        FailureCase{"NotRunningAsSystem", "", [](nlohmann::json& machine) { machine["account"] = "alice"; }, 1,
                    kEntriesWithToken, "user token: 0000000000000000"},
        FailureCase{"NoConsoleSession", "", [](nlohmann::json& machine) { machine.erase("consoleSession"); }, 0,
                    kEntriesWithToken, "user token: 0000000000000000"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(LaunchInUserSession, NoConsoleSessionIsLoggedAsTheNumberItIs) {
  nlohmann::json config = LaunchMachine();
  config.erase("consoleSession");
  TempMachine machine(config);
  machine.EnableLog();
  EXPECT_EQ(LaunchInUserSession(WTSGetActiveConsoleSessionId(), WideString(kTool.c_str()), TEXT(""), 0, 0), 0);
  auto entries = LogEntries(machine);
  EXPECT_TRUE(HasEntry(entries, "launch session: 4294967295"));
  EXPECT_TRUE(HasEntry(entries, "session user: ")) << "the agent's own session has no user";
}

TEST(LaunchInUserSession, AMissingProgramUnloadsTheProfileAndDestroysTheEnvironment) {
  TempMachine machine(LaunchMachine());
  EXPECT_EQ(LaunchInUserSession(1, TEXT("C:\\Tools\\absent.exe"), TEXT("/x"), 0, 0), 0);
  EXPECT_EQ(LaunchInUserSession(1, WideString(), WideString(), 0, 0), 0);
  EXPECT_EQ(simwin::CallCount("UnloadUserProfile"), 2);
  EXPECT_EQ(simwin::CallCount("DestroyEnvironmentBlock"), 2);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(LaunchInUserSession, AShortWaitReturnsAtItsLimitWhileTheProgramRunsOn) {
  TempMachine machine(LaunchMachine());
  WriteScript(machine, kToolWindowsPath, "exec sleep 60\n");
  auto start = std::chrono::steady_clock::now();
  std::int32_t result = LaunchInUserSession(1, WideString(kTool.c_str()), TEXT(""), 1, 300);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_NE(result, 0) << "the wait's outcome does not change the result";
  EXPECT_EQ(simwin::CallCount("WaitForSingleObject"), 1);
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(30)) << "returned at the limit, not at the program's end";

  auto events = EventsNamed(machine, "CreateProcessAsUser");
  ASSERT_EQ(events.size(), 1u);
  long pid = events[0]["pid"].get<long>();
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << "the program keeps running";
  std::string state = ReadHost("/proc/" + std::to_string(pid) + "/stat");
  EXPECT_EQ(state.find(") Z"), std::string::npos) << state;
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
  EndProcess(pid);
}

TEST(LaunchInUserSession, AnUnlimitedWaitSeesTheProgramEnd) {
  TempMachine machine(LaunchMachine());
  std::string finished = machine.Host("C:\\finished").string();
  WriteScript(machine, kToolWindowsPath, "sleep 0.2\ntouch '" + finished + "'\n");
  EXPECT_NE(LaunchInUserSession(1, WideString(kTool.c_str()), TEXT(""), 1, INFINITE), 0);
  EXPECT_TRUE(std::filesystem::exists(finished)) << "returned only after the program ended";
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(LaunchInUserSession, AFailedWaitStillReportsTheCreation) {
  TempMachine machine(LaunchMachine());
  WriteScript(machine, kToolWindowsPath, "exit 0\n");
  simwin::SetFailures("WaitForSingleObject");
  EXPECT_NE(LaunchInUserSession(1, WideString(kTool.c_str()), TEXT(""), 1, INFINITE), 0);
  simwin::SetFailures("");
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

}  // namespace
