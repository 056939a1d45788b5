// The broken machines of broken_machines.json, on both targets: on linux
// against simwin, on Windows agent-check.exe and agent.exe under Wine on the
// prefix's own spooler, registry and COM. Each case is the sample machine
// with one change. For every case agent-check must give the expected
// verdict, problem and warnings, must leave the machine as it found it, and
// must say what the agent then really does: the command line and arguments
// of the tool it starts (as the tool received them), or that it starts
// none, or the commands it hands on.
#include "machine_description.h"
#include "machine_table.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/text.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

using nlohmann::json;
using scenario::MachineDescription;

namespace {

std::vector<json> LoadCases() {
  std::ifstream in(PA_CHECK_CASES);
  return json::parse(in).at("cases").get<std::vector<json>>();
}

// The sample machine as the tests run it: the tests' tool program in place
// of the sample's status monitor, so that what the tool received comes
// from its own record on both targets.
MachineDescription SampleMachine() {
  MachineDescription machine = MachineDescription::ReadFolder(PA_SAMPLE_MACHINE);
  machine.files.erase(scenario::kToolPath);
  machine.tools.insert(scenario::kToolPath);
  return machine;
}

// The bytes of a "hex" text: "4d 5a 90".
std::string HexBytes(const std::string& text) {
  std::string bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
  return bytes;
}

// A file's text member, followed by "repeat" {"text", "count"} and then
// "after" when the case has them: texts too long to write out.
std::string TextMember(const json& file, const char* member) {
  std::string text = file.at(member);
  if (file.contains("repeat"))
    for (int i = 0; i < file["repeat"].at("count").get<int>(); ++i) text += file["repeat"].at("text").get<std::string>();
  return text + file.value("after", "");
}

// UTF-8 text as UTF-16LE bytes, without a byte-order mark.
std::string Utf16LeBytes(const std::string& text) {
  std::string bytes;
  for (char16_t unit : platform::FromUtf8(text)) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// A case's change made to the description ("script": a file written with
// its execute bit, a host program where simwin runs it; "folder": a folder
// in the file's place). Files that the
// case removes go only once the machine is installed: on the platform a
// driver's files are there when it is installed, and a packager's mistake
// takes one away later.
// A file written over a tool's place is no longer the tool.
std::vector<std::string> ApplyChange(MachineDescription& machine, const json& change) {
  if (change.contains("machine")) machine.machine = machine.machine.patch(change["machine"]);
  if (change.contains("registry")) machine.registry = machine.registry.patch(change["registry"]);
  std::vector<std::string> removed;
  for (const json& file : change.value("files", json::array())) {
    std::string path = file.at("path");
    std::string* bytes = machine.File(path);
    if (file.value("remove", false)) {
      EXPECT_TRUE(bytes || machine.tools.count(path)) << path;
      removed.push_back(path);
    } else if (file.value("tool", false)) {
      machine.tools.insert(TextMember(file, "path"));
    } else if (file.value("folder", false)) {
      // A folder in the file's place, made by a file of its own (a
      // description's folders are those of its files).
      machine.tools.erase(path);
      machine.files.erase(path);
      machine.files[path + "\\readme.txt"] = "a folder where a file belongs\n";
    } else if (file.value("batchTool", false)) {
      machine.batchTools.insert(path);
    } else if (file.contains("executable")) {
      EXPECT_TRUE(machine.tools.erase(path)) << "no tool at " << path;
      if (!file["executable"].get<bool>()) machine.toolsWithoutExecuteBit.insert(path);
    } else if (file.contains("copyFrom")) {
      std::string* source = machine.File(file["copyFrom"]);
      if (!source) ADD_FAILURE() << "no file " << file["copyFrom"];
      else machine.files[path] = *source;
    } else if (file.contains("script")) {
      machine.tools.erase(path);
      machine.files[path] = file["script"];
      machine.executableFiles.insert(path);
    } else if (file.contains("write") || file.contains("hex")) {
      machine.tools.erase(path);
      machine.files[path] = file.contains("hex") ? HexBytes(file["hex"]) : TextMember(file, "write");
    } else if (!bytes) {
      ADD_FAILURE() << "no file " << path;
    } else if (file.value("utf16le", false)) {
      *bytes = Utf16LeBytes(*bytes);
    } else if (file.contains("append")) {
      *bytes += TextMember(file, "append");
    } else if (file.contains("prepend") || file.contains("prependHex")) {
      bytes->insert(0, file.contains("prependHex") ? HexBytes(file["prependHex"]) : file["prepend"].get<std::string>());
    } else {
      std::string old = file.at("replace");
      size_t at = bytes->find(old);
      if (at == std::string::npos) ADD_FAILURE() << old << " in " << path;
      else bytes->replace(at, old.size(), file.contains("withHex") ? HexBytes(file["withHex"]) : TextMember(file, "with"));
    }
  }
  return removed;
}

// The agent's parameter for agent-check's form.
std::string AgentParameter(const std::vector<std::string>& check) {
  if (check[0] == "--printer") return "/cmds:" + check[1];
  if (check[0] == "--file") return "/modcmds:" + check[1] + "," + check[2];
  return "/launch:" + check[0] + "," + check[1];
}

// Whether a finding's text names every part that a case says it names
// ("says": the exact cause in its own words, the value as read), letter
// case aside as paths are.
bool Says(const json& finding, const json& parts) {
  std::string text = scenario::Lowered(finding["text"].get<std::string>() + " " + finding["fix"].get<std::string>());
  if (finding["value"].is_string()) text += " " + scenario::Lowered(finding["value"].get<std::string>());
  for (const json& part : parts)
    if (text.find(scenario::Lowered(part.get<std::string>())) == std::string::npos) return false;
  return true;
}

// Every expected warning once, and no other. A file is named by its path,
// which the platform matches letter case aside: the agent lowers a data
// file's path, and only Wine's spooler gives the data file with its folder.
void ExpectWarnings(const json& expected, const json& actual) {
  std::vector<bool> matched(actual.size(), false);
  for (const json& want : expected) {
    bool found = false;
    for (size_t i = 0; i < actual.size() && !found; ++i) {
      if (matched[i] || actual[i]["code"] != want["code"]) continue;
      bool same = !want.contains("file") || scenario::Lowered(actual[i]["file"]) == scenario::Lowered(want["file"]);
      for (const char* field : {"section", "key", "printer"})
        if (want.contains(field) && actual[i][field] != want[field]) same = false;
      if (want.contains("says") && !Says(actual[i], want["says"])) same = false;
      if (same) matched[i] = found = true;
    }
    EXPECT_TRUE(found) << "expected warning " << want.dump() << " among " << actual.dump(1);
  }
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_TRUE(matched[i]) << "unexpected warning " << actual[i].dump();
}

// Findings about the machine as a whole (the spooler, the console, the
// component, the command line), which name no file or printer.
const std::set<std::string> kPlaceless = {"printers-not-listed", "printer-not-found", "no-console-session",
                                          "console-session-unknown", "no-console-user", "user-token",
                                          "component-missing", "empty-value", "empty-name", "agent-reads-otherwise"};
// Findings where nothing was there to read.
const std::set<std::string> kValueless = {"printers-not-listed", "component-missing", "no-key-text", "no-sections",
                                          "no-commands"};

// What every stop of the road and every warning tells, whatever the case:
// where (a file or a printer), the value there as read (unless nothing
// was there: a missing key says that the file "has no" it), the rule (its
// text) and what to do.
void ExpectTheExactCause(const json& finding) {
  std::string code = finding["code"];
  SCOPED_TRACE(finding.dump());
  EXPECT_FALSE(finding["text"].get<std::string>().empty());
  EXPECT_FALSE(finding["fix"].get<std::string>().empty()) << "what to do";
  if (!kPlaceless.count(code)) {
    EXPECT_TRUE(!finding["file"].get<std::string>().empty() || !finding["printer"].get<std::string>().empty())
        << "where";
  }
  if (!kValueless.count(code) && finding["text"].get<std::string>().find(" has no ") == std::string::npos) {
    EXPECT_TRUE(finding["value"].is_string()) << "the value as read";
  }
}

// The first line of a step's value, or empty when the report has no such
// step.
std::string StepValue(const json& report, const std::string& id) {
  for (const json& step : report["steps"])
    if (step["id"] == id) return step["value"].is_array() ? step["value"][0] : step["value"];
  return std::string();
}

class BrokenMachine : public scenario::MachineTable<json> {};

TEST_P(BrokenMachine, TheCheckSaysWhatTheAgentDoes) {
  const json& testCase = GetParam();
  SCOPED_TRACE(std::string(target->Name()) + ": " + testCase["title"].get<std::string>());
  std::string platform = testCase.value("platform", "");
  if (!platform.empty() && platform != target->Name())
    GTEST_SKIP() << "only " << platform << " can make this machine: " << testCase.value("because", "");

  MachineDescription machine = SampleMachine();
  std::vector<std::string> removed = ApplyChange(machine, testCase.value("change", json::object()));
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(target->Install(machine));
  // What the platform refuses of the machine, where a case makes a machine
  // that it cannot take: one refusal for each, naming what it names.
  std::vector<std::string> refusals = target->Refusals();
  std::vector<std::string> refused = testCase.value("refused", std::vector<std::string>());
  ASSERT_EQ(refusals.size(), refused.size()) << "the platform takes the whole machine but what the case says: "
                                             << testing::PrintToString(refusals);
  for (size_t i = 0; i < refused.size(); ++i)
    EXPECT_NE(refusals[i].find(refused[i]), std::string::npos) << refusals[i] << " names " << refused[i];
  for (const std::string& path : removed) target->RemoveFile(path);
  target->RemoveFile(scenario::ToolRecordPath(scenario::kToolPath));
  ASSERT_TRUE(target->FailCalls(testCase.value("faults", "")));
  std::vector<std::string> check = testCase["check"];
  const json& expect = testCase["expect"];

  std::string registryBefore = target->RegistryState();
  std::optional<std::string> logBefore = target->ReadFile(scenario::kLogPath);
  ASSERT_TRUE(logBefore) << "the sample machine's log is on";

  std::vector<std::string> arguments{"--json"};
  arguments.insert(arguments.end(), check.begin(), check.end());
  testing_support::ProgramOutput run = target->RunCheck(arguments);
  json report;
  ASSERT_NO_THROW(report = json::parse(run.output)) << run.output;
  SCOPED_TRACE(report.dump(1));

  EXPECT_EQ(run.exitCode, expect["exitCode"]);
  EXPECT_EQ(report["exitCode"], run.exitCode);
  for (const char* kind : {"problems", "warnings"})
    for (const json& finding : report[kind]) ExpectTheExactCause(finding);
  if (expect.contains("problem")) {
    ASSERT_FALSE(report["problems"].empty());
    EXPECT_EQ(report["problems"][0]["code"], expect["problem"]);
    if (expect.contains("problemSays")) {
      EXPECT_TRUE(Says(report["problems"][0], expect["problemSays"])) << "the problem says " << expect["problemSays"];
    }
    if (expect.contains("problemCall")) {
      EXPECT_EQ(report["problems"][0]["call"], expect["problemCall"]);
      EXPECT_NE(report["problems"][0]["error"], 0);
      if (expect.contains("problemError")) {
        EXPECT_EQ(report["problems"][0]["error"], expect["problemError"]);
      }
    }
  } else {
    EXPECT_TRUE(report["problems"].empty());
  }
  // What the platform refused of the machine, the check tells where the
  // platform keeps it (simwin); under Wine the installer told it.
  json warnings = json::array();
  std::vector<std::string> told;
  for (const json& warning : report["warnings"]) {
    if (warning["code"] == "machine-refused")
      told.push_back(warning["file"].get<std::string>() + ": " + warning["value"].get<std::string>());
    else
      warnings.push_back(warning);
  }
  if (std::string(target->Name()) == "simwin") {
    std::vector<std::string> sortedRefusals = refusals;
    std::sort(told.begin(), told.end());
    std::sort(sortedRefusals.begin(), sortedRefusals.end());
    EXPECT_EQ(told, sortedRefusals) << "the check tells what simwin refused of the machine";
  } else {
    EXPECT_EQ(told, std::vector<std::string>());
  }
  ExpectWarnings(expect.value("warnings", json::array()), warnings);
  if (expect.contains("account")) {
    const json& account = expect["account"];
    if (account.contains("checkIsLocalSystem")) {
      EXPECT_EQ(report["account"]["checkIsLocalSystem"], account["checkIsLocalSystem"]);
    }
    for (const std::string& part : account.value("notes", std::vector<std::string>())) {
      bool said = false;
      for (const json& note : report["account"]["notes"])
        said = said || note.get<std::string>().find(part) != std::string::npos;
      EXPECT_TRUE(said) << "the account note says " << part;
    }
  }
  // The arguments that the tool receives, where a case pins them: what the
  // placeholders' order and quoting make of a template.
  if (expect.contains("arguments")) {
    EXPECT_EQ(report["arguments"], expect["arguments"]);
  }
  json steps = expect.value("steps", json::object());
  // Letter case aside, as a step may show a path.
  for (auto& [id, start] : steps.items()) {
    std::string value = StepValue(report, id);
    EXPECT_EQ(scenario::Lowered(value).rfind(scenario::Lowered(start.get<std::string>()), 0), 0u) << id << ": " << value;
  }

  // Nothing written, nothing started, nothing handed on, nothing held.
  EXPECT_EQ(target->RegistryState(), registryBefore);
  EXPECT_EQ(target->ReadFile(scenario::kLogPath), logBefore) << "agent-check wrote the agent's log";
  if (auto started = target->StartedCommandLines()) {
    EXPECT_EQ(*started, std::vector<std::string>());
  }
  scenario::ComponentRecord probed = target->Component();
  EXPECT_EQ(probed.commands, std::vector<std::string>());
  EXPECT_EQ(probed.live, 0) << "agent-check kept a component instance";
  if (auto held = target->ResourcesHeldAtExit()) {
    EXPECT_EQ(*held, 0) << "held when agent-check ended";
  }
  EXPECT_EQ(target->Refusals(), refusals) << "agent-check found the machine as it was made";
  target->ClearRecords();

  // The agent as it runs, as the local system account, where the check ran
  // as another.
  if (testCase.contains("agentAccount")) {
    machine.machine["account"] = testCase["agentAccount"];
    ASSERT_NO_FATAL_FAILURE(target->Install(machine));
    for (const std::string& path : removed) target->RemoveFile(path);
    ASSERT_TRUE(target->FailCalls(testCase.value("faults", "")));
  }
  ASSERT_EQ(target->RunAgent({AgentParameter(check)}), 0);
  if (auto held = target->ResourcesHeldAtExit()) {
    EXPECT_EQ(*held, 0) << "held when the agent ended";
  }
  if (check[0] == "--printer" || check[0] == "--file") {
    std::vector<std::string> predicted;
    if (report["componentAvailable"])
      for (const json& section : report["sections"])
        if (!section["command"].get<std::string>().empty()) predicted.push_back(section["command"]);
    EXPECT_EQ(target->Component().commands, predicted);
    EXPECT_EQ(report["commandsHandedOn"], predicted.size());
    if (check[0] == "--printer" && !StepValue(report, "keyWritable").empty()) {
      // The key writability that the check reports, against agent /setkey.
      ASSERT_EQ(target->RunAgent({"/setkey:" + check[1] + ",KEY-SET"}), 0);
      bool written = target->PrinterKey(check[1]) == "KEY-SET";
      EXPECT_EQ(written, StepValue(report, "keyWritable").rfind("yes", 0) == 0);
      // The registry's state, which showed agent-check writing nothing, shows this write.
      EXPECT_EQ(target->RegistryState() != registryBefore, written);
    }
    return;
  }

  std::optional<scenario::ToolRecord> tool = target->AwaitToolRecord(scenario::kToolPath);
  if (auto started = target->StartedCommandLines()) {
    EXPECT_EQ(started->size(), tool ? 1u : 0u);
  }
  ASSERT_EQ(tool.has_value(), run.exitCode == 0) << "the check's verdict against what the agent did; the agent's log:\n"
                                                 << testing::PrintToString(target->LogEntries());
  if (!tool) return;
  EXPECT_EQ(tool->starts, 1) << "the agent started the tool once";
  // A batch file has no command line of its own to record but the
  // interpreter's, which Wine's interpreter does not tell.
  if (!tool->commandLine.empty() || !report.contains("interpreterCommandLine")) {
    EXPECT_EQ(tool->commandLine, report["commandLine"]);
  }
  EXPECT_EQ(tool->arguments, report["arguments"].get<std::vector<std::string>>());
  EXPECT_EQ(tool->user, StepValue(report, "consoleUser"));
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenMachine, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<json>& info) {
                           return info.param["id"].get<std::string>();
                         });

}  // namespace
