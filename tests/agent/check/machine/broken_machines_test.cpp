// The broken machines of broken_machines.json on the simulated platform: the
// sample machine with one change each. For every case agent-check must give
// the expected verdict, problem and warnings, must leave the machine as it
// found it, and must say what the agent then really does: the command line
// and arguments of the tool it starts (as the journal and the tool's own
// record show them), or that it starts none, or the commands it hands on.
#include "child_process.h"
#include "tests/agent/machine/launch_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using nlohmann::json;

namespace {

const std::filesystem::path kSampleMachine = PA_SAMPLE_MACHINE;
const char* const kToolRecord = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Status Monitor\\statusmon-record.txt";
const char* const kLogPath = "C:\\ProgramData\\PrintAgent\\events.log";

std::vector<json> LoadCases() {
  std::ifstream in(PA_CHECK_CASES);
  return json::parse(in).at("cases").get<std::vector<json>>();
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::u16string Wide(const std::string& text) {
  std::u16string out;
  for (unsigned char c : text) out += static_cast<char16_t>(c);
  return out;
}

// A fresh copy of the sample machine with a case's change made to it.
class CaseMachine {
 public:
  explicit CaseMachine(const json& change) {
    std::random_device seed;
    folder = std::filesystem::temp_directory_path() / ("pa-check-" + std::to_string(seed()));
    std::filesystem::copy(kSampleMachine, folder, std::filesystem::copy_options::recursive);
    simwin::UseMachine(folder);
    if (change.contains("machine")) Patch("machine.json", change["machine"]);
    if (change.contains("registry")) Patch("registry.json", change["registry"]);
    for (const json& file : change.value("files", json::array())) ChangeFile(file);
  }
  ~CaseMachine() {
    simwin::UseMachine({});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  CaseMachine(const CaseMachine&) = delete;
  CaseMachine& operator=(const CaseMachine&) = delete;

  std::filesystem::path Host(const std::string& windowsPath) const { return simwin::HostPath(Wide(windowsPath)); }
  std::map<std::string, std::string> Environment() const {
    return {{"SIMWIN_MACHINE", folder.string()}, {"SIMWIN_FAIL", faults}};
  }

  std::vector<json> Journal() const {
    std::vector<json> events;
    std::ifstream in(folder / "journal.jsonl");
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) events.push_back(json::parse(line));
    return events;
  }

  std::filesystem::path folder;
  std::string faults;  // for the runs of agent-check and the agent alike

 private:
  void Patch(const std::string& name, const json& operations) {
    std::ifstream in(folder / name);
    json patched = json::parse(in).patch(operations);
    in.close();
    std::ofstream(folder / name, std::ios::trunc) << patched.dump(2);
  }

  void ChangeFile(const json& file) {
    std::filesystem::path host = Host(file.at("path"));
    if (file.value("remove", false)) {
      ASSERT_TRUE(std::filesystem::remove(host)) << host;
    } else if (file.contains("copyFrom")) {
      WriteBytes(host, ReadBytes(Host(file["copyFrom"])));
    } else if (file.contains("write")) {
      WriteBytes(host, file["write"]);
    } else if (file.contains("append")) {
      WriteBytes(host, ReadBytes(host) + file["append"].get<std::string>());
    } else if (file.contains("prepend")) {
      WriteBytes(host, file["prepend"].get<std::string>() + ReadBytes(host));
    } else {
      std::string text = ReadBytes(host);
      std::string old = file.at("replace");
      size_t at = text.find(old);
      ASSERT_NE(at, std::string::npos) << old << " in " << host;
      WriteBytes(host, text.replace(at, old.size(), file.at("with").get<std::string>()));
    }
  }
};

// The agent's parameter for agent-check's form.
std::string AgentParameter(const std::vector<std::string>& check) {
  if (check[0] == "--printer") return "/cmds:" + check[1];
  if (check[0] == "--file") return "/modcmds:" + check[1] + "," + check[2];
  return "/launch:" + check[0] + "," + check[1];
}

// Every expected warning once, and no other.
void ExpectWarnings(const json& expected, const json& actual) {
  std::vector<bool> matched(actual.size(), false);
  for (const json& want : expected) {
    bool found = false;
    for (size_t i = 0; i < actual.size() && !found; ++i) {
      if (matched[i] || actual[i]["code"] != want["code"]) continue;
      bool same = true;
      for (const char* field : {"file", "section", "key", "printer"})
        if (want.contains(field) && actual[i][field] != want[field]) same = false;
      if (same) matched[i] = found = true;
    }
    EXPECT_TRUE(found) << "expected warning " << want.dump() << " among " << actual.dump(1);
  }
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_TRUE(matched[i]) << "unexpected warning " << actual[i].dump();
}

std::vector<json> EventsNamed(const std::vector<json>& events, const std::string& name, size_t from = 0) {
  std::vector<json> found;
  for (size_t i = from; i < events.size(); ++i)
    if (events[i].value("event", "") == name) found.push_back(events[i]);
  return found;
}

void ExpectCleanExit(const json& exit) {
  for (auto& [kind, count] : exit["outstanding"].items()) EXPECT_EQ(count, 0) << kind;
}

std::vector<std::string> RecordedArguments(const std::string& record) {
  std::vector<std::string> arguments;
  std::stringstream lines(record);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("argument: ", 0) == 0) arguments.push_back(line.substr(10));
  return arguments;
}

// The first line of a step's value, or empty when the report has no such
// step.
std::string StepValue(const json& report, const std::string& id) {
  for (const json& step : report["steps"])
    if (step["id"] == id) return step["value"].is_array() ? step["value"][0] : step["value"];
  return std::string();
}

class BrokenMachine : public ::testing::TestWithParam<json> {};

TEST_P(BrokenMachine, TheCheckSaysWhatTheAgentDoes) {
  const json& testCase = GetParam();
  SCOPED_TRACE(testCase["title"].get<std::string>());
  CaseMachine machine(testCase.value("change", json::object()));
  if (HasFatalFailure()) return;
  machine.faults = testCase.value("faults", "");
  std::vector<std::string> check = testCase["check"];
  const json& expect = testCase["expect"];

  std::string registryBefore = ReadBytes(machine.folder / "registry.json");
  std::string logBefore = ReadBytes(machine.Host(kLogPath));
  ASSERT_TRUE(std::filesystem::exists(machine.Host(kLogPath))) << "the sample machine's log is on";
  size_t eventsBefore = machine.Journal().size();

  std::vector<std::string> arguments{"--json"};
  arguments.insert(arguments.end(), check.begin(), check.end());
  testing_support::ProgramOutput run =
      testing_support::RunProgramForOutput(PA_CHECK_EXE, arguments, machine.Environment());
  json report;
  ASSERT_NO_THROW(report = json::parse(run.output)) << run.output;
  SCOPED_TRACE(report.dump(1));

  EXPECT_EQ(run.exitCode, expect["exitCode"]);
  EXPECT_EQ(report["exitCode"], run.exitCode);
  if (expect.contains("problem")) {
    ASSERT_FALSE(report["problems"].empty());
    EXPECT_EQ(report["problems"][0]["code"], expect["problem"]);
    if (expect.contains("problemCall")) {
      EXPECT_EQ(report["problems"][0]["call"], expect["problemCall"]);
      EXPECT_NE(report["problems"][0]["error"], 0);
    }
  } else {
    EXPECT_TRUE(report["problems"].empty());
  }
  ExpectWarnings(expect.value("warnings", json::array()), report["warnings"]);
  json steps = expect.value("steps", json::object());
  for (auto& [id, start] : steps.items()) {
    std::string value = StepValue(report, id);
    EXPECT_EQ(value.rfind(start.get<std::string>(), 0), 0u) << id << ": " << value;
  }

  // Nothing written, nothing started, nothing held.
  EXPECT_EQ(ReadBytes(machine.folder / "registry.json"), registryBefore);
  EXPECT_EQ(ReadBytes(machine.Host(kLogPath)), logBefore) << "agent-check wrote the agent's log";
  std::vector<json> afterCheck = machine.Journal();
  ASSERT_EQ(afterCheck.size(), eventsBefore + 1) << "only the exit of agent-check";
  ASSERT_EQ(afterCheck.back()["event"], "exit");
  ExpectCleanExit(afterCheck.back());

  ASSERT_EQ(testing_support::RunProgram(PA_AGENT_EXE, {AgentParameter(check)}, machine.Environment()), 0);
  std::vector<json> afterAgent = machine.Journal();
  if (check[0] == "--printer" || check[0] == "--file") {
    std::vector<std::string> handedOn;
    for (const json& event : EventsNamed(afterAgent, "SectionCommand", afterCheck.size()))
      handedOn.push_back(event["command"]);
    std::vector<std::string> predicted;
    if (report["componentAvailable"])
      for (const json& section : report["sections"])
        if (!section["command"].get<std::string>().empty()) predicted.push_back(section["command"]);
    EXPECT_EQ(handedOn, predicted);
    EXPECT_EQ(report["commandsHandedOn"], predicted.size());
    if (check[0] == "--printer" && !StepValue(report, "keyWritable").empty()) {
      // The key writability that the check reports, against agent /setkey.
      std::string before = ReadBytes(machine.folder / "registry.json");
      ASSERT_EQ(testing_support::RunProgram(PA_AGENT_EXE, {"/setkey:" + check[1] + ",KEY-SET"}, machine.Environment()),
                0);
      bool written = ReadBytes(machine.folder / "registry.json").find("KEY-SET") != std::string::npos;
      EXPECT_EQ(written, StepValue(report, "keyWritable").rfind("yes", 0) == 0) << before;
    }
    return;
  }

  std::vector<json> started = EventsNamed(afterAgent, "CreateProcessAsUser", afterCheck.size());
  ASSERT_EQ(started.size(), run.exitCode == 0 ? 1u : 0u) << "the check's verdict against what the agent did";
  if (started.empty()) return;
  EXPECT_EQ(started[0]["commandLine"], report["commandLine"]);
  EXPECT_EQ(started[0]["arguments"], report["arguments"]);
  ASSERT_TRUE(launch_testing::AwaitFile(machine.Host(kToolRecord)));
  EXPECT_EQ(RecordedArguments(ReadBytes(machine.Host(kToolRecord))),
            report["arguments"].get<std::vector<std::string>>());
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenMachine, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<json>& info) {
                           return info.param["id"].get<std::string>();
                         });

}  // namespace
