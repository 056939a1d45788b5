// The agent program run as a user would on a fresh copy of the sample
// machine: the companion tool started in the console user's session, the
// section commands handed to the component, and nothing left held when the
// agent ends, also when platform calls fail.
#include "child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

using testing_support::ChildProcess;

namespace {

const std::filesystem::path kSampleMachine =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "examples" / "machine";
const std::filesystem::path kToolFolder = "drives/c/Windows/System32/spool/drivers/x64/3/Status Monitor";

class SampleMachine {
 public:
  SampleMachine() {
    std::random_device seed;
    folder = std::filesystem::temp_directory_path() / ("pa-sample-" + std::to_string(seed()));
    std::filesystem::copy(kSampleMachine, folder, std::filesystem::copy_options::recursive);
  }
  ~SampleMachine() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  SampleMachine(const SampleMachine&) = delete;
  SampleMachine& operator=(const SampleMachine&) = delete;

  // Runs the agent to its end with these parameters; its exit code.
  int RunAgent(const std::vector<std::string>& parameters, const std::string& failures = "") const {
    std::map<std::string, std::string> environment{{"SIMWIN_MACHINE", folder.string()}};
    if (!failures.empty()) environment["SIMWIN_FAIL"] = failures;
    ChildProcess agent(PA_AGENT_EXE, parameters, environment);
    return agent.Wait();
  }

  std::vector<nlohmann::json> Events(const std::string& name) const {
    std::vector<nlohmann::json> events;
    std::ifstream in(folder / "journal.jsonl");
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) {
        nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == name) events.push_back(event);
      }
    return events;
  }

  std::string Read(const std::filesystem::path& relative) const {
    std::ifstream in(folder / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void ExpectCleanExits(size_t runs) const {
    auto exits = Events("exit");
    ASSERT_EQ(exits.size(), runs);
    for (const nlohmann::json& exit : exits)
      for (auto& [kind, count] : exit["outstanding"].items()) EXPECT_EQ(count, 0) << kind;
  }

  std::filesystem::path folder;
};

bool AwaitFile(const std::filesystem::path& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(AgentLaunchRun, StartsTheToolAsTheConsoleUserWithTheUsersEnvironment) {
  SampleMachine machine;
  ASSERT_EQ(machine.RunAgent({"/launch:KEY-1,Status"}), 0);

  auto created = machine.Events("CreateProcessAsUser");
  ASSERT_EQ(created.size(), 1u) << machine.Read("drives/c/ProgramData/PrintAgent/events.log");
  const nlohmann::json& event = created[0];
  EXPECT_EQ(event["session"], 1);
  EXPECT_EQ(event["user"], "alice");
  EXPECT_EQ(event["desktop"], "winsta0\\default");
  EXPECT_EQ(event["arguments"], nlohmann::json({"/printer", "Office Laser", "/page", "status"}));
  EXPECT_EQ(event["environment"]["USERPROFILE"], "C:\\Users\\alice");

  std::filesystem::path record = machine.folder / kToolFolder / "statusmon-record.txt";
  ASSERT_TRUE(AwaitFile(record));
  std::string text = machine.Read(kToolFolder / "statusmon-record.txt");
  EXPECT_NE(text.find("pid: " + std::to_string(event["pid"].get<long>()) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("argument: Office Laser\n"), std::string::npos) << text;
  EXPECT_NE(text.find("USERNAME: alice\n"), std::string::npos) << text;
  EXPECT_NE(text.find("USERPROFILE: C:\\Users\\alice\n"), std::string::npos) << text;
  EXPECT_NE(text.find("folder: " + (machine.folder / "drives/c/Program Files/PrintAgent").string() + "\n"),
            std::string::npos)
      << "the agent's current folder: " << text;

  std::string log = machine.Read("drives/c/ProgramData/PrintAgent/events.log");
  EXPECT_NE(log.find("printer found: 'Office Laser'"), std::string::npos);
  EXPECT_NE(log.find("CreateProcessAsUserW: 1"), std::string::npos);
  machine.ExpectCleanExits(1);
  EXPECT_EQ(machine.Events("exit")[0]["pid"], event["parent"]);
}

TEST(AgentLaunchRun, ReturnsWithoutWaitingForTheTool) {
  SampleMachine machine;
  std::filesystem::path release = machine.folder / "release";
  std::filesystem::path record = machine.folder / "tool-ended";
  std::filesystem::path tool = machine.folder / kToolFolder / "statusmon.exe";
  std::ofstream(tool, std::ios::trunc) << "#!/bin/sh\nwhile [ ! -e '" << release.string()
                                       << "' ]; do sleep 0.02; done\ntouch '" << record.string() << "'\n";
  ASSERT_EQ(machine.RunAgent({"/launch:KEY-1,Status"}), 0);
  ASSERT_EQ(machine.Events("CreateProcessAsUser").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(record)) << "the agent ended while its tool still ran";
  std::ofstream(release) << "go";
  EXPECT_TRUE(AwaitFile(record));
  machine.ExpectCleanExits(1);
}

TEST(AgentLaunchRun, AKeyWrittenByTheAgentFindsItsPrinter) {
  SampleMachine machine;
  ASSERT_EQ(machine.RunAgent({"/setkey:Lobby Laser,KEY-7"}), 0);
  ASSERT_EQ(machine.RunAgent({"/launch:KEY-7,Supplies"}), 0);
  auto created = machine.Events("CreateProcessAsUser");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["arguments"], nlohmann::json({"/page", "supplies", "/model", "EX-4200"}));
  EXPECT_NE(machine.Read("drives/c/ProgramData/PrintAgent/events.log").find("printer found: 'Lobby Laser'"),
            std::string::npos);
  machine.ExpectCleanExits(2);
}

TEST(AgentLaunchRun, HandsTheSectionCommandsToTheComponent) {
  SampleMachine machine;
  ASSERT_EQ(machine.RunAgent({"/modcmds:Demo,agent-commands.ini"}), 0);
  ASSERT_EQ(machine.RunAgent({"/cmds:Office Laser"}), 0);
  std::vector<std::string> commands;
  for (const nlohmann::json& event : machine.Events("SectionCommand")) commands.push_back(event["command"]);
  EXPECT_EQ(commands, (std::vector<std::string>{"Demo refresh printers", "Demo clean spool",
                                                "Example Laser Driver report toner KEY-1",
                                                "Example Laser Driver set tray-2 auto KEY-1"}));
  machine.ExpectCleanExits(2);
}

// Where the log file should be, something that is no file: a FIFO (whose
// open would wait for a reader), the same behind a link for the log
// folder, a character device. The agent ends, starts the tool and writes
// nothing there.
enum class SpecialLog { kFifo, kFifoWithReader, kFifoBehindFolderLink, kFifoWithReaderBehindFolderLink, kDevice };

struct SpecialLogCase {
  const char* name;
  SpecialLog kind;
};

// What the agent would write to it comes out here.
class SpecialFileEnd {
 public:
  ~SpecialFileEnd() {
    for (int descriptor : descriptors)
      if (descriptor >= 0) ::close(descriptor);
  }
  void Keep(int descriptor) { descriptors.push_back(descriptor); }
  void ReadFrom(int descriptor) {
    reader = descriptor;
    Keep(descriptor);
  }
  // What arrived, without waiting: every write of the agent has landed
  // once it has ended.
  std::string Arrived() const {
    std::string bytes;
    char buffer[256];
    ssize_t got;
    while (reader >= 0 && (got = ::read(reader, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(got));
    return bytes;
  }

 private:
  std::vector<int> descriptors;
  int reader = -1;
};

class AgentSpecialLog : public ::testing::TestWithParam<SpecialLogCase> {};

TEST_P(AgentSpecialLog, TheAgentEndsStartsTheToolAndWritesNothingThere) {
  const SpecialLogCase& c = GetParam();
  SampleMachine machine;
  std::filesystem::path folder = machine.folder / "drives/c/ProgramData/PrintAgent";
  std::filesystem::path log = folder / "events.log";
  std::filesystem::path place = log;
  if (c.kind == SpecialLog::kFifoBehindFolderLink || c.kind == SpecialLog::kFifoWithReaderBehindFolderLink) {
    std::filesystem::path elsewhere = machine.folder / "drives/c/Elsewhere";
    std::filesystem::rename(folder, elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, folder);
    place = elsewhere / "events.log";
  }
  std::filesystem::remove(place);
  SpecialFileEnd end;
  if (c.kind == SpecialLog::kDevice) {
    // The null device's node: what is written to it vanishes, so that
    // nothing is written is shown in process by log_faults_test.
    if (::mknod(place.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
      GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
  } else {
    ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0) << std::strerror(errno);
    if (c.kind == SpecialLog::kFifoWithReader || c.kind == SpecialLog::kFifoWithReaderBehindFolderLink)
      end.ReadFrom(::open(place.c_str(), O_RDONLY | O_NONBLOCK));
  }

  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(machine.RunAgent({"/launch:KEY-1,Status"}), 0) << "the agent did not end";
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  RecordProperty("agentMilliseconds", static_cast<int>(took.count()));

  EXPECT_EQ(machine.Events("CreateProcessAsUser").size(), 1u) << "the tool was not started";
  EXPECT_EQ(end.Arrived(), "") << "the agent wrote into it";
  machine.ExpectCleanExits(1);
}

INSTANTIATE_TEST_SUITE_P(
    Places, AgentSpecialLog,
    ::testing::Values(SpecialLogCase{"FifoNobodyReads", SpecialLog::kFifo},
                      SpecialLogCase{"FifoWithAReader", SpecialLog::kFifoWithReader},
                      SpecialLogCase{"FifoBehindAFolderLink", SpecialLog::kFifoBehindFolderLink},
                      SpecialLogCase{"FifoWithAReaderBehindAFolderLink", SpecialLog::kFifoWithReaderBehindFolderLink},
                      SpecialLogCase{"CharacterDevice", SpecialLog::kDevice}),
    [](const auto& info) { return std::string(info.param.name); });

class AgentLaunchFaults : public ::testing::TestWithParam<const char*> {};

TEST_P(AgentLaunchFaults, EndNormallyWithoutAToolAndHoldNothing) {
  SampleMachine machine;
  ASSERT_EQ(machine.RunAgent({"/launch:KEY-1,Status"}, GetParam()), 0);
  EXPECT_TRUE(machine.Events("CreateProcessAsUser").empty());
  EXPECT_NE(machine.Read("drives/c/ProgramData/PrintAgent/events.log").find("LaunchInUserSession"),
            std::string::npos);
  machine.ExpectCleanExits(1);
}

INSTANTIATE_TEST_SUITE_P(Calls, AgentLaunchFaults,
                         ::testing::Values("WTSQuerySessionInformationW", "WTSQueryUserToken", "DuplicateTokenEx",
                                           "LoadUserProfileW", "CreateEnvironmentBlock", "CreateProcessAsUserW"));

}  // namespace
